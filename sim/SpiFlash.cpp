// SPDX-License-Identifier: MIT
#include "sim/SpiFlash.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

namespace sim {

// Keeps a NOR flash's contents in a byte store and applies the chip's rules to it. Reads, programs
// and block erases are checked against the size before a byte is touched, so a refused request
// returns an error and leaves the contents as they were, with nothing half done.
Result<> CheckFlashSize(std::size_t bytes) {
    if (!std::has_single_bit(bytes) || bytes < kMinFlashSize || bytes > kMaxFlashSize) {
        return Error{"a flash holds a power of two from " + std::to_string(kMinFlashSize) + " to " +
                     std::to_string(kMaxFlashSize) + " bytes, not " + std::to_string(bytes)};
    }
    return Success();
}

namespace {

// Runs inside the constructor's initializer list, so a refused size throws before the store is
// built.
std::size_t CheckedFlashSize(std::size_t bytes) {
    if (Result<> size = CheckFlashSize(bytes); !size.Ok()) {
        throw std::invalid_argument(size.ErrorMessage());
    }
    return bytes;
}

}  // namespace

SpiFlash::SpiFlash(std::size_t bytes) : bytes_(CheckedFlashSize(bytes), kErasedByte) {}

// Comparing with Size() - address avoids a sum that could wrap. In a 65536-byte flash, address
// 65535 takes one byte but not two, and address 65536 passes only with count 0.
bool SpiFlash::Contains(std::uint64_t address, std::uint64_t count) const noexcept {
    return address <= Size() && count <= Size() - address;
}

Result<std::vector<std::uint8_t>> SpiFlash::Read(std::uint32_t address, std::size_t count) const {
    if (!Contains(address, count)) {
        return Error{"a read of " + std::to_string(count) + " bytes from " +
                     std::to_string(address) + " goes past the flash"};
    }
    const auto first = Bytes().begin() + address;
    return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(count));
}

Result<> SpiFlash::Program(std::uint32_t address, std::span<const std::uint8_t> data) {
    if (!Contains(address, data.size())) {
        return Error{"a program of " + std::to_string(data.size()) + " bytes at " +
                     std::to_string(address) + " goes past the flash"};
    }
    const auto first = Bytes().begin() + address;
    // 0xF0 programmed with 0x3C leaves 0x30.
    std::transform(data.begin(), data.end(), first, first,
                   [](std::uint8_t in, std::uint8_t old) { return std::uint8_t(old & in); });
    return Success();
}

Result<> SpiFlash::EraseBlock(std::uint32_t block) {
    if (block >= BlockCount()) {
        return Error{"block " + std::to_string(block) + " lies past the flash"};
    }
    // Block 2 starts at byte 8192.
    const auto first = Bytes().begin() + static_cast<std::ptrdiff_t>(block * kFlashBlockSize);
    std::fill(first, first + kFlashBlockSize, kErasedByte);
    return Success();
}

}  // namespace sim
