// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/HidBackend.h"

// A recording of what HID devices did: the interfaces that were opened, as they describe
// themselves, and every report exchanged with them. Programs record through RecordingBackend;
// a developer reads the file back (ReadTrace) to replay it without the device.
//
// The file is a pcapng capture that Wireshark opens as a USB capture:
//
//   Section Header Block   little-endian, version 1.0; shb_userappl = the recording program;
//                          shb_comment: the line "trelvane: trace format=1" and a summary of
//                          the devices (a fixed-size slot rewritten in place as devices join).
//   Interface Description  link type 220 (LINKTYPE_USB_LINUX_MMAPPED: a 64-byte usbmon header
//   Block                  before each packet), if_tsresol 9 (nanoseconds since the epoch).
//   Enhanced Packet Blocks one USB request block event each: Submit 'S' then Complete 'C',
//                          both stamped with the time of the completion.
//
// Interfaces are grouped into USB devices on bus 1 (one device address per group of equal
// vendor, product, version and strings); each interface gets the next interface number k of
// its device, with interrupt endpoints 0x81+k (IN) and 0x01+k (OUT). When an interface is
// described, and again when it arrives later, its device is enumerated on endpoint 0 as
// control transfers: GET_DESCRIPTOR device (string indexes 1, 2, 3; 0 for an empty string),
// configuration (every interface of the device so far: class 3 HID, HID descriptor, both
// endpoints), strings 0, 1, 2, 3 and 41 as far as present, and the HID report descriptor of
// the interface (0x81 GET_DESCRIPTOR 0x2200, wIndex k). A string descriptor holds at most 126
// UTF-16 units and a report descriptor 65535 bytes; longer ones are cut to that.
//
// Events: an output report is an interrupt OUT transfer whose Submit carries the report; an
// input report an interrupt IN transfer whose Complete carries it; GET_REPORT a class control
// transfer (0xA1 0x01 wValue 0x0100|ID, wIndex k, wLength the report size) whose Complete
// carries the buffer. A removal is a lone Complete on the IN endpoint with status -ENODEV.
// The URB status of a failure maps the platform error: 1167 -ENODEV, 121 -ETIMEDOUT,
// 995 -ENOENT, anything else -EPROTO.
//
// What USB cannot say sits in a packet comment on the last block of each record, one line
// beginning "trelvane: " (a second comment holds a human-readable line):
//
//   trelvane: describe interface=0 path="/dev/hidraw3#col1"    (on the report descriptor)
//   trelvane: arrival interface=0                              (on the report descriptor)
//   trelvane: write interface=0                                (on the Complete)
//   trelvane: read interface=1 failed error=31
//   trelvane: get-report interface=0 failed error=1167
//   trelvane: removal interface=0
//
// Quoted values escape '"', '\\' and bytes outside printable ASCII as \xHH. The reader takes
// the identity from the enumeration of the described interface (device descriptor, strings,
// report descriptor), the report bytes from the packets and the rest from the comments.
//
// Example: interface 0 of a device 1209:0002 writes a 37-byte report that times out, shown by
// Wireshark as
//   URB_INTERRUPT out  S  1.1.1  len 37   (the report)
//   URB_INTERRUPT out  C  1.1.1  status -ETIMEDOUT   comment "trelvane: write interface=0
//                                                              failed error=121"
//
// A file cut at a block boundary (a killed program) reads as the recording up to there; a
// record whose blocks are not all present is left out. A file cut inside a block is an error.
namespace platform::trace {

// One HID interface (top-level collection) as recorded.
struct InterfaceIdentity {
    std::string path;                                    // the backend's path at recording time
    platform::HidAttributes attributes;                  // vendor, product, version
    std::u16string manufacturer, product, serialNumber;  // empty when the device has none
    std::optional<std::u16string> signature;             // string descriptor 41, when it has one
    std::vector<std::uint8_t> reportDescriptor;

    bool operator==(const InterfaceIdentity& other) const;
};

enum class EventKind : std::uint8_t { kArrival, kRemoval, kWrite, kRead, kGetReport };

struct TraceEvent {
    std::chrono::nanoseconds time{};  // wall-clock time (since the Unix epoch) of the completion
    EventKind kind = EventKind::kWrite;
    std::uint32_t interface = 0;  // index into Trace::interfaces
    // Bytes written / read / fetched, first byte the report ID; kGetReport: the buffer as
    // returned (report[0] = ID asked for), on failure just the ID. Empty for arrivals and
    // removals.
    std::vector<std::uint8_t> report;
    bool ok = true;
    std::uint32_t error = 0;    // the platform last-error code when !ok (1167, 31, 121, 995, ...)
    std::uint32_t osError = 0;  // the system's own error behind it (errno), 0 when none

    bool operator==(const TraceEvent&) const = default;
};

struct Trace {
    std::string application;                    // the recording program (shb_userappl)
    std::vector<InterfaceIdentity> interfaces;  // in the order they were first described
    std::vector<TraceEvent> events;             // in order
};

// Whether two interfaces belong to one USB device: the same vendor, product, version and
// strings. The file groups interfaces into devices by it, and a replay presents them so.
bool SameDevice(const InterfaceIdentity& a, const InterfaceIdentity& b);

// "write", "read", ... as in the comments.
const char* EventKindName(EventKind kind) noexcept;

}  // namespace platform::trace
