// SPDX-License-Identifier: MIT
// A helper thread moved off its creator's core starts elsewhere, and once running it may use
// every core its creator could.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <future>
#include <thread>

#include "platform/HelperPlacement.h"

namespace {

cpu_set_t AffinityOf(pthread_t thread) {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(pthread_getaffinity_np(thread, sizeof set, &set), 0);
    return set;
}

TEST(HelperPlacement, MovesTheHelperOffAndThenLetsItRunAnywhere) {
    const cpu_set_t creatorCores = AffinityOf(pthread_self());
    const platform::HelperPlacement placement;
    std::promise<void> moved;
    std::promise<cpu_set_t> widened;
    std::jthread helper([&] {
        moved.get_future().wait();
        placement.AllowEveryCore();
        widened.set_value(AffinityOf(pthread_self()));
    });
    placement.MoveOffThisCore(helper.native_handle());
    const cpu_set_t whileMoved = AffinityOf(helper.native_handle());
    moved.set_value();
    const cpu_set_t afterwards = widened.get_future().get();

    if (CPU_COUNT(&creatorCores) > 1) {
        // One core fewer: the one the creator ran on (which may have changed since, so it is
        // not named here).
        cpu_set_t both;
        CPU_AND(&both, &whileMoved, &creatorCores);
        EXPECT_TRUE(CPU_EQUAL(&both, &whileMoved));
        EXPECT_EQ(CPU_COUNT(&whileMoved), CPU_COUNT(&creatorCores) - 1);
    } else {
        // A single core: there is nowhere else to go, and the helper stays where it may run.
        EXPECT_TRUE(CPU_EQUAL(&whileMoved, &creatorCores));
    }
    EXPECT_TRUE(CPU_EQUAL(&afterwards, &creatorCores));
}

}  // namespace
