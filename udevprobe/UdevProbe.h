// SPDX-License-Identifier: MIT
#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "devlib/VxTypes.h"

// What trelvane-udev-probe tells udev about a hidraw node or a USB device: whether it is, or
// carries, a HID interface the library talks to. The library finds its devices by their HID
// capabilities under any USB vendor and product ID, so udev rules cannot name them by their
// identifiers; the probe reads the report descriptors the kernel shows in sysfs instead, and
// matches each top-level collection against the device-type table.
namespace trelvane::udevprobe {

// Device types (bit n: type n) whose row some top-level collection matches.
using TypeSet = std::bitset<kDeviceTypeCount>;

struct Finding {
    TypeSet types;
    // For a hidraw node of a USB device: that USB device's sysfs folder; empty otherwise.
    std::filesystem::path usbDevice;
};

// The types whose row a top-level collection of the report descriptor matches; none when the
// descriptor cannot be parsed.
TypeSet MatchingTypes(std::span<const std::uint8_t> descriptor);

// Probes the sysfs folder of a hidraw node (its HID device's report descriptor) or of a USB
// device (the report descriptors of the HID devices on its interfaces). Symbolic links are
// followed, so /sys/class/hidraw/hidraw0 will do. Nothing when the folder is neither.
std::optional<Finding> Probe(const std::filesystem::path& syspath);

// The finding as udev properties, one KEY=value line each, for a device whose types matched
// (nothing otherwise): TRELVANE_DEVICE=1; TRELVANE_FAMILIES, the names of those families,
// between which only the signature string tells; TRELVANE_USB_DEVICE, the USB device's folder,
// when there is one.
std::string Properties(const Finding& finding);

}  // namespace trelvane::udevprobe
