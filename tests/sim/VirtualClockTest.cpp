// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "sim/VirtualClock.h"

namespace {

using namespace std::chrono_literals;

// 5 + 100 + 20 gives 125 ms: Advance moves the time without counting as slept, and a negative
// sleep changes neither figure.
TEST(SimVirtualClock, SleepAdvancesTheTimeAndCountsAsSlept) {
    sim::VirtualClock clock(5ms);
    clock.Sleep(100ms);
    clock.Advance(20ms);
    clock.Sleep(-3ms);
    EXPECT_EQ(clock.Now(), 125ms);
    EXPECT_EQ(clock.TotalSlept(), 100ms);
    clock.ResetSlept();
    EXPECT_EQ(clock.TotalSlept(), 0ms);
}

}  // namespace
