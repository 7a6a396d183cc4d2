// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <thread>

// Where a thread that shares work with its creator runs. A thread just started is queued on its
// creator's core, where it may wait milliseconds until the scheduler moves it; moved off that
// core at once, it starts on another while its creator works on.
namespace platform {

class HelperPlacement {
  public:
    // Remembers the cores the calling thread may run on.
    HelperPlacement() noexcept;

    // Keeps `helper`, just started, off the core the calling thread runs on, if another of the
    // remembered cores is free to take it. Does nothing where the system cannot say or do so.
    void MoveOffThisCore(std::thread::native_handle_type helper) const noexcept;

    // Called first by the helper: lets it run on every remembered core again, so that it is
    // not held to one while the machine's load changes.
    void AllowEveryCore() const noexcept;

  private:
    std::array<std::uint64_t, 16> cores_{};  // a CPU set, one bit per core
    bool known_ = false;
};

}  // namespace platform
