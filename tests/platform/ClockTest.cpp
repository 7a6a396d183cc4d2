// SPDX-License-Identifier: MIT
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Checks that sleeps and time readings go through whichever clock is installed; this one stands
// still until Sleep adds the requested duration, so waits of 100 and 20 ms read as exactly 120.
class StepClock final : public platform::Clock {
  public:
    Duration Now() noexcept override { return now; }
    void Sleep(Duration duration) noexcept override { now += duration; }
    Duration now{0};
};

TEST(Clock, WaitsGoThroughTheInstalledClock) {
    StepClock clock;
    platform::SetClock(&clock);
    platform::SleepMs(100);
    platform::SleepMs(20);
    EXPECT_EQ(clock.now, 120ms);
    EXPECT_EQ(platform::NowMs(), 120u);
    // Puts the system clock back before clock goes out of scope.
    platform::SetClock(nullptr);
    EXPECT_EQ(&platform::CurrentClock(), &platform::SystemClock());
}

TEST(Clock, SystemClockIsMonotonicAndSleeps) {
    auto before = platform::SystemClock().Now();
    platform::SleepMs(2);
    EXPECT_GE(platform::SystemClock().Now() - before, 2ms);
}

}  // namespace
