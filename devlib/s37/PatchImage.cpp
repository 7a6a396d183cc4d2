// SPDX-License-Identifier: MIT
#include "devlib/s37/PatchImage.h"

#include <algorithm>

#include "devlib/VxLog.h"

namespace trelvane {

// Keeps the low 8192 bytes of a firmware file, with a flag for each address the file covered, and
// a short list of address ranges to be left alone. Record data comes in through Store, and later
// passes ask for bytes, words or text by address. Reads outside the image give 0 instead of
// failing, so callers can look up layout fields without a range check. The ranges are independent
// of the image and may lie beyond it.
void PatchImage::Clear() {
    bytes_.fill(0);
    covered_.reset();
    ClearRanges();
}

void PatchImage::ClearRanges() {
    // Old entries stay in the array, but lookups stop at count_.
    count_ = 0;
}

void PatchImage::Store(std::uint32_t address, std::uint8_t value) {
    if (address < kPatchImageSize) {
        bytes_[address] = value;
        covered_.set(address);
    }
}

void PatchImage::StoreReaching(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (address >= kPatchImageSize) {
        // Only a record that wraps round the 32-bit address space reaches the image from here.
        const std::uint64_t toWrap = kWrap - address;
        // Four bytes at 0xFFFFFFFE have toWrap = 2: the first two are dropped and the last two
        // land at addresses 0 and 1.
        if (toWrap < bytes.size()) {
            Store(0, bytes.subspan(static_cast<std::size_t>(toWrap)));
        }
        return;
    }
    // Four bytes at 8190 keep two; the rest would run past the array.
    const std::size_t inside = std::min<std::size_t>(bytes.size(), kPatchImageSize - address);
    std::copy_n(bytes.begin(), inside, bytes_.begin() + address);
    for (std::size_t i = 0; i < inside; ++i) {
        covered_.set(address + i);
    }
}

bool PatchImage::Covers(std::uint32_t address) const {
    return address < kPatchImageSize && covered_.test(address);
}

std::uint8_t PatchImage::At(std::uint32_t address) const {
    return address < kPatchImageSize ? bytes_[address] : 0;
}

// Low byte first: 0x34 followed by 0x12 gives 0x1234.
std::uint16_t PatchImage::WordAt(std::uint32_t address) const {
    return static_cast<std::uint16_t>(At(address) | (At(address + 1) << 8U));
}

// A byte the file never held compares as 0, so a NUL in the text also matches an uncovered
// address.
bool PatchImage::Holds(std::uint32_t address, std::string_view bytes) const {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (At(static_cast<std::uint32_t>(address + i)) != static_cast<std::uint8_t>(bytes[i])) {
            return false;
        }
    }
    return true;
}

void PatchImage::IgnoreRange(std::uint32_t first, std::uint32_t length) {
    // Both ends are inclusive: first 56 with length 2 gives 56 to 57. The length must be at least
    // 1, as 0 would put the end before the start.
    const std::uint32_t last = first + length - 1;
    const auto logged = [&](const char* label, std::uint32_t flags) {
        VxLogRange(flags, label, static_cast<std::int32_t>(length),
                   static_cast<std::int32_t>(first), static_cast<std::int32_t>(last));
    };
    // The caller gets no result, so the log entry is the one sign that a range was not added.
    if (count_ == kMaxIgnoreRanges) {
        logged("ApplyPatch::IgnoreRange (overflow)", VXLOG_S37 | VXLOG_ERROR);
        return;
    }
    ranges_[count_++] = {first, last};
    logged("ApplyPatch::IgnoreRange", VXLOG_S37);
}

bool PatchImage::Ignored(std::uint32_t address) const {
    return std::any_of(
        ranges_.begin(), ranges_.begin() + static_cast<std::ptrdiff_t>(count_),
        [&](const IgnoredRange& r) { return address >= r.first && address <= r.last; });
}

bool PatchImage::Overlaps(std::uint32_t address, std::uint32_t length) const {
    const std::uint32_t last = address + length - 1;
    // Two inclusive ranges meet when each starts no later than the other ends.
    return std::any_of(ranges_.begin(), ranges_.begin() + static_cast<std::ptrdiff_t>(count_),
                       [&](const IgnoredRange& r) { return address <= r.last && last >= r.first; });
}

}  // namespace trelvane
