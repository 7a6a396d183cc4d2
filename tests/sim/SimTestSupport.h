// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/HidBackend.h"
#include "platform/LastError.h"
#include "sim/DevicePresets.h"
#include "sim/SimHidSystem.h"
#include "sim/VirtualClock.h"
#include "tests/support/Bytes.h"

namespace simtest {

using namespace std::chrono_literals;

// A simulated HID system on a virtual clock, reached through the seam the library uses.
class SimFixture : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetClock(&clock); }
    void TearDown() override { platform::SetClock(nullptr); }

    platform::HidBackend& Hid() { return system; }

    sim::SimHidSystem::DeviceId PlugPreset(sim::Family family, sim::PresetOptions options = {}) {
        device = sim::MakePresetDevice(family, options);
        return system.Plug(device);
    }

    platform::HidHandle Open(sim::SimHidSystem::DeviceId id, platform::HidAccess access,
                             std::size_t interfaceIndex = 0) {
        return Hid().Open(sim::SimHidSystem::InterfacePath(id, interfaceIndex), access, true);
    }

    // Writes one report and waits for it; the outcome of the wait.
    platform::IoWait Write(platform::HidHandle handle, const Bytes& report) {
        if (Hid().StartWrite(handle, report) != platform::IoStart::kPending) {
            return platform::IoWait::kFailed;
        }
        std::size_t transferred = 0;
        return Hid().WaitIo(handle, 100ms, transferred);
    }

    // Reads one report of up to `length` bytes; nothing when the read times out or fails
    // (a timed-out read is cancelled).
    std::optional<Bytes> Read(platform::HidHandle handle, std::size_t length) {
        Bytes buffer(length, 0xEE);
        if (Hid().StartRead(handle, buffer) != platform::IoStart::kPending) {
            return std::nullopt;
        }
        std::size_t transferred = 0;
        const platform::IoWait wait = Hid().WaitIo(handle, 100ms, transferred);
        if (wait == platform::IoWait::kTimedOut) {
            Hid().CancelIo(handle);
        }
        if (wait != platform::IoWait::kCompleted) {
            return std::nullopt;
        }
        buffer.resize(transferred);
        return buffer;
    }

    sim::VirtualClock clock;
    sim::SimHidSystem system;
    std::shared_ptr<sim::SimDevice> device;  // the device plugged last by PlugPreset
};

}  // namespace simtest
