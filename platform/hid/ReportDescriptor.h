// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/HidBackend.h"

// The HID report-descriptor parser shared by the real-device backend and the simulator. It reads
// a report descriptor (USB HID 1.11, section 6.2.2) and reports, for each top-level collection,
// the capabilities the Windows HID parser reports for it through HidP_GetCaps, because the
// device library recognizes chip families by those numbers.
//
// Items
// - Short items only: a long item (prefix 0xFE) is refused. Item data is read little-endian and
//   unsigned; a 4-byte Usage, Usage Minimum or Usage Maximum carries the usage page in its high
//   16 bits, a shorter one takes the usage page in effect when the usage item is read.
// - Tags this parser does not need (logical and physical extents, units, designators, strings)
//   are read and ignored; reserved tags of every item type are skipped, not refused.
// - Push saves the global state (usage page, report size, report count, report ID) and Pop
//   restores it. Pushes left on the stack at the end are allowed.
// - Local items (usages) belong to the next main item (Input, Output, Feature, Collection, End
//   Collection) and are cleared by it. Within a Delimiter set only the first usage, or the first
//   Usage Minimum/Maximum pair, counts; the later ones (aliases) are dropped.
// - A Collection at nesting depth 0 opens a top-level collection; its usage page and usage are
//   those of the first usage given before it (the usage page in effect and usage 0 when none
//   is). Report IDs are global: a report ID's input, output and feature reports are the
//   concatenation of all main items of that kind declared under it, in any order.
//
// Capabilities of one top-level collection
// - Report byte lengths: for each report kind, the longest report of the collection in whole
//   bytes (bits rounded up), plus 1 for the report ID byte. The 1 is added also when the
//   descriptor uses no report IDs: Windows then puts a zero byte in front of the report. A kind
//   of which the collection has no report (no main item with a Report Size × Report Count above
//   0) has length 0. Constant (padding) fields count toward the length.
// - Link collection nodes: the collection itself plus every collection nested in it, at any
//   depth and of any collection type.
// - Button or value: a data (non-constant) main item is a button when it is an Array, or a
//   Variable with Report Size 1; any other data main item holds values. A constant main item
//   gives no capabilities at all, whatever usages it carries.
// - Caps entries and data indices, per report kind:
//   - Variable item: its usages (single usages and Usage Minimum..Maximum ranges, in the order
//     given) are handed out to its Report Count fields from the first on. Each single usage
//     takes one field and gives one caps entry with one data index; a range takes as many fields
//     as it has usages (cut to the fields left) and gives one caps entry with one data index per
//     field it took. Usages left once every field has one are discarded. Fields left once the
//     usages are used up share the last usage: they add no caps entry and no data index (a
//     usage value array: one usage, Report Count 64, is one caps entry with one data index).
//   - Array item: one button caps entry per single usage or range listed, and one data index
//     per usage in them (a range Min..Max gives Max - Min + 1), whatever the Report Count.
//   - A data main item without any usage counts as one with the single usage 0.
// - The counts of one collection must fit 16 bits; each report, its ID byte included, must fit
//   65535 bytes.
// - Report IDs: each list holds the IDs of the reports of that kind, ascending; {0} when the
//   descriptor uses no report IDs; empty when the collection has no report of that kind.
//
// Refused as malformed, each with its reason and the item's offset: a truncated item, a long
// item, an End Collection without an open collection, collections left open at the end,
// collections or pushes nested deeper than 32, a Pop without a Push, a Report ID of 0 or above
// 255, main items without a report ID in a descriptor that uses report IDs, a report ID (or the
// ID-less report) of one kind used by two top-level collections, a main item outside any
// collection, a Report Size × Report Count or report too long, a usage page above 0xFFFF, a
// Usage Minimum without its Maximum (or the other way round) at a main item, a usage range whose
// minimum lies above its maximum or whose two ends lie on different usage pages, a Delimiter of
// a value other than 0 and 1, nested or unmatched Delimiters, a Delimiter left open at a main
// item, counts that do not fit 16 bits, and a descriptor without any top-level collection.
//
// Worked example: a consumer-control collection with buttons in input report 1 and vendor bytes
// in input and output report 2.
//
//   05 0C      Usage Page (Consumer)
//   09 01      Usage (Consumer Control)            local usage 000C:0001
//   A1 01      Collection (Application)            top-level collection 000C/0001, 1 node
//   85 01        Report ID (1)
//   15 00        Logical Minimum (0)
//   25 01        Logical Maximum (1)
//   75 01        Report Size (1)
//   95 05        Report Count (5)
//   19 B3        Usage Minimum (Fast Forward)
//   29 B7        Usage Maximum (Stop)
//   81 02        Input (Data, Variable)           size 1: buttons; the range B3..B7 takes all
//                                                 5 fields: 1 button caps, 5 data indices;
//                                                 input report 1 holds 5 bits
//   95 03        Report Count (3)
//   81 01        Input (Constant)                 padding: no caps; input report 1: 8 bits
//   06 00 FF     Usage Page (0xFF00)
//   26 FF 00     Logical Maximum (255)
//   75 08        Report Size (8)
//   85 02        Report ID (2)
//   09 01        Usage (FF00:0001)
//   95 20        Report Count (32)
//   81 02        Input (Data, Variable)           size 8: values; one usage for 32 fields:
//                                                 1 value caps, 1 data index; input report 2
//                                                 holds 256 bits
//   09 02        Usage (FF00:0002)
//   95 24        Report Count (36)
//   91 02        Output (Data, Variable)          1 value caps, 1 data index; output report 2
//                                                 holds 288 bits
//   C0         End Collection
//
// gives usage page 0x000C, usage 0x0001, input length max(1, 32) + 1 = 33, output length
// 36 + 1 = 37, feature length 0, 1 link collection node; input: 1 button caps, 1 value caps,
// 6 data indices; output: 0 button caps, 1 value caps, 1 data index; feature: none; input report
// IDs {1, 2}, output report IDs {2}, no feature report IDs.
namespace platform::hid {

// One top-level (application) collection as the Windows HID parser reports it.
struct TopLevelCollection {
    HidCaps caps;  // usage page, usage, report byte lengths (with the report ID byte), the counts
    std::vector<std::uint8_t> inputReportIds;  // the report IDs its input reports use; {0} when
                                               // reports carry no ID
    std::vector<std::uint8_t> outputReportIds;
    std::vector<std::uint8_t> featureReportIds;

    bool operator==(const TopLevelCollection&) const = default;
};

struct ParsedDescriptor {
    std::vector<TopLevelCollection> collections;  // in descriptor order

    bool operator==(const ParsedDescriptor&) const = default;
};

// Parses a report descriptor. On success `out` holds its top-level collections; on failure `out`
// is left empty and `error` holds a one-line reason with the offset of the item at fault. Never
// reads past the span.
bool ParseReportDescriptor(std::span<const std::uint8_t> descriptor, ParsedDescriptor& out,
                           std::string& error);

}  // namespace platform::hid
