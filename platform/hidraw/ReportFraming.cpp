// SPDX-License-Identifier: MIT
#include "platform/hidraw/ReportFraming.h"

#include <algorithm>

namespace platform::hidraw {

namespace {

// Shapes hidraw reports into the library's form and checks report IDs and lengths against one
// collection. ReportsOf gathers the collection's IDs and lengths into a CollectionReports, and the
// other functions only read it, so no state is kept between calls. DeliverInput does not look at
// the ID, so a raw input report has to pass BelongsTo first.
bool Contains(const std::vector<std::uint8_t>& ids, std::uint8_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

CollectionReports ReportsOf(const hid::ParsedDescriptor& descriptor, std::size_t index) {
    // at() throws std::out_of_range for an index past the last collection.
    const hid::TopLevelCollection& collection = descriptor.collections.at(index);
    CollectionReports reports;
    reports.inputIds = collection.inputReportIds;
    reports.outputIds = collection.outputReportIds;
    reports.inputLength = collection.caps.inputReportLength;
    reports.outputLength = collection.caps.outputReportLength;
    // A collection without input reports of its own still gets true here when a sibling uses, say,
    // ID 3.
    for (const hid::TopLevelCollection& any : descriptor.collections) {
        for (std::uint8_t id : any.inputReportIds) {
            reports.inputNumbered = reports.inputNumbered || id != 0;
        }
    }
    return reports;
}

bool BelongsTo(const CollectionReports& reports, std::span<const std::uint8_t> raw) {
    if (raw.empty()) {
        return false;
    }
    // In an unnumbered report raw[0] is already data, so ID 0 is looked up instead.
    return Contains(reports.inputIds, reports.inputNumbered ? raw[0] : std::uint8_t{0});
}

std::size_t DeliverInput(const CollectionReports& reports, std::span<const std::uint8_t> raw,
                         std::span<std::uint8_t> buffer) {
    const std::size_t length = std::min<std::size_t>(reports.inputLength, buffer.size());
    if (length == 0) {
        return 0;
    }
    std::fill_n(buffer.begin(), length, std::uint8_t{0});
    std::size_t at = 0;
    if (!reports.inputNumbered) {
        at = 1;  // the ID byte stays 0
    }
    // With an input length of 9 and 8 unnumbered bytes, at is 1 and n is min(8, 8), filling bytes
    // 1 to 8. Length is at least 1 here, so length - at cannot wrap.
    const std::size_t n = std::min(raw.size(), length - at);
    std::copy_n(raw.begin(), n, buffer.begin() + static_cast<std::ptrdiff_t>(at));
    return length;
}

ErrorCode CheckOutput(const CollectionReports& reports, std::span<const std::uint8_t> report) {
    // The first two tests must come before report[0]: together they prove the report is not empty.
    if (reports.outputLength == 0 || report.size() != reports.outputLength ||
        !Contains(reports.outputIds, report[0])) {
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

ErrorCode CheckGetInput(const CollectionReports& reports, std::span<const std::uint8_t> buffer) {
    if (buffer.empty() || !Contains(reports.inputIds, buffer[0])) {
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

}  // namespace platform::hidraw
