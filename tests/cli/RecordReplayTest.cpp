// SPDX-License-Identifier: MIT
// --record FILE and --simulate replay=FILE: an upgrade recorded on a simulated device and
// played back without it, run as a user would run them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/support/TempFile.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Quote(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// A firmware file made by trelvane-mkimage.
class Made {
  public:
    Made(const std::string& arguments, const char* suffix) : file_("", suffix) {
        const ProgramRun run = RunProgram(std::string(TRELVANE_MKIMAGE) + " " + arguments + " -o " +
                                          Quote(file_.Path()) + " 2>&1");
        EXPECT_EQ(run.exitCode, 0) << run.out;
    }
    std::string Path() const { return Quote(file_.Path()); }

  private:
    TempFile file_;
};

class Recording {
  public:
    Recording() : file_("", ".pcapng") { std::filesystem::remove(file_.Path()); }
    std::string Path() const { return Quote(file_.Path()); }
    const std::filesystem::path& FsPath() const { return file_.Path(); }

  private:
    TempFile file_;
};

// For each kind of device and file: the upgrade recorded on the simulated device, then played
// back from the recording alone, prints the same lines and ends the same way, without a
// divergence. The VX3140 resets through its loader and the VX6620 answers through GET_REPORT,
// so the replay leaves and comes back on the bus and answers control requests as recorded.
TEST(RecordReplay, ARecordedUpgradeReplaysToTheSameOutcome) {
    struct Case {
        const char* device;
        const char* makeImage;
        const char* suffix;
    };
    const Case kCases[] = {
        {"vx441x", "firmware --family vx441x", ".ptc"},
        {"vx3140", "firmware --family vx3140", ".ptc"},
        {"vx6620", "sfs", ".sfs"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.device);
        const Made file(c.makeImage, c.suffix);
        const Recording recording;
        const ProgramRun recorded = Cli(std::string("--simulate ") + c.device + " --record " +
                                        recording.Path() + " upgrade -y -q " + file.Path());
        ASSERT_EQ(recorded.exitCode, 0) << recorded.out;
        ASSERT_GT(std::filesystem::file_size(recording.FsPath()), 1000u);

        const ProgramRun replayed =
            Cli("--simulate replay=" + recording.Path() + " upgrade -y -q " + file.Path());
        EXPECT_EQ(replayed.exitCode, 0);
        EXPECT_EQ(replayed.out, recorded.out);
        EXPECT_FALSE(Contains(replayed.out, "differs from the recording"));
    }
}

// The replayed device is the recorded one: its identity as info shows it.
TEST(RecordReplay, TheReplayPresentsTheRecordedIdentity) {
    const Made file("firmware --family vx441x", ".ptc");
    const Recording recording;
    const std::string device = "--simulate vx441x,serial=FIELD-7,product=Mixer";
    ASSERT_EQ(Cli(device + " --record " + recording.Path() + " info").exitCode, 0);
    const ProgramRun original = Cli(device + " info --json");
    const ProgramRun replayed = Cli("--simulate replay=" + recording.Path() + " info --json");
    EXPECT_EQ(replayed.exitCode, 0) << replayed.out;
    EXPECT_EQ(replayed.out, original.out);
    EXPECT_TRUE(Contains(replayed.out, "FIELD-7"));
}

// A library request the recording does not have (here: another patch, whose first record
// differs) is reported with the request's number, the recorded and the sent bytes and where
// they differ; the replayed device then answers nothing and the upgrade fails.
TEST(RecordReplay, AChangedRequestIsReportedWhereItDiverges) {
    const Made recordedFile("firmware --family vx441x --seed 1", ".ptc");
    const Made otherFile("firmware --family vx441x --seed 2", ".ptc");
    const Recording recording;
    ASSERT_EQ(Cli("--simulate vx441x --record " + recording.Path() + " upgrade -y -q " +
                  recordedFile.Path())
                  .exitCode,
              0);
    const ProgramRun replayed =
        Cli("--simulate replay=" + recording.Path() + " upgrade -y -q " + otherFile.Path());
    EXPECT_EQ(replayed.exitCode, 1);
    EXPECT_TRUE(Contains(replayed.out, "replay of " + recording.FsPath().string() + ": request "))
        << replayed.out;
    EXPECT_TRUE(Contains(replayed.out,
                         " differs from the recording\n  recorded: a write of output "
                         "report 0x"))
        << replayed.out;
    EXPECT_TRUE(Contains(replayed.out, "\n  sent:     a write of output report 0x"))
        << replayed.out;
    EXPECT_TRUE(Contains(replayed.out, "\n  first difference at byte ")) << replayed.out;
    EXPECT_TRUE(Contains(replayed.out, "trelvane-cli: upgrade: FAILED")) << replayed.out;
}

// A recording that cannot be replayed is refused before anything runs, with what is wrong.
TEST(RecordReplay, ABadRecordingIsRefusedWithAClearError) {
    const Recording good;
    ASSERT_EQ(Cli("--simulate vx441x --record " + good.Path() + " info").exitCode, 0);
    std::ifstream in(good.FsPath(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TempFile truncated(bytes.substr(0, bytes.size() / 2 + 3), ".pcapng");
    TempFile text("not a capture at all\n", ".pcapng");
    const std::string classicPcap =
        std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8) + std::string(16, '\0');
    TempFile pcap(classicPcap, ".pcap");

    struct Case {
        std::string file;
        std::string message;
    };
    const Case kCases[] = {
        {truncated.Path().string(), "truncated"},
        {text.Path().string(), "not a pcapng file"},
        {pcap.Path().string(), "classic pcap"},
        {"/nonexistent/trace.pcapng", "/nonexistent/trace.pcapng"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const ProgramRun run = Cli("--simulate replay='" + c.file + "' info");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(Contains(run.out, "trelvane-cli: --simulate: replay: ")) << run.out;
        EXPECT_TRUE(Contains(run.out, c.message)) << run.out;
    }
}

TEST(RecordReplay, ARecordingThatCannotBeWrittenIsAUsageError) {
    const ProgramRun run = Cli("--simulate vx441x --record /nonexistent/dir/trace.pcapng info");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(Contains(run.out, "--record")) << run.out;
    EXPECT_TRUE(Contains(run.out, "/nonexistent/dir/trace.pcapng")) << run.out;
}

}  // namespace
