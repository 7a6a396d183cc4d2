// SPDX-License-Identifier: MIT
#include "platform/hid/ReportDescriptor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace platform::hid {

namespace {

// Deepest nesting of collections, and most pushes on the global-state stack.
constexpr std::size_t kMaxDepth = 32;
// The longest report: its byte length plus the report ID byte must fit the 16-bit caps field.
constexpr std::uint64_t kMaxReportBytes = 0xFFFE;
// At this limit, 524272 bits, Close computes 65534 + 1 = 65535 bytes, the largest length a 16-bit
// field holds.
constexpr std::uint64_t kMaxReportBits = kMaxReportBytes * 8;
constexpr std::uint64_t kMaxCount = 0xFFFF;

// Compared with the whole prefix byte before it is split: read as a short item, 0xFE would be a
// reserved item with two data bytes.
constexpr std::uint8_t kLongItemPrefix = 0xFE;

// Item types (bits 2-3 of the prefix).
enum class ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };

// Tags (bits 4-7 of the prefix) of the items the parser acts on.
constexpr std::uint8_t kInputTag = 0x8;
constexpr std::uint8_t kOutputTag = 0x9;
constexpr std::uint8_t kCollectionTag = 0xA;
constexpr std::uint8_t kFeatureTag = 0xB;
constexpr std::uint8_t kEndCollectionTag = 0xC;

// Tag numbers repeat between item types: 0x8 is Input as a main item and Report ID as a global
// one. A tag therefore means something only after the type has been chosen.
constexpr std::uint8_t kUsagePageTag = 0x0;
constexpr std::uint8_t kReportSizeTag = 0x7;
constexpr std::uint8_t kReportIdTag = 0x8;
constexpr std::uint8_t kReportCountTag = 0x9;
constexpr std::uint8_t kPushTag = 0xA;
constexpr std::uint8_t kPopTag = 0xB;

constexpr std::uint8_t kUsageTag = 0x0;
constexpr std::uint8_t kUsageMinimumTag = 0x1;
constexpr std::uint8_t kUsageMaximumTag = 0x2;
constexpr std::uint8_t kDelimiterTag = 0xA;

// Bits of an Input, Output or Feature item's data.
constexpr std::uint32_t kConstantBit = 0x01;
// When clear, the item is an array, whose fields carry indices of usages instead of one value per
// usage.
constexpr std::uint32_t kVariableBit = 0x02;

// Indexes the name tables, the tallies, the report owners and the pointer tables in Close, so the
// order must be the same in all of them.
enum Kind : std::size_t { kInput, kOutput, kFeature, kKindCount };
constexpr std::array<std::string_view, kKindCount> kKindNames{"input", "output", "feature"};
constexpr std::array<std::string_view, kKindCount> kItemNames{"Input", "Output", "Feature"};

struct Item {
    std::size_t offset = 0;
    ItemType type = ItemType::kMain;
    std::uint8_t tag = 0;
    std::size_t size = 0;  // data bytes: 0, 1, 2 or 4
    std::uint32_t value = 0;
};

// What Push saves and Pop restores (the global items the parser needs).
struct GlobalState {
    std::uint16_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;  // 0: no Report ID item in effect
};

// One usage (first == last) or a usage range, each end as usage page << 16 | usage ID.
struct UsageSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    // Relies on AddUsage having checked that both ends share a page and are in order; the count is
    // then between 1 and 65536 and cannot wrap.
    std::uint32_t Count() const { return last - first + 1; }
};

// The local items waiting for the next main item.
struct LocalState {
    std::vector<UsageSpan> usages;
    std::optional<std::uint32_t> minimum;  // a Usage Minimum still waiting for its Maximum
    std::optional<std::uint32_t> maximum;  // ... and the other way round
    bool inDelimiter = false;
    bool delimiterTaken = false;  // the open Delimiter set has given its first usage
};

// What one top-level collection has of one report kind so far.
struct KindTally {
    std::uint64_t buttonCaps = 0;
    std::uint64_t valueCaps = 0;
    std::uint64_t dataIndices = 0;
    std::map<std::uint8_t, std::uint64_t> reportBits;  // by report ID
};

// Totals for the top-level collection being read. Nested collections add to the same totals;
// `nodes` starts at 1 to count the top-level collection itself.
struct OpenCollection {
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    std::uint64_t nodes = 1;
    std::array<KindTally, kKindCount> kinds;
};

// Reads the descriptor once from front to back. Global items stay in effect until changed, local
// items last until the next main item that takes them, and a finished top-level collection moves
// from `current_` to `done_`. An object serves one Run, which moves the results out and does not
// reset the state.
class Parser {
  public:
    // Keeps a view, not a copy: the bytes must outlive the parser.
    explicit Parser(std::span<const std::uint8_t> descriptor) : descriptor_(descriptor) {}

    bool Run(ParsedDescriptor& out);
    const std::string& Error() const { return error_; }

  private:
    // Always returns false, so a caller can record the reason and leave in one statement. Parsing
    // stops there, which keeps the first error.
    bool Fail(std::size_t offset, std::string_view reason);
    bool ReadItem(std::size_t offset, Item& item);

    bool OnMain(const Item& item);
    bool OnGlobal(const Item& item);
    bool OnLocal(const Item& item);

    bool OnData(const Item& item, Kind kind);
    bool OnCollection(const Item& item);
    bool OnEndCollection(const Item& item);
    bool CheckLocals(const Item& item);
    bool Close(const Item& item);

    bool OnReportId(const Item& item);
    bool AddUsage(const Item& item, UsageSpan span);
    bool OnRangeEnd(const Item& item, std::optional<std::uint32_t>& end, std::string_view name);
    bool OnDelimiter(const Item& item);
    std::uint32_t ExtendedUsage(const Item& item) const;

    std::span<const std::uint8_t> descriptor_;
    GlobalState global_;
    std::vector<GlobalState> pushed_;
    LocalState local_;
    // Counts open collections at all levels. At 0 the parser is outside any collection and
    // `current_` holds nothing of use.
    std::size_t depth_ = 0;
    OpenCollection current_;
    std::vector<TopLevelCollection> done_;
    bool usesReportIds_ = false;    // a Report ID item was read
    bool reportWithoutId_ = false;  // a main item added to a report while no report ID was set
    // Which top-level collection (index in done_ order) holds each report ID, per kind.
    std::array<std::map<std::uint8_t, std::size_t>, kKindCount> owners_;
    std::string error_;
};

bool Parser::Fail(std::size_t offset, std::string_view reason) {
    error_ = std::string(reason) + " at offset " + std::to_string(offset);
    return false;
}

// Needs `offset` to be inside the descriptor, which the loop in Run ensures; the data bytes are
// checked here.
bool Parser::ReadItem(std::size_t offset, Item& item) {
    const std::uint8_t prefix = descriptor_[offset];
    if (prefix == kLongItemPrefix) {
        return Fail(offset, "long item (not supported)");
    }
    // Size code 3 stands for four bytes, not three. Prefix 0x75 splits into size code 1, type 1
    // (global) and tag 7: a Report Size item with one data byte.
    constexpr std::array<std::size_t, 4> kDataBytes{0, 1, 2, 4};
    item.offset = offset;
    item.size = kDataBytes[prefix & 0x03U];
    item.type = static_cast<ItemType>((prefix >> 2U) & 0x03U);
    item.tag = static_cast<std::uint8_t>(prefix >> 4U);
    const std::size_t available = descriptor_.size() - offset - 1;
    if (available < item.size) {
        return Fail(offset, "truncated item (" + std::to_string(item.size) + " data bytes, " +
                                std::to_string(available) + " left)");
    }
    item.value = 0;
    // Data bytes are little-endian: FF 00 gives 255. The value is not sign-extended, and an item
    // without data has the value 0.
    for (std::size_t i = 0; i < item.size; ++i) {
        item.value |= static_cast<std::uint32_t>(descriptor_[offset + 1 + i]) << (8 * i);
    }
    return true;
}

bool Parser::Run(ParsedDescriptor& out) {
    // Declared outside the loop because the step to the next prefix needs the size of the item
    // just read.
    Item item;
    for (std::size_t offset = 0; offset < descriptor_.size(); offset += 1 + item.size) {
        if (!ReadItem(offset, item)) {
            return false;
        }
        bool ok = true;
        switch (item.type) {
            case ItemType::kMain:
                ok = OnMain(item);
                break;
            case ItemType::kGlobal:
                ok = OnGlobal(item);
                break;
            case ItemType::kLocal:
                ok = OnLocal(item);
                break;
            case ItemType::kReserved:
                break;  // skipped
        }
        if (!ok) {
            return false;
        }
    }
    // Tested before the check for an empty result, since a collection left open has not reached
    // `done_` and would otherwise be reported as absent.
    if (depth_ > 0) {
        return Fail(descriptor_.size(),
                    std::to_string(depth_) + " collection(s) left open at the end");
    }
    if (done_.empty()) {
        return Fail(descriptor_.size(), "no top-level collection");
    }
    // Reached only after the whole descriptor was accepted, so a failed run hands out no partial
    // list.
    out.collections = std::move(done_);
    return true;
}

// ---- Main items ----

bool Parser::OnMain(const Item& item) {
    switch (item.tag) {
        case kInputTag:
            return OnData(item, kInput);
        case kOutputTag:
            return OnData(item, kOutput);
        case kFeatureTag:
            return OnData(item, kFeature);
        case kCollectionTag:
            return OnCollection(item);
        case kEndCollectionTag:
            return OnEndCollection(item);
        default:
            return true;  // a reserved main item: skipped, the local items stay
    }
}

// A main item takes the local items: none may be left half done.
bool Parser::CheckLocals(const Item& item) {
    if (local_.inDelimiter) {
        return Fail(item.offset, "Delimiter left open at a main item");
    }
    if (local_.minimum.has_value()) {
        return Fail(item.offset, "Usage Minimum without Usage Maximum");
    }
    if (local_.maximum.has_value()) {
        return Fail(item.offset, "Usage Maximum without Usage Minimum");
    }
    return true;
}

bool Parser::OnData(const Item& item, Kind kind) {
    if (depth_ == 0) {
        return Fail(item.offset, std::string(kItemNames[kind]) + " item outside any collection");
    }
    if (!CheckLocals(item)) {
        return false;
    }
    // Widening first keeps the product of two 32-bit numbers from wrapping and slipping under the
    // limit.
    const std::uint64_t bits = std::uint64_t{global_.reportSize} * global_.reportCount;
    if (bits > kMaxReportBits) {
        return Fail(item.offset, "Report Size " + std::to_string(global_.reportSize) +
                                     " * Report Count " + std::to_string(global_.reportCount) +
                                     " too large");
    }
    // Takes and clears the local items before the test for zero bits, so that an item without
    // fields still uses up its usages and they do not leak into the next one.
    const LocalState locals = std::exchange(local_, LocalState{});
    if (bits == 0) {
        return true;  // no field: neither a report nor capabilities
    }
    const std::uint8_t id = global_.reportId;
    if (id == 0) {
        // Also catches a Pop that brings back a state saved before the first Report ID, where the
        // ID is 0 again.
        if (usesReportIds_) {
            return Fail(item.offset,
                        "main item without a report ID in a descriptor that uses report IDs");
        }
        reportWithoutId_ = true;
    }
    // `done_.size()` is the index the open collection will get when Close appends it. If the ID is
    // already known, emplace keeps the first owner, and a different index means that two
    // collections share the report.
    const auto [owner, added] = owners_[kind].emplace(id, done_.size());
    if (!added && owner->second != done_.size()) {
        return Fail(item.offset, id == 0
                                     ? std::string(kKindNames[kind]) +
                                           " reports without report ID in two top-level "
                                           "collections"
                                     : std::string(kKindNames[kind]) + " report " +
                                           std::to_string(id) + " in two top-level collections");
    }
    KindTally& tally = current_.kinds[kind];
    // A report may be built from several main items, even with other reports between them, so the
    // bits add up per ID and the limit is tested on the sum.
    std::uint64_t& reportBits = tally.reportBits[id];
    reportBits += bits;
    if (reportBits > kMaxReportBits) {
        return Fail(item.offset, std::string(kKindNames[kind]) + " report " + std::to_string(id) +
                                     " longer than " + std::to_string(kMaxReportBytes) + " bytes");
    }
    // Comes after the bits were added: padding makes the report longer although it describes no
    // control.
    if ((item.value & kConstantBit) != 0) {
        return true;  // padding: no capabilities
    }
    const bool array = (item.value & kVariableBit) == 0;
    std::uint64_t caps = 0;
    std::uint64_t indices = 0;
    if (locals.usages.empty()) {
        caps = 1;  // as if with the single usage 0
        indices = 1;
    } else if (array) {
        // Each usage or range is one capability and each usage in it has a data index, whatever
        // the Report Count. A range of 0 to 0x65 with a count of 6 gives 1 capability and 102
        // indices.
        caps = locals.usages.size();
        for (const UsageSpan& span : locals.usages) {
            indices += span.Count();
        }
    } else {
        // In a variable item usages are dealt out to fields in order. With 8 fields and ranges of
        // 3 and 10 usages, 3 and 5 are taken: 2 capabilities and 8 indices. Fields left over once
        // the usages run out add nothing here.
        std::uint64_t fields = global_.reportCount;
        for (const UsageSpan& span : locals.usages) {
            if (fields == 0) {
                break;  // usages beyond the fields are discarded
            }
            const std::uint64_t taken = std::min<std::uint64_t>(span.Count(), fields);
            ++caps;
            indices += taken;
            fields -= taken;
        }
    }
    // One-bit variable fields count as buttons like arrays; wider variable fields count as values.
    const bool button = array || global_.reportSize == 1;
    (button ? tally.buttonCaps : tally.valueCaps) += caps;
    tally.dataIndices += indices;
    return true;
}

bool Parser::OnCollection(const Item& item) {
    if (depth_ >= kMaxDepth) {
        return Fail(item.offset, "collections nested deeper than " + std::to_string(kMaxDepth));
    }
    if (!CheckLocals(item)) {
        return false;
    }
    if (depth_ == 0) {
        // Starts the totals afresh, so nothing carries over from the previous top-level
        // collection.
        current_ = OpenCollection{};
        if (local_.usages.empty()) {
            current_.usagePage = global_.usagePage;
        } else {
            // With several usages the first names the collection. 0x00010006 splits into page 1
            // and usage 6; the page comes from the usage, which may differ from the global one.
            const std::uint32_t usage = local_.usages.front().first;
            current_.usagePage = static_cast<std::uint16_t>(usage >> 16U);
            current_.usage = static_cast<std::uint16_t>(usage & 0xFFFFU);
        }
    } else {
        // A nested collection only adds a node; its own usages are checked but not kept.
        ++current_.nodes;
    }
    ++depth_;
    // The collection has used the local items; left in place, they would be applied to the first
    // field inside it.
    local_ = LocalState{};
    return true;
}

bool Parser::OnEndCollection(const Item& item) {
    if (depth_ == 0) {
        return Fail(item.offset, "End Collection without an open collection");
    }
    if (!CheckLocals(item)) {
        return false;
    }
    // Usages that stand unused before the end are dropped, so they cannot name the next
    // collection.
    local_ = LocalState{};
    --depth_;
    // Close runs only when the outermost collection ends; an inner end succeeds without it.
    return depth_ > 0 || Close(item);
}

// The top-level collection ends: its capabilities.
bool Parser::Close(const Item& item) {
    TopLevelCollection collection;
    HidCaps& caps = collection.caps;
    caps.usagePage = current_.usagePage;
    caps.usage = current_.usage;

    // These tables follow the order of Kind, not the order of the fields in HidCaps, where the
    // feature length comes first.
    std::array<std::uint16_t*, kKindCount> lengths{
        &caps.inputReportLength, &caps.outputReportLength, &caps.featureReportLength};
    std::array<std::vector<std::uint8_t>*, kKindCount> ids{
        &collection.inputReportIds, &collection.outputReportIds, &collection.featureReportIds};
    struct Counts {
        std::uint16_t* button;
        std::uint16_t* value;
        std::uint16_t* indices;
    };
    const std::array<Counts, kKindCount> counts{{
        {&caps.inputButtonCaps, &caps.inputValueCaps, &caps.inputDataIndices},
        {&caps.outputButtonCaps, &caps.outputValueCaps, &caps.outputDataIndices},
        {&caps.featureButtonCaps, &caps.featureValueCaps, &caps.featureDataIndices},
    }};

    // Narrows a 64-bit total to its 16-bit field only after the range check, so a total of 65536
    // is an error and does not turn into 0.
    const auto fits = [&](std::uint64_t value, std::string_view what, std::uint16_t& field) {
        if (value > kMaxCount) {
            return Fail(item.offset, "more than " + std::to_string(kMaxCount) + " " +
                                         std::string(what) + " in one top-level collection");
        }
        field = static_cast<std::uint16_t>(value);
        return true;
    };
    if (!fits(current_.nodes, "link collection nodes", caps.linkCollectionNodes)) {
        return false;
    }
    for (std::size_t kind = 0; kind < kKindCount; ++kind) {
        const KindTally& tally = current_.kinds[kind];
        const std::string name(kKindNames[kind]);
        if (!fits(tally.buttonCaps, name + " button caps", *counts[kind].button) ||
            !fits(tally.valueCaps, name + " value caps", *counts[kind].value) ||
            !fits(tally.dataIndices, name + " data indices", *counts[kind].indices)) {
            return false;
        }
        std::uint64_t longest = 0;
        // The map is ordered, so the IDs come out ascending. An ID of 0 in the list means reports
        // without a report ID.
        for (const auto& [id, bits] : tally.reportBits) {
            ids[kind]->push_back(id);
            longest = std::max(longest, bits);
        }
        // Rounds up to whole bytes and adds the report ID byte, which is counted even when no IDs
        // are used: 12 bits give 2 + 1 = 3. Without a report the length stays 0.
        if (longest > 0) {
            *lengths[kind] = static_cast<std::uint16_t>((longest + 7) / 8 + 1);
        }
    }
    // Appending also moves `done_.size()` on, which gives the next collection its own index in
    // `owners_`.
    done_.push_back(std::move(collection));
    return true;
}

// ---- Global items ----

bool Parser::OnGlobal(const Item& item) {
    switch (item.tag) {
        case kUsagePageTag:
            // A four-byte item can carry more than the 16 bits a usage page has.
            if (item.value > 0xFFFFU) {
                return Fail(item.offset, "Usage Page above 0xFFFF");
            }
            global_.usagePage = static_cast<std::uint16_t>(item.value);
            return true;
        case kReportSizeTag:
            // Stored without a limit; OnData judges size and count together, when both are known.
            global_.reportSize = item.value;
            return true;
        case kReportCountTag:
            global_.reportCount = item.value;
            return true;
        case kReportIdTag:
            return OnReportId(item);
        case kPushTag:
            if (pushed_.size() >= kMaxDepth) {
                return Fail(item.offset, "Push nested deeper than " + std::to_string(kMaxDepth));
            }
            // Saves the report ID along with the page, size and count, so Pop brings back all
            // four. Local items are not part of it.
            pushed_.push_back(global_);
            return true;
        case kPopTag:
            if (pushed_.empty()) {
                return Fail(item.offset, "Pop without Push");
            }
            global_ = pushed_.back();
            pushed_.pop_back();
            return true;
        default:
            return true;  // extents, units and reserved tags do not change the capabilities
    }
}

bool Parser::OnReportId(const Item& item) {
    if (item.value == 0) {
        return Fail(item.offset, "Report ID 0");
    }
    if (item.value > 0xFFU) {
        return Fail(item.offset, "Report ID " + std::to_string(item.value) + " above 255");
    }
    // Only items that added bits set this flag; one with zero bits does not stand in the way of a
    // later Report ID.
    if (reportWithoutId_) {
        return Fail(item.offset, "Report ID after main items without one");
    }
    usesReportIds_ = true;
    global_.reportId = static_cast<std::uint8_t>(item.value);
    return true;
}

// ---- Local items ----

bool Parser::OnLocal(const Item& item) {
    switch (item.tag) {
        case kUsageTag: {
            // The page is joined on here, when the usage is read, so a Usage Page item that
            // follows does not change it.
            const std::uint32_t usage = ExtendedUsage(item);
            return AddUsage(item, UsageSpan{usage, usage});
        }
        case kUsageMinimumTag:
            return OnRangeEnd(item, local_.minimum, "Usage Minimum");
        case kUsageMaximumTag:
            return OnRangeEnd(item, local_.maximum, "Usage Maximum");
        case kDelimiterTag:
            return OnDelimiter(item);
        default:
            return true;  // designators, strings and reserved tags: ignored
    }
}

// A 4-byte usage names its page; a shorter one is on the usage page in effect.
std::uint32_t Parser::ExtendedUsage(const Item& item) const {
    // Decided by the item's size, not its value: four bytes with a zero upper half mean page 0. A
    // short usage 1 on page 9 becomes 0x00090001.
    if (item.size == 4) {
        return item.value;
    }
    return (std::uint32_t{global_.usagePage} << 16U) | item.value;
}

bool Parser::AddUsage(const Item& item, UsageSpan span) {
    if (local_.inDelimiter) {
        // The usages in a Delimiter set are alternatives for one control, so only the first is
        // kept; more would inflate the capability counts.
        if (local_.delimiterTaken) {
            return true;  // an alias: dropped
        }
        local_.delimiterTaken = true;
    }
    // Together with the order check below, this bounds a range to one page, which UsageSpan::Count
    // depends on.
    if ((span.first >> 16U) != (span.last >> 16U)) {
        return Fail(item.offset, "usage range across two usage pages");
    }
    if (span.first > span.last) {
        return Fail(item.offset, "Usage Minimum above Usage Maximum");
    }
    local_.usages.push_back(span);
    return true;
}

// `end` is the minimum or the maximum in `local_`. The two may come in either order; whichever
// arrives second completes the range and passes it to AddUsage.
bool Parser::OnRangeEnd(const Item& item, std::optional<std::uint32_t>& end,
                        std::string_view name) {
    if (local_.inDelimiter && local_.delimiterTaken) {
        return true;  // part of an alias: dropped
    }
    if (end.has_value()) {
        return Fail(item.offset, "second " + std::string(name) + " before the range is complete");
    }
    end = ExtendedUsage(item);
    if (!local_.minimum.has_value() || !local_.maximum.has_value()) {
        return true;
    }
    // Copied before the reset, which empties both ends so that another range can follow for the
    // same main item.
    const UsageSpan span{*local_.minimum, *local_.maximum};
    local_.minimum.reset();
    local_.maximum.reset();
    return AddUsage(item, span);
}

bool Parser::OnDelimiter(const Item& item) {
    switch (item.value) {
        case 1:
            if (local_.inDelimiter) {
                return Fail(item.offset, "Delimiter opened inside a Delimiter set");
            }
            local_.inDelimiter = true;
            // Reset for each set, so several sets before one main item contribute one usage or
            // range each.
            local_.delimiterTaken = false;
            return true;
        case 0:
            if (!local_.inDelimiter) {
                return Fail(item.offset, "Delimiter closed without being opened");
            }
            local_.inDelimiter = false;
            return true;
        default:
            return Fail(item.offset, "Delimiter of value " + std::to_string(item.value));
    }
}

}  // namespace

bool ParseReportDescriptor(std::span<const std::uint8_t> descriptor, ParsedDescriptor& out,
                           std::string& error) {
    // Clears old results first; on failure the list stays empty and `error` holds the reason with
    // its byte offset. On success `error` is left as it was.
    out.collections.clear();
    Parser parser(descriptor);
    if (!parser.Run(out)) {
        out.collections.clear();
        error = parser.Error();
        return false;
    }
    return true;
}

}  // namespace platform::hid
