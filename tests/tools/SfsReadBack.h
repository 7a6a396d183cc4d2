// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devlib/flash/SfsImage.h"
#include "tests/support/TempFile.h"

// SFS images as the library reads them back.

struct ReadBack {
    VxStatus status = VXSTATUS_OK;
    SfsImageInfo info{};
};

inline ReadBack ReadImageFile(const std::filesystem::path& path) {
    ReadBack read;
    read.status = HandleImageFile(path.u16string().c_str(), &read.info);
    return read;
}

// The iterator constructor keeps zero bytes in the contents. `file` lives until ReadImageFile has
// returned, so its path still leads to the bytes while they are read back.
inline ReadBack ReadImage(const std::vector<std::uint8_t>& bytes) {
    const TempFile file(std::string(bytes.begin(), bytes.end()), ".sfs");
    return ReadImageFile(file.Path());
}

inline std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An extent as "first+count", for readable comparisons.
inline std::string Extent(const SfsExtent& extent) {
    return std::to_string(extent.first) + "+" + std::to_string(extent.count);
}

// `count` little-endian 32-bit words from byte `at`.
inline std::vector<std::uint32_t> Words(const std::vector<std::uint8_t>& bytes, std::size_t at,
                                        std::size_t count) {
    std::vector<std::uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            // The bytes 78 56 34 12 (hex) become 0x12345678. The cast comes before the shift so
            // that a top byte of 0x80 or more is shifted as an unsigned value. The bytes from `at`
            // up to `at + 4 * count` must exist.
            words[i] |= static_cast<std::uint32_t>(bytes[at + 4 * i + b]) << (8U * b);
        }
    }
    return words;
}
