// SPDX-License-Identifier: MIT
// Report I/O of a device object: output and input reports on its interfaces, the control
// channel, and the device mutex that keeps a request and its answer together.

#include <algorithm>
#include <array>
#include <chrono>

#include "devlib/VxAudioHidDevice.h"
#include "devlib/VxLog.h"
#include "platform/Clock.h"
#include "platform/LastError.h"

namespace {

// Moves HID reports between the caller and the device, starting each queued transfer on the
// backend and then waiting for it with a time limit. Output reports leave through interface 0, and
// input reports come from the interface the caller picks. A read that fails on interface 0 sets
// answerOutstanding_, which makes the next DiscardStaleInput wait for the late answer, so
// discarding belongs before the write, and the matching read after it. The transfer methods do not
// take the device mutex themselves; a caller that needs request and answer kept together brackets
// them with AcquireDeviceMutex and ReleaseDeviceMutex.
constexpr std::uint32_t kIoError = VXLOG_IO | VXLOG_ERROR | VXLOG_OSERROR;
// VXLOG_IO alone shares no bit with VXLOG_FILTER_MASK (0x08 & 0xE7 is 0), so the error bit is what
// lets these lines through: 0x09 & 0xE7 is 1. It also puts the last-error value into the line.
constexpr std::uint32_t kIoWarning = VXLOG_IO | VXLOG_ERROR;
constexpr auto kMutexWait = std::chrono::milliseconds(5000);

platform::HidBackend& Hid() {
    return platform::CurrentHidBackend();
}

std::chrono::milliseconds Ms(std::int32_t ms) {
    return std::chrono::milliseconds(ms);
}

// Report lengths travel as 16-bit numbers.
std::size_t ReportLength(std::uint32_t length) {
    // A length of 0x10040 counts as 64 and 0x10000 as 0, which the read methods refuse as no room.
    return length & 0xFFFFu;
}

}  // namespace

// Two separate budgets bound the loop: resends counts waits that ran out, retries counts
// completions that failed. Without a write handle the loop is skipped and the write error set at
// the start is returned.
VxStatus VxAudioHidDevice::WriteOutputReport(const std::uint8_t* buffer, std::uint32_t length,
                                             std::uint32_t* written, std::uint32_t pauseMs) {
    platform::HidHandle handle = interfaces_[0].writeHandle;
    std::size_t transferred = 0;
    VxStatus status = VXSTATUS_DEVICE_WRITE_ERROR;
    std::span<const std::uint8_t> report(buffer, buffer != nullptr ? ReportLength(length) : 0);
    int retries = 0;
    int resends = 0;
    while (handle != platform::kInvalidHidHandle) {
        if (Hid().StartWrite(handle, report) == platform::IoStart::kFailed) {
            VxLog(kIoError, "WriteFile");
            break;
        }
        // The pause lies between start and wait, so it does not use up the write timeout, and it
        // is repeated for each new attempt.
        if (pauseMs != 0) {
            platform::SleepMs(pauseMs);
        }
        platform::IoWait wait = Hid().WaitIo(handle, Ms(writeTimeoutMs_), transferred);
        if (wait == platform::IoWait::kTimedOut) {
            // Not signalled in time: cancel and send the report again, within a bound.
            Hid().CancelIo(handle);
            if (++resends > kMaxWriteResends) {
                VxLog(kIoError, "WriteFile (no completion)");
                break;
            }
            continue;
        }
        if (wait == platform::IoWait::kCompleted) {
            status = VXSTATUS_OK;
            break;
        }
        ++retries;
        // The failure was counted just before, so writeRetries_ is the number of failures that
        // ends the loop: with 3, the first two are retried and the third gives up. Errors other
        // than ERROR_GEN_FAILURE end it at once.
        if (retries >= writeRetries_ || platform::GetLastError() != platform::ERROR_GEN_FAILURE) {
            VxLog(kIoError, "GetOverlappedResult::WriteFile");
            break;
        }
        VxLogValue(kIoError, "GetOverlappedResult::RetryWrite", retries);
        platform::SleepMs(static_cast<std::uint32_t>(writeRetryPauseMs_));
    }
    // A failed write reports 0 bytes, whatever count the last wait left in transferred.
    if (written != nullptr) {
        *written = status == VXSTATUS_OK ? static_cast<std::uint32_t>(transferred) : 0;
    }
    return status;
}

VxStatus VxAudioHidDevice::DeviceWriteReport(const std::uint8_t* buffer, std::uint32_t length,
                                             std::uint32_t* written) {
    return WriteOutputReport(buffer, length, written, 0);
}

// Reads until a report starts with the wanted ID, passing over others within a limit. The buffer
// is reused for each report, so after a failure it may hold an unexpected one.
VxStatus VxAudioHidDevice::ReadInputReport(std::uint32_t interfaceIndex, std::uint8_t reportId,
                                           std::uint8_t* buffer, std::uint32_t length,
                                           std::uint32_t* read) {
    VxStatus status = VXSTATUS_DEVICE_READ_ERROR;
    std::size_t transferred = 0;
    // A report is at least its ID byte; without room for it nothing can be read.
    bool usable =
        interfaceIndex < trelvane::kMaxInterfaces && buffer != nullptr && ReportLength(length) != 0;
    // Bad arguments select the invalid handle, which skips the loop and leads to the common exit
    // with a read error. The index is tested before interfaces_ is accessed.
    platform::HidHandle handle =
        usable ? interfaces_[interfaceIndex].readHandle : platform::kInvalidHidHandle;
    std::span<std::uint8_t> report(buffer, usable ? ReportLength(length) : 0);
    std::int32_t attempts = 0;
    int errorRounds = 0;
    while (handle != platform::kInvalidHidHandle) {
        if (Hid().StartRead(handle, report) == platform::IoStart::kFailed) {
            VxLog(kIoError, "ReadFile");
            break;
        }
        platform::IoWait wait = Hid().WaitIo(handle, Ms(readTimeoutMs_), transferred);
        if (wait == platform::IoWait::kTimedOut) {
            Hid().CancelIo(handle);
            transferred = 0;
            break;
        }
        if (wait == platform::IoWait::kFailed) {
            VxLog(kIoError, "GetOverlappedResult::ReadFile");
            platform::ErrorCode error = platform::GetLastError();
            bool gone = error == platform::ERROR_DEVICE_NOT_CONNECTED ||
                        error == platform::ERROR_GEN_FAILURE;
            // Failed waits have their own count, which later good reads do not reset; a vanished
            // device ends the loop without another round.
            if (gone || ++errorRounds > kMaxReadErrorRounds) {
                break;
            }
            continue;
        }
        ++attempts;
        // The length is tested first because a completion without bytes has put no ID into
        // buffer[0].
        if (transferred != 0 && buffer[0] == reportId) {
            status = VXSTATUS_OK;
            break;
        }
        // The limit is the number of unexpected reports passed over: with 3, a fourth one ends the
        // read.
        if (attempts > readAttemptLimit_) {
            VxLogValue(kIoWarning, "ReadInputReport: Exceeded allowed read attempts", attempts);
            break;
        }
        VxLogValue(kIoWarning, "ReadInputReport: Got unexpected report", buffer[0]);
    }
    // Interface 0 is the one DiscardStaleInput empties, and without a handle no read was tried, so
    // neither other case raises the flag.
    if (status != VXSTATUS_OK && interfaceIndex == 0 && handle != platform::kInvalidHidHandle) {
        // The answer may still come; it must not be taken for the next request's.
        answerOutstanding_ = true;
    }
    if (read != nullptr) {
        *read = static_cast<std::uint32_t>(transferred);
    }
    return status;
}

// A request's answer carries no sign of the request it answers, so whatever arrived before
// the request is read and dropped: a late answer to an earlier request or an unrelated report.
// After a read gave up, an answer may still be on its way: then the interface must also stay
// quiet for the late-answer window before the next request goes out.
void VxAudioHidDevice::DiscardStaleInput() {
    const platform::HidHandle handle = interfaces_[0].readHandle;
    if (handle == platform::kInvalidHidHandle) {
        return;
    }
    // With a wait of 0 just the reports already there are taken. The late-answer window applies to
    // each read in the loop, so a dropped report starts it again. The flag must be read here,
    // before the next line clears it.
    const auto wait = answerOutstanding_ ? Ms(kLateAnswerWindowMs) : Ms(0);
    answerOutstanding_ = false;
    std::array<std::uint8_t, 62> scratch{};
    const std::size_t length =
        std::min<std::size_t>(interfaces_[0].caps.inputReportLength, scratch.size());
    std::int32_t dropped = 0;
    // The bound keeps a device that reports without pause from holding the caller here: with a
    // limit of 3 at most four reports are dropped.
    for (std::int32_t i = 0; i <= readAttemptLimit_; ++i) {
        std::size_t transferred = 0;
        if (Hid().StartRead(handle, std::span(scratch.data(), length)) ==
            platform::IoStart::kFailed) {
            break;
        }
        const platform::IoWait outcome = Hid().WaitIo(handle, wait, transferred);
        // Running out of time is the normal end, meaning the interface is quiet. The pending read
        // must be cancelled, since it could otherwise take the coming answer and its buffer ends
        // with this function.
        if (outcome == platform::IoWait::kTimedOut) {
            Hid().CancelIo(handle);
        }
        if (outcome != platform::IoWait::kCompleted) {
            break;
        }
        ++dropped;
    }
    if (dropped != 0) {
        VxLogValue(kIoWarning, "ReadInputReport: Dropped stale reports", dropped);
    }
}

VxStatus VxAudioHidDevice::DeviceReadReport(std::uint8_t reportId, std::uint8_t* buffer,
                                            std::uint32_t length, std::uint32_t* read) {
    return ReadInputReport(0, reportId, buffer, length, read);
}

// Uses the handle passed in, not an interface record, and asks once without retry. Unusable
// arguments give VXSTATUS_INVALID_OPERATION, which tells them apart from a failed transfer.
VxStatus VxAudioHidDevice::DeviceGetInputReport(platform::HidHandle device, std::uint8_t* buffer,
                                                std::uint32_t length) {
    if (device == platform::kInvalidHidHandle || buffer == nullptr || ReportLength(length) == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    if (!Hid().GetInputReport(device, std::span(buffer, ReportLength(length)))) {
        VxLog(kIoError, "HidD_GetInputReport");
        return VXSTATUS_DEVICE_READ_ERROR;
    }
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDevice::AcquireDeviceMutex() {
    platform::DeviceMutex* mutex = interfaces_[0].mutex.get();
    if (mutex == nullptr) {
        return VXSTATUS_SYSTEM_ERROR;
    }
    if (mutex->Acquire(kMutexWait) == platform::MutexWait::kAcquired) {
        return VXSTATUS_OK;
    }
    VxLog(kIoError, "WaitForSingleObject(MUTEX, WAIT_TIMEOUT)");
    return VXSTATUS_SYSTEM_ERROR;
}

VxStatus VxAudioHidDevice::ReleaseDeviceMutex() {
    platform::DeviceMutex* mutex = interfaces_[0].mutex.get();
    // Without a mutex there is nothing to give back, so this succeeds where AcquireDeviceMutex
    // fails.
    if (mutex == nullptr) {
        return VXSTATUS_OK;
    }
    if (!mutex->Release()) {
        // Set before the log call, because VxLog prints the last-error value it finds.
        platform::SetLastError(platform::ERROR_NOT_OWNER);
        VxLog(kIoError, "ReleaseMutex");
        return VXSTATUS_SYSTEM_ERROR;
    }
    return VXSTATUS_OK;
}
