// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/LastError.h"
#include "platform/hid/ReportDescriptor.h"

// How the reports of one top-level collection travel between the library and a hidraw node.
//
// The library follows the Windows convention: every report starts with its report ID, 0 when
// the device's reports carry none, and is as long as the collection's report length. The
// kernel's hidraw node takes output reports in the same form (it drops a leading 0 before the
// report reaches the device), and GET_REPORT answers in it, but input reports read from the node
// start with the report ID only when the device numbers its input reports. Every handle of a
// node reads every input report of the node, so a handle of one collection drops the reports
// whose IDs belong to no report of its collection.
namespace platform::hidraw {

struct CollectionReports {
    // Whether the node's input reports carry a report ID byte: the kernel decides it for the
    // whole node, from whether any input report of the descriptor has an ID.
    bool inputNumbered = false;
    std::vector<std::uint8_t> inputIds;   // the collection's input report IDs ({0} without IDs)
    std::vector<std::uint8_t> outputIds;  // the same for output reports
    std::uint16_t inputLength = 0;        // report lengths with the ID byte, as in HidCaps
    std::uint16_t outputLength = 0;
};

// The reports of collection `index` of a parsed descriptor (which must hold it).
CollectionReports ReportsOf(const hid::ParsedDescriptor& descriptor, std::size_t index);

// Whether an input report read from the node belongs to the collection. An empty report never
// does.
bool BelongsTo(const CollectionReports& reports, std::span<const std::uint8_t> raw);

// Puts an input report read from the node into the library's form in `buffer`: the ID byte
// (added as 0 for unnumbered reports), the data cut or padded with zeros to the collection's
// input length. `buffer` holds at least that length. Returns the byte count delivered (the
// input length).
std::size_t DeliverInput(const CollectionReports& reports, std::span<const std::uint8_t> raw,
                         std::span<std::uint8_t> buffer);

// Checks an output report the library hands over: exactly the collection's output length, and
// an ID byte that names one of its output reports (0 for unnumbered ones). ERROR_SUCCESS or
// ERROR_INVALID_PARAMETER.
ErrorCode CheckOutput(const CollectionReports& reports, std::span<const std::uint8_t> report);

// Checks the ID byte of a GET_REPORT buffer against the collection's input reports.
ErrorCode CheckGetInput(const CollectionReports& reports, std::span<const std::uint8_t> buffer);

}  // namespace platform::hidraw
