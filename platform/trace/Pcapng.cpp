// SPDX-License-Identifier: MIT
#include "platform/trace/Pcapng.h"

#include <algorithm>
#include <limits>

namespace platform::trace::pcapng {

// Builds pcapng data by appending to a byte vector and reads it back from spans. The wider integer
// functions are made from the narrower ones, low half first, so the byte order does not depend on
// the host. PutOptions writes the layout that ReadOptions walks, and MakeBlock wraps a finished
// body.
void PutU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(Bytes& out, std::uint32_t value) {
    PutU16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    PutU16(out, static_cast<std::uint16_t>(value >> 16));
}

void PutU64(Bytes& out, std::uint64_t value) {
    PutU32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
    PutU32(out, static_cast<std::uint32_t>(value >> 32));
}

void PutBytes(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void PutText(Bytes& out, std::string_view text) {
    PutBytes(out, AsBytes(text));
}

// Pads by the length of the whole vector, not of the last item, so an item is aligned only if the
// vector held a multiple of 4 bytes before it.
void PadTo4(Bytes& out) {
    out.resize(Padded4(out.size()), 0);
}

std::uint16_t GetU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t GetU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // The upper half is widened before the shift, since a uint16_t would be promoted to int and a
    // set top bit would land in the sign.
    return GetU16(bytes, offset) | (std::uint32_t{GetU16(bytes, offset + 2)} << 16);
}

std::uint64_t GetU64(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return GetU32(bytes, offset) | (std::uint64_t{GetU32(bytes, offset + 4)} << 32);
}

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void PutOptions(Bytes& out, std::span<const Option> options) {
    for (const Option& option : options) {
        const std::size_t length =
            std::min<std::size_t>(option.value.size(), std::numeric_limits<std::uint16_t>::max());
        PutU16(out, option.code);
        PutU16(out, static_cast<std::uint16_t>(length));
        // The length field holds the unpadded size: a 5-byte value has length 5 and takes 4 + 5 +
        // 3 = 12 bytes.
        PutBytes(out, option.value.first(length));
        PadTo4(out);
    }
    PutU16(out, kOptEndOfOpt);
    PutU16(out, 0);
}

std::optional<std::vector<Option>> ReadOptions(std::span<const std::uint8_t> area) {
    std::vector<Option> options;
    std::size_t at = 0;
    // at never passes the end, so the subtraction cannot wrap. One to three leftover bytes end the
    // loop without an error.
    while (area.size() - at >= 4) {
        const std::uint16_t code = GetU16(area, at);
        const std::size_t length = GetU16(area, at + 2);
        at += 4;
        if (code == kOptEndOfOpt) {
            break;
        }
        if (length > area.size() - at) {
            return std::nullopt;
        }
        // The value is a view into area, so the caller's bytes must outlive the returned options.
        options.push_back(Option{code, area.subspan(at, length)});
        // Padding missing at the very end is accepted: with 5 bytes left and length 5, at moves by
        // 5 and not by 8.
        at += std::min(Padded4(length), area.size() - at);
    }
    return options;
}

Bytes MakeBlock(std::uint32_t type, std::span<const std::uint8_t> body) {
    // The total counts the padding: a 10-byte body gives 12 + 12 = 24.
    const auto total = static_cast<std::uint32_t>(kBlockOverhead + Padded4(body.size()));
    Bytes block;
    block.reserve(total);
    PutU32(block, type);
    PutU32(block, total);
    PutBytes(block, body);
    PadTo4(block);
    PutU32(block, total);
    return block;
}

}  // namespace platform::trace::pcapng
