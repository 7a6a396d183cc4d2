// SPDX-License-Identifier: MIT
#include "devlib/flash/SfsImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "devlib/TextConvert.h"
#include "devlib/VxLog.h"
#include "platform/FileOpen.h"

namespace {

// Checks an SFS image file and records its headers, version, sizes and the places of the items it
// recognises. HandleImageFile runs one ImageCheck, which tests the file size, opens the file,
// looks for headers in blocks 0 and 1, takes the layout from the first header and then walks the
// remaining blocks item by item. Each step relies on the results of the one before, and the first
// failure skips the rest, except that the file is still closed. The steps share one record and one
// block buffer, which each block read overwrites.
constexpr std::uint32_t kError = VXLOG_SFS | VXLOG_ERROR;
constexpr std::uint32_t kSystemError = VXLOG_SFS | VXLOG_ERROR | VXLOG_OSERROR;
constexpr std::uint32_t kUnset = 0xFFFFFFFF;

// Little-endian: the bytes 34 12 give 0x1234. The caller must make sure that both bytes lie inside
// the buffer.
std::uint16_t Half(const std::uint8_t* bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8U));
}

// Each byte is widened before its shift, since a byte of 0x80 or more moved up by 24 as an int
// would reach the sign bit. The bytes 78 56 34 12 give 0x12345678.
std::uint32_t Word(const std::uint8_t* bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8U) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16U) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24U);
}

// Values from 0x80000000 on keep their hexadecimal form but show a negative decimal: 0xFFFFFFFF is
// logged with -1.
void LogValue(std::uint32_t flags, const char* label, std::uint32_t value) {
    VxLogValue(flags, label, static_cast<std::int32_t>(value));
}

// A FILE item's ID: four characters of six bits each in bits 8 to 31, each plus 0x20.
std::string FileId(std::uint32_t word) {
    // The first character comes from the lowest six of these bits. For 0x00002100 they are 0x21,
    // which gives 0x41 or 'A', and the other three are 0 and become spaces.
    std::string id;
    for (unsigned shift = 8; shift < 32; shift += 6) {
        id += static_cast<char>(((word >> shift) & 0x3FU) + 0x20U);
    }
    return id;
}

// Covers a file still open when the check object ends; the result of fclose is lost here, so the
// regular path is ImageCheck::Close, which reports it.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// The state of one check: the record being filled, the open file and its block buffer.
class ImageCheck {
  public:
    // Keeps a reference, so the record must outlive the check. It must also start zeroed, because
    // the header count, the flags and the protected-file counts are added to, not set.
    explicit ImageCheck(SfsImageInfo& info) : info_(info) {}

    VxStatus Run(const char16_t* path);

  private:
    VxStatus Open(const char16_t* path);
    VxStatus FindHeaders();
    VxStatus ReadLayout();
    VxStatus Scan();
    // Moves p past the item by at least one block, which is what makes Scan end, and may switch
    // partition from 0 to 1.
    void ScanItem(std::uint32_t& p, unsigned& partition);
    void ScanFile(std::uint32_t p, std::uint16_t length, unsigned partition);
    void ScanBoot(std::uint32_t p, std::uint16_t length, unsigned partition);
    VxStatus Close();
    void DeriveSecondPartition();

    // This and Full() read flags that ReadLayout sets; before that both are false.
    bool Partial() const { return (info_.flags & SFS_IMAGE_PARTIAL) != 0; }
    bool Full() const { return (info_.flags & SFS_IMAGE_FULL) != 0; }

    // 262144 bytes, which is 64 blocks of 4096.
    static constexpr std::size_t kReadBufferSize = std::size_t{256} << 10U;

    SfsImageInfo& info_;
    std::unique_ptr<char[]> readBuffer_;  // declared first: it must outlive the file
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<std::uint8_t[]> block_;
    std::uint32_t blocks_ = 0;
};

VxStatus ImageCheck::Run(const char16_t* path) {
    std::error_code error;
    const std::filesystem::path name = trelvane::FileNamePath(path != nullptr ? path : u"");
    // A null path counts as an empty file and is turned away by the size test before Open uses the
    // pointer. The error_code form keeps a missing file from throwing; it too counts as 0 bytes
    // and gets the size-conflict status, not the open error.
    const std::uintmax_t size = path != nullptr ? std::filesystem::file_size(name, error) : 0;
    const std::uintmax_t bytes = error ? 0 : size;
    // Counted in full: a count kept to 16 bits would take an image of 65537 blocks for one.
    const std::uintmax_t blocks = (bytes + SFS_BLOCKSIZE - 1) / SFS_BLOCKSIZE;
    blocks_ = static_cast<std::uint32_t>(std::min<std::uintmax_t>(blocks, UINT32_MAX));
    LogValue(VXLOG_SFS, "HandleImageFile: file size",
             static_cast<std::uint32_t>(std::min<std::uintmax_t>(bytes, UINT32_MAX)));
    LogValue(VXLOG_SFS, "HandleImageFile: # of blocks", blocks_);
    if (bytes == 0 || bytes % SFS_BLOCKSIZE != 0) {
        return VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT;
    }
    // Block numbers are passed on as 16-bit values, so the count must be bounded before the first
    // block is read.
    if (blocks_ > SFS_MAX_BLOCKS) {
        LogValue(kError, "HandleImageFile: more blocks than a reader addresses", blocks_);
        return VXSTATUS_INVALID_PARAMETER;
    }
    VxStatus status = Open(path);
    if (status == VXSTATUS_OK) {
        status = FindHeaders();
    }
    if (status == VXSTATUS_OK) {
        status = ReadLayout();
    }
    if (status == VXSTATUS_OK) {
        status = Scan();
    }
    // Runs after failed steps too, and a failure to close replaces the earlier status.
    if (VxStatus closed = Close(); closed != VXSTATUS_OK) {
        status = closed;
    }
    // Two headers in a file smaller than the whole file system mean that the items of just one
    // partition were stored. This does not depend on the status, so a failed scan still leaves
    // both maps filled as far as it got.
    if (info_.headerCount == 2 && !Full()) {
        DeriveSecondPartition();
    }
    return status;
}

VxStatus ImageCheck::Open(const char16_t* path) {
    VxLog(VXLOG_SFS, "HandleImageFile: ====== opening file =========");
    file_.reset(platform::OpenFileForReading(trelvane::FileNamePath(path)));
    if (!file_) {
        VxLog(kSystemError, "HandleImageFile::fopen");
        return VXSTATUS_FILE_OPEN_ERROR;
    }
    // The scan walks forward through the file: a large buffer turns its block reads into few
    // system calls. Without one the default buffer serves.
    readBuffer_.reset(new (std::nothrow) char[kReadBufferSize]);
    // The buffer must be set before the first read, since setvbuf is allowed just between opening
    // a stream and using it.
    if (readBuffer_) {
        std::setvbuf(file_.get(), readBuffer_.get(), _IOFBF, kReadBufferSize);
    }
    block_.reset(new (std::nothrow) std::uint8_t[SFS_BLOCKSIZE]);
    if (!block_) {
        VxLog(kSystemError, "HandleImageFile::malloc(SFS_BLOCKSIZE)");
        return VXSTATUS_NO_MEMORY;
    }
    return VXSTATUS_OK;
}

VxStatus ImageCheck::FindHeaders() {
    // Both blocks must exist: a file of one block ends here with a read error, even with a good
    // header in block 0.
    for (std::uint16_t index = 0; index < 2; ++index) {
        VxStatus status = ReadImageFileBlock(file_.get(), index, block_.get(), SFS_BLOCKSIZE);
        if (status != VXSTATUS_OK) {
            return status;
        }
        if (Word(block_.get(), 0) == SFS_MAGIC_HEADER) {
            VxLog(VXLOG_SFS, "HandleImageFile: HEADER block");
            // Copied because the next read overwrites the block. Headers are stored in the order
            // found, so one that stands in block 1 alone lands in map[0], where the later steps
            // look for it.
            std::memcpy(info_.map[info_.headerCount].rawHeader, block_.get(), 64);
            ++info_.headerCount;
        }
    }
    return VXSTATUS_OK;
}

// The first header's layout, version and sizes, and the image's kind.
VxStatus ImageCheck::ReadLayout() {
    const std::uint8_t* raw = info_.map[0].rawHeader;
    // Turns away an image without a header, which also keeps headerCount from being 0 in the
    // division further down.
    if (info_.headerCount == 0) {
        return VXSTATUS_INVALID_FW_IMAGE;
    }
    if (VxStatus status = ParseSfsHeader(raw, &info_.header); status != VXSTATUS_OK) {
        return status;
    }
    info_.flags |= (info_.header.isTamsin != 0 ? SFS_IMAGE_TAMSIN : 0U) |
                   (info_.header.isSable != 0 ? SFS_IMAGE_SABLE : 0U);
    info_.version = info_.header.version;
    info_.sfsSize = Half(raw, 6);
    const bool partitioned = info_.version >= SFS_PARTITIONED_VERSION;
    // With an SFS size of 512, a file of 512 blocks is full. One of 256 blocks is partial from the
    // partitioned version on and complete before it.
    if (info_.sfsSize == blocks_) {
        info_.flags |= SFS_IMAGE_FULL;
    } else {
        info_.flags |= partitioned ? SFS_IMAGE_PARTIAL : SFS_IMAGE_COMPLETE;
    }
    if (partitioned) {
        info_.partitions = info_.headerCount;
        // Both block numbers belong to the area, hence the 1: first block 2 and last block 511
        // make 510 blocks, or 255 for each of two headers.
        const auto area = static_cast<std::uint16_t>(Half(raw, 46) - Half(raw, 44) + 1);
        info_.partitionSize = static_cast<std::uint16_t>(area / info_.headerCount);
    } else {
        info_.partitionSize = info_.sfsSize;
    }
    LogValue(VXLOG_SFS, "HandleImageFile: version", info_.version);
    LogValue(VXLOG_SFS, "HandleImageFile: SFS size", info_.sfsSize);
    LogValue(VXLOG_SFS, "HandleImageFile: # of partitions", info_.partitions);
    LogValue(VXLOG_SFS, "HandleImageFile: partition size", info_.partitionSize);
    LogValue(VXLOG_SFS, "HandleImageFile: is full", Full() ? 1 : 0);
    LogValue(VXLOG_SFS, "HandleImageFile: is complete", (info_.flags & SFS_IMAGE_COMPLETE) != 0);
    LogValue(VXLOG_SFS, "HandleImageFile: is partial", Partial() ? 1 : 0);
    return VXSTATUS_OK;
}

// Walks the items from block 2 on. An item length of 0 advances by one block, so that no file
// keeps the scan in place.
VxStatus ImageCheck::Scan() {
    std::uint32_t p = 2;
    unsigned partition = 0;
    // An item whose length reaches beyond the file just ends the walk; that is not an error.
    while (p < blocks_) {
        if (p >= SFS_MAX_BLOCKS) {
            return VXSTATUS_INVALID_PARAMETER;  // beyond the blocks a reader addresses
        }
        VxStatus status = ReadImageFileBlock(file_.get(), static_cast<std::uint16_t>(p),
                                             block_.get(), SFS_BLOCKSIZE);
        if (status != VXSTATUS_OK) {
            return status;
        }
        ScanItem(p, partition);
    }
    return VXSTATUS_OK;
}

void ImageCheck::ScanItem(std::uint32_t& p, unsigned& c) {
    const std::uint8_t* b = block_.get();
    const std::uint32_t magic = Word(b, 0);
    const std::uint16_t length = Half(b, 4);
    const std::uint32_t step = length == 0 ? 1 : length;
    const auto at = static_cast<std::uint16_t>(p);
    // Bound before the switch, so a padding item is still entered in the partition it closes,
    // although c changes in the same case.
    SfsPartitionMap& map = info_.map[c];
    switch (magic) {
        // A header from block 2 on is logged as an error but does not change the status, and the
        // scan goes on behind it. The unexpected kinds in the next cases are treated alike.
        case SFS_MAGIC_HEADER:
            VxLog(VXLOG_SFS, "HandleImageFile: HEADER block");
            LogValue(kError, "HandleImageFile: More than 2 headers found", length);
            p += step;
            return;
        case SFS_MAGIC_TEMP_TAMSIN:
        case SFS_MAGIC_TEMP_SABLE:
        case SFS_MAGIC_UNUSED:
        case SFS_MAGIC_NEW_FILE: {
            LogValue(kError, "HandleImageFile: Unexpected header found", length);
            // The four characters in the block have no terminator, so they are copied into a
            // string before logging.
            const std::string text(reinterpret_cast<const char*>(b), 4);
            VxLogText(VXLOG_SFS, "  HandleImageFile: MAGIC", text.c_str());
            p += step;
            return;
        }
        case SFS_MAGIC_FILE:
            ScanFile(p, length, c);
            p += step;
            return;
        case SFS_MAGIC_CHUNK:
            LogValue(VXLOG_SFS, "  HandleImageFile: CHUNK block", length);
            // A later item of the same kind in the same partition replaces the earlier one.
            map.chunk = {at, length};
            p += step;
            return;
        case SFS_MAGIC_IMAGE:
            LogValue(VXLOG_SFS, "  HandleImageFile: IMAGE block", length);
            map.image = {at, length};
            p += step;
            return;
        case SFS_MAGIC_BOOT:
            ScanBoot(p, length, c);
            p += step;
            return;
        case SFS_MAGIC_PADDING:
            LogValue(VXLOG_SFS, "  HandleImageFile: PADDING block", length);
            map.padding = {at, length};
            // In a partial image the walk goes on with the very next block, otherwise behind the
            // padding: a padding of 10 blocks at block 20 leads to 21 or to 30. Items found from
            // here on are entered under partition 1.
            p += Partial() ? 1 : step;
            c = 1;
            return;
        case SFS_MAGIC_ENCAPSULATION:
            LogValue(VXLOG_SFS, "  HandleImageFile: ENCAPSULATION block", length);
            map.encapsulation = {at, length};
            // The count restarts so that it covers the files inside the encapsulation. Advancing
            // by one block, not by the item's length, takes the walk into the contents.
            map.fileCount = 0;
            p += 1;
            return;
        case SFS_MAGIC_END:
            LogValue(VXLOG_SFS, "  HandleImageFile: END block", length);
            map.end = {at, 1};
            // An end met after padding closes the first partition's map as well.
            // DeriveSecondPartition does not touch this entry, so it has to be filled here.
            if (c == 1) {
                info_.map[0].end = {at, 1};
            }
            p += 1;
            return;
        // A block without a known magic is passed over singly, so the next item is found wherever
        // it starts.
        default:
            p += 1;
            return;
    }
}

// Files behind a partition's padding are protected (they stay on the flash); the others belong
// to the partition's encapsulated contents.
void ImageCheck::ScanFile(std::uint32_t p, std::uint16_t length, unsigned c) {
    if (info_.version < SFS_PARTITIONED_VERSION) {
        LogValue(VXLOG_SFS, "  HandleImageFile: FILE block", length);
        ++info_.map[c].fileCount;
    } else {
        // Selects the partition whose padding marks the start of the protected files: the last one
        // in a full image, the first otherwise. A padding position of 0 means none was seen yet,
        // which is unambiguous because the scan starts at block 2.
        const unsigned e = Full() ? info_.headerCount - 1 : 0;
        if (info_.map[e].padding.first != 0) {
            LogValue(VXLOG_SFS, "  HandleImageFile: Protected FILE block", length);
            ++info_.protectedFiles;
            // 0 stands for not set here too, so the first protected file keeps its place when more
            // follow.
            if (info_.firstProtectedBlock == 0) {
                info_.firstProtectedBlock = static_cast<std::uint16_t>(p);
            }
            info_.protectedBlocks = static_cast<std::uint16_t>(info_.protectedBlocks + length);
        } else {
            LogValue(VXLOG_SFS, "  HandleImageFile: Encapsulated FILE block", length);
            ++info_.map[c].fileCount;
        }
    }
    VxLogText(VXLOG_SFS, "  HandleImageFile: FILE ID", FileId(Word(block_.get(), 8)).c_str());
}

// Which bootloader a BOOT item is, by the block the header names for each.
void ImageCheck::ScanBoot(std::uint32_t p, std::uint16_t length, unsigned c) {
    LogValue(VXLOG_SFS, "  HandleImageFile: BOOT block", length);
    const std::uint8_t* raw = info_.map[0].rawHeader;
    const bool tamsin = info_.header.isTamsin != 0;
    // These are the fields ParseSfsHeader stores as locations[3] and, for the UART one,
    // locations[2], in either layout.
    const std::uint16_t i2cBlock = Half(raw, tamsin ? 26 : 18);
    const std::uint16_t uartBlock = Half(raw, tamsin ? 24 : 16);
    const SfsExtent extent{static_cast<std::uint16_t>(p), length};
    // Tested first, so a block that both fields name counts as the I2C bootloader.
    if (p == i2cBlock) {
        VxLog(VXLOG_SFS, "  HandleImageFile: I2C bootloader");
        info_.map[c].i2c = extent;
    } else if (p == uartBlock) {
        VxLog(VXLOG_SFS, "  HandleImageFile: UART bootloader");
        info_.map[c].uart = extent;
    } else if (tamsin) {
        VxLog(VXLOG_SFS, "  HandleImageFile: ROM bootloader");
        info_.map[c].rom = extent;
    } else {
        // Logged but not entered in the map, which has no place for it here.
        VxLog(VXLOG_SFS, "  HandleImageFile: Other Sable bootloader");
    }
}

VxStatus ImageCheck::Close() {
    block_.reset();
    // The pointer is released before closing, so that the deleter cannot close the file a second
    // time. When Open got no file there is nothing to do and the result is OK.
    if (file_ && std::fclose(file_.release()) != 0) {
        VxLog(kSystemError, "HandleImageFile::fclose");
        return VXSTATUS_FILE_CLOSE_ERROR;
    }
    return VXSTATUS_OK;
}

// An image of one partition of a two-partition file system: the second partition's items lie
// one partition further on.
void ImageCheck::DeriveSecondPartition() {
    const SfsPartitionMap& from = info_.map[0];
    SfsPartitionMap& to = info_.map[1];
    // With a partition size of 255, an image item at block 10 is entered at 265 with the same
    // count. Absent items are shifted as well, so in the second map their count of 0 shows the
    // absence, not their position. What the scan entered there for these kinds is overwritten.
    const auto shift = [this](SfsExtent e) {
        return SfsExtent{static_cast<std::uint16_t>(e.first + info_.partitionSize), e.count};
    };
    to.rom = shift(from.rom);
    to.image = shift(from.image);
    to.chunk = shift(from.chunk);
    to.uart = shift(from.uart);
    to.i2c = shift(from.i2c);
    to.encapsulation = shift(from.encapsulation);
    to.padding = shift(from.padding);
    to.fileCount = from.fileCount;
}

}  // namespace

// Reads exactly one block, however large the buffer is, and leaves the stream at the start of the
// next one. After a short read the buffer may be partly filled.
VxStatus ReadImageFileBlock(std::FILE* file, std::uint16_t index, std::uint8_t* buffer,
                            std::uint32_t size) {
    if (file == nullptr || buffer == nullptr || index >= SFS_MAX_BLOCKS || size < SFS_BLOCKSIZE) {
        return VXSTATUS_INVALID_PARAMETER;
    }
    // Block 3 of 4096 bytes starts at offset 12288.
    const long offset = static_cast<long>(index) * static_cast<long>(SFS_BLOCKSIZE);
    VxLogChange(VXLOG_SFS, "Reading block at offset", index, static_cast<std::int32_t>(offset));
    // A stream already at the block is not sought: a seek costs a system call even within the
    // stream's buffer, and reading forward block by block is the common case.
    if (std::ftell(file) != offset && std::fseek(file, offset, SEEK_SET) != 0) {
        VxLog(kSystemError, "ReadImageFileBlock::fseek");
        return VXSTATUS_FILE_READ_ERROR;
    }
    const std::size_t read = std::fread(buffer, 1, SFS_BLOCKSIZE, file);
    if (read < SFS_BLOCKSIZE) {
        LogValue(kSystemError, "ReadImageFileBlock::fread bytes read",
                 static_cast<std::uint32_t>(read));
        return VXSTATUS_FILE_READ_ERROR;
    }
    return VXSTATUS_OK;
}

// Needs 36 readable bytes, the end of the last word tested. The record is cleared before the
// contents are judged, so a rejected header leaves it zeroed.
VxStatus ParseSfsHeader(const std::uint8_t* header, SfsHeaderInfo* info) {
    if (header == nullptr || info == nullptr) {
        return VXSTATUS_INVALID_PARAMETER;
    }
    *info = SfsHeaderInfo{};
    if (Word(header, 0) != SFS_MAGIC_HEADER) {
        return VXSTATUS_INVALID_FW_IMAGE;
    }
    // The layout is told by which pair of words is set. This pair is tested first, so a header
    // with both pairs set is taken as Sable.
    if (Word(header, 28) != kUnset && Word(header, 32) != kUnset) {
        VxLog(VXLOG_SFS, "  HandleImageFile: Sable SFS");
        info->isSable = 1;
        info->version = Word(header, 28);
        for (std::size_t i = 0; i < 8; ++i) {
            info->locations[i] = Half(header, 12 + 2 * i);
        }
        return VXSTATUS_OK;
    }
    if (Word(header, 16) != kUnset && Word(header, 20) != kUnset) {
        VxLog(VXLOG_SFS, "  HandleImageFile: Tamsin SFS");
        info->isTamsin = 1;
        info->version = Word(header, 16);
        // The fields lie elsewhere in this layout and are put in the order the other one uses, so
        // an index means the same in both. The last four entries stay 0.
        info->locations[0] = Half(header, 12);
        info->locations[1] = Half(header, 10);
        info->locations[2] = Half(header, 24);
        info->locations[3] = Half(header, 26);
        return VXSTATUS_OK;
    }
    return VXSTATUS_INVALID_FW_IMAGE;
}

// Works on a local record and copies it out even after a failure, so the caller sees what was
// found up to that point. A null info is allowed and leaves just the status.
VxStatus HandleImageFile(const char16_t* path, SfsImageInfo* info) {
    SfsImageInfo local{};
    const VxStatus status = ImageCheck(local).Run(path);
    if (info != nullptr) {
        *info = local;
    }
    return status;
}
