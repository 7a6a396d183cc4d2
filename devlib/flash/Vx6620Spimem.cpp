// SPDX-License-Identifier: MIT
// The VX6620's SPI flash, reached through the firmware's tunnel: reads and writes in chunks of
// the tunnel's buffer size (52 bytes a read reply, 48 bytes a write frame), block erase, write
// protection, the JEDEC identifier and the layout of the file system in the flash.
//
// Data moves in 32-bit words: a count's last (count mod 4) bytes are not transferred, and a
// tunnel buffer size that is not a multiple of 4 is used rounded down to one, so that every
// chunk ends on a word and no byte inside the range is skipped.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "devlib/VxLog.h"
#include "devlib/flash/SfsImage.h"
#include "devlib/flash/VxAudioHidDev6620.h"

using trelvane::FwCommand;
using trelvane::MakeCommand;

namespace {

constexpr std::uint32_t kDefaultTunnelSize = 64;
constexpr std::uint32_t kWordsPerReadReply = 13;
constexpr std::uint32_t kWordsPerWriteFrame = 12;
constexpr std::uint32_t kHeaderBytes = 64;

struct FlashIdentifier {
    std::uint32_t id;
    std::int32_t size;
};

// JEDEC identifiers (manufacturer code in bits 0-7, then the two device bytes) and sizes.
constexpr std::array<FlashIdentifier, 12> kKnownFlashes{{
    {0x0000481F, 0x800000},
    {0x001720C2, 0x800000},
    {0x0000861F, 0x200000},
    {0x004125BF, 0x200000},
    {0x0000871F, 0x400000},
    {0x0001471F, 0x400000},
    {0x00150201, 0x400000},
    {0x001620C2, 0x400000},
    {0x001640C8, 0x400000},
    {0x0001441F, 0x80000},
    {0x001320C2, 0x80000},
    {0x001440C8, 0x100000},
}};

std::uint16_t Half(const std::uint8_t* bytes, std::uint32_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8U));
}

std::uint32_t Word(const std::uint8_t* bytes, std::uint32_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// Offsets of an SFS header block.
constexpr std::uint32_t kItemLength = 4;
constexpr std::uint32_t kSfsSize = 6;
constexpr std::uint32_t kPartitionMode = 8;
constexpr std::uint32_t kPopulatedStart = 44;
constexpr std::uint32_t kPartitionAreaEnd = 46;

}  // namespace

// ---- The tunnel ----

VxStatus VxAudioHidDev6620::SpimemOpen(std::uint32_t* bufferSize, std::uint32_t step) {
    if (spimemAvailable_ == 0) {
        return VXSTATUS_FW_COMMAND_ERROR;
    }
    std::uint32_t size = bufferSize != nullptr ? *bufferSize : kDefaultTunnelSize;
    step = std::min(step != 0 ? step : size / 4, size);
    if (step == 0) {
        step = size;  // a start below 4 is tried once rather than forever
    }
    bool opened = false;
    while (size > 0 && !opened) {
        VxLogValue(VXLOG_CON, "VxAudioHidDev6620::SpimemOpen(bufferSize)",
                   static_cast<std::int32_t>(size));
        std::int32_t code = 0;
        const VxStatus status = Command(
            MakeCommand(FwCommand::kSpimemTunnel, 5, {0, 1, size, size, 0}), nullptr, &code);
        if (status == VXSTATUS_OK) {
            opened = true;
        } else if (code == VX_FW_TUNNEL_TOO_LARGE) {
            size -= std::min(size, step);
        } else {
            break;
        }
    }
    spimemOpen_ = opened ? 1 : 0;
    tunnelBufferSize_ = opened ? size : 0;
    if (bufferSize != nullptr) {
        *bufferSize = tunnelBufferSize_;
    }
    return opened ? VXSTATUS_OK : VXSTATUS_FW_COMMAND_ERROR;
}

VxStatus VxAudioHidDev6620::SpimemClose() {
    if (spimemAvailable_ == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    if (VxStatus status = Command(MakeCommand(FwCommand::kSpimemTunnel, 5, {0, 1, 0, 0, 0}));
        status != VXSTATUS_OK) {
        return status;
    }
    VxLog(VXLOG_CON, "VxAudioHidDev6620::SpimemClose()");
    spimemOpen_ = 0;
    tunnelBufferSize_ = 0;
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev6620::EnsureTunnelOpen() {
    return spimemOpen_ != 0 ? VXSTATUS_OK : SpimemOpen(nullptr, 0);
}

// ---- Reads and writes ----

// One chunk: the read request, then data replies until every word of the chunk has arrived.
// A reply that delivers nothing before then is a failed read, not a short success.
VxStatus VxAudioHidDev6620::ReadChunk(std::uint32_t address, std::uint32_t bytes,
                                      std::uint8_t* buffer) {
    if (VxStatus status =
            Command(MakeCommand(FwCommand::kSpimemReadRequest, 3, {0, address, bytes}));
        status != VXSTATUS_OK) {
        return status;
    }
    for (std::uint32_t expected = bytes / 4; expected > 0;) {
        VxCommandFrame reply{};
        if (VxStatus status = Command(
                MakeCommand(FwCommand::kSpimemReadData, kWordsPerReadReply, {0, 52}), &reply);
            status != VXSTATUS_OK) {
            return status;
        }
        const auto delivered = static_cast<std::uint32_t>(trelvane::FrameWordCount(reply));
        if (delivered == 0) {
            VxLogValue(VXLOG_ERROR, "VxAudioHidDev6620::SpimemRead(words missing)",
                       static_cast<std::int32_t>(expected));
            return VXSTATUS_DEVICE_READ_ERROR;
        }
        const std::uint32_t taken = std::min({delivered, kWordsPerReadReply, expected});
        std::memcpy(buffer, &reply.words[2], taken * 4);
        buffer += taken * 4;
        expected -= taken;
    }
    return VXSTATUS_OK;
}

// One chunk: data frames of up to 12 words collect the bytes in the firmware's buffer, then the
// commit stores them at the address.
VxStatus VxAudioHidDev6620::WriteChunk(std::uint32_t address, std::uint32_t bytes,
                                       const std::uint8_t* data) {
    for (std::uint32_t words = bytes / 4; words > 0;) {
        const std::uint32_t n = std::min(words, kWordsPerWriteFrame);
        VxCommandFrame frame =
            MakeCommand(FwCommand::kSpimemWriteData, static_cast<std::uint16_t>(n + 1), {0});
        std::memcpy(&frame.words[3], data, n * 4);
        if (VxStatus status = Command(frame); status != VXSTATUS_OK) {
            return status;
        }
        data += n * 4;
        words -= n;
    }
    return Command(MakeCommand(FwCommand::kSpimemWriteCommit, 3, {0, address, bytes}));
}

// The checks and the chunking that reads and writes share: the tunnel opened when it is
// closed, then `step` (flash address, offset in the caller's buffer, bytes) for each chunk of
// at most the tunnel's buffer size, in whole words.
VxStatus VxAudioHidDev6620::MoveChunks(std::uint32_t address, std::uint32_t count,
                                       std::uint32_t size, const void* buffer,
                                       const ChunkStep& step) {
    if (spimemAvailable_ == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    if (buffer == nullptr && count > 0 && size > 0) {
        return VXSTATUS_NULL_BUFFER;
    }
    if (VxStatus status = EnsureTunnelOpen(); status != VXSTATUS_OK) {
        return status;
    }
    const std::uint32_t chunkSize = tunnelBufferSize_ & ~3U;
    const std::uint32_t total = std::min(count, size) & ~3U;
    for (std::uint32_t offset = 0; offset < total;) {
        if (chunkSize == 0) {
            return VXSTATUS_FW_COMMAND_ERROR;  // the tunnel cannot carry a single word
        }
        const std::uint32_t chunk = std::min(chunkSize, total - offset);
        if (VxStatus status = step(address + offset, offset, chunk); status != VXSTATUS_OK) {
            return status;
        }
        offset += chunk;
    }
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev6620::SpimemRead(std::uint32_t address, std::uint32_t count,
                                       std::uint8_t* buffer, std::uint32_t size,
                                       VxMemoryReport* /*report*/) {
    return MoveChunks(address, count, size, buffer,
                      [this, buffer](std::uint32_t at, std::uint32_t offset, std::uint32_t bytes) {
                          return ReadChunk(at, bytes, buffer + offset);
                      });
}

VxStatus VxAudioHidDev6620::SpimemWrite(std::uint32_t address, std::uint32_t count,
                                        const std::uint8_t* data, std::uint32_t size,
                                        VxMemoryReport* /*report*/) {
    return MoveChunks(address, count, size, data,
                      [this, data](std::uint32_t at, std::uint32_t offset, std::uint32_t bytes) {
                          return WriteChunk(at, bytes, data + offset);
                      });
}

VxStatus VxAudioHidDev6620::SpimemReadBlock(std::uint32_t block, std::uint8_t* buffer,
                                            std::uint32_t size, VxMemoryReport* report) {
    if (spimemAvailable_ == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    return SpimemRead(block * SFS_BLOCKSIZE, SFS_BLOCKSIZE, buffer, size, report);
}

// Nothing is written when the erase failed.
VxStatus VxAudioHidDev6620::SpimemWriteBlock(std::uint32_t block, const std::uint8_t* data,
                                             std::uint32_t size, VxMemoryReport* report) {
    if (spimemAvailable_ == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    if (VxStatus status = SpimemEraseBlock(block); status != VXSTATUS_OK) {
        return status;
    }
    return SpimemWrite(block * SFS_BLOCKSIZE, SFS_BLOCKSIZE, data, size, report);
}

// ---- Erase, protection, identifier ----

bool VxAudioHidDev6620::BlockReadsErased(std::uint32_t block) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[SFS_BLOCKSIZE]);
    if (!buffer) {
        return false;
    }
    if (SpimemReadBlock(block, buffer.get(), SFS_BLOCKSIZE, nullptr) != VXSTATUS_OK) {
        return false;
    }
    return std::all_of(buffer.get(), buffer.get() + SFS_BLOCKSIZE,
                       [](std::uint8_t byte) { return byte == 0xFF; });
}

// A failure the firmware reports as a failed erase is checked by reading the block back: a
// block that reads as erased counts as erased.
VxStatus VxAudioHidDev6620::SpimemEraseBlock(std::uint32_t block) {
    if (spimemAvailable_ == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    std::int32_t code = 0;
    const VxStatus status = Command(
        MakeCommand(FwCommand::kSpimemErase, 2, {0, block * SFS_BLOCKSIZE}), nullptr, &code);
    if (status == VXSTATUS_OK || code != VX_FW_ERASE_FAILED) {
        return status;
    }
    VxLogValue(VXLOG_CON, "VxAudioHidDev6620::SpimemEraseBlock() failed, trying to recover",
               VX_FW_ERASE_FAILED);
    return BlockReadsErased(block) ? VXSTATUS_OK : status;
}

VxStatus VxAudioHidDev6620::SpimemProtect(std::uint32_t protect) {
    if (spimemAvailable_ == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    if (VxStatus status = EnsureTunnelOpen(); status != VXSTATUS_OK) {
        return status;
    }
    return Command(MakeCommand(FwCommand::kSpimemProtect, 2, {0, protect}));
}

std::int32_t VxAudioHidDev6620::SpimemSize() {
    if (spimemAvailable_ == 0 || EnsureTunnelOpen() != VXSTATUS_OK) {
        return -1;
    }
    VxCommandFrame reply{};
    if (Command(MakeCommand(FwCommand::kSpimemIdentifier, 2, {0, 0}), &reply) != VXSTATUS_OK) {
        return -1;
    }
    const std::uint32_t id = reply.words[2];
    VxLogValue(VXLOG_CON, "VxAudioHidDev6620::SpimemSize(spimemId)", static_cast<std::int32_t>(id));
    for (const FlashIdentifier& known : kKnownFlashes) {
        if (known.id == id) {
            return known.size;
        }
    }
    VxLog(VXLOG_SFS | VXLOG_ERROR, "VxAudioHidDev6620::SpimemSize: unsupported flash");
    return -1;
}

// ---- The file system's layout ----

// The header of the active partition: block 0's when it starts with "SFSE", else block 1's;
// and the partition mode, which block 0 keeps whichever header is active. The tunnel is closed
// afterwards whatever the outcome.
VxStatus VxAudioHidDev6620::ReadActiveHeader(std::uint8_t (&header)[kHeaderBytes],
                                             std::uint32_t& activePartition,
                                             std::uint16_t& partitionMode) {
    std::uint8_t blocks[2][kHeaderBytes];
    VxStatus status = SpimemRead(0, kHeaderBytes, blocks[0], kHeaderBytes, nullptr);
    if (status == VXSTATUS_OK) {
        status = SpimemRead(SFS_BLOCKSIZE, kHeaderBytes, blocks[1], kHeaderBytes, nullptr);
    }
    if (status == VXSTATUS_OK) {
        if (Word(blocks[0], 0) == SFS_MAGIC_HEADER) {
            activePartition = 0;
        } else if (Word(blocks[1], 0) == SFS_MAGIC_HEADER) {
            activePartition = 1;
        } else {
            status = VXSTATUS_CORRUPTED_FILE_SYSTEM;
        }
    }
    SpimemClose();
    if (status == VXSTATUS_OK) {
        std::memcpy(header, blocks[activePartition], kHeaderBytes);
        // Block 0 keeps the mode while it holds a header, valid or given up. Erased or holding
        // anything else (an upgrade stopped between its erase and its write), it says nothing:
        // a valid header in block 1 alone then means two partitions, as that header says.
        const std::uint32_t magic0 = Word(blocks[0], 0);
        const bool header0 = magic0 == SFS_MAGIC_HEADER || magic0 == SFS_MAGIC_TEMP_TAMSIN ||
                             magic0 == SFS_MAGIC_TEMP_SABLE;
        partitionMode = Half(blocks[header0 ? 0 : activePartition], kPartitionMode);
    }
    return status;
}

VxStatus VxAudioHidDev6620::ComputeFlashInfo(SfsFlashInfo& info) {
    std::uint8_t header[kHeaderBytes];
    std::uint32_t active = 0;
    std::uint16_t partitionMode = 0;
    if (VxStatus status = ReadActiveHeader(header, active, partitionMode); status != VXSTATUS_OK) {
        return status;
    }
    SfsHeaderInfo parsed{};
    if (VxStatus status = ParseSfsHeader(header, &parsed); status != VXSTATUS_OK) {
        return status;
    }
    info = SfsFlashInfo{};
    info.version = parsed.version;
    info.sfsSize = Half(header, kSfsSize);
    info.partitionCount = partitionMode == 1 ? 2 : 1;
    info.activePartition = active;
    if (parsed.version >= SFS_PARTITIONED_VERSION) {
        const auto area = static_cast<std::uint16_t>(Half(header, kPartitionAreaEnd) -
                                                     Half(header, kPopulatedStart) + 1);
        info.partitionSize =
            active == 0 ? static_cast<std::uint16_t>(area / info.partitionCount) : area;
        info.partitionsIfPartitioned = info.partitionCount;
        info.populatedStart = Half(header, kPopulatedStart);
        info.storageStart = Half(header, kPartitionAreaEnd);
        info.storageSize = static_cast<std::uint16_t>(info.sfsSize - info.storageStart - 1);
    } else {
        info.partitionSize = info.sfsSize;
        info.populatedStart = 2;
        info.storageStart = 0xFFFF;
    }
    info.populatedSize = 0xFFFF;
    info.filesSize = 0xFFFF;
    // Files start after the last fixed item that the header names.
    std::uint16_t last = info.populatedStart;
    for (std::uint16_t location : parsed.locations) {
        if (location != 0 && location != 0xFFFF) {
            last = std::max(last, location);
        }
    }
    std::uint8_t item[8];
    if (VxStatus status = SpimemRead(last * SFS_BLOCKSIZE, sizeof item, item, sizeof item, nullptr);
        status != VXSTATUS_OK) {
        return status;
    }
    info.filesStart = static_cast<std::uint16_t>(last + Half(item, kItemLength));
    return VXSTATUS_OK;
}

void VxAudioHidDev6620::LogFlashInfo() const {
    const SfsFlashInfo& f = flashInfo_;
    const struct {
        const char* label;
        std::uint32_t value;
    } fields[] = {
        {"SpimemInfo: version", f.version},
        {"SpimemInfo: SFS size", f.sfsSize},
        {"SpimemInfo: # of partitions", f.partitionCount},
        {"SpimemInfo: active partition", f.activePartition},
        {"SpimemInfo: partition size", f.partitionSize},
        {"SpimemInfo: Populated start", f.populatedStart},
        {"SpimemInfo: Populated size", f.populatedSize},
        {"SpimemInfo: Files start", f.filesStart},
        {"SpimemInfo: Files size", f.filesSize},
        {"SpimemInfo: Storage start", f.storageStart},
        {"SpimemInfo: Storage size", f.storageSize},
    };
    for (const auto& field : fields) {
        VxLogValue(VXLOG_SFS, field.label, static_cast<std::int32_t>(field.value));
    }
}

VxStatus VxAudioHidDev6620::SpimemInfo(SfsFlashInfo* info) {
    VxStatus status = VXSTATUS_OK;
    if (spimemAvailable_ == 0) {
        status = VXSTATUS_INVALID_OPERATION;
    } else if (flashInfoValid_ == 0) {
        SfsFlashInfo computed{};
        status = ComputeFlashInfo(computed);
        if (status == VXSTATUS_OK) {
            flashInfo_ = computed;
            flashInfoValid_ = 1;
        }
    }
    if (status == VXSTATUS_OK && info != nullptr) {
        *info = flashInfo_;
    }
    LogFlashInfo();
    return status;
}
