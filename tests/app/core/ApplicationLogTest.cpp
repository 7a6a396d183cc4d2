// SPDX-License-Identifier: MIT
// The application log: its line format, the transfer dump, and appending across runs.

#include "app/core/ApplicationLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace trelvane::app;

// Checks the log's text formatting without a file, then its file handling in a scratch directory.
// The formatting tests pass a fixed time or a hand-filled report and compare whole lines. The file
// tests open a log in the directory, write through it and read the result back as raw bytes, so
// that the CR LF line ends are compared too.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ScratchDirectory {
  public:
    // The process ID keeps parallel runs apart; a leftover directory from an earlier process with
    // the same ID is removed first, so the log starts out absent.
    ScratchDirectory()
        : path_(std::filesystem::temp_directory_path() /
                ("trelvane-log-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directory(path_);
    }
    ~ScratchDirectory() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

TEST(ApplicationLog, LineFormat) {
    std::tm time{};
    // tm_year counts from 1900 and tm_mon from 0, so month 11 prints as 12.
    time.tm_year = 2026 - 1900;
    time.tm_mon = 11;
    time.tm_mday = 6;
    time.tm_hour = 7;
    time.tm_min = 8;
    time.tm_sec = 9;
    EXPECT_EQ(FormatLogLine("Application start", &time),
              "2026/12/06 07:08:09 Application start\r\n");
    // An empty text gives a bare line end with no time stamp, even when a time is passed.
    EXPECT_EQ(FormatLogLine("", &time), "\r\n");
    // Without a time each field prints as -1, zero-padded to its width: four characters make
    // "-001", two make "-1".
    EXPECT_EQ(FormatLogLine("x", nullptr), "-001/-1/-1 -1:-1:-1 x\r\n");
    const std::string longLine = FormatLogLine(std::string(400, 'a'), &time);
    // The limit includes the line end: 20 characters of time stamp, 233 of the 400 letters and CR
    // LF make 255.
    EXPECT_EQ(longLine.size(), 255U);
    EXPECT_EQ(longLine.substr(253), "\r\n");
}

struct DumpCase {
    const char* name;
    std::uint32_t direction, memoryType, address, bytes, remaining, verified, mismatches;
    std::vector<std::string> lines;
};

TEST(ApplicationLog, TransferDump) {
    const std::string separator(93, '-');
    const DumpCase cases[] = {
        {"last write of a sequence",
         1,
         0,
         0x1234,
         3,
         0,
         0,
         0,
         {"W E 0x1234 ( 3): 01 02 03", separator}},
        {"read of a register, more to come", 0, 1, 0x20, 2, 5, 0, 0, {"R R 0x0020 ( 2): 01 02"}},
        {"verified without mismatches",
         1,
         0,
         0x10,
         2,
         4,
         1,
         0,
         {"W E 0x0010 ( 2): 01 02", "V E 0x0010 ( 0):"}},
        {"verified with mismatches",
         1,
         0,
         0x10,
         2,
         0,
         1,
         1,
         {"W E 0x0010 ( 2): 01 02", "V E 0x0010 ( 1): 01 FF", separator}},
    };
    for (const DumpCase& c : cases) {
        VxMemoryReport report{};
        report.size = sizeof report;
        report.direction = c.direction;
        report.memoryType = c.memoryType;
        report.firstAddress = c.address;
        report.lastTransferBytes = c.bytes;
        report.bytesRemaining = c.remaining;
        report.verified = c.verified;
        report.mismatchesFound = c.mismatches;
        for (std::uint8_t i = 0; i < c.bytes; ++i) {
            report.data[i] = static_cast<std::uint8_t>(i + 1);
            // The second byte reads back as FF in every case, also in the one with a mismatch
            // count of 0. The V line there lists no bytes, so the dump goes by the count and does
            // not compare for itself.
            report.compare[i].readBack = i == 1 ? 0xFF : report.data[i];
        }
        EXPECT_EQ(ReportDumpLines(report), c.lines) << c.name;
    }
}

TEST(ApplicationLog, ADumpNeverReadsPastTheDataArea) {
    VxMemoryReport report{};
    report.lastTransferBytes = 1000;
    // A nonzero remainder keeps the separator line away, which leaves exactly one line to measure.
    report.bytesRemaining = 1;
    const std::vector<std::string> lines = ReportDumpLines(report);
    ASSERT_EQ(lines.size(), 1U);
    // Of the 1000 bytes claimed 60 are printed, at three characters each (a space and two digits).
    EXPECT_EQ(lines[0].size(), std::string("R E 0x0000 (1000):").size() + 60 * 3);
}

TEST(ApplicationLog, EachRunAppendsToTheSameFile) {
    ScratchDirectory directory;
    // The log lives inside the loop body, so it is destroyed before the next run opens the file
    // and before the file is read.
    for (int run = 0; run < 2; ++run) {
        ApplicationLog log;
        ASSERT_EQ(log.OpenIn(directory.Path()), ApplicationLog::OpenResult::kOpened);
        log.WriteLogLine("Application start");
        log.WriteLogLine("");
    }
    const std::string text = ReadAll(directory.Path() / "Trelvane.log");
    // One run writes 41 bytes: 20 of time stamp, 17 of text, 2 of line end and 2 for the empty
    // line. The second run's text therefore starts at 41 + 20.
    ASSERT_EQ(text.size(), 2 * (20 + 17 + 2 + 2));
    EXPECT_EQ(text.substr(20, 21), "Application start\r\n\r\n");
    EXPECT_EQ(text.substr(41 + 20, 21), "Application start\r\n\r\n");
}

TEST(ApplicationLog, AFileThatCannotBeOpenedLeavesTheLogClosed) {
    ScratchDirectory directory;
    // A folder in the file's place cannot be opened for appending, not even by root (who
    // writes into read-only directories).
    std::filesystem::create_directory(directory.Path() / "Trelvane.log");
    ApplicationLog log;
    EXPECT_EQ(log.OpenIn(directory.Path()), ApplicationLog::OpenResult::kFailed);
    // The path is known even though opening failed.
    EXPECT_EQ(log.Path(), directory.Path() / "Trelvane.log");
    EXPECT_FALSE(log.IsOpen());
    log.WriteLogLine("dropped");
}

}  // namespace
