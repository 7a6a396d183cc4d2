// SPDX-License-Identifier: MIT
#include "platform/hidraw/ReportChannel.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/hidraw/ErrorMapping.h"

namespace platform::hidraw {

namespace {

using Clock = std::chrono::steady_clock;

// The largest report the kernel hands to a hidraw reader.
constexpr std::size_t kMaxRawReport = 16384;
// The longest timeout WaitIo honours; a longer one is cut to this and then ends as an ordinary
// timeout.
constexpr ReportChannel::Duration kLongestWait = std::chrono::hours(24 * 365);

template <typename T>
T Fail(ErrorCode code, T result, int errnoValue = 0) {
    SetLastError(code, errnoValue);
    return result;
}

// A deadline already passed becomes a zero wait, so ppoll still checks once instead of rejecting a
// negative time. 1.5 s gives tv_sec 1 and tv_nsec 500000000.
timespec ToTimespec(Clock::duration remaining) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::max(remaining, Clock::duration::zero()))
                        .count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return ts;
}

}  // namespace

// Takes over fd, which the destructor closes. deviceGone may be empty; it is asked only after a
// failed system call, to help choose the error code.
ReportChannel::ReportChannel(int fd, CollectionReports reports, std::function<bool()> deviceGone)
    : fd_(fd), reports_(std::move(reports)), deviceGone_(std::move(deviceGone)) {}

// The writer uses fd_, so it is joined before the descriptor is closed. A job still queued is
// written first, and a write in progress is waited for.
ReportChannel::~ReportChannel() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

IoStart ReportChannel::StartWrite(std::span<const std::uint8_t> report) {
    Lock lock(mutex_);
    // A transfer that timed out still counts as pending, so it must be completed or cancelled
    // before the next one starts.
    if (pending_ != Pending::kNone) {
        return Fail(ERROR_BUSY, IoStart::kFailed);
    }
    const ErrorCode check = CheckOutput(reports_, report);
    if (check != ERROR_SUCCESS) {
        return Fail(check, IoStart::kFailed);
    }
    // A cancelled write may still be in the kernel: the next one follows it.
    if (!changed_.wait_for(lock, kWriterDrainLimit,
                           [this] { return writerState_ == WriterState::kIdle; })) {
        return Fail(ERROR_BUSY, IoStart::kFailed);
    }
    // The first write starts the thread and later ones reuse it; a channel that just reads never
    // has one.
    if (!writer_.joinable()) {
        writer_ = std::thread([this] { WriterLoop(); });
    }
    // The report is copied, so the caller's buffer is free again once this returns.
    job_.assign(report.begin(), report.end());
    pendingJob_ = ++jobNumber_;
    writerState_ = WriterState::kQueued;
    pending_ = Pending::kWrite;
    ++transfer_;
    lock.unlock();
    changed_.notify_all();
    return IoStart::kPending;
}

void ReportChannel::WriterLoop() {
    Lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || writerState_ == WriterState::kQueued; });
        // Testing for a queued job rather than for stopping_ lets the last job go out before the
        // thread ends.
        if (writerState_ != WriterState::kQueued) {
            return;  // stopping with nothing to write
        }
        writerState_ = WriterState::kRunning;
        // The bytes move to a local so that the write can run unlocked, leaving other calls free
        // to wait or cancel meanwhile.
        const std::vector<std::uint8_t> bytes = std::move(job_);
        job_.clear();
        lock.unlock();
        ssize_t n = 0;
        do {
            n = ::write(fd_, bytes.data(), bytes.size());
        } while (n < 0 && errno == EINTR);
        // Saved before locking again, which could change errno.
        const int error = n < 0 ? errno : 0;
        lock.lock();
        // jobNumber_ still names this job, because StartWrite raises it only once the writer is
        // idle.
        doneNumber_ = jobNumber_;
        doneResult_ = static_cast<long>(n);
        doneErrno_ = error;
        writerState_ = WriterState::kIdle;
        changed_.notify_all();
    }
}

IoStart ReportChannel::StartRead(std::span<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    if (pending_ != Pending::kNone) {
        return Fail(ERROR_BUSY, IoStart::kFailed);
    }
    if (reports_.inputLength == 0) {
        return Fail(ERROR_INVALID_PARAMETER, IoStart::kFailed);
    }
    if (buffer.size() < reports_.inputLength) {
        return Fail(ERROR_INSUFFICIENT_BUFFER, IoStart::kFailed);
    }
    if (scratch_.empty()) {
        scratch_.resize(std::max<std::size_t>(kMaxRawReport, reports_.inputLength));
    }
    // Only a view is kept and no input is read yet: WaitIo does the reading, so the caller's
    // buffer must stay alive until the transfer completes, fails or is cancelled.
    readBuffer_ = buffer;
    pending_ = Pending::kRead;
    ++transfer_;
    return IoStart::kPending;
}

IoWait ReportChannel::WaitIo(Duration timeout, std::size_t& transferred) {
    transferred = 0;
    // A deadline stays representable on the steady clock, whatever the caller asks for.
    timeout = std::clamp(timeout, Duration::zero(), kLongestWait);
    Lock lock(mutex_);
    switch (pending_) {
        case Pending::kWrite:
            return WaitWrite(lock, timeout, transferred);
        case Pending::kRead:
            return WaitRead(lock, timeout, transferred);
        case Pending::kNone:
            break;
    }
    return Fail(ERROR_INVALID_PARAMETER, IoWait::kFailed);
}

// Unlike a timeout, this ends the transfer, so a new one may start at once. The lock is released
// before the error is recorded.
IoWait ReportChannel::Failed(Lock& lock, ErrorCode code, int errnoValue) {
    pending_ = Pending::kNone;
    readBuffer_ = {};
    lock.unlock();
    return Fail(code, IoWait::kFailed, errnoValue);
}

IoWait ReportChannel::WaitWrite(Lock& lock, Duration timeout, std::size_t& transferred) {
    // Both numbers are remembered because pending_ alone cannot reveal a cancel followed by a new
    // write. If this is transfer 7, the cancel makes it 8 and the new write 9, so this waiter sees
    // that its own is over.
    const std::uint64_t job = pendingJob_;
    const std::uint64_t transfer = transfer_;
    const bool done = changed_.wait_for(lock, timeout, [&] {
        return doneNumber_ >= job || pending_ != Pending::kWrite || transfer_ != transfer;
    });
    // Tested before `done`, so that a cancelled transfer is reported as aborted and not as timed
    // out or completed.
    if (pending_ != Pending::kWrite || transfer_ != transfer) {
        return Fail(ERROR_OPERATION_ABORTED, IoWait::kFailed);
    }
    if (!done) {
        return Fail(ERROR_SEM_TIMEOUT, IoWait::kTimedOut);  // stays pending until cancelled
    }
    pending_ = Pending::kNone;
    if (doneResult_ < 0) {
        // Copied while locked, since the next job overwrites doneErrno_.
        const int error = doneErrno_;
        lock.unlock();
        return Fail(TransferError(error, deviceGone_ && deviceGone_()), IoWait::kFailed, error);
    }
    transferred = static_cast<std::size_t>(doneResult_);
    return IoWait::kCompleted;
}

IoWait ReportChannel::WaitRead(Lock& lock, Duration timeout, std::size_t& transferred) {
    const std::uint64_t transfer = transfer_;
    // Fixed once for the whole wait, so signals and other collections' reports do not extend it.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    for (;;) {
        // Unlocked while polling so that CancelIo can get in; the check after locking again
        // notices it before any report is taken from the node.
        lock.unlock();
        pollfd entry{fd_, POLLIN, 0};
        const timespec wait = ToTimespec(deadline - Clock::now());
        const int ready = ::ppoll(&entry, 1, &wait, nullptr);
        const int pollError = ready < 0 ? errno : 0;
        lock.lock();
        if (pending_ != Pending::kRead || transfer_ != transfer) {
            return Fail(ERROR_OPERATION_ABORTED, IoWait::kFailed);
        }
        if (ready < 0) {
            if (pollError == EINTR) {
                continue;
            }
            return Failed(lock, TransferError(pollError, deviceGone_ && deviceGone_()), pollError);
        }
        if (ready == 0) {
            return Fail(ERROR_SEM_TIMEOUT, IoWait::kTimedOut);  // stays pending until cancelled
        }
        if ((entry.revents & POLLNVAL) != 0) {
            return Failed(lock, ERROR_INVALID_HANDLE);
        }
        if ((entry.revents & (POLLHUP | POLLERR)) != 0) {
            // The kernel reports a removed device this way; reports still queued are dropped,
            // as every later transfer fails.
            return Failed(lock, ERROR_DEVICE_NOT_CONNECTED);
        }
        // Read into scratch_ because the report may belong to another collection, and the caller's
        // buffer must stay untouched until BelongsTo has accepted it. The lock is held, so a
        // cancel cannot withdraw readBuffer_ before delivery.
        const ssize_t n = ::read(fd_, scratch_.data(), scratch_.size());
        if (n == 0) {
            return Failed(lock, ERROR_DEVICE_NOT_CONNECTED);
        }
        if (n < 0) {
            const int error = errno;
            // No report was there after all, or a signal came first: poll again for what is left
            // of the time.
            if (error == EAGAIN || error == EINTR) {
                continue;
            }
            return Failed(lock, TransferError(error, deviceGone_ && deviceGone_()), error);
        }
        const std::span<const std::uint8_t> raw(scratch_.data(), static_cast<std::size_t>(n));
        if (!BelongsTo(reports_, raw)) {
            continue;  // another collection's report
        }
        transferred = DeliverInput(reports_, raw, readBuffer_);
        pending_ = Pending::kNone;
        readBuffer_ = {};
        return IoWait::kCompleted;
    }
}

// Gives up the transfer without stopping a write already handed to the writer, whose report may
// still go out; StartWrite waits for that one. Raising transfer_ tells a waiter that its transfer
// is over, even if another has started since.
void ReportChannel::CancelIo() {
    std::lock_guard lock(mutex_);
    pending_ = Pending::kNone;
    readBuffer_ = {};
    ++transfer_;
}

}  // namespace platform::hidraw
