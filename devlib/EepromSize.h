// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// The EEPROM's size code: the EEPROM holds 2 to the power (code + 8) bytes.

// The size of a code; 0 for a code above 22 (code 23, 2^31 bytes, does not fit the size).
std::int32_t EepromSizeFromCode(std::uint32_t code);

// The code of a size: 0 below 256, else how often size / 256 halves before it reaches 1.
std::uint32_t EepromCodeFromSize(std::uint32_t size);
