// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/hid/ReportDescriptor.h"

// Reports and parsed descriptors as the hidraw backend's tests build them.
namespace test_reports {

using Bytes = std::vector<std::uint8_t>;

// A report of `size` bytes: `first` (the report ID), then `fill`.
inline Bytes Filled(std::size_t size, std::uint8_t first, std::uint8_t fill) {
    Bytes bytes(size, fill);
    if (!bytes.empty()) {
        bytes[0] = first;
    }
    return bytes;
}

// A descriptor the test expects to parse.
inline platform::hid::ParsedDescriptor Parse(std::span<const std::uint8_t> bytes) {
    platform::hid::ParsedDescriptor parsed;
    std::string error;
    EXPECT_TRUE(platform::hid::ParseReportDescriptor(bytes, parsed, error)) << error;
    return parsed;
}

}  // namespace test_reports
