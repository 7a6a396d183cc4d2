// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "sim/PlugSchedule.h"
#include "sim/SimHidSystem.h"
#include "sim/VirtualClock.h"

namespace sim {

// Simulated devices in place of real ones, for as long as it lives: the simulated HID system
// becomes the library's HID backend and the devices of the option text are plugged into it.
// Every program starts its --simulate devices through it.
// Unless asked for real time, the library then runs on simulated time: its pauses, time-outs
// and the devices' bus latency pass at once, so an operation that takes a real device an hour
// (an EEPROM written a byte a report) ends in seconds. Devices with a plug timing arrive and
// leave as time passes on the platform clock (sleeps); a program that waits for them sleeps on
// it.
class Simulation {
  public:
    Simulation() = default;
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Plugs the devices of a --simulate text; false with a message when the text is wrong.
    bool Start(const std::string& devices, bool realTime, std::string& error);

    // Time that passes while the program waits for its user, for a window whose event loop does
    // not sleep on the platform clock: added to simulated time, and the plug schedule runs.
    void PassIdleTime(std::chrono::milliseconds elapsed);

    // The simulated HID system once started (null before), for a test that plugs and unplugs.
    SimHidSystem* System() const { return system_.get(); }

  private:
    void InstallClock(bool realTime);

    std::unique_ptr<SimHidSystem> system_;
    std::unique_ptr<VirtualClock> virtualClock_;
    std::unique_ptr<PlugSchedule> schedule_;
    std::unique_ptr<ScheduledClock> scheduledClock_;
};

// The devices to simulate: the --simulate option's text, else the TRELVANE_SIMULATE environment
// variable's, else none (empty).
std::string SimulatedDevices(const std::string& option);

}  // namespace sim
