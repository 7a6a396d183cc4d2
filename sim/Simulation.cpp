// SPDX-License-Identifier: MIT
#include "sim/Simulation.h"

#include <cstdlib>

#include "platform/Clock.h"
#include "platform/HidBackend.h"
#include "sim/SimulateOption.h"

namespace sim {

Simulation::~Simulation() {
    if (system_) {
        platform::SetHidBackend(nullptr);
    }
    if (virtualClock_ || scheduledClock_) {
        platform::SetClock(nullptr);
    }
}

std::string SimulatedDevices(const std::string& option) {
    if (!option.empty()) {
        return option;
    }
    const char* fromEnvironment = std::getenv(std::string(kSimulateEnvironmentVariable).c_str());
    return fromEnvironment != nullptr ? fromEnvironment : "";
}

bool Simulation::Start(const std::string& devices, bool realTime, std::string& error) {
    auto parsed = ParseSimulateOption(devices);
    if (!parsed.Ok()) {
        error = parsed.ErrorMessage();
        return false;
    }
    auto system = std::make_unique<SimHidSystem>();
    auto schedule = std::make_unique<PlugSchedule>(*system);
    auto plugged = PlugSimulatedDevices(*system, parsed.Value(), schedule.get());
    if (!plugged.Ok()) {
        error = plugged.ErrorMessage();
        return false;
    }
    system_ = std::move(system);
    schedule_ = std::move(schedule);
    platform::SetHidBackend(system_.get());
    InstallClock(realTime);
    schedule_->Start(platform::CurrentClock().Now());
    return true;
}

void Simulation::PassIdleTime(std::chrono::milliseconds elapsed) {
    if (!schedule_) {
        return;
    }
    if (virtualClock_) {
        virtualClock_->Advance(elapsed);
    }
    schedule_->RunDue(platform::CurrentClock().Now());
}

// Simulated time unless real time is asked for. Only with devices on a plug schedule is it
// wrapped in the clock that runs the schedule as time passes: every report's bus time is a
// sleep, which otherwise goes straight to the clock.
void Simulation::InstallClock(bool realTime) {
    platform::Clock* clock = &platform::SystemClock();
    if (!realTime) {
        virtualClock_ = std::make_unique<VirtualClock>();
        clock = virtualClock_.get();
    }
    if (!schedule_->Empty()) {
        scheduledClock_ = std::make_unique<ScheduledClock>(*clock, *schedule_);
        clock = scheduledClock_.get();
    }
    if (clock != &platform::SystemClock()) {
        platform::SetClock(clock);
    }
}

}  // namespace sim
