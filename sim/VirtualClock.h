// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Clock.h"

// A clock for tests and simulated runs: Sleep advances the clock's time at once instead of
// waiting, so a 100 ms time-out costs no real time while a test can still see how long the code
// under test waited. Safe to use from several threads.
namespace sim {

class VirtualClock final : public platform::Clock {
  public:
    explicit VirtualClock(Duration start = Duration{0}) noexcept;

    Duration Now() noexcept override;

    // Advances the time by the duration and counts it as slept. Negative durations count as 0.
    void Sleep(Duration duration) noexcept override;

    // Moves the time forward without counting it as slept (time passing outside the code
    // under test).
    void Advance(Duration duration) noexcept;

    // The total of every Sleep since construction or the last ResetSlept.
    Duration TotalSlept() const noexcept;
    void ResetSlept() noexcept;

  private:
    std::atomic<std::int64_t> nowNs_;
    std::atomic<std::int64_t> sleptNs_{0};
};

}  // namespace sim
