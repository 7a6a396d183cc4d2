// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HidBackend.h"

// What the hidraw backend reads from sysfs: a hidraw node's HID device (its report descriptor,
// its uevent properties) and, for a device on USB, the USB device above it (identifiers, bus
// address, strings). Everything is read from files under the folders a NodeLocation names, so
// none of it needs the node itself to be opened, and tests can stand in a folder of their own.
namespace platform::hidraw {

// Where one hidraw node lives in sysfs.
struct NodeLocation {
    unsigned number = 0;            // N of hidraw<N>
    std::filesystem::path nodeDir;  // the hidraw device; gone once the node has left
    std::filesystem::path hidDir;   // its HID device (report_descriptor, uevent)
    std::filesystem::path usbDir;   // the USB device above it; empty when it is not on USB
};

// What the kernel allows a report descriptor to be.
inline constexpr std::size_t kMaxReportDescriptorSize = 4096;

// A text attribute without its final line feed; nothing when it cannot be read or is longer
// than 4096 bytes.
std::optional<std::string> ReadTextAttribute(const std::filesystem::path& dir,
                                             std::string_view name);

// An attribute holding a 16-bit hexadecimal number ("1209"), as idVendor, idProduct and
// bcdDevice do.
std::optional<std::uint16_t> ReadHexAttribute(const std::filesystem::path& dir,
                                              std::string_view name);

// An attribute holding a decimal number, as busnum and devnum do.
std::optional<unsigned> ReadDecimalAttribute(const std::filesystem::path& dir,
                                             std::string_view name);

// The HID device's report descriptor; false when it cannot be read, is empty or is larger than
// the kernel allows.
bool ReadReportDescriptor(const std::filesystem::path& hidDir, std::vector<std::uint8_t>& out);

// The value of KEY=VALUE in a uevent file's text; nothing when the key is missing.
std::optional<std::string> UeventValue(std::string_view uevent, std::string_view key);

struct HidId {
    std::uint16_t bus = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// HID_ID's value, "BBBB:VVVVVVVV:PPPPPPPP" in hexadecimal.
std::optional<HidId> ParseHidId(std::string_view value);

struct NodeIdentity {
    HidAttributes attributes;
    bool onUsb = false;  // bus number and address are valid
    unsigned usbBus = 0;
    unsigned usbAddress = 0;
};

// The node's identifiers: from the USB device (idVendor, idProduct, bcdDevice, busnum,
// devnum) when there is one, else from the HID device's HID_ID with version 0. Nothing when
// neither can be read.
std::optional<NodeIdentity> ReadIdentity(const NodeLocation& location);

// Manufacturer, product or serial number as text: the USB device's attributes, or for a
// device not on USB its HID_NAME as the product and HID_UNIQ as the serial number. Nothing when
// the device has no such string (HidString::kIndexed is never read here).
std::optional<std::u16string> ReadUsbString(const NodeLocation& location, HidString which);

// Whether the node is still in sysfs.
bool NodePresent(const NodeLocation& location);

}  // namespace platform::hidraw
