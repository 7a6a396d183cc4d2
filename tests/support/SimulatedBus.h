// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "devlib/Discovery.h"
#include "devlib/VxAudioHidDevice.h"
#include "platform/Clock.h"
#include "platform/HidBackend.h"
#include "sim/DevicePresets.h"
#include "sim/SimHidSystem.h"
#include "sim/VirtualClock.h"
#include "tests/support/Bytes.h"

using namespace std::chrono_literals;

// Releases the caller's reference of a connected device.
struct DeviceReleaser {
    void operator()(IVxAudioHidDev* device) const { device->Release(); }
};
using DevicePtr = std::unique_ptr<IVxAudioHidDev, DeviceReleaser>;

// The library on a simulated HID system and a virtual clock, reached through the same seam a
// real device is.
class SimulatedBus : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetClock(&clock);
        platform::SetHidBackend(&hid);
    }
    void TearDown() override {
        VxDisconnect();
        platform::SetHidBackend(nullptr);
        platform::SetClock(nullptr);
    }

    std::shared_ptr<sim::SimDevice> Plug(sim::Family family, sim::PresetOptions options = {}) {
        auto device = sim::MakePresetDevice(family, options);
        plugged_.push_back(hid.Plug(device));
        return device;
    }

    // A new device of the family, alone on the bus, and the library connected to it: each
    // case of a table starts from a clean device.
    struct Attached {
        std::shared_ptr<sim::SimDevice> sim;
        DevicePtr device;
    };
    Attached AttachOnly(sim::Family family, sim::PresetOptions options = {}) {
        return AttachOnly(sim::MakePresetDevice(family, std::move(options)));
    }

    // The same with a device prepared by the test (its memories set up before it arrives).
    Attached AttachOnly(std::shared_ptr<sim::SimDevice> device) {
        for (auto id : plugged_) {
            hid.Unplug(id);
        }
        plugged_.clear();
        plugged_.push_back(hid.Plug(device));
        Attached attached{std::move(device), ConnectAny()};
        EXPECT_TRUE(attached.device);
        return attached;
    }

    // Connects like the application does, keeping the caller's reference only.
    DevicePtr ConnectAny(VxDeviceType type = VXDEV_ANY, VxStatus* status = nullptr) {
        VxStatus ignored = VXSTATUS_OK;
        DevicePtr device(VxConnectByType(type, status != nullptr ? status : &ignored));
        VxDisconnect();
        return device;
    }

    // The base class behind the interface, for the library-internal steps.
    static VxAudioHidDevice& Base(IVxAudioHidDev* device) {
        return dynamic_cast<VxAudioHidDevice&>(*device);
    }

    sim::VirtualClock clock;
    sim::SimHidSystem hid;

    // The id of the device plugged last.
    sim::SimHidSystem::DeviceId LastPlugged() const { return plugged_.back(); }

  private:
    std::vector<sim::SimHidSystem::DeviceId> plugged_;
};
