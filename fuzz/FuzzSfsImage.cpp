// SPDX-License-Identifier: MIT
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devlib/flash/SfsImage.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/MemoryFile.h"

// Builds an SFS image from the input and checks it with HandleImageFile. Every 64 input bytes
// become the first 64 bytes of one 4096-byte block (the rest erased, 0xFF), so that small inputs
// make images of many blocks with headers and item headers to parse; an input whose length is
// not a multiple of 64 leaves one byte past the last whole block, an image of no whole number
// of blocks. The outcome is compared with an independent reading of the same bytes: the size
// rule, and the headers in blocks 0 and 1.

namespace {

constexpr std::size_t kSlice = 64;

std::vector<std::uint8_t> Image(const std::uint8_t* data, std::size_t size) {
    const std::size_t blocks = size / kSlice;
    std::vector<std::uint8_t> image(blocks * SFS_BLOCKSIZE, 0xFF);
    for (std::size_t b = 0; b < blocks; ++b) {
        std::memcpy(image.data() + b * SFS_BLOCKSIZE, data + b * kSlice, kSlice);
    }
    if (size % kSlice != 0) {
        image.push_back(data[size - 1]);
    }
    return image;
}

bool IsHeader(const std::vector<std::uint8_t>& image, std::size_t block) {
    const std::size_t at = block * SFS_BLOCKSIZE;
    return image.size() >= at + SFS_BLOCKSIZE && std::memcmp(image.data() + at, "SFSE", 4) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InstallLogSink();
    static fuzz::MemoryFile file("trelvane-fuzz-sfs");
    const std::vector<std::uint8_t> image = Image(data, size);
    const std::u16string path = file.Write(image.data(), image.size()).u16string();
    SfsImageInfo info{};
    const VxStatus status = HandleImageFile(path.c_str(), &info);

    const bool wholeBlocks = !image.empty() && image.size() % SFS_BLOCKSIZE == 0;
    FUZZ_REQUIRE((status == VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT) == !wholeBlocks);
    if (!wholeBlocks) {
        return 0;
    }
    const std::size_t blocks = image.size() / SFS_BLOCKSIZE;
    const unsigned headers = (IsHeader(image, 0) ? 1U : 0U) + (IsHeader(image, 1) ? 1U : 0U);
    if (blocks >= 2) {
        FUZZ_REQUIRE(info.headerCount == headers);
    }
    if (status == VXSTATUS_OK) {
        const std::uint32_t kinds =
            info.flags & (SFS_IMAGE_FULL | SFS_IMAGE_COMPLETE | SFS_IMAGE_PARTIAL);
        const std::uint32_t layouts = info.flags & (SFS_IMAGE_TAMSIN | SFS_IMAGE_SABLE);
        FUZZ_REQUIRE(kinds == SFS_IMAGE_FULL || kinds == SFS_IMAGE_COMPLETE ||
                     kinds == SFS_IMAGE_PARTIAL);
        FUZZ_REQUIRE(layouts == SFS_IMAGE_TAMSIN || layouts == SFS_IMAGE_SABLE);
        FUZZ_REQUIRE(headers >= 1 && blocks >= 2);
        FUZZ_REQUIRE((kinds == SFS_IMAGE_FULL) == (info.sfsSize == blocks));
    }
    return 0;
}
