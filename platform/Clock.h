// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>

// Every wait of the library goes through this clock: sleeps between polls and the time-outs of
// report transfers. The system clock is used unless another one is installed, which lets the
// simulator run on a virtual clock where a 100 ms time-out costs no real time.
namespace platform {

class Clock {
  public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;

    // Monotonic time since an arbitrary fixed point.
    virtual Duration Now() noexcept = 0;

    // Blocks the calling thread for the given time (or, on a virtual clock, advances it).
    virtual void Sleep(Duration duration) noexcept = 0;
};

// The monotonic system clock.
Clock& SystemClock() noexcept;

// Installs the clock used by every later wait; nullptr restores the system clock.
void SetClock(Clock* clock) noexcept;

// The clock in use.
Clock& CurrentClock() noexcept;

// Sleeps for the given number of milliseconds on the current clock.
void SleepMs(std::uint32_t milliseconds) noexcept;

// Milliseconds elapsed on the current clock since its fixed point.
std::uint64_t NowMs() noexcept;

}  // namespace platform
