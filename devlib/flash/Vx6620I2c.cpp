// SPDX-License-Identifier: MIT
// The VX6620's I2C tunnel: one byte per transaction over two channels that the firmware keeps
// configured (channel 0 reads, channel 1 writes, both to the device found behind the bridge),
// and the search for a VX441x codec on the bus.

#include <array>
#include <memory>
#include <new>

#include "devlib/VxLog.h"
#include "devlib/flash/VxAudioHidDev6620.h"
#include "devlib/s37/VxAudioHidDev441x.h"

using trelvane::FwCommand;
using trelvane::MakeCommand;

namespace {

constexpr std::uint32_t kReadChannel = 0;
constexpr std::uint32_t kWriteChannel = 1;
constexpr std::uint32_t kClockHz = 400000;
constexpr std::array<std::uint8_t, 2> kCodecAddresses = {0x14, 0x54};

// The codec's identification registers and the values that make it a VX441x.
struct IdentificationRegister {
    std::uint16_t address;
    std::uint8_t lowest;
    std::uint8_t highest;
};
constexpr std::array<IdentificationRegister, 4> kIdentification{{
    {0x1000, 0x01, 0x05},
    {0x1001, 0x02, 0x02},
    {0x1002, 0x05, 0x05},
    {0x1005, 0x01, 0x09},
}};

}  // namespace

VxStatus VxAudioHidDev6620::ConfigureI2cChannel(const VxI2cChannelConfig& config) {
    if (i2cAvailable_ == 0 || config.channel > 1 || config.deviceAddress == 0 || config.flag > 1 ||
        config.addressWidth < 1 || config.addressWidth > 3 || config.clockHz == 0) {
        return VXSTATUS_OK;
    }
    const VxCommandFrame command =
        MakeCommand(FwCommand::kI2cChannel, 8,
                    {config.channel, config.mode, config.writeLength, config.readLength,
                     config.deviceAddress, config.flag, config.addressWidth, config.clockHz});
    if (Command(command) == VXSTATUS_OK) {
        i2cChannel_[config.channel] = config;
        i2cChannel_[config.channel].configured = 1;
    }
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev6620::CheckI2cTransfer(std::uint32_t direction, const std::uint8_t* buffer,
                                             std::uint32_t count) const {
    if (i2cAvailable_ == 0) {
        return VXSTATUS_NOT_IMPLEMENTED;
    }
    if (direction > 1) {
        return VXSTATUS_INVALID_OPERATION;
    }
    const VxI2cChannelConfig& read = i2cChannel_[kReadChannel];
    const VxI2cChannelConfig& write = i2cChannel_[kWriteChannel];
    if ((direction == 0 && read.configured == 0) || (direction == 1 && write.configured == 0) ||
        (direction == 0 && read.writeLength < read.addressWidth) ||
        (direction == 0 && read.readLength == 0) ||
        (direction == 1 && write.writeLength < write.addressWidth + 1)) {
        return VXSTATUS_INVALID_CONFIGURATION;
    }
    if (buffer == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    return count == 0 ? VXSTATUS_ZERO_BUFFER_SIZE : VXSTATUS_OK;
}

// One byte: the set-up, the start and, for a read, the byte fetched back, under the device
// mutex so that another transaction cannot come between them.
VxStatus VxAudioHidDev6620::I2cTransfer(std::uint32_t direction, std::uint16_t registerAddress,
                                        std::uint8_t* buffer, std::uint32_t count) {
    if (VxStatus status = CheckI2cTransfer(direction, buffer, count); status != VXSTATUS_OK) {
        return status;
    }
    if (VxStatus status = AcquireDeviceMutex(); status != VXSTATUS_OK) {
        return status;
    }
    const VxI2cChannelConfig& channel = i2cChannel_[direction];
    std::uint32_t addressWord = registerAddress;
    if (channel.addressWidth == 2) {  // the register number goes high byte first
        addressWord = ((registerAddress & 0xFFU) << 8U) | ((registerAddress >> 8U) & 0xFFU);
    }
    if (direction == 1) {
        addressWord |= static_cast<std::uint32_t>(buffer[0]) << (8 * channel.addressWidth);
    }
    VxCommandFrame frame = MakeCommand(FwCommand::kI2cSetup, 4, {direction, 0, 1, addressWord});
    VxStatus status = Command(frame);
    if (status == VXSTATUS_OK) {
        frame.words[0] = (static_cast<std::uint32_t>(FwCommand::kI2cStart) << 16U) | 1U;
        status = Command(frame);  // the frame is reused: words 3 to 5 stay as they were
    }
    if (status == VXSTATUS_OK && direction == 0) {
        frame.words[0] = (static_cast<std::uint32_t>(FwCommand::kI2cReadBack) << 16U) | 3U;
        VxCommandFrame reply{};
        status = Command(frame, &reply);
        if (status == VXSTATUS_OK) {
            buffer[0] = static_cast<std::uint8_t>(reply.words[2]);
        }
    }
    ReleaseDeviceMutex();
    return status;
}

VxStatus VxAudioHidDev6620::I2cConfigure(std::int32_t, std::int32_t) {
    return VXSTATUS_OK;  // the channels carry their own configuration
}

// The device address plays no part: the channels carry the one the codec search found.
VxStatus VxAudioHidDev6620::I2cWrite(std::uint8_t, std::uint16_t registerAddress,
                                     const std::uint8_t* buffer, std::uint32_t count) {
    std::uint8_t byte = count > 0 && buffer != nullptr ? buffer[0] : 0;
    return I2cTransfer(1, registerAddress, buffer != nullptr ? &byte : nullptr, count);
}

VxStatus VxAudioHidDev6620::I2cRead(std::uint8_t, std::uint16_t registerAddress,
                                    std::uint8_t* buffer, std::uint32_t count) {
    return I2cTransfer(0, registerAddress, buffer, count);
}

// Both channels point at the address; true when the four identification registers read as a
// VX441x's. A failed read ends the whole search (`failed`).
bool VxAudioHidDev6620::CodecAnswersAt(std::uint8_t address, bool& failed) {
    ConfigureI2cChannel({kReadChannel, 0, 2, 1, address, 0, 2, kClockHz, 0});
    ConfigureI2cChannel({kWriteChannel, 0, 3, 0, address, 0, 2, kClockHz, 0});
    VxLogValue(VXLOG_CON, "VxAudioHidDev6620::AutoConfigure(I2C-address)", address);
    int matches = 0;
    for (const IdentificationRegister& r : kIdentification) {
        std::uint8_t value = 0;
        if (I2cReadByte(address, r.address, &value) != VXSTATUS_OK) {
            failed = true;
            return false;
        }
        VxLogChange(VXLOG_CON, "VxAudioHidDev6620::AutoConfigure(I2C-register)", r.address, value);
        matches += value >= r.lowest && value <= r.highest ? 1 : 0;
    }
    return matches == static_cast<int>(kIdentification.size());
}

void VxAudioHidDev6620::FindBridgedCodec() {
    bool failed = false;
    for (std::uint8_t address : kCodecAddresses) {
        if (CodecAnswersAt(address, failed)) {
            VxLogValue(VXLOG_CON, "VxAudioHidDev6620::AutoConfigure(I2C-address-final)", address);
            bridgedI2cAddress_ = address;
            bridgedDevice_.reset(new (std::nothrow) VxAudioHidDev441x(trelvane::kBehindBridge));
            return;
        }
        if (failed) {
            return;
        }
    }
}

std::int32_t VxAudioHidDev6620::DeviceHasBridgedDevice() {
    return bridgedDevice_ ? 1 : 0;
}

// The codec behind the bridge upgraded through its register window, with this object's
// progress callback; a verification alone is refused.
VxStatus VxAudioHidDev6620::EepromPatchBridgedDevice(std::uint32_t options, const char16_t* path,
                                                     VxMemoryReport* report) {
    if (!bridgedDevice_) {
        return VXSTATUS_DEVICE_NOT_FOUND;
    }
    if ((options & (VXPATCH_WRITE | VXPATCH_VERIFY)) != (VXPATCH_WRITE | VXPATCH_VERIFY)) {
        return VXSTATUS_INVALID_OPERATION;
    }
    if (path == nullptr) {
        return VXSTATUS_INVALID_PATCH_FILE;
    }
    if ((options & trelvane::kPatchDryRun) == 0) {
        if (VxStatus status = EepromPrepareForPatch(); status != VXSTATUS_OK) {
            return status;
        }
    }
    const VxProgressCallback previous =
        bridgedDevice_->SetProgressCallback(callbackContext_, progressCallback_);
    // The report is not filled on this road (the register window reports no mismatches).
    static_cast<void>(report);
    const VxStatus status =
        bridgedDevice_->CodecEepromPatch(static_cast<IVxDevRegIO*>(this), options, path);
    bridgedDevice_->SetProgressCallback(callbackContext_, previous);
    return status;
}
