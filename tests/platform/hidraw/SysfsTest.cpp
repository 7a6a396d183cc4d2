// SPDX-License-Identifier: MIT
#include "platform/hidraw/Sysfs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/hidraw/RecordedDescriptors.h"

namespace {

using namespace platform;
using namespace platform::hidraw;
namespace fs = std::filesystem;

// A folder laid out as sysfs lays out a hidraw node under a HID device under a USB device,
// removed when it goes away.
class FakeSysfs {
  public:
    // The process ID keeps test programs that run at the same time apart, and the counter does so
    // for several instances within one process. Only folders are made here; each test writes the
    // attributes it needs.
    FakeSysfs() {
        static int counter = 0;
        root_ = fs::temp_directory_path() /
                ("trelvane-sysfs-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        location_.number = 3;
        location_.usbDir = root_ / "usb1" / "1-1";
        location_.hidDir = location_.usbDir / "1-1:1.3" / "0003:1209:0002.0004";
        location_.nodeDir = location_.hidDir / "hidraw" / "hidraw3";
        // The node folder lies below the HID folder, which lies below the USB folder, so this one
        // call creates all three.
        fs::create_directories(location_.nodeDir);
    }
    // The error_code overload is used because a destructor must not throw when the folder cannot
    // be removed.
    ~FakeSysfs() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A copy would share the folder, and the first of the two to go away would delete it under the
    // other.
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    // Replaces any earlier contents, which lets a test change an attribute midway. Binary mode and
    // the explicit size write every byte as given, zeros included, as report descriptors need.
    void Write(const fs::path& dir, const std::string& name, std::string_view contents) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }

    // The attributes of a USB device as the kernel writes them, each ending in a line feed.
    void WriteUsbDevice() {
        Write(location_.usbDir, "idVendor", "1209\n");
        Write(location_.usbDir, "idProduct", "0002\n");
        Write(location_.usbDir, "bcdDevice", "0100\n");
        Write(location_.usbDir, "busnum", "1\n");
        Write(location_.usbDir, "devnum", "14\n");
        Write(location_.usbDir, "manufacturer", "Trelvane Simulated Devices\n");
        // The three escaped bytes are an en dash in UTF-8, so that reading the product has to
        // convert more than ASCII.
        Write(location_.usbDir, "product", "VX441x USB Audio \xE2\x80\x93 test\n");
        Write(location_.usbDir, "serial", "SIM0001\n");
    }

    void WriteHidUevent(std::string_view text) { Write(location_.hidDir, "uevent", text); }

    // Not const, so that a test can clear usbDir to take the device off USB. Cleanup uses root_
    // and is not affected.
    NodeLocation& Location() { return location_; }

  private:
    fs::path root_;
    NodeLocation location_;
};

TEST(Sysfs, IdentifiersComeFromTheUsbDevice) {
    FakeSysfs sysfs;
    sysfs.WriteUsbDevice();
    // HID_ID says otherwise: the USB device wins, since it also gives the version.
    sysfs.WriteHidUevent("DRIVER=hid-generic\nHID_ID=0003:0000ABCD:00000009\n");
    const auto identity = ReadIdentity(sysfs.Location());
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->attributes.vendorId, 0x1209);
    EXPECT_EQ(identity->attributes.productId, 0x0002);
    EXPECT_EQ(identity->attributes.versionNumber, 0x0100);
    EXPECT_TRUE(identity->onUsb);
    // Bus and address are decimal, unlike the IDs above: devnum "14" is 14, where hexadecimal
    // would give 20.
    EXPECT_EQ(identity->usbBus, 1u);
    EXPECT_EQ(identity->usbAddress, 14u);
}

TEST(Sysfs, ADeviceOffUsbIsKnownByHidId) {
    FakeSysfs sysfs;
    sysfs.Location().usbDir.clear();  // a uhid or Bluetooth device
    sysfs.WriteHidUevent(
        "DRIVER=hid-generic\nHID_ID=0003:00001209:00000002\nHID_NAME=Trelvane VX441x\n"
        "HID_PHYS=\nHID_UNIQ=\nMODALIAS=hid:b0003g0001v00001209p00000002\n");
    const auto identity = ReadIdentity(sysfs.Location());
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->attributes.vendorId, 0x1209);
    EXPECT_EQ(identity->attributes.productId, 0x0002);
    // HID_ID holds a bus, a vendor and a product but no version, so the version is reported as 0.
    EXPECT_EQ(identity->attributes.versionNumber, 0);
    EXPECT_FALSE(identity->onUsb);
    EXPECT_EQ(ReadUsbString(sysfs.Location(), HidString::kProduct), u"Trelvane VX441x");
    EXPECT_EQ(ReadUsbString(sysfs.Location(), HidString::kManufacturer), std::nullopt);
    EXPECT_EQ(ReadUsbString(sysfs.Location(), HidString::kSerialNumber), std::nullopt);
}

TEST(Sysfs, AnIncompleteUsbDeviceFallsBackToHidId) {
    FakeSysfs sysfs;
    sysfs.WriteUsbDevice();
    // One missing attribute is enough to drop the USB device as a source: the vendor expected
    // below is 0x045E from HID_ID, not the 0x1209 still present in idVendor.
    fs::remove(sysfs.Location().usbDir / "bcdDevice");
    sysfs.WriteHidUevent("HID_ID=0005:0000045E:000002FD\n");
    const auto identity = ReadIdentity(sysfs.Location());
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->attributes.vendorId, 0x045E);
    EXPECT_FALSE(identity->onUsb);

    // This replaces the uevent while bcdDevice is still missing, so neither source can give an
    // identity and the result is empty rather than zeros.
    sysfs.WriteHidUevent("HID_ID=garbage\n");
    EXPECT_FALSE(ReadIdentity(sysfs.Location()).has_value());
}

TEST(Sysfs, UsbStringsAreTheUsbDevicesAttributesInUtf16) {
    FakeSysfs sysfs;
    sysfs.WriteUsbDevice();
    const NodeLocation& where = sysfs.Location();
    EXPECT_EQ(ReadUsbString(where, HidString::kManufacturer), u"Trelvane Simulated Devices");
    EXPECT_EQ(ReadUsbString(where, HidString::kProduct), u"VX441x USB Audio \u2013 test");
    EXPECT_EQ(ReadUsbString(where, HidString::kSerialNumber), u"SIM0001");
    // A string asked for by index has no value here, even with all the USB attributes in place.
    EXPECT_EQ(ReadUsbString(where, HidString::kIndexed), std::nullopt);
    fs::remove(where.usbDir / "serial");  // a device without a serial number
    // The same call succeeded before the file was removed, so the value is looked up again each
    // time and not remembered.
    EXPECT_EQ(ReadUsbString(where, HidString::kSerialNumber), std::nullopt);
}

TEST(Sysfs, NumberAttributes) {
    FakeSysfs sysfs;
    const fs::path& dir = sysfs.Location().usbDir;
    struct Case {
        const char* contents;
        std::optional<std::uint16_t> hex;
        std::optional<unsigned> decimal;
    };
    // The same text is read in both bases: "1209" is 0x1209 or 1209. "10000" fails as hexadecimal
    // because 0x10000 needs 17 bits, yet fits the wider decimal type. A single line feed at the
    // end is accepted; a second one, a leading space, a sign or no digits at all make the value
    // invalid.
    const Case cases[] = {
        {"1209\n", 0x1209, 1209},
        {"ffff\n", 0xFFFF, std::nullopt},
        {"10000\n", std::nullopt, 10000},
        {"\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" 12\n", std::nullopt, std::nullopt},
        {"12\n\n", std::nullopt, std::nullopt},
        {"-1\n", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        sysfs.Write(dir, "value", c.contents);
        EXPECT_EQ(ReadHexAttribute(dir, "value"), c.hex) << c.contents;
        EXPECT_EQ(ReadDecimalAttribute(dir, "value"), c.decimal) << c.contents;
    }
    EXPECT_EQ(ReadHexAttribute(dir, "missing"), std::nullopt);
    // An empty folder, as for a device off USB, must give nothing; joined with the name it would
    // otherwise be a relative path into the current directory.
    EXPECT_EQ(ReadTextAttribute(fs::path(), "value"), std::nullopt);
    // Text that is too long is refused as a whole, not cut to a limit.
    sysfs.Write(dir, "long", std::string(5000, 'x'));
    EXPECT_EQ(ReadTextAttribute(dir, "long"), std::nullopt);
}

TEST(Sysfs, ReportDescriptorsUpToTheKernelsLimit) {
    FakeSysfs sysfs;
    const fs::path& hid = sysfs.Location().hidDir;
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(ReadReportDescriptor(hid, bytes)) << "missing";

    // Built from a range, so a zero byte in the descriptor would not end the string early.
    const std::string recorded(recorded::kAudioDevice.begin(), recorded::kAudioDevice.end());
    sysfs.Write(hid, "report_descriptor", recorded);
    ASSERT_TRUE(ReadReportDescriptor(hid, bytes));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(recorded::kAudioDevice.begin(),
                                               recorded::kAudioDevice.end()));

    sysfs.Write(hid, "report_descriptor", "");
    EXPECT_FALSE(ReadReportDescriptor(hid, bytes)) << "empty";
    // The limit itself is still accepted; one byte more, tried below, is not.
    sysfs.Write(hid, "report_descriptor", std::string(kMaxReportDescriptorSize, '\x06'));
    EXPECT_TRUE(ReadReportDescriptor(hid, bytes));
    EXPECT_EQ(bytes.size(), kMaxReportDescriptorSize);
    sysfs.Write(hid, "report_descriptor", std::string(kMaxReportDescriptorSize + 1, '\x06'));
    EXPECT_FALSE(ReadReportDescriptor(hid, bytes)) << "larger than the kernel allows";
    // The vector held a full descriptor from the read before, so this shows that a failed read
    // clears old bytes.
    EXPECT_TRUE(bytes.empty());
}

TEST(Sysfs, UeventValuesAndHidIds) {
    const std::string uevent =
        "DRIVER=hid-generic\nHID_ID=0003:00001209:00000006\nHID_NAME=A=B\n"
        "HID_UNIQ=\nHID\n";
    EXPECT_EQ(UeventValue(uevent, "HID_ID"), "0003:00001209:00000006");
    // The value starts after the first equals sign and may contain more of them.
    EXPECT_EQ(UeventValue(uevent, "HID_NAME"), "A=B");
    // A key with nothing after its equals sign gives an empty string, which differs from the
    // missing value returned for a line without an equals sign.
    EXPECT_EQ(UeventValue(uevent, "HID_UNIQ"), "");
    EXPECT_EQ(UeventValue(uevent, "HID"), std::nullopt);
    // A key must match from the start of its line; "ID" is merely the end of HID_ID.
    EXPECT_EQ(UeventValue(uevent, "ID"), std::nullopt);
    EXPECT_EQ(UeventValue("", "HID_ID"), std::nullopt);

    struct Case {
        const char* value;
        bool valid;
        std::uint16_t bus;
        std::uint16_t vendor;
        std::uint16_t product;
    };
    // Vendor and product are written with eight digits but must fit 16 bits: 00011209 is refused,
    // not shortened to 0x1209. All three fields are required, and an empty last one counts as
    // missing.
    const Case cases[] = {
        {"0003:00001209:00000006", true, 0x0003, 0x1209, 0x0006},
        {"0005:0000045E:000002FD", true, 0x0005, 0x045E, 0x02FD},
        {"0003:00011209:00000006", false, 0, 0, 0},  // vendor beyond 16 bits
        {"0003:00001209", false, 0, 0, 0},
        {"0003:00001209:", false, 0, 0, 0},
        {"0003:xyz:00000006", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto id = ParseHidId(c.value);
        ASSERT_EQ(id.has_value(), c.valid) << c.value;
        if (id) {
            EXPECT_EQ(id->bus, c.bus);
            EXPECT_EQ(id->vendorId, c.vendor);
            EXPECT_EQ(id->productId, c.product);
        }
    }
}

TEST(Sysfs, ANodeIsPresentWhileItsFolderIs) {
    FakeSysfs sysfs;
    EXPECT_TRUE(NodePresent(sysfs.Location()));
    // Only the node's own folder goes; the HID and USB folders above it remain and do not make the
    // node present.
    fs::remove_all(sysfs.Location().nodeDir);
    EXPECT_FALSE(NodePresent(sysfs.Location()));
    // A default location names no folder and counts as absent.
    EXPECT_FALSE(NodePresent(NodeLocation{}));
}

}  // namespace
