// SPDX-License-Identifier: MIT
#include "sim/VirtualClock.h"

#include <algorithm>

namespace sim {

namespace {

// Keeps simulated time in two atomic counters, the current time and the part of it spent in Sleep.
// Sleep and Advance both clamp through this helper, so a negative duration cannot turn time back.
std::int64_t NonNegativeNs(platform::Clock::Duration duration) noexcept {
    return std::max<std::int64_t>(duration.count(), 0);
}

}  // namespace

VirtualClock::VirtualClock(Duration start) noexcept : nowNs_(start.count()) {}

VirtualClock::Duration VirtualClock::Now() noexcept {
    return Duration{nowNs_.load()};
}

void VirtualClock::Sleep(Duration duration) noexcept {
    const std::int64_t ns = NonNegativeNs(duration);
    // Two separate atomic steps: another thread can see the slept total grow first.
    sleptNs_.fetch_add(ns);
    nowNs_.fetch_add(ns);
}

void VirtualClock::Advance(Duration duration) noexcept {
    nowNs_.fetch_add(NonNegativeNs(duration));
}

VirtualClock::Duration VirtualClock::TotalSlept() const noexcept {
    return Duration{sleptNs_.load()};
}

void VirtualClock::ResetSlept() noexcept {
    sleptNs_.store(0);
}

}  // namespace sim
