// SPDX-License-Identifier: MIT
// The device-information panel's texts, read from simulated devices of every family.

#include "app/core/DevicePanel.h"

#include <gtest/gtest.h>

#include <string>

#include "devlib/TextConvert.h"
#include "tests/support/SimulatedBus.h"

namespace {

using sim::Family;
using trelvane::Utf16ToUtf8;
using trelvane::app::DevicePanel;
using trelvane::app::FormatMemorySize;
using trelvane::app::PanelItem;
using trelvane::app::ReadDevicePanel;

// Panel texts are UTF-16; converting them to UTF-8 lets the tests compare them with plain string
// literals.
std::string Text(const DevicePanel& panel, PanelItem item) {
    return Utf16ToUtf8(panel[item].text);
}

TEST(DevicePanelFormat, MemorySizeInMegabytesKilobytesOrBytes) {
    struct Case {
        std::int32_t size;
        const char* text;
    };
    // The values sit on the unit boundaries and show that the division rounds down: 1048575 / 1024
    // is just under 1024 and gives "1023 KB", and 0x7FFFFFFF is one byte short of 2048 MB and
    // gives "2047 MB". A size of 0 is a real size, while -1 means that the size is not known.
    const Case cases[] = {
        {2097152, "2 MB"}, {1048576, "1 MB"},       {1048575, "1023 KB"}, {65536, "64 KB"},
        {1024, "1 KB"},    {1023, "1023 bytes"},    {512, "512 bytes"},   {0, "0 bytes"},
        {-1, "Unknown"},   {0x7FFFFFFF, "2047 MB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf16ToUtf8(FormatMemorySize(c.size)), c.text) << c.size;
    }
    // With the second argument true the size no longer counts: the same 65536 gives "64 KB" in the
    // table above.
    EXPECT_EQ(Utf16ToUtf8(FormatMemorySize(65536, true)), "Unknown");
}

class DevicePanelRead : public SimulatedBus {};

TEST_F(DevicePanelRead, EveryFamilyShowsWhatItSaysAboutItself) {
    struct Case {
        Family family;
        const char* product;
        const char* firmwareVersion;
        const char* device;
        const char* memorySize;
        const char* firmwareInfo;
        const char* configuration;  // the VX441x family's firmware keeps a byte of 1
    };
    // The three rows with 128 KB also expect a configuration of "1", and the two rows with 8 KB
    // expect "0". The device text is not derived from the family's name, as "KS04472" for kVx447x
    // shows, so a new row needs its own value.
    const Case cases[] = {
        {Family::kVx3140, "0001", "00.33.00.00", "VX3140", "8 KB", "VX3140 firmware (simulated)",
         "0"},
        {Family::kVx441x, "0002", "00.15.00.00", "VX04410-Q7", "128 KB",
         "VX4410 firmware (simulated)", "1"},
        {Family::kVx447x, "0003", "00.16.00.00", "KS04472", "128 KB", "VX4470 firmware (simulated)",
         "1"},
        {Family::kVx446x, "0004", "01.02.00.00", "KS04460", "8 KB", "VX4460 firmware (simulated)",
         "0"},
        {Family::kVx455x, "0005", "00.20.00.00", "KS04550", "128 KB", "VX4550 firmware (simulated)",
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sim::FamilyName(c.family)));
        // The device handle belongs to one pass of the loop, so it is released before the next
        // family is attached.
        auto [sim, device] = AttachOnly(c.family);
        const DevicePanel panel = ReadDevicePanel(*device);
        // Items compared with a literal read the same for every family; those compared with a
        // field of c depend on the family.
        EXPECT_EQ(Text(panel, PanelItem::kManufacturer), "Trelvane Simulated Devices");
        EXPECT_EQ(Text(panel, PanelItem::kSerialNumber), "SIM0001");
        EXPECT_EQ(Text(panel, PanelItem::kFirmwareVersion), c.firmwareVersion);
        EXPECT_EQ(Text(panel, PanelItem::kPatchVersion), "01-02-00");
        EXPECT_EQ(Text(panel, PanelItem::kVendorId), "1209");
        EXPECT_EQ(Text(panel, PanelItem::kProductId), c.product);
        EXPECT_EQ(Text(panel, PanelItem::kRevision), "0100");
        EXPECT_EQ(Text(panel, PanelItem::kConfiguration), c.configuration);
        EXPECT_EQ(Text(panel, PanelItem::kDevice), c.device);
        EXPECT_EQ(Text(panel, PanelItem::kMemorySize), c.memorySize);
        EXPECT_EQ(Text(panel, PanelItem::kFirmwareInfo), c.firmwareInfo);
        EXPECT_EQ(panel.status, VXSTATUS_OK);
        // With every read answered no item may be greyed, whatever its text. The item is cast to
        // int to print its number when the check fails.
        for (PanelItem item : trelvane::app::PanelItems()) {
            EXPECT_TRUE(panel[item].enabled) << static_cast<int>(item);
        }
    }
}

// A device that answers no memory read: only the items read from its memory are unknown, and
// the status line tells why the last read failed.
TEST_F(DevicePanelRead, AFailingReadLeavesOnlyItsOwnItemUnknown) {
    // The order matters: the device must answer while it is attached, because its type and memory
    // size are found then. That is why the size is still "128 KB" below although later reads fail.
    auto [sim, device] = AttachOnly(Family::kVx441x);
    sim->StopAnswering();
    const DevicePanel panel = ReadDevicePanel(*device);
    for (PanelItem item : {PanelItem::kFirmwareVersion, PanelItem::kPatchVersion}) {
        EXPECT_EQ(Text(panel, item), "<Unknown>");
        EXPECT_FALSE(panel[item].enabled);
    }
    EXPECT_EQ(Text(panel, PanelItem::kSerialNumber), "SIM0001");
    // The same family shows "1" when it answers, so the "0" here comes from the failed read and
    // not from the device.
    EXPECT_EQ(Text(panel, PanelItem::kConfiguration), "0");  // an unread byte shows as 0
    EXPECT_EQ(Text(panel, PanelItem::kMemorySize), "128 KB");
    // Firmware information that could not be read is empty text, not the "<Unknown>" of the two
    // version items.
    EXPECT_EQ(Text(panel, PanelItem::kFirmwareInfo), "");
    EXPECT_FALSE(panel[PanelItem::kFirmwareInfo].enabled);
    EXPECT_EQ(panel.status, VXSTATUS_DEVICE_READ_ERROR);
}

// Without a known memory size there is no firmware information to ask for: the status line
// shows the chip-name read. (A VX6620 whose firmware offers no access to its flash.)
TEST_F(DevicePanelRead, WithoutAMemorySizeTheChipNameReadIsTheStatus) {
    sim::PresetOptions noFlash;
    noFlash.noSpiMemory = true;
    auto [sim, device] = AttachOnly(Family::kVx6620, noFlash);
    const DevicePanel panel = ReadDevicePanel(*device);
    // The number and the text agree: -1 is the value that FormatMemorySize turns into "Unknown".
    EXPECT_EQ(panel.memorySize, -1);
    EXPECT_EQ(Text(panel, PanelItem::kMemorySize), "Unknown");
    // The item stays enabled here although its size is unknown; only the bridge case below greys
    // it.
    EXPECT_TRUE(panel[PanelItem::kMemorySize].enabled);
    EXPECT_EQ(Text(panel, PanelItem::kFirmwareInfo), "");
    EXPECT_FALSE(panel[PanelItem::kFirmwareInfo].enabled);
    EXPECT_EQ(Text(panel, PanelItem::kDevice), "VX66xx");
    EXPECT_EQ(panel.deviceType, VXDEV_6620);
    EXPECT_EQ(panel.status, VXSTATUS_OK);
}

TEST_F(DevicePanelRead, BehindAnI2cBridgeOnlyTheChipIsShown) {
    auto [sim, device] = AttachOnly(Family::kVx441x);
    // The simulated device is an ordinary VX441x on USB; the argument true alone selects the
    // reduced panel. With false, the same family fills every item, as the first panel test shows.
    const DevicePanel panel = ReadDevicePanel(*device, true);
    // Going through PanelItems() rather than a fixed list means that an item added later lands in
    // the last branch, where it has to be unknown and greyed.
    for (PanelItem item : trelvane::app::PanelItems()) {
        if (item == PanelItem::kDevice) {
            EXPECT_EQ(Text(panel, item), "VX441x (I2C)");
            EXPECT_TRUE(panel[item].enabled);
        } else if (item == PanelItem::kMemorySize) {
            EXPECT_EQ(Text(panel, item), "Unknown");
            EXPECT_FALSE(panel[item].enabled);
        } else if (item != PanelItem::kFirmwareInfo) {
            EXPECT_EQ(Text(panel, item), "<Unknown>") << static_cast<int>(item);
            EXPECT_FALSE(panel[item].enabled);
        }
    }
    // Only the greyed state is required of the firmware information behind a bridge; its text is
    // left open.
    EXPECT_FALSE(panel[PanelItem::kFirmwareInfo].enabled);
}

}  // namespace
