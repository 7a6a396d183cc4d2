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
    if (clock_) {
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
    auto plugged = PlugSimulatedDevices(*system, parsed.Value());
    if (!plugged.Ok()) {
        error = plugged.ErrorMessage();
        return false;
    }
    system_ = std::move(system);
    platform::SetHidBackend(system_.get());
    if (!realTime) {
        clock_ = std::make_unique<VirtualClock>();
        platform::SetClock(clock_.get());
    }
    return true;
}

}  // namespace sim
