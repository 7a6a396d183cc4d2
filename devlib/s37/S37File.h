// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// Options of ApplyPatch.
inline constexpr std::uint32_t VXPATCH_WRITE = 0x01;    // write every record
inline constexpr std::uint32_t VXPATCH_VERIFY = 0x02;   // with WRITE: read back; alone: compare
inline constexpr std::uint32_t VXPATCH_RESET = 0x08;    // start from an empty image, no ranges
inline constexpr std::uint32_t VXPATCH_PREPARE = 0x10;  // RESET, then ranges from the layout
inline constexpr std::uint32_t VXPATCH_PROTECT = 0x20;  // leave the ignore ranges alone

// The file types a check tells apart.
inline constexpr std::uint32_t VXFILE_3140 = 0;  // a VX3140 patch, or not recognised
inline constexpr std::uint32_t VXFILE_441X_FULL = 1;
inline constexpr std::uint32_t VXFILE_441X_PATCH = 2;
inline constexpr std::uint32_t VXFILE_447X = 3;
inline constexpr std::uint32_t VXFILE_446X = 4;
inline constexpr std::uint32_t VXFILE_455X = 5;

// The summary a check of an S-record firmware file gives: its counts, the family and kind of
// file, and the EEPROM layout fields it carries. The caller sets `size` to the bytes it can
// receive.
struct S37File {
    std::uint32_t size;
    std::uint32_t s3Records;
    std::uint32_t s7Records;
    std::uint32_t dataBytes;
    std::uint32_t highestAddress;
    std::uint32_t reserved0;
    std::uint32_t reserved1;
    std::uint32_t DeviceType;  // the VxDeviceType the file is for
    std::uint8_t LayoutVersion;
    std::uint8_t LayoutSignature;
    std::uint16_t VendorID;
    std::uint16_t ProductID;
    std::uint16_t RevisionID;
    std::uint16_t SerialNumberStringAddress;
    std::uint8_t SerialNumberStringLength;
    std::uint8_t reserved2;
    std::uint32_t FileType;
    std::uint32_t magicBytes;  // the magic-byte count when it made the file unsafe, else 0
};
static_assert(sizeof(S37File) == 52, "the summary keeps its size for every caller");
