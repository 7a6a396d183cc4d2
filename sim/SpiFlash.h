// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/MemoryStore.h"
#include "sim/Result.h"

// An SPI NOR flash as the VX6620's firmware sees it: a byte array whose size is a power of two
// from 64 KiB to 16 MiB, erased in 4096-byte blocks. Programming can only clear bits (a
// programmed byte becomes the old byte AND the new one), so data written over data that was
// not erased reads back as the AND of both; an erase sets a whole block to 0xFF.
namespace sim {

inline constexpr std::size_t kFlashBlockSize = 4096;
inline constexpr std::size_t kMinFlashSize = std::size_t{64} << 10U;
inline constexpr std::size_t kMaxFlashSize = std::size_t{16} << 20U;
inline constexpr std::size_t kDefaultFlashSize = std::size_t{4} << 20U;
inline constexpr std::uint8_t kErasedByte = 0xFF;

// Success for a size a flash can have, else what is wrong with it.
Result<> CheckFlashSize(std::size_t bytes);

class SpiFlash {
  public:
    // A flash of `bytes` bytes, all erased. A size CheckFlashSize refuses is a programming
    // error: std::invalid_argument.
    explicit SpiFlash(std::size_t bytes = kDefaultFlashSize);

    std::size_t Size() const noexcept { return bytes_.Size(); }
    std::size_t BlockCount() const noexcept { return bytes_.Size() / kFlashBlockSize; }

    // Whether `count` bytes from `address` lie inside the flash.
    bool Contains(std::uint64_t address, std::uint64_t count) const noexcept;

    // The raw contents, for preparing and inspecting the flash directly.
    std::span<std::uint8_t> Bytes() noexcept { return bytes_.Bytes(); }
    std::span<const std::uint8_t> Bytes() const noexcept { return bytes_.Bytes(); }

    // Where the bytes live, to keep them in a file (MemoryStore::AttachFile).
    MemoryStore& Store() noexcept { return bytes_; }

    // `count` bytes from `address`.
    Result<std::vector<std::uint8_t>> Read(std::uint32_t address, std::size_t count) const;

    // Programs the bytes from `address`: each flash byte keeps only the bits both have.
    Result<> Program(std::uint32_t address, std::span<const std::uint8_t> data);

    // Sets block `block` (4096 bytes from block × 4096) to 0xFF.
    Result<> EraseBlock(std::uint32_t block);

  private:
    MemoryStore bytes_;
};

}  // namespace sim
