// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

namespace cli {

// Prints the bytes 16 to a line, each line led by the address of its first byte:
// "00001000: 53 46 53 45 ...".
void PrintHexDump(std::uint32_t address, const std::vector<std::uint8_t>& data);

}  // namespace cli
