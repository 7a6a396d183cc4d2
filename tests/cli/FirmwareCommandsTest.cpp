// SPDX-License-Identifier: MIT
// trelvane-cli upgrade, verify, reset and check on simulated devices whose EEPROM lives in a
// file, with firmware files from trelvane-mkimage, run as a user would run them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/support/TempFile.h"
#include "tools/FirmwareImage.h"

extern char** environ;

namespace {

using nlohmann::json;

// Standard input is never a terminal here, nor standard error: confirmations come from --yes
// or not at all, and progress comes as lines.
ProgramRun MakeImage(const std::string& arguments) {
    return RunProgram(std::string(TRELVANE_MKIMAGE) + " " + arguments + " 2>&1");
}

// A file trelvane-mkimage writes.
class Made {
  public:
    explicit Made(const std::string& arguments, const char* suffix = ".ptc") : file_("", suffix) {
        const ProgramRun run = MakeImage(arguments + " -o '" + file_.Path().string() + "'");
        EXPECT_EQ(run.exitCode, 0) << run.out;
    }
    std::string Path() const { return "'" + file_.Path().string() + "'"; }
    const std::filesystem::path& FsPath() const { return file_.Path(); }

  private:
    TempFile file_;
};

// A simulated device whose EEPROM lives in a file that starts out missing.
class Board {
  public:
    explicit Board(const std::string& device) : file_("", ".bin") {
        std::filesystem::remove(file_.Path());
        simulate_ = "--simulate " + device + ",eeprom-file=" + file_.Path().string();
    }
    ProgramRun Run(const std::string& arguments, const std::string& faults = "") const {
        std::string simulate = simulate_;
        if (!faults.empty()) {
            simulate.insert(simulate.find(','), "," + faults);
        }
        return Cli(simulate + " " + arguments);
    }
    std::vector<char> Contents() const { return Bytes(file_.Path()); }
    void Flip(std::size_t at) const {
        std::fstream io(file_.Path(), std::ios::in | std::ios::out | std::ios::binary);
        io.seekg(static_cast<std::streamoff>(at));
        const char byte = static_cast<char>(io.get() ^ 0x01);
        io.seekp(static_cast<std::streamoff>(at));
        io.put(byte);
    }
    std::string PatchVersion() const {
        const ProgramRun run = Run("info --json");
        return json::parse(run.out, nullptr, false).value("patchVersion", "?");
    }

  private:
    TempFile file_;
    std::string simulate_;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A program running in the background with its output thrown away and TRELVANE_SIMULATE
// cleared; killed with SIGKILL, and waited for, at the latest when the object goes.
class Background {
  public:
    explicit Background(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {
        std::vector<char*> argv;
        for (std::string& argument : arguments_) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "TRELVANE_SIMULATE=", 18) != 0) {
                environment.push_back(*entry);
            }
        }
        environment.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environment.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() { Kill(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool Running() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ > 0;
    }

    // Kills the program; true when it was still running and the kill ended it.
    bool Kill() {
        if (!Running()) {
            return false;
        }
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

  private:
    std::vector<std::string> arguments_;
    pid_t pid_ = -1;
};

// For each family and firmware generation: an upgrade and a verify that pass, and the patch
// version of the file once the board starts again (the next run).
TEST(FirmwareCommands, UpgradeAndVerifyEachFamilyAndGeneration) {
    struct Case {
        const char* device;
        const char* makeImage;
        const char* patchVersion;  // nullptr: an old VX441x has no patch version to show
    };
    const Case cases[] = {
        {"vx441x", "--family vx441x", "04-05-06"},
        {"vx441x,revision=2", "--family vx441x --kind full", nullptr},
        {"vx447x", "--family vx447x --firmware 00.16", "04-05-06"},
        {"vx447x,firmware=00.15", "--family vx447x --firmware 00.15", "04-05-06"},
        {"vx447x,firmware=00.07", "--family vx447x --firmware 00.07", "04-05-06"},
        {"vx447x,firmware=00.06", "--family vx447x --firmware 00.06", "04-05-06"},
        {"vx447x", "--family vx447x --kind full", "04-05-06"},
        {"vx455x", "--family vx455x", "04-05-06"},
        {"vx455x", "--family vx455x --kind full", "04-05-06"},
        {"vx3140", "--family vx3140", nullptr},
        {"vx3140", "--family vx3140 --kind full", nullptr},
        {"vx446x", "--family vx446x", nullptr},
        {"vx446x", "--family vx446x --kind full", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.makeImage);
        const Made file(std::string("firmware ") + c.makeImage + " --patch-version 04-05-06");
        const Board board(c.device);
        ProgramRun run = board.Run("upgrade " + file.Path() + " --yes");
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_TRUE(Contains(run.out, "), Errors: 0 OK\nPatch upgrade succeeded.\n")) << run.out;
        // The VX3140 restarts through its loader; the others need a power cycle.
        const bool resets = std::string(c.device) == "vx3140";
        EXPECT_EQ(Contains(run.out, "Please, power cycle the USB device to see the change.\n"),
                  !resets)
            << run.out;
        EXPECT_EQ(Contains(run.out, "Performing software reset of the device\n"), resets);
        run = board.Run("verify " + file.Path());
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_TRUE(Contains(run.out, "Patch verification succeeded\n")) << run.out;
        if (c.patchVersion != nullptr) {
            EXPECT_EQ(board.PatchVersion(), c.patchVersion);
        }
    }
}

// Progress comes as the dialog's status lines, at most one per whole percent; --quiet leaves
// only the outcome.
TEST(FirmwareCommands, ProgressLinesWithoutATerminal) {
    const Made file("firmware --family vx455x");
    const Board board("vx455x");
    ProgramRun run = board.Run("upgrade " + file.Path() + " --yes");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> percents;
    while (std::getline(lines, line)) {
        if (line.rfind("Completed ", 0) == 0 && !Contains(line, " OK")) {
            percents.push_back(line.substr(10, 4));
        }
    }
    ASSERT_GE(percents.size(), 50u);
    EXPECT_EQ(percents.back(), "100%");
    EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end()) == percents.end());

    run = board.Run("verify -q " + file.Path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Patch verification succeeded\n");
}

// On a terminal the upgrade's progress is one line, redrawn in place and never wider than the
// terminal, whatever its width: no redraw wraps onto a second line.
TEST(FirmwareCommands, ProgressIsOneLineFittedToTheTerminal) {
    const Made patch("firmware --family vx441x");
    for (int columns : {80, 40}) {
        SCOPED_TRACE(columns);
        const ProgramRun run = RunProgram(
            "env -u TRELVANE_SIMULATE script -qec \"stty cols " + std::to_string(columns) + "; " +
            TRELVANE_CLI + " --simulate vx441x,latency=500 --real-time upgrade --yes " +
            patch.Path() + "\" /dev/null </dev/null");
        ASSERT_EQ(run.exitCode, 0) << run.out;
        std::istringstream lines(run.out);
        int progressLines = 0;
        std::string last;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Upgrade [") == std::string::npos) {
                continue;
            }
            ++progressLines;
            std::istringstream redraws(line);
            for (std::string redraw; std::getline(redraws, redraw, '\r');) {
                if (const std::size_t at = redraw.find("\033[K"); at != std::string::npos) {
                    redraw.erase(at, 3);
                }
                EXPECT_LT(redraw.size(), static_cast<std::size_t>(columns)) << redraw;
                last = redraw.empty() ? last : redraw;
            }
        }
        EXPECT_EQ(progressLines, 1) << run.out;
        EXPECT_NE(last.find("] 100%"), std::string::npos) << last;
    }
}

TEST(FirmwareCommands, VerifyCountsWhatDiffers) {
    const Made file("firmware --family vx447x");
    const Board board("vx447x");
    ASSERT_EQ(board.Run("upgrade -q --yes " + file.Path()).exitCode, 0);
    board.Flip(0x400);
    board.Flip(0x401);
    const ProgramRun run = board.Run("verify -q " + file.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "trelvane-cli: verify: Patch verification FAILED: 2 bytes differ\n");
}

// Refusals before anything is written: the EEPROM keeps every byte.
TEST(FirmwareCommands, RefusalsLeaveTheEepromAlone) {
    const Made foreign("firmware --family vx447x");
    const Made full("firmware --family vx441x --kind full");
    TempFile broken("S3FF\n");
    struct Case {
        const char* what;
        std::string arguments;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"no confirmation", "upgrade " + foreign.Path(), 2,
         "trelvane-cli: upgrade rewrites the device's firmware: add --yes to confirm it"},
        {"another family's file", "upgrade --yes " + foreign.Path(), 1,
         "refused, the device is unchanged: Incompatible patch file (wrong device) (status "
         "32)\n"},
        {"a full firmware on a new chip", "upgrade --yes " + full.Path(), 1,
         "refused, the device is unchanged: Incompatible patch file (wrong device) (status 32)"},
        {"a broken file", "upgrade --yes '" + broken.Path().string() + "'", 1,
         "Invalid patch file (status 30)"},
        {"a missing file", "verify /nonexistent/fw.ptc", 1, "File open error (status 26)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Board board("vx441x");
        ASSERT_EQ(board.Run("info").exitCode, 0);
        const std::vector<char> before = board.Contents();
        const ProgramRun run = board.Run(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_TRUE(Contains(run.out, c.message)) << run.out;
        EXPECT_EQ(board.Contents(), before);
    }
}

// A board that leaves the bus part-way through an upgrade is brought back by the next one.
TEST(FirmwareCommands, AnUpgradeCutOffIsRepeated) {
    const Made file("firmware --family vx441x");
    for (int reports : {100, 250, 400}) {
        SCOPED_TRACE(reports);
        const Board board("vx441x");
        ProgramRun run =
            board.Run("upgrade -q --yes " + file.Path(), "unplug-after=" + std::to_string(reports));
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_EQ(board.Contents().at(0), static_cast<char>(0xFF));
        run = board.Run("info --json");
        EXPECT_TRUE(Contains(run.out, "\"memorySize\": \"Unknown\"")) << run.out;
        run = board.Run("upgrade -q --yes " + file.Path());
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(board.Run("verify -q " + file.Path()).exitCode, 0);
        EXPECT_EQ(board.PatchVersion(), "02-00-00");
    }
}

// Ctrl-C stops an upgrade between two reports: exit status 130 as the shell's convention has it,
// the board left recognisably incomplete, and the same upgrade run again finishes it.
TEST(FirmwareCommands, CtrlCStopsAnUpgradeWithStatus130) {
    const Made file("firmware --family vx441x");
    TempFile eeprom("", ".bin");
    std::filesystem::remove(eeprom.Path());
    const std::string board = "--simulate vx441x,eeprom-file=" + eeprom.Path().string();
    const ProgramRun run = RunProgram(
        "env -u TRELVANE_SIMULATE timeout --preserve-status -s INT 1 " + std::string(TRELVANE_CLI) +
        " " + board + ",latency=2000 --real-time upgrade -q --yes " + file.Path() +
        " 2>&1 </dev/null");
    EXPECT_EQ(run.exitCode, 130) << run.out;
    EXPECT_TRUE(Contains(run.out, "the same upgrade run again finishes it")) << run.out;
    EXPECT_EQ(Bytes(eeprom.Path()).at(0), static_cast<char>(0xFF));
    EXPECT_EQ(Cli(board + " upgrade -q --yes " + file.Path()).exitCode, 0);
    EXPECT_EQ(Cli(board + " verify -q " + file.Path()).exitCode, 0);
}

// The simulated EEPROM file is the EEPROM: a program killed with SIGKILL part-way through an
// upgrade leaves in it what the device had taken, some of the firmware's bytes and not all, with
// byte 0 still 0xFF (the library writes it last), so the board reads as incomplete and is
// brought back by the next upgrade.
TEST(FirmwareCommands, AKilledUpgradeLeavesTheEepromAsFarAsItGot) {
    tools::FirmwareSpec patch;
    patch.family = tools::FindImageFamily("vx441x");
    const std::vector<std::uint8_t> image = tools::BuildFirmwareImage(patch).bytes;
    std::ostringstream text;
    ASSERT_TRUE(tools::WriteFirmwareFile(text, patch));
    const TempFile firmware(text.str(), ".ptc");
    TempFile eeprom("", ".bin");
    std::filesystem::remove(eeprom.Path());
    // The firmware's bytes the EEPROM holds (a blank one holds none: it is all 0xFF).
    const auto inPlace = [&](const std::vector<char>& e) {
        std::size_t count = 0;
        for (std::size_t at = 1; at < image.size() && at < e.size(); ++at) {
            count += image[at] != 0xFF && static_cast<std::uint8_t>(e[at]) == image[at] ? 1U : 0U;
        }
        return count;
    };
    std::size_t total = 0;
    for (std::size_t at = 1; at < image.size(); ++at) {
        total += image[at] != 0xFF ? 1U : 0U;
    }

    // Bus time and the library's pauses pass in real time, so the upgrade takes minutes; it is
    // killed once the device has taken a few of the file's bytes.
    const std::string simulate =
        "vx441x,eeprom=blank,eeprom-file=" + eeprom.Path().string() + ",latency=2000";
    Background upgrade({TRELVANE_CLI, "--simulate", simulate, "--real-time", "upgrade",
                        firmware.Path().string(), "--yes", "--quiet"});
    bool started = false;
    for (int polls = 0; polls < 6000 && !started && upgrade.Running(); ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        started = inPlace(Bytes(eeprom.Path())) >= 16;
    }
    ASSERT_TRUE(upgrade.Kill()) << "the upgrade ended before it was killed";
    ASSERT_TRUE(started);

    const std::vector<char> e = Bytes(eeprom.Path());
    ASSERT_EQ(e.size(), 0x20000u);
    EXPECT_EQ(static_cast<std::uint8_t>(e[0]), 0xFF);
    const std::size_t written = inPlace(e);
    EXPECT_GE(written, 16u);
    EXPECT_LT(written, total);

    const std::string board = "--simulate vx441x,eeprom-file=" + eeprom.Path().string();
    ProgramRun run = Cli(board + " info --json");
    EXPECT_TRUE(Contains(run.out, "\"memorySize\": \"Unknown\"")) << run.out;
    run = Cli(board + " upgrade -q --yes " + firmware.Path().string());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Cli(board + " verify -q " + firmware.Path().string()).exitCode, 0);
}

TEST(FirmwareCommands, ResetWhereTheDeviceHasOne) {
    EXPECT_EQ(Board("vx441x").Run("reset").exitCode, 0);
    EXPECT_EQ(Board("vx3140").Run("reset").exitCode, 0);  // through its loader
    const ProgramRun run = Board("vx455x").Run("reset");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.out, "reset: Feature not implemented (status 6)")) << run.out;
}

// The VX3140's EEPROM is written through its loader, which the commands load themselves; a
// blanked EEPROM is found by the loader and can be restored.
TEST(FirmwareCommands, TheVx3140NeedsNoSpecialFlags) {
    const Board board("vx3140");
    TempFile saved("", ".bin");
    EXPECT_EQ(board.Run("serial set --yes DEV0042").exitCode, 0);
    EXPECT_TRUE(Contains(board.Run("serial get").out, "DEV0042"));
    EXPECT_EQ(board.Run("eeprom save '" + saved.Path().string() + "'").exitCode, 0);
    EXPECT_EQ(board.Run("eeprom blank --yes").exitCode, 0);
    const ProgramRun run = board.Run("eeprom restore --yes '" + saved.Path().string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(board.Contents(), Bytes(saved.Path()));
    const Made file("firmware --family vx3140");
    EXPECT_EQ(board.Run("upgrade -q --yes " + file.Path()).exitCode, 0);
    EXPECT_TRUE(Contains(board.Run("serial get").out, "DEV0042"));
}

// With a device attached, check also says whether the file fits it, and passes it only when
// the checks the upgrade makes before its first write pass too.
TEST(FirmwareCommands, CheckWithADevice) {
    const Made file("firmware --family vx441x");
    ProgramRun run = Cli("--simulate vx441x check " + file.Path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.out,
                         "VX441x device: Firmware file syntax is OK (4550 bytes in 144 "
                         "records; the highest address: 0x11C5)\n"))
        << run.out;
    run = Cli("--simulate vx455x check " + file.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.out,
                         "VX455x device: The upgrade would be refused: FAILED to handle patch "
                         "file (error: Incompatible patch file (wrong device))"))
        << run.out;
    run = Cli("--simulate vx6620 check --json " + file.Path());
    EXPECT_EQ(run.exitCode, 1);
    const json out = json::parse(run.out);
    EXPECT_EQ(out["compatible"], false);
    EXPECT_EQ(out["compatibilityText"], "Firmware file is incompatible to the device");
    EXPECT_EQ(out["fileType"], 2);
    EXPECT_EQ(out["layoutSignature"], 'S');
    EXPECT_EQ(out["serialNumberStringLength"], 16);
}

// The EEPROM image trelvane-mkimage makes is the family's default simulated board's.
TEST(FirmwareCommands, MadeEepromImagesAreTheSimulatedBoards) {
    for (const char* family : {"vx3140", "vx441x", "vx447x", "vx446x", "vx455x"}) {
        SCOPED_TRACE(family);
        const Made image(std::string("eeprom --family ") + family, ".bin");
        const Board board(family);
        ASSERT_EQ(board.Run("info").exitCode, 0);
        EXPECT_EQ(board.Contents(), Bytes(image.FsPath()));
    }
    EXPECT_EQ(MakeImage("firmware --family vx6620 -o /dev/null").exitCode, 2);
    EXPECT_EQ(MakeImage("firmware --family vx447x --firmware 00.08 -o /dev/null").exitCode, 2);
}

}  // namespace

namespace {

// upgrade --dry-run over every S-record family and every family's file: it writes nothing, and
// its verdict is the upgrade's: exit 0 exactly where the upgrade then succeeds, and the same
// status where the upgrade refuses.
TEST(FirmwareCommands, DryRunForeseesTheUpgradeAndWritesNothing) {
    const char* const families[] = {"vx3140", "vx441x", "vx447x", "vx446x", "vx455x"};
    for (const char* device : families) {
        for (const char* family : families) {
            SCOPED_TRACE(std::string(device) + " with a file for " + family);
            const Made file(std::string("firmware --family ") + family);
            const Board board(device);
            ASSERT_EQ(board.Run("info").exitCode, 0);
            const std::vector<char> before = board.Contents();
            const ProgramRun dry = board.Run("upgrade --dry-run " + file.Path());
            EXPECT_EQ(board.Contents(), before);
            const ProgramRun real = board.Run("upgrade -q --yes " + file.Path());
            EXPECT_EQ(dry.exitCode, real.exitCode) << dry.out << real.out;
            // The refusal's status is the one the upgrade refuses with.
            const std::string mark = "nothing was written: ";
            const std::size_t from = dry.out.find(mark);
            if (dry.exitCode != 0 && from != std::string::npos) {
                EXPECT_TRUE(Contains(
                    real.out, "the device is unchanged: " + dry.out.substr(from + mark.size())))
                    << dry.out << real.out;
            }
        }
    }
}

// The VX6620's dry run plans the image against the flash and leaves the flash alone; one that
// the plan refuses names the reason.
TEST(FirmwareCommands, DryRunOfAnImage) {
    const Made image("sfs", ".sfs");
    TempFile flash("", ".bin");
    std::filesystem::remove(flash.Path());
    const std::string simulate = "--simulate vx6620,flash=" + flash.Path().string();
    ASSERT_EQ(Cli(simulate + " info").exitCode, 0);
    const std::vector<char> before = Bytes(flash.Path());
    ProgramRun run = Cli(simulate + " upgrade --dry-run " + image.Path());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "The upgrade would go ahead; nothing was written.")) << run.out;
    EXPECT_EQ(Bytes(flash.Path()), before);
    run = Cli("--simulate vx6620,flash-size=65536 upgrade --dry-run " + image.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.out,
                         "the upgrade would be refused, nothing was written: Invalid "
                         "size of VESK file (status 53)"))
        << run.out;
}

}  // namespace
