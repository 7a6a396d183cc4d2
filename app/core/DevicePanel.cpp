// SPDX-License-Identifier: MIT
#include "app/core/DevicePanel.h"

#include <cstdio>
#include <optional>

#include "devlib/DeviceTables.h"
#include "devlib/Discovery.h"
#include "devlib/TextConvert.h"
#include "devlib/VxStatus.h"
#include "platform/FileOpen.h"

namespace trelvane::app {

namespace {

// Reads a connected device item by item into a DevicePanel and formats the texts shown for it. A
// static table gives each item its label and key, and also the order for iteration. PanelReader
// does one pass over the device, and most reads overwrite the same panel status, so the order of
// the reads decides which outcome the status line reports. The memory size has to be read before
// the firmware information, which depends on it. In bridge mode the reads still take place, but
// their texts are replaced.
struct ItemRow {
    PanelItem item;
    std::u16string_view label;
    std::string_view key;
};

// Rows must stand in the order of the PanelItem values, because Row uses the value as an index. A
// row out of place would give an item another item's label and key.
constexpr std::array<ItemRow, kPanelItemCount> kItems{{
    {PanelItem::kManufacturer, u"Manufacturer:", "manufacturer"},
    {PanelItem::kProduct, u"Product:", "product"},
    {PanelItem::kSerialNumber, u"Serial #:", "serialNumber"},
    {PanelItem::kFirmwareVersion, u"Firmware version:", "firmwareVersion"},
    {PanelItem::kPatchVersion, u"Patch version:", "patchVersion"},
    {PanelItem::kVendorId, u"USB Vendor ID:", "vendorId"},
    {PanelItem::kProductId, u"USB Product ID:", "productId"},
    {PanelItem::kRevision, u"USB Revision:", "revision"},
    {PanelItem::kConfiguration, u"Configuration:", "configuration"},
    {PanelItem::kDevice, u"Device:", "device"},
    {PanelItem::kMemorySize, u"EEPROM size:", "memorySize"},
    {PanelItem::kFirmwareInfo, u"Firmware info:", "firmwareInfo"},
}};

// Derived from the table at compile time, so the iteration order cannot drift from the rows.
constexpr std::array<PanelItem, kPanelItemCount> kOrder = [] {
    std::array<PanelItem, kPanelItemCount> order{};
    for (std::size_t i = 0; i < kItems.size(); ++i) {
        order[i] = kItems[i].item;
    }
    return order;
}();

const ItemRow& Row(PanelItem item) {
    return kItems[static_cast<std::size_t>(item)];
}

// Buffer sizes the panel passes: 254 bytes of wide text, 127 bytes of 8-bit text, 200 bytes of
// firmware information.
constexpr std::size_t kWideChars = 254 / sizeof(char16_t);
constexpr std::size_t kNarrowBytes = 127;
constexpr std::size_t kFirmwareInfoBytes = 200;

// The 32-character buffer has room for the longest int, 11 characters with its sign, and the short
// suffixes used here; snprintf would cut anything longer.
std::u16string Printf(const char* format, int value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return Utf8ToUtf16(text);
}

// Fills the panel item by item; every device read records its status for the status line.
class PanelReader {
  public:
    PanelReader(IVxAudioHidDev& device, bool i2cBridge) : device_(device), bridge_(i2cBridge) {}

    // Each step may replace panel_.status, so a failure early on is forgotten once a later read
    // succeeds. It remains visible only in its own item.
    DevicePanel Read() {
        ReadWide(PanelItem::kManufacturer, &IVxAudioHidDev::DeviceGetManufacturerString);
        ReadWide(PanelItem::kProduct, &IVxAudioHidDev::DeviceGetProductString);
        ReadWide(PanelItem::kSerialNumber, &IVxAudioHidDev::DeviceGetSerialNumberString);
        ReadNarrow(PanelItem::kFirmwareVersion, &IVxAudioHidDev::DeviceGetFirmwareVersionString,
                   kNarrowBytes);
        ReadNarrow(PanelItem::kPatchVersion, &IVxAudioHidDev::DeviceGetPatchVersionString,
                   kNarrowBytes);
        ReadUsbIdentifiers();
        ReadConfiguration();
        ReadDevice();
        ReadMemorySize();
        ReadFirmwareInfo();
        // What was read after a detection that went unanswered may look complete; the status
        // line says that the connection was not.
        if (const VxStatus fault = trelvane::DetectionFault(device_);
            panel_.status == VXSTATUS_OK && fault != VXSTATUS_OK) {
            // Replaces only an OK status, so a more specific failure from the last read is kept.
            panel_.status = fault;
        }
        return panel_;
    }

  private:
    using WideRead = VxStatus (IVxAudioHidDev::*)(char16_t*, std::uint32_t);
    using NarrowRead = VxStatus (IVxAudioHidDev::*)(char*, std::uint32_t);

    // Records the status even when a bridge hides the text, so the status line still reflects the
    // real read. Callers may pass text built from a failed read, since it is dropped unless the
    // status is OK.
    void Show(PanelItem item, VxStatus status, std::u16string text) {
        panel_.status = status;
        const bool shown = status == VXSTATUS_OK && !bridge_;
        panel_[item] = shown ? PanelField{std::move(text), true}
                             : PanelField{std::u16string(kUnknownText), false};
    }

    void ReadWide(PanelItem item, WideRead read) {
        // Zero-filled, so the text is empty and terminated if the read writes nothing. The size
        // handed to the device is in bytes, 254, not the 127 characters.
        std::array<char16_t, kWideChars> text{};
        const VxStatus status =
            (device_.*read)(text.data(), static_cast<std::uint32_t>(sizeof text));
        Show(item, status, text.data());
    }

    // The string serves as a raw buffer of the given size. Going through c_str() ends the text at
    // the first zero byte, so the unused padding does not reach the panel.
    void ReadNarrow(PanelItem item, NarrowRead read, std::size_t size) {
        std::string text(size, '\0');
        const VxStatus status = (device_.*read)(text.data(), static_cast<std::uint32_t>(size));
        Show(item, status, Utf8ToUtf16(text.c_str()));
    }

    void ReadUsbIdentifiers() {
        VxHidInterfaceInfo info;
        const VxStatus status = device_.DeviceGetHidInfo(&info);
        if (status == VXSTATUS_OK) {
            // Copied only on success; after a failed read the type stays VXDEV_ANY.
            panel_.deviceType = info.deviceType;
        }
        // One read supplies three items, so they succeed or fail together. The format pads to four
        // hexadecimal digits: 0x4F1 becomes "04F1".
        Show(PanelItem::kVendorId, status, Printf("%04X", info.vendorId));
        Show(PanelItem::kProductId, status, Printf("%04X", info.productId));
        Show(PanelItem::kRevision, status, Printf("%04X", info.versionNumber));
    }

    void ReadConfiguration() {
        std::uint8_t configuration = 0;
        const VxStatus status = device_.DeviceGetConfiguration(&configuration);
        Show(PanelItem::kConfiguration, status, Printf("%d", configuration));
    }

    // Behind a bridge the chip is known without asking it.
    void ReadDevice() {
        // Returns without touching the status, which therefore still holds the outcome of the
        // configuration read.
        if (bridge_) {
            panel_[PanelItem::kDevice] = PanelField{std::u16string(kBridgedChipText), true};
            return;
        }
        ReadNarrow(PanelItem::kDevice, &IVxAudioHidDev::DeviceGetChipCodeString, kNarrowBytes);
    }

    // The size call gives no status, so the one from the previous read stands. The raw size is
    // stored even behind a bridge, where the text is "Unknown", and ReadFirmwareInfo tests that
    // stored value.
    void ReadMemorySize() {
        panel_.memorySize = device_.EepromGetSize();
        panel_[PanelItem::kMemorySize] =
            PanelField{FormatMemorySize(panel_.memorySize, bridge_), !bridge_};
    }

    // Only a device that knows its memory size has firmware information to show.
    void ReadFirmwareInfo() {
        // Leaves the item empty and disabled, and keeps the status of the earlier read for the
        // status line.
        if (panel_.memorySize == -1) {
            return;
        }
        std::string text(kFirmwareInfoBytes, '\0');
        const VxStatus status = device_.DeviceGetFirmwareInfoString(
            text.data(), static_cast<std::uint32_t>(kFirmwareInfoBytes));
        panel_.status = status;
        const bool shown = status == VXSTATUS_OK && !bridge_;
        // Unlike the items that go through Show, a failed or bridged read leaves this one blank
        // instead of "<Unknown>".
        panel_[PanelItem::kFirmwareInfo] =
            shown ? PanelField{Utf8ToUtf16(text.c_str()), true} : PanelField{};
    }

    // Held by reference: the device must outlive the reader, which ReadDevicePanel creates for a
    // single call.
    IVxAudioHidDev& device_;
    bool bridge_;
    DevicePanel panel_;
};

}  // namespace

const std::array<PanelItem, kPanelItemCount>& PanelItems() {
    return kOrder;
}

std::u16string_view PanelLabel(PanelItem item) {
    return Row(item).label;
}

std::string_view PanelKey(PanelItem item) {
    return Row(item).key;
}

DevicePanel ReadDevicePanel(IVxAudioHidDev& device, bool i2cBridge) {
    return PanelReader(device, i2cBridge).Read();
}

std::u16string_view StatusLineText(const DevicePanel& panel) {
    return VxGetStatusTextW(static_cast<std::uint32_t>(panel.status));
}

std::u16string FormatMemorySize(std::int32_t size, bool i2cBridge) {
    constexpr std::int32_t kKiB = 1024;
    constexpr std::int32_t kMiB = 1048576;
    // Tested first, because -1 would otherwise fall into the branch below 1024 and read "-1
    // bytes".
    if (size == -1 || i2cBridge) {
        return u"Unknown";
    }
    if (size >= kMiB) {
        return Printf("%d MB", size / kMiB);
    }
    if (size < kKiB) {
        return Printf("%d bytes", size);
    }
    // Integer division drops the remainder, here and for megabytes: 1536 gives "1 KB" and 1572864
    // gives "1 MB".
    return Printf("%d KB", size / kKiB);
}

std::string InaccessibleDeviceText() {
    const std::optional<trelvane::InterfaceSummary> denied = trelvane::FindInaccessibleDevice();
    if (!denied.has_value()) {
        return {};
    }
    // Without a matched type the sentence says "supported" in place of a family name.
    const char* family = denied->matchedType != VXDEV_ANY
                             ? trelvane::DeviceTypeName(denied->matchedType)
                             : "supported";
    // An errno of 0 means no system error was recorded, so a general phrase is used instead of a
    // description.
    const std::string error =
        denied->accessErrno != 0 ? platform::DescribeErrno(denied->accessErrno) : "access denied";
    return std::string("The ") + family + " device at " + denied->path +
           " is present but may not be opened: " + error + ". " + std::string(kUdevAdvice);
}

}  // namespace trelvane::app
