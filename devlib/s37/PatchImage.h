// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace trelvane {

inline constexpr std::size_t kPatchImageSize = 8192;
inline constexpr std::size_t kMaxIgnoreRanges = 10;

struct IgnoredRange {
    std::uint32_t first;
    std::uint32_t last;  // inclusive
};

// What patch application keeps of a firmware file between its passes: the file's bytes at
// addresses below 8192 (the EEPROM layout lies there) and the address ranges a write must leave
// alone and a verify must not count (the device's own serial number and application status).
// Each device object keeps its own, so that a check pass and the write or verify pass after it
// see the same ranges while another device's passes cannot change them.
class PatchImage {
  public:
    void Clear();
    // Removes the ignore ranges and keeps the image.
    void ClearRanges();

    // Stores a file byte; addresses from 8192 on are not kept.
    void Store(std::uint32_t address, std::uint8_t value);
    // Bytes from the address on; those beyond the image (or past the 32-bit wrap) are dropped,
    // as one by one. Most records of a large file lie wholly beyond the image and wrap nowhere.
    void Store(std::uint32_t address, std::span<const std::uint8_t> bytes) {
        if (address < kPatchImageSize || std::uint64_t{address} + bytes.size() > kWrap) {
            StoreReaching(address, bytes);
        }
    }
    // The kept byte, 0 where the file had none or outside the image.
    std::uint8_t At(std::uint32_t address) const;
    // True when a record of the file held a byte at the address.
    bool Covers(std::uint32_t address) const;
    std::uint16_t WordAt(std::uint32_t address) const;
    bool Holds(std::uint32_t address, std::string_view bytes) const;

    // Adds first to first + length - 1; with all ranges taken, logs the overflow and adds
    // nothing.
    void IgnoreRange(std::uint32_t first, std::uint32_t length);
    bool Ignored(std::uint32_t address) const;
    bool Overlaps(std::uint32_t address, std::uint32_t length) const;
    std::span<const IgnoredRange> Ranges() const { return {ranges_.data(), count_}; }

  private:
    static constexpr std::uint64_t kWrap = std::uint64_t{1} << 32U;

    void StoreReaching(std::uint32_t address, std::span<const std::uint8_t> bytes);

    std::array<std::uint8_t, kPatchImageSize> bytes_{};
    std::bitset<kPatchImageSize> covered_;
    std::array<IgnoredRange, kMaxIgnoreRanges> ranges_{};
    std::size_t count_ = 0;
};

}  // namespace trelvane
