// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "sim/SimHidSystem.h"

// Devices that arrive, leave and come back at set moments of a simulated run, as on a
// production line where one board after another is plugged in and pulled out again.
namespace sim {

class PlugSchedule {
  public:
    using Duration = platform::Clock::Duration;

    explicit PlugSchedule(SimHidSystem& system) : system_(system) {}

    // When a device is plugged in, pulled out and plugged back in.
    struct Times {
        Duration arrive{0};             // since the schedule started
        std::optional<Duration> leave;  // pulled this long after it arrived
        // Plugged back in (with its memories as they were) this long after it left the bus,
        // whether it was pulled by the schedule or left on its own (a removal fault). Once.
        std::optional<Duration> back;
    };

    // Adds a device; nothing happens to it before Start.
    void Add(std::shared_ptr<SimDevice> device, const Times& times);

    bool Empty();

    // Times count from `now`; whatever is due at once happens at once.
    void Start(Duration now);

    // Carries out every arrival, removal and return due at `now`, in the order they are due.
    // Safe from any thread; a call made while another is carrying out events returns at once.
    void RunDue(Duration now);

  private:
    enum class State { kWaiting, kPlugged, kGone, kDone };

    struct Entry {
        std::shared_ptr<SimDevice> device;
        Times times;
        State state = State::kWaiting;
        SimHidSystem::DeviceId id = 0;
        std::optional<Duration> leaveAt;
        std::optional<Duration> backAt;
    };

    // The time the entry's next event is due, if it has one.
    std::optional<Duration> NextDue(const Entry& entry) const;
    void Advance(Entry& entry, Duration now);
    void NoteDepartures(Duration now);

    SimHidSystem& system_;
    std::recursive_mutex mutex_;
    bool running_ = false;
    std::optional<Duration> start_;
    std::vector<Entry> entries_;
};

// A clock that lets the schedule's due events happen whenever time passes on it: every sleep
// (the library's pauses and time-outs, the bus time of a report, a waiting loop) ends with
// them. Sleeps happen outside the simulated HID system's lock, so the events may plug and
// unplug devices.
class ScheduledClock final : public platform::Clock {
  public:
    ScheduledClock(platform::Clock& inner, PlugSchedule& schedule)
        : inner_(inner), schedule_(schedule) {}

    Duration Now() noexcept override { return inner_.Now(); }
    void Sleep(Duration duration) noexcept override;

  private:
    platform::Clock& inner_;
    PlugSchedule& schedule_;
};

}  // namespace sim
