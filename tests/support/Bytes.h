// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The given bytes followed by zeros up to `length`: a whole report as it goes over the wire.
inline Bytes Padded(std::initializer_list<int> bytes, std::size_t length) {
    Bytes report(length, 0);
    std::size_t i = 0;
    for (int b : bytes) {
        report.at(i++) = static_cast<std::uint8_t>(b);
    }
    return report;
}
