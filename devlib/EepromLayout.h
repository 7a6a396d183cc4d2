// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

// Where the EEPROM of the EEPROM-based families keeps what the library reads and writes, and
// the header block (26 bytes from address 32) that detection and the upgrades read, with the
// positions of its fields in that block.
namespace trelvane::layout {

inline constexpr std::uint32_t kMagicAddress = 0;
inline constexpr std::uint32_t kSizeCodeAddress = 1;
inline constexpr std::uint8_t kValidMagic = 0x4C;  // "L": the EEPROM holds valid contents

// Byte 0 while an upgrade writes the EEPROM. None of them reads as valid contents, and each says
// how far the write got, so that the next run over an interrupted one takes the same decisions:
// - kInvalidMagic: the file goes in; the header fields the decisions read (41-43, 56-57) still
//   hold what they held before the upgrade;
// - kMagicSettingSerial: the file is in, the serial number is not kept; the serial number's
//   pointer and the application status are being set;
// - kMagicSettingLayout: the serial number's pointer and the application status hold their new
//   values; the layout fields (41-42) are being set, then byte 0 itself.
inline constexpr std::uint8_t kInvalidMagic = 0xFF;
inline constexpr std::uint8_t kMagicSettingSerial = 0xFE;
inline constexpr std::uint8_t kMagicSettingLayout = 0xFD;

inline constexpr std::uint32_t kLayoutSignatureAddress = 41;
inline constexpr std::uint32_t kApplicationStatusAddress = 43;
inline constexpr std::uint32_t kSerialPointerAddress = 56;

inline constexpr std::uint32_t kHeaderAddress = 32;
inline constexpr std::uint32_t kHeaderBytes = 26;
inline constexpr std::size_t kLayoutSignature = 41 - kHeaderAddress;
inline constexpr std::size_t kLayoutVersion = 42 - kHeaderAddress;
inline constexpr std::size_t kApplicationStatus = 43 - kHeaderAddress;
inline constexpr std::size_t kSerialAddress = 56 - kHeaderAddress;

}  // namespace trelvane::layout
