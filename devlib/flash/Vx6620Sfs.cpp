// SPDX-License-Identifier: MIT
// Files of the VESK file system in a VX6620's flash, through a process-wide table of 8 open
// files.
//
// A file is an item of whole blocks: its 12-byte item header ("SFSF", its length in blocks, 0,
// its ID), then its bytes: byte i of a file lies at flash address first block x 4096 + 12 + i,
// and a file of n blocks holds n x 4096 - 12 bytes (files keep no byte length: unwritten bytes
// read as 0xFF).
//
// A new file is created as "SFSN" with all its blocks erased: the blocks behind its first one
// go first, while the old item at its place (a free chunk, or the area's end) still tells a scan
// to pass them, and then the first block with the new header; so neither a stop part-way nor a
// file written short ever reads bytes an earlier file left. SfsWriteFile writes from its start
// on, any number of bytes at any offset (whole words go over the wire; the bytes around the data
// are sent as 0xFF, which leaves the flash as it is). SfsCloseFile finishes the file by turning
// "SFSN" into "SFSF" (a change that only clears a bit, so no erase is needed) and only then
// deletes the file it replaces ("SFS@"), and any other file of its ID that an earlier stop left:
// a stop between the two leaves both files, never neither. Existing files are opened for
// reading; SfsReadFile reads from the offset on.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "devlib/VxLog.h"
#include "devlib/flash/SfsImage.h"
#include "devlib/flash/VxAudioHidDev6620.h"

namespace {

using trelvane::sfs::kMaxOpenFiles;
using SfsFileHandle = trelvane::sfs::OpenFile;
constexpr std::uint32_t kItemHeaderBytes = 12;
constexpr std::uint32_t kAreaFiles = 1;

SfsFileHandle* FindOpen(trelvane::sfs::OpenFileTable& files, std::uint32_t fileId) {
    for (SfsFileHandle& f : files) {
        if (f.inUse != 0 && f.fileId == fileId) {
            return &f;
        }
    }
    return nullptr;
}

SfsFileHandle* FreeEntry(trelvane::sfs::OpenFileTable& files) {
    for (SfsFileHandle& f : files) {
        if (f.inUse == 0) {
            return &f;
        }
    }
    return nullptr;
}

std::uint32_t Capacity(std::uint16_t blocks) {
    return blocks * SFS_BLOCKSIZE - kItemHeaderBytes;
}

bool Skippable(std::uint32_t magic) {
    return magic == SFS_MAGIC_HEADER || magic == SFS_MAGIC_TEMP_SABLE ||
           magic == SFS_MAGIC_UNUSED || magic == SFS_MAGIC_CHUNK || magic == SFS_MAGIC_IMAGE ||
           magic == SFS_MAGIC_BOOT;
}

// The block after an item of a scan: an item is passed by its length (at least one block, so
// a length of 0 cannot hold a scan in place), anything else by one block.
std::uint32_t NextBlock(std::uint32_t p, std::uint32_t magic, std::uint16_t length) {
    const bool item = magic == SFS_MAGIC_FILE || magic == SFS_MAGIC_TEMP_TAMSIN ||
                      magic == SFS_MAGIC_NEW_FILE || Skippable(magic);
    return p + (item ? std::max<std::uint32_t>(length, 1) : 1);
}

// The checks SfsWriteFile and SfsReadFile share; on success `entry` is the open file.
VxStatus CheckFileTransfer(trelvane::sfs::OpenFileTable& files, bool available, std::uint32_t index,
                           const void* buffer, std::uint32_t size, const void* count,
                           SfsFileHandle*& entry) {
    if (!available) {
        return VXSTATUS_INVALID_OPERATION;
    }
    if (index >= kMaxOpenFiles || files[index].inUse == 0) {
        return VXSTATUS_INVALID_FILE_INDEX;
    }
    if (buffer == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    if (size == 0) {
        return VXSTATUS_ZERO_BUFFER_SIZE;
    }
    if (count == nullptr) {
        return VXSTATUS_INVALID_PARAMETER;
    }
    entry = &files[index];
    return VXSTATUS_OK;
}

}  // namespace

VxStatus VxAudioHidDev6620::ReadItemHead(std::uint32_t block, SfsItemHead& head) {
    std::uint8_t bytes[kItemHeaderBytes];
    if (VxStatus status =
            SpimemRead(block * SFS_BLOCKSIZE, sizeof bytes, bytes, sizeof bytes, nullptr);
        status != VXSTATUS_OK) {
        return status;
    }
    std::memcpy(&head.magic, bytes, 4);
    head.length = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8U));
    std::memcpy(&head.fileId, bytes + 8, 4);
    return VXSTATUS_OK;
}

// The first block of the area the flags choose, or 0xFFFF.
VxStatus VxAudioHidDev6620::AreaStart(std::uint32_t flags, SfsFlashInfo& info,
                                      std::uint32_t& start) {
    if (VxStatus status = SpimemInfo(&info); status != VXSTATUS_OK) {
        return status;
    }
    start = (flags & 3U) == kAreaFiles ? info.filesStart : info.storageStart;
    return start == 0xFFFF ? VXSTATUS_INVALID_FS_LOCATION : VXSTATUS_OK;
}

// Where a new file of `blocks` goes: a free chunk (the smallest that fits, an exact one
// preferred), or the end of the area, which then moves behind it. The file it replaces is the
// last one of its ID.
VxStatus VxAudioHidDev6620::PlaceFile(std::uint32_t start, const SfsFlashInfo& info,
                                      std::uint32_t fileId, std::uint32_t blocks,
                                      FilePlacement& place) {
    std::optional<std::pair<std::uint32_t, std::uint16_t>> chunk;
    for (std::uint32_t p = start; p < info.sfsSize;) {
        SfsItemHead head{};
        if (VxStatus status = ReadItemHead(p, head); status != VXSTATUS_OK) {
            return status;
        }
        if (head.magic == SFS_MAGIC_FILE) {
            if (head.fileId == fileId) {
                place.replacedFirst = static_cast<std::uint16_t>(p);
                place.replacedLength = head.length;
            }
        } else if (head.magic == SFS_MAGIC_TEMP_TAMSIN || head.magic == SFS_MAGIC_NEW_FILE) {
            if (head.length >= blocks &&
                (!chunk || (head.length == blocks && chunk->second > blocks))) {
                chunk = std::pair(p, head.length);
            }
        } else if (head.magic == SFS_MAGIC_PADDING || head.magic == SFS_MAGIC_END) {
            if (chunk) {
                break;
            }
            place.first = p;
            place.length = static_cast<std::uint16_t>(blocks);
            place.endMarker = head.magic;
            place.endLength = static_cast<std::uint16_t>(head.length - blocks);
            const bool fits =
                head.magic == SFS_MAGIC_END ? p + blocks < info.sfsSize : blocks < head.length;
            return fits ? VXSTATUS_OK : VXSTATUS_FILE_SYSTEM_FULL;
        }
        p = NextBlock(p, head.magic, head.length);
    }
    if (!chunk) {
        return VXSTATUS_FILE_SYSTEM_FULL;  // neither room at the end nor a free chunk
    }
    place.first = chunk->first;
    place.length = chunk->second;
    place.endMarker = 0;
    return VXSTATUS_OK;
}

// The file's item. Its blocks behind the first are erased first, while the item at its place
// (a free chunk, or the area's END or PADDING) still makes scans pass them; then the end marker
// moves behind the file (while the old one still ends the area); then the first block is erased
// and gets the new file's header.
VxStatus VxAudioHidDev6620::WriteNewItem(const FilePlacement& place, std::uint32_t fileId) {
    for (std::uint32_t block = 1; block < place.length; ++block) {
        if (VxStatus status = SpimemEraseBlock(place.first + block); status != VXSTATUS_OK) {
            return status;
        }
    }
    if (place.endMarker != 0) {
        const std::uint32_t at = place.first + place.length;
        std::uint8_t marker[8] = {};
        std::memcpy(marker, &place.endMarker, 4);
        marker[4] = static_cast<std::uint8_t>(place.endLength);
        marker[5] = static_cast<std::uint8_t>(place.endLength >> 8U);
        const std::uint32_t size = place.endMarker == SFS_MAGIC_END ? 4 : 8;
        VxStatus status = SpimemEraseBlock(at);
        if (status == VXSTATUS_OK) {
            status = SpimemWrite(at * SFS_BLOCKSIZE, size, marker, size, nullptr);
        }
        if (status != VXSTATUS_OK) {
            return status;
        }
    }
    std::uint8_t header[kItemHeaderBytes] = {};
    const std::uint32_t magic = SFS_MAGIC_NEW_FILE;
    std::memcpy(header, &magic, 4);
    header[4] = static_cast<std::uint8_t>(place.length);
    header[5] = static_cast<std::uint8_t>(place.length >> 8U);
    std::memcpy(header + 8, &fileId, 4);
    VxStatus status = SpimemEraseBlock(place.first);
    if (status == VXSTATUS_OK) {
        status =
            SpimemWrite(place.first * SFS_BLOCKSIZE, sizeof header, header, sizeof header, nullptr);
    }
    return status;
}

VxStatus VxAudioHidDev6620::SfsCreateFile(std::uint32_t flags, std::uint32_t fileId,
                                          std::uint32_t blocks, std::uint32_t* index) {
    const std::uint32_t area = flags & 3U;
    if (spimemAvailable_ == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    if (area == 0 || area == 3) {
        return VXSTATUS_INVALID_FS_LOCATION;
    }
    if (fileId == 0) {
        return VXSTATUS_INVALID_FILE_NAME;
    }
    if (blocks == 0 || blocks > 0xFFFF) {
        return VXSTATUS_INVALID_FILE_SIZE;
    }
    if (index == nullptr) {
        return VXSTATUS_INVALID_FILE_INDEX;
    }
    if (FindOpen(openFiles_, fileId) != nullptr) {
        return VXSTATUS_FILE_ALREADY_OPEN;
    }
    SfsFileHandle* entry = FreeEntry(openFiles_);
    if (entry == nullptr) {
        return VXSTATUS_FILE_TABLE_FULL;
    }
    SfsFlashInfo info{};
    std::uint32_t start = 0;
    FilePlacement place{};
    VxStatus status = AreaStart(area, info, start);
    if (status == VXSTATUS_OK) {
        status = PlaceFile(start, info, fileId, blocks, place);
    }
    if (status != VXSTATUS_OK) {
        return status;
    }
    status = SpimemProtect(0);
    if (status == VXSTATUS_OK) {
        status = WriteNewItem(place, fileId);
    }
    SpimemProtect(1);
    if (status != VXSTATUS_OK) {
        return status;
    }
    const auto number = static_cast<std::uint32_t>(entry - openFiles_.data());
    *entry = SfsFileHandle{number,
                           fileId,
                           1,
                           0,
                           Capacity(place.length),
                           static_cast<std::uint16_t>(place.first),
                           place.length,
                           place.replacedFirst,
                           place.replacedLength,
                           1,
                           area};
    *index = number;
    return VXSTATUS_OK;
}

// Any failure is "file not found": the caller learns only whether the file can be read.
VxStatus VxAudioHidDev6620::SfsOpenFile(std::uint32_t flags, std::uint32_t fileId,
                                        std::uint32_t* index) {
    const std::uint32_t area = flags & 3U;
    if (spimemAvailable_ == 0 || area == 0 || area == 3 || fileId == 0 || index == nullptr ||
        FindOpen(openFiles_, fileId) != nullptr) {
        return VXSTATUS_FILE_NOT_FOUND;
    }
    SfsFileHandle* entry = FreeEntry(openFiles_);
    SfsFlashInfo info{};
    std::uint32_t start = 0;
    if (entry == nullptr || AreaStart(area, info, start) != VXSTATUS_OK) {
        return VXSTATUS_FILE_NOT_FOUND;
    }
    for (std::uint32_t p = start; p < info.sfsSize;) {
        SfsItemHead head{};
        if (ReadItemHead(p, head) != VXSTATUS_OK) {
            return VXSTATUS_FILE_NOT_FOUND;
        }
        if (head.magic == SFS_MAGIC_FILE && head.fileId == fileId) {
            const auto number = static_cast<std::uint32_t>(entry - openFiles_.data());
            *entry = SfsFileHandle{number,
                                   fileId,
                                   1,
                                   0,
                                   Capacity(head.length),
                                   static_cast<std::uint16_t>(p),
                                   head.length,
                                   0,
                                   0,
                                   0,
                                   area};
            *index = number;
            return VXSTATUS_OK;
        }
        if (head.magic == SFS_MAGIC_END || head.magic == SFS_MAGIC_PADDING) {
            break;
        }
        p = NextBlock(p, head.magic, head.length);
    }
    return VXSTATUS_FILE_NOT_FOUND;
}

VxStatus VxAudioHidDev6620::SpimemWriteBytes(std::uint32_t address, const std::uint8_t* data,
                                             std::uint32_t count) {
    const std::uint32_t first = address & ~3U;
    std::vector<std::uint8_t> words(((address + count + 3) & ~3U) - first, 0xFF);
    std::copy(data, data + count, words.begin() + (address - first));
    const auto n = static_cast<std::uint32_t>(words.size());
    return SpimemWrite(first, n, words.data(), n, nullptr);
}

VxStatus VxAudioHidDev6620::SpimemReadBytes(std::uint32_t address, std::uint8_t* buffer,
                                            std::uint32_t count) {
    const std::uint32_t first = address & ~3U;
    std::vector<std::uint8_t> words(((address + count + 3) & ~3U) - first);
    const auto n = static_cast<std::uint32_t>(words.size());
    if (VxStatus status = SpimemRead(first, n, words.data(), n, nullptr); status != VXSTATUS_OK) {
        return status;
    }
    std::copy_n(words.begin() + (address - first), count, buffer);
    return VXSTATUS_OK;
}

// A new file's blocks were all erased when it was created: the bytes go straight in.
VxStatus VxAudioHidDev6620::SfsWriteFile(std::uint32_t index, const std::uint8_t* data,
                                         std::uint32_t size, std::uint32_t* written) {
    SfsFileHandle* entry = nullptr;
    if (VxStatus status =
            CheckFileTransfer(openFiles_, spimemAvailable_ != 0, index, data, size, written, entry);
        status != VXSTATUS_OK) {
        return status;
    }
    SfsFileHandle& file = *entry;
    if (file.created == 0) {
        return VXSTATUS_INVALID_OPERATION;  // existing files are replaced, not changed
    }
    *written = 0;
    if (file.remaining == 0) {
        return VXSTATUS_BEYOND_FILE;
    }
    const std::uint32_t n = std::min(size, file.remaining);
    VxStatus status = SpimemProtect(0);
    if (status == VXSTATUS_OK) {
        status = SpimemWriteBytes(file.firstBlock * SFS_BLOCKSIZE + kItemHeaderBytes + file.offset,
                                  data, n);
    }
    SpimemProtect(1);
    if (status == VXSTATUS_OK) {
        file.offset += n;
        file.remaining -= n;
        *written = n;
    }
    return status;
}

VxStatus VxAudioHidDev6620::SfsReadFile(std::uint32_t index, std::uint8_t* buffer,
                                        std::uint32_t size, std::uint32_t* read) {
    SfsFileHandle* entry = nullptr;
    if (VxStatus status =
            CheckFileTransfer(openFiles_, spimemAvailable_ != 0, index, buffer, size, read, entry);
        status != VXSTATUS_OK) {
        return status;
    }
    SfsFileHandle& file = *entry;
    if (file.created != 0) {
        return VXSTATUS_INVALID_OPERATION;  // a new file is read once it is closed
    }
    *read = 0;
    const std::uint32_t n = std::min(size, file.remaining);
    if (n == 0) {
        return VXSTATUS_OK;  // the end of the file
    }
    const VxStatus status = SpimemReadBytes(
        file.firstBlock * SFS_BLOCKSIZE + kItemHeaderBytes + file.offset, buffer, n);
    if (status == VXSTATUS_OK) {
        file.offset += n;
        file.remaining -= n;
        *read = n;
    }
    return status;
}

// A new file becomes a file ("SFSN" -> "SFSF"), then the one it replaces is deleted, and with it
// any other file of the ID that an earlier stop between these two steps left behind.
VxStatus VxAudioHidDev6620::SfsCloseFile(std::uint32_t index) {
    if (spimemAvailable_ == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    if (index >= kMaxOpenFiles || openFiles_[index].inUse == 0) {
        return VXSTATUS_INVALID_FILE_INDEX;
    }
    SfsFileHandle& file = openFiles_[index];
    if (file.created != 0 || file.replacedFirst != 0) {
        VxStatus status = SpimemProtect(0);
        if (status == VXSTATUS_OK && file.created != 0) {
            status = MarkItem(file.firstBlock, SFS_MAGIC_FILE);
        }
        if (status == VXSTATUS_OK && file.replacedFirst != 0) {
            status = MarkItem(file.replacedFirst, SFS_MAGIC_TEMP_TAMSIN);
        }
        if (status == VXSTATUS_OK && file.created != 0) {
            status = DeleteFiles(file.area, file.fileId, file.firstBlock);
        }
        SpimemProtect(1);
        if (status != VXSTATUS_OK) {
            return status;  // the entry stays open
        }
    }
    file = SfsFileHandle{};
    return VXSTATUS_OK;
}

// An item's first word rewritten in place; every change the file system makes this way only
// clears bits ("SFSN" -> "SFSF" -> "SFS@"). The write protection is the caller's.
VxStatus VxAudioHidDev6620::MarkItem(std::uint32_t block, std::uint32_t magic) {
    return SpimemWriteBytes(block * SFS_BLOCKSIZE, reinterpret_cast<const std::uint8_t*>(&magic),
                            sizeof magic);
}

// Every file of the ID in the area deleted but the one at `keep` (0: none).
VxStatus VxAudioHidDev6620::DeleteFiles(std::uint32_t area, std::uint32_t fileId,
                                        std::uint32_t keep) {
    return ForEachItem(area, [&](std::uint32_t p, const SfsItemHead& head) {
        const bool older = head.magic == SFS_MAGIC_FILE && head.fileId == fileId && p != keep;
        return older ? MarkItem(p, SFS_MAGIC_TEMP_TAMSIN) : VXSTATUS_OK;
    });
}

// Each item of the area in the order of the flash, up to its END or PADDING; the first status
// other than 0, from a read or from `visit`, ends the walk.
VxStatus VxAudioHidDev6620::ForEachItem(
    std::uint32_t area, const std::function<VxStatus(std::uint32_t, const SfsItemHead&)>& visit) {
    SfsFlashInfo info{};
    std::uint32_t start = 0;
    if (VxStatus status = AreaStart(area, info, start); status != VXSTATUS_OK) {
        return status;
    }
    for (std::uint32_t p = start; p < info.sfsSize;) {
        SfsItemHead head{};
        if (VxStatus status = ReadItemHead(p, head); status != VXSTATUS_OK) {
            return status;
        }
        if (head.magic == SFS_MAGIC_END || head.magic == SFS_MAGIC_PADDING) {
            break;
        }
        if (VxStatus status = visit(p, head); status != VXSTATUS_OK) {
            return status;
        }
        p = NextBlock(p, head.magic, head.length);
    }
    return VXSTATUS_OK;
}

// Every file of the area, in the order of the flash.
VxStatus VxAudioHidDev6620::SfsListFiles(std::uint32_t flags,
                                         const std::function<void(const SfsFileEntry&)>& visit) {
    const std::uint32_t area = flags & 3U;
    if (spimemAvailable_ == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    if (area == 0 || area == 3) {
        return VXSTATUS_INVALID_FS_LOCATION;
    }
    return ForEachItem(area, [&](std::uint32_t p, const SfsItemHead& head) {
        if (head.magic == SFS_MAGIC_FILE) {
            visit(SfsFileEntry{head.fileId, static_cast<std::uint16_t>(p), head.length,
                               Capacity(head.length)});
        }
        return VXSTATUS_OK;
    });
}

// A file deleted as the file system deletes a replaced one: its first word becomes "SFS@", which
// leaves its blocks as a free chunk for a later file. Every file of the ID goes, so none that an
// interrupted replacement left behind takes its place.
VxStatus VxAudioHidDev6620::SfsRemoveFile(std::uint32_t flags, std::uint32_t fileId) {
    std::uint32_t index = 0;
    if (VxStatus status = SfsOpenFile(flags, fileId, &index); status != VXSTATUS_OK) {
        return status;
    }
    VxStatus status = SpimemProtect(0);
    if (status == VXSTATUS_OK) {
        status = DeleteFiles(flags & 3U, fileId, 0);
    }
    SpimemProtect(1);
    const VxStatus closed = SfsCloseFile(index);
    return status != VXSTATUS_OK ? status : closed;
}

std::uint16_t VxAudioHidDev6620::SfsFileBlocks(std::uint32_t index) const {
    return index < kMaxOpenFiles && openFiles_[index].inUse != 0 ? openFiles_[index].length : 0;
}
