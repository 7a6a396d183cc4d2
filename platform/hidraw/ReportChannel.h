// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/hidraw/ReportFraming.h"

// Report transfers on one open hidraw node for one top-level collection, with the seam's
// start, wait and cancel steps.
//
// Reads: the node is opened non-blocking; a wait polls it until an input report of the
// collection arrives (reports of other collections are read and dropped) or the time-out
// passes. A hang-up or error on the node means the device left.
//
// Writes: a hidraw write blocks until the device took the report (or the kernel's own USB
// time-out of a few seconds passed), so each channel hands its writes to a writer thread of its
// own and a wait waits for that thread up to the time-out. A cancelled write still runs to its
// end in the kernel; the next write starts once it has.
//
// Thread-safe; the descriptor is closed (after the writer thread ended) on destruction.
namespace platform::hidraw {

class ReportChannel {
  public:
    using Duration = HidBackend::Duration;

    // Takes over `fd`. `deviceGone` tells, after a transfer failed, whether the node has left.
    ReportChannel(int fd, CollectionReports reports, std::function<bool()> deviceGone);
    ~ReportChannel();
    ReportChannel(const ReportChannel&) = delete;
    ReportChannel& operator=(const ReportChannel&) = delete;

    IoStart StartWrite(std::span<const std::uint8_t> report);
    IoStart StartRead(std::span<std::uint8_t> buffer);
    IoWait WaitIo(Duration timeout, std::size_t& transferred);
    void CancelIo();

    int Fd() const { return fd_; }
    const CollectionReports& Reports() const { return reports_; }

    // How long a write waits for a cancelled one still in the kernel before it gives up.
    static constexpr std::chrono::seconds kWriterDrainLimit{10};

  private:
    enum class Pending { kNone, kWrite, kRead };
    enum class WriterState { kIdle, kQueued, kRunning };
    using Lock = std::unique_lock<std::mutex>;

    void WriterLoop();
    IoWait WaitWrite(Lock& lock, Duration timeout, std::size_t& transferred);
    IoWait WaitRead(Lock& lock, Duration timeout, std::size_t& transferred);
    IoWait Failed(Lock& lock, ErrorCode code, int errnoValue = 0);

    const int fd_;
    const CollectionReports reports_;
    const std::function<bool()> deviceGone_;

    std::mutex mutex_;
    std::condition_variable changed_;
    Pending pending_ = Pending::kNone;
    std::uint64_t transfer_ = 0;  // tells a transfer from a later one

    // The pending read.
    std::span<std::uint8_t> readBuffer_;
    std::vector<std::uint8_t> scratch_;

    // The writer thread and its job.
    std::thread writer_;
    bool stopping_ = false;
    WriterState writerState_ = WriterState::kIdle;
    std::vector<std::uint8_t> job_;
    std::uint64_t jobNumber_ = 0;   // the last job handed to the writer
    std::uint64_t doneNumber_ = 0;  // the last job it finished
    long doneResult_ = 0;           // its byte count, or -1
    int doneErrno_ = 0;
    std::uint64_t pendingJob_ = 0;  // the job the pending write waits for
};

}  // namespace platform::hidraw
