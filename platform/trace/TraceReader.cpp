// SPDX-License-Identifier: MIT
#include "platform/trace/TraceReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/FileOpen.h"
#include "platform/trace/Pcapng.h"
#include "platform/trace/TraceRecord.h"
#include "platform/trace/Usbmon.h"

namespace platform::trace {

namespace {

using Bytes = std::vector<std::uint8_t>;
using pcapng::GetU16;
using pcapng::GetU32;
using View = std::span<const std::uint8_t>;

// An interface's resolution is the n in units of 10^-n second, so 6 counts microseconds and 9
// counts nanoseconds.
constexpr std::uint8_t kDefaultResolution = 6;  // microseconds, when an interface names none
constexpr std::uint8_t kMaxResolution = 19;

// Ten characters and the terminating null fit the 16-byte buffer: 0x1A2B gives "0x00001A2B".
std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// What a file that is not pcapng is, as far as its first bytes tell; empty for pcapng.
std::string NotPcapng(View bytes) {
    if (bytes.empty()) {
        return "is empty, not a pcapng file";
    }
    // The checks run from short to long, so each read of the magic and of the first bytes stays
    // inside what is there.
    if (bytes.size() < 4) {
        return "is too short for a pcapng file";
    }
    const std::uint32_t magic = GetU32(bytes, 0);
    // The two pcap magics are listed in both byte orders, since a classic capture is written in
    // the order of the machine that made it.
    if (magic == 0xA1B2C3D4 || magic == 0xD4C3B2A1 || magic == 0xA1B23C4D || magic == 0x4D3CB2A1) {
        return "is a classic pcap file, not pcapng";
    }
    if (bytes[0] == 0x1F && bytes[1] == 0x8B) {
        return "is gzip-compressed; decompress it first";
    }
    if (magic == 0x04034B50) {
        return "is a ZIP archive, not a pcapng file";
    }
    if (magic != pcapng::kSectionHeaderBlock) {
        char start[32];
        std::snprintf(start, sizeof start, "%02X %02X %02X %02X", bytes[0], bytes[1], bytes[2],
                      bytes[3]);
        return std::string("is not a pcapng file (it starts with ") + start + ")";
    }
    // A file of 4 to 11 bytes that starts with the section header type passes here without its
    // byte-order magic being looked at; NextBlock then reports it as truncated.
    if (bytes.size() >= 12 && GetU32(bytes, 8) != pcapng::kByteOrderMagic) {
        // The number compared here is the pcapng byte-order magic with its bytes swapped. It gets
        // its own message because such a file is a valid capture, only in the other order.
        return GetU32(bytes, 8) == 0x4D3C2B1A
                   ? "is a big-endian pcapng file, which is not supported"
                   : "is not a pcapng file (byte-order magic " + Hex32(GetU32(bytes, 8)) + ")";
    }
    return "";
}

// The result fits 64 bits up to an exponent of 19. ToNanoseconds asks for at most 10, because
// InterfaceDescription refuses resolutions above kMaxResolution.
std::uint64_t PowerOf10(unsigned exponent) {
    std::uint64_t value = 1;
    for (unsigned i = 0; i < exponent; ++i) {
        value *= 10;
    }
    return value;
}

// Scales by the distance from 9, the resolution of nanoseconds. With resolution 6, 1500000 units
// times 10^3 give 1500000000 ns, or 1.5 s; with resolution 12, 2999 units divided by 10^3 give 2
// ns, the rest being cut off.
std::chrono::nanoseconds ToNanoseconds(std::uint64_t units, std::uint8_t resolution) {
    const std::uint64_t ns =
        resolution <= 9 ? units * PowerOf10(9u - resolution) : units / PowerOf10(resolution - 9u);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

// What is kept of a submit packet until its completion arrives: the URB id to match them by, the
// setup bytes if the packet had some, and the payload.
struct Submission {
    std::uint64_t urbId = 0;
    std::optional<usbmon::Setup> setup;
    Bytes data;  // its own copy: the block it came from is gone once the next one is read
};

// Where the parser's bytes come from: a file, read one block at a time, or bytes in memory.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::uint64_t Size() const = 0;
    // Puts `count` bytes from `offset` into `out`; false with `error` set when they cannot be.
    virtual bool Read(std::uint64_t offset, std::size_t count, Bytes& out, std::string& error) = 0;
};

// Keeps a view and not a copy, so the caller's bytes must outlive it. Read does no range check of
// its own: the parser asks only for ranges it has already compared with Size().
class MemorySource final : public Source {
  public:
    explicit MemorySource(View bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool Read(std::uint64_t offset, std::size_t count, Bytes& out, std::string&) override {
        const View part = bytes_.subspan(static_cast<std::size_t>(offset), count);
        out.assign(part.begin(), part.end());
        return true;
    }

  private:
    View bytes_;
};

// What the enumeration of one device has shown so far. Describe builds an interface's identity
// from it; strings are keyed by their descriptor index.
struct DeviceState {
    Bytes deviceDescriptor;
    std::map<std::uint8_t, std::u16string> strings;
};

// The value field is little-endian in setup bytes 2 and 3. For a descriptor request the high byte
// is the descriptor type and the low byte its index: bytes 00 01 give 0x0100, the device
// descriptor.
std::uint16_t SetupValue(const usbmon::Setup& setup) {
    return static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
}

// Requests to the device and to an interface both count, because a report descriptor is asked of
// the interface while device and string descriptors are asked of the device.
bool IsGetDescriptor(const usbmon::Setup& setup) {
    return (setup[0] == usbmon::kDeviceToHostStandard ||
            setup[0] == usbmon::kDeviceToHostInterface) &&
           setup[1] == usbmon::kGetDescriptor;
}

// Walks the blocks in file order and builds the Trace in one pass. Run gets a block from NextBlock
// and hands its body to the handler for its type. Packets go through EnhancedPacket to Packet,
// which gathers device descriptors and strings and pairs completions with submissions. Records in
// the packet comments then make Describe add an interface or Event add an event. Order matters: a
// packet needs its interface block, a description its enumeration, and an event its description.
// The first failure sets error_ and ends the run.
class Parser {
  public:
    Parser(Source& source, std::string_view name) : source_(source), name_(name) {}

    std::optional<Trace> Run(std::string& error);

  private:
    // Returns false in every case, so that a handler can report and leave in one statement.
    bool Fail(const std::string& message) {
        error_ = name_ + ": " + message;
        return false;
    }
    bool FailAt(std::uint64_t offset, const std::string& message) {
        return Fail("block at offset " + std::to_string(offset) + ": " + message);
    }
    // `body` is a view into block_ and holds only until the next call, which overwrites that
    // buffer. Whatever must last longer is copied out.
    bool NextBlock(std::uint64_t offset, std::uint32_t& type, View& body);
    bool SectionHeader(std::uint64_t offset, View body);
    bool InterfaceDescription(std::uint64_t offset, View body);
    bool EnhancedPacket(std::uint64_t offset, View body);
    bool Packet(std::uint64_t offset, const usbmon::Packet& packet,
                const std::vector<std::string_view>& comments, std::chrono::nanoseconds time);
    void Remember(const Submission& submission, const usbmon::Packet& packet);
    bool Describe(std::uint64_t offset, const Record& record, const Submission* submission,
                  View answer);
    bool Event(std::uint64_t offset, const Record& record, const Submission* submission,
               View answer, std::chrono::nanoseconds time);
    bool StringOf(std::uint64_t offset, const DeviceState& device, std::uint8_t index,
                  std::u16string& text);

    Source& source_;
    Bytes block_;  // the block being read, the only part of the file held at a time
    std::string name_;
    std::string error_;
    Trace trace_;
    bool marked_ = false;  // the section carries the trace record
    // Indexed by the order of the interface description blocks, which is how packet blocks refer
    // to them. These are capture interfaces, not the ones in trace_.interfaces.
    std::vector<std::uint8_t> resolutions_;
    // At most one submission is held, so a completion finds its own only if no other submission or
    // completion came between them.
    std::optional<Submission> last_;
    std::map<std::uint32_t, DeviceState> devices_;  // by bus << 8 | address
    // Packet sets this before anything else, since Remember and Describe look up their device
    // through it.
    std::uint32_t deviceKey_ = 0;                   // of the packet being read
};

std::optional<Trace> Parser::Run(std::string& error) {
    // The first bytes tell whether this is a recording at all, before the rest is read.
    const std::uint64_t size = source_.Size();
    // Twelve bytes reach to the end of the byte-order magic. The minimum keeps the request within
    // a shorter file, and an empty one yields no bytes, which NotPcapng reports.
    if (!source_.Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, 12)), block_,
                      error)) {
        return std::nullopt;
    }
    if (const std::string what = NotPcapng(block_); !what.empty()) {
        error = name_ + " " + what;
        return std::nullopt;
    }
    std::uint64_t offset = 0;
    // Block types without a branch here are stepped over unread, but NextBlock still checks their
    // lengths.
    while (offset < size) {
        std::uint32_t type = 0;
        View body;
        bool ok = NextBlock(offset, type, body);
        if (ok && type == pcapng::kSectionHeaderBlock) {
            ok = SectionHeader(offset, body);
        } else if (ok && type == pcapng::kInterfaceDescriptionBlock) {
            ok = InterfaceDescription(offset, body);
        } else if (ok && type == pcapng::kEnhancedPacketBlock) {
            ok = EnhancedPacket(offset, body);
        }
        if (!ok) {
            error = error_;
            return std::nullopt;
        }
        // Adding the overhead back gives the block's full length: a 32-byte block has a 20-byte
        // body, and the next one starts 32 bytes on. NextBlock refuses lengths below the overhead,
        // so each round moves forward.
        offset += body.size() + pcapng::kBlockOverhead;
    }
    // Either sign is enough. A marked recording may hold no interfaces at all, and one without the
    // mark is accepted once it has described an interface.
    if (!marked_ && trace_.interfaces.empty()) {
        error = name_ + " holds no Trelvane device identity (a capture made by another program?)";
        return std::nullopt;
    }
    // trace_ is a member, so without the move the whole trace would be copied into the result. The
    // parser is not used again after this.
    return std::move(trace_);
}

// Reads a block in two steps: first 8 bytes for type and length, then the whole block once that
// length is known to fit. A corrupt length therefore cannot cause a huge allocation or a read past
// the end.
bool Parser::NextBlock(std::uint64_t offset, std::uint32_t& type, View& body) {
    // Cannot wrap around, because Run calls only while `offset` is below the size.
    const std::uint64_t left = source_.Size() - offset;
    if (left < pcapng::kBlockOverhead) {
        return Fail("truncated block at offset " + std::to_string(offset) + " (" +
                    std::to_string(left) + " bytes left)");
    }
    if (!source_.Read(offset, 8, block_, error_)) {
        return false;
    }
    type = GetU32(block_, 0);
    const std::uint32_t total = GetU32(block_, 4);
    // The minimum keeps the subtractions below from wrapping, and pcapng pads blocks to multiples
    // of 4. A length of 30 is refused here even if 30 bytes are left.
    if (total < pcapng::kBlockOverhead || total % 4 != 0) {
        return FailAt(offset, "impossible block length " + std::to_string(total));
    }
    if (total > left) {
        return Fail("truncated block at offset " + std::to_string(offset) + " (it claims " +
                    std::to_string(total) + " bytes, " + std::to_string(left) + " are left)");
    }
    if (!source_.Read(offset, total, block_, error_)) {
        return false;
    }
    // The length stands at both ends of a block. A mismatch shows damage that would otherwise send
    // the walk to a wrong offset.
    const std::uint32_t trailer = GetU32(block_, total - 4);
    if (trailer != total) {
        return FailAt(offset, "block length inconsistent (" + std::to_string(total) +
                                  " at its start, " + std::to_string(trailer) + " at its end)");
    }
    // Drops the type and the length in front and the length at the end.
    body = View(block_).subspan(8, total - pcapng::kBlockOverhead);
    return true;
}

bool Parser::SectionHeader(std::uint64_t offset, View body) {
    if (offset != 0) {
        return FailAt(offset, "a second section, which recordings never have");
    }
    // Byte-order magic, two version numbers and the 8-byte section length fill 16 bytes; the
    // options follow.
    if (body.size() < 16) {
        return FailAt(offset, "section header too short");
    }
    const std::uint16_t major = GetU16(body, 4);
    const std::uint16_t minor = GetU16(body, 6);
    if (major != 1) {
        return Fail("pcapng version " + std::to_string(major) + "." + std::to_string(minor) +
                    " is not supported (only 1.x)");
    }
    const auto options = pcapng::ReadOptions(body.subspan(16));
    if (!options.has_value()) {
        return FailAt(offset, "an option runs past the end of the block");
    }
    for (const pcapng::Option& option : *options) {
        const std::string_view text(reinterpret_cast<const char*>(option.value.data()),
                                    option.value.size());
        if (option.code == pcapng::kShbUserAppl) {
            trace_.application = text;
        } else if (option.code == pcapng::kOptComment) {
            std::string problem;
            // The record is only the first line of the comment, so text for people may follow it.
            // With no line break, find gives npos and substr takes everything. A comment that does
            // not parse is passed over here, whereas in Packet it ends the reading.
            const auto record = ParseRecord(text.substr(0, text.find('\n')), problem);
            if (record.has_value() && record->verb == RecordVerb::kTrace) {
                // Older formats are accepted, and a trace record without a format key reads as 0
                // and passes too.
                if (record->format > kFormatVersion) {
                    return Fail("written in trace format " + std::to_string(record->format) +
                                " by a newer Trelvane; this one reads format " +
                                std::to_string(kFormatVersion));
                }
                marked_ = true;
            }
        }
    }
    return true;
}

bool Parser::InterfaceDescription(std::uint64_t offset, View body) {
    if (body.size() < 8) {
        return FailAt(offset, "interface description too short");
    }
    const std::uint16_t link = GetU16(body, 0);
    // The packets are decoded as usbmon headers followed by data, so another link type would be
    // misread from the first byte.
    if (link != pcapng::kLinkTypeUsbLinuxMmapped) {
        return Fail("link type " + std::to_string(link) +
                    " is not Linux USB (220, usbmon with 64-byte headers)");
    }
    const auto options = pcapng::ReadOptions(body.subspan(8));
    if (!options.has_value()) {
        return FailAt(offset, "an option runs past the end of the block");
    }
    // An empty option leaves the default in place, and if the option occurs more than once the
    // last one counts.
    std::uint8_t resolution = kDefaultResolution;
    for (const pcapng::Option& option : *options) {
        if (option.code == pcapng::kIfTsresol && !option.value.empty()) {
            resolution = option.value[0];
        }
    }
    // pcapng marks powers of two with the top bit of this byte. Such values are 128 or more, so
    // the one comparison refuses them as well.
    if (resolution > kMaxResolution) {
        return FailAt(offset, "timestamp resolution " + std::to_string(resolution) +
                                  " is not supported (only powers of ten)");
    }
    resolutions_.push_back(resolution);
    return true;
}

bool Parser::EnhancedPacket(std::uint64_t offset, View body) {
    if (body.size() < 20) {
        return FailAt(offset, "packet block too short");
    }
    // Interfaces are numbered from 0 in the order of their blocks, so the block must come before
    // the first packet that uses it.
    const std::uint32_t interface = GetU32(body, 0);
    if (interface >= resolutions_.size()) {
        return FailAt(offset, "packet on interface " + std::to_string(interface) +
                                  ", which no interface description block describes");
    }
    // The timestamp is stored as two 32-bit halves, the high one first: 1 and 0 give 4294967296
    // units.
    const std::uint64_t units = (std::uint64_t{GetU32(body, 4)} << 32) | GetU32(body, 8);
    const std::uint32_t captured = GetU32(body, 12);
    // Compares with what is left after the 20 fixed bytes instead of adding 20 to `captured`,
    // which could wrap. The size check above keeps the subtraction valid.
    if (captured > body.size() - 20) {
        return FailAt(offset, "captured length " + std::to_string(captured) +
                                  " runs past the end of the block");
    }
    const View data = body.subspan(20, captured);
    // Packet data is padded to a multiple of 4 before the options: 65 captured bytes take 68, so
    // the options start at 20 + 68 = 88.
    const std::size_t optionsAt = std::min(body.size(), 20 + pcapng::Padded4(captured));
    const auto options = pcapng::ReadOptions(body.subspan(optionsAt));
    if (!options.has_value()) {
        return FailAt(offset, "an option runs past the end of the block");
    }
    // The views point into block_, which stays unchanged until this packet has been dealt with.
    std::vector<std::string_view> comments;
    for (const pcapng::Option& option : *options) {
        if (option.code == pcapng::kOptComment) {
            comments.emplace_back(reinterpret_cast<const char*>(option.value.data()),
                                  option.value.size());
        }
    }
    const auto packet = usbmon::Decode(data);
    if (!packet.has_value()) {
        return FailAt(offset, "a packet of " + std::to_string(captured) +
                                  " bytes, shorter than a usbmon header");
    }
    return Packet(offset, *packet, comments, ToNanoseconds(units, resolutions_[interface]));
}

// Submissions are only remembered; the work happens when the completion comes. It is paired with
// its submission, any descriptor in the answer is stored, and then the comments are read for a
// record. Packets of other types are ignored and leave the remembered submission in place.
bool Parser::Packet(std::uint64_t offset, const usbmon::Packet& packet,
                    const std::vector<std::string_view>& comments, std::chrono::nanoseconds time) {
    deviceKey_ = (std::uint32_t{packet.bus} << 8) | packet.device;
    if (packet.type == usbmon::kSubmit) {
        Remember(
            Submission{packet.urbId, packet.setup, Bytes(packet.data.begin(), packet.data.end())},
            packet);
        return true;
    }
    if (packet.type != usbmon::kComplete && packet.type != usbmon::kError) {
        return true;
    }
    std::optional<Submission> submission;
    // The match is by URB id. A completion without a match goes on with no submission, and
    // Describe and Event decide whether they can do without one.
    if (last_.has_value() && last_->urbId == packet.urbId) {
        submission = last_;
    }
    // Done after the copy above, and for unmatched completions too, so that a later packet with
    // the same URB id cannot pair with an old submission.
    last_.reset();
    if (submission && submission->setup && IsGetDescriptor(*submission->setup)) {
        const std::uint16_t value = SetupValue(*submission->setup);
        // 0x0100 is the device descriptor with index 0. For a string request such as 0x0302, the
        // high byte 3 is the type and the low byte 2 is the index under which the text is stored.
        if (value == 0x0100) {
            devices_[deviceKey_].deviceDescriptor.assign(packet.data.begin(), packet.data.end());
        } else if ((value >> 8) == usbmon::kDescriptorString) {
            // An answer that does not decode as a string is left out without an error. It matters
            // only if the device descriptor names that index, and StringOf reports it then.
            if (auto text = usbmon::DecodeString(packet.data)) {
                devices_[deviceKey_].strings[static_cast<std::uint8_t>(value & 0xFF)] = *text;
            }
        }
    }
    // The first describe or event record decides the result, and comments after it are not looked
    // at. Plain text comes back with neither a record nor a problem and is skipped; a malformed
    // record ends the reading.
    for (const std::string_view comment : comments) {
        std::string problem;
        const auto record = ParseRecord(comment, problem);
        if (!problem.empty()) {
            return FailAt(offset, problem);
        }
        const Submission* matched = submission ? &*submission : nullptr;
        if (record.has_value() && record->verb == RecordVerb::kDescribe) {
            return Describe(offset, *record, matched, packet.data);
        }
        if (record.has_value() && record->verb == RecordVerb::kEvent) {
            return Event(offset, *record, matched, packet.data, time);
        }
    }
    return true;
}

// Keeps the submission for the next completion, in place of any earlier one. A request for the
// device descriptor also clears the device's state, so that strings of a device that had the same
// bus and address before do not end up in the new one's identity.
void Parser::Remember(const Submission& submission, const usbmon::Packet& packet) {
    last_ = submission;
    if (packet.transferType == usbmon::kTransferControl && submission.setup &&
        IsGetDescriptor(*submission.setup) && SetupValue(*submission.setup) == 0x0100) {
        devices_[deviceKey_] = DeviceState{};  // a new enumeration of the device starts
    }
}

// Index 0 means in USB that the device has no such string, so it gives empty text and succeeds.
// Another index must have been read during enumeration, or the recording is refused.
bool Parser::StringOf(std::uint64_t offset, const DeviceState& device, std::uint8_t index,
                      std::u16string& text) {
    text.clear();
    if (index == 0) {
        return true;
    }
    const auto it = device.strings.find(index);
    if (it == device.strings.end()) {
        return FailAt(offset, "the device names string " + std::to_string(index) +
                                  ", which its enumeration lacks");
    }
    text = it->second;
    return true;
}

bool Parser::Describe(std::uint64_t offset, const Record& record, const Submission* submission,
                      View answer) {
    // Interfaces must be described in the order 0, 1, 2 and so on, because the number doubles as
    // the position in trace_.interfaces. This refuses gaps and repeated descriptions alike.
    if (record.interface != trace_.interfaces.size()) {
        return FailAt(offset, "describes interface " + std::to_string(record.interface) +
                                  " where " + std::to_string(trace_.interfaces.size()) +
                                  " comes next");
    }
    // The description has to sit on the answer to the request for the report descriptor, type 0x22
    // with index 0, since `answer` is stored below as that descriptor.
    if (submission == nullptr || !submission->setup || SetupValue(*submission->setup) != 0x2200) {
        return FailAt(offset, "an interface description without its report descriptor");
    }
    // For a device not seen before this creates an empty state, which then fails the size check
    // below.
    const DeviceState& device = devices_[deviceKey_];
    const Bytes& descriptor = device.deviceDescriptor;
    // A USB device descriptor is 18 bytes long, so this check covers the fixed offsets read below,
    // up to 16.
    if (descriptor.size() < 18 || descriptor[1] != usbmon::kDescriptorDevice) {
        return FailAt(offset, "interface " + std::to_string(record.interface) +
                                  " without a device descriptor before it");
    }
    InterfaceIdentity identity;
    identity.path = record.path;
    // Vendor id, product id and release number stand at offsets 8, 10 and 12 of the descriptor,
    // and the indexes of the three strings at 14, 15 and 16.
    identity.attributes = {GetU16(descriptor, 8), GetU16(descriptor, 10), GetU16(descriptor, 12)};
    if (!StringOf(offset, device, descriptor[14], identity.manufacturer) ||
        !StringOf(offset, device, descriptor[15], identity.product) ||
        !StringOf(offset, device, descriptor[16], identity.serialNumber)) {
        return false;
    }
    // No descriptor field names this string, so a recording may lack it; the signature then stays
    // as it was constructed.
    if (const auto it = device.strings.find(41); it != device.strings.end()) {
        identity.signature = it->second;
    }
    identity.reportDescriptor.assign(answer.begin(), answer.end());
    trace_.interfaces.push_back(std::move(identity));
    return true;
}

bool Parser::Event(std::uint64_t offset, const Record& record, const Submission* submission,
                   View answer, std::chrono::nanoseconds time) {
    // Descriptions come first in the file, so the number must already be a valid position in
    // trace_.interfaces.
    if (record.interface >= trace_.interfaces.size()) {
        return FailAt(offset, "an event on interface " + std::to_string(record.interface) +
                                  ", which was never described");
    }
    TraceEvent event;
    event.time = time;
    event.kind = record.kind;
    event.interface = record.interface;
    event.ok = !record.failed;
    event.error = record.error;
    event.osError = record.osError;
    // Writes and get-reports take data from the submission. Refusing a missing one here is what
    // allows the pointer to be used unchecked further down.
    const bool needsSubmission =
        record.kind == EventKind::kWrite || record.kind == EventKind::kGetReport;
    if (needsSubmission && submission == nullptr) {
        return FailAt(offset,
                      std::string("a ") + EventKindName(record.kind) + " without its submission");
    }
    // The report comes from the side that carried it: a write's bytes from the submission, those
    // of a read or a successful get-report from the completion. Arrivals and removals match no
    // branch and keep an empty report.
    if (record.kind == EventKind::kWrite) {
        event.report.assign(submission->data.begin(), submission->data.end());
    } else if (record.kind == EventKind::kRead ||
               (record.kind == EventKind::kGetReport && event.ok)) {
        event.report.assign(answer.begin(), answer.end());
    } else if (record.kind == EventKind::kGetReport) {
        if (!submission->setup) {
            return FailAt(offset, "a get-report without its request");
        }
        // A failed get-report has no answer to keep, so the report is the single byte that was
        // asked for: the low byte of the request's value, which in HID is the report id. A value
        // of 0x0305 leaves the one byte 05.
        event.report = {(*submission->setup)[2]};
    }
    trace_.events.push_back(std::move(event));
    return true;
}

}  // namespace

std::optional<Trace> ParseTrace(std::span<const std::uint8_t> bytes, std::string_view name,
                                std::string& error) {
    // The parser holds only a reference to the source, so the source is a named local that lives
    // until Run returns.
    MemorySource source(bytes);
    return Parser(source, name).Run(error);
}

namespace {

// A recording on disk, read where the parser asks.
class FileSource final : public Source {
  public:
    // Takes over the descriptor, and the destructor closes it. Copying is deleted because two
    // objects would close the same descriptor.
    FileSource(int fd, std::uint64_t size, std::string name)
        : fd_(fd), size_(size), name_(std::move(name)) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t Size() const override { return size_; }

    bool Read(std::uint64_t offset, std::size_t count, Bytes& out, std::string& error) override {
        out.resize(count);
        std::size_t got = 0;
        // A read may return fewer bytes than asked for, so the loop continues at `offset + got`
        // until `count` is reached. An interrupted call is repeated. A result of 0 means the file
        // now ends before the size taken when it was opened.
        while (got < count) {
            const std::int64_t n = ReadAt(fd_, out.data() + got, count - got, offset + got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error = "cannot read " + name_ + ": " +
                        (n < 0 ? std::string(std::strerror(errno)) : "it became shorter");
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    int fd_;
    std::uint64_t size_;
    std::string name_;
};

}  // namespace

std::optional<Trace> ReadTrace(const std::filesystem::path& path, std::string& error) {
    const int fd = OpenRegularFile(path, FileAccess::kRead);
    if (fd < 0) {
        // Saved at once, because building the message runs code that may change errno.
        const int openErrno = errno;
        error = path.string() + ": " + DescribeOpenFailure(path, FileAccess::kRead, openErrno);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // The message is built before the close, which could overwrite errno.
        error = "cannot read " + path.string() + ": " + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    // From here on the source owns the descriptor, so the returns below need no close. The size is
    // fixed now, and bytes appended later are not read.
    FileSource source(fd, static_cast<std::uint64_t>(status.st_size), path.string());
    if (source.Size() > kMaxTraceFileSize) {
        error = path.string() + " is too large for a recording (" + std::to_string(source.Size()) +
                " bytes)";
        return std::nullopt;
    }
    return Parser(source, path.string()).Run(error);
}

}  // namespace platform::trace
