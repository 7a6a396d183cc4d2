// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>

// One parsed S-record data line (type S3: 32-bit address, up to 250 data bytes).
struct S37Record {
    std::uint8_t count = 0;     // the count field: address, data and checksum bytes
    std::uint32_t address = 0;  // address of the first data byte
    std::uint8_t length = 0;    // count - 5: number of data bytes
    std::array<std::uint8_t, 250> data{};
    std::uint8_t checksum = 0;
};

namespace trelvane {

// The counters kept while an S-record file is read.
struct S37Counts {
    std::uint32_t s3Records = 0;       // every S3 line, counted as soon as its type is seen
    std::uint32_t s7Records = 0;       // every S7 line
    std::uint32_t dataBytes = 0;       // count - 5 of every S3 line whose count passed
    std::uint32_t highestAddress = 0;  // highest address + length - 1 (32-bit wrap-around)
};

}  // namespace trelvane
