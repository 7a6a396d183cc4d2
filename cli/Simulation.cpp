#include "cli/Simulation.h"

#include "platform/HidBackend.h"
#include "sim/SimulateOption.h"

namespace cli {

Simulation::~Simulation() {
    if (system_) {
        platform::SetHidBackend(nullptr);
    }
}

bool Simulation::Start(const std::string& devices, std::string& error) {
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
    system_ = std::move(system);
    platform::SetHidBackend(system_.get());
    return true;
}

}  // namespace cli
