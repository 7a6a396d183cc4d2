// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "sim/SimDevice.h"

// The simulated HID system: a platform::HidBackend whose interfaces belong to simulated devices
// that tests (or the --simulate option) plug and unplug at any time. GetCaps reports what the HID
// parser computes from each interface's report descriptor. Each plugged device shows
// one path per interface, "sim:<device id>/<interface index>", listed in plug order.
//
// Transfers: StartWrite takes the report and WaitIo hands it to the device, which carries it out
// at once and queues its answers. StartRead registers a pending read; WaitIo gives it the oldest
// input report queued on the interface, or sleeps the whole time-out on the current platform
// clock when none is queued. Each report that completes costs the device's latency on the same
// clock. Thread-safe: one lock guards the system; it is never held while sleeping or while a
// notification callback runs.
namespace sim {

class SimHidSystem final : public platform::HidBackend {
  public:
    using DeviceId = std::uint32_t;

    SimHidSystem();
    ~SimHidSystem() override;
    SimHidSystem(const SimHidSystem&) = delete;
    SimHidSystem& operator=(const SimHidSystem&) = delete;

    // Plugs a device in under a new id (ids count up from 1 and are never reused); arrival
    // notifications for each of its interfaces follow on the calling thread. A null device, one
    // without interfaces, or one with an interface whose report descriptor is refused
    // (HidInterface::descriptorProblem) is refused with id 0.
    DeviceId Plug(std::shared_ptr<SimDevice> device);

    // Unplugs a device: its queued input reports are dropped, removal notifications follow, and
    // every later I/O on its open handles fails with ERROR_DEVICE_NOT_CONNECTED, also after the
    // device comes back: as after a real re-enumeration, only a new open reaches it again. False
    // when the device is not plugged.
    bool Unplug(DeviceId id);

    // Plugs an unplugged device back in under its old id and paths (a device coming back after
    // a reset). False when the id is unknown or the device is plugged.
    bool Replug(DeviceId id);

    // The device with an id, plugged or not (null for an unknown id).
    std::shared_ptr<SimDevice> Device(DeviceId id) const;
    bool IsPlugged(DeviceId id) const;

    static std::string InterfacePath(DeviceId id, std::size_t interfaceIndex);

    // platform::HidBackend
    bool EnumerateInterfaces(std::vector<std::string>& paths) override;
    std::string BoardOf(const std::string& path) override;
    platform::HidHandle Open(const std::string& path, platform::HidAccess access,
                             bool overlapped) override;
    bool Close(platform::HidHandle handle) override;
    bool GetAttributes(platform::HidHandle handle, platform::HidAttributes& attributes) override;
    bool GetCaps(platform::HidHandle handle, platform::HidCaps& caps) override;
    bool GetString(platform::HidHandle handle, platform::HidString which, std::uint32_t index,
                   std::span<char16_t> buffer) override;
    bool GetReportDescriptor(platform::HidHandle handle,
                             std::vector<std::uint8_t>& descriptor) override;
    platform::IoStart StartWrite(platform::HidHandle handle,
                                 std::span<const std::uint8_t> report) override;
    platform::IoStart StartRead(platform::HidHandle handle,
                                std::span<std::uint8_t> buffer) override;
    platform::IoWait WaitIo(platform::HidHandle handle, Duration timeout,
                            std::size_t& transferred) override;
    void CancelIo(platform::HidHandle handle) override;
    bool GetInputReport(platform::HidHandle handle, std::span<std::uint8_t> buffer) override;
    platform::HidNotificationId RegisterNotifications(
        platform::HidChangeCallback callback) override;
    bool UnregisterNotifications(platform::HidNotificationId id) override;

  private:
    struct Slot {
        std::shared_ptr<SimDevice> device;
        bool plugged = false;
        std::uint64_t arrival = 0;  // counts the device's arrivals; handles belong to one
    };

    enum class PendingKind { kNone, kWrite, kRead };

    struct Handle {
        DeviceId device = 0;
        std::uint64_t arrival = 0;  // the arrival of the device the handle was opened on
        std::size_t interfaceIndex = 0;
        platform::HidAccess access = platform::HidAccess::kQuery;
        PendingKind pending = PendingKind::kNone;
        std::vector<std::uint8_t> writeReport;
        std::span<std::uint8_t> readBuffer;
        WriteFault writeFault = WriteFault::kNone;
        std::uint64_t transfer = 0;  // tells a transfer from a later one on the same handle
    };

    // What a completed transfer leaves to do once the lock is released.
    struct Aftermath {
        DeviceId device = 0;
        SimDevice::Duration latency{0};
    };

    using Lock = std::unique_lock<std::mutex>;

    Handle* FindHandle(platform::HidHandle handle);
    SimDevice* PluggedDevice(const Handle& handle);
    Handle* UsableHandle(platform::HidHandle handle, SimDevice*& device);
    Handle* IdleHandle(platform::HidHandle handle, platform::HidAccess access, SimDevice*& device);
    DeviceId DeviceOf(platform::HidHandle handle);
    std::vector<std::string> PathsOf(DeviceId id) const;
    void Notify(platform::HidChange change, const std::vector<std::string>& paths);
    void SettleBus(DeviceId id);
    void Finish(const Aftermath& aftermath);
    platform::IoWait WaitWrite(Lock& lock, Handle& handle, SimDevice& device, Duration timeout,
                               std::size_t& transferred);
    platform::IoWait WaitRead(Lock& lock, platform::HidHandle handle, Duration timeout,
                              std::size_t& transferred);
    std::optional<platform::IoWait> CompleteRead(Lock& lock, platform::HidHandle handle,
                                                 std::size_t& transferred);
    bool QueryFails(DeviceId id, std::size_t interfaceIndex, QueryFault step) const;

    mutable std::mutex mutex_;
    std::map<DeviceId, Slot> devices_;
    std::vector<DeviceId> plugOrder_;
    std::map<platform::HidHandle, Handle> handles_;
    std::map<platform::HidNotificationId, platform::HidChangeCallback> callbacks_;
    DeviceId nextDevice_ = 1;
    platform::HidHandle nextHandle_ = 1;
    platform::HidNotificationId nextNotification_ = 1;
    std::uint64_t nextTransfer_ = 1;
};

}  // namespace sim
