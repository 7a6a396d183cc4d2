// SPDX-License-Identifier: MIT
// Patching a VX441x-family chip through its register window, as a codec behind another
// device's I2C bridge is patched: the file's chunks move through the 256-byte data window at
// 0x300, addressed by 0x2FC-0x2FE, with the length at 0x2FF and the control byte at 0x400,
// whose bit 7 stays set while the chip carries out the transfer.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "devlib/VxLog.h"
#include "devlib/s37/HandleS37Records.h"
#include "devlib/s37/VxAudioHidDev441x.h"
#include "platform/Clock.h"

namespace {

// The address takes three byte registers from here, low byte first, so a transfer can name 24 bits
// of address.
constexpr std::uint32_t kAddressRegister = 0x2FC;
// Holds the length minus one, which lets a single byte express 1 to 256: a full window is written
// as 0xFF.
constexpr std::uint32_t kLengthRegister = 0x2FF;
constexpr std::uint32_t kWindowRegister = 0x300;
constexpr std::uint32_t kControlRegister = 0x400;
constexpr std::uint32_t kWindowSize = 256;
constexpr std::uint8_t kBusy = 0x80;
constexpr std::uint8_t kWriteBit = 0x01;
constexpr std::uint8_t kContinueBit = 0x08;
constexpr int kBusyPolls = 100;

// Callers must check the type here before they build a control byte, because ControlByte gives any
// type other than 0 and 3 the same bits as type 1.
bool KnownMemoryType(std::int32_t type) {
    return type == 0 || type == 1 || type == 3;
}

// Combines the busy bit, the direction and the memory type: a write to type 0 gives 0x83, a write
// to type 1 gives 0x81 and a read from type 3 gives 0x84. The busy bit is part of the value
// written, so the polling that follows waits for the chip to clear it.
std::uint8_t ControlByte(std::uint32_t direction, std::int32_t memoryType) {
    std::uint8_t control = kBusy;
    control |= direction == 1 ? kWriteBit : 0;
    control |= memoryType == 0 ? 0x02 : (memoryType == 3 ? 0x04 : 0x00);
    return control;
}

// Reads the control register until the chip is no longer busy: 100 reads, 1 ms apart.
VxStatus WaitWhileBusy(IVxDevRegIO& regs) {
    // The limit keeps a chip that never clears the bit from hanging the caller; after about 100 ms
    // of sleeping the wait ends as not ready. A failed register read ends it at once with that
    // read's own status.
    for (int poll = 0; poll < kBusyPolls; ++poll) {
        std::uint8_t control = 0;
        if (VxStatus status = regs.RegIoReadByte(kControlRegister, &control);
            status != VXSTATUS_OK) {
            return status;
        }
        if ((control & kBusy) == 0) {
            return VXSTATUS_OK;
        }
        platform::SleepMs(1);
    }
    return VXSTATUS_DEVICE_NOT_READY;
}

}  // namespace

// One transfer of at most 256 bytes; memory type 3 continues where the last one ended after
// the first transfer of a call and gets no new address.
VxStatus VxAudioHidDev441x::RegisterWindowTransfer(IVxDevRegIO& regs, std::uint32_t direction,
                                                   std::uint8_t control, bool sendAddress,
                                                   std::uint32_t address, std::uint8_t* data,
                                                   std::uint32_t length) {
    // For address 0x012345 the loop sends 0x45, 0x23 and 0x01 to 0x2FC, 0x2FD and 0x2FE; bits
    // above the 24th are dropped.
    if (sendAddress) {
        for (std::uint32_t i = 0; i < 3; ++i) {  // a failed address byte skips the others
            if (regs.RegIoWriteByte(kAddressRegister + i,
                                    static_cast<std::uint8_t>(address >> (8 * i))) != VXSTATUS_OK) {
                break;
            }
        }
    }
    // The length must be 1 to 256 here, since 0 would wrap to 0xFF and mean a full window.
    VxStatus status = regs.RegIoWriteByte(kLengthRegister, static_cast<std::uint8_t>(length - 1));
    // Data to write must be in the window before the control byte starts the transfer.
    if (status == VXSTATUS_OK && direction == 1) {
        status = regs.RegIoWriteBlock(kWindowRegister, length, data);
    }
    if (status == VXSTATUS_OK) {
        status = regs.RegIoWriteByte(kControlRegister, control);
    }
    if (status == VXSTATUS_OK) {
        status = WaitWhileBusy(regs);
    }
    // Data read from the chip is fetched only after the busy bit has cleared, when the window
    // holds the result.
    if (status == VXSTATUS_OK && direction == 0) {
        status = regs.RegIoReadBlock(kWindowRegister, length, data);
    }
    return status;
}

// Splits a transfer into windows, with direction 1 writing from the buffer and 0 reading into it.
// The arguments are checked before any register is touched, and the first check that fails decides
// the status.
VxStatus VxAudioHidDev441x::RegisterMemoryTransfer(IVxDevRegIO* regs, std::uint32_t direction,
                                                   std::int32_t memoryType, std::uint32_t,
                                                   std::uint32_t address, std::uint32_t count,
                                                   std::uint8_t* buffer, std::uint32_t size) {
    if (regs == nullptr) {
        return VXSTATUS_INVALID_INTERFACE;
    }
    if (direction > 1) {
        return VXSTATUS_INVALID_OPERATION;
    }
    if (!KnownMemoryType(memoryType)) {
        return VXSTATUS_INVALID_MEMORY_TYPE;
    }
    if (count == 0) {
        return VXSTATUS_INVALID_MEMORY_ADDRESS;
    }
    if (buffer == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    if (size == 0) {
        return VXSTATUS_ZERO_BUFFER_SIZE;
    }
    std::uint8_t control = ControlByte(direction, memoryType);
    bool first = true;
    // The smaller of count and size governs, so the buffer is never overrun. 600 bytes move as
    // 256, 256 and 88.
    for (std::uint32_t remaining = std::min(count, size); remaining > 0;) {
        const std::uint32_t length = std::min(remaining, kWindowSize);
        // Once set, the continue bit stays in the control byte for the rest of the call: a type 3
        // write starts with 0x85 and goes on with 0x8D. The other types send a new address for
        // each window.
        const bool continues = memoryType == 3 && !first;
        if (continues) {
            control |= kContinueBit;
        }
        VxStatus status =
            RegisterWindowTransfer(*regs, direction, control, !continues, address, buffer, length);
        if (status == VXSTATUS_OK) {
            buffer += length;
            address += length;
            remaining -= length;
        }
        // The callback gets this window's length, not a running total, and is called after a
        // failed window too. A nonzero answer replaces the window's status with aborted.
        if (progressCallback_ != nullptr &&
            progressCallback_(callbackContext_, length, nullptr) != 0) {
            status = VXSTATUS_ABORTED;
        }
        if (status != VXSTATUS_OK) {
            return status;
        }
        first = false;
    }
    return VXSTATUS_OK;
}

// Writes a chunk's bytes, then reads them back and compares, as the options ask.
VxStatus VxAudioHidDev441x::PatchChunk(IVxDevRegIO& regs, std::int32_t memoryType,
                                       std::uint32_t options, std::uint32_t address,
                                       std::span<std::uint8_t> data) {
    const auto length = static_cast<std::uint32_t>(data.size());
    VxLogValue(VXLOG_S37, "RegisterMemoryPatch(Memory Address)",
               static_cast<std::int32_t>(address));
    VxLogValue(VXLOG_S37, "Payload size(RegisterMemoryPatch)", static_cast<std::int32_t>(length));
    // With both options the chunk is written completely before any of it is read back, so the
    // progress callback sees its bytes twice. With verify alone the chip's present content is
    // compared and nothing is written.
    if ((options & VXPATCH_WRITE) != 0) {
        if (VxStatus status = RegisterMemoryTransfer(&regs, 1, memoryType, options, address, length,
                                                     data.data(), length);
            status != VXSTATUS_OK) {
            return status;
        }
    }
    if ((options & VXPATCH_VERIFY) == 0) {
        return VXSTATUS_OK;
    }
    // The nothrow form turns a failed allocation into a status instead of an exception.
    std::unique_ptr<std::uint8_t[]> back(new (std::nothrow) std::uint8_t[length]);
    if (!back) {
        return VXSTATUS_NO_MEMORY;
    }
    VxStatus status =
        RegisterMemoryTransfer(&regs, 0, memoryType, options, address, length, back.get(), length);
    // The comparison runs only after a complete read, as the new buffer is uninitialised until
    // then.
    if (status == VXSTATUS_OK && std::memcmp(back.get(), data.data(), length) != 0) {
        status = VXSTATUS_PATCH_VERIFY_FAILED;
    }
    return status;
}

// The file's chunks, each patched in turn; with `skipByteZero` the byte at address 0 is left
// out (the caller writes it last).
VxStatus VxAudioHidDev441x::PatchChunks(IVxDevRegIO& regs, std::int32_t memoryType,
                                        std::uint32_t options, const char16_t* path,
                                        const char* const* lines, std::uint32_t lineCount,
                                        bool skipByteZero) {
    MemoryChunkList list{};
    if (VxStatus status =
            HandleS37Records(VXS37_CHUNKS, path, lines, lineCount, &list, sizeof list);
        status != VXSTATUS_OK) {
        return status;
    }
    // A list without chunks leaves this status as it is, so it counts as success.
    VxStatus status = VXSTATUS_OK;
    const auto* chunk = reinterpret_cast<const MemoryChunk*>(list.buffer);
    for (std::uint32_t i = 0; chunk != nullptr && i < list.chunkCount; ++i) {
        // A chunk's data bytes lie directly behind its header, within the memory the list owns.
        auto* data = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(chunk + 1));
        std::span<std::uint8_t> bytes(data, chunk->length);
        std::uint32_t address = chunk->address;
        // A 16-byte chunk at address 0 becomes 15 bytes at address 1; a chunk of only that byte
        // becomes empty.
        if (skipByteZero && address == 0 && !bytes.empty()) {
            bytes = bytes.subspan(1);
            address = 1;
        }
        // Empty chunks are passed over because RegisterMemoryTransfer rejects a count of 0, which
        // would end the whole patch.
        if (!bytes.empty()) {
            status = PatchChunk(regs, memoryType, options, address, bytes);
        }
        // Leaving the loop rather than the method lets a failure still reach the release below.
        // Chunks already written stay in the chip.
        if (status != VXSTATUS_OK) {
            break;
        }
        chunk = chunk->next;
    }
    // The spans handed to PatchChunk point into the list, so it can be released only after the
    // last chunk is done.
    trelvane::ReleaseMemoryChunks(list);
    return status;
}

VxStatus VxAudioHidDev441x::RegisterMemoryPatch(IVxDevRegIO* regs, std::int32_t memoryType,
                                                std::uint32_t options, const char16_t* path,
                                                const char* const* lines, std::uint32_t lineCount,
                                                void*) {
    if (regs == nullptr) {
        return VXSTATUS_INVALID_INTERFACE;
    }
    if (!KnownMemoryType(memoryType)) {
        return VXSTATUS_INVALID_MEMORY_TYPE;
    }
    // Without write or verify PatchChunk would do nothing and report success, so such a call is
    // refused here.
    if ((options & (VXPATCH_WRITE | VXPATCH_VERIFY)) == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    // Lines need a nonzero count, and a path alone needs a count of 0. A path together with lines
    // passes if the count is nonzero.
    if ((path == nullptr && lines == nullptr) || (lines != nullptr && lineCount == 0) ||
        (lines == nullptr && lineCount != 0)) {
        return VXSTATUS_INVALID_PATCH_FILE;
    }
    // Passing false keeps the byte at address 0 in its chunk, written in file order with the rest.
    return PatchChunks(*regs, memoryType, options, path, lines, lineCount, false);
}
