// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The pieces of a little-endian pcapng file that recordings use: byte access, options and
// whole blocks (type, total length, body, options, total length again).
namespace platform::trace::pcapng {

inline constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
inline constexpr std::uint32_t kInterfaceDescriptionBlock = 1;
inline constexpr std::uint32_t kEnhancedPacketBlock = 6;
inline constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

inline constexpr std::uint16_t kOptEndOfOpt = 0;
inline constexpr std::uint16_t kOptComment = 1;
inline constexpr std::uint16_t kShbUserAppl = 4;
inline constexpr std::uint16_t kIfName = 2;
inline constexpr std::uint16_t kIfTsresol = 9;

inline constexpr std::uint16_t kLinkTypeUsbLinuxMmapped = 220;

// Bytes of block type, total length and the trailing total length around a block's body.
inline constexpr std::size_t kBlockOverhead = 12;

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t Padded4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

void PutU16(Bytes& out, std::uint16_t value);
void PutU32(Bytes& out, std::uint32_t value);
void PutU64(Bytes& out, std::uint64_t value);
void PutBytes(Bytes& out, std::span<const std::uint8_t> bytes);
void PutText(Bytes& out, std::string_view text);
void PadTo4(Bytes& out);

// Little-endian reads at `offset`; the caller has checked the bytes are there.
std::uint16_t GetU16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t GetU32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint64_t GetU64(std::span<const std::uint8_t> bytes, std::size_t offset);

struct Option {
    std::uint16_t code = 0;
    std::span<const std::uint8_t> value;
};

std::span<const std::uint8_t> AsBytes(std::string_view text);

// Appends the options and the end-of-options marker. A value longer than an option holds
// (65535 bytes) is cut to that.
void PutOptions(Bytes& out, std::span<const Option> options);

// The options of a block's option area, up to the end-of-options marker or the area's end;
// nothing when an option runs past the area.
std::optional<std::vector<Option>> ReadOptions(std::span<const std::uint8_t> area);

// A whole block around `body` (a multiple of 4 bytes, options included).
Bytes MakeBlock(std::uint32_t type, std::span<const std::uint8_t> body);

}  // namespace platform::trace::pcapng
