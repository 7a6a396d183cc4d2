// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>

#include "devlib/VxStatus.h"

// SFS (VESK file system) images: the 4096-byte blocks of a VX6620 flash, grouped in items whose
// first block names their kind, and the file system header (Sable or Tamsin layout) in blocks 0
// and 1. HandleImageFile checks an image file and describes its layout; ParseSfsHeader reads
// one header, from a file or from a device's flash.

inline constexpr std::uint32_t SFS_BLOCKSIZE = 4096;
inline constexpr std::uint32_t SFS_MAX_BLOCKS = 4096;  // the reader addresses blocks 0 to 4095
inline constexpr std::uint32_t SFS_PARTITIONED_VERSION = 0x00030000;

// Item kinds by the little-endian value of a block's first word ("SFS" and a letter).
inline constexpr std::uint32_t SFS_MAGIC_HEADER = 0x45534653;         // "SFSE"
inline constexpr std::uint32_t SFS_MAGIC_FILE = 0x46534653;           // "SFSF"
inline constexpr std::uint32_t SFS_MAGIC_UNUSED = 0x47534653;         // "SFSG"
inline constexpr std::uint32_t SFS_MAGIC_CHUNK = 0x48534653;          // "SFSH"
inline constexpr std::uint32_t SFS_MAGIC_IMAGE = 0x4A534653;          // "SFSJ"
inline constexpr std::uint32_t SFS_MAGIC_PADDING = 0x4B534653;        // "SFSK"
inline constexpr std::uint32_t SFS_MAGIC_BOOT = 0x4C534653;           // "SFSL"
inline constexpr std::uint32_t SFS_MAGIC_ENCAPSULATION = 0x4D534653;  // "SFSM"
inline constexpr std::uint32_t SFS_MAGIC_NEW_FILE = 0x4E534653;       // "SFSN"
inline constexpr std::uint32_t SFS_MAGIC_END = 0x4F534653;            // "SFSO"
inline constexpr std::uint32_t SFS_MAGIC_TEMP_TAMSIN = 0x40534653;    // "SFS@"
inline constexpr std::uint32_t SFS_MAGIC_TEMP_SABLE = 0x41534653;     // "SFSA"

// SfsImageInfo flags.
inline constexpr std::uint32_t SFS_IMAGE_COMPLETE = 0x01;
inline constexpr std::uint32_t SFS_IMAGE_PARTIAL = 0x02;
inline constexpr std::uint32_t SFS_IMAGE_FULL = 0x04;
inline constexpr std::uint32_t SFS_IMAGE_TAMSIN = 0x08;
inline constexpr std::uint32_t SFS_IMAGE_SABLE = 0x10;

struct SfsExtent {
    std::uint16_t first;  // block index in the image file
    std::uint16_t count;  // blocks; (0, 0): not found
};

struct SfsHeaderInfo {
    std::uint32_t version;
    std::uint32_t isTamsin;
    std::uint32_t isSable;
    std::uint16_t locations[8];  // item location words 1 to 8 (5 to 8 are 0 for Tamsin)
};

struct SfsPartitionMap {
    std::uint8_t rawHeader[64];
    SfsExtent rom;
    SfsExtent image;
    SfsExtent chunk;
    SfsExtent uart;
    SfsExtent i2c;
    SfsExtent encapsulation;
    SfsExtent padding;
    SfsExtent end;
    std::uint32_t fileCount;
};

struct SfsImageInfo {
    std::uint32_t flags;
    std::uint32_t version;
    std::uint32_t partitions;
    std::uint32_t headerCount;
    std::uint16_t partitionSize;
    std::uint16_t sfsSize;
    SfsPartitionMap map[2];
    SfsHeaderInfo header;
    std::uint16_t firstProtectedBlock;
    std::uint16_t protectedBlocks;
    std::uint32_t protectedFiles;
};

// Checks the image file and describes it; the record is filled as far as the check got (the
// caller uses it only when the status is 0). `info` may be null.
VxStatus HandleImageFile(const char16_t* path, SfsImageInfo* info);

// Reads block `index` of an open image file into the buffer (at least SFS_BLOCKSIZE bytes).
VxStatus ReadImageFileBlock(std::FILE* file, std::uint16_t index, std::uint8_t* buffer,
                            std::uint32_t size);

// Validates a 64-byte header and extracts its layout.
VxStatus ParseSfsHeader(const std::uint8_t* header, SfsHeaderInfo* info);
