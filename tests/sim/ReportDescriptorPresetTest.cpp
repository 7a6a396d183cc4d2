// SPDX-License-Identifier: MIT
#include <array>
#include <string>
#include <vector>

#include "platform/hid/ReportDescriptor.h"
#include "sim/ReportDescriptorWriter.h"
#include "tests/sim/SimTestSupport.h"

// The simulated devices describe their interfaces by report descriptors; the capabilities the
// HID parser computes from them are the numbers the device library finds each family by, so
// they are written out here one by one.

namespace {

using namespace simtest;
using platform::HidAccess;
using sim::ExtraInterface;
using sim::Family;
using Ids = std::vector<std::uint8_t>;

using SimDescriptors = SimFixture;

// Holds every preset's HID capabilities to hand-written numbers, and checks that reports and bad
// descriptors are treated as the descriptors demand. Each table row plugs a fresh device, opens
// one of its interfaces and compares the backend's answer with the row. It then parses the raw
// descriptor bytes again and expects the same result, so the two routes cannot drift apart. The
// fixture's device member is replaced by each PlugPreset call, so it refers to the row being
// checked. The last test builds devices by hand, because it needs descriptors that no preset has.
struct Expected {
    const char* name;
    Family family;
    std::size_t interfaceIndex;  // 0 the main collection, 1 the vendor, 2 the unmatched one
    // usage page, usage, feature/input/output length, link nodes, then input, output and
    // feature button caps, value caps and data indices
    std::array<std::uint16_t, 15> caps;
    Ids inputIds;
    Ids outputIds;
};

// The lengths run feature, input, output, but the three count groups run input, output, feature.
// For vx441x, v[3] = 33 is the input length and v[4] = 37 the output length, while v[6] to v[8] =
// 2, 2, 9 are the input counts.
platform::HidCaps Caps(const std::array<std::uint16_t, 15>& v) {
    platform::HidCaps caps;
    caps.usagePage = v[0];
    caps.usage = v[1];
    caps.featureReportLength = v[2];
    caps.inputReportLength = v[3];
    caps.outputReportLength = v[4];
    caps.linkCollectionNodes = v[5];
    caps.inputButtonCaps = v[6];
    caps.inputValueCaps = v[7];
    caps.inputDataIndices = v[8];
    caps.outputButtonCaps = v[9];
    caps.outputValueCaps = v[10];
    caps.outputDataIndices = v[11];
    caps.featureButtonCaps = v[12];
    caps.featureValueCaps = v[13];
    caps.featureDataIndices = v[14];
    return caps;
}

// Report ID 0 stands for a collection that declares no report IDs. An empty ID list goes with a
// length of 0, as for the output of the unmatched interface.
const Expected kExpected[] = {
    {"vx3140",
     Family::kVx3140,
     0,
     {0x000C, 0x0001, 0, 3, 6, 1, 2, 1, 8, 0, 1, 1, 0, 0, 0},
     {0x01, 0x02, 0x09},
     {0x08}},
    {"vx441x",
     Family::kVx441x,
     0,
     {0x000C, 0x0001, 0, 33, 37, 1, 2, 2, 9, 0, 2, 2, 0, 0, 0},
     {0x01, 0x02, 0x05, 0x07},
     {0x04, 0x06}},
    {"vx447x",
     Family::kVx447x,
     0,
     {0x000C, 0x0001, 0, 33, 37, 1, 2, 2, 9, 0, 2, 2, 0, 0, 0},
     {0x01, 0x02, 0x05, 0x07},
     {0x04, 0x06}},
    {"vx446x",
     Family::kVx446x,
     0,
     {0x000C, 0x0001, 0, 3, 6, 1, 2, 1, 8, 0, 1, 1, 0, 0, 0},
     {0x01, 0x02, 0x09},
     {0x08}},
    {"vx455x",
     Family::kVx455x,
     0,
     {0x000C, 0x0001, 0, 33, 37, 1, 2, 2, 9, 0, 2, 2, 0, 0, 0},
     {0x01, 0x02, 0x05, 0x07},
     {0x04, 0x06}},
    {"vx6620",
     Family::kVx6620,
     0,
     {0x000C, 0x0001, 0, 62, 62, 1, 2, 1, 8, 0, 1, 1, 0, 0, 0},
     {0x01, 0x02},
     {0x01}},
    {"vendor interface",
     Family::kVx441x,
     1,
     {0xFF00, 0x0001, 0, 65, 65, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0},
     {0},
     {0}},
    {"unmatched interface",
     Family::kVx3140,
     2,
     {0x000C, 0x0001, 0, 4, 0, 1, 1, 0, 24, 0, 0, 0, 0, 0, 0},
     {0},
     {}},
};

TEST_F(SimDescriptors, EveryPresetsDescriptorGivesItsFamilysCaps) {
    sim::PresetOptions options;
    // The order fixes the interface indices used in the table: vendor becomes 1 and unmatched 2.
    // Every row gets both, so the main collection is also checked with neighbours present.
    options.extraInterfaces = {ExtraInterface::kVendor, ExtraInterface::kUnmatched};
    for (const Expected& expected : kExpected) {
        SCOPED_TRACE(expected.name);
        const auto id = PlugPreset(expected.family, options);
        ASSERT_NE(id, 0u);

        platform::HidCaps caps;
        ASSERT_TRUE(Hid().GetCaps(Open(id, HidAccess::kQuery, expected.interfaceIndex), caps));
        EXPECT_EQ(caps, Caps(expected.caps));

        // The descriptor bytes a host is handed parse to the same collection.
        platform::hid::ParsedDescriptor parsed;
        std::string error;
        ASSERT_TRUE(platform::hid::ParseReportDescriptor(
            device->ReportDescriptor(expected.interfaceIndex), parsed, error))
            << error;
        ASSERT_EQ(parsed.collections.size(), 1u);
        EXPECT_EQ(parsed.collections[0].caps, caps);
        EXPECT_EQ(parsed.collections[0].inputReportIds, expected.inputIds);
        EXPECT_EQ(parsed.collections[0].outputReportIds, expected.outputIds);
        EXPECT_TRUE(parsed.collections[0].featureReportIds.empty());
        // An empty text means that the device accepted its descriptor; the refusal test below
        // shows the texts it holds otherwise.
        EXPECT_TRUE(device->Interface(expected.interfaceIndex).descriptorProblem.empty());
    }
}

// The button reports a device sends on its own are the ones its descriptor declares: a button
// report ID, and one bit within that report's buttons.
TEST_F(SimDescriptors, ForeignReportsPressOnlyDeclaredButtons) {
    const auto id = PlugPreset(Family::kVx3140);
    const auto reader = Open(id, HidAccess::kRead);
    constexpr std::size_t kReports = 14;
    device->QueueForeignReports(kReports);
    for (std::size_t i = 0; i < kReports; ++i) {
        SCOPED_TRACE(i);
        // Three bytes are this family's whole input report: the report ID, the button bits and a
        // byte that stays 0.
        const auto report = Read(reader, 3);
        ASSERT_TRUE(report.has_value());
        const sim::ButtonReport& buttons = sim::kButtonReports[i % sim::kButtonReports.size()];
        EXPECT_EQ(report->at(0), buttons.reportId);
        const unsigned pressed = report->at(1);
        // Clearing the lowest set bit leaves 0 when at most one bit is set: 0x04 & 0x03 is 0, but
        // 0x06 & 0x05 is 0x04. Zero passes too, hence the next check.
        EXPECT_EQ(pressed & (pressed - 1), 0u) << "one button";
        EXPECT_NE(pressed, 0u);
        EXPECT_LT(pressed, 1U << buttons.buttons) << "a declared button";
        EXPECT_EQ(report->at(2), 0);
    }
}

TEST_F(SimDescriptors, ADeviceWithARefusedDescriptorIsNotPlugged) {
    sim::ReportDescriptorWriter two;
    for (int i = 0; i < 2; ++i) {
        // Each collection is closed and has its own report ID, 1 or 2, so their number is the only
        // thing to object to.
        two.UsagePage(0xFF00).Usage(1).Collection(sim::kApplicationCollection);
        two.ReportId(static_cast<std::uint8_t>(i + 1)).ReportSize(8).ReportCount(4);
        two.Usage(1).Input(sim::kDataVariable).EndCollection();
    }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> descriptor;
        const char* problem;
    };
    // The malformed bytes stop with a collection still open, so the reported offset is their
    // length, 7.
    const Case cases[] = {
        {"malformed",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01},
         "malformed report descriptor: 1 collection(s) left open at the end at offset 7"},
        {"empty", {}, "malformed report descriptor: no top-level collection at offset 0"},
        {"two top-level collections", two.Bytes(),
         "the report descriptor holds 2 top-level collections, not one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Construction succeeds even with a bad descriptor: the device keeps the problem text and
        // zeroed capabilities, and Plug then refuses it by returning ID 0.
        auto bad = std::make_shared<sim::SimDevice>(
            sim::UsbStrings{}, std::vector<sim::InterfaceDescription>{{{}, c.descriptor}});
        EXPECT_EQ(bad->Interface(0).descriptorProblem, c.problem);
        EXPECT_EQ(bad->Interface(0).caps, platform::HidCaps{});
        EXPECT_EQ(system.Plug(bad), 0u);
    }
    std::vector<std::string> paths;
    ASSERT_TRUE(Hid().EnumerateInterfaces(paths));
    EXPECT_TRUE(paths.empty());
}

}  // namespace
