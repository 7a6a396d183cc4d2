// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devlib/IVxAudioHidDev.h"

// What the device-information panel shows of a connected device, decided and formatted without
// any window: each item's text and whether its control is enabled, the memory size the action
// buttons depend on, and the status behind the status line. The Trelvane dialog shows these
// texts in its controls; trelvane-cli prints the same texts.
namespace trelvane::app {

// The panel's items, in the order they are read and shown.
enum class PanelItem : std::uint8_t {
    kManufacturer,
    kProduct,
    kSerialNumber,
    kFirmwareVersion,
    kPatchVersion,
    kVendorId,
    kProductId,
    kRevision,
    kConfiguration,
    kDevice,
    kMemorySize,
    kFirmwareInfo,
};
inline constexpr std::size_t kPanelItemCount = 12;

// Every item in the panel's order, for iteration.
const std::array<PanelItem, kPanelItemCount>& PanelItems();

// The item's label in the dialog ("Serial #:") and its key in JSON output ("serialNumber").
std::u16string_view PanelLabel(PanelItem item);
std::string_view PanelKey(PanelItem item);

inline constexpr std::u16string_view kUnknownText = u"<Unknown>";
inline constexpr std::u16string_view kFailedToConvertText = u"<Failed to convert>";
inline constexpr std::u16string_view kBridgedChipText = u"VX441x (I2C)";

struct PanelField {
    std::u16string text;
    bool enabled = false;
};

struct DevicePanel {
    std::array<PanelField, kPanelItemCount> fields{};
    std::int32_t memorySize = -1;         // bytes; -1 when the device cannot tell
    VxDeviceType deviceType = VXDEV_ANY;  // from the interface record; none when unread
    // The outcome the status line shows: that of the firmware-information read when the memory
    // size is known, otherwise that of the chip-name read (or of the last read before it).
    VxStatus status = VXSTATUS_OK;

    const PanelField& operator[](PanelItem item) const {
        return fields[static_cast<std::size_t>(item)];
    }
    PanelField& operator[](PanelItem item) { return fields[static_cast<std::size_t>(item)]; }
};

// Reads every item from the device, in the panel's order. A read that fails shows "<Unknown>"
// on its own item and disabled; the other items are still read. With `i2cBridge` (a VX441x
// chip reached behind a VX6620) the items show "<Unknown>" and the device "VX441x (I2C)".
DevicePanel ReadDevicePanel(IVxAudioHidDev& device, bool i2cBridge = false);

// The status line's text for the panel's status ("OK", "Feature not implemented", ...).
std::u16string_view StatusLineText(const DevicePanel& panel);

// The memory size as the panel shows it: "2 MB" from 1 MiB on, "64 KB" from 1 KiB on,
// "512 bytes" below, and "Unknown" for -1 (or in I2C-bridge mode).
std::u16string FormatMemorySize(std::int32_t size, bool i2cBridge = false);

// Where Trelvane's udev rule is installed, and what it does, for a device that may not be
// opened: one sentence, with no line end.
inline constexpr std::string_view kUdevAdvice =
    "Trelvane's udev rule gives access: with lib/udev/rules.d/70-trelvane.rules and its probe "
    "lib/udev/trelvane-udev-probe installed under /usr, plug the device in again.";

// After a connection found no device: why, when a supported device is present but may not be
// opened ("The VX441x device at /dev/hidraw3 is present but may not be opened: Permission
// denied (errno 13). Trelvane's udev rule gives access: ..."); empty when no such device is
// there.
std::string InaccessibleDeviceText();

}  // namespace trelvane::app
