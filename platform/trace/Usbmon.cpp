// SPDX-License-Identifier: MIT
#include "platform/trace/Usbmon.h"

#include <algorithm>
#include <cerrno>

#include "platform/trace/Pcapng.h"

namespace platform::trace::usbmon {

namespace {

using pcapng::GetU16;
using pcapng::GetU32;
using pcapng::GetU64;
using pcapng::PutU16;
using pcapng::PutU32;
using pcapng::PutU64;

// These flags work backwards: zero means that the part is there, and a printable character means
// that it is absent.
constexpr std::uint8_t kFlagPresent = 0;
constexpr std::uint16_t kMaxPacketSize = 64;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Appends 32 bytes: interface (9), HID (9) and two endpoint descriptors (7 each). The numbers here
// must match the endpoints TransferOf uses.
void PutHidInterface(Bytes& out, std::uint8_t number, std::size_t reportLength) {
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(reportLength, 0xFFFF));
    // Two endpoints and class 0x03, HID; subclass and protocol 0 claim no boot support.
    const std::uint8_t interfaceDescriptor[] = {9, 0x04, number, 0, 2, 0x03, 0, 0, 0};
    pcapng::PutBytes(out, interfaceDescriptor);
    const std::uint8_t hid[] = {9, 0x21, 0x11, 0x01, 0, 1, kDescriptorHidReport};
    pcapng::PutBytes(out, hid);
    PutU16(out, length);
    // The IN endpoint comes first, then OUT. Number 14 gives 0x8F and 0x0F, the last endpoint
    // numbers USB has, so a higher one would spill into other bits.
    for (const std::uint8_t endpoint : {std::uint8_t(0x81 + number), std::uint8_t(0x01 + number)}) {
        const std::uint8_t descriptor[] = {7, 0x05, endpoint, 0x03};
        pcapng::PutBytes(out, descriptor);
        PutU16(out, kMaxPacketSize);
        out.push_back(1);  // polled every frame
    }
}

}  // namespace

// Writes the fields strictly in header order, without padding; Decode reads them back at fixed
// offsets, so both must change together.
Bytes Encode(const Packet& packet, std::chrono::nanoseconds time) {
    // Seconds rounded down and the microseconds after them, also before the epoch.
    std::int64_t seconds = time.count() / kNanosPerSecond;
    std::int64_t rest = time.count() % kNanosPerSecond;
    // Division truncates toward zero, so -1 ns first gives 0 s and -1 ns; the correction makes it
    // -1 s and 999,999,999 ns, stored as 999,999 microseconds.
    if (rest < 0) {
        seconds -= 1;
        rest += kNanosPerSecond;
    }
    const auto micros = static_cast<std::int32_t>(rest / 1000);
    Bytes out;
    out.reserve(kHeaderSize + packet.data.size());
    PutU64(out, packet.urbId);
    out.push_back(static_cast<std::uint8_t>(packet.type));
    out.push_back(packet.transferType);
    out.push_back(packet.endpoint);
    out.push_back(packet.device);
    PutU16(out, packet.bus);
    out.push_back(packet.setup ? kFlagPresent : std::uint8_t{'-'});
    const bool in = (packet.endpoint & 0x80) != 0;
    // Without data the character tells the direction: '<' for IN, '>' for OUT.
    out.push_back(!packet.data.empty() ? kFlagPresent : static_cast<std::uint8_t>(in ? '<' : '>'));
    PutU64(out, static_cast<std::uint64_t>(seconds));
    PutU32(out, static_cast<std::uint32_t>(micros));
    PutU32(out, static_cast<std::uint32_t>(packet.status));
    // Transfer length first, then the bytes that follow the header. They differ on the Submit of a
    // read, which asks for bytes but carries none.
    PutU32(out, packet.length);
    PutU32(out, static_cast<std::uint32_t>(packet.data.size()));
    const Setup none{};
    // Eight zero bytes stand in when there is no setup, keeping the later fields in place.
    pcapng::PutBytes(out, packet.setup ? *packet.setup : none);
    PutU32(out, packet.transferType == kTransferInterrupt ? 1 : 0);  // interval
    PutU32(out, 0);                                                  // start frame
    PutU32(out, 0);                                                  // transfer flags
    PutU32(out, 0);                                                  // ISO descriptors
    pcapng::PutBytes(out, packet.data);
    return out;
}

std::optional<Packet> Decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize) {
        return std::nullopt;
    }
    Packet packet;
    packet.urbId = GetU64(bytes, 0);
    packet.type = static_cast<char>(bytes[8]);
    packet.transferType = bytes[9];
    packet.endpoint = bytes[10];
    packet.device = bytes[11];
    packet.bus = GetU16(bytes, 12);
    // The setup bytes at offset 40 mean something only under this flag; otherwise `setup` stays
    // empty.
    if (bytes[14] == kFlagPresent) {
        Setup setup{};
        std::copy_n(bytes.begin() + 40, setup.size(), setup.begin());
        packet.setup = setup;
    }
    packet.status = static_cast<std::int32_t>(GetU32(bytes, 28));
    packet.length = GetU32(bytes, 32);
    // Takes everything after the header and copies nothing, so `bytes` must outlive the packet.
    packet.data = bytes.subspan(kHeaderSize);
    return packet;
}

// Multi-byte fields go low byte first, as on the bus: a value of 0x0105 becomes 0x05, 0x01.
Setup MakeSetup(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                std::uint16_t index, std::uint16_t length) {
    return Setup{requestType,
                 request,
                 static_cast<std::uint8_t>(value & 0xFF),
                 static_cast<std::uint8_t>(value >> 8),
                 static_cast<std::uint8_t>(index & 0xFF),
                 static_cast<std::uint8_t>(index >> 8),
                 static_cast<std::uint8_t>(length & 0xFF),
                 static_cast<std::uint8_t>(length >> 8)};
}

std::int32_t StatusOf(bool ok, ErrorCode error) {
    if (ok) {
        return 0;
    }
    // Several platform errors collapse into one status: whatever is not listed becomes a protocol
    // error, so the exact error cannot be recovered from the status.
    switch (error) {
        case ERROR_DEVICE_NOT_CONNECTED:
            return -ENODEV;
        case ERROR_SEM_TIMEOUT:
            return -ETIMEDOUT;
        case ERROR_OPERATION_ABORTED:
            return -ENOENT;
        default:
            return -EPROTO;
    }
}

Bytes DeviceDescriptor(const HidAttributes& attributes, bool manufacturer, bool product,
                       bool serialNumber) {
    Bytes out{18, kDescriptorDevice};
    PutU16(out, 0x0200);  // USB 2.0
    // Class, subclass and protocol 0 leave the class to the interfaces; the last byte is endpoint
    // 0's packet size.
    out.insert(out.end(), {0, 0, 0, static_cast<std::uint8_t>(kMaxPacketSize)});
    PutU16(out, attributes.vendorId);
    PutU16(out, attributes.productId);
    PutU16(out, attributes.versionNumber);
    // Index 0 means that there is no such string. Enumerate answers requests for 1, 2 and 3 in
    // this same order.
    out.push_back(manufacturer ? 1 : 0);
    out.push_back(product ? 2 : 0);
    out.push_back(serialNumber ? 3 : 0);
    out.push_back(1);  // one configuration
    return out;
}

Bytes ConfigurationDescriptor(std::span<const std::size_t> reportDescriptorLengths) {
    // The interfaces are built first because the header in front of them states the total length:
    // 9 + 32 per interface, so 73 for two.
    Bytes interfaces;
    for (std::size_t k = 0; k < reportDescriptorLengths.size(); ++k) {
        PutHidInterface(interfaces, static_cast<std::uint8_t>(k), reportDescriptorLengths[k]);
    }
    Bytes out{9, kDescriptorConfiguration};
    PutU16(out, static_cast<std::uint16_t>(9 + interfaces.size()));
    out.insert(out.end(), {static_cast<std::uint8_t>(reportDescriptorLengths.size()), 1, 0, 0x80,
                           50});  // bus-powered, 100 mA
    pcapng::PutBytes(out, interfaces);
    return out;
}

Bytes LanguageDescriptor() {
    // Length 4, the type, then the language code 0x0409 with its low byte first.
    return Bytes{4, kDescriptorString, kEnglishUs & 0xFF, kEnglishUs >> 8};
}

Bytes StringDescriptor(std::u16string_view text) {
    // The length byte counts the two header bytes as well: 126 units give 254, while 127 would
    // give 256 and overflow it.
    const std::size_t units = std::min(text.size(), kMaxStringUnits);
    Bytes out{static_cast<std::uint8_t>(2 + 2 * units), kDescriptorString};
    for (std::size_t i = 0; i < units; ++i) {
        PutU16(out, static_cast<std::uint16_t>(text[i]));
    }
    return out;
}

std::optional<std::u16string> DecodeString(std::span<const std::uint8_t> descriptor) {
    if (descriptor.size() < 2 || descriptor[1] != kDescriptorString || descriptor[0] < 2) {
        return std::nullopt;
    }
    // Uses the smaller of the stated length and the bytes at hand, so a cut descriptor yields the
    // text that did arrive.
    const std::size_t length = std::min<std::size_t>(descriptor[0], descriptor.size());
    std::u16string text;
    // Takes whole units only: a length of 5 yields one character, and the odd byte is ignored.
    for (std::size_t at = 2; at + 1 < length; at += 2) {
        text.push_back(static_cast<char16_t>(GetU16(descriptor, at)));
    }
    return text;
}

}  // namespace platform::trace::usbmon
