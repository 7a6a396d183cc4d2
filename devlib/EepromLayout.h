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
inline constexpr std::uint8_t kInvalidMagic = 0xFF;

inline constexpr std::uint32_t kHeaderAddress = 32;
inline constexpr std::uint32_t kHeaderBytes = 26;
inline constexpr std::size_t kLayoutSignature = 41 - kHeaderAddress;
inline constexpr std::size_t kLayoutVersion = 42 - kHeaderAddress;
inline constexpr std::size_t kApplicationStatus = 43 - kHeaderAddress;
inline constexpr std::size_t kSerialAddress = 56 - kHeaderAddress;

}  // namespace trelvane::layout
