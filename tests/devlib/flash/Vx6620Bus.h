// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "devlib/flash/VxAudioHidDev6620.h"
#include "sim/Vx6620Firmware.h"
#include "tests/support/SimulatedBus.h"

// The default simulated VX6620's options with one change.
inline sim::PresetOptions With(const std::function<void(sim::PresetOptions&)>& change) {
    sim::PresetOptions options;
    change(options);
    return options;
}

// A simulated VX6620 alone on the bus and the library's object for it, its recording cleared
// after the connection.
class Vx6620Bus : public SimulatedBus {
  protected:
    struct Device {
        std::shared_ptr<sim::Vx6620Firmware> sim;
        DevicePtr device;
        VxAudioHidDev6620* vx = nullptr;
    };

    Device Attach(sim::PresetOptions options = {}) {
        Attached attached = AttachOnly(sim::Family::kVx6620, std::move(options));
        Device d{std::dynamic_pointer_cast<sim::Vx6620Firmware>(attached.sim),
                 std::move(attached.device), nullptr};
        d.vx = dynamic_cast<VxAudioHidDev6620*>(d.device.get());
        EXPECT_NE(d.sim, nullptr);
        EXPECT_NE(d.vx, nullptr);
        d.sim->ClearRecording();
        return d;
    }
};
