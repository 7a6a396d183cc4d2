// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

// The per-device lock that keeps a request report and its answer together. Recursive for the
// thread that holds it; a timed wait goes through the platform clock, so a virtual clock can
// run it out without real waiting.
namespace platform {

enum class MutexWait {
    kAcquired,
    kTimedOut,
};

class DeviceMutex {
  public:
    MutexWait Acquire(std::chrono::milliseconds timeout);

    // False when the calling thread does not hold the mutex.
    bool Release();

  private:
    std::recursive_mutex mutex_;
    std::mutex ownerMutex_;
    std::thread::id owner_;
    unsigned depth_ = 0;
};

}  // namespace platform
