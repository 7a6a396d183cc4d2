// SPDX-License-Identifier: MIT
#pragma once

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "fuzz/FuzzCheck.h"

// What the fuzz targets share to keep one run cheap: a pick of the inputs that get the checks
// too costly for every input, and storage for an input's lines that is kept from run to run
// yet fences every line the way a separate allocation would.
//
// Under AddressSanitizer every allocation of fresh memory costs page faults, and an allocation
// above 128 KiB an mmap and munmap of its own, so per-run allocations, not the parsing, set the
// pace of these targets.

namespace fuzz {

// --- Which inputs get the costly checks -----------------------------------------------------

// The libFuzzer build defines TRELVANE_LIBFUZZER; the replay runner checks every input fully.
#ifdef TRELVANE_LIBFUZZER
inline constexpr bool kCheckEveryInput = false;
#else
inline constexpr bool kCheckEveryInput = true;
#endif

// The hash of an input, from which its picks follow: the same input always gets the same
// checks, so a crashing input reproduces when it is run again.
inline std::uint64_t InputHash(const std::uint8_t* data, std::size_t size) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(data), size));
}

// Whether the input is one of every `period` inputs picked for a group of checks; `group`
// keeps the picks of different groups independent of each other.
inline bool Picked(std::uint64_t hash, unsigned group, std::uint32_t period) {
    if (kCheckEveryInput) {
        return true;
    }
    std::uint64_t mixed = (hash ^ (0x9E3779B97F4A7C15u * (group + 1u))) * 0xBF58476D1CE4E5B9u;
    return (mixed >> 32) % period == 0;
}

// --- Fenced storage kept from run to run --------------------------------------------------------

// AddressSanitizer tracks memory in granules of this many bytes.
inline constexpr std::size_t kGranule = 8;

constexpr std::size_t RoundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// The text of an input's lines, each NUL-terminated in a region of its own with poisoned bytes
// right behind its terminator and before its first character, so that AddressSanitizer reports
// a read outside a line (as use-after-poison) just as it would for a line in an allocation of
// its own. The storage grows but is never given back; a new input poisons what the last one
// used, so nothing of it stays readable.
class LineStore {
  public:
    LineStore() = default;
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // Forgets the lines of the last input and makes room for `lines` lines of `textSize`
    // characters in all. Pointers into the store stay valid until the next call.
    void Reset(std::size_t textSize, std::size_t lines) {
        ASAN_POISON_MEMORY_REGION(storage_.get(), used_);
        used_ = kGranule;  // a poisoned granule before the first line
        std::size_t need = used_ + textSize + lines * 3 * kGranule;
        if (need > capacity_) {
            capacity_ = std::max(need, 2 * capacity_);
            storage_ = std::make_unique_for_overwrite<char[]>(capacity_);
            ASAN_POISON_MEMORY_REGION(storage_.get(), capacity_);
        }
    }

    // Copies a line (`text` followed by `tail`) behind the last one; returns its NUL-terminated
    // copy.
    const char* Add(std::string_view text, std::string_view tail = {}) {
        std::size_t length = text.size() + tail.size();
        FUZZ_REQUIRE(used_ + RoundUp(length + 1, kGranule) + kGranule <= capacity_);
        char* line = storage_.get() + used_;
        ASAN_UNPOISON_MEMORY_REGION(line, length + 1);
        std::copy(text.begin(), text.end(), line);
        std::copy(tail.begin(), tail.end(), line + text.size());
        line[length] = '\0';
        // At least one whole poisoned granule between this line's terminator and the next line.
        used_ += RoundUp(length + 1, kGranule) + kGranule;
        return line;
    }

  private:
    std::unique_ptr<char[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// An array of line pointers that ends where its storage ends, so that a read past its last
// entry lands in the allocation's redzone; the storage before its first entry is poisoned.
class PointerArray {
  public:
    PointerArray() = default;
    PointerArray(const PointerArray&) = delete;
    PointerArray& operator=(const PointerArray&) = delete;

    // Room for `count` entries, to be filled by the caller; an empty array has no storage (a
    // null pointer), as an empty vector's would.
    std::span<const char*> Reset(std::size_t count) {
        if (count > capacity_) {
            capacity_ = std::max(count, 2 * capacity_);
            storage_ = std::make_unique_for_overwrite<const char*[]>(capacity_);
            ASAN_POISON_MEMORY_REGION(storage_.get(), capacity_ * sizeof(const char*));
            count_ = 0;
        }
        const char** end = storage_.get() + capacity_;
        ASAN_POISON_MEMORY_REGION(end - count_, count_ * sizeof(const char*));
        ASAN_UNPOISON_MEMORY_REGION(end - count, count * sizeof(const char*));
        count_ = count;
        return count == 0 ? std::span<const char*>() : std::span<const char*>(end - count, count);
    }

  private:
    std::unique_ptr<const char*[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
};

}  // namespace fuzz
