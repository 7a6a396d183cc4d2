// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

    // What became of one request and its answer, as the host sees it.
    enum class Round {
        kAnswered,     // answered at once
        kCorrupted,    // answered at once, the data byte inverted
        kLate,         // answered after the first read gave up (100 ms)
        kDropped,      // not answered
        kWriteFailed,  // the request's write failed
        kOther,        // anything else: a fault of the simulator
    };
    Round OneRound() {
        if (Request() != IoWait::kCompleted) {
            return Round::kWriteFailed;
        }
        if (const auto first = Answer()) {
            return *first == kAnswer                    ? Round::kAnswered
                   : *first == Padded({0x05, 0x81}, 33) ? Round::kCorrupted
                                                        : Round::kOther;
        }
        if (const auto second = Answer()) {
            return *second == kAnswer ? Round::kLate : Round::kOther;
        }
        return Round::kDropped;
    }
    std::vector<Round> Rounds(std::size_t count) {
        std::vector<Round> rounds;
        for (std::size_t i = 0; i < count; ++i) {
            rounds.push_back(OneRound());
        }
        return rounds;
    }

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

// A fault armed at a report count strikes once that many reports have gone over the wire
// (a request and its answer are two; a dropped answer leaves one, a failed write none), in the
// middle of whatever the host is doing.
TEST_F(SimFaults, FaultsArmedAtAReportCountStrikeThere) {
    using enum Round;
    struct Case {
        const char* name;
        std::function<void(sim::SimDevice&)> arm;
        std::vector<Round> rounds;
    };
    const Case cases[] = {
        {"two answers dropped from report 4",
         [](auto& d) { d.DropAnswers(2, 4); },
         {kAnswered, kAnswered, kDropped, kDropped, kAnswered}},
        {"two writes failed from report 3, between a request and its answer",
         [](auto& d) { d.FailWrites(2, 3); },
         {kAnswered, kAnswered, kWriteFailed, kWriteFailed, kAnswered}},
        {"one answer late from report 2",
         [](auto& d) { d.DelayAnswers(1, 150ms, 2); },
         {kAnswered, kLate, kAnswered}},
        {"armed at 0: at once, as without a count",
         [](auto& d) { d.DropAnswers(1, 0); },
         {kDropped, kAnswered}},
        {"set again before it strikes: the later setting holds",
         [](auto& d) {
             d.FailWrites(1, 2);
             d.FailWrites(1, 4);
         },
         {kAnswered, kAnswered, kWriteFailed, kAnswered}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        id = PlugPreset(Family::kVx441x);
        writer = Open(id, HidAccess::kWrite);
        reader = Open(id, HidAccess::kRead);
        device->Memory(1)[0x20] = 0x7E;
        c.arm(*device);
        EXPECT_EQ(Rounds(c.rounds.size()), c.rounds);
    }
}

// Noise: each answered request meets a fault with the given chance, dropped, late or with its
// data byte inverted; the seed alone decides which.
TEST_F(SimFaults, NoiseFollowsItsChanceAndItsSeed) {
    using enum Round;
    const auto noisy = [&](double probability, std::uint64_t seed) {
        id = PlugPreset(Family::kVx441x);
        writer = Open(id, HidAccess::kWrite);
        reader = Open(id, HidAccess::kRead);
        device->Memory(1)[0x20] = 0x7E;
        device->SetNoise(probability, seed);
        return Rounds(300);
    };
    const auto count = [](const std::vector<Round>& rounds, Round what) {
        return std::count(rounds.begin(), rounds.end(), what);
    };

    const std::vector<Round> first = noisy(0.2, 7);
    EXPECT_EQ(noisy(0.2, 7), first);
    EXPECT_NE(noisy(0.2, 8), first);
    const auto faulty = 300 - count(first, kAnswered);
    EXPECT_GT(faulty, 30);
    EXPECT_LT(faulty, 90);
    EXPECT_EQ(count(first, kOther), 0);

    EXPECT_EQ(count(noisy(0, 7), kAnswered), 300);
    const std::vector<Round> always = noisy(1, 7);
    EXPECT_EQ(count(always, kAnswered), 0);
    for (Round fault : {kDropped, kLate, kCorrupted}) {
        EXPECT_GT(count(always, fault), 60);
    }

    // The decisions are the simulator's own, from a generator the standard fixes, so a seed
    // gives the same faults on every build and library: seed 1 at one half begins so.
    const std::vector<Round> pinned = noisy(0.5, 1);
    const std::vector<Round> begins{
        kDropped, kDropped,   kDropped,  kDropped, kAnswered, kAnswered, kCorrupted, kCorrupted,
        kDropped, kCorrupted, kAnswered, kDropped, kDropped,  kLate,     kAnswered,  kAnswered};
    EXPECT_EQ(std::vector<Round>(pinned.begin(), pinned.begin() + 16), begins);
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
