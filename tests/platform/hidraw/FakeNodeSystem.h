// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hidraw/InterfacePath.h"
#include "platform/hidraw/NodeSystem.h"

// A system of hidraw nodes for the backend's tests, without a kernel: sysfs is a folder of the
// test's own, laid out as the kernel lays it out; each open of a node is a sequenced-packet
// socket pair whose far end the test plays the device on (every open end gets every input
// report, as with hidraw); arrivals and removals are queued events behind an eventfd.
class FakeNodeSystem final : public platform::hidraw::NodeSystem {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // Describes a simulated device. Add writes the identity fields into the sysfs files, while the
    // maps and the deny flags are consulted later, when the backend opens the node or sends a
    // request.
    struct Node {
        Bytes descriptor;
        bool usb = true;  // else a device known by HID_ID only (uhid, Bluetooth)
        std::uint16_t vendorId = 0x1209;
        std::uint16_t productId = 0x0002;
        std::uint16_t version = 0x0100;
        std::string manufacturer = "Trelvane Simulated Devices";
        std::string product = "VX441x USB Audio";
        std::string serial = "SIM0001";            // empty: none
        // Kept raw, with the length and type bytes, so a test can store a malformed descriptor. An
        // index that is absent here is answered with ERROR_GEN_FAILURE.
        std::map<std::uint8_t, Bytes> strings;     // raw string descriptors by index
        // An answer is copied over the caller's buffer from byte 0, so it has to begin with its
        // own report ID.
        std::map<std::uint8_t, Bytes> getReports;  // GET_REPORT answers by report ID
        bool denyOpen = false;                     // opening fails with EACCES
        bool denyUsb = false;                      // string requests fail as not permitted
    };

    FakeNodeSystem() {
        // The process ID keeps test processes apart and the counter keeps instances within one
        // process apart; a test may have two systems alive at once, and each deletes its whole
        // folder at the end.
        static int counter = 0;
        root_ = std::filesystem::temp_directory_path() /
                ("trelvane-hidraw-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(root_);
        // Non-blocking, because Drain also reads when nothing was signalled; a blocking read would
        // then stall with the mutex held.
        events_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    // Closes the device ends only. The other end of each pair was handed out by OpenNode and is
    // left to whoever opened it.
    ~FakeNodeSystem() override {
        for (auto& [number, present] : nodes_) {
            for (int fd : present.deviceEnds) {
                ::close(fd);
            }
        }
        ::close(events_);
        // With an error code, remove_all reports a file system failure there and does not throw
        // out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FakeNodeSystem(const FakeNodeSystem&) = delete;
    FakeNodeSystem& operator=(const FakeNodeSystem&) = delete;

    // Plugs a node in: its sysfs folders appear and an arrival is queued.
    void Add(unsigned number, Node node) {
        std::lock_guard lock(mutex_);
        // The number should be free: an entry already present would keep its deviceEnds and leave
        // its old folders on disk. To replug a device, call Remove first.
        Present& present = nodes_[number];
        present.node = std::move(node);
        const Node& n = present.node;
        // A new HID device gets a new sequence number, so its folders differ from any earlier
        // device's under the same node number.
        char hidName[32];
        // For the default IDs and the first node added this gives "0003:1209:0002.0001".
        std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", n.vendorId, n.productId,
                      ++sequence_);
        platform::hidraw::NodeLocation& where = present.location;
        where.number = number;
        where.usbDir =
            n.usb ? root_ / ("usb-" + std::to_string(sequence_)) : std::filesystem::path();
        where.hidDir = (n.usb ? where.usbDir / "1-1:1.0" : root_ / "virtual") / hidName;
        where.nodeDir = where.hidDir / "hidraw" / platform::hidraw::NodeName(number);
        // nodeDir lies below hidDir, and for a USB node below usbDir as well, so this one call
        // creates them all. It must come before the writes, since Write does not create folders.
        std::filesystem::create_directories(where.nodeDir);
        Write(where.hidDir / "report_descriptor",
              std::string(n.descriptor.begin(), n.descriptor.end()));
        // HID_ID pads both IDs to eight digits, unlike the folder name above:
        // "0003:00001209:00000002" for the defaults.
        char hidId[48];
        std::snprintf(hidId, sizeof hidId, "0003:%08X:%08X", n.vendorId, n.productId);
        Write(where.hidDir / "uevent", "DRIVER=hid-generic\nHID_ID=" + std::string(hidId) +
                                           "\nHID_NAME=" + n.product + "\nHID_UNIQ=" + n.serial +
                                           "\n");
        // A node off USB gets none of these files, so its IDs, name and serial number can be found
        // in uevent alone.
        if (n.usb) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04x\n", n.vendorId);
            Write(where.usbDir / "idVendor", hex);
            std::snprintf(hex, sizeof hex, "%04x\n", n.productId);
            Write(where.usbDir / "idProduct", hex);
            std::snprintf(hex, sizeof hex, "%04x\n", n.version);
            Write(where.usbDir / "bcdDevice", hex);
            Write(where.usbDir / "busnum", "1\n");
            // The device number is the same sequence number that names the usb- folder.
            // ReadUsbString relies on this to find the node from an address.
            Write(where.usbDir / "devnum", std::to_string(sequence_) + "\n");
            Write(where.usbDir / "manufacturer", n.manufacturer + "\n");
            Write(where.usbDir / "product", n.product + "\n");
            // Without a serial number the file is missing altogether rather than empty, while
            // uevent still has its HID_UNIQ line with nothing after the equals sign.
            if (!n.serial.empty()) {
                Write(where.usbDir / "serial", n.serial + "\n");
            }
        }
        // Queued last, so whoever takes the arrival finds the folders and files complete.
        QueueLocked({true, where});
    }

    // Unplugs a node: its folders go, every open of it hangs up, a removal is queued.
    void Remove(unsigned number) {
        std::lock_guard lock(mutex_);
        auto it = nodes_.find(number);
        // An unknown number is ignored and queues no removal.
        if (it == nodes_.end()) {
            return;
        }
        std::error_code ignored;
        // A USB node has a usb- folder of its own, which goes as a whole. Nodes off USB share the
        // "virtual" folder, so only the HID device's own folder may go.
        std::filesystem::remove_all(
            it->second.node.usb ? it->second.location.usbDir : it->second.location.hidDir, ignored);
        // Closing the far ends is what the backend notices as the device leaving: its own ends
        // hang up, which also ends a read that is waiting.
        for (int fd : it->second.deviceEnds) {
            ::close(fd);
        }
        nodes_.erase(it);
        // A removal carries just the number, as the folders are gone; the receiver has to remember
        // which interface paths the node had.
        platform::hidraw::NodeEvent removal;
        removal.location.number = number;
        QueueLocked(removal);
    }

    // The device sends an input report: every open of the node gets it.
    void SendInput(unsigned number, const Bytes& report) {
        std::lock_guard lock(mutex_);
        // An unknown number makes at() throw, unlike in Remove. MSG_DONTWAIT keeps a full socket
        // from blocking under the mutex, at the price of dropping the report for that open, and
        // MSG_NOSIGNAL prevents a SIGPIPE when the backend has closed its end.
        for (int fd : nodes_.at(number).deviceEnds) {
            ::send(fd, report.data(), report.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }

    // The output reports written to the node so far, in order per open.
    std::vector<Bytes> TakeOutput(unsigned number) {
        std::lock_guard lock(mutex_);
        std::vector<Bytes> reports;
        for (int fd : nodes_.at(number).deviceEnds) {
            // The sockets keep packet boundaries, so each recv yields one whole report, up to 4096
            // bytes. The loop ends at -1 when nothing is waiting and at 0 when the backend has
            // closed its end.
            for (;;) {
                Bytes report(4096);
                const ssize_t n = ::recv(fd, report.data(), report.size(), MSG_DONTWAIT);
                if (n <= 0) {
                    break;
                }
                report.resize(static_cast<std::size_t>(n));
                reports.push_back(std::move(report));
            }
        }
        return reports;
    }

    // Queues events of nodes that come and go, without their folders: a storm of them.
    void QueueStorm(std::size_t pairs) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < pairs; ++i) {
            platform::hidraw::NodeEvent event;
            // The numbers cycle through 100 to 115, so pair 17 uses node 101 again. None of them
            // is entered in nodes_, so FindNode and ListNodes do not know them.
            event.location.number = static_cast<unsigned>(100 + i % 16);
            event.added = true;
            QueueLocked(event);
            event.added = false;
            QueueLocked(event);
        }
    }

    // While on, events are dropped, as from a full buffer; once off, the next look at the
    // events finds that some were lost.
    void DropEvents(bool on) {
        std::lock_guard lock(mutex_);
        dropping_ = on;
        // Dropped events did not touch the eventfd, so a watcher asleep in poll has to be woken
        // here to learn of the loss. If nothing was dropped there is nothing to tell.
        if (!on && lost_) {
            Signal();
        }
    }

    void FailListing(bool fail) { failListing_ = fail; }
    void FailWatching(bool fail) { failWatching_ = fail; }
    std::size_t QueuedEvents() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    // NodeSystem
    bool ListNodes(std::vector<platform::hidraw::NodeLocation>& nodes) override {
        std::lock_guard lock(mutex_);
        // Cleared before the failure check, so a failed listing leaves no old entries behind. On
        // success the map yields the nodes in ascending number.
        nodes.clear();
        if (failListing_) {
            errno = ENOMEM;
            return false;
        }
        for (const auto& [number, present] : nodes_) {
            nodes.push_back(present.location);
        }
        return true;
    }

    std::optional<platform::hidraw::NodeLocation> FindNode(unsigned number) override {
        std::lock_guard lock(mutex_);
        auto it = nodes_.find(number);
        if (it == nodes_.end()) {
            return std::nullopt;
        }
        return it->second.location;
    }

    std::unique_ptr<platform::hidraw::NodeEvents> WatchNodes() override {
        if (failWatching_) {
            errno = EMFILE;
            return nullptr;
        }
        // The watcher holds a reference to this system and must not outlive it. Watchers share one
        // queue: an event taken by one is not seen by another.
        return std::make_unique<Events>(*this);
    }

    // Returns one end of a new socket pair and keeps the other as the device's. Of the flags only
    // O_NONBLOCK has an effect; the access mode is not enforced, and a refusal comes from denyOpen
    // alone.
    int OpenNode(unsigned number, int flags) override {
        std::lock_guard lock(mutex_);
        auto it = nodes_.find(number);
        if (it == nodes_.end()) {
            errno = ENOENT;
            return -1;
        }
        if (it->second.node.denyOpen) {
            errno = EACCES;
            return -1;
        }
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
            return -1;
        }
        if ((flags & O_NONBLOCK) != 0) {
            ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        }
        it->second.deviceEnds.push_back(fds[1]);
        // GetInputReport is given nothing but a descriptor, so the node behind it is noted here.
        // When the system reuses a closed descriptor's number, the new open overwrites the old
        // entry.
        opened_[fds[0]] = number;
        return fds[0];
    }

    int GetInputReport(int fd, std::span<std::uint8_t> buffer) override {
        std::lock_guard lock(mutex_);
        auto open = opened_.find(fd);
        // Two lookups with one outcome: a descriptor that was never opened here and one whose node
        // has been removed both end at nodes_.end() and fail with ENODEV.
        auto it = open == opened_.end() ? nodes_.end() : nodes_.find(open->second);
        if (it == nodes_.end()) {
            errno = ENODEV;
            return -1;
        }
        // The first byte of the buffer selects the report, so the caller must not pass an empty
        // buffer.
        auto answer = it->second.node.getReports.find(buffer[0]);
        if (answer == it->second.node.getReports.end()) {
            errno = EPIPE;  // the device stalls the request
            return -1;
        }
        // Copies no more than fits. With a 33-byte answer and a 40-byte buffer it returns 33 and
        // leaves the last seven bytes as they were.
        const std::size_t n = std::min(answer->second.size(), buffer.size());
        std::copy_n(answer->second.begin(), n, buffer.begin());
        return static_cast<int>(n);
    }

    platform::ErrorCode ReadUsbString(unsigned /*bus*/, unsigned address, std::uint8_t index,
                                      std::uint16_t language, Bytes& descriptor) override {
        std::lock_guard lock(mutex_);
        descriptor.clear();
        for (const auto& [number, present] : nodes_) {
            // The bus number is ignored; the address alone identifies the device, by the sequence
            // number in its folder's name. Address 2 matches "usb-2".
            if (present.node.usb &&
                present.location.usbDir.filename() == "usb-" + std::to_string(address)) {
                if (present.node.denyUsb) {
                    return platform::ERROR_ACCESS_DENIED;
                }
                auto it = present.node.strings.find(index);
                if (language != 0x0409 || it == present.node.strings.end()) {
                    return platform::ERROR_GEN_FAILURE;  // stalled
                }
                descriptor = it->second;
                return platform::ERROR_SUCCESS;
            }
        }
        return platform::ERROR_DEVICE_NOT_CONNECTED;
    }

  private:
    struct Present {
        Node node;
        platform::hidraw::NodeLocation location;
        // One socket per OpenNode call. An entry stays until the node is removed or the system is
        // destroyed, even if the backend has closed its end by then.
        std::vector<int> deviceEnds;
    };

    class Events final : public platform::hidraw::NodeEvents {
      public:
        explicit Events(FakeNodeSystem& system) : system_(system) {}
        int Fd() const override { return system_.events_; }
        Receive Next(platform::hidraw::NodeEvent& event) override {
            std::lock_guard lock(system_.mutex_);
            // A loss is reported before anything still queued, and the queue is discarded with it:
            // the receiver is expected to look at the nodes present, which makes older events
            // superfluous.
            if (system_.lost_) {
                system_.lost_ = false;
                system_.queue_.clear();
                system_.Drain();
                return Receive::kLost;
            }
            if (system_.queue_.empty()) {
                // The eventfd is reset only once the queue is empty, so it stays readable while
                // events remain and a poll returns at once. The mutex keeps a new event from
                // slipping in between the check and the reset.
                system_.Drain();
                return Receive::kNone;
            }
            event = system_.queue_.front();
            system_.queue_.pop_front();
            return Receive::kEvent;
        }

      private:
        FakeNodeSystem& system_;
    };

    static void Write(const std::filesystem::path& path, const std::string& contents) {
        std::ofstream out(path, std::ios::binary);
        out << contents;
    }

    // The caller must hold mutex_, which is not recursive. While dropping is on, the event is
    // forgotten and only the fact of a loss is kept.
    void QueueLocked(platform::hidraw::NodeEvent event) {
        if (dropping_) {
            lost_ = true;
            return;
        }
        queue_.push_back(std::move(event));
        Signal();
    }
    // Adds one to the eventfd's counter, which makes it readable. Several signals merge into one
    // wake-up, so a reader must call Next until it returns kNone.
    void Signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(events_, &one, sizeof one);
    }
    // One read takes the whole count and sets it to zero. With a count of zero it fails at once,
    // which is fine to ignore.
    void Drain() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(events_, &count, sizeof count);
    }

    // Guards the nodes, the opened descriptors, the queue and its two flags, and sequence_, since
    // the test and the backend's monitor thread both call in.
    std::mutex mutex_;
    std::filesystem::path root_;
    std::map<unsigned, Present> nodes_;
    std::map<int, unsigned> opened_;
    std::deque<platform::hidraw::NodeEvent> queue_;
    bool lost_ = false;
    bool dropping_ = false;
    int events_ = -1;
    unsigned sequence_ = 0;
    // Atomic because the setters change these two switches without taking the mutex.
    std::atomic<bool> failListing_{false};
    std::atomic<bool> failWatching_{false};
};
