// SPDX-License-Identifier: MIT
// Memory and register access of the VX6620: the flash stands in for the EEPROM, chip memory is
// read a word at a time by command, and the registers of the device behind the I2C bridge are
// reached byte by byte through the I2C tunnel.

#include <cstring>

#include "devlib/VxLog.h"
#include "devlib/flash/VxAudioHidDev6620.h"

using trelvane::FwCommand;
using trelvane::MakeCommand;

// Reads one 32-bit word with a single command frame. The value comes from word 2 of the reply, and
// *value is written only on success, so a caller's variable keeps its old content after an error.
VxStatus VxAudioHidDev6620::MemoryReadDword(std::int32_t memoryType, std::uint32_t address,
                                            std::uint32_t* value) {
    if (memoryType != 0 && memoryType != 1) {
        return VXSTATUS_INVALID_MEMORY_TYPE;
    }
    if (value == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    VxCommandFrame reply{};
    const auto type = static_cast<std::uint32_t>(memoryType);
    // SendCommand turns a negative word count in the reply into VXSTATUS_FW_COMMAND_ERROR, so word
    // 2 of an error reply is never taken for data.
    if (VxStatus status =
            Command(MakeCommand(FwCommand::kReadDword, 4, {type, address, 0, 0}), &reply);
        status != VXSTATUS_OK) {
        return status;
    }
    VxLogChange(VXLOG_CON, "VxAudioHidDev6620::MemoryReadDword", static_cast<std::int32_t>(address),
                static_cast<std::int32_t>(reply.words[2]));
    *value = reply.words[2];
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev6620::EepromRead(std::uint32_t address, std::uint32_t count,
                                       std::uint8_t* buffer, std::uint32_t size,
                                       VxMemoryReport* report) {
    return SpimemRead(address, count, buffer, size, report);
}

VxStatus VxAudioHidDev6620::EepromWrite(std::uint32_t address, std::uint32_t count,
                                        const std::uint8_t* buffer, std::uint32_t size,
                                        VxMemoryReport* report) {
    return SpimemWrite(address, count, buffer, size, report);
}

// Type 1 can be read through MemoryReadDword but is reported as not writable; type 0 is writable
// only while flash access is available.
std::int32_t VxAudioHidDev6620::IsMemoryWritable(std::int32_t memoryType) {
    return memoryType == 0 && spimemAvailable_ != 0 ? 1 : 0;
}

// ---- Registers of the bridged device ----

// Reports one register access to the transfer callback, which may stop the operation; its
// request to stop outranks the access's own status.
VxStatus VxAudioHidDev6620::ReportRegisterAccess(std::uint32_t direction,
                                                 std::uint32_t registerAddress, std::uint8_t value,
                                                 VxStatus status) {
    if (transferCallback_ == nullptr) {
        return status;
    }
    VxMemoryReport report;
    // Zeroed first, because a failed access fills in neither counts, addresses nor data: the
    // callback then sees 0 bytes done.
    std::memset(&report, 0, sizeof report);
    report.size = sizeof report;
    report.direction = direction;
    report.memoryType = 1;
    if (status == VXSTATUS_OK) {
        report.bytesRequested = report.bytesDone = report.lastTransferBytes = 1;
        report.firstAddress = report.lastAddress = registerAddress;
        report.data[0] = value;
    }
    // The callback runs after the access, so a stop cannot undo it: a register write that
    // succeeded stays in the device although the caller gets VXSTATUS_ABORTED.
    if (transferCallback_(callbackContext_, 1, &report) != 0) {
        return VXSTATUS_ABORTED;
    }
    return status;
}

VxStatus VxAudioHidDev6620::RegIoReadByte(std::uint32_t registerAddress, std::uint8_t* value) {
    // The cast keeps the low 16 bits, so 0x11000 reads register 0x1000, while the report carries
    // the full number.
    const VxStatus status = I2cReadByte(0, static_cast<std::uint16_t>(registerAddress), value);
    // After a failure *value may be unset and value itself may be null, so 0 is passed on instead.
    const std::uint8_t read = status == VXSTATUS_OK && value != nullptr ? *value : 0;
    return ReportRegisterAccess(0, registerAddress, read, status);
}

VxStatus VxAudioHidDev6620::RegIoWriteByte(std::uint32_t registerAddress, std::uint8_t value) {
    const VxStatus status = I2cWriteByte(0, static_cast<std::uint16_t>(registerAddress), value);
    return ReportRegisterAccess(1, registerAddress, value, status);
}

// Each byte is its own access with its own callback. With first register 0x1000 and count 3, a
// stop requested at 0x1001 ends the loop with buffer[0] and buffer[1] already read and buffer[2]
// untouched. A count of 0 succeeds even with a null buffer.
VxStatus VxAudioHidDev6620::RegIoReadBlock(std::uint32_t firstRegister, std::uint32_t count,
                                           std::uint8_t* buffer) {
    if (count > 0 && buffer == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (VxStatus status = RegIoReadByte(firstRegister + i, buffer + i); status != VXSTATUS_OK) {
            return status;
        }
    }
    return VXSTATUS_OK;
}

// Registers are written in ascending order and the first failure ends the loop without rollback,
// so those already written keep their new values.
VxStatus VxAudioHidDev6620::RegIoWriteBlock(std::uint32_t firstRegister, std::uint32_t count,
                                            const std::uint8_t* data) {
    if (count > 0 && data == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (VxStatus status = RegIoWriteByte(firstRegister + i, data[i]); status != VXSTATUS_OK) {
            return status;
        }
    }
    return VXSTATUS_OK;
}
