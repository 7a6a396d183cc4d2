// SPDX-License-Identifier: MIT
#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "sim/MemoryFirmware.h"
#include "sim/ReportDescriptorWriter.h"
#include "tests/sim/SimTestSupport.h"

namespace {

using namespace simtest;
using platform::HidAccess;
using platform::IoStart;
using platform::IoWait;
using sim::Family;

using SimHidSystem = SimFixture;

// Drives the simulated HID bus through the backend interface: identity, paths, strings, transfers,
// hot-plugging, custom firmware and threads. PlugPreset puts a device on the bus and returns its
// ID, Open turns the ID and an interface index into a handle, and a start call followed by WaitIo
// moves one report. The system belongs to the fixture, so IDs begin at 1 in each test and paths
// such as sim:1/0 can be written out. Time-outs and latency pass on the fixture's virtual clock,
// which adds up what was slept. Failure reasons come from GetLastError, so it is read right after
// the failing call.
struct FamilyIdentity {
    Family family;
    std::uint16_t productId;
    std::uint16_t inputLength;
    std::uint16_t outputLength;
    std::u16string signaturePrefix;
    std::u16string product;
};

// Report lengths do not tell the families apart: 3/6 occurs twice and 33/37 three times. The
// product ID and the signature prefix differ in every row.
const std::array<FamilyIdentity, 6> kIdentities{{
    {Family::kVx3140, 0x0001, 3, 6, u"MOR_V033", u"VX3140 USB Audio (simulated)"},
    {Family::kVx441x, 0x0002, 33, 37, u"PELO_", u"VX441x USB Audio (simulated)"},
    {Family::kVx447x, 0x0003, 33, 37, u"MORQ_", u"VX447x USB Audio (simulated)"},
    {Family::kVx446x, 0x0004, 3, 6, u"WUNA_", u"VX446x USB Audio (simulated)"},
    {Family::kVx455x, 0x0005, 33, 37, u"DALVINE_", u"VX455x USB Audio (simulated)"},
    {Family::kVx6620, 0x0006, 62, 62, u"VESK", u"VX6620 USB Audio (simulated)"},
}};

std::u16string GetString(platform::HidBackend& hid, platform::HidHandle handle,
                         platform::HidString which, std::uint32_t index = 0) {
    // Room for 126 characters and the terminator, the longest serial number the simulate option
    // accepts.
    std::array<char16_t, 127> buffer{};
    if (!hid.GetString(handle, which, index, buffer)) {
        return u"<failed>";
    }
    // Constructing from the pointer stops at the first terminator, so the unused rest of the
    // buffer does not take part in comparisons.
    return std::u16string(buffer.data());
}

TEST_F(SimHidSystem, EveryPresetPresentsItsFamilysIdentity) {
    for (const FamilyIdentity& expected : kIdentities) {
        SCOPED_TRACE(std::string(sim::FamilyName(expected.family)));
        // Devices of earlier rows stay plugged, so the IDs climb from 1 to 6 while each handle
        // still reaches its own family.
        const auto handle = Open(PlugPreset(expected.family), HidAccess::kQuery);
        ASSERT_NE(handle, platform::kInvalidHidHandle);

        platform::HidAttributes attributes;
        ASSERT_TRUE(Hid().GetAttributes(handle, attributes));
        EXPECT_EQ(attributes.vendorId, 0x1209);
        EXPECT_EQ(attributes.productId, expected.productId);

        platform::HidCaps caps;
        ASSERT_TRUE(Hid().GetCaps(handle, caps));
        EXPECT_EQ(caps.usagePage, 0x000C);
        EXPECT_EQ(caps.usage, 0x0001);
        EXPECT_EQ(caps.featureReportLength, 0);
        EXPECT_EQ(caps.inputReportLength, expected.inputLength);
        EXPECT_EQ(caps.outputReportLength, expected.outputLength);
        EXPECT_EQ(caps.linkCollectionNodes, 1);

        using platform::HidString;
        EXPECT_EQ(GetString(Hid(), handle, HidString::kManufacturer),
                  u"Trelvane Simulated Devices");
        EXPECT_EQ(GetString(Hid(), handle, HidString::kProduct), expected.product);
        // The serial number is the same for all six devices, because a preset does not count.
        // Numbering by place is done by PlugSimulatedDevices, which this test does not use.
        EXPECT_EQ(GetString(Hid(), handle, HidString::kSerialNumber), u"SIM0001");
        // String index 41 holds the signature. Only the prefix is compared, since the rest may
        // differ within a family.
        EXPECT_TRUE(GetString(Hid(), handle, HidString::kIndexed, 41)
                        .starts_with(expected.signaturePrefix));
    }
}

TEST_F(SimHidSystem, ListsOnePathPerInterfaceInPlugOrder) {
    sim::PresetOptions options;
    options.extraInterfaces = {sim::ExtraInterface::kVendor, sim::ExtraInterface::kUnmatched};
    const auto first = PlugPreset(Family::kVx441x, options);
    PlugPreset(Family::kVx3140);

    std::vector<std::string> paths;
    ASSERT_TRUE(Hid().EnumerateInterfaces(paths));
    // A path is the device ID, counted from 1, and the interface index, counted from 0. The first
    // device has three interfaces, so it gives three paths before the second device's single one.
    EXPECT_EQ(paths, (std::vector<std::string>{"sim:1/0", "sim:1/1", "sim:1/2", "sim:2/0"}));

    platform::HidCaps vendor;
    platform::HidCaps unmatched;
    platform::HidAttributes attributes;
    ASSERT_TRUE(Hid().GetCaps(Open(first, HidAccess::kQuery, 1), vendor));
    ASSERT_TRUE(Hid().GetCaps(Open(first, HidAccess::kQuery, 2), unmatched));
    ASSERT_TRUE(Hid().GetAttributes(Open(first, HidAccess::kQuery, 2), attributes));
    EXPECT_EQ(vendor.usagePage, 0xFF00);
    EXPECT_EQ(unmatched.usagePage, 0x000C);
    EXPECT_EQ(std::pair(unmatched.inputReportLength, unmatched.outputReportLength),
              std::pair(std::uint16_t{4}, std::uint16_t{0}));
    // An extra interface reports the vendor and product ID of its device, so only the capabilities
    // tell it from the main one.
    EXPECT_EQ(std::pair(attributes.vendorId, attributes.productId),
              std::pair(std::uint16_t{0x1209}, std::uint16_t{0x0002}));
}

TEST_F(SimHidSystem, StringsAreCutToTheBufferAndAMissingOneFails) {
    sim::PresetOptions options;
    options.noSignature = true;
    const auto handle = Open(PlugPreset(Family::kVx441x, options), HidAccess::kQuery);

    // Five units hold four characters and the terminator, so SIM0001 comes back as SIM0. A cut
    // string still counts as success.
    std::array<char16_t, 5> small{};
    ASSERT_TRUE(Hid().GetString(handle, platform::HidString::kSerialNumber, 0, small));
    EXPECT_EQ(std::u16string(small.data()), u"SIM0");

    // Without a signature the string at index 41 does not exist, which is a failure and not an
    // empty string.
    EXPECT_FALSE(Hid().GetString(handle, platform::HidString::kIndexed, 41, small));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_GEN_FAILURE);
    // The product string exists, but an empty buffer has no room even for a terminator, so the
    // call fails.
    EXPECT_FALSE(Hid().GetString(handle, platform::HidString::kProduct, 0, {}));
}

TEST_F(SimHidSystem, RefusesUnknownPathsAndHandles) {
    PlugPreset(Family::kVx3140);
    // Only sim:1/0 exists here. The paths try an absent device, an absent interface, a missing
    // interface part, a trailing character, a foreign form and no text at all; each must fail
    // alike.
    for (const char* path : {"sim:2/0", "sim:1/1", "sim:1", "sim:1/0x", "/dev/hidraw0", ""}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Hid().Open(path, HidAccess::kQuery, false), platform::kInvalidHidHandle);
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    }
    platform::HidAttributes attributes;
    std::size_t transferred = 0;
    EXPECT_FALSE(Hid().GetAttributes(42, attributes));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
    // A wait on a handle that was never given out fails at once as invalid; it must not look like
    // a time-out.
    EXPECT_EQ(Hid().WaitIo(42, 1ms, transferred), IoWait::kFailed);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
    EXPECT_FALSE(Hid().Close(42));
}

TEST_F(SimHidSystem, TransfersNeedTheRightAccessLengthAndOnePendingAtATime) {
    const auto id = PlugPreset(Family::kVx3140);
    const auto query = Open(id, HidAccess::kQuery);
    const auto writer = Open(id, HidAccess::kWrite);
    const auto reader = Open(id, HidAccess::kRead);
    // The preset's output reports are 6 bytes and its input reports 3, so this report and the
    // buffer below have the right sizes and the cases change one thing at a time.
    const Bytes report = Padded({0x08}, 6);
    Bytes buffer(3);

    struct Case {
        const char* what;
        // The call is stored and not its result, so that each one runs inside the loop and its
        // error code is read before another call can replace it.
        std::function<IoStart()> start;
        platform::ErrorCode error;
    };
    const Case cases[] = {
        {"write on a query handle", [&] { return Hid().StartWrite(query, report); },
         platform::ERROR_ACCESS_DENIED},
        {"read on a write handle", [&] { return Hid().StartRead(writer, buffer); },
         platform::ERROR_ACCESS_DENIED},
        {"short report", [&] { return Hid().StartWrite(writer, Padded({0x08}, 5)); },
         platform::ERROR_INVALID_PARAMETER},
        {"long report", [&] { return Hid().StartWrite(writer, Padded({0x08}, 7)); },
         platform::ERROR_INVALID_PARAMETER},
        {"short read buffer", [&] { return Hid().StartRead(reader, std::span(buffer).first(2)); },
         platform::ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.start(), IoStart::kFailed);
        EXPECT_EQ(platform::GetLastError(), c.error);
    }

    // A handle carries one read at a time. The second start fails as busy without disturbing the
    // first, and CancelIo frees the handle for a new one.
    ASSERT_EQ(Hid().StartRead(reader, buffer), IoStart::kPending);
    EXPECT_EQ(Hid().StartRead(reader, buffer), IoStart::kFailed);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_BUSY);
    Hid().CancelIo(reader);
    EXPECT_EQ(Hid().StartRead(reader, buffer), IoStart::kPending);
}

TEST_F(SimHidSystem, ReadTimeOutSleepsExactlyTheTimeOutOnTheCurrentClock) {
    const auto reader = Open(PlugPreset(Family::kVx441x), HidAccess::kRead);
    Bytes buffer(33);
    ASSERT_EQ(Hid().StartRead(reader, buffer), IoStart::kPending);
    // Starts at a value that no wait here returns, so the 0 expected below proves that WaitIo sets
    // the count on a time-out too.
    std::size_t transferred = 99;
    EXPECT_EQ(Hid().WaitIo(reader, 100ms, transferred), IoWait::kTimedOut);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(clock.TotalSlept(), 100ms);

    // The read is still pending: a report queued now completes it.
    device->QueueInputReport(0, Bytes{0x05, 0x11});
    EXPECT_EQ(Hid().WaitIo(reader, 100ms, transferred), IoWait::kCompleted);
    // Two bytes were queued, but a read delivers the full input length of the descriptor, filled
    // up with zeros.
    EXPECT_EQ(transferred, 33u);
    EXPECT_EQ(buffer, Padded({0x05, 0x11}, 33));
    // The total is unchanged: the report was already there, so the second wait had no reason to
    // sleep.
    EXPECT_EQ(clock.TotalSlept(), 100ms);
}

TEST_F(SimHidSystem, EveryCompletedReportCostsTheLatency) {
    sim::PresetOptions options;
    options.latency = 250us;
    const auto id = PlugPreset(Family::kVx441x, options);
    const auto writer = Open(id, HidAccess::kWrite);
    const auto reader = Open(id, HidAccess::kRead);

    ASSERT_EQ(Write(writer, Padded({0x04, 0x00, 0x01, 0x00, 0x00}, 37)), IoWait::kCompleted);
    ASSERT_TRUE(Read(reader, 33).has_value());
    // One output report and its answer were completed, so the cost is 2 x 250 = 500 microseconds.
    EXPECT_EQ(clock.TotalSlept(), 500us);
}

TEST_F(SimHidSystem, UnplugNotifiesEachPathAndLaterIoFailsAsNotConnected) {
    std::vector<std::pair<platform::HidChange, std::string>> events;
    const auto registration =
        Hid().RegisterNotifications([&](platform::HidChange change, const std::string& path) {
            events.emplace_back(change, path);
        });
    ASSERT_NE(registration, 0u);

    sim::PresetOptions options;
    options.extraInterfaces = {sim::ExtraInterface::kVendor};
    const auto id = PlugPreset(Family::kVx447x, options);
    const auto query = Open(id, HidAccess::kQuery);
    const auto reader = Open(id, HidAccess::kRead);
    Bytes buffer(33);
    // Left pending across the unplug on purpose; the wait below must then fail as not connected
    // instead of running into its time-out.
    ASSERT_EQ(Hid().StartRead(reader, buffer), IoStart::kPending);

    ASSERT_TRUE(system.Unplug(id));
    using platform::HidChange;
    // There is one event per interface and not per device: two arrivals, then two removals, each
    // pair in interface order.
    EXPECT_EQ(events,
              (std::vector<std::pair<HidChange, std::string>>{{HidChange::kArrival, "sim:1/0"},
                                                              {HidChange::kArrival, "sim:1/1"},
                                                              {HidChange::kRemoval, "sim:1/0"},
                                                              {HidChange::kRemoval, "sim:1/1"}}));

    std::size_t transferred = 0;
    EXPECT_EQ(Hid().WaitIo(reader, 100ms, transferred), IoWait::kFailed);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);
    platform::HidCaps caps;
    EXPECT_FALSE(Hid().GetCaps(query, caps));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Hid().Open("sim:1/0", HidAccess::kRead, true), platform::kInvalidHidHandle);
    std::vector<std::string> paths;
    Hid().EnumerateInterfaces(paths);
    EXPECT_TRUE(paths.empty());
    // A handle outlives its device and must still be closed; closing succeeds although other calls
    // on it fail.
    EXPECT_TRUE(Hid().Close(query));

    // Back under the same paths, as after a reset: handles opened before stay dead, as after a
    // real re-enumeration, and only a new open reaches the device.
    ASSERT_TRUE(system.Replug(id));
    EXPECT_EQ(events.back(), std::pair(HidChange::kArrival, std::string("sim:1/1")));
    EXPECT_EQ(Hid().StartRead(reader, buffer), IoStart::kFailed);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);
    const auto fresh = Open(id, HidAccess::kQuery);
    EXPECT_TRUE(Hid().GetCaps(fresh, caps));
    EXPECT_TRUE(Hid().UnregisterNotifications(registration));
    // A registration can be removed once; the second attempt finds nothing and says so.
    EXPECT_FALSE(Hid().UnregisterNotifications(registration));
}

TEST_F(SimHidSystem, ADeviceWithoutFirmwareTakesReportsAndAnswersNothing) {
    const auto preset = sim::MakePresetDevice(Family::kVx6620);
    // Takes only the strings, attributes and descriptor of the preset and builds a plain SimDevice
    // from them. The interface looks the same to a host, but nothing behind it answers.
    const auto id = system.Plug(std::make_shared<sim::SimDevice>(
        preset->Strings(), std::vector<sim::InterfaceDescription>{
                               {preset->Interface(0).attributes, preset->ReportDescriptor(0)}}));
    const auto writer = Open(id, HidAccess::kWrite);
    const auto reader = Open(id, HidAccess::kRead);
    Bytes getReport = Padded({0x01}, 62);

    // The write completes because the device takes the report; the missing firmware shows only in
    // the read, which times out, and in the refused GET_REPORT.
    EXPECT_EQ(Write(writer, Padded({0x01, 0x02}, 62)), IoWait::kCompleted);
    EXPECT_FALSE(Read(reader, 62).has_value());
    EXPECT_FALSE(Hid().GetInputReport(Open(id, HidAccess::kQuery), getReport));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_GEN_FAILURE);
}

// Firmware through the extension points: echoes every output report, answers GET_REPORT.
class EchoDevice final : public sim::SimDevice {
  public:
    using SimDevice::SimDevice;

  protected:
    void OnOutputReport(std::size_t interfaceIndex, std::span<const std::uint8_t> report) override {
        // Whatever is passed to Answer comes back to the host as an input report, so the echo
        // keeps its report ID in the first byte.
        Answer(interfaceIndex, report);
    }
    std::optional<Bytes> OnGetInputReport(std::size_t, std::uint8_t reportId) override {
        // Returns two bytes only; filling up the caller's longer buffer is left to the system.
        return Bytes{reportId, 0x2A};
    }
};

TEST_F(SimHidSystem, FirmwareHooksSeeTheReportsAndTheRecordingShowsTheWire) {
    // Report 3 of 3 bytes both ways, input report 7 of 1 byte: 4-byte reports with their ID.
    sim::ReportDescriptorWriter descriptor;
    descriptor.UsagePage(0xFF00).Usage(1).Collection(sim::kApplicationCollection);
    // Logical range and report size stay in force for the items that follow, so report 7 below
    // changes only its ID and count. A usage is used up by the next Input or Output and is given
    // anew each time.
    descriptor.LogicalRange(0, 0xFF).ReportSize(8).ReportId(3).ReportCount(3);
    descriptor.Usage(1).Input(sim::kDataVariable).Usage(2).Output(sim::kDataVariable);
    descriptor.ReportId(7).ReportCount(1).Usage(3).Input(sim::kDataVariable).EndCollection();
    auto echo = std::make_shared<EchoDevice>(
        sim::UsbStrings{}, std::vector<sim::InterfaceDescription>{{{}, descriptor.Bytes()}});
    // The length is that of the longest report, ID included: report 3 needs 1 + 3 = 4 bytes and
    // report 7 only 2.
    ASSERT_EQ(std::pair(echo->Interface(0).caps.inputReportLength,
                        echo->Interface(0).caps.outputReportLength),
              std::pair(std::uint16_t{4}, std::uint16_t{4}));
    const auto id = system.Plug(echo);
    const Bytes out{0x03, 0x01, 0x02, 0x03};
    ASSERT_EQ(Write(Open(id, HidAccess::kWrite), out), IoWait::kCompleted);
    // The reading handle is opened after the write, so the echo has to be kept until someone asks
    // for it.
    EXPECT_EQ(Read(Open(id, HidAccess::kRead), 4), out);
    // The first byte selects the report. The 0xEE filler shows that the bytes after the two-byte
    // answer are overwritten with zeros.
    Bytes getReport{0x07, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_TRUE(Hid().GetInputReport(Open(id, HidAccess::kQuery), getReport));
    EXPECT_EQ(getReport, (Bytes{0x07, 0x2A, 0, 0, 0, 0}));

    using sim::ReportDirection;
    // The recording has the order of the traffic, and the GET_REPORT entry holds the two bytes the
    // firmware returned, without the zeros the host saw.
    EXPECT_EQ(echo->Recording(), (std::vector<sim::RecordedReport>{
                                     {ReportDirection::kOut, 0, out, true},
                                     {ReportDirection::kIn, 0, out, true},
                                     {ReportDirection::kGetReport, 0, Bytes{0x07, 0x2A}, true}}));
}

TEST_F(SimHidSystem, DevicesCanBeDrivenFromSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<sim::SimHidSystem::DeviceId> ids;
    for (int t = 0; t < kThreads; ++t) {
        // All devices are plugged before a thread starts, because PlugPreset changes the fixture's
        // device member. The threads use only their own ID.
        ids.push_back(PlugPreset(Family::kVx441x));
    }
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied, since the loop variable moves on; the rest is shared by
        // reference, which holds because the threads are joined before these locals end.
        threads.emplace_back([&, t] {
            const auto writer = Open(ids[static_cast<std::size_t>(t)], HidAccess::kWrite);
            const auto reader = Open(ids[static_cast<std::size_t>(t)], HidAccess::kRead);
            for (int round = 0; round < kRounds; ++round) {
                // Differs between threads in the same round, so an answer from the wrong device is
                // noticed. In round 100, thread 0 uses 100 and thread 1 uses 300 & 0xFF = 44.
                const int value = (t * kRounds + round) & 0xFF;
                Write(writer, Padded({0x04, 0x40, 0x01, 0x00, 0x10, value}, 37));
                Write(writer, Padded({0x04, 0x00, 0x01, 0x00, 0x10}, 37));
                const auto answer = Read(reader, 33);
                // Threads only count successes; the assertion follows after the join and expects 4
                // x 200 = 800. A lost or foreign answer lowers the count.
                if (answer.has_value() && answer->at(1) == value) {
                    ++answered;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered.load(), kThreads * kRounds);
}

TEST_F(SimHidSystem, HandsOutEachInterfacesReportDescriptor) {
    sim::PresetOptions options;
    options.extraInterfaces.push_back(sim::ExtraInterface::kVendor);
    const auto id = PlugPreset(Family::kVx441x, options);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto handle = Open(id, HidAccess::kQuery, i);
        std::vector<std::uint8_t> descriptor;
        ASSERT_TRUE(Hid().GetReportDescriptor(handle, descriptor));
        // Works because a single preset was plugged, so the device member is the one the handles
        // belong to.
        EXPECT_EQ(descriptor, device->ReportDescriptor(i));
    }
    const auto handle = Open(id, HidAccess::kQuery);
    system.Unplug(id);
    std::vector<std::uint8_t> descriptor;
    // The two failures are kept apart: this handle was valid and lost its device, while 999 was
    // never given out.
    EXPECT_FALSE(Hid().GetReportDescriptor(handle, descriptor));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(Hid().GetReportDescriptor(999, descriptor));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
}

}  // namespace
