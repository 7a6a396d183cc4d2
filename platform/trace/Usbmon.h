// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/LastError.h"

// USB request block events as Linux's usbmon hands them out through its binary interface
// (LINKTYPE_USB_LINUX_MMAPPED: a 64-byte little-endian header, then the captured data), and
// the standard and HID descriptors of the synthetic devices recordings show.
namespace platform::trace::usbmon {

inline constexpr std::size_t kHeaderSize = 64;

inline constexpr std::uint8_t kTransferInterrupt = 1;
inline constexpr std::uint8_t kTransferControl = 2;

inline constexpr char kSubmit = 'S';
inline constexpr char kComplete = 'C';
inline constexpr char kError = 'E';

inline constexpr std::uint8_t kGetDescriptor = 0x06;
inline constexpr std::uint8_t kHidGetReport = 0x01;
inline constexpr std::uint8_t kDeviceToHostStandard = 0x80;
inline constexpr std::uint8_t kDeviceToHostInterface = 0x81;
inline constexpr std::uint8_t kDeviceToHostClassInterface = 0xA1;

inline constexpr std::uint8_t kDescriptorDevice = 0x01;
inline constexpr std::uint8_t kDescriptorConfiguration = 0x02;
inline constexpr std::uint8_t kDescriptorString = 0x03;
inline constexpr std::uint8_t kDescriptorHidReport = 0x22;

inline constexpr std::uint16_t kEnglishUs = 0x0409;
inline constexpr std::size_t kMaxStringUnits = 126;

using Bytes = std::vector<std::uint8_t>;
using Setup = std::array<std::uint8_t, 8>;

struct Packet {
    std::uint64_t urbId = 0;
    char type = kSubmit;
    std::uint8_t transferType = kTransferControl;
    std::uint8_t endpoint = 0;  // with 0x80 for IN
    std::uint8_t device = 0;
    std::uint16_t bus = 1;
    std::optional<Setup> setup;  // Submit of a control transfer
    std::int32_t status = 0;
    std::uint32_t length = 0;  // of the transfer (asked for on a Submit)
    std::span<const std::uint8_t> data;
};

// The header and data of a packet at a time since the epoch.
Bytes Encode(const Packet& packet, std::chrono::nanoseconds time);

// A packet's header read back, its data a view into `bytes`; nothing when shorter than a header.
std::optional<Packet> Decode(std::span<const std::uint8_t> bytes);

Setup MakeSetup(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                std::uint16_t index, std::uint16_t length);

// The URB status of a transfer that ended with the platform error (0 for success).
std::int32_t StatusOf(bool ok, ErrorCode error);

// A device descriptor; string indexes 0 for the strings that are empty.
Bytes DeviceDescriptor(const HidAttributes& attributes, bool manufacturer, bool product,
                       bool serialNumber);

// A configuration with one HID interface per report descriptor length, numbered from 0, each
// with interrupt endpoints 0x81+k and 0x01+k.
Bytes ConfigurationDescriptor(std::span<const std::size_t> reportDescriptorLengths);

// String descriptor 0 (English, US) and a string's descriptor (cut to 126 units).
Bytes LanguageDescriptor();
Bytes StringDescriptor(std::u16string_view text);

// The text of a string descriptor; nothing when it is not one.
std::optional<std::u16string> DecodeString(std::span<const std::uint8_t> descriptor);

}  // namespace platform::trace::usbmon
