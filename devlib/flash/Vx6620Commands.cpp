// SPDX-License-Identifier: MIT
// The VX6620's command channel: a command frame goes out in output report 1, and the reply is
// the input report 1 that the host fetches through the control channel until the firmware has
// set the reply flag in it.

#include <algorithm>
#include <cstring>

#include "devlib/VxLog.h"
#include "devlib/flash/VxAudioHidDev6620.h"
#include "platform/Clock.h"

namespace {

constexpr std::uint8_t kCommandReportId = 1;
constexpr std::uint32_t kReportLength = 62;
constexpr std::uint32_t kFrameBytes = sizeof(VxCommandFrame);

}  // namespace

VxStatus VxAudioHidDev6620::IoWrite(const void* data, std::uint32_t length) {
    if (data == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    if (length == 0) {
        return VXSTATUS_ZERO_BUFFER_SIZE;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t n = std::min(kFrameBytes, length - done);
        std::uint8_t report[kReportLength] = {kCommandReportId, 0};
        std::memcpy(report + 2, bytes + done, n);
        std::uint32_t written = 0;
        if (VxStatus status = DeviceWriteReport(report, kReportLength, &written);
            status != VXSTATUS_OK) {
            return status;
        }
        done += n;
    }
    return VXSTATUS_OK;
}

// The current input report through the handle opened without read or write access.
VxStatus VxAudioHidDev6620::IoRead(void* buffer, std::uint32_t size) {
    if (buffer == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    if (size == 0) {
        return VXSTATUS_ZERO_BUFFER_SIZE;
    }
    if (size < kFrameBytes) {
        return VXSTATUS_BUFFER_TOO_SMALL;
    }
    std::uint8_t report[kReportLength] = {kCommandReportId};
    if (DeviceGetInputReport(interfaces_[0].deviceHandle, report, kReportLength) != VXSTATUS_OK) {
        return VXSTATUS_DEVICE_READ_ERROR;
    }
    std::memcpy(buffer, report + 2, kFrameBytes);
    return VXSTATUS_OK;
}

// Polls until a frame with the reply flag arrives: at most kMaxReplyPolls reads, 1 ms apart.
VxStatus VxAudioHidDev6620::PollReply(VxCommandFrame& reply, int& polls) {
    for (polls = 1; polls <= kMaxReplyPolls; ++polls) {
        if (VxStatus status = IoRead(&reply, sizeof reply); status != VXSTATUS_OK) {
            return status;
        }
        if (trelvane::FrameIsReply(reply)) {
            return VXSTATUS_OK;
        }
        if (polls < kMaxReplyPolls) {
            platform::SleepMs(1);
        }
    }
    polls = kMaxReplyPolls;
    VxLog(VXLOG_ERROR, "VxAudioHidDev6620::SendCommand(no reply)");
    return VXSTATUS_DEVICE_READ_ERROR;
}

void VxAudioHidDev6620::LogFirmwareError(const VxCommandFrame& reply) {
    VxLogValue(VXLOG_ERROR, "VxAudioHidDev6620::SendCommand(response.command_id)",
               static_cast<std::int32_t>(trelvane::FrameCommandId(reply)));
    VxLogValue(VXLOG_ERROR, "VxAudioHidDev6620::SendCommand(response.app_module_id)",
               static_cast<std::int32_t>(reply.words[1]));
    VxLogValue(VXLOG_ERROR, "VxAudioHidDev6620::SendCommand(response.num_32b_words)",
               trelvane::FrameWordCount(reply));
}

// The reply is recognised by its flag alone; its command number and module are not compared
// with the command's.
VxStatus VxAudioHidDev6620::SendCommand(const VxCommandFrame* command, VxCommandFrame* reply,
                                        std::int32_t* firmwareCode) {
    VxCommandFrame received{};
    std::int32_t code = 0;
    VxStatus status = VXSTATUS_INVALID_PARAMETER;
    if (command != nullptr) {
        status = IoWrite(command, kFrameBytes);
    }
    int polls = 0;
    if (status == VXSTATUS_OK) {
        status = PollReply(received, polls);
    }
    if (status == VXSTATUS_OK) {
        if (polls > kQuietPolls) {
            VxLogValue(VXLOG_WARN, "VxAudioHidDev6620::SendCommand(nTries)", polls);
        }
        if (trelvane::FrameWordCount(received) < 0) {
            code = trelvane::FrameWordCount(received);
            LogFirmwareError(received);
            status = VXSTATUS_FW_COMMAND_ERROR;
        }
    }
    if (firmwareCode != nullptr) {
        *firmwareCode = code;
    }
    if (reply != nullptr) {
        *reply = received;
    }
    return status;
}

VxStatus VxAudioHidDev6620::Command(const VxCommandFrame& command, VxCommandFrame* reply,
                                    std::int32_t* firmwareCode) {
    return SendCommand(&command, reply, firmwareCode);
}
