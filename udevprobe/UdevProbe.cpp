// SPDX-License-Identifier: MIT
#include "udevprobe/UdevProbe.h"

#include <string_view>
#include <system_error>
#include <vector>

#include "devlib/DeviceTables.h"
#include "platform/hid/ReportDescriptor.h"
#include "platform/hidraw/Sysfs.h"

namespace trelvane::udevprobe {

namespace {

namespace fs = std::filesystem;

// Whether the sysfs folder's uevent names this DEVTYPE ("usb_device", "usb_interface").
bool HasDevtype(const fs::path& dir, std::string_view devtype) {
    const auto uevent = platform::hidraw::ReadTextAttribute(dir, "uevent");
    return uevent && platform::hidraw::UeventValue(*uevent, "DEVTYPE") == devtype;
}

// The folders right below `dir`, without the symbolic links sysfs keeps beside them (driver,
// subsystem, port), which lead elsewhere.
std::vector<fs::path> Subfolders(const fs::path& dir) {
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_symlink(error) && it->is_directory(error)) {
            folders.push_back(it->path());
        }
    }
    return folders;
}

// The types a HID device's report descriptor matches; none when it cannot be read.
TypeSet HidDeviceTypes(const fs::path& hidDir) {
    std::vector<std::uint8_t> descriptor;
    if (!platform::hidraw::ReadReportDescriptor(hidDir, descriptor)) {
        return {};
    }
    return MatchingTypes(descriptor);
}

// A hidraw node: its HID device (the `device` link), and the USB device above it when the HID
// device sits on a USB interface (not so for uhid, Bluetooth or I2C).
std::optional<Finding> ProbeNode(const fs::path& node) {
    std::error_code error;
    const fs::path hidDir = fs::canonical(node / "device", error);
    if (error) {
        return std::nullopt;
    }
    Finding finding{.types = HidDeviceTypes(hidDir), .usbDevice = {}};
    const fs::path interface = hidDir.parent_path();
    if (HasDevtype(interface, "usb_interface") &&
        HasDevtype(interface.parent_path(), "usb_device")) {
        finding.usbDevice = interface.parent_path();
    }
    return finding;
}

// A USB device: the HID devices on its interfaces. A hub's own child devices, which sit right
// below it too, are not interfaces and are left out.
Finding ProbeUsbDevice(const fs::path& usbDir) {
    Finding finding;
    for (const fs::path& interface : Subfolders(usbDir)) {
        if (!HasDevtype(interface, "usb_interface")) {
            continue;
        }
        for (const fs::path& hidDir : Subfolders(interface)) {
            finding.types |= HidDeviceTypes(hidDir);
        }
    }
    return finding;
}

}  // namespace

TypeSet MatchingTypes(std::span<const std::uint8_t> descriptor) {
    platform::hid::ParsedDescriptor parsed;
    std::string error;
    TypeSet types;
    if (!platform::hid::ParseReportDescriptor(descriptor, parsed, error)) {
        return types;
    }
    for (const platform::hid::TopLevelCollection& collection : parsed.collections) {
        for (const FamilyRow& row : Families()) {
            if (CapsMatch(collection.caps, row.typeInfo)) {
                types.set(static_cast<std::size_t>(row.typeInfo.deviceType));
            }
        }
    }
    return types;
}

std::optional<Finding> Probe(const std::filesystem::path& syspath) {
    std::error_code error;
    const fs::path dir = fs::canonical(syspath, error);
    if (error) {
        return std::nullopt;
    }
    if (HasDevtype(dir, "usb_device")) {
        return ProbeUsbDevice(dir);
    }
    return ProbeNode(dir);
}

std::string Properties(const Finding& finding) {
    if (finding.types.none()) {
        return {};
    }
    std::string families;
    for (const FamilyRow& row : Families()) {
        if (finding.types.test(static_cast<std::size_t>(row.typeInfo.deviceType))) {
            families += families.empty() ? "" : " ";
            families += row.name;
        }
    }
    std::string text = "TRELVANE_DEVICE=1\nTRELVANE_FAMILIES=" + families + "\n";
    if (!finding.usbDevice.empty()) {
        text += "TRELVANE_USB_DEVICE=" + finding.usbDevice.string() + "\n";
    }
    return text;
}

}  // namespace trelvane::udevprobe
