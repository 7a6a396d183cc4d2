// SPDX-License-Identifier: MIT
#include "platform/trace/TraceWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FileOpen.h"
#include "platform/trace/Pcapng.h"
#include "platform/trace/TraceRecord.h"

namespace platform::trace {

namespace {

using pcapng::Bytes;
using usbmon::MakeSetup;

// The section comment's text always takes this many bytes, so it can be rewritten in place.
constexpr std::size_t kSummarySize = 4096;
// Interrupt endpoints 0x81+k and 0x01+k leave room for 15 interfaces per device.
constexpr std::size_t kMaxInterfacesPerDevice = 15;
// USB addresses run from 1 to 127, with 0 kept for a device that has none yet. DeviceFor starts
// another bus once this many devices have been placed.
constexpr std::size_t kMaxAddress = 127;
// The status a Submit carries, since the transfer has no outcome at that point; WriteTransfer
// replaces it on the Complete.
constexpr std::int32_t kInProgress = -EINPROGRESS;
// A string descriptor holds its own length in one byte, so asking for 255 covers the longest one.
// The answer is normally shorter, and the Complete shows its real size.
constexpr std::uint16_t kStringRequestLength = 255;

// Wall-clock time, because packet timestamps count from the epoch. Used where no event supplies a
// time: when a file is opened or an interface is added.
std::chrono::nanoseconds Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
}

std::string OpenError(const std::filesystem::path& path, int errnoValue) {
    if (errnoValue == ELOOP) {
        return path.string() + " is a symbolic link; a recording is not written through one";
    }
    return "cannot create " + path.string() + ": " +
           DescribeOpenFailure(path, FileAccess::kCreate, errnoValue);
}

// The application option must stay ahead of the comment: Open computes where the comment text lies
// from the length of everything before it.
Bytes SectionHeader(std::string_view application, std::string_view summary) {
    Bytes body;
    pcapng::PutU32(body, pcapng::kByteOrderMagic);
    pcapng::PutU16(body, 1);
    pcapng::PutU16(body, 0);
    // All ones makes a reader walk the blocks instead of trusting a total, so nothing here has to
    // be patched as the recording grows or when it is cut off.
    pcapng::PutU64(body, ~std::uint64_t{0});  // section length not given
    const pcapng::Option options[] = {{pcapng::kShbUserAppl, pcapng::AsBytes(application)},
                                      {pcapng::kOptComment, pcapng::AsBytes(summary)}};
    pcapng::PutOptions(body, options);
    return pcapng::MakeBlock(pcapng::kSectionHeaderBlock, body);
}

Bytes InterfaceDescription() {
    Bytes body;
    pcapng::PutU16(body, pcapng::kLinkTypeUsbLinuxMmapped);
    pcapng::PutU16(body, 0);
    pcapng::PutU32(body, 0);  // no snapshot length limit
    // A power of ten: 9 means units of 10^-9 s, matching the raw nanosecond counts WritePacket
    // stores. Without this option a reader would take them for microseconds.
    const std::uint8_t nanoseconds[] = {9};
    const pcapng::Option options[] = {{pcapng::kIfName, pcapng::AsBytes("trelvane-hid")},
                                      {pcapng::kIfTsresol, nanoseconds}};
    pcapng::PutOptions(body, options);
    return pcapng::MakeBlock(pcapng::kInterfaceDescriptionBlock, body);
}

// Whole lines of `text` that fit in the section comment, padded with spaces to its size.
std::string FitSummary(const std::string& text) {
    std::string fitted = text.substr(0, kSummarySize);
    if (text.size() > kSummarySize) {
        const std::string more = "\n(more devices follow in the packets)";
        // The note is 37 bytes, so the last line break is sought at or before position 4059.
        // Cutting there drops that break, and the note brings its own: a cut at 4059 gives exactly
        // 4096 bytes, an earlier one is padded below.
        fitted.resize(fitted.rfind('\n', kSummarySize - more.size()));
        fitted += more;
    }
    // Padding to the full size keeps the block's length constant and wipes whatever an earlier
    // summary left in the reserved space.
    fitted.resize(kSummarySize, ' ');
    return fitted;
}

}  // namespace

// One USB request as the recording shows it: a Submit and the Complete that answers it, or a
// Complete alone. The data members are views, so the buffers behind them must outlive the
// WriteTransfer call.
struct TraceWriter::Transfer {
    std::uint8_t address = 0;
    std::uint16_t bus = 1;
    std::uint8_t transferType = usbmon::kTransferInterrupt;
    std::uint8_t endpoint = 0;
    std::optional<usbmon::Setup> setup;
    // On an IN transfer this is the number of bytes asked for, while submitData stays empty.
    std::uint32_t submitLength = 0;
    std::span<const std::uint8_t> submitData;
    bool submitted = true;  // a Submit precedes the Complete
    std::int32_t status = 0;
    std::uint32_t completeLength = 0;
    std::span<const std::uint8_t> completeData;
};

TraceWriter::~TraceWriter() {
    Close();
}

// Starts a recording that also covers interfaces added earlier. Write errors along the way collect
// in failure_ and are checked once at the end; in that case the descriptor is closed again and the
// reason is returned in `error`.
bool TraceWriter::Open(const std::filesystem::path& path, std::string_view application,
                       std::string& error) {
    // Must come before the lock: Close takes the same mutex, which is not recursive.
    Close();
    std::lock_guard lock(mutex_);
    const int fd = OpenRegularFile(path, FileAccess::kCreate, 0644, kOpenNoFollow);
    if (fd < 0) {
        error = OpenError(path, errno);
        return false;
    }
    fd_ = fd;
    name_ = path.string();
    // WriteBlock and UpdateSummary do nothing while a failure is set, so one left from an earlier
    // recording would silence this one.
    failure_.clear();
    application_ = application;
    // An option's length field has 16 bits, so no more than 65535 bytes of the name are counted.
    const std::size_t appLength = std::min<std::size_t>(application.size(), 0xFFFF);
    // Where the comment's text starts: 8 bytes of block type and length, 16 of fixed section
    // fields, 4 of the application option's header, its padded text, then 4 of the comment
    // option's header. A 10-byte name gives 8 + 16 + 4 + 12 + 4 = 44. Any change to
    // SectionHeader's layout has to be repeated here.
    summaryOffset_ = 8 + 16 + 4 + pcapng::Padded4(appLength) + 4;
    // Already written at full size, so UpdateSummary can later replace the text without moving the
    // blocks behind it.
    WriteBlock(SectionHeader(application, FitSummary(FormatTraceRecord())));
    WriteBlock(InterfaceDescription());
    // Interfaces registered while no file was open, or during an earlier recording, are described
    // now, so later events refer to devices this file has introduced.
    for (std::uint32_t i = 0; i < interfaces_.size(); ++i) {
        Enumerate(i, Now(), FormatDescribeRecord(i, interfaces_[i].path),
                  HumanLine(interfaces_[i]));
    }
    UpdateSummary();
    if (!failure_.empty()) {
        error = failure_;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

// Harmless to call repeatedly. Interfaces and their placements are kept, which is what lets a
// later Open describe them again; failure_ also stays readable until then.
void TraceWriter::Close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::string TraceWriter::Failure() const {
    // Another thread may be assigning failure_ inside a write, so the copy is made under the lock.
    std::lock_guard lock(mutex_);
    return failure_;
}

// Finds the synthetic device an interface belongs to, or makes one. Once a device has 15 members,
// a further interface of the same hardware goes to a new entry, as interface 0 at another address.
// The caller holds the mutex.
std::size_t TraceWriter::DeviceFor(const InterfaceIdentity& identity) {
    for (std::size_t d = 0; d < devices_.size(); ++d) {
        if (SameDevice(devices_[d].identity, identity) &&
            devices_[d].members.size() < kMaxInterfacesPerDevice) {
            return d;
        }
    }
    Device device;
    device.identity = identity;
    // Device 0 becomes bus 1 address 1, device 126 bus 1 address 127, and device 127 wraps to bus
    // 2 address 1.
    device.address = static_cast<std::uint8_t>(devices_.size() % kMaxAddress + 1);
    device.bus = static_cast<std::uint16_t>(devices_.size() / kMaxAddress + 1);
    devices_.push_back(std::move(device));
    return devices_.size() - 1;
}

std::uint32_t TraceWriter::AddInterface(const InterfaceIdentity& identity) {
    std::lock_guard lock(mutex_);
    const auto index = static_cast<std::uint32_t>(interfaces_.size());
    // Stored before Enumerate runs, which looks up the identity and the report descriptor by
    // index. interfaces_ and placements_ grow together and share that index.
    interfaces_.push_back(identity);
    const std::size_t device = DeviceFor(identity);
    // The member count is read before this interface joins, so the first one gets number 0 and
    // numbers match positions in `members`.
    placements_.push_back({device, static_cast<std::uint8_t>(devices_[device].members.size())});
    devices_[device].members.push_back(index);
    if (fd_ >= 0) {
        Enumerate(index, Now(), FormatDescribeRecord(index, identity.path), HumanLine(identity));
        UpdateSummary();
    }
    return index;
}

// Replays what a host does when a device is plugged in: it reads the device, configuration, string
// and report descriptors. The record and the readable line are attached to the last answer. The
// caller holds the mutex.
void TraceWriter::Enumerate(std::uint32_t interface, std::chrono::nanoseconds time,
                            const std::string& record, const std::string& human) {
    const InterfaceIdentity& identity = interfaces_[interface];
    const Placement placement = placements_[interface];
    const Device& device = devices_[placement.device];
    const Bytes deviceDescriptor =
        usbmon::DeviceDescriptor(identity.attributes, !identity.manufacturer.empty(),
                                 !identity.product.empty(), !identity.serialNumber.empty());
    // The value's high byte is the descriptor type and its low byte the index: 0x0100 asks for
    // device descriptor 0, which is 18 bytes long.
    ControlIn(device, MakeSetup(0x80, usbmon::kGetDescriptor, 0x0100, 0, 18), deviceDescriptor,
              time);
    std::vector<std::size_t> lengths;
    // The configuration lists the interfaces known so far, so a device that gains a second one is
    // enumerated again with a longer configuration.
    for (const std::uint32_t member : device.members) {
        lengths.push_back(interfaces_[member].reportDescriptor.size());
    }
    const Bytes configuration = usbmon::ConfigurationDescriptor(lengths);
    ControlIn(device,
              MakeSetup(0x80, usbmon::kGetDescriptor, 0x0200, 0,
                        static_cast<std::uint16_t>(configuration.size())),
              configuration, time);
    // String 0 is the table of languages; the strings after it are requested in the language it
    // names.
    ControlIn(device, MakeSetup(0x80, usbmon::kGetDescriptor, 0x0300, 0, kStringRequestLength),
              usbmon::LanguageDescriptor(), time);
    // Indexes 1 to 3 must agree with those DeviceDescriptor hands out. The signature has an index
    // of its own that the device descriptor does not mention.
    const std::pair<std::uint8_t, const std::u16string*> strings[] = {
        {1, &identity.manufacturer},
        {2, &identity.product},
        {3, &identity.serialNumber},
        {41, identity.signature ? &*identity.signature : nullptr}};
    for (const auto& [index, text] : strings) {
        // An empty string 1 to 3 is skipped because the device descriptor gives it index 0. A
        // signature that is present but empty is still written, which keeps it distinct from
        // having none.
        if (text != nullptr && (index == 41 || !text->empty())) {
            ControlIn(device,
                      MakeSetup(0x80, usbmon::kGetDescriptor, 0x0300 | index, usbmon::kEnglishUs,
                                kStringRequestLength),
                      usbmon::StringDescriptor(*text), time);
        }
    }
    // The request's length field has 16 bits; PutHidInterface caps the length it announces in the
    // same way.
    const auto report = std::span(identity.reportDescriptor)
                            .first(std::min<std::size_t>(identity.reportDescriptor.size(), 0xFFFF));
    const std::string comments[] = {record, human};
    ControlIn(device,
              MakeSetup(usbmon::kDeviceToHostInterface, usbmon::kGetDescriptor, 0x2200,
                        placement.number, static_cast<std::uint16_t>(report.size())),
              report, time, comments);
}

// Shows one successful control read: the Submit carries the setup and the length asked for, the
// Complete the answer. The status keeps its default of 0.
void TraceWriter::ControlIn(const Device& device, const usbmon::Setup& setup,
                            std::span<const std::uint8_t> answer, std::chrono::nanoseconds time,
                            std::span<const std::string> comments) {
    Transfer transfer;
    transfer.address = device.address;
    transfer.bus = device.bus;
    transfer.transferType = usbmon::kTransferControl;
    transfer.endpoint = 0x80;
    transfer.setup = setup;
    // The last two setup bytes are the requested length, low byte first: 255 and 0 give 255, even
    // when the answer is a 4-byte language table.
    transfer.submitLength = static_cast<std::uint32_t>(setup[6] | (setup[7] << 8));
    transfer.completeLength = static_cast<std::uint32_t>(answer.size());
    transfer.completeData = answer;
    WriteTransfer(transfer, time, comments);
}

void TraceWriter::Write(const TraceEvent& event) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || !failure_.empty() || event.interface >= interfaces_.size()) {
        return;
    }
    const std::string record = FormatEventRecord(event);
    // An arrival is shown as a fresh enumeration at the event's own time, with the event's record
    // on the report descriptor.
    if (event.kind == EventKind::kArrival) {
        Enumerate(event.interface, event.time, record,
                  "arrived: " + HumanLine(interfaces_[event.interface]));
        return;
    }
    const std::string comments[] = {record};
    WriteTransfer(TransferOf(event), event.time, comments);
}

// The USB transfer that shows an event other than an arrival.
TraceWriter::Transfer TraceWriter::TransferOf(const TraceEvent& event) const {
    const Placement placement = placements_[event.interface];
    const Device& device = devices_[placement.device];
    const auto size = static_cast<std::uint32_t>(event.report.size());
    // Interface 2 reads on endpoint 0x83 and writes on 0x03, the same numbers its configuration
    // descriptor lists.
    const auto in = static_cast<std::uint8_t>(0x81 + placement.number);
    Transfer transfer;
    transfer.address = device.address;
    transfer.bus = device.bus;
    transfer.status = usbmon::StatusOf(event.ok, event.error);
    transfer.endpoint = in;
    if (event.kind == EventKind::kRemoval) {
        // A removal has no request of its own, so it appears as a lone Complete whose status says
        // that the device is gone.
        transfer.submitted = false;
        transfer.status = usbmon::StatusOf(false, ERROR_DEVICE_NOT_CONNECTED);
    } else if (event.kind == EventKind::kWrite) {
        transfer.endpoint = static_cast<std::uint8_t>(0x01 + placement.number);
        transfer.submitLength = size;
        transfer.submitData = event.report;
        // The Submit shows what was to be sent even when the write failed; the Complete then
        // reports zero bytes and the error status.
        transfer.completeLength = event.ok ? size : 0;
    } else if (event.kind == EventKind::kRead) {
        transfer.submitLength = size;
        transfer.completeLength = size;
        transfer.completeData = event.report;
    } else {
        // The remaining kinds are shown as a GET_REPORT control request. The report ID is taken
        // from the first byte, or is 0 for an empty report; ID 5 gives the value 0x0105, whose
        // high byte means an input report.
        const std::uint8_t id = event.report.empty() ? 0 : event.report[0];
        transfer.transferType = usbmon::kTransferControl;
        transfer.endpoint = 0x80;
        transfer.setup =
            MakeSetup(usbmon::kDeviceToHostClassInterface, usbmon::kHidGetReport,
                      static_cast<std::uint16_t>(0x0100 | id), placement.number,
                      static_cast<std::uint16_t>(std::min<std::uint32_t>(size, 0xFFFF)));
        transfer.submitLength = size;
        transfer.completeLength = event.ok ? size : 0;
        // On failure the buffer still supplied the report ID and the requested length, but its
        // bytes are not shown as an answer.
        transfer.completeData =
            event.ok ? std::span(event.report) : std::span<const std::uint8_t>();
    }
    return transfer;
}

void TraceWriter::WriteTransfer(const Transfer& transfer, std::chrono::nanoseconds time,
                                std::span<const std::string> comments) {
    // Both halves carry this number, which is how a reader pairs them. It is not reset by Open, so
    // it stays unique over the writer's lifetime.
    const std::uint64_t urb = nextUrb_++;
    usbmon::Packet packet;
    packet.urbId = urb;
    packet.transferType = transfer.transferType;
    packet.endpoint = transfer.endpoint;
    packet.device = transfer.address;
    packet.bus = transfer.bus;
    if (transfer.submitted) {
        packet.type = usbmon::kSubmit;
        packet.setup = transfer.setup;
        packet.status = kInProgress;
        packet.length = transfer.submitLength;
        packet.data = transfer.submitData;
        // The Submit goes out without comments, so the record appears once, on the Complete.
        WritePacket(packet, time, {});
    }
    packet.type = usbmon::kComplete;
    // The same packet object is reused, and a setup belongs to the Submit alone.
    packet.setup.reset();
    packet.status = transfer.status;
    packet.length = transfer.completeLength;
    packet.data = transfer.completeData;
    WritePacket(packet, time, comments);
}

void TraceWriter::WritePacket(const usbmon::Packet& packet, std::chrono::nanoseconds time,
                              std::span<const std::string> comments) {
    const Bytes data = usbmon::Encode(packet, time);
    const auto units = static_cast<std::uint64_t>(time.count());
    Bytes body;
    pcapng::PutU32(body, 0);  // the one interface
    // The timestamp is one 64-bit count stored as two halves, high half first.
    pcapng::PutU32(body, static_cast<std::uint32_t>(units >> 32));
    pcapng::PutU32(body, static_cast<std::uint32_t>(units & 0xFFFFFFFF));
    // Captured length, then original length: equal because no packet is shortened. Neither counts
    // the padding, so 65 bytes of data are recorded as 65 and take up 68.
    pcapng::PutU32(body, static_cast<std::uint32_t>(data.size()));
    pcapng::PutU32(body, static_cast<std::uint32_t>(data.size()));
    pcapng::PutBytes(body, data);
    pcapng::PadTo4(body);
    if (!comments.empty()) {
        std::vector<pcapng::Option> options;
        for (const std::string& comment : comments) {
            options.push_back({pcapng::kOptComment, pcapng::AsBytes(comment)});
        }
        pcapng::PutOptions(body, options);
    }
    WriteBlock(pcapng::MakeBlock(pcapng::kEnhancedPacketBlock, body));
}

void TraceWriter::WriteBlock(std::span<const std::uint8_t> block) {
    // The first failure ends the recording: after a block that may be half written, anything
    // further would be unreadable.
    if (fd_ < 0 || !failure_.empty()) {
        return;
    }
    while (!block.empty()) {
        // At most 1 GiB a call, which every system's write takes.
        const auto chunk = std::min<std::size_t>(block.size(), std::size_t{1} << 30U);
#ifdef _WIN32
        const auto n = ::write(fd_, block.data(), static_cast<unsigned>(chunk));
#else
        const ssize_t n = ::write(fd_, block.data(), chunk);
#endif
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes is treated as an error too, since retrying could loop forever. It
        // sets no errno, hence EIO.
        if (n <= 0) {
            failure_ = "cannot write " + name_ + ": " + std::strerror(n < 0 ? errno : EIO) +
                       "; the recording stops here";
            return;
        }
        // A write may take part of the block; the loop goes on with the rest.
        block = block.subspan(static_cast<std::size_t>(n));
    }
}

// Rebuilds the list of interfaces from scratch and puts it over the reserved text in the section
// header. A typical line begins "0: device 1.1 interface 0, ". The caller holds the mutex.
void TraceWriter::UpdateSummary() {
    if (fd_ < 0 || !failure_.empty()) {
        return;
    }
    std::string text = FormatTraceRecord() + "\nRecorded by " + application_ + "\n";
    text += interfaces_.empty() ? "No HID interface was opened.\n" : "HID interfaces:\n";
    for (std::size_t i = 0; i < interfaces_.size(); ++i) {
        const Device& device = devices_[placements_[i].device];
        text += std::to_string(i) + ": device " + std::to_string(device.bus) + "." +
                std::to_string(device.address) + " interface " +
                std::to_string(placements_[i].number) + ", " + HumanLine(interfaces_[i]) + "\n";
    }
    const std::string fitted = FitSummary(text);
    const std::int64_t n = WriteAt(fd_, fitted.data(), fitted.size(), summaryOffset_);
    // A short write counts as a failure, which also stops the packets that would follow.
    if (n != static_cast<std::int64_t>(fitted.size())) {
        failure_ = "cannot update " + name_ + ": " + std::strerror(n < 0 ? errno : EIO);
    }
}

}  // namespace platform::trace
