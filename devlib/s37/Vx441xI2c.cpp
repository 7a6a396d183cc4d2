// SPDX-License-Identifier: MIT
// The VX441x family's I2C tunnel: one output report (ID 6) carries a request to a device on the
// chip's I2C bus, and input reports with ID 7 carry what a read brought back.

#include <algorithm>
#include <array>

#include "devlib/s37/VxAudioHidDev441x.h"

namespace {

constexpr std::uint32_t kReportBuffer = 62;
constexpr std::uint8_t kRequestId = 6;
constexpr std::uint8_t kAnswerId = 7;
constexpr std::uint32_t kMaxCount = 32;
constexpr std::uint8_t kFirstOptionBit = 0x80;
constexpr std::uint8_t kSecondOptionBit = 0x40;
constexpr std::size_t kHeaderBytes = 5;  // ID, count, device address, register high and low

}  // namespace

VxStatus VxAudioHidDev441x::I2cConfigure(std::int32_t firstOption, std::int32_t secondOption) {
    i2cFirstOption_ = firstOption != 0;
    i2cSecondOption_ = secondOption != 0;
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev441x::I2cWrite(std::uint8_t deviceAddress, std::uint16_t registerAddress,
                                     const std::uint8_t* buffer, std::uint32_t count) {
    // A write only reads the buffer; the transaction's signature serves both directions.
    return I2cTransaction(I2cDirection::kWrite, deviceAddress, registerAddress,
                          const_cast<std::uint8_t*>(buffer), count);
}

VxStatus VxAudioHidDev441x::I2cRead(std::uint8_t deviceAddress, std::uint16_t registerAddress,
                                    std::uint8_t* buffer, std::uint32_t count) {
    return I2cTransaction(I2cDirection::kRead, deviceAddress, registerAddress, buffer, count);
}

// The device mutex is held from the request to the last answer, so no other report of this
// object comes between them.
VxStatus VxAudioHidDev441x::I2cTransaction(I2cDirection direction, std::uint8_t deviceAddress,
                                           std::uint16_t registerAddress, std::uint8_t* buffer,
                                           std::uint32_t count) {
    if (buffer == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    if (count < 1 || count > kMaxCount) {
        return VXSTATUS_ZERO_BUFFER_SIZE;
    }
    if (VxStatus status = AcquireDeviceMutex(); status != VXSTATUS_OK) {
        return status;
    }
    VxStatus status = SendI2cRequest(direction, deviceAddress, registerAddress, buffer, count);
    if (status == VXSTATUS_OK && direction == I2cDirection::kRead) {
        status = ReadI2cAnswers(buffer, count);
    }
    ReleaseDeviceMutex();
    return status;
}

VxStatus VxAudioHidDev441x::SendI2cRequest(I2cDirection direction, std::uint8_t deviceAddress,
                                           std::uint16_t registerAddress, const std::uint8_t* data,
                                           std::uint32_t count) {
    std::array<std::uint8_t, 62>& out = i2cOutputReport_;
    out.fill(0);
    out[0] = kRequestId;
    out[1] = static_cast<std::uint8_t>(count | (i2cFirstOption_ ? kFirstOptionBit : 0U) |
                                       (i2cSecondOption_ ? kSecondOptionBit : 0U));
    out[2] = static_cast<std::uint8_t>((deviceAddress * 2U) +
                                       (direction == I2cDirection::kRead ? 1U : 0U));
    out[3] = static_cast<std::uint8_t>(registerAddress >> 8U);
    out[4] = static_cast<std::uint8_t>(registerAddress);
    if (direction == I2cDirection::kWrite) {
        std::copy_n(data, count, out.begin() + kHeaderBytes);
    }
    const std::uint32_t length = interfaces_[0].caps.outputReportLength;
    std::uint32_t written = 0;
    VxStatus status = DeviceWriteReport(out.data(), std::min(length, kReportBuffer), &written);
    if (status == VXSTATUS_OK && written < length) {
        status = VXSTATUS_DEVICE_WRITE_ERROR;
    }
    return status;
}

// Reads answers until none comes; the data of the last one stands.
VxStatus VxAudioHidDev441x::ReadI2cAnswers(std::uint8_t* buffer, std::uint32_t count) {
    std::array<std::uint8_t, 62>& in = i2cInputReport_;
    in.fill(0);
    VxStatus firstFailure = VXSTATUS_OK;
    bool answered = false;
    for (std::int32_t call = 0; call <= readAttemptLimit_; ++call) {
        std::uint32_t received = 0;
        VxStatus status = DeviceReadReport(kAnswerId, in.data(), kReportBuffer, &received);
        if (status != VXSTATUS_OK) {
            firstFailure = status;
            break;
        }
        answered = true;
        const std::size_t bytes = std::min<std::size_t>({count, received, in.size() - 1});
        std::copy_n(in.begin() + 1, bytes, buffer);
    }
    return answered ? VXSTATUS_OK : firstFailure;
}
