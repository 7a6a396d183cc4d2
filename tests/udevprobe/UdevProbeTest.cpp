// SPDX-License-Identifier: MIT
#include "udevprobe/UdevProbe.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/DevicePresets.h"
#include "tests/support/RunProgram.h"

namespace {

using namespace trelvane::udevprobe;

// A recorded sysfs tree (tests/udevprobe/sysfs): USB devices with arbitrary identifiers, not the
// simulator's, on bus 1:
//   1-1 an audio device: two audio interfaces and a HID interface (hidraw0) with the report
//       lengths of the VX441x family and a vendor-defined second collection;
//   1-2 a boot keyboard (hidraw1);
//   1-3 media keys: a consumer-control collection whose report lengths match no family (hidraw2);
//   1-4 a keyboard (hidraw3) and, on a second interface, a mouse collection followed by a
//       consumer-control collection with the VX3140 family's lengths (hidraw4);
//   1-5 three HID interfaces whose descriptors are missing (hidraw5), cut off in the middle of
//       an item (hidraw6) and empty (hidraw7);
// and a uhid device, not on USB, with the VX6620 family's lengths (hidraw8), also reached
// through its class link class/hidraw/hidraw8.
const std::string kSysfs = TRELVANE_UDEVPROBE_SYSFS;
const std::string kUsb = kSysfs + "/devices/pci0000:00/0000:00:14.0/usb1";

std::string Hidraw(const std::string& interface, const std::string& hidDevice, int number) {
    return kUsb + "/" + interface.substr(0, interface.find(':')) + "/" + interface + "/" +
           hidDevice + "/hidraw/hidraw" + std::to_string(number);
}

struct ProbeCase {
    const char* what;
    std::string path;
    std::string properties;
};

TEST(UdevProbe, RecordedSysfsTree) {
    const std::string product = "TRELVANE_DEVICE=1\nTRELVANE_FAMILIES=VX441x VX447x VX455x\n";
    const std::string speaker = "TRELVANE_DEVICE=1\nTRELVANE_FAMILIES=VX3140 VX446x\n";
    const std::string uhid = "TRELVANE_DEVICE=1\nTRELVANE_FAMILIES=VX6620\n";
    const ProbeCase cases[] = {
        {"audio device's hidraw node", Hidraw("1-1:1.3", "0003:3C5A:0201.0001", 0),
         product + "TRELVANE_USB_DEVICE=" + kUsb + "/1-1\n"},
        {"audio device's USB device", kUsb + "/1-1", product},
        {"keyboard's hidraw node", Hidraw("1-2:1.0", "0003:1C4F:0026.0002", 1), ""},
        {"keyboard's USB device", kUsb + "/1-2", ""},
        {"media keys' hidraw node", Hidraw("1-3:1.0", "0003:0C45:7403.0003", 2), ""},
        {"media keys' USB device", kUsb + "/1-3", ""},
        {"second device's keyboard", Hidraw("1-4:1.0", "0003:2F0A:0011.0004", 3), ""},
        {"second device's second collection", Hidraw("1-4:1.1", "0003:2F0A:0011.0005", 4),
         speaker + "TRELVANE_USB_DEVICE=" + kUsb + "/1-4\n"},
        {"second device's USB device", kUsb + "/1-4", speaker},
        {"missing descriptor", Hidraw("1-5:1.0", "0003:0E6F:0101.0006", 5), ""},
        {"cut-off descriptor", Hidraw("1-5:1.1", "0003:0E6F:0101.0007", 6), ""},
        {"empty descriptor", Hidraw("1-5:1.2", "0003:0E6F:0101.0008", 7), ""},
        {"USB device of broken descriptors", kUsb + "/1-5", ""},
        {"uhid device", kSysfs + "/devices/virtual/misc/uhid/0003:1209:0002.0009/hidraw/hidraw8",
         uhid},
        {"uhid device by its class link", kSysfs + "/class/hidraw/hidraw8", uhid},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto finding = Probe(c.path);
        ASSERT_TRUE(finding.has_value());
        EXPECT_EQ(Properties(*finding), c.properties);
    }
}

TEST(UdevProbe, NeitherHidrawNodeNorUsbDevice) {
    EXPECT_FALSE(Probe(kSysfs + "/devices/pci0000:00").has_value());
    EXPECT_FALSE(Probe(kSysfs + "/devices/absent").has_value());
}

// Each simulated family's interface matches its own row (and the rows with the same report
// lengths); the simulator's extra interfaces match none.
TEST(UdevProbe, SimulatedDescriptors) {
    sim::PresetOptions options;
    options.extraInterfaces = {sim::ExtraInterface::kVendor, sim::ExtraInterface::kUnmatched};
    for (std::size_t family = 0; family < sim::kFamilyCount; ++family) {
        const auto device = sim::MakePresetDevice(static_cast<sim::Family>(family), options);
        SCOPED_TRACE(sim::FamilyName(static_cast<sim::Family>(family)));
        EXPECT_TRUE(MatchingTypes(device->ReportDescriptor(0)).test(family));
        EXPECT_TRUE(MatchingTypes(device->ReportDescriptor(1)).none());
        EXPECT_TRUE(MatchingTypes(device->ReportDescriptor(2)).none());
    }
}

TEST(UdevProbe, Program) {
    const std::string probe = TRELVANE_UDEV_PROBE;
    const ProgramRun match = RunProgram(probe + " " + kSysfs + "/class/hidraw/hidraw8");
    EXPECT_EQ(match.exitCode, 0);
    EXPECT_EQ(match.out, "TRELVANE_DEVICE=1\nTRELVANE_FAMILIES=VX6620\n");
    const ProgramRun keyboard = RunProgram(probe + " " + kUsb + "/1-2");
    EXPECT_EQ(keyboard.exitCode, 0);
    EXPECT_EQ(keyboard.out, "");
    EXPECT_EQ(RunProgram(probe + " " + kSysfs + "/devices/absent 2>/dev/null").exitCode, 1);
    EXPECT_EQ(RunProgram(probe + " 2>/dev/null").exitCode, 2);
}

}  // namespace
