// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// The layout of the SFS in a VX6620's flash, as the library plans upgrades and file placement
// with it. Block numbers are flash blocks of 4096 bytes.
struct SfsFlashInfo {
    std::uint32_t version;                  // of the active header
    std::uint32_t partitionsIfPartitioned;  // partitionCount from version 0x00030000 on, else 0
    std::uint32_t partitionCount;           // 2 when block 0's header says so, else 1
    std::uint16_t partitionSize;            // blocks per partition
    std::uint16_t sfsSize;                  // blocks of the whole file system
    std::uint32_t activePartition;          // 0: block 0 holds the header; 1: only block 1 does
    std::uint16_t populatedStart;           // first block of the partition area
    std::uint16_t populatedSize;            // 0xFFFF: not determined
    std::uint16_t filesStart;               // first block after the fixed items
    std::uint16_t filesSize;                // 0xFFFF: not determined
    std::uint16_t storageStart;             // 0xFFFF before version 0x00030000
    std::uint16_t storageSize;              // 0 before version 0x00030000
};
