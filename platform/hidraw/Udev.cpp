// SPDX-License-Identifier: MIT
#include "platform/hidraw/Udev.h"

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/hidraw/InterfacePath.h"

namespace platform::hidraw {

namespace {

// Finds hidraw nodes through libudev and reports their arrival and removal. LocationOf turns a
// udev device into a NodeLocation, for the full list, the lookup of one number and the monitor's
// add events. The list and the lookup each make a udev context of their own and release it before
// returning, while a NodeMonitor keeps its context and socket for its lifetime. Create sets up the
// filter and starts receiving; after that the caller waits on Fd and calls Next until it stops
// returning events.
constexpr const char* kSubsystem = "hidraw";
// Buffer for monitor events, so that a burst of them does not overflow the socket at once.
constexpr int kMonitorBufferBytes = 1 << 20;

// One deleter serves the four libudev types: overload resolution picks the matching unref call.
// unique_ptr does not call it for a null pointer.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// A null device gives an empty path, which is how usbDir ends up empty for a node without a USB
// parent. The text is copied into the path, so the result outlives the udev device.
std::filesystem::path SyspathOf(udev_device* device) {
    const char* path = device != nullptr ? udev_device_get_syspath(device) : nullptr;
    return path != nullptr ? std::filesystem::path(path) : std::filesystem::path();
}

// Where a hidraw node udev knows lives; nothing for a device that is not a hidraw node.
std::optional<NodeLocation> LocationOf(udev_device* node) {
    const char* name = udev_device_get_sysname(node);
    const auto number = name != nullptr ? NodeNumber(name) : std::nullopt;
    if (!number.has_value()) {
        return std::nullopt;
    }
    NodeLocation location;
    location.number = *number;
    location.nodeDir = SyspathOf(node);
    // Parents belong to the node's object and are released with it.
    location.hidDir =
        SyspathOf(udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr));
    // The "usb_device" type makes the search pass over the USB interface that sits between the HID
    // device and the USB device.
    location.usbDir =
        SyspathOf(udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device"));
    return location;
}

}  // namespace

bool ListUdevNodes(std::vector<NodeLocation>& nodes) {
    nodes.clear();
    UdevPtr<udev> u(udev_new());
    if (!u) {
        return false;
    }
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(u.get()));
    if (!enumerate) {
        return false;
    }
    // libudev returns a negative error number here, so it is negated into errno, where callers
    // look for the reason.
    if (const int r = udev_enumerate_add_match_subsystem(enumerate.get(), kSubsystem); r < 0) {
        errno = -r;
        return false;
    }
    if (const int r = udev_enumerate_scan_devices(enumerate.get()); r < 0) {
        errno = -r;
        return false;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevPtr<udev_device> device(
            udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!device) {
            continue;  // left while being listed
        }
        if (auto location = LocationOf(device.get())) {
            nodes.push_back(std::move(*location));
        }
    }
    // Sorted by number, so hidraw2 comes before hidraw10; sorting by name would swap them.
    std::sort(nodes.begin(), nodes.end(),
              [](const NodeLocation& a, const NodeLocation& b) { return a.number < b.number; });
    return true;
}

std::optional<NodeLocation> FindUdevNode(unsigned number) {
    UdevPtr<udev> u(udev_new());
    if (!u) {
        return std::nullopt;
    }
    UdevPtr<udev_device> device(
        udev_device_new_from_subsystem_sysname(u.get(), kSubsystem, NodeName(number).c_str()));
    if (!device) {
        return std::nullopt;
    }
    return LocationOf(device.get());
}

// Members are destroyed in reverse order, so the monitor is released before the udev context it
// was made from.
struct NodeMonitor::Parts {
    UdevPtr<udev> u;
    UdevPtr<udev_monitor> monitor;
};

NodeMonitor::NodeMonitor(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defined here because unique_ptr needs the complete Parts to delete it, and the header only
// declares that type.
NodeMonitor::~NodeMonitor() = default;

std::unique_ptr<NodeMonitor> NodeMonitor::Create() {
    auto parts = std::make_unique<Parts>();
    parts->u.reset(udev_new());
    if (!parts->u) {
        return nullptr;
    }
    // Without a udev daemon (a bare system, a test machine) its events never come.
    const bool daemonRuns = ::access("/run/udev/control", F_OK) == 0;
    parts->monitor.reset(
        udev_monitor_new_from_netlink(parts->u.get(), daemonRuns ? "udev" : "kernel"));
    if (!parts->monitor) {
        return nullptr;
    }
    // Set before receiving is enabled, so events of other subsystems do not fill the socket's
    // buffer.
    if (const int r = udev_monitor_filter_add_match_subsystem_devtype(parts->monitor.get(),
                                                                      kSubsystem, nullptr);
        r < 0) {
        errno = -r;
        return nullptr;
    }
    // Best effort: a larger buffer needs a privilege the program may lack.
    udev_monitor_set_receive_buffer_size(parts->monitor.get(), kMonitorBufferBytes);
    // From here on events queue in the socket, even before the first call of Next. A caller that
    // creates the monitor first and lists the nodes afterwards therefore does not miss a node
    // arriving in between, but may see it twice.
    if (const int r = udev_monitor_enable_receiving(parts->monitor.get()); r < 0) {
        errno = -r;
        return nullptr;
    }
    return std::unique_ptr<NodeMonitor>(new NodeMonitor(std::move(parts)));
}

// The descriptor belongs to the monitor: it is for polling, must not be closed by the caller and
// is valid only while this object lives.
int NodeMonitor::Fd() const {
    return udev_monitor_get_fd(parts_->monitor.get());
}

NodeMonitor::Receive NodeMonitor::Next(NodeEvent& event) {
    for (;;) {
        // Cleared so that an ENOBUFS left by an earlier call is not taken for a new loss.
        errno = 0;
        UdevPtr<udev_device> device(udev_monitor_receive_device(parts_->monitor.get()));
        if (!device) {
            // ENOBUFS means the socket's buffer overflowed and the kernel dropped events, so what
            // the caller knows of the nodes may be out of date. Any other null result is reported
            // as no event.
            return errno == ENOBUFS ? Receive::kLost : Receive::kNone;
        }
        const char* action = udev_device_get_action(device.get());
        const std::string_view what = action != nullptr ? action : "";
        if (what != "add" && what != "remove") {
            continue;
        }
        // Set before the device is known to be a usable node, so event has meaning only when
        // kEvent is returned.
        event.added = what == "add";
        if (event.added) {
            auto location = LocationOf(device.get());
            if (!location.has_value()) {
                continue;
            }
            event.location = std::move(*location);
        } else {
            const char* name = udev_device_get_sysname(device.get());
            const auto number = name != nullptr ? NodeNumber(name) : std::nullopt;
            if (!number.has_value()) {
                continue;
            }
            // A removed node's sysfs folders may be gone already, so only the number is given. The
            // reset clears paths that an earlier event left in the same object.
            event.location = NodeLocation{};
            event.location.number = *number;
        }
        return Receive::kEvent;
    }
}

}  // namespace platform::hidraw
