// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/trace/TraceReader.h"
#include "platform/trace/TraceRecord.h"
#include "platform/trace/TraceWriter.h"
#include "tests/platform/trace/TraceSamples.h"
#include "tests/support/TempFile.h"

namespace {

using namespace tracetest;
using platform::trace::ReadTrace;
using platform::trace::TraceWriter;

TEST(TraceRoundTrip, ReadsBackExactlyWhatWasWritten) {
    const Trace written = SampleTrace();
    TempFile file("", ".pcapng");
    std::string error;
    ASSERT_TRUE(WriteTrace(written, file.Path(), error)) << error;
    const auto read = ReadTrace(file.Path(), error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->application, written.application);
    // Sizes are asserted before the loops index both sides; comparing one element at a time lets a
    // failure name the interface or event that differs.
    ASSERT_EQ(read->interfaces.size(), written.interfaces.size());
    for (std::size_t i = 0; i < written.interfaces.size(); ++i) {
        EXPECT_TRUE(read->interfaces[i] == written.interfaces[i]) << "interface " << i;
    }
    ASSERT_EQ(read->events.size(), written.events.size());
    for (std::size_t i = 0; i < written.events.size(); ++i) {
        EXPECT_EQ(read->events[i], written.events[i]) << "event " << i;
    }
}

// A failure's comment carries the system's own error and its text beside the mapped code; a
// comment without them (an older recording) reads as having none.
TEST(TraceRecord, FailureCommentsCarryTheSystemsOwnError) {
    platform::trace::TraceEvent event;
    event.kind = EventKind::kGetReport;
    event.interface = 2;
    event.ok = false;
    event.error = platform::ERROR_DEVICE_NOT_CONNECTED;
    // The two codes are kept apart: the mapped one is printed as error=1167, the system's as
    // errno=19 with its text. Parsing must bring both numbers back.
    event.osError = 19;
    const std::string comment = platform::trace::FormatEventRecord(event);
    EXPECT_EQ(comment,
              "trelvane: get-report interface=2 failed error=1167 errno=19 "
              "reason=\"No such device\"");
    std::string error;
    auto record = platform::trace::ParseRecord(comment, error);
    ASSERT_TRUE(record.has_value()) << error;
    EXPECT_EQ(record->error, 1167u);
    EXPECT_EQ(record->osError, 19u);
    // Without an errno field the parsed osError is 0, the value that stands for none.
    record = platform::trace::ParseRecord("trelvane: read interface=1 failed error=31", error);
    ASSERT_TRUE(record.has_value()) << error;
    EXPECT_EQ(record->osError, 0u);
}

// Opening and closing a writer with nothing in between must still give a file the reader accepts,
// with the application name in it.
TEST(TraceRoundTrip, AnEmptyRecordingIsAnEmptyTrace) {
    TempFile file("", ".pcapng");
    std::string error;
    Trace empty;
    empty.application = "nothing opened";
    ASSERT_TRUE(WriteTrace(empty, file.Path(), error)) << error;
    const auto read = ReadTrace(file.Path(), error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->application, "nothing opened");
    EXPECT_TRUE(read->interfaces.empty());
    EXPECT_TRUE(read->events.empty());
}

// Four threads share one writer, each adding an interface and then writing 100 events. How the
// threads interleave is left open; the test asks that all 400 events arrive and that each thread's
// own come in the order written.
TEST(TraceRoundTrip, EventsFromManyThreadsAllArriveInTheirThreadsOrder) {
    TempFile file("", ".pcapng");
    std::string error;
    TraceWriter writer;
    ASSERT_TRUE(writer.Open(file.Path(), "threads", error)) << error;
    constexpr int kThreads = 4;
    constexpr int kEvents = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&writer, t] {
            const std::uint32_t interface = writer.AddInterface(SampleTrace().interfaces[0]);
            for (int i = 0; i < kEvents; ++i) {
                writer.Write({std::chrono::nanoseconds(i), EventKind::kRead, interface,
                              Report(static_cast<std::uint8_t>(t), 8, static_cast<std::uint8_t>(i)),
                              true, 0});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Closed only after every thread is joined, so no write can come after it, and before the file
    // is read back.
    writer.Close();
    const auto read = ReadTrace(file.Path(), error);
    ASSERT_TRUE(read.has_value()) << error;
    ASSERT_EQ(read->interfaces.size(), std::size_t{kThreads});
    ASSERT_EQ(read->events.size(), std::size_t{kThreads * kEvents});
    std::vector<int> next(kThreads, 0);
    for (const TraceEvent& event : read->events) {
        const int t = event.report[0];
        // next holds the number due from each thread; a lost, doubled or reordered event breaks
        // the match.
        EXPECT_EQ(event.report[1], next[static_cast<std::size_t>(t)]++);
    }
}

TEST(TraceWriter, RefusesToWriteThroughASymbolicLink) {
    TempFile target("keep me", ".pcapng");
    const auto link = target.Path().string() + ".link";
    std::filesystem::create_symlink(target.Path(), link);
    TraceWriter writer;
    std::string error;
    EXPECT_FALSE(writer.Open(link, "test", error));
    EXPECT_EQ(error, link + " is a symbolic link; a recording is not written through one");
    // The seven bytes of "keep me" are still there: the refusal came before anything was truncated
    // through the link.
    EXPECT_EQ(std::filesystem::file_size(target.Path()), 7u);
    // Removes the link itself, not the file it points to.
    std::filesystem::remove(link);
}

// The missing parent folder makes creation fail, and the message has to carry both the path and
// the system's reason.
TEST(TraceWriter, SaysWhyItCannotCreateTheFile) {
    TraceWriter writer;
    std::string error;
    EXPECT_FALSE(writer.Open("/nonexistent-folder/x.pcapng", "test", error));
    EXPECT_EQ(error,
              "cannot create /nonexistent-folder/x.pcapng: No such file or directory (errno 2)");
}

}  // namespace
