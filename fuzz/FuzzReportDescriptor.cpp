// SPDX-License-Identifier: MIT
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/hid/ReportDescriptor.h"

// Parses the input as a HID report descriptor, from a buffer of exactly its size so that the
// sanitizer sees any read past its end, and checks what holds for every outcome:
// - the same input parses the same way twice;
// - a failure leaves no collection and gives one line that ends with the offset at fault,
//   which lies within the input;
// - a success gives at least one collection; per collection and report kind, a length of 0
//   exactly when no report ID is listed, otherwise at least 2 (the ID byte and one data byte);
//   no caps without a report; at least one data index per caps entry; at least one link node;
// - report IDs are listed ascending, are {0} for every kind when the descriptor has no Report
//   ID item and otherwise are among the values of its Report ID items, and no ID of a kind
//   belongs to two collections;
// - caps entries and link nodes of all collections together number no more than the input's
//   items, and there are no more collections than Collection items (counted by an independent
//   walk over the item prefixes);
// - items appended after a descriptor that parses (a reserved main item, extents, a unit) do
//   not change its collections.

namespace {

struct ItemCensus {
    std::size_t items = 0;
    std::size_t collections = 0;
    std::set<std::uint32_t> reportIds;  // the data of every Report ID item
    bool complete = true;               // the last item is not cut off
};

// Walks the short items by their prefixes alone.
ItemCensus Census(std::span<const std::uint8_t> bytes) {
    ItemCensus census;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t prefix = bytes[at];
        const std::size_t size = (prefix & 3U) == 3 ? 4 : (prefix & 3U);
        if (at + 1 + size > bytes.size()) {
            census.complete = false;
            break;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value |= static_cast<std::uint32_t>(bytes[at + 1 + i]) << (8 * i);
        }
        if ((prefix & 0xFCU) == 0xA0U) {
            ++census.collections;
        }
        if ((prefix & 0xFCU) == 0x84U) {
            census.reportIds.insert(value);
        }
        ++census.items;
        at += 1 + size;
    }
    return census;
}

struct KindView {
    std::uint16_t length;
    std::uint16_t buttonCaps;
    std::uint16_t valueCaps;
    std::uint16_t dataIndices;
    const std::vector<std::uint8_t>* ids;
};

void CheckSuccess(std::span<const std::uint8_t> bytes,
                  const platform::hid::ParsedDescriptor& parsed) {
    const ItemCensus census = Census(bytes);
    FUZZ_REQUIRE(census.complete);
    FUZZ_REQUIRE(!parsed.collections.empty());
    FUZZ_REQUIRE(parsed.collections.size() <= census.collections);
    const bool usesIds = !census.reportIds.empty();
    std::size_t entries = 0;
    std::set<std::uint32_t> seen[3];
    for (const platform::hid::TopLevelCollection& c : parsed.collections) {
        const platform::HidCaps& k = c.caps;
        FUZZ_REQUIRE(k.linkCollectionNodes >= 1);
        entries += k.linkCollectionNodes;
        const KindView kinds[3] = {
            {k.inputReportLength, k.inputButtonCaps, k.inputValueCaps, k.inputDataIndices,
             &c.inputReportIds},
            {k.outputReportLength, k.outputButtonCaps, k.outputValueCaps, k.outputDataIndices,
             &c.outputReportIds},
            {k.featureReportLength, k.featureButtonCaps, k.featureValueCaps, k.featureDataIndices,
             &c.featureReportIds},
        };
        for (std::size_t kind = 0; kind < 3; ++kind) {
            const KindView& v = kinds[kind];
            const std::vector<std::uint8_t>& ids = *v.ids;
            FUZZ_REQUIRE((v.length == 0) == ids.empty());
            FUZZ_REQUIRE(v.length == 0 || v.length >= 2);
            if (v.length == 0) {
                FUZZ_REQUIRE(v.buttonCaps == 0 && v.valueCaps == 0 && v.dataIndices == 0);
            }
            FUZZ_REQUIRE(std::uint32_t{v.dataIndices} >=
                         std::uint32_t{v.buttonCaps} + std::uint32_t{v.valueCaps});
            entries += std::size_t{v.buttonCaps} + v.valueCaps;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                FUZZ_REQUIRE(i == 0 || ids[i - 1] < ids[i]);
                if (usesIds) {
                    FUZZ_REQUIRE(ids[i] != 0 && census.reportIds.count(ids[i]) == 1);
                } else {
                    FUZZ_REQUIRE(ids.size() == 1 && ids[0] == 0);
                }
                FUZZ_REQUIRE(seen[kind].insert(ids[i]).second);
            }
        }
    }
    FUZZ_REQUIRE(entries <= census.items);
}

void CheckFailure(std::span<const std::uint8_t> bytes, const std::string& error,
                  const platform::hid::ParsedDescriptor& parsed) {
    FUZZ_REQUIRE(parsed.collections.empty());
    FUZZ_REQUIRE(!error.empty() && error.find('\n') == std::string::npos);
    const std::string marker = " at offset ";
    const std::size_t at = error.rfind(marker);
    FUZZ_REQUIRE(at != std::string::npos);
    const std::string digits = error.substr(at + marker.size());
    FUZZ_REQUIRE(!digits.empty() && digits.size() <= 20 &&
                 digits.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_REQUIRE(std::stoull(digits) <= bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);  // exactly the input's size

    platform::hid::ParsedDescriptor first;
    std::string firstError;
    const bool ok = platform::hid::ParseReportDescriptor(bytes, first, firstError);
    platform::hid::ParsedDescriptor second;
    second.collections.resize(1);
    std::string secondError;
    FUZZ_REQUIRE(platform::hid::ParseReportDescriptor(bytes, second, secondError) == ok);
    FUZZ_REQUIRE(first == second);

    if (!ok) {
        FUZZ_REQUIRE(firstError == secondError);
        CheckFailure(bytes, firstError, first);
        return 0;
    }
    CheckSuccess(bytes, first);

    // A reserved main item, Logical Minimum -128, Logical Maximum 255, a unit.
    constexpr std::array<std::uint8_t, 8> kTrailer{0xD0, 0x15, 0x80, 0x26, 0xFF, 0x00, 0x65, 0x11};
    std::vector<std::uint8_t> extended = bytes;
    extended.insert(extended.end(), kTrailer.begin(), kTrailer.end());
    platform::hid::ParsedDescriptor again;
    std::string againError;
    FUZZ_REQUIRE(platform::hid::ParseReportDescriptor(extended, again, againError));
    FUZZ_REQUIRE(again == first);
    return 0;
}
