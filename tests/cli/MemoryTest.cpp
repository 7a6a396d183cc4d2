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
        ASSERT_EQ(one.exitCode, 0) << mode << one.err;
        ASSERT_EQ(many.exitCode, 0) << mode << many.err;
        EXPECT_LT(many.peakRssBytes, one.peakRssBytes + 2 * kMiB)
            << mode << ": " << many.peakRssBytes / 1024 << " KiB for a million chunks, "
            << one.peakRssBytes / 1024 << " KiB for one";
        EXPECT_LT(many.peakRssBytes, 16 * kMiB) << mode;
    }
}

}  // namespace
