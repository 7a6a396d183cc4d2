// SPDX-License-Identifier: MIT
#include "platform/DeviceMutex.h"

#include <thread>

#include "platform/Clock.h"

namespace platform {

MutexWait DeviceMutex::Acquire(std::chrono::milliseconds timeout) {
    Clock& clock = CurrentClock();
    const auto deadline = clock.Now() + timeout;
    // The lock is tried before the deadline is checked, so a zero timeout still gets one attempt.
    while (!mutex_.try_lock()) {
        if (clock.Now() >= deadline) {
            return MutexWait::kTimedOut;
        }
        clock.Sleep(std::chrono::milliseconds(1));
    }
    // owner_ and depth_ have their own lock because Release reads them before it knows whether the
    // caller holds mutex_.
    std::lock_guard guard(ownerMutex_);
    owner_ = std::this_thread::get_id();
    ++depth_;
    return MutexWait::kAcquired;
}

bool DeviceMutex::Release() {
    {
        std::lock_guard guard(ownerMutex_);
        if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
            return false;
        }
        if (--depth_ == 0) {
            owner_ = std::thread::id();
        }
    }
    // Each Acquire needs its own unlock, nested ones included.
    mutex_.unlock();
    return true;
}

}  // namespace platform
