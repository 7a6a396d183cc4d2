// SPDX-License-Identifier: MIT
// Memory transfers of the EEPROM-based families: every request is one output report carrying a
// command byte, an address and data, framed by the family's memory descriptors; reads (and, on
// some families, writes) are answered by one input report.

#include <algorithm>
#include <cstring>

#include "devlib/VxAudioHidDevice.h"
#include "devlib/VxLog.h"

namespace {

// Size of both report buffers in a Transfer. CheckMemoryAccess refuses descriptors whose payload
// would not fit into it, and TransferChunk clamps the device's own report lengths to it.
constexpr std::size_t kReportBytes = 62;
constexpr std::int32_t kRead = 0;
constexpr std::int32_t kWrite = 1;

}  // namespace

// The state of one MemoryAccess call while its chunks go out.
struct VxAudioHidDevice::Transfer {
    std::int32_t direction;
    std::int32_t memoryType;
    std::uint32_t options;
    std::uint8_t* buffer;
    // Length of the buffer in bytes, which may be smaller than the count of a request: a read then
    // stops at it, a write starts over from the front.
    std::uint32_t size;
    const VxMemoryDescriptor* descriptor;
    // Device address of the next chunk; it moves on only after a chunk has succeeded.
    std::uint32_t current;
    std::uint32_t remaining;
    std::uint32_t done = 0;
    std::uint32_t source = 0;  // position in a write's buffer, which is used cyclically
    VxMemoryReport report{};
    // Kept from chunk to chunk: MemoryAccess sets byte 0 once, and TransferChunk rewrites the
    // command, address and payload bytes it uses.
    std::array<std::uint8_t, kReportBytes> out{};
    std::array<std::uint8_t, kReportBytes> in{};

    bool IsWrite() const { return direction == kWrite; }
    // The verify option counts for writes only; a read that carries it runs as a plain read.
    bool Verifies() const { return IsWrite() && (options & VXMEM_VERIFY) != 0; }
};

// Decides from the stored tables alone, without device traffic, so a refused request costs nothing
// and needs no mutex. The order of the tests decides which status a request with several errors
// gets: a bad address, for instance, is reported before a null buffer.
VxStatus VxAudioHidDevice::CheckMemoryAccess(std::int32_t direction, std::int32_t memoryType,
                                             std::uint32_t address, std::uint32_t count,
                                             const std::uint8_t* buffer, std::uint32_t size) const {
    if (deviceType_ < 0 || deviceType_ >= trelvane::kDeviceTypeCount) {
        return VXSTATUS_INVALID_DEVICE_TYPE;
    }
    if (typeRow_.descriptors == nullptr || (direction != kRead && direction != kWrite)) {
        return VXSTATUS_INVALID_OPERATION;
    }
    // The cast turns a negative type into a very large number, so one comparison refuses both ends
    // before the type is used as an index.
    if (static_cast<std::uint32_t>(memoryType) >= trelvane::kMemoryTypes) {
        return VXSTATUS_INVALID_MEMORY_TYPE;
    }
    const VxMemoryDescriptor& d = descriptors_[static_cast<std::size_t>(memoryType)];
    std::uint32_t needed = direction == kRead ? VXMEMACC_READ : VXMEMACC_WRITE;
    if ((d.access & needed) == 0) {
        return VXSTATUS_INVALID_MEMORY_ACCESS;
    }
    // The first address has limits of its own, apart from the limit on the last byte tested
    // further down.
    if (address < d.lowestStart || address > d.highestStart) {
        return VXSTATUS_INVALID_MEMORY_ADDRESS;
    }
    // Must come before the end test: with a count of 0 its last address would come out one below
    // the start.
    if (count == 0) {
        return VXSTATUS_INVALID_MEMORY_ACCESS;
    }
    // In 64 bits, so that a range running past the top of the address space is refused too.
    if (std::uint64_t{address} + count - 1 > d.highestEnd) {
        return VXSTATUS_INVALID_MEMORY_ADDRESS;
    }
    if (buffer == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    // With a size of 0 a write's cyclic position would never meet the size and would run past the
    // buffer.
    if (size == 0) {
        return VXSTATUS_ZERO_BUFFER_SIZE;
    }
    // A descriptor whose payload would not fit the report buffers cannot be framed.
    if (d.payloadBytes == 0 || d.outputPayloadOffset + d.payloadBytes >= kReportBytes ||
        d.inputPayloadOffset + d.payloadBytes > kReportBytes) {
        // The output side needs one byte behind the payload, because the checksum goes there:
        // offset 5 with 56 bytes passes (61 is below 62, checksum at index 61), 57 bytes do not.
        // The input side may fill its buffer to the end. A payload of 0 would make chunks of 0
        // bytes, and the loop in MemoryAccess would not end.
        return VXSTATUS_INVALID_OPERATION;
    }
    return VXSTATUS_OK;
}

// Checks the request, takes the device mutex and sends chunks until nothing remains or one fails.
// Chunks sent before a failure stay in effect, and the report is filled then too, so bytesDone
// tells how far the transfer came. A request refused by the checks or by the mutex leaves the
// caller's report untouched.
VxStatus VxAudioHidDevice::MemoryAccess(std::int32_t direction, std::int32_t memoryType,
                                        std::uint32_t options, std::uint32_t address,
                                        std::uint32_t count, std::uint8_t* buffer,
                                        std::uint32_t size, VxMemoryReport* report) {
    VxStatus status = CheckMemoryAccess(direction, memoryType, address, count, buffer, size);
    if (status == VXSTATUS_OK) {
        status = AcquireDeviceMutex();
    }
    // Covers a refused request and a failed acquisition alike; in neither case is there a mutex to
    // release.
    if (status != VXSTATUS_OK) {
        return status;
    }
    // A read is cut to the buffer, a write is not: count 100 with size 64 reads 64 bytes, while a
    // write of 100 bytes from a 64-byte buffer sends all 64 and then the first 36 again.
    Transfer t{direction, memoryType,
               options,   buffer,
               size,      &Descriptor(memoryType),
               address,   direction == kRead ? std::min(count, size) : count};
    t.report.size = sizeof(VxMemoryReport);
    t.report.bytesRequested = t.remaining;
    t.out[0] = t.descriptor->outputReportId;
    while (t.remaining != 0 && status == VXSTATUS_OK) {
        status = TransferChunk(t);
    }
    // The chunks left their own addresses in the report; here they give way to the range of the
    // whole call. The caller must have set report->size beforehand, since it limits how much is
    // copied.
    if (report != nullptr) {
        t.report.firstAddress = address;
        t.report.lastAddress = address + t.done - 1;
        std::memcpy(report, &t.report, std::min<std::size_t>(report->size, sizeof t.report));
    }
    ReleaseDeviceMutex();
    NoteTransportFault(status);
    return status;
}

// Carries out one request: builds the output report, sends it, takes the answer where one is due,
// then updates the position and the report. The mutex must be held, because the request and its
// answer are separate reports that other traffic must not come between.
VxStatus VxAudioHidDevice::TransferChunk(Transfer& t) {
    const VxMemoryDescriptor& d = *t.descriptor;
    // With a payload of 16 bytes, a transfer of 40 goes out as 16, 16 and 8.
    const std::uint32_t chunk = std::min<std::uint32_t>(t.remaining, d.payloadBytes);
    const std::uint32_t framing = typeRow_.protocolFlags & VXPROTO_FRAMING_MASK;
    std::uint8_t* out = t.out.data();
    const std::size_t outOffset = d.outputPayloadOffset;

    // Command byte and address, as the family frames them.
    if (framing == 0) {
        // A 13-bit address, its upper five bits sharing the command byte: 0x1234 gives 0x12 and
        // 0x34. The top three bits of the command byte stay zero here.
        out[1] = static_cast<std::uint8_t>((t.current >> 8) & 0x1F);
        out[2] = static_cast<std::uint8_t>(t.current);
    } else if ((d.access & VXMEMACC_REGISTER) != 0) {
        // This frame holds neither address nor length; the sub-function taken from the options,
        // moved up two bits, stands in the command byte.
        out[1] = static_cast<std::uint8_t>((t.options & VXMEM_SUBFUNCTION) << 2);
    } else {
        // A 17-bit address, its top bit placed in the command byte: a chunk of 16 bytes at 0x12345
        // gives 0x10, 0x10, 0x23, 0x45, the second byte being the length.
        out[1] = t.current >= 0x10000 ? 0x10 : 0x00;
        out[2] = static_cast<std::uint8_t>(chunk);
        out[3] = static_cast<std::uint8_t>(t.current >> 8);
        out[4] = static_cast<std::uint8_t>(t.current);
    }
    // The flag bits are added by OR, so they must follow the framing above, which assigns the
    // command byte anew and so drops the flags of the chunk before.
    if (t.IsWrite()) {
        out[1] |= typeRow_.writeBit;
    }
    if (t.memoryType == 0) {
        out[1] |= typeRow_.eepromBit;
    } else if (t.memoryType == 3) {
        out[1] |= typeRow_.memoryType3Bit;
    }
    // The position in the buffer carries over into the next chunk. A buffer of 3 bytes is used in
    // the order 0, 1, 2, 0, 1 and so on, and one of a single byte repeats that byte.
    if (t.IsWrite()) {
        for (std::uint32_t i = 0; i < chunk; ++i) {
            out[outOffset + i] = t.buffer[t.source];
            t.source = t.source + 1 == t.size ? 0 : t.source + 1;
        }
    }
    if ((typeRow_.protocolFlags & VXPROTO_CHECKSUM) != 0) {
        // The checksum is the low byte of the sum of the inverted bytes from index 1 on, leaving
        // out the report id. The two bytes 0x01 and 0x02 give 254 + 253 = 507, stored as 0xFB.
        // Command bits and payload must be final before this point.
        const std::size_t n = outOffset + chunk;
        unsigned sum = 0;
        for (std::size_t i = 1; i < n; ++i) {
            sum += 255u - out[i];
        }
        out[n] = static_cast<std::uint8_t>(sum);
    }

    const std::uint32_t outLength =
        std::min<std::uint32_t>(interfaces_[0].caps.outputReportLength, kReportBytes);
    const std::uint32_t inLength =
        std::min<std::uint32_t>(interfaces_[0].caps.inputReportLength, kReportBytes);
    const bool writesAnswered = (typeRow_.protocolFlags & VXPROTO_WRITE_ANSWERED) != 0;
    // Must come before the request goes out; otherwise an input report left over from earlier
    // could be taken as the answer to this one.
    DiscardStaleInput();
    VxStatus status =
        WriteOutputReport(out, outLength, nullptr, t.IsWrite() ? d.writePauseMs : d.readPauseMs);
    // Where writes are answered, the answer to the write itself is compared, and no second request
    // is needed.
    if (status == VXSTATUS_OK && t.Verifies() && !writesAnswered) {
        // Ask for the same bytes back: the same report without the write bit.
        out[1] = static_cast<std::uint8_t>(out[1] & ~typeRow_.writeBit);
        status = WriteOutputReport(out, outLength, nullptr, d.readPauseMs);
    }
    // A plain write on a family that does not answer writes ends here without waiting for an input
    // report.
    if (status == VXSTATUS_OK && (!t.IsWrite() || writesAnswered || t.Verifies())) {
        // Keeps bytes of the previous answer from passing as data of this one.
        t.in.fill(0);
        status = ReadInputReport(0, d.inputReportId, t.in.data(), inLength, nullptr);
    }

    const std::uint8_t* answer = t.in.data() + d.inputPayloadOffset;
    VxMemoryReport& r = t.report;
    if (status == VXSTATUS_OK) {
        // A mismatch raises the counters but leaves the status alone, so a verified write can
        // return success with errors; callers must look at the report. The counters add up over
        // the call, while the compare entries are filled again from index 0 by the next chunk.
        if (t.Verifies()) {
            for (std::uint32_t i = 0; i < chunk; ++i) {
                bool differs = out[outOffset + i] != answer[i];
                r.verificationErrors += differs ? 1 : 0;
                r.mismatchesFound += differs ? 1 : 0;
                if (i < trelvane::kReportDataBytes) {
                    r.compare[i] = {differs ? 1u : 0u, t.current + i, out[outOffset + i],
                                    answer[i]};
                }
            }
            r.verified = 1;
        }
        // Stays within the caller's buffer because MemoryAccess has cut a read to its size.
        if (!t.IsWrite()) {
            std::memcpy(t.buffer + t.done, answer, chunk);
        }
        t.done += chunk;
        t.remaining -= chunk;
        r.firstAddress = t.current;
        r.lastAddress = t.current + chunk - 1;
        t.current += chunk;
    }
    r.lastTransferBytes = status == VXSTATUS_OK ? chunk : 0;
    r.bytesRemaining = t.remaining;
    r.bytesDone = t.done;
    r.direction = static_cast<std::uint32_t>(t.direction);
    r.memoryType = static_cast<std::uint32_t>(t.memoryType);
    const std::uint8_t* data = t.IsWrite() ? out + outOffset : answer;
    std::memcpy(r.data, data, std::min<std::size_t>(chunk, trelvane::kReportDataBytes));

    // Runs after a successful chunk with the device mutex still held. A nonzero return ends the
    // call as aborted, even after the last chunk, and what was already transferred is not undone.
    // The report passed belongs to the running transfer and must not be kept beyond the callback.
    if (status == VXSTATUS_OK && transferCallback_ != nullptr &&
        transferCallback_(callbackContext_, t.done, &r) != 0) {
        status = VXSTATUS_ABORTED;
    }
    return status;
}

VxStatus VxAudioHidDevice::MemoryRead(std::int32_t memoryType, std::uint32_t options,
                                      std::uint32_t address, std::uint32_t count,
                                      std::uint8_t* buffer, std::uint32_t size,
                                      VxMemoryReport* report) {
    return MemoryAccess(kRead, memoryType, options, address, count, buffer, size, report);
}

// The buffer of a write is only read; the shared transfer signature takes it as writable.
VxStatus VxAudioHidDevice::MemoryWrite(std::int32_t memoryType, std::uint32_t options,
                                       std::uint32_t address, std::uint32_t count,
                                       const std::uint8_t* buffer, std::uint32_t size,
                                       VxMemoryReport* report) {
    return MemoryAccess(kWrite, memoryType, options, address, count,
                        const_cast<std::uint8_t*>(buffer), size, report);
}

// A buffer of one byte is enough, as a write uses its buffer cyclically.
VxStatus VxAudioHidDevice::MemoryFill(std::int32_t memoryType, std::uint32_t address,
                                      std::uint32_t count, std::uint8_t value) {
    return MemoryWrite(memoryType, 0, address, count, &value, 1, nullptr);
}

// The qualified name binds the call to this class's MemoryAccess, so an override in a derived
// class would not be taken; the register methods leave that open.
VxStatus VxAudioHidDevice::EepromRead(std::uint32_t address, std::uint32_t count,
                                      std::uint8_t* buffer, std::uint32_t size,
                                      VxMemoryReport* report) {
    return VxAudioHidDevice::MemoryAccess(kRead, 0, 0, address, count, buffer, size, report);
}

VxStatus VxAudioHidDevice::EepromWrite(std::uint32_t address, std::uint32_t count,
                                       const std::uint8_t* buffer, std::uint32_t size,
                                       VxMemoryReport* report) {
    return VxAudioHidDevice::MemoryAccess(kWrite, 0, 0, address, count,
                                          const_cast<std::uint8_t*>(buffer), size, report);
}

VxStatus VxAudioHidDevice::RegisterRead(std::uint32_t address, std::uint32_t count,
                                        std::uint8_t* buffer, std::uint32_t size,
                                        VxMemoryReport* report) {
    return MemoryAccess(kRead, 1, 0, address, count, buffer, size, report);
}

VxStatus VxAudioHidDevice::RegisterWrite(std::uint32_t address, std::uint32_t count,
                                         const std::uint8_t* buffer, std::uint32_t size,
                                         VxMemoryReport* report) {
    return MemoryAccess(kWrite, 1, 0, address, count, const_cast<std::uint8_t*>(buffer), size,
                        report);
}

VxStatus VxAudioHidDevice::RegisterReadByte(std::uint32_t address, std::uint8_t* value) {
    return RegisterRead(address, 1, value, 1, nullptr);
}

VxStatus VxAudioHidDevice::RegisterWriteByte(std::uint32_t address, std::uint8_t value) {
    return RegisterWrite(address, 1, &value, 1, nullptr);
}

// Words lie in memory low byte first.
VxStatus VxAudioHidDevice::RegisterReadWord(std::uint32_t address, std::uint16_t* value) {
    // A null value is handed on as a null buffer, so CheckMemoryAccess refuses it in its usual
    // order and the assignment below is reached only with a valid pointer. The bytes 0x34, 0x12
    // become 0x1234.
    std::array<std::uint8_t, 2> bytes{};
    VxStatus status =
        RegisterRead(address, 2, value != nullptr ? bytes.data() : nullptr, 2, nullptr);
    if (status == VXSTATUS_OK) {
        *value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    }
    return status;
}

VxStatus VxAudioHidDevice::RegisterWriteWord(std::uint32_t address, std::uint16_t value) {
    std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(value),
                                      static_cast<std::uint8_t>(value >> 8)};
    return RegisterWrite(address, 2, bytes.data(), 2, nullptr);
}

// Reads or replaces the bits firstBit to lastBit, both included, of a little-endian number of 1, 2
// or 4 bytes. A write first reads the whole number so that the neighbouring bits survive. That
// makes two transfers, and the mutex is taken separately for the one and the other.
VxStatus VxAudioHidDevice::RegisterAccessBitField(std::int32_t direction, std::uint32_t address,
                                                  std::uint32_t width, std::uint32_t firstBit,
                                                  std::uint32_t lastBit, std::uint32_t* value) {
    if (direction != kRead && direction != kWrite) {
        return VXSTATUS_INVALID_OPERATION;
    }
    // The mask below relies on these limits: they keep its shift counts between 0 and 31.
    if ((width != 1 && width != 2 && width != 4) || firstBit >= width * 8 || lastBit >= width * 8 ||
        firstBit > lastBit) {
        return VXSTATUS_INVALID_BIT_FIELD;
    }
    if (value == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    const std::uint32_t bits = lastBit - firstBit + 1;
    // A value too large for its field is refused, not cut: bits 2 to 4 hold three bits, so 7
    // passes and 8 does not. The test for 32 avoids a shift by the full width, which is undefined.
    if (direction == kWrite && bits < 32 && (*value >> bits) != 0) {
        return VXSTATUS_INVALID_BIT_FIELD_VALUE;
    }
    std::array<std::uint8_t, 4> bytes{};
    VxStatus status = RegisterRead(address, width, bytes.data(), width, nullptr);
    if (status != VXSTATUS_OK) {
        return status;
    }
    std::uint32_t number = 0;
    for (std::uint32_t i = 0; i < width; ++i) {
        number |= std::uint32_t{bytes[i]} << (8 * i);
    }
    // Bits 2 to 4 give 0x1F & 0xFFFFFFFC = 0x1C. With 0x56 in the register a read yields 0x14 >> 2
    // = 5; writing 3 yields 0x0C | 0x42 = 0x4E.
    const std::uint32_t mask = (0xFFFFFFFFu >> (31 - lastBit)) & (0xFFFFFFFFu << firstBit);
    if (direction == kRead) {
        *value = (number & mask) >> firstBit;
        return VXSTATUS_OK;
    }
    number = ((*value << firstBit) & mask) | (number & ~mask);
    for (std::uint32_t i = 0; i < width; ++i) {
        bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
    }
    // All bytes of the width are written back, including those the field does not touch.
    return RegisterWrite(address, width, bytes.data(), width, nullptr);
}

// Works on a single byte, so bit numbers run from 0 to 7 and the field fits the result. A null
// value is passed on as null and refused there, after the bit numbers were checked.
VxStatus VxAudioHidDevice::RegisterReadBits(std::uint32_t address, std::uint32_t firstBit,
                                            std::uint32_t lastBit, std::uint8_t* value) {
    std::uint32_t field = 0;
    VxStatus status = RegisterAccessBitField(kRead, address, 1, firstBit, lastBit,
                                             value != nullptr ? &field : nullptr);
    if (status == VXSTATUS_OK) {
        *value = static_cast<std::uint8_t>(field);
    }
    return status;
}

VxStatus VxAudioHidDevice::RegisterWriteBits(std::uint32_t address, std::uint32_t firstBit,
                                             std::uint32_t lastBit, std::uint8_t value) {
    std::uint32_t field = value;
    return RegisterAccessBitField(kWrite, address, 1, firstBit, lastBit, &field);
}

VxStatus VxAudioHidDevice::RegisterReadBit(std::uint32_t address, std::uint32_t bit,
                                           std::uint8_t* value) {
    return RegisterReadBits(address, bit, bit, value);
}

// The field is one bit wide, so a value other than 0 or 1 is refused as an invalid bit field
// value.
VxStatus VxAudioHidDevice::RegisterWriteBit(std::uint32_t address, std::uint32_t bit,
                                            std::uint8_t value) {
    return RegisterWriteBits(address, bit, bit, value);
}

VxStatus VxAudioHidDevice::RegisterSetBit(std::uint32_t address, std::uint32_t bit) {
    return RegisterWriteBit(address, bit, 1);
}

VxStatus VxAudioHidDevice::RegisterClearBit(std::uint32_t address, std::uint32_t bit) {
    return RegisterWriteBit(address, bit, 0);
}
