// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>

#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/trace/Recording.h"
#include "platform/trace/RecordingBackend.h"
#include "platform/trace/TraceReader.h"
#include "sim/DevicePresets.h"
#include "sim/SimHidSystem.h"
#include "sim/VirtualClock.h"
#include "tests/support/Bytes.h"
#include "tests/support/TempFile.h"

// The recording backend over the simulated HID system: the library's calls pass through
// unchanged and the file holds what the devices did.
namespace {

using namespace std::chrono_literals;
using namespace platform;
using namespace platform::trace;

// Runs calls through the recording backend into a simulated HID system, then reads the written
// file back and compares it with what the devices saw. Open, Write and Read go through the
// recorder, while Plug acts on the simulated system directly, as do the unplugging and the
// injected faults. A test ends its recording with Finish, which closes everything before it reads
// the file, so the recorder cannot be used afterwards. The last test does without the fixture and
// checks how a Recording installs itself as the current backend and steps back.
class RecordingBackendTest : public ::testing::Test {
  protected:
    RecordingBackendTest() : file_("", ".pcapng") {
        // The virtual clock is installed before the writer opens and the recorder is built, so
        // neither starts out on real time.
        platform::SetClock(&clock_);
        std::string error;
        EXPECT_TRUE(writer_.Open(file_.Path(), "recording-test", error)) << error;
        recorder_.emplace(system_, writer_);
    }
    // The clock setting is global and clock_ is about to be destroyed, so the pointer must be
    // taken back first.
    ~RecordingBackendTest() override { platform::SetClock(nullptr); }

    // The order matters: the recorder uses the writer, so it goes first, and the file is read only
    // once the writer has closed it. If reading fails, the test is marked as failed and gets an
    // empty trace.
    Trace Finish() {
        recorder_.reset();
        writer_.Close();
        std::string error;
        auto trace = ReadTrace(file_.Path(), error);
        EXPECT_TRUE(trace.has_value()) << error;
        return trace.value_or(Trace{});
    }

    sim::SimHidSystem::DeviceId Plug(sim::Family family, sim::PresetOptions options = {}) {
        // Kept in plugging order, so that tests can reach a device as devices_[0] to inject faults
        // or read its own recording.
        devices_.push_back(sim::MakePresetDevice(family, options));
        return system_.Plug(devices_.back());
    }

    HidHandle Open(sim::SimHidSystem::DeviceId id, HidAccess access, std::size_t interface = 0) {
        return recorder_->Open(sim::SimHidSystem::InterfacePath(id, interface), access, true);
    }

    // Starts a write and waits for it. A write refused at the start and one that fails later both
    // come back as kFailed. After kTimedOut the write is still pending, and the caller has to
    // cancel it.
    IoWait Write(HidHandle handle, const Bytes& report) {
        if (recorder_->StartWrite(handle, report) != IoStart::kPending) {
            return IoWait::kFailed;
        }
        std::size_t transferred = 0;
        return recorder_->WaitIo(handle, 100ms, transferred);
    }

    IoWait Read(HidHandle handle, Bytes& buffer) {
        if (recorder_->StartRead(handle, buffer) != IoStart::kPending) {
            return IoWait::kFailed;
        }
        std::size_t transferred = 0;
        const IoWait wait = recorder_->WaitIo(handle, 100ms, transferred);
        // Shrinks the buffer to what arrived, so its size afterwards is the transferred count.
        buffer.resize(transferred);
        return wait;
    }

    // Members are destroyed in reverse order: the recorder goes before the writer and the system
    // it refers to, and the clock outlives them all.
    sim::VirtualClock clock_;
    sim::SimHidSystem system_;
    std::vector<std::shared_ptr<sim::SimDevice>> devices_;
    TempFile file_;
    TraceWriter writer_;
    // Optional so that the constructor can build it after the writer is open and Finish can
    // destroy it early.
    std::optional<RecordingBackend> recorder_;
};

// The value lands at index 5, after the report ID and four fixed bytes. The padding to 37 bytes
// matters, since a report of another size is refused when the write starts.
Bytes RegisterWrite(int value) {
    return Padded({0x04, 0x40, 0x01, 0x00, 0x10, value}, 37);
}

// Differs from RegisterWrite in its second byte and carries no value. The device answers with an
// input report whose byte 1 is the value, which the first test checks as 0x5A.
Bytes RegisterRead() {
    return Padded({0x04, 0x00, 0x01, 0x00, 0x10}, 37);
}

TEST_F(RecordingBackendTest, RecordsWhatTheDevicesDidAsTheSimulationSawIt) {
    sim::PresetOptions options;
    options.extraInterfaces.push_back(sim::ExtraInterface::kVendor);
    const auto audio = Plug(sim::Family::kVx441x, options);
    const auto bridge = Plug(sim::Family::kVx6620);
    // The order of these calls fixes the interface numbers in the trace: audio 0 comes first, its
    // second handle adds nothing, then audio 1, then the bridge, giving 0, 1 and 2.
    const HidHandle writer = Open(audio, HidAccess::kWrite);
    const HidHandle reader = Open(audio, HidAccess::kRead);
    const HidHandle vendor = Open(audio, HidAccess::kQuery, 1);
    const HidHandle query = Open(bridge, HidAccess::kQuery);
    EXPECT_EQ(Write(writer, RegisterWrite(0x5A)), IoWait::kCompleted);
    EXPECT_EQ(Write(writer, RegisterRead()), IoWait::kCompleted);
    Bytes answer(33);
    EXPECT_EQ(Read(reader, answer), IoWait::kCompleted);
    EXPECT_EQ(answer.at(1), 0x5A);
    Bytes fetched(62, 0);
    // Byte 0 selects the report to fetch, here ID 1.
    fetched[0] = 1;
    EXPECT_TRUE(recorder_->GetInputReport(query, fetched));
    Bytes refused(33, 0);
    // The device has no answer for ID 9, which gives the failed call that the trace should hold.
    refused[0] = 9;
    EXPECT_FALSE(recorder_->GetInputReport(writer, refused));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    for (HidHandle handle : {writer, reader, vendor, query}) {
        recorder_->Close(handle);
    }
    // All handles are closed by now, yet the removal is still recorded: the recorder follows an
    // interface once it has been opened, not just while it is open.
    system_.Unplug(audio);
    const Trace trace = Finish();

    ASSERT_EQ(trace.interfaces.size(), 3u);
    const std::array<std::pair<std::shared_ptr<sim::SimDevice>, std::size_t>, 3> expected{
        {{devices_[0], 0}, {devices_[0], 1}, {devices_[1], 0}}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [device, index] = expected[i];
        const InterfaceIdentity& identity = trace.interfaces[i];
        EXPECT_EQ(identity.reportDescriptor, device->ReportDescriptor(index)) << i;
        EXPECT_EQ(identity.attributes.productId, device->Interface(index).attributes.productId);
        EXPECT_EQ(identity.product, device->Strings().product);
        EXPECT_EQ(identity.serialNumber, device->Strings().serialNumber);
        EXPECT_EQ(identity.signature, device->Strings().signature);
    }
    EXPECT_EQ(trace.interfaces[2].path, sim::SimHidSystem::InterfacePath(bridge, 0));

    const std::vector<sim::RecordedReport> seen = devices_[0]->Recording();
    // The device itself lists the two writes and the read; the fetched reports are not part of its
    // list.
    ASSERT_EQ(seen.size(), 3u);
    // Two writes, one read, two fetched reports and two removals, one for each interface of the
    // unplugged audio device. The bridge stays plugged in and adds none.
    ASSERT_EQ(trace.events.size(), 7u);
    const std::array<EventKind, 7> kinds{
        EventKind::kWrite,     EventKind::kWrite,   EventKind::kRead,   EventKind::kGetReport,
        EventKind::kGetReport, EventKind::kRemoval, EventKind::kRemoval};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(trace.events[i].kind, kinds[i]) << i;
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(trace.events[i].report, seen[i].bytes) << i;
        EXPECT_TRUE(trace.events[i].ok);
    }
    EXPECT_EQ(trace.events[3].report, fetched);
    EXPECT_EQ(trace.events[3].interface, 2u);
    // A failed fetch is recorded with the requested ID alone, not with the 33-byte buffer.
    EXPECT_EQ(trace.events[4].report, Bytes{9});
    EXPECT_FALSE(trace.events[4].ok);
    EXPECT_EQ(trace.events[4].error, ERROR_GEN_FAILURE);
    EXPECT_EQ(trace.events[5].interface, 0u);
    EXPECT_EQ(trace.events[6].interface, 1u);
}

TEST_F(RecordingBackendTest, RecordsFailuresWithTheCallersLastErrorUntouched) {
    const auto id = Plug(sim::Family::kVx441x);
    const HidHandle writer = Open(id, HidAccess::kWrite);
    const HidHandle reader = Open(id, HidAccess::kRead);

    devices_[0]->FailWrites(1);
    EXPECT_EQ(Write(writer, RegisterWrite(1)), IoWait::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);

    devices_[0]->StallWrites(1);
    std::size_t transferred = 0;
    // The report is a temporary that is gone before the write ends, yet the trace must still hold
    // its bytes, so the recorder cannot rely on the caller's buffer.
    ASSERT_EQ(recorder_->StartWrite(writer, RegisterWrite(2)), IoStart::kPending);
    EXPECT_EQ(recorder_->WaitIo(writer, 10ms, transferred), IoWait::kTimedOut);
    // A marker value: cancelling makes the recorder log the stalled write as a timeout, and that
    // work must not change the error the caller sees.
    SetLastError(ERROR_BUSY);
    recorder_->CancelIo(writer);
    EXPECT_EQ(GetLastError(), ERROR_BUSY);

    Bytes nothing(33);  // no input queued: the read times out, which is not recorded
    EXPECT_EQ(Read(reader, nothing), IoWait::kTimedOut);
    recorder_->CancelIo(reader);

    // Set before the write below, whose answer is what the failing read would have returned. That
    // write itself succeeds and is the third event.
    devices_[0]->FailReads(1, ERROR_SEM_TIMEOUT);
    Write(writer, RegisterRead());
    Bytes failed(33);
    EXPECT_EQ(Read(reader, failed), IoWait::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

    // Five bytes instead of 37 are refused at once. The write never becomes pending, so there is
    // no wait, but it is recorded all the same.
    EXPECT_EQ(recorder_->StartWrite(writer, Bytes(5, 0)), IoStart::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    const Trace trace = Finish();

    struct Expected {
        EventKind kind;
        bool ok;
        ErrorCode error;
    };
    const Expected expected[] = {
        {EventKind::kWrite, false, ERROR_GEN_FAILURE},
        {EventKind::kWrite, false, ERROR_SEM_TIMEOUT},
        {EventKind::kWrite, true, 0},
        {EventKind::kRead, false, ERROR_SEM_TIMEOUT},
        {EventKind::kWrite, false, ERROR_INVALID_PARAMETER},
    };
    // Stops here on a mismatch, since the loop and the checks after it index the events by
    // position.
    ASSERT_EQ(trace.events.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(trace.events[i].kind, expected[i].kind) << i;
        EXPECT_EQ(trace.events[i].ok, expected[i].ok) << i;
        EXPECT_EQ(trace.events[i].error, expected[i].error) << i;
    }
    EXPECT_EQ(trace.events[1].report, RegisterWrite(2));
    EXPECT_EQ(trace.events[4].report, Bytes(5, 0));
}

TEST_F(RecordingBackendTest, CallersHearOfChangesAfterTheRecordingDoes) {
    const auto id = Plug(sim::Family::kVx441x);
    std::vector<std::pair<HidChange, std::string>> heard;
    const HidNotificationId registration = recorder_->RegisterNotifications(
        [&](HidChange change, const std::string& path) { heard.emplace_back(change, path); });
    ASSERT_NE(registration, 0u);
    const auto other = Plug(sim::Family::kVx3140);  // never opened: not recorded
    // Opening the interface once is enough for the recorder to follow it from then on.
    recorder_->Close(Open(id, HidAccess::kQuery));
    system_.Unplug(id);
    system_.Replug(id);
    EXPECT_TRUE(recorder_->UnregisterNotifications(registration));
    // Comes after unregistering, so the callback must not hear of it; the expected list below ends
    // with the arrival before it.
    system_.Unplug(other);
    const Trace trace = Finish();

    const std::string path = sim::SimHidSystem::InterfacePath(id, 0);
    // The caller hears of the never-opened device too, although the trace leaves it out:
    // notifications are passed on whether or not they are recorded.
    const std::vector<std::pair<HidChange, std::string>> expected{
        {HidChange::kArrival, sim::SimHidSystem::InterfacePath(other, 0)},
        {HidChange::kRemoval, path},
        {HidChange::kArrival, path}};
    EXPECT_EQ(heard, expected);
    ASSERT_EQ(trace.events.size(), 2u);
    EXPECT_EQ(trace.events[0].kind, EventKind::kRemoval);
    EXPECT_EQ(trace.events[1].kind, EventKind::kArrival);
    // The replugged device returns under the same path and is not listed a second time.
    EXPECT_EQ(trace.interfaces.size(), 1u);
}

TEST(Recording, InstallsItselfAndPutsThePreviousBackendBack) {
    sim::VirtualClock clock;
    platform::SetClock(&clock);
    sim::SimHidSystem system;
    const auto id = system.Plug(sim::MakePresetDevice(sim::Family::kVx441x));
    // Must come before the recording starts, so that there is a previous backend to wrap and later
    // put back.
    SetHidBackend(&system);
    TempFile file("", ".pcapng");
    {
        // The inner scope ends the recording: its destructor restores the backend and completes
        // the file, both of which are checked below.
        Recording recording;
        std::string error;
        ASSERT_TRUE(recording.Start(file.Path(), "recording-test", error)) << error;
        // The current backend is now a different object, yet the path from the simulated system
        // still opens through it.
        EXPECT_NE(&CurrentHidBackend(), &system);
        const HidHandle handle = CurrentHidBackend().Open(sim::SimHidSystem::InterfacePath(id, 0),
                                                          HidAccess::kQuery, false);
        EXPECT_NE(handle, kInvalidHidHandle);
        CurrentHidBackend().Close(handle);
    }
    EXPECT_EQ(&CurrentHidBackend(), &system);
    // Backend and clock are global pointers to locals of this test, so both are reset before those
    // go away.
    SetHidBackend(nullptr);
    platform::SetClock(nullptr);
    std::string error;
    const auto trace = ReadTrace(file.Path(), error);
    ASSERT_TRUE(trace.has_value()) << error;
    EXPECT_EQ(trace->application, "recording-test");
    EXPECT_EQ(trace->interfaces.size(), 1u);
}

}  // namespace
