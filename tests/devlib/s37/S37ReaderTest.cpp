// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devlib/TextConvert.h"
#include "devlib/s37/HandleS37Records.h"
#include "platform/LastError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFile.h"
#include "tools/S37Writer.h"

namespace {

// Reads the lines as an array and returns the outcome.
trelvane::S37ReadResult ReadLines(std::vector<std::string> lines) {
    std::vector<const char*> pointers;
    for (const auto& l : lines) {
        pointers.push_back(l.c_str());
    }
    return trelvane::ScanS37Lines(pointers, 0).read;
}

struct LineCase {
    const char* name;
    std::vector<std::string> lines;
    VxStatus status;
    const char* message;  // "" when the reading succeeds
};

class S37Syntax : public ::testing::TestWithParam<LineCase> {};

TEST_P(S37Syntax, OutcomeAndMessage) {
    const LineCase& c = GetParam();
    trelvane::S37ReadResult r = ReadLines(c.lines);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.failedLine, c.status == VXSTATUS_OK ? 0u : c.lines.size());
}

const char* const kInvalidS = "HandleS37Records(invalid 'S')";
const char* const kTail = "HandleS37Records(tail detected)";

INSTANTIATE_TEST_SUITE_P(
    Lines, S37Syntax,
    ::testing::Values(
        LineCase{"OnlyS7", {"S7", "S70500000000FA\n", "s7 anything at all"}, 0, ""},
        LineCase{"DataWithoutBytes", {"S30500000000FA"}, 0, ""},
        LineCase{"FourBytes", {"S3090000100001020304DC"}, 0, ""},
        LineCase{"LowerCaseType", {"s3090000100001020304DC\n", "s7"}, 0, ""},
        LineCase{"LowerCaseHex", {"s3090000100001020304dc"}, 0, ""},
        LineCase{"LineEndLf", {"S3090000100001020304DC\n"}, 0, ""},
        LineCase{"LineEndCr", {"S3090000100001020304DC\r"}, 0, ""},
        LineCase{"LineEndCrLfFromArray", {"S3090000100001020304DC\r\n"}, 30, kTail},
        LineCase{"BlankAfterChecksum", {"S3090000100001020304DC \n"}, 30, kTail},
        LineCase{"S0Header", {"S00600004844521B"}, 30, kInvalidS},
        LineCase{"S1", {"S1050000FFFB"}, 30, kInvalidS},
        LineCase{"S2", {"S2060000000000F9"}, 30, kInvalidS},
        LineCase{"S5", {"S5030001FB"}, 30, kInvalidS},
        LineCase{"S8", {"S804000000FB"}, 30, kInvalidS},
        LineCase{"S9", {"S9030000FC"}, 30, kInvalidS},
        LineCase{"BlankLine", {"S30500000000FA", ""}, 30, kInvalidS},
        LineCase{"NewlineOnly", {"\n"}, 30, kInvalidS}, LineCase{"LoneS", {"S"}, 30, kInvalidS},
        LineCase{"CountTooSmall", {"S30400000000FB"}, 30, "HandleS37Records(size is too small)"},
        LineCase{"CountNotHex", {"S3G500000000FA"}, 30, "HandleS37Records(invalid size part)"},
        LineCase{"CountMissing", {"S3"}, 30, "HandleS37Records(invalid size part)"},
        LineCase{"AddressNotHex", {"S305000000G0FA"}, 30, "HandleS37Records(invalid Address part)"},
        LineCase{"AddressShort", {"S305000"}, 30, "HandleS37Records(invalid Address part)"},
        LineCase{
            "PayloadNotHex", {"S30600000000ZZF9"}, 30, "HandleS37Records(invalid Payload part)"},
        LineCase{
            "PayloadShort", {"S309000010000102"}, 30, "HandleS37Records(invalid Payload part)"},
        LineCase{"ChecksumShort", {"S30500000000F"}, 30, "HandleS37Records(invalid Checksum part)"},
        LineCase{"BadChecksum", {"S3090000100001020304DD"}, 30, "HandleS37Records(Bad Checksum)"},
        LineCase{
            "ArrayLineTooLong", {std::string(600, 'S')}, 30, "HandleS37Records(line is too long)"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(S37Reader, LinesAfterTheFailingOneAreNotRead) {
    trelvane::S37ReadResult r = ReadLines({"S30500000000FA", "S1", "S30500000000FA", "S7"});
    EXPECT_EQ(r.status, 30);
    EXPECT_EQ(r.failedLine, 2u);
    EXPECT_EQ(r.counts.s3Records, 1u);
    EXPECT_EQ(r.counts.s7Records, 0u);
}

TEST(S37Reader, FailuresAreLoggedAsErrorLinesWithTheirValues) {
    platform::SetLastError(0);
    LogCapture log;
    ReadLines({"S3090000100001020304DD"});
    EXPECT_TRUE(
        log.Contains("S37:  ERROR(00000000): HandleS37Records(Bad Checksum): "
                     "0xDD (221) -> 0xDC (220)\r\n"));
    log.Clear();
    ReadLines({"S3090000100001020304DC\r\n"});
    EXPECT_TRUE(
        log.Contains("S37:  ERROR(00000000): HandleS37Records(tail detected): 0xA (10)\r\n"));
    log.Clear();
    ReadLines({"S9030000FC"});
    EXPECT_TRUE(log.Contains("S37:  ERROR(00000000): HandleS37Records(invalid 'S')\r\n"));
    EXPECT_EQ(log.Lines().front(), "S37:  HandleS37Records(options): 0x0 (0)\r\n");
    EXPECT_EQ(log.Lines().back(), "S37:  HandleS37Records(end)\r\n");
}

TEST(S37Reader, Counts) {
    struct Case {
        std::vector<std::string> lines;
        trelvane::S37Counts expected;
    };
    const Case cases[] = {
        {{}, {0, 0, 0, 0}},
        {{"S7", "S7"}, {0, 2, 0, 0}},
        // 4 bytes at 0x1000, then 16 bytes at 0
        {{"S3090000100001020304DC", tools::FormatS3Record(0, std::vector<std::uint8_t>(16)), "S7"},
         {2, 1, 20, 0x1003}},
        // no data at address 0: its end address wraps to the largest value and stays highest
        {{"S30500000000FA", "S3090000100001020304DC"}, {2, 0, 4, 0xFFFFFFFF}},
        // a record whose checksum fails still counts its type, bytes and address
        {{"S3090000100001020304DD"}, {1, 0, 4, 0x1003}},
    };
    for (const Case& c : cases) {
        trelvane::S37Counts got =
            c.lines.empty() ? trelvane::ScanS37Lines({}, 0).read.counts : ReadLines(c.lines).counts;
        EXPECT_EQ(got.s3Records, c.expected.s3Records);
        EXPECT_EQ(got.s7Records, c.expected.s7Records);
        EXPECT_EQ(got.dataBytes, c.expected.dataBytes);
        EXPECT_EQ(got.highestAddress, c.expected.highestAddress);
    }
}

TEST(S37Reader, NeedsLinesOrAPath) {
    const char* line = "S7";
    EXPECT_EQ(HandleS37Records(0, nullptr, nullptr, 0, nullptr, 0), VXSTATUS_INVALID_OPERATION);
    EXPECT_EQ(HandleS37Records(0, nullptr, &line, 0, nullptr, 0), VXSTATUS_INVALID_OPERATION);
    EXPECT_EQ(HandleS37Records(0, nullptr, &line, 1, nullptr, 0), VXSTATUS_OK);
}

TEST(S37File, CrLfLineEndsPassAndLinesAreNumbered) {
    TempFile file("S7\r\nS3090000100001020304DC\r\nS30500000000FA\nS3090000100001020304DD\r\n");
    trelvane::S37ScanResult r = trelvane::ScanS37File(file.Path(), 0);
    EXPECT_EQ(r.read.status, 30);
    EXPECT_EQ(r.read.message, "HandleS37Records(Bad Checksum)");
    EXPECT_EQ(r.read.failedLine, 4u);
    EXPECT_EQ(r.read.counts.s3Records, 3u);

    std::u16string path = u"/nonexistent/firmware.s37";
    EXPECT_EQ(HandleS37Records(0, path.c_str(), nullptr, 0, nullptr, 0), VXSTATUS_FILE_OPEN_ERROR);
    EXPECT_EQ(trelvane::ScanS37File("/nonexistent/firmware.s37", 0).read.message,
              "HandleS37Records::fopen");

    // A directory is no file to read: it fails to open, not to read.
    const auto directory = std::filesystem::temp_directory_path();
    trelvane::S37ScanResult dir = trelvane::ScanS37File(directory, 0);
    EXPECT_EQ(dir.read.status, VXSTATUS_FILE_OPEN_ERROR);
    EXPECT_EQ(dir.read.message, "HandleS37Records::fopen");
}

#ifndef _WIN32  // file names that are not UTF-8 exist on POSIX systems only
// The wide path of the C interface carries a file name that is not UTF-8 (TextConvert.h).
TEST(S37File, CInterfaceOpensAFileNamedInLatin1) {
    TempFile file("S3090000100001020304DD\n", "-caf\xE9.s37");
    LogCapture log;
    std::u16string path = trelvane::Utf8ToUtf16(file.Path().string());
    EXPECT_EQ(HandleS37Records(0, path.c_str(), nullptr, 0, nullptr, 0),
              VXSTATUS_INVALID_PATCH_FILE);
    EXPECT_TRUE(log.Mentions("HandleS37Records(Bad Checksum)"));
}
#endif

TEST(S37File, EmptyFileAndFileOfS7LinesReadSuccessfully) {
    for (const char* text : {"", "S7\nS7 trailing text\r\nS7"}) {
        TempFile file(text);
        trelvane::S37ScanResult r = trelvane::ScanS37File(file.Path(), VXS37_CHUNKS);
        EXPECT_EQ(r.read.status, VXSTATUS_OK);
        EXPECT_EQ(r.read.counts.s3Records, 0u);
        EXPECT_EQ(r.chunks.Count(), 0u);
    }
}

TEST(S37File, LongLinesArriveInPieces) {
    // 600 characters, then a CR LF line whose LF is the 525th raw character.
    std::string text = std::string(600, 'x') + "\n" + std::string(523, 'y') + "\r\n" + "S7";
    TempFile file(text);
    trelvane::S37FileLineSource source(file.Path());
    ASSERT_TRUE(source.IsOpen());
    struct Piece {
        std::size_t length;
        char last;
        std::uint32_t line;
    };
    const Piece expected[] = {{524, 'x', 1}, {77, '\n', 1}, {524, '\n', 2}, {2, '7', 3}};
    std::string_view piece;
    for (const Piece& p : expected) {
        ASSERT_EQ(source.Next(piece), trelvane::S37LineRead::kLine);
        EXPECT_EQ(piece.size(), p.length);
        EXPECT_EQ(piece.back(), p.last);
        EXPECT_EQ(source.LineNumber(), p.line);
    }
    EXPECT_EQ(source.Next(piece), trelvane::S37LineRead::kEnd);
}

#ifndef _WIN32  // pread refuses a position beyond the largest file offset
// A source that goes on elsewhere reads afresh: a read that failed before does not stop it.
TEST(S37File, ResumingElsewhereLeavesAReadErrorBehind) {
    TempFile file("S7\nS7 second\n");
    trelvane::S37FileLineSource source(file.Path());
    ASSERT_TRUE(source.IsOpen());
    std::string_view line;
    source.ResumeAt(std::uint64_t{1} << 63, 0);
    EXPECT_EQ(source.Next(line), trelvane::S37LineRead::kError);
    source.ResumeAt(3, 1);
    ASSERT_EQ(source.Next(line), trelvane::S37LineRead::kLine);
    EXPECT_EQ(line, "S7 second\n");
    EXPECT_EQ(source.LineNumber(), 2u);
}
#endif

TEST(S37File, TheLongestValidRecordPassesAndAnythingBehindItIsATail) {
    // Count 0xFF: 250 data bytes of 0, address 0; checksum ~(0xFF) = 0x00.
    std::string record = "S3FF00000000" + std::string(500, '0') + "00";
    ASSERT_EQ(record.size(), 514u);
    TempFile ok(record + "\n");
    EXPECT_EQ(trelvane::ScanS37File(ok.Path(), 0).read.status, VXSTATUS_OK);
    TempFile tail(record + std::string(20, ' ') + "\n");
    EXPECT_EQ(trelvane::ScanS37File(tail.Path(), 0).read.message,
              "HandleS37Records(tail detected)");
}

// The lines a file holds as the line-by-line reading takes them: each up to and including its
// LF, a CR LF ending as a single LF. (No line here is long enough to arrive in pieces.)
std::vector<std::string> SplitAsAFileIsRead(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string line(text.substr(0, end));
        if (line.size() >= 2 && line.ends_with("\r\n")) {
            line.erase(line.size() - 2, 1);
        }
        lines.push_back(std::move(line));
        text.remove_prefix(end);
    }
    return lines;
}

// A file's well-formed S3 lines are decoded many digits at a time; every other line is judged
// one field at a time. Whatever a file holds, reading it must end exactly as reading its lines
// one by one does: status, message, counts, and the line and text it stopped at.
TEST(S37File, ReadsEveryFileExactlyAsItsLinesOneByOne) {
    std::vector<std::string> texts;
    for (std::size_t length : {0U, 1U, 7U, 8U, 15U, 16U, 17U, 31U, 32U, 33U, 48U, 100U, 250U}) {
        std::vector<std::uint8_t> data(length);
        for (std::size_t i = 0; i < length; ++i) {
            data[i] = static_cast<std::uint8_t>(i * 37 + length);
        }
        const std::string record = tools::FormatS3Record(0x00FFFFF0, data);
        const std::string line = record.substr(0, record.find('\n'));
        texts.push_back(line + "\n" + line + "\r\n" + line);
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        texts.push_back(lower + "\nS7\n");
        // Every character replaced in turn by one that is no digit (those next to the digits
        // and letters among them), by an LF and by a CR.
        for (std::size_t pos = 0; pos < line.size(); ++pos) {
            for (char bad : {'G', '/', ':', '@', '`', 'g', '\n', '\r', ' '}) {
                std::string broken = line;
                broken[pos] = bad;
                texts.push_back(line + "\n" + broken + "\n" + line + "\n");
            }
        }
        std::string badSum = line;
        badSum.back() = badSum.back() == '0' ? '1' : '0';
        texts.push_back(line + "\n" + badSum + "\n");
        texts.push_back(line + " \n");
        texts.push_back(line + "\r\r\n");
        texts.push_back(line + "\r");
        texts.push_back(line.substr(0, line.size() - 1) + "\n");
    }
    // Many lines, so that lines lie across the blocks the file is read in, with LF and CR LF.
    std::vector<std::uint8_t> large(200000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint8_t>(i * 7);
    }
    const std::string lf = tools::FormatS37File(0, large, 32);
    texts.push_back(lf);
    std::string crlf;
    for (char c : lf) {
        crlf += c == '\n' ? "\r\n" : std::string(1, c);
    }
    texts.push_back(crlf);
    std::string brokenLate = lf;
    brokenLate[brokenLate.size() - 100] = 'x';
    texts.push_back(brokenLate);

    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::Message() << "file: " << text.substr(0, 600));
        TempFile file(text);
        const trelvane::S37ReadResult fromFile = trelvane::ScanS37File(file.Path(), 0).read;
        const trelvane::S37ReadResult oneByOne = ReadLines(SplitAsAFileIsRead(text));
        EXPECT_EQ(fromFile.status, oneByOne.status);
        EXPECT_EQ(fromFile.message, oneByOne.message);
        EXPECT_EQ(fromFile.failedLine, oneByOne.failedLine);
        EXPECT_EQ(fromFile.failedLineText, oneByOne.failedLineText);
        EXPECT_EQ(fromFile.counts.s3Records, oneByOne.counts.s3Records);
        EXPECT_EQ(fromFile.counts.s7Records, oneByOne.counts.s7Records);
        EXPECT_EQ(fromFile.counts.dataBytes, oneByOne.counts.dataBytes);
        EXPECT_EQ(fromFile.counts.highestAddress, oneByOne.counts.highestAddress);
    }
}

}  // namespace
