// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/LastError.h"
#include "platform/hidraw/Sysfs.h"

// Everything the hidraw backend asks of the system, in one narrow interface: which nodes are
// present and where they live in sysfs, their arrivals and removals, opening a node, GET_REPORT
// and string descriptors from the USB device. The backend's logic sits on top of it; on Linux
// it is udev, /dev, ioctl and libusb (MakeLinuxNodeSystem), and tests stand in a system of their
// own with a folder for sysfs and socket pairs for nodes.
namespace platform::hidraw {

struct NodeEvent {
    bool added = false;     // else removed
    NodeLocation location;  // for a removal only the number is known
};

// The arrivals and removals of hidraw nodes.
class NodeEvents {
  public:
    enum class Receive {
        kEvent,  // `event` holds the next event
        kNone,   // nothing waiting
        kLost,   // events were dropped (a full buffer): the caller starts over
    };

    virtual ~NodeEvents() = default;

    // A descriptor that polls readable while events wait.
    virtual int Fd() const = 0;

    // Takes the next event without waiting.
    virtual Receive Next(NodeEvent& event) = 0;
};

class NodeSystem {
  public:
    virtual ~NodeSystem() = default;

    // Every hidraw node present, in node number order; false (errno set) on failure.
    virtual bool ListNodes(std::vector<NodeLocation>& nodes) = 0;

    // The node hidraw<number>, when present.
    virtual std::optional<NodeLocation> FindNode(unsigned number) = 0;

    // Starts watching for arrivals and removals; null (errno set) on failure.
    virtual std::unique_ptr<NodeEvents> WatchNodes() = 0;

    // Opens the node's device file with open(2) flags; -1 with errno set on failure.
    virtual int OpenNode(unsigned number, int flags) = 0;

    // GET_REPORT for an input report on an open node; the byte count, or -1 with errno set.
    virtual int GetInputReport(int fd, std::span<std::uint8_t> buffer) = 0;

    // The raw string descriptor `index` in `language` of the USB device at a bus number and
    // address; ERROR_SUCCESS or what went wrong.
    virtual ErrorCode ReadUsbString(unsigned bus, unsigned address, std::uint8_t index,
                                    std::uint16_t language,
                                    std::vector<std::uint8_t>& descriptor) = 0;
};

// The system's own: udev, the /dev nodes, the hidraw ioctls and libusb.
std::unique_ptr<NodeSystem> MakeLinuxNodeSystem();

}  // namespace platform::hidraw
