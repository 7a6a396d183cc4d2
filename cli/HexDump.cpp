// SPDX-License-Identifier: MIT
#include "cli/HexDump.h"

#include <cstdio>

namespace cli {

// Writes to standard output in rows of up to 16 bytes; a remainder gives a shorter last row, and
// empty data prints nothing.
void PrintHexDump(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        std::printf("%08X:", static_cast<unsigned>(address + offset));
        for (std::size_t i = offset; i < offset + 16 && i < data.size(); ++i) {
            std::printf(" %02X", data[i]);
        }
        std::printf("\n");
    }
}

}  // namespace cli
