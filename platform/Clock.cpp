// SPDX-License-Identifier: MIT
#include "platform/Clock.h"

#include <atomic>
#include <thread>

namespace platform {

namespace {

class MonotonicClock final : public Clock {
  public:
    Duration Now() noexcept override {
        return std::chrono::duration_cast<Duration>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    void Sleep(Duration duration) noexcept override { std::this_thread::sleep_for(duration); }
};

// Null stands for the system clock, so CurrentClock works before any call to SetClock.
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& SystemClock() noexcept {
    static MonotonicClock clock;
    return clock;
}

void SetClock(Clock* clock) noexcept {
    // Release pairs with the acquire in CurrentClock: a thread that sees the new pointer also sees
    // the clock it points to fully built. Only the pointer is kept, so the clock must outlive its
    // use.
    g_clock.store(clock, std::memory_order_release);
}

Clock& CurrentClock() noexcept {
    Clock* clock = g_clock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : SystemClock();
}

void SleepMs(std::uint32_t milliseconds) noexcept {
    CurrentClock().Sleep(std::chrono::milliseconds(milliseconds));
}

std::uint64_t NowMs() noexcept {
    // The cast truncates: 1,999,999 ns gives 1 ms.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(CurrentClock().Now());
    return static_cast<std::uint64_t>(elapsed.count());
}

}  // namespace platform
