// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "devlib/Discovery.h"

// The HID interfaces that arrive, in order, for a loop that takes the devices as they come: a
// production line waiting for the next board. Safe to use from several threads.
namespace cli {

class ArrivalWatch {
  public:
    ArrivalWatch() = default;
    ~ArrivalWatch();
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // Registers for arrival and removal notifications; the interfaces of supported devices
    // present now count as arrived, in the system's order.
    VxStatus Start();

    // The oldest arrived interface not yet taken, passing over those in `busy` (boards still
    // in progress, whose arrivals stay queued). An interface that left again before it was
    // taken is not handed out.
    std::optional<std::string> Take(const std::set<std::string>& busy = {});

    // Done with the device on this interface: arrivals of it since it was taken were its own
    // (a restart during the operation) and are dropped.
    void Forget(const std::string& path);

    // The same, just before the device is reset: its next arrival (within a while) is its
    // return, not a new device. CancelReturn when no reset took place after all.
    void ExpectReturn(const std::string& path);
    void CancelReturn(const std::string& path);

  private:
    static void OnChange(void* context, trelvane::DeviceChange change, const char16_t* path);
    void Arrived(const std::string& path);
    void Removed(const std::string& path);

    std::mutex mutex_;
    bool registered_ = false;
    std::deque<std::string> arrived_;
    std::map<std::string, std::uint64_t> returning_;  // path, until when (platform clock, ms)
};

}  // namespace cli
