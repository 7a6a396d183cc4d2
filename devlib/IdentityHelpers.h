// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "devlib/VxStatus.h"
#include "devlib/VxTypes.h"

// Helpers that check a caller's output buffer and turn the device's numbers into the texts
// the device-information panel shows.

// Checks a caller's output buffer: missing 17, size 0 18, smaller than `needed` 19 (the first
// that holds wins). On success the whole buffer is cleared and the result is 0.
VxStatus CheckOutputBuffer(void* buffer, std::uint32_t size, std::uint32_t needed);

// "01.2A.00.05" (hexadecimal) or "1.42.0.5"; needs 28 bytes. 7 without a version.
VxStatus ConvertFirmwareVersionToString(char* buffer, std::uint32_t size, const VxVersion* version,
                                        bool hexadecimal);

// "03-1F-00" from the first three numbers; needs 9 bytes. 7 without a version.
VxStatus ConvertPatchVersionToString(char* buffer, std::uint32_t size, const VxVersion* version);

// "A1"; needs 3 bytes.
VxStatus ConvertChipVersionToString(char* buffer, std::uint32_t size, std::uint8_t version);

// "VX04410-Q7" with a suffix, "KS04410" without; needs 7 bytes plus the suffix's length.
VxStatus ConvertChipCodeToString(char* buffer, std::uint32_t size, std::uint32_t chipNumber,
                                 const char* suffix);

// Copies a constant text into the caller's buffer; 2 (and a log line naming `label`, if any)
// when it does not fit. The buffer's last byte is always 0.
VxStatus DeviceCopyString(char* buffer, std::uint32_t size, const char* text, const char* label);
