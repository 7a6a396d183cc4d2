// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/hidraw/InterfacePath.h"
#include "platform/hidraw/NodeSystem.h"
#include "platform/hidraw/Udev.h"
#include "platform/hidraw/UsbDescriptors.h"

namespace platform::hidraw {

namespace {

// Joins the NodeSystem interface to Linux: listing, lookup and watching go to the udev functions,
// opening and GET_REPORT straight to system calls, and USB strings to the one member it holds. It
// keeps no record of the descriptors OpenNode returns, so closing them is up to the caller.
class LinuxNodeSystem final : public NodeSystem {
  public:
    bool ListNodes(std::vector<NodeLocation>& nodes) override { return ListUdevNodes(nodes); }

    std::optional<NodeLocation> FindNode(unsigned number) override { return FindUdevNode(number); }

    std::unique_ptr<NodeEvents> WatchNodes() override { return NodeMonitor::Create(); }

    int OpenNode(unsigned number, int flags) override {
        return ::open(NodeDevicePath(number).c_str(), flags);
    }

    int GetInputReport(int fd, std::span<std::uint8_t> buffer) override {
        // HIDIOCGINPUT encodes the length in the request number itself, which is how the kernel
        // learns the buffer's size.
        const auto length = static_cast<unsigned>(buffer.size());
        int n = 0;
        // A signal restarts the request; after any other failure errno is left as the ioctl set
        // it.
        do {
            n = ::ioctl(fd, HIDIOCGINPUT(length), buffer.data());
        } while (n < 0 && errno == EINTR);
        return n;
    }

    ErrorCode ReadUsbString(unsigned bus, unsigned address, std::uint8_t index,
                            std::uint16_t language,
                            std::vector<std::uint8_t>& descriptor) override {
        return usb_.ReadString(bus, address, index, language, descriptor);
    }

  private:
    UsbDescriptors usb_;
};

}  // namespace

std::unique_ptr<NodeSystem> MakeLinuxNodeSystem() {
    return std::make_unique<LinuxNodeSystem>();
}

}  // namespace platform::hidraw
