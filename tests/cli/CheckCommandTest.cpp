// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"
#include "tests/support/TempFile.h"
#include "tools/S37Writer.h"

namespace {

using nlohmann::json;

// Only standard output is captured here. The arguments go into a shell command line, so callers
// put single quotes around paths.
ProgramRun Check(const std::string& arguments) {
    return RunProgram(std::string(TRELVANE_CLI) + " check " + arguments + " 2>/dev/null");
}

// Standard error alone.
ProgramRun CheckErrors(const std::string& arguments) {
    // The order of the redirections matters: standard error is first pointed at the captured
    // output, then standard output alone is thrown away. The other way round both would be lost
    // and each comparison would see an empty string.
    return RunProgram(std::string(TRELVANE_CLI) + " check " + arguments + " 2>&1 >/dev/null");
}

// A wrong exit code is noted without stopping, so the output is still parsed and returned. Output
// that is not JSON makes the parse throw, which also fails the test.
json CheckJson(const TempFile& file, int expectedExit) {
    ProgramRun run = Check("--json '" + file.Path().string() + "'");
    EXPECT_EQ(run.exitCode, expectedExit) << run.out;
    return json::parse(run.out);
}

// Runs one small file per row through the JSON form and compares the counters as well as the
// verdict, because a failed check still reports how far it came.
TEST(CheckCommand, ReportsTheOutcomeOfEveryKindOfFile) {
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::uint32_t s3, s7, bytes, highest;
        std::uint32_t failedLine;
        const char* message;
    };
    // In S3090000100001020304DC the count 09 covers 4 address bytes, 4 data bytes and the
    // checksum. 09+10+01+02+03+04 is 0x23, whose complement is DC, and the highest address is
    // 0x1000+4-1 = 0x1003. A record without data at address 0 gives 0+0-1, which wraps to
    // 0xFFFFFFFF. The counters include the failing record: a bad checksum still leaves one S3
    // record and 4 bytes counted, while a count of 4, too small for address and checksum, leaves
    // the record counted but no bytes.
    const Case cases[] = {
        {"empty", "", 0, 0, 0, 0, 0, 0, ""},
        {"S7 only", "S7\nS7 and text\n", 0, 0, 2, 0, 0, 0, ""},
        {"lower case", "s3090000100001020304dc\r\ns7\r\n", 0, 1, 1, 4, 0x1003, 0, ""},
        {"empty record at 0", "S30500000000FA\n", 0, 1, 0, 0, 0xFFFFFFFF, 0, ""},
        {"S0 header", "S00600004844521B\n", 30, 0, 0, 0, 0, 1, "HandleS37Records(invalid 'S')"},
        {"blank line", "S7\n\nS7\n", 30, 0, 1, 0, 0, 2, "HandleS37Records(invalid 'S')"},
        {"count 4", "S30400000000FB\n", 30, 1, 0, 0, 0, 1, "HandleS37Records(size is too small)"},
        {"bad checksum", "S3090000100001020304DD\n", 30, 1, 0, 4, 0x1003, 1,
         "HandleS37Records(Bad Checksum)"},
        {"tail", "S3090000100001020304DC \n", 30, 1, 0, 4, 0x1003, 1,
         "HandleS37Records(tail detected)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.text);
        // The exit code tells only success from failure, 0 or 1; the exact status, such as 30, is
        // found in the JSON alone.
        json out = CheckJson(file, c.status == 0 ? 0 : 1);
        EXPECT_EQ(out["status"], c.status);
        EXPECT_EQ(out["s3Records"], c.s3);
        EXPECT_EQ(out["s7Records"], c.s7);
        EXPECT_EQ(out["dataBytes"], c.bytes);
        EXPECT_EQ(out["highestAddress"], c.highest);
        if (c.status == 0) {
            // On success the key must be absent, not merely zero, so a script can test for its
            // presence.
            EXPECT_FALSE(out.contains("failedLine"));
            EXPECT_EQ(out["statusText"], "OK");
        } else {
            EXPECT_EQ(out["failedLine"], c.failedLine);
            EXPECT_EQ(out["message"], c.message);
            EXPECT_EQ(out["statusText"], "Invalid patch file");
        }
    }
}

TEST(CheckCommand, ListsTheChunksInFileOrder) {
    // The second record starts at 0x1000+4 = 0x1004, just where the first ends, so the two become
    // one chunk of 8 bytes. The record at 0x2000 leaves a gap and opens a new chunk. The one at 0
    // comes last in the file and must stay last in the list, which shows that chunks are not
    // sorted by address.
    std::string text = tools::FormatS3Record(0x1000, std::vector<std::uint8_t>{1, 2, 3, 4}) +
                       tools::FormatS3Record(0x1004, std::vector<std::uint8_t>{5, 6, 7, 8}) +
                       tools::FormatS3Record(0x2000, std::vector<std::uint8_t>{1, 2, 3, 4, 5}) +
                       tools::FormatS3Record(0x0, std::vector<std::uint8_t>{9}) +
                       tools::FormatS7Record();
    TempFile file(text);
    json out = CheckJson(file, 0);
    EXPECT_EQ(out["chunks"], json::parse(R"([{"address": 4096, "length": 8},
                                               {"address": 8192, "length": 5},
                                               {"address": 0, "length": 1}])"));
}

// A failed check lists the chunks of the good records before the failing one, and no chunk
// for the failing record itself.
TEST(CheckCommand, FailedCheckListsOnlyChunksOfGoodRecords) {
    const std::string good = tools::FormatS3Record(0x1000, std::vector<std::uint8_t>{1, 2, 3, 4});
    struct Case {
        const char* name;
        std::string text;
        const char* chunks;
    };
    // DD is wrong in each row that carries it: the record at 0x2000 needs CC and the one at 0x1004
    // needs D8. The latter would have extended the first chunk to 8 bytes, so a length of 4 proves
    // that data joins a chunk only after its record has passed. In the tail row the checksum is
    // right, yet the trailing space still keeps the chunk out.
    const Case cases[] = {
        {"bad first record", "S3090000200001020304DD\n", "[]"},
        {"bad record at a new address", good + "S3090000200001020304DD\n",
         R"([{"address": 4096, "length": 4}])"},
        {"bad record continuing the chunk", good + "S3090000100401020304DD\n",
         R"([{"address": 4096, "length": 4}])"},
        {"tail after the data", "S3090000100001020304DC \n", "[]"},
        {"bad line after two chunks",
         good + tools::FormatS3Record(0x0, std::vector<std::uint8_t>{9}) + "S3 broken\n",
         R"([{"address": 4096, "length": 4}, {"address": 0, "length": 1}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.text);
        json out = CheckJson(file, 1);
        EXPECT_EQ(out["chunks"], json::parse(c.chunks));
    }
}

// The object is written as the file is read, chunks first; its keys, values and layout are
// those of the same object printed whole.
TEST(CheckCommand, JsonIsOneObjectInTheUsualLayout) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> keys;
    };
    // These keys are expected after success and failure alike, in this order; the two lists below
    // append what only one of the outcomes adds.
    const std::vector<std::string> countKeys = {
        "chunks", "status", "statusText", "s3Records", "s7Records", "dataBytes", "highestAddress"};
    std::vector<std::string> okKeys = countKeys;
    okKeys.insert(okKeys.end(), {"fileType", "deviceType", "layoutVersion", "layoutSignature",
                                 "vendorId", "productId", "revision", "serialNumberStringAddress",
                                 "serialNumberStringLength", "magicBytes"});
    std::vector<std::string> failedKeys = countKeys;
    failedKeys.insert(failedKeys.end(), {"failedLine", "message", "reason"});
    const Case cases[] = {
        {"no chunk", "S7\n", okKeys},
        {"two chunks",
         tools::FormatS3Record(0x10, std::vector<std::uint8_t>{1}) +
             tools::FormatS3Record(0x20, std::vector<std::uint8_t>{2}),
         okKeys},
        {"failed", "S3090000100001020304DD\n", failedKeys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.text);
        // CheckJson is no use here: its json type sorts the keys, and both the order and the raw
        // text are under test.
        ProgramRun run = Check("--json '" + file.Path().string() + "'");
        nlohmann::ordered_json out = nlohmann::ordered_json::parse(run.out);
        // Parsing and printing again with an indent of 2 must give back the same bytes, so any
        // difference in spacing, line breaks or the final newline shows up. The ordered type keeps
        // the keys as they were read.
        EXPECT_EQ(run.out, out.dump(2) + "\n");
        std::vector<std::string> keys;
        for (const auto& item : out.items()) {
            keys.push_back(item.key());
        }
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(CheckCommand, LargeFilesAreCheckedWhole) {
    // 1 MiB in one contiguous run, far more than a chunk work buffer holds.
    std::vector<std::uint8_t> data(1 << 20, 0xA5);
    // The data begins at 0x10000 = 65536 and has no gap, so it must come out as a single chunk of
    // 1048576 bytes however many records carry it.
    TempFile file(tools::FormatS37File(0x10000, data, 250));
    json out = CheckJson(file, 0);
    EXPECT_EQ(out["dataBytes"], 1u << 20);
    EXPECT_EQ(out["chunks"], json::parse(R"([{"address": 65536, "length": 1048576}])"));
}

TEST(CheckCommand, PrintsTheSystemsSentences) {
    TempFile ok(tools::FormatS3Record(0x1000, std::vector<std::uint8_t>{1, 2, 3, 4}) + "S7\n");
    ProgramRun run = Check("'" + ok.Path().string() + "'");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "Firmware file syntax is OK (4 bytes in 1 records; the highest address: 0x1003)\n");
}

// A failure goes to standard error in the usual form, with the file, the line, a plain reason
// beside the reader's own message, and the status; a file that cannot be opened says why.
TEST(CheckCommand, FailuresNameTheFileTheLineAndTheReason) {
    TempFile bad("S7\nS3090000100001020304DD\n");
    TempFile payload("S3090000100001020X04DD\n");
    const std::string badPath = bad.Path().string();
    const std::string payloadPath = payload.Path().string();
    const std::string folder = std::filesystem::temp_directory_path().string();
    struct Case {
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {badPath, "trelvane-cli: check: " + badPath +
                      ":2: the checksum does not match the record (HandleS37Records(Bad "
                      "Checksum)): Invalid patch file (status 30)\n"},
        {payloadPath, "trelvane-cli: check: " + payloadPath +
                          ":1: the data bytes are cut short or not hexadecimal "
                          "(HandleS37Records(invalid Payload part)): Invalid patch file (status "
                          "30)\n"},
        {"/nonexistent/file.s37",
         "trelvane-cli: check: /nonexistent/file.s37: No such file or directory (errno 2): File "
         "open error (status 26)\n"},
        {folder, "trelvane-cli: check: " + folder +
                     ": a directory, not a file: File open error (status 26)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each file is checked twice, once for each stream: a failure must leave standard output
        // empty, so that a pipe never receives an error text as a result.
        EXPECT_EQ(Check("'" + c.file + "'").out, "");
        const ProgramRun run = CheckErrors("'" + c.file + "'");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, c.message);
    }
}

// The file name is used as the bytes given, also when they are not UTF-8.
TEST(CheckCommand, ChecksAFileNamedInLatin1) {
    // E9 alone is not valid UTF-8. The escape ends at the dot because that is not a hexadecimal
    // digit; a suffix starting with a letter from a to f would be drawn into it.
    TempFile file(tools::FormatS3Record(0x1000, std::vector<std::uint8_t>{1, 2, 3, 4}),
                  "-caf\xE9.ptc");
    ProgramRun run = Check("'" + file.Path().string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out,
              "Firmware file syntax is OK (4 bytes in 1 records; the highest address: 0x1003)\n");
    EXPECT_EQ(CheckJson(file, 0)["chunks"], json::parse(R"([{"address": 4096, "length": 4}])"));
}

TEST(CheckCommand, UsageErrorsAndLogOutput) {
    // Exit code 2 means that the command line itself was wrong, against 1 for a file that failed
    // the check.
    EXPECT_EQ(Check("").exitCode, 2);
    EXPECT_EQ(Check("--no-such-option x").exitCode, 2);

    TempFile bad("S3090000100001020304DD\n");
    TempFile log("", ".log");
    // The log option stands before the command name, where Check cannot put it, so the command
    // line is built here.
    ProgramRun run = RunProgram(std::string(TRELVANE_CLI) + " --log '" + log.Path().string() +
                                "' check '" + bad.Path().string() + "'");
    EXPECT_EQ(run.exitCode, 1);
    std::ifstream in(log.Path(), std::ios::binary);
    std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("S37:  HandleS37Records(options): 0x0 (0)\r\n"), std::string::npos);
    // The log shows the checksum read from the file first and the computed one after it: DD was
    // given, DC was expected.
    EXPECT_NE(logged.find("HandleS37Records(Bad Checksum): 0xDD (221) -> 0xDC (220)\r\n"),
              std::string::npos);
}

}  // namespace
