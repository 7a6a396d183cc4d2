// SPDX-License-Identifier: MIT
#include "devlib/VxLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/LastError.h"

namespace {

// Checks how log calls become lines: which flags let a message through, which prefix it gets, how
// values are formatted and where long lines are cut. A sink function with a context pointer
// receives each finished line; here it copies the text into a vector that the tests read back. The
// sink and the last error outlive a test, so the fixture sets the sink up and resets both. The
// last test swaps sinks while other threads log.
struct CapturedLines {
    std::vector<std::string> lines;

    static void Sink(void* context, const char* line) {
        static_cast<CapturedLines*>(context)->lines.emplace_back(line);
    }
};

class VxLogTest : public ::testing::Test {
  protected:
    void SetUp() override { VxSetLogSink(&captured, &CapturedLines::Sink); }
    // The sink is removed before the fixture is destroyed, because the log would otherwise keep a
    // pointer to its dead capture object.
    void TearDown() override {
        VxSetLogSink(nullptr, nullptr);
        platform::SetLastError(platform::ERROR_SUCCESS);
    }

    // The one line the last call delivered, or "" when it was dropped.
    std::string Take() {
        // Clearing after each look keeps an older line from passing for the result of a later call
        // that was dropped.
        std::string line = captured.lines.empty() ? "" : captured.lines.back();
        captured.lines.clear();
        return line;
    }

    CapturedLines captured;
};

TEST_F(VxLogTest, PrefixAndFilterFollowTheFlagWord) {
    platform::SetLastError(0x1F);
    struct Case {
        std::uint32_t flags;
        const char* expected;
    };
    // Bit 0x01 adds the error code and lets a line through that would otherwise be dropped: 0x08
    // gives nothing, 0x09 gives an IO line. When several areas are set, one wins: 0x84 is a
    // warning, 0x24 is CON and 0x48 is SFS.
    const Case cases[] = {
        {0x80, "WARN: m\r\n"},
        {0x84, "WARN: m\r\n"},
        {0x04, "CON:  m\r\n"},
        {0x24, "CON:  m\r\n"},
        {0x20, "S37:  m\r\n"},
        {0x30, "S37:  m\r\n"},
        {0x40, "SFS:  m\r\n"},
        {0x48, "SFS:  m\r\n"},
        {0x08, ""},
        {0x10, ""},
        {0x18, ""},
        {0x00, ""},
        {0x09, "IO:   ERROR(0000001F): m\r\n"},
        {0x03, "INFO: ERROR(0000001F): m\r\n"},
        {0x02, "INFO: m\r\n"},
        {0x25, "CON:  ERROR(0000001F): m\r\n"},
    };
    for (const Case& c : cases) {
        VxLog(c.flags, "m");
        EXPECT_EQ(Take(), c.expected) << "flags 0x" << std::hex << c.flags;
    }
}

TEST_F(VxLogTest, ErrorLineCarriesTheCurrentLastErrorAndLeavesItSet) {
    platform::SetLastError(platform::ERROR_DEVICE_NOT_CONNECTED);
    VxLog(VXLOG_ERROR | VXLOG_IO, "WriteFile");
    EXPECT_EQ(Take(), "IO:   ERROR(0000048F): WriteFile\r\n");
    // Logging must not disturb the last error, since a caller may still want to read it after the
    // log call.
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);

    platform::SetLastError(0xDEADBEEF);
    VxLog(VXLOG_ERROR | VXLOG_OSERROR,
          "VxAudioHidDevice::ConvertFirmwareVersionToString(sprintf_s)");
    EXPECT_EQ(Take(),
              "INFO: ERROR(DEADBEEF): "
              "VxAudioHidDevice::ConvertFirmwareVersionToString(sprintf_s)\r\n");
}

TEST_F(VxLogTest, FormattingWrappers) {
    VxLogValue(VXLOG_CON, "  Device type (final)", 1);
    EXPECT_EQ(Take(),
              "CON:  "
              "  Device type (final): 0x1 (1)\r\n");
    // The same 32 bits are shown twice, as unsigned hex and as signed decimal, so -1 reads
    // 0xFFFFFFFF (-1).
    VxLogValue(VXLOG_CON, "v", -1);
    EXPECT_EQ(Take(), "CON:  v: 0xFFFFFFFF (-1)\r\n");
    VxLogChange(VXLOG_WARN, "size", 0x100, -2);
    EXPECT_EQ(Take(), "WARN: size: 0x100 (256) -> 0xFFFFFFFE (-2)\r\n");
    VxLogRange(VXLOG_S37, "ignored", 16, 0x20, 0x2F);
    EXPECT_EQ(Take(), "S37:  ignored: 0x10 [0x20 (32) => 0x2F (47)]\r\n");
    VxLogText(VXLOG_SFS, "file", "boot.bin");
    EXPECT_EQ(Take(), "SFS:  file: boot.bin\r\n");
    // Wide text is converted to UTF-8, so the accented letter takes two bytes and the note sign
    // three.
    VxLogWide(VXLOG_CON, "Product", u"Caf\u00E9 \u266B");
    EXPECT_EQ(Take(), "CON:  Product: Caf\xC3\xA9 \xE2\x99\xAB\r\n");
    // Null label and text are printed as a placeholder instead of being passed on as strings.
    VxLogText(VXLOG_CON, nullptr, nullptr);
    EXPECT_EQ(Take(), "CON:  (null): (null)\r\n");
    // The wrappers follow the same filter as VxLog: an IO line without the error bit is dropped.
    VxLogValue(VXLOG_IO, "dropped", 5);
    EXPECT_EQ(Take(), "");
}

TEST_F(VxLogTest, LongLinesAreCutToTheBufferAndStillEndInCrLf) {
    platform::SetLastError(0x1F);
    const std::string longMessage(500, 'x');
    for (std::uint32_t flags : {VXLOG_CON, VXLOG_CON | VXLOG_ERROR}) {
        VxLog(flags, longMessage.c_str());
        std::string line = Take();
        // One byte of the buffer is kept for the terminating zero. The message is shortened to
        // make room for the prefix and the line end, so neither is lost.
        EXPECT_EQ(line.size(), VXLOG_LINE_SIZE - 1);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        EXPECT_EQ(line.substr(0, 6), "CON:  ");
    }
    // The wrappers format into a buffer of the same size before the prefix is added.
    VxLogText(VXLOG_CON, "label", longMessage.c_str());
    EXPECT_EQ(Take().size(), VXLOG_LINE_SIZE - 1);
}

TEST_F(VxLogTest, NothingIsDeliveredWithoutASink) {
    // A context without a function counts as no sink, so nothing may be written to the capture.
    VxSetLogSink(&captured, nullptr);
    platform::SetLastError(0x1F);
    VxLog(VXLOG_ERROR | VXLOG_CON, "lost");
    EXPECT_TRUE(captured.lines.empty());
    EXPECT_EQ(platform::GetLastError(), 0x1Fu);
}

// Replacing the sink while other threads log: every line reaches a sink together with that
// sink's own context, never a mix of an old sink and a new context.
struct TaggedSink {
    int tag;
    std::atomic<int>* mismatches;
    std::atomic<int>* delivered;

    // The tag is compiled into the function, and the context carries its own. If a function were
    // ever called with the other sink's context, the two would differ.
    template <int Tag>
    static void Sink(void* context, const char*) {
        auto* self = static_cast<TaggedSink*>(context);
        if (self->tag != Tag) {
            ++*self->mismatches;
        }
        ++*self->delivered;
    }
};

TEST_F(VxLogTest, SinkCanBeReplacedWhileOtherThreadsLog) {
    std::atomic<int> mismatches{0};
    std::atomic<int> delivered{0};
    // Both contexts are declared before the threads and outlive them, since a logger may be inside
    // a sink until it is joined.
    TaggedSink first{1, &mismatches, &delivered};
    TaggedSink second{2, &mismatches, &delivered};
    std::atomic<bool> stop{false};
    // The fixture's capture is for one thread only: the loggers start without a sink.
    VxSetLogSink(nullptr, nullptr);

    std::vector<std::thread> loggers;
    for (int i = 0; i < 2; ++i) {
        loggers.emplace_back([&] {
            while (!stop) {
                VxLog(VXLOG_CON, "line");
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        VxSetLogSink(&first, &TaggedSink::Sink<1>);
        VxSetLogSink(&second, &TaggedSink::Sink<2>);
        // The empty state is part of the cycle, so loggers also meet the moments when a sink comes
        // or goes.
        VxSetLogSink(nullptr, nullptr);
    }
    stop = true;
    for (auto& t : loggers) {
        t.join();
    }
    // How many lines arrive depends on thread timing, so only mismatches are checked, and only
    // after the threads have ended.
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
