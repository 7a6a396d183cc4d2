// SPDX-License-Identifier: MIT
#include "platform/hid/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Ids = std::vector<std::uint8_t>;

// "05 01 09 06" as bytes.
Bytes Hex(std::string_view text) {
    Bytes bytes;
    std::istringstream in{std::string(text)};
    // Read as a number, because extracting into a uint8_t would take single characters. The loop
    // ends at the end of the text or at the first token that is not hexadecimal, and an empty text
    // gives no bytes.
    unsigned value = 0;
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// What one report type contributes. The defaults let a row write {} for a type without caps. In
// the row on variable items, the three data items give 1 + 0 + 2 = 3 button caps, 0 + 2 + 0 = 2
// value caps and 4 + 2 + 3 = 9 data indices.
struct Counts {
    std::uint16_t buttonCaps = 0;
    std::uint16_t valueCaps = 0;
    // An array item takes one index for each usage it can report, not one for each field: the
    // keyboard's 8 modifiers and its array over 0x00-0x65 make 8 + 102 = 110.
    std::uint16_t dataIndices = 0;
};

// One top-level collection's expected capabilities, in a row's order.
struct Expected {
    std::uint16_t usagePage;
    std::uint16_t usage;
    // Lengths are the bytes of the longest report plus one leading byte for the report ID, counted
    // even when the descriptor has no IDs: the 64-byte vendor row expects 65. Padding counts too,
    // so the keyboard has 8 + 8 + 48 = 64 bits, which is 8 bytes, and expects 9. Zero means there
    // is no report of that type.
    std::uint16_t inputLength;
    std::uint16_t outputLength;
    std::uint16_t featureLength;
    // Counts the top-level collection itself, so 1 is the minimum; the mouse with its one nested
    // collection has 2.
    std::uint16_t nodes;
    Counts input;
    Counts output;
    Counts feature;
    // The single entry 0 stands for reports without an ID, while an empty list means no report of
    // that type. Order matters, since Describe prints the lists as they stand.
    Ids inputIds;
    Ids outputIds;
    Ids featureIds;
};

// Puts a row into the parser's own type, so the expected and the parsed side go through the same
// Describe and the same operator==. A field added to that type needs a line here, or the rows
// cannot set it.
platform::hid::TopLevelCollection ToCollection(const Expected& e) {
    platform::hid::TopLevelCollection c;
    c.caps.usagePage = e.usagePage;
    c.caps.usage = e.usage;
    c.caps.inputReportLength = e.inputLength;
    c.caps.outputReportLength = e.outputLength;
    c.caps.featureReportLength = e.featureLength;
    c.caps.linkCollectionNodes = e.nodes;
    c.caps.inputButtonCaps = e.input.buttonCaps;
    c.caps.inputValueCaps = e.input.valueCaps;
    c.caps.inputDataIndices = e.input.dataIndices;
    c.caps.outputButtonCaps = e.output.buttonCaps;
    c.caps.outputValueCaps = e.output.valueCaps;
    c.caps.outputDataIndices = e.output.dataIndices;
    c.caps.featureButtonCaps = e.feature.buttonCaps;
    c.caps.featureValueCaps = e.feature.valueCaps;
    c.caps.featureDataIndices = e.feature.dataIndices;
    c.inputReportIds = e.inputIds;
    c.outputReportIds = e.outputIds;
    c.featureReportIds = e.featureIds;
    return c;
}

std::string IdList(const Ids& ids) {
    std::string text = "{";
    for (std::uint8_t id : ids) {
        // A length above 1 means an ID already follows the brace, so {1,2} gets one comma and an
        // empty list stays {}. to_string prints the byte as a number, where a stream would print a
        // character.
        text += (text.size() > 1 ? "," : "") + std::to_string(id);
    }
    return text + "}";
}

// Every field in one line, so that a mismatch shows which one differs.
std::string Describe(const platform::hid::TopLevelCollection& c) {
    const platform::HidCaps& k = c.caps;
    std::ostringstream out;
    // std::hex stays in force on the stream, so std::dec is set before the lengths and counts. The
    // keyboard row begins "page 1 usage 6 in/out/feat 9/2/0 nodes 1 input 2b 0v 110i".
    out << std::hex << "page " << k.usagePage << " usage " << k.usage << std::dec << " in/out/feat "
        << k.inputReportLength << "/" << k.outputReportLength << "/" << k.featureReportLength
        << " nodes " << k.linkCollectionNodes << " input " << k.inputButtonCaps << "b "
        << k.inputValueCaps << "v " << k.inputDataIndices << "i output " << k.outputButtonCaps
        << "b " << k.outputValueCaps << "v " << k.outputDataIndices << "i feature "
        << k.featureButtonCaps << "b " << k.featureValueCaps << "v " << k.featureDataIndices
        << "i ids " << IdList(c.inputReportIds) << IdList(c.outputReportIds)
        << IdList(c.featureReportIds);
    return out.str();
}

// The descriptor is kept as text and converted in the test; collections holds one entry per
// top-level collection, in descriptor order.
struct GoodCase {
    const char* name;
    const char* descriptor;
    std::vector<Expected> collections;
};

// In the push and pop row, feature report 3 has 4 x 16 bits = 8 bytes and expects 9, and input
// report 1 has 2 x 8 bits and expects 3. In the row that declares report 1 twice, its 3 and 6
// bytes add up to 9, which beats report 2's 7, so the input length is 10. The first row also feeds
// the cut test, which needs a single top-level collection.
const GoodCase kGoodCases[] = {
    {"keyboard boot descriptor: modifier range, padding byte, LED output, key array",
     "05 01 09 06 A1 01"
     " 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02"  // modifiers: 8 one-bit buttons
     " 95 01 75 08 81 01"                                // reserved byte
     " 95 05 75 01 05 08 19 01 29 05 91 02"              // 5 LEDs
     " 95 01 75 03 91 01"                                // LED padding
     " 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00"  // 6 keys, array of 0x00-0x65
     " C0",
     {{0x0001, 0x0006, 9, 2, 0, 1, {2, 0, 110}, {1, 0, 5}, {}, {0}, {0}, {}}}},
    {"the worked example: buttons in report 1, vendor bytes in input and output report 2",
     "05 0C 09 01 A1 01 85 01 15 00 25 01 75 01 95 05 19 B3 29 B7 81 02 95 03 81 01"
     " 06 00 FF 26 FF 00 75 08 85 02 09 01 95 20 81 02 09 02 95 24 91 02 C0",
     {{0x000C, 0x0001, 33, 37, 0, 1, {1, 1, 6}, {0, 1, 1}, {}, {1, 2}, {2}, {}}}},
    {"consumer control with report IDs: one button per listed usage, a volume value",
     "05 0C 09 01 A1 01"
     " 85 01 15 00 25 01 75 01 95 04 09 CD 09 B5 09 B6 09 E2 81 02 95 04 81 01"
     " 85 02 15 00 25 64 75 07 95 01 09 E0 81 02 75 01 81 03"
     " C0",
     {{0x000C, 0x0001, 2, 0, 0, 1, {4, 1, 5}, {}, {}, {1, 2}, {}, {}}}},
    {"vendor 64-byte input and output without report IDs",
     "06 00 FF 09 01 A1 01 15 00 26 FF 00 75 08 95 40 09 01 81 02 09 01 91 02 C0",
     {{0xFF00, 0x0001, 65, 65, 0, 1, {0, 1, 1}, {0, 1, 1}, {}, {0}, {0}, {}}}},
    {"mouse: nested physical collection, button range, X and Y values",
     "05 01 09 02 A1 01 09 01 A1 00"
     " 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02 95 01 75 05 81 01"
     " 05 01 09 30 09 31 15 81 25 7F 75 08 95 02 81 06"
     " C0 C0",
     {{0x0001, 0x0002, 4, 0, 0, 2, {1, 2, 5}, {}, {}, {0}, {}, {}}}},
    {"nested collections at several depths all count as link nodes",
     "05 0C 09 01 A1 01 A1 02 A1 00 C0 A1 02 C0 C0 A1 00 75 08 95 01 09 05 81 02 C0 C0",
     {{0x000C, 0x0001, 2, 0, 0, 5, {0, 1, 1}, {}, {}, {0}, {}, {}}}},
    {"push and pop restore usage page, report size, count and report ID",
     "05 0C 09 01 A1 01 85 01 75 08 95 02"
     " A4 06 00 FF 85 03 75 10 95 04 09 20 B1 02 B4"  // feature report 3: 4 x 16 bits
     " 09 E0 81 02"                                   // input report 1: 2 x 8 bits
     " C0",
     {{0x000C, 0x0001, 3, 0, 9, 1, {0, 1, 1}, {}, {0, 1, 1}, {1}, {}, {3}}}},
    {"two top-level collections, each with its own report IDs",
     "05 01 09 02 A1 01 85 01 09 01 A1 00 05 09 19 01 29 02 15 00 25 01 75 01 95 02 81 02"
     " 95 06 81 01 C0 C0"
     " 05 0C 09 01 A1 01 85 02 19 00 2A 3C 02 15 00 26 3C 02 75 10 95 01 81 00 C0",
     {{0x0001, 0x0002, 2, 0, 0, 2, {1, 0, 2}, {}, {}, {1}, {}, {}},
      {0x000C, 0x0001, 3, 0, 0, 1, {1, 0, 573}, {}, {}, {2}, {}, {}}}},
    {"a report ID declared again adds to its report; the longest report wins",
     "06 00 FF 09 01 A1 01 75 08 15 00 26 FF 00"
     " 85 01 95 03 09 01 81 02"  // input report 1: 3 bytes
     " 85 02 95 07 09 02 81 02"  // input report 2: 7 bytes
     " 85 01 95 06 81 03"        // input report 1: 6 more bytes of padding
     " 85 04 95 10 09 03 91 02"  // output report 4: 16 bytes
     " C0",
     {{0xFF00, 0x0001, 10, 17, 0, 1, {0, 2, 2}, {0, 1, 1}, {}, {1, 2}, {4}, {}}}},
    {"padding-only output report has a length but no caps",
     "06 00 FF 09 01 A1 01 75 08 95 03 91 01 75 04 95 01 81 03 C0",
     {{0xFF00, 0x0001, 2, 4, 0, 1, {}, {}, {}, {0}, {0}, {}}}},
    {"variable items: more usages than fields are cut, fewer share the last one",
     "05 0C 09 01 A1 01 15 00 25 01 75 01 95 04 19 01 29 0A 81 02"  // 1 button caps, 4 indices
     " 75 08 95 04 26 FF 00 09 E0 09 E1 81 02"                      // 2 value caps, 2 indices
     " 75 01 95 03 09 E9 19 10 29 1F 09 E2 81 02"  // 2 button caps, 3 indices; E2 discarded
     " 95 05 81 01 C0",
     {{0x000C, 0x0001, 7, 0, 0, 1, {3, 2, 9}, {}, {}, {0}, {}, {}}}},
    {"a data item without usages counts as usage 0; zero-sized items add nothing",
     "06 00 FF 09 01 A1 01 75 08 95 02 81 02 75 01 81 00 95 00 81 02 75 00 95 08 91 02 C0",
     {{0xFF00, 0x0001, 4, 0, 0, 1, {1, 1, 2}, {}, {}, {0}, {}, {}}}},
    {"4-byte usage names its page; Delimiter sets keep their first usage",
     "05 01 0B 01 00 0C 00 A1 01"  // Usage 000C:0001 while the page is 0x0001
     " 05 0C 15 00 25 01 75 01 95 03"
     " A9 01 09 E9 09 EA 19 20 29 2F A9 00"  // a set: E9, its aliases dropped
     " 09 E2 81 02"                          // E9 and E2: the third field shares E2
     " 95 05 81 01 C0",
     {{0x000C, 0x0001, 2, 0, 0, 1, {2, 0, 2}, {}, {}, {0}, {}, {}}}},
    {"reserved tags of every item type are skipped",
     "05 0C 09 01 A1 01"
     " D1 55 C5 07 B9 00 0D 55 FF 01 02 03 04"  // reserved main, global, local, type-3 items
     " 75 08 95 01 09 E0 81 02"
     " 35 00 45 10 55 0E 65 11 39 03 49 01 79 02 89 01 99 05"  // extents, units, strings
     " C0",
     {{0x000C, 0x0001, 2, 0, 0, 1, {0, 1, 1}, {}, {}, {0}, {}, {}}}},
    {"collection without usage: page in effect, usage 0",
     "06 00 FF A1 01 75 08 95 01 81 02 C0",
     {{0xFF00, 0x0000, 2, 0, 0, 1, {0, 1, 1}, {}, {}, {0}, {}, {}}}},
    {"4-byte Report Count and Usage Page of size 4",
     "07 00 FF 00 00 09 01 A1 01 75 08 97 00 01 00 00 09 01 B1 02 C0",
     {{0xFF00, 0x0001, 0, 0, 257, 1, {}, {}, {0, 1, 1}, {}, {}, {0}}}},
};

// Compares collection by collection. A failed ASSERT leaves the whole test, so the rows after it
// go unchecked, while a failed EXPECT lets them run.
TEST(ReportDescriptor, ComputesTheCapsWindowsReports) {
    for (const GoodCase& c : kGoodCases) {
        SCOPED_TRACE(c.name);
        const Bytes descriptor = Hex(c.descriptor);
        platform::hid::ParsedDescriptor parsed;
        std::string error;
        ASSERT_TRUE(platform::hid::ParseReportDescriptor(descriptor, parsed, error)) << error;
        // Has to stop the test on a mismatch, because the loop below indexes parsed.collections by
        // the expected count.
        ASSERT_EQ(parsed.collections.size(), c.collections.size());
        for (std::size_t i = 0; i < c.collections.size(); ++i) {
            EXPECT_EQ(Describe(parsed.collections[i]), Describe(ToCollection(c.collections[i])))
                << "collection " << i;
            // Catches a difference in anything Describe does not print.
            EXPECT_EQ(parsed.collections[i], ToCollection(c.collections[i]));
        }
    }
}

// Unlike GoodCase this holds bytes, since many rows are put together with Join and Repeat. error
// is the parser's complete message, offset included.
struct BadCase {
    const char* name;
    Bytes descriptor;
    const char* error;
};

// Lets a row go one step past a limit: 33 copies of a 2-byte collection item put the 33rd at
// offset 32 * 2 = 64, and 33 copies of the 1-byte Push put the 33rd at offset 32.
Bytes Repeat(const Bytes& part, std::size_t times) {
    Bytes bytes;
    for (std::size_t i = 0; i < times; ++i) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// Defined ahead of kBadCases, whose initialisers copy it: both are built at run time, in the order
// they stand here. An item appended directly after it sits at offset 7.
const Bytes kOpen = Hex("06 00 FF 09 01 A1 01");  // 7 bytes: a vendor collection, left open

// The offset in a message is where the parser notices the problem, which can be later than the
// item that caused it. In the row on reports over 65534 bytes, two 32768-byte inputs follow the 7
// bytes of kOpen and 5 bytes of sizes: the first, at 12, still fits, and the second, at 14, brings
// the report to 65536. The row on data indices covers 65536 usages and is refused only at its End
// Collection, offset 18.
const BadCase kBadCases[] = {
    {"empty descriptor", {}, "no top-level collection at offset 0"},
    {"truncated 1-byte item", Hex("05"), "truncated item (1 data bytes, 0 left) at offset 0"},
    {"truncated 4-byte item", Join({kOpen, Hex("97 00 01 00")}),
     "truncated item (4 data bytes, 3 left) at offset 7"},
    {"long item", Join({kOpen, Hex("FE 02 10 AA BB C0")}), "long item (not supported) at offset 7"},
    {"End Collection without a collection", Hex("C0"),
     "End Collection without an open collection at offset 0"},
    {"one End Collection too many", Join({kOpen, Hex("C0 C0")}),
     "End Collection without an open collection at offset 8"},
    {"collections left open", Join({kOpen, Hex("A1 00 C0")}),
     "1 collection(s) left open at the end at offset 10"},
    {"nesting deeper than 32", Join({Repeat(Hex("A1 00"), 33), Repeat(Hex("C0"), 33)}),
     "collections nested deeper than 32 at offset 64"},
    {"Report Size * Report Count overflows",
     Join({kOpen, Hex("77 FF FF FF FF 97 FF FF FF FF 81 02 C0")}),
     "Report Size 4294967295 * Report Count 4294967295 too large at offset 17"},
    {"report longer than 65534 bytes", Join({kOpen, Hex("75 08 96 00 80 81 03 81 03 C0")}),
     "input report 0 longer than 65534 bytes at offset 14"},
    {"Report ID 0", Join({kOpen, Hex("85 00 C0")}), "Report ID 0 at offset 7"},
    {"Report ID above 255", Join({kOpen, Hex("86 00 01 C0")}),
     "Report ID 256 above 255 at offset 7"},
    {"Pop without Push", Join({kOpen, Hex("A4 B4 B4 C0")}), "Pop without Push at offset 9"},
    {"Push deeper than 32", Repeat(Hex("A4"), 33), "Push nested deeper than 32 at offset 32"},
    {"main item outside any collection", Hex("75 08 95 01 81 02"),
     "Input item outside any collection at offset 4"},
    {"feature item after the collection closed", Join({kOpen, Hex("C0 75 08 95 01 B1 02")}),
     "Feature item outside any collection at offset 12"},
    {"report ID after reports without one", Join({kOpen, Hex("75 08 95 01 81 02 85 01 C0")}),
     "Report ID after main items without one at offset 13"},
    {"main item without report ID after a pop lost it",
     Join({kOpen, Hex("75 08 95 01 A4 85 01 81 02 B4 91 02 C0")}),
     "main item without a report ID in a descriptor that uses report IDs at offset 17"},
    {"report ID in two top-level collections",
     Join({kOpen, Hex("85 01 75 08 95 01 81 02 C0"), kOpen, Hex("81 02 C0")}),
     "input report 1 in two top-level collections at offset 23"},
    {"ID-less reports in two top-level collections",
     Join({kOpen, Hex("75 08 95 01 B1 02 C0"), kOpen, Hex("B1 02 C0")}),
     "feature reports without report ID in two top-level collections at offset 21"},
    {"Usage Page above 0xFFFF", Hex("07 00 00 01 00"), "Usage Page above 0xFFFF at offset 0"},
    {"Usage Minimum without Maximum", Join({kOpen, Hex("19 01 75 01 95 01 81 02 C0")}),
     "Usage Minimum without Usage Maximum at offset 13"},
    {"Usage Maximum without Minimum", Join({kOpen, Hex("29 01 C0")}),
     "Usage Maximum without Usage Minimum at offset 9"},
    {"Usage Minimum above Maximum", Join({kOpen, Hex("19 05 29 01 C0")}),
     "Usage Minimum above Usage Maximum at offset 9"},
    {"second Usage Minimum", Join({kOpen, Hex("19 05 19 06 29 09 C0")}),
     "second Usage Minimum before the range is complete at offset 9"},
    {"usage range across pages", Join({kOpen, Hex("1B 01 00 0C 00 2B 05 00 01 00 C0")}),
     "usage range across two usage pages at offset 12"},
    {"Delimiter of value 2", Join({kOpen, Hex("A9 02 C0")}), "Delimiter of value 2 at offset 7"},
    {"nested Delimiter", Join({kOpen, Hex("A9 01 09 01 A9 01 C0")}),
     "Delimiter opened inside a Delimiter set at offset 11"},
    {"Delimiter closed without being opened", Join({kOpen, Hex("A9 00 C0")}),
     "Delimiter closed without being opened at offset 7"},
    {"Delimiter left open at a main item", Join({kOpen, Hex("A9 01 09 01 75 08 95 01 81 02 C0")}),
     "Delimiter left open at a main item at offset 15"},
    {"more than 65535 data indices", Join({kOpen, Hex("19 00 2A FF FF 75 10 95 01 81 00 C0")}),
     "more than 65535 input data indices in one top-level collection at offset 18"},
};

// Besides the refusal, each row pins the message word for word, and a failed parse must not leave
// collections behind.
TEST(ReportDescriptor, RefusesMalformedDescriptorsWithTheirReason) {
    for (const BadCase& c : kBadCases) {
        SCOPED_TRACE(c.name);
        platform::hid::ParsedDescriptor parsed;
        parsed.collections.resize(2);  // whatever was there goes
        std::string error;
        EXPECT_FALSE(platform::hid::ParseReportDescriptor(c.descriptor, parsed, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(parsed.collections.empty());
    }
}

// A good descriptor cut anywhere fails, and no cut reads past its end (the sanitizer build
// checks the reads: each cut is copied into a buffer of exactly its size).
TEST(ReportDescriptor, EveryCutOfAGoodDescriptorFailsCleanly) {
    // Any proper prefix of this row lacks the final End Collection, so all of them are malformed,
    // from the empty one on. A row with two top-level collections would not do, as the cut after
    // the first would be a valid descriptor.
    const Bytes whole = Hex(kGoodCases[0].descriptor);
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        platform::hid::ParsedDescriptor parsed;
        std::string error;
        EXPECT_FALSE(platform::hid::ParseReportDescriptor(cut, parsed, error));
        EXPECT_FALSE(error.empty());
        // Messages have to fit on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

}  // namespace
