#include <string>
#include <utility>

#include "sim/MemoryFirmware.h"
#include "tests/sim/SimTestSupport.h"

namespace {

using namespace simtest;
using platform::HidAccess;
using platform::IoStart;
using platform::IoWait;
using sim::Family;

// A VX441x with its write and read handles open; requests read one register byte.
class SimFaults : public SimFixture {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        id = PlugPreset(Family::kVx441x);
        writer = Open(id, HidAccess::kWrite);
        reader = Open(id, HidAccess::kRead);
        device->Memory(1)[0x20] = 0x7E;
    }

    IoWait Request() { return Write(writer, Padded({0x04, 0x00, 0x01, 0x00, 0x20}, 37)); }
    std::optional<Bytes> Answer() { return Read(reader, 33); }
    const Bytes kAnswer = Padded({0x05, 0x7E}, 33);

    sim::SimHidSystem::DeviceId id = 0;
    platform::HidHandle writer = platform::kInvalidHidHandle;
    platform::HidHandle reader = platform::kInvalidHidHandle;
};

TEST_F(SimFaults, ForeignReportsComeBeforeEachAnswer) {
    device->SetForeignReportsBeforeAnswer(2);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(Request(), IoWait::kCompleted);
        const auto first = Answer();
        const auto second = Answer();
        ASSERT_TRUE(first.has_value() && second.has_value());
        EXPECT_EQ(first->size(), 33u);
        EXPECT_NE(first->at(0), 0x05);
        EXPECT_NE(second->at(0), 0x05);
        EXPECT_EQ(Answer(), kAnswer);
    }
    device->QueueForeignReports(3);
    EXPECT_EQ(device->QueuedInputReports(0), 3u);
    EXPECT_EQ(Answer()->at(0), 0x01);
    EXPECT_EQ(Answer()->at(0), 0x02);
}

TEST_F(SimFaults, DroppedAnswersLeaveTheRequestCarriedOut) {
    device->DropAnswers(2);
    ASSERT_EQ(Write(writer, Padded({0x04, 0x40, 0x01, 0x00, 0x20, 0x11}, 37)),
              IoWait::kCompleted);  // not answered anyway: does not count
    ASSERT_EQ(Request(), IoWait::kCompleted);
    EXPECT_FALSE(Answer().has_value());
    ASSERT_EQ(Request(), IoWait::kCompleted);
    EXPECT_FALSE(Answer().has_value());
    ASSERT_EQ(Request(), IoWait::kCompleted);
    EXPECT_EQ(Answer(), Padded({0x05, 0x11}, 33));
}

TEST_F(SimFaults, GeneralFailureOnTheNextWrites) {
    device->FailWrites(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Request(), IoWait::kFailed);
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_GEN_FAILURE);
    }
    EXPECT_EQ(device->QueuedInputReports(0), 0u);
    ASSERT_EQ(Request(), IoWait::kCompleted);
    EXPECT_EQ(Answer(), kAnswer);

    const auto recording = device->Recording();
    ASSERT_EQ(recording.size(), 5u);
    EXPECT_FALSE(recording[0].delivered);
    EXPECT_FALSE(recording[2].delivered);
    EXPECT_TRUE(recording[3].delivered);
}

TEST_F(SimFaults, AStalledWriteTimesOutUntilCancelled) {
    device->StallWrites(1);
    ASSERT_EQ(Hid().StartWrite(writer, Padded({0x04, 0x00, 0x01, 0x00, 0x20}, 37)),
              IoStart::kPending);
    std::size_t transferred = 0;
    EXPECT_EQ(Hid().WaitIo(writer, 100ms, transferred), IoWait::kTimedOut);
    EXPECT_EQ(Hid().WaitIo(writer, 100ms, transferred), IoWait::kTimedOut);
    EXPECT_EQ(clock.TotalSlept(), 200ms);
    Hid().CancelIo(writer);
    EXPECT_EQ(device->QueuedInputReports(0), 0u);

    ASSERT_EQ(Request(), IoWait::kCompleted);
    EXPECT_EQ(Answer(), kAnswer);
}

TEST_F(SimFaults, ReadsCompleteWithTheGivenError) {
    device->FailReads(2, platform::ERROR_OPERATION_ABORTED);
    ASSERT_EQ(Request(), IoWait::kCompleted);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(Answer().has_value());
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_OPERATION_ABORTED);
    }
    EXPECT_EQ(Answer(), kAnswer);
}

TEST_F(SimFaults, TheDeviceLeavesAfterTheGivenNumberOfReports) {
    std::vector<std::string> removed;
    Hid().RegisterNotifications([&](platform::HidChange change, const std::string& path) {
        if (change == platform::HidChange::kRemoval) {
            removed.push_back(path);
        }
    });
    device->RemoveAfterReports(2);
    ASSERT_EQ(Request(), IoWait::kCompleted);
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(Answer(), kAnswer);  // the second report: the device leaves after it
    EXPECT_EQ(removed, std::vector<std::string>{"sim:1/0"});
    EXPECT_FALSE(system.IsPlugged(id));
    EXPECT_EQ(Request(), IoWait::kFailed);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);

    // Back again, with no removal pending, reached through a new handle; 0 more reports
    // leaves at the next transfer.
    ASSERT_TRUE(system.Replug(id));
    writer = Open(id, HidAccess::kWrite);
    ASSERT_EQ(Request(), IoWait::kCompleted);
    device->RemoveAfterReports(0);
    EXPECT_EQ(Request(), IoWait::kFailed);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(removed.size(), 2u);
}

TEST_F(SimFaults, AStoppedDeviceTakesReportsAndAnswersNothing) {
    device->SetForeignReportsBeforeAnswer(1);
    device->StopAnswering();
    ASSERT_EQ(Write(writer, Padded({0x04, 0x40, 0x01, 0x00, 0x20, 0x11}, 37)), IoWait::kCompleted);
    ASSERT_EQ(Request(), IoWait::kCompleted);
    EXPECT_EQ(device->QueuedInputReports(0), 0u);
    EXPECT_EQ(device->Memory(1)[0x20], 0x7E);
    Bytes getReport = Padded({0x05}, 33);
    EXPECT_FALSE(Hid().GetInputReport(Open(id, HidAccess::kQuery), getReport));

    device->ClearFaults();
    ASSERT_EQ(Request(), IoWait::kCompleted);
    EXPECT_EQ(Answer()->at(0), 0x01);
    EXPECT_EQ(Answer(), kAnswer);
}

}  // namespace
