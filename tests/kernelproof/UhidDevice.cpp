// SPDX-License-Identifier: MIT
// Presents a simulated VX441x to the Linux kernel as a HID device through /dev/uhid and serves
// it until killed: output reports the kernel hands over go to the simulated device, the input
// reports the device queues go back to the kernel, and GET_REPORT requests for input reports
// are answered from the device. The program plays the host side of a simulated HID system and
// forwards between it and the kernel, so the kernel's hidraw node behaves like the device.

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "sim/DevicePresets.h"
#include "sim/SimDevice.h"
#include "sim/SimHidSystem.h"

namespace sim {
namespace {

// One thread does all the work. Run plugs the simulated device into its own host system, opens a
// UhidBridge on interface 0, announces the device with UHID_CREATE2 and then loops: a kernel event
// goes to UhidBridge::Handle, and DrainInput follows. The bridge turns output events into writes
// on the simulated interface and finished reads into UHID_INPUT2 events, through one /dev/uhid
// descriptor that Run opens and closes. A refused or late output report is logged and dropped,
// while a failed write to /dev/uhid ends the program.
constexpr char kDeviceName[] = "Trelvane simulated VX441x";
// Upper bound on the wait for a kernel event, and so on how long a queued input report sits
// unnoticed while the kernel is quiet.
constexpr int kPollMilliseconds = 10;

// Sends the whole uhid_event whatever its type, and a partial count is a failure too. errno is
// read only for a negative result, since a short write does not set it.
bool WriteEvent(int fd, const uhid_event& event) {
    const ssize_t n = ::write(fd, &event, sizeof event);
    if (n != static_cast<ssize_t>(sizeof event)) {
        std::fprintf(stderr, "uhid-device: write to /dev/uhid failed: %s\n",
                     n < 0 ? std::strerror(errno) : "short write");
        return false;
    }
    return true;
}

// Holds two handles on the same interface, one for writing and one for reading. It borrows fd and
// system: the caller closes the descriptor, and system has to outlive the bridge because the
// destructor closes both handles through it.
class UhidBridge {
  public:
    UhidBridge(int fd, SimHidSystem& system, const std::string& path, std::size_t inputLength)
        : fd_(fd), system_(system), inputLength_(inputLength) {
        writer_ = system_.Open(path, platform::HidAccess::kWrite, true);
        reader_ = system_.Open(path, platform::HidAccess::kRead, true);
    }
    ~UhidBridge() {
        system_.Close(writer_);
        system_.Close(reader_);
    }
    UhidBridge(const UhidBridge&) = delete;
    UhidBridge& operator=(const UhidBridge&) = delete;

    // The constructor does not report a failed open, so the caller has to check this before using
    // the bridge.
    bool Opened() const {
        return writer_ != platform::kInvalidHidHandle && reader_ != platform::kInvalidHidHandle;
    }

    // Carries out one event from the kernel; false when the bridge cannot go on.
    bool Handle(const uhid_event& event) {
        switch (event.type) {
            case UHID_OUTPUT:
                return Output(event.u.output);
            case UHID_GET_REPORT:
                return GetReport(event.u.get_report);
            case UHID_SET_REPORT:
                return RefuseSetReport(event.u.set_report);
            default:
                // UHID_START, UHID_STOP, UHID_OPEN, UHID_CLOSE: nothing to do.
                return true;
        }
    }

    // Hands every input report the device has queued to the kernel.
    bool DrainInput() {
        std::vector<std::uint8_t> buffer(inputLength_);
        for (;;) {
            if (system_.StartRead(reader_, buffer) != platform::IoStart::kPending) {
                return true;
            }
            std::size_t transferred = 0;
            // A zero timeout only asks whether a report was already queued; waiting longer would
            // hold up kernel events.
            const platform::IoWait wait =
                system_.WaitIo(reader_, std::chrono::nanoseconds{0}, transferred);
            if (wait != platform::IoWait::kCompleted) {
                // buffer is local to this call, so a read still waiting for data is cancelled
                // before the function returns and the storage goes away.
                system_.CancelIo(reader_);
                return true;
            }
            uhid_event event{};
            event.type = UHID_INPUT2;
            event.u.input2.size = static_cast<std::uint16_t>(
                std::min<std::size_t>(transferred, sizeof event.u.input2.data));
            std::memcpy(event.u.input2.data, buffer.data(), event.u.input2.size);
            if (!WriteEvent(fd_, event)) {
                return false;
            }
        }
    }

  private:
    bool Output(const uhid_output_req& output) {
        // Anything but a non-empty output report is ignored and still counts as handled.
        if (output.rtype != UHID_OUTPUT_REPORT || output.size == 0) {
            return true;
        }
        const std::size_t size = std::min<std::size_t>(output.size, sizeof output.data);
        const std::vector<std::uint8_t> report(output.data, output.data + size);
        if (system_.StartWrite(writer_, report) != platform::IoStart::kPending) {
            std::fprintf(stderr, "uhid-device: the simulated device refused an output report\n");
            return true;
        }
        std::size_t transferred = 0;
        // Waits for this report before the next event is taken, which keeps reports in the
        // kernel's order; the loop can stall here for up to one second.
        if (system_.WaitIo(writer_, std::chrono::seconds{1}, transferred) !=
            platform::IoWait::kCompleted) {
            system_.CancelIo(writer_);
            std::fprintf(stderr, "uhid-device: an output report did not complete\n");
        }
        return true;
    }

    // Answers with either data or EIO, and repeats request.id because the kernel matches replies
    // to requests by it. A reply with data covers the full input length, whatever the report's own
    // length.
    bool GetReport(const uhid_get_report_req& request) {
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = request.id;
        std::vector<std::uint8_t> buffer(inputLength_);
        // The first byte says which report to fetch. The buffer has one even for an interface
        // without input reports, since Run passes a length of at least 1.
        buffer[0] = request.rnum;
        if (request.rtype == UHID_INPUT_REPORT && system_.GetInputReport(reader_, buffer)) {
            reply.u.get_report_reply.err = 0;
            reply.u.get_report_reply.size = static_cast<std::uint16_t>(buffer.size());
            std::memcpy(reply.u.get_report_reply.data, buffer.data(), buffer.size());
        } else {
            reply.u.get_report_reply.err = EIO;
        }
        return WriteEvent(fd_, reply);
    }

    // Set requests get an explicit error, so that the kernel's caller does not sit waiting for a
    // reply until it times out.
    bool RefuseSetReport(const uhid_set_report_req& request) {
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = request.id;
        reply.u.set_report_reply.err = EIO;
        return WriteEvent(fd_, reply);
    }

    int fd_;
    SimHidSystem& system_;
    std::size_t inputLength_;
    platform::HidHandle writer_ = platform::kInvalidHidHandle;
    platform::HidHandle reader_ = platform::kInvalidHidHandle;
};

// Every path out returns 1, because serving ends only on an error or when the process is killed.
int Run() {
    SimHidSystem system;
    const std::shared_ptr<SimDevice> device = MakePresetDevice(Family::kVx441x);
    const SimHidSystem::DeviceId id = system.Plug(device);
    if (id == 0) {
        std::fprintf(stderr, "uhid-device: the simulated device was refused\n");
        return 1;
    }
    const HidInterface& interface = device->Interface(0);
    const std::vector<std::uint8_t>& descriptor = device->ReportDescriptor(0);

    const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "uhid-device: cannot open /dev/uhid: %s\n", std::strerror(errno));
        return 1;
    }
    UhidBridge bridge(fd, system, SimHidSystem::InterfacePath(id, 0),
                      std::max<std::size_t>(interface.caps.inputReportLength, 1));
    if (!bridge.Opened()) {
        std::fprintf(stderr, "uhid-device: cannot open the simulated interface\n");
        ::close(fd);
        return 1;
    }

    uhid_event create{};
    create.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(create.u.create2.name), sizeof create.u.create2.name,
                  "%s", kDeviceName);
    std::snprintf(reinterpret_cast<char*>(create.u.create2.phys), sizeof create.u.create2.phys,
                  "%s", "trelvane-uhid-device");
    std::snprintf(reinterpret_cast<char*>(create.u.create2.uniq), sizeof create.u.create2.uniq,
                  "%s", "SIM0001");
    // Checked before the copy into the fixed rd_data array and before the size is narrowed to 16
    // bits.
    if (descriptor.size() > sizeof create.u.create2.rd_data) {
        std::fprintf(stderr, "uhid-device: report descriptor too long\n");
        ::close(fd);
        return 1;
    }
    create.u.create2.rd_size = static_cast<std::uint16_t>(descriptor.size());
    std::memcpy(create.u.create2.rd_data, descriptor.data(), descriptor.size());
    create.u.create2.bus = BUS_USB;
    create.u.create2.vendor = interface.attributes.vendorId;
    create.u.create2.product = interface.attributes.productId;
    create.u.create2.version = interface.attributes.versionNumber;
    create.u.create2.country = 0;
    // This has to be the first event written: uhid rejects input events until the device exists.
    if (!WriteEvent(fd, create)) {
        ::close(fd);
        return 1;
    }
    std::fprintf(stderr, "uhid-device: created %04x:%04x with a %zu-byte report descriptor\n",
                 interface.attributes.vendorId, interface.attributes.productId, descriptor.size());

    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kPollMilliseconds);
        // An interrupted poll is no error: the pass skips the read and goes on to DrainInput.
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "uhid-device: poll failed: %s\n", std::strerror(errno));
            break;
        }
        if (ready > 0 && (entry.revents & POLLIN) != 0) {
            uhid_event event{};
            const ssize_t n = ::read(fd, &event, sizeof event);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                std::fprintf(stderr, "uhid-device: read failed: %s\n", std::strerror(errno));
                break;
            }
            if (n > 0 && !bridge.Handle(event)) {
                break;
            }
        }
        // Runs after a timeout as well, since the device can have input queued without any kernel
        // event.
        if (!bridge.DrainInput()) {
            break;
        }
    }
    ::close(fd);
    return 1;
}

}  // namespace
}  // namespace sim

int main() {
    return sim::Run();
}
