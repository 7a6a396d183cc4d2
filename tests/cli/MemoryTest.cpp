// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TempFile.h"
#include "tools/ChildProcess.h"

// The programs as built without sanitizers (see CMakeLists.txt), measured as child processes.
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A firmware file of one-byte records made by trelvane-mkimage: with a gap, every record
// begins a chunk of its own; without one, all are one chunk.
class S37File {
  public:
    S37File(std::size_t records, std::uint32_t gap) : file_("") {
        made_ = tools::RunChild({TRELVANE_PLAIN_MKIMAGE, "s37", "-o", file_.Path().string(),
                                 "--records", std::to_string(records), "--record-size", "1",
                                 "--gap", std::to_string(gap)});
    }
    const tools::ChildRun& Made() const { return made_; }
    std::string Path() const { return file_.Path().string(); }

  private:
    TempFile file_;
    tools::ChildRun made_;
};

// The memory of `check` does not grow with the number of chunks: a million records that each
// begin a chunk of their own take no more than the same records in one chunk.
TEST(CliMemory, CheckTakesTheSameMemoryForAnyNumberOfChunks) {
    constexpr std::size_t kRecords = 1'000'000;
    S37File oneChunk(kRecords, 0);
    S37File manyChunks(kRecords, 1);
    ASSERT_EQ(oneChunk.Made().exitCode, 0) << oneChunk.Made().err;
    ASSERT_EQ(manyChunks.Made().exitCode, 0) << manyChunks.Made().err;
    for (const char* mode : {"--text", "--json"}) {
        auto check = [mode](const S37File& file) {
            std::vector<std::string> arguments{TRELVANE_PLAIN_CLI, "check", file.Path()};
            if (std::string(mode) == "--json") {
                arguments.emplace_back("--json");
            }
            return tools::RunChild(arguments,
                                   {.addressSpaceLimit = std::nullopt, .keepOutput = false});
        };
        tools::ChildRun one = check(oneChunk);
        tools::ChildRun many = check(manyChunks);
        // Pseudo-random data holds the valid-contents marker where a file not made for the
        // VX441x family must not, which the check reports as unsafe contents (exit status 1);
        // what counts here is that both runs end normally.
        ASSERT_TRUE(one.exitCode == 0 || one.exitCode == 1) << mode << one.err;
        ASSERT_TRUE(many.exitCode == 0 || many.exitCode == 1) << mode << many.err;
        EXPECT_LT(many.peakRssBytes, one.peakRssBytes + 2 * kMiB)
            << mode << ": " << many.peakRssBytes / 1024 << " KiB for a million chunks, "
            << one.peakRssBytes / 1024 << " KiB for one";
        EXPECT_LT(many.peakRssBytes, 16 * kMiB) << mode;
    }
}

// Under a limit on its address space a program that gets going ends with success or with a
// reported failure (exit status 1), never with a crash, and a limit that lets it start but not
// finish ends it with status 5. The limit is raised step by step from where not even the
// dynamic loader gets through to where the command succeeds. Below the first limit at which a
// run gets going, start-up itself fails (the loader, or the C++ runtime without room for any
// exception at all); even there no exception may escape uncaught.
TEST(CliMemory, RunningOutOfMemoryIsReportedAsStatus5) {
    // Over 1 MiB of text, so that the reader takes its largest block.
    std::string text;
    for (int i = 0; i < 50000; ++i) {
        text += "S3090000100001020304DC\n";
    }
    TempFile firmware(text + "S7\n");
    TempFile image("", ".s37");
    struct Case {
        std::vector<std::string> arguments;
        const char* outOfMemory;  // all of standard error
    };
    const Case cases[] = {
        {{TRELVANE_PLAIN_CLI, "check", firmware.Path().string()},
         "trelvane-cli: Insufficient memory (status 5)\n"},
        {{TRELVANE_PLAIN_CLI, "check", "--json", firmware.Path().string()},
         "trelvane-cli: Insufficient memory (status 5)\n"},
        {{TRELVANE_PLAIN_CLI, "--simulate", "vx441x", "read", "0", "0", "64"},
         "trelvane-cli: Insufficient memory (status 5)\n"},
        {{TRELVANE_PLAIN_MKIMAGE, "s37", "-o", image.Path().string(), "--size", "4096"},
         "trelvane-mkimage: Insufficient memory (status 5)\n"},
    };
    constexpr std::uint64_t kStep = 64 * 1024;
    for (const Case& c : cases) {
        const std::string name = c.arguments[0] + " " + c.arguments[1] + " " + c.arguments[2];
        bool goingSeen = false;
        bool succeeded = false;
        int outOfMemory = 0;
        for (std::uint64_t limit = kMiB; limit <= 64 * kMiB && !succeeded; limit += kStep) {
            tools::ChildRun run =
                tools::RunChild(c.arguments, {.addressSpaceLimit = limit, .keepOutput = true});
            ASSERT_TRUE(run.started);
            const bool going = run.exitCode == 0 || run.exitCode == 1;
            const std::string what = name + " under " + std::to_string(limit) + " bytes: exit " +
                                     std::to_string(run.exitCode) + ", signal " +
                                     std::to_string(run.signal) + "\n" + run.err;
            ASSERT_EQ(run.err.find("terminate called after throwing"), std::string::npos) << what;
            ASSERT_TRUE(going || !goingSeen) << what;
            goingSeen = goingSeen || going;
            succeeded = run.exitCode == 0;
            outOfMemory += run.exitCode == 1 && run.err == c.outOfMemory ? 1 : 0;
        }
        EXPECT_TRUE(succeeded) << name;
        EXPECT_GT(outOfMemory, 0) << name;
    }
}

}  // namespace
