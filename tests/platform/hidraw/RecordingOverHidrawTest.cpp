// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hidraw/HidrawBackend.h"
#include "platform/trace/RecordingBackend.h"
#include "platform/trace/TraceReader.h"
#include "platform/trace/TraceWriter.h"
#include "tests/platform/hidraw/FakeNodeSystem.h"
#include "tests/platform/hidraw/RecordedDescriptors.h"
#include "tests/support/TempFile.h"

// A recording over the hidraw backend, on fake nodes: the system hands a node number that a
// board left to the next board that arrives, and the recording tells the two apart.
namespace {

using namespace platform;
using namespace std::chrono_literals;

FakeNodeSystem::Node Board(const char* serial) {
    FakeNodeSystem::Node node;
    node.descriptor.assign(std::begin(recorded::kBootKeyboard), std::end(recorded::kBootKeyboard));
    node.serial = serial;
    return node;
}

// Counts arrivals as the backend's monitor thread reports them.
class Arrivals {
  public:
    HidChangeCallback Callback() {
        return [this](HidChange change, const std::string&) {
            std::lock_guard lock(mutex_);
            count_ += change == HidChange::kArrival ? 1 : 0;
            changed_.notify_all();
        };
    }
    bool WaitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return count_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(RecordingOverHidraw, ANodeNumberTakenByTheNextBoardIsDescribedAnew) {
    auto* nodes = new FakeNodeSystem;
    hidraw::HidrawBackend backend{std::unique_ptr<hidraw::NodeSystem>(nodes)};
    TempFile file("", ".pcapng");
    trace::TraceWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(file.Path(), "recording-test", error)) << error;
    {
        trace::RecordingBackend recorder(backend, writer);
        Arrivals arrivals;
        const HidNotificationId id = recorder.RegisterNotifications(arrivals.Callback());
        int arrived = 0;
        for (const char* serial : {"BOARD-A", "BOARD-A", "BOARD-B"}) {
            nodes->Remove(0);
            nodes->Add(0, Board(serial));
            ASSERT_TRUE(arrivals.WaitFor(++arrived));
            const HidHandle handle = recorder.Open("/dev/hidraw0", HidAccess::kQuery, false);
            ASSERT_NE(handle, kInvalidHidHandle);
            recorder.Close(handle);
        }
        recorder.UnregisterNotifications(id);
    }
    writer.Close();
    const auto trace = trace::ReadTrace(file.Path(), error);
    ASSERT_TRUE(trace.has_value()) << error;
    ASSERT_EQ(trace->interfaces.size(), 2u);  // the same board back is not a new one
    EXPECT_EQ(trace->interfaces[0].serialNumber, u"BOARD-A");
    EXPECT_EQ(trace->interfaces[1].serialNumber, u"BOARD-B");
    EXPECT_EQ(trace->interfaces[1].path, "/dev/hidraw0");
}

}  // namespace
