// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>

// The table of files open on a VX6620's flash file system. Each device object keeps its own, so
// that operations on two devices never see each other's entries.
namespace trelvane::sfs {

inline constexpr std::uint32_t kMaxOpenFiles = 8;

// One entry of the table.
struct OpenFile {
    std::uint32_t index;
    std::uint32_t fileId;
    std::uint32_t inUse;
    std::uint32_t offset;     // the next byte of the file to read or write
    std::uint32_t remaining;  // bytes from the offset to the end of the file
    std::uint16_t firstBlock;
    std::uint16_t length;
    std::uint16_t replacedFirst;  // the file this one replaces when closed; 0: none
    std::uint16_t replacedLength;
    std::uint32_t created;  // a new file, written and finished at close
    std::uint32_t area;     // where a new file's older namesakes are looked for at close
};

using OpenFileTable = std::array<OpenFile, kMaxOpenFiles>;

}  // namespace trelvane::sfs
