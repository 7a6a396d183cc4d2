/*
 * Installs a simulated HID system as the platform's backend and, unless real time is asked for, a
 * virtual clock; the destructor takes both out again.
 */
#include "cli/Simulation.h"

#include "platform/Clock.h"
#include "platform/HidBackend.h"
#include "sim/SimulateOption.h"

namespace cli {

Simulation::~Simulation() {
    // Uninstalled before the members are destroyed, so the platform keeps no dangling pointer.
    if (system_) {
        platform::SetHidBackend(nullptr);
    }
    if (clock_) {
        platform::SetClock(nullptr);
    }
}

bool Simulation::Start(const std::string& devices, bool realTime, std::string& error) {
    auto parsed = sim::ParseSimulateOption(devices);
    if (!parsed.Ok()) {
        error = parsed.ErrorMessage();
        return false;
    }
    auto system = std::make_unique<sim::SimHidSystem>();
    auto plugged = sim::PlugSimulatedDevices(*system, parsed.Value());
    if (!plugged.Ok()) {
        error = plugged.ErrorMessage();
        return false;
    }
    // Stored only after parsing and plugging succeeded; a failed Start installs nothing.
    system_ = std::move(system);
    platform::SetHidBackend(system_.get());
    if (!realTime) {
        clock_ = std::make_unique<sim::VirtualClock>();
        platform::SetClock(clock_.get());
    }
    return true;
}

}  // namespace cli
