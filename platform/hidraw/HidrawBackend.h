// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/hid/ReportDescriptor.h"
#include "platform/hidraw/NodeRegistry.h"
#include "platform/hidraw/NodeSystem.h"

// The HID backend for real devices on Linux: the kernel's hidraw nodes, found through udev.
//
// Interfaces: one per top-level collection of each node's report descriptor (read from sysfs),
// under the paths InterfacePath.h describes, in node number order. Capabilities come from the
// report descriptor parser; vendor ID, product ID and version from the USB device above the
// node (or HID_ID for a device on another bus, with version 0); manufacturer, product and
// serial number from that USB device's sysfs attributes; any string by index (the signature
// string 41) through a GET_DESCRIPTOR request on its control endpoint (libusb), for USB devices
// only.
//
// Handles: a query handle opens nothing until a GET_REPORT needs the node, so attributes,
// capabilities and strings of nodes the user may not open can still be read; write and read
// handles open the node (ERROR_ACCESS_DENIED without permission). Transfers follow
// ReportChannel. Once a node has left, every call on its handles fails with
// ERROR_DEVICE_NOT_CONNECTED, also after a device comes back under the same node number.
//
// Notifications: the first registration starts a thread that watches udev's hidraw events and
// calls every registered callback on that thread, one change at a time, with the paths the node
// arrived with. After UnregisterNotifications returns, its callback is not called again (a
// callback may unregister itself), so a callback must not wait for a thread that unregisters.
// Lost events (a storm overflowing the socket) are made up for by comparing the nodes present
// with those known. The thread runs until the backend is destroyed.
namespace platform::hidraw {

class HidrawBackend final : public HidBackend {
  public:
    // On the given system (the real one by default).
    explicit HidrawBackend(std::unique_ptr<NodeSystem> system = MakeLinuxNodeSystem());
    ~HidrawBackend() override;
    HidrawBackend(const HidrawBackend&) = delete;
    HidrawBackend& operator=(const HidrawBackend&) = delete;

    bool EnumerateInterfaces(std::vector<std::string>& paths) override;
    std::string BoardOf(const std::string& path) override;
    HidHandle Open(const std::string& path, HidAccess access, bool overlapped) override;
    bool Close(HidHandle handle) override;
    bool GetAttributes(HidHandle handle, HidAttributes& attributes) override;
    bool GetCaps(HidHandle handle, HidCaps& caps) override;
    bool GetString(HidHandle handle, HidString which, std::uint32_t index,
                   std::span<char16_t> buffer) override;
    bool GetReportDescriptor(HidHandle handle, std::vector<std::uint8_t>& descriptor) override;
    IoStart StartWrite(HidHandle handle, std::span<const std::uint8_t> report) override;
    IoStart StartRead(HidHandle handle, std::span<std::uint8_t> buffer) override;
    IoWait WaitIo(HidHandle handle, Duration timeout, std::size_t& transferred) override;
    void CancelIo(HidHandle handle) override;
    bool GetInputReport(HidHandle handle, std::span<std::uint8_t> buffer) override;
    HidNotificationId RegisterNotifications(HidChangeCallback callback) override;
    bool UnregisterNotifications(HidNotificationId id) override;

  private:
    struct Handle;

    std::shared_ptr<Handle> FindHandle(HidHandle handle);
    std::shared_ptr<Handle> UsableHandle(HidHandle handle);
    std::optional<hid::ParsedDescriptor> ReadDescriptor(const NodeLocation& location);
    KnownNode Describe(const NodeLocation& location);
    bool KnownNodes(std::vector<KnownNode>& known);
    bool StartMonitor();
    void StopMonitor();
    void MonitorLoop();
    void Deliver(const std::vector<PathChange>& changes);

    const std::unique_ptr<NodeSystem> system_;
    std::mutex mutex_;
    std::map<HidHandle, std::shared_ptr<Handle>> handles_;
    HidHandle nextHandle_ = 1;

    std::mutex notifyMutex_;    // the callbacks and the monitor's start
    std::mutex deliveryMutex_;  // held while callbacks run
    std::map<HidNotificationId, HidChangeCallback> callbacks_;
    HidNotificationId nextNotification_ = 1;
    std::unique_ptr<NodeEvents> monitor_;
    NodeRegistry registry_;  // the monitor thread's once it runs
    int stopFd_ = -1;
    std::thread monitorThread_;
};

// Real devices for as long as it lives: a HidrawBackend installed as the process's HID backend
// (and uninstalled again on destruction). Programs make one when no simulation is asked for.
class SystemDevices {
  public:
    SystemDevices();
    ~SystemDevices();
    SystemDevices(const SystemDevices&) = delete;
    SystemDevices& operator=(const SystemDevices&) = delete;

  private:
    HidrawBackend backend_;
};

}  // namespace platform::hidraw
