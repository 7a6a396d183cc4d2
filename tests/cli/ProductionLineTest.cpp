// SPDX-License-Identifier: MIT
// trelvane-cli upgrade FILE --watch: a production line on simulated devices that arrive, leave
// and come back on a schedule, run as a user would run it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/support/TempFile.h"

namespace {

using nlohmann::json;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string ReadText(const std::filesystem::path& path) {
    const std::vector<char> bytes = Bytes(path);
    return {bytes.begin(), bytes.end()};
}

// One production run: its JSON lines (standard output), its lines for people (standard error)
// and its exit status. `interruptAfter` sends Ctrl-C after that many seconds, as an operator
// ends a run; the simulated devices take no real time unless --real-time is given.
struct LineRun {
    int exitCode = -1;
    std::vector<json> devices;
    std::optional<json> summary;
    std::string errors;
};

LineRun RunLine(const std::string& simulate, const std::string& arguments,
                const char* interruptAfter = nullptr) {
    TempFile errors("", ".err");
    std::string command = "env -u TRELVANE_SIMULATE ";
    if (interruptAfter != nullptr) {
        command += "timeout --preserve-status -s INT " + std::string(interruptAfter) + " ";
    }
    command += std::string(TRELVANE_CLI) + " --simulate '" + simulate + "' upgrade " + arguments +
               " 2>'" + errors.Path().string() + "' </dev/null";
    const ProgramRun run = RunProgram(command);
    LineRun line;
    line.exitCode = run.exitCode;
    line.errors = ReadText(errors.Path());
    std::istringstream out(run.out);
    for (std::string text; std::getline(out, text);) {
        json parsed = json::parse(text, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << "not a JSON line: " << text;
        if (parsed.contains("summary")) {
            line.summary = parsed["summary"];
        } else {
            line.devices.push_back(std::move(parsed));
        }
    }
    return line;
}

// A patch for the simulated VX441x, made by trelvane-mkimage.
class Patch {
  public:
    Patch() : file_("", ".ptc") {
        const ProgramRun run = RunProgram(std::string(TRELVANE_MKIMAGE) +
                                          " firmware --family vx441x --serial PL0000 -o '" +
                                          file_.Path().string() + "' 2>&1");
        EXPECT_EQ(run.exitCode, 0) << run.out;
    }
    std::string Path() const { return "'" + file_.Path().string() + "'"; }

  private:
    TempFile file_;
};

// A file that does not exist yet (a simulated device's EEPROM, a list of done serials).
class NewFile {
  public:
    explicit NewFile(const char* suffix) : file_("", suffix) {
        std::filesystem::remove(file_.Path());
    }
    std::string Name() const { return file_.Path().string(); }
    const std::filesystem::path& Path() const { return file_.Path(); }

  private:
    TempFile file_;
};

// The outcomes of each serial number, in the order of the lines.
std::map<std::string, std::vector<std::string>> OutcomesBySerial(const LineRun& run) {
    std::map<std::string, std::vector<std::string>> outcomes;
    for (const json& device : run.devices) {
        outcomes[device.value("serialNumber", "?")].push_back(device.value("outcome", "?"));
    }
    return outcomes;
}

// Ten devices: eight in a row, one pulled out part-way through its upgrade and plugged back in
// two seconds later, and one whose serial number was done already. Every device is accounted
// for in the JSON lines, the pulled one twice (failed, then done), and the pulled one's EEPROM
// verifies against the patch afterwards.
TEST(ProductionLine, TenDevicesOnePulledMidUpgradeOneDuplicate) {
    Patch patch;
    NewFile pulledEeprom(".eeprom");
    const std::string devices =
        "vx441x,serial=PL0001,repeat=8,every=1000+"
        "vx441x,serial=PL0009,arrive=3500,unplug-after=200,back=2000,"
        "eeprom-file=" +
        pulledEeprom.Name() + "+vx441x,serial=PL0004,arrive=5500";
    const LineRun run = RunLine(devices, patch.Path() + " --watch --yes --once-per-serial --max 9");
    ASSERT_EQ(run.exitCode, 0) << run.errors;

    std::map<std::string, std::vector<std::string>> expected;
    for (const char* serial :
         {"PL0001", "PL0002", "PL0003", "PL0005", "PL0006", "PL0007", "PL0008"}) {
        expected[serial] = {"done"};
    }
    expected["PL0004"] = {"done", "skipped"};
    expected["PL0009"] = {"failed", "done"};
    EXPECT_EQ(OutcomesBySerial(run), expected);
    ASSERT_TRUE(run.summary.has_value());
    EXPECT_EQ(*run.summary, json({{"done", 9}, {"failed", 1}, {"skipped", 1}}));

    for (const json& device : run.devices) {
        SCOPED_TRACE(device.dump());
        for (const char* key :
             {"time", "vidPid", "serialNumber", "deviceType", "device", "firmwareVersionBefore",
              "patchVersionBefore", "firmwareVersionAfter", "patchVersionAfter", "outcome",
              "status", "statusText", "message", "bytes", "bytesTotal", "durationMs"}) {
            EXPECT_TRUE(device.contains(key)) << key;
        }
        EXPECT_EQ(device["vidPid"], "1209:0002");
        EXPECT_EQ(device["vendorId"], 0x1209);
        EXPECT_EQ(device["productId"], 0x0002);
        EXPECT_EQ(device["deviceType"], "VX441x");
        const std::string outcome = device["outcome"];
        EXPECT_EQ(device["status"] == 0, outcome != "failed");
        EXPECT_EQ(device["bytesTotal"] != 0, outcome != "skipped");
        // bytes counts what was written: all of the file when done, less when cut off.
        EXPECT_EQ(device["bytes"] == device["bytesTotal"], outcome != "failed");
        EXPECT_EQ(device["patchVersionAfter"].is_null(), outcome != "done");
    }
    const json& pulled = run.devices[4];
    EXPECT_EQ(pulled["serialNumber"], "PL0009");
    EXPECT_EQ(pulled["outcome"], "failed");
    EXPECT_TRUE(Contains(pulled["message"], "FAILED")) << pulled["message"];
    EXPECT_TRUE(Contains(run.errors,
                         "PL0004 1209:0002 VX441x: skipped: serial number PL0004 "
                         "is done already"))
        << run.errors;
    EXPECT_TRUE(Contains(run.errors, "Production run ended: 9 done, 1 failed, 1 skipped"))
        << run.errors;

    const ProgramRun verify =
        Cli("--simulate vx441x,eeprom-file=" + pulledEeprom.Name() + " verify -q " + patch.Path());
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
}

// Serial numbers come from a list, one per device, each marked used in the list before it is
// written; a restarted run goes on with the next unused one, and a run that finds none left
// stops before touching the device.
TEST(ProductionLine, SerialNumbersFromAListAreNeverUsedTwice) {
    Patch patch;
    TempFile list("PL1001\n# spare boards\n\nPL1002\nPL1003\n", ".txt");
    NewFile first(".eeprom");
    NewFile second(".eeprom");
    const std::string options =
        patch.Path() + " --watch --yes --serial-from '" + list.Path().string() + "'";

    LineRun run = RunLine("vx441x,serial=PL0001,eeprom-file=" + first.Name() +
                              "+vx441x,serial=PL0001,arrive=10,eeprom-file=" + second.Name(),
                          options + " --max 2");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_EQ(run.devices.size(), 2u);
    EXPECT_EQ(run.devices[0]["serialNumberWritten"], "PL1001");
    EXPECT_EQ(run.devices[1]["serialNumberWritten"], "PL1002");
    for (const auto& [eeprom, serial] : {std::pair{&first, "PL1001"}, {&second, "PL1002"}}) {
        const ProgramRun get =
            Cli("--simulate vx441x,eeprom-file=" + eeprom->Name() + " serial get");
        EXPECT_EQ(get.out, std::string(serial) + "\n");
    }
    const std::string marked = ReadText(list.Path());
    EXPECT_TRUE(Contains(marked, "PL1001\tused ")) << marked;
    EXPECT_TRUE(Contains(marked, "PL1002\tused ")) << marked;
    EXPECT_TRUE(Contains(marked, "# spare boards\n\nPL1002")) << marked;
    EXPECT_TRUE(Contains(marked, "\nPL1003\n")) << marked;

    run = RunLine("vx441x,serial=PL0001,repeat=2,every=10", options);
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.devices.size(), 2u);
    EXPECT_EQ(run.devices[0]["serialNumberWritten"], "PL1003");
    EXPECT_EQ(run.devices[1]["outcome"], "skipped");
    EXPECT_EQ(run.devices[1]["message"], "no serial number left in " + list.Path().string());
    EXPECT_TRUE(Contains(run.errors, "Production run ended (no serial number left in"))
        << run.errors;
}

// A serial number the device refuses before writing any of it (longer than the file's
// template) goes back to the list, and the run stops: every board would refuse it.
TEST(ProductionLine, ASerialNumberThatDoesNotFitGoesBackAndStopsTheRun) {
    Patch patch;
    TempFile list("PL10001\n", ".txt");
    const LineRun run =
        RunLine("vx441x,serial=PL0001+vx441x,serial=PL0002,arrive=10",
                patch.Path() + " --watch --yes --serial-from '" + list.Path().string() + "'");
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    ASSERT_EQ(run.devices.size(), 1u);
    EXPECT_EQ(run.devices[0]["outcome"], "failed");
    EXPECT_EQ(run.devices[0]["status"], 40);
    EXPECT_EQ(run.devices[0]["message"],
              "serial number PL10001 not written: Serial number is "
              "too long");
    EXPECT_EQ(ReadText(list.Path()), "PL10001\n");
    EXPECT_EQ(*run.summary, json({{"done", 0}, {"failed", 1}, {"skipped", 0}}));
    EXPECT_TRUE(Contains(run.errors,
                         "Production run ended (serial number PL10001 does not fit "
                         "the file's serial number template)"))
        << run.errors;
}

// A board pulled out part-way comes back without a valid EEPROM: its firmware started from
// the cut-off one, so it is upgraded again but takes no serial number before its power cycle.
// The serial number is not used up, and the operator is told what to do.
TEST(ProductionLine, ABoardBackFromACutOffUpgradeKeepsItsSerialNumberForLater) {
    Patch patch;
    TempFile list("SN0001\nSN0002\n", ".txt");
    const LineRun run =
        RunLine("vx441x,serial=PL0009,unplug-after=200,back=100",
                patch.Path() + " --watch --yes --serial-from '" + list.Path().string() + "'", "3");
    EXPECT_EQ(run.exitCode, 130) << run.errors;  // ended by Ctrl-C
    ASSERT_EQ(run.devices.size(), 2u);
    EXPECT_EQ(run.devices[0]["outcome"], "failed");
    EXPECT_EQ(run.devices[0]["status"], 24);
    EXPECT_EQ(run.devices[1]["outcome"], "failed");
    EXPECT_EQ(run.devices[1]["status"], 44);
    EXPECT_TRUE(Contains(run.devices[1]["message"], "power-cycle it and plug it in again"));
    EXPECT_EQ(ReadText(list.Path()), "SN0001\nSN0002\n");
}

// The serial numbers done are appended to the --done file; a later run skips them.
TEST(ProductionLine, TheDoneFileCarriesSerialsAcrossRuns) {
    Patch patch;
    NewFile done(".done");
    const std::string options =
        patch.Path() + " --watch --yes --once-per-serial --done '" + done.Name() + "' --max 1";
    LineRun run = RunLine("vx441x,serial=PL0001", options);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(ReadText(done.Path()), "PL0001\n");

    run = RunLine("vx441x,serial=PL0001+vx441x,serial=PL0002,arrive=10", options);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(OutcomesBySerial(run), (std::map<std::string, std::vector<std::string>>{
                                         {"PL0001", {"skipped"}}, {"PL0002", {"done"}}}));
    EXPECT_EQ(ReadText(done.Path()), "PL0001\nPL0002\n");
}

// Ctrl-C in the middle of an upgrade ends the run after that device, never in the middle of it.
TEST(ProductionLine, CtrlCEndsTheRunAfterTheDeviceInProgress) {
    Patch patch;
    NewFile eeprom(".eeprom");
    const LineRun run = RunLine("vx441x,latency=3000,eeprom-file=" + eeprom.Name(),
                                "--real-time " + patch.Path() + " --watch --yes", "1");
    EXPECT_EQ(run.exitCode, 130) << run.errors;
    ASSERT_EQ(run.devices.size(), 1u);
    EXPECT_EQ(run.devices[0]["outcome"], "done");
    EXPECT_GT(run.devices[0]["durationMs"].get<int>(), 1000);
    const ProgramRun verify =
        Cli("--simulate vx441x,eeprom-file=" + eeprom.Name() + " verify -q " + patch.Path());
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
}

// Eight boards side by side (--parallel 8): seven run through, one is pulled out part-way and
// plugged back in two seconds later. The pulled one is reported failed while the others go on,
// comes back recognisably incomplete (no patch version), is taken again and ends verified.
TEST(ProductionLineInParallel, EightBoardsOnePulledMidUpgrade) {
    Patch patch;
    NewFile pulledEeprom(".eeprom");
    const LineRun run = RunLine(
        "vx441x,serial=PL0001,repeat=7,every=0+vx441x,serial=PL0009,unplug-after=200,back=2000,"
        "eeprom-file=" +
            pulledEeprom.Name(),
        patch.Path() + " --watch --yes --parallel 8 --max 8");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::map<std::string, std::vector<std::string>> expected;
    for (int i = 1; i <= 7; ++i) {
        expected["PL000" + std::to_string(i)] = {"done"};
    }
    expected["PL0009"] = {"failed", "done"};
    EXPECT_EQ(OutcomesBySerial(run), expected) << run.errors;
    EXPECT_EQ(*run.summary, json({{"done", 8}, {"failed", 1}, {"skipped", 0}}));
    std::vector<json> pulled;
    for (const json& device : run.devices) {
        if (device["serialNumber"] == "PL0009") {
            pulled.push_back(device);
        }
    }
    ASSERT_EQ(pulled.size(), 2u);
    EXPECT_LT(pulled[0]["bytes"], pulled[0]["bytesTotal"]);
    EXPECT_EQ(pulled[1]["patchVersionBefore"], "00-00-00");
    const ProgramRun verify =
        Cli("--simulate vx441x,eeprom-file=" + pulledEeprom.Name() + " verify -q " + patch.Path());
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
}

// Two boards that arrive together with the same serial number, --once-per-serial: one is done,
// the other skipped, never both written.
TEST(ProductionLineInParallel, TwoBoardsWithOneSerialNumberAreNeverBothWritten) {
    Patch patch;
    NewFile first(".eeprom");
    NewFile second(".eeprom");
    const LineRun run =
        RunLine("vx441x,serial=PL0001,eeprom-file=" + first.Name() +
                    "+vx441x,serial=PL0001,eeprom-file=" + second.Name(),
                patch.Path() + " --watch --yes --parallel 8 --once-per-serial", "3");
    EXPECT_EQ(run.exitCode, 130) << run.errors;
    std::vector<std::string> outcomes = OutcomesBySerial(run)["PL0001"];
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"done", "skipped"})) << run.errors;
    int verified = 0;
    for (const NewFile* eeprom : {&first, &second}) {
        verified +=
            Cli("--simulate vx441x,eeprom-file=" + eeprom->Name() + " verify -q " + patch.Path())
                .exitCode == 0;
    }
    EXPECT_EQ(verified, 1);
}

// Eight boards at once and three serial numbers in the list: three boards get one each, no
// serial number twice; the others are skipped before they are touched, the line stops once the
// boards in progress are done, and the list is marked exactly for the three.
TEST(ProductionLineInParallel, AShortSerialListIsNeverHandedOutTwice) {
    Patch patch;
    TempFile list("PL1001\nPL1002\nPL1003\n", ".txt");
    const LineRun run = RunLine(
        "vx441x,serial=PL0001,repeat=8,every=0",
        patch.Path() + " --watch --yes --parallel 8 --serial-from '" + list.Path().string() + "'");
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    std::set<std::string> written;
    int skipped = 0;
    for (const json& device : run.devices) {
        if (device["outcome"] == "done") {
            EXPECT_TRUE(written.insert(device["serialNumberWritten"].get<std::string>()).second)
                << device.dump();
        } else {
            EXPECT_EQ(device["outcome"], "skipped") << device.dump();
            EXPECT_EQ(device["bytes"], 0);
            ++skipped;
        }
    }
    EXPECT_EQ(written, (std::set<std::string>{"PL1001", "PL1002", "PL1003"}));
    EXPECT_GE(skipped, 1);
    EXPECT_TRUE(Contains(run.errors, "Production run ended (no serial number left in"))
        << run.errors;
    const std::string marked = ReadText(list.Path());
    for (const char* serial : {"PL1001", "PL1002", "PL1003"}) {
        EXPECT_TRUE(Contains(marked, std::string(serial) + "\tused ")) << marked;
    }
    EXPECT_EQ(std::count(marked.begin(), marked.end(), '\n'), 3) << marked;
}

TEST(ProductionLine, BadOptionsAndListsAreRefusedBeforeAnyDevice) {
    Patch patch;
    TempFile twice("PL1\nPL2\nPL1\n", ".txt");
    TempFile comma("PL1\nP,L2\n", ".txt");
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    const Case kCases[] = {
        {patch.Path() + " --once-per-serial --yes", 2, "--once-per-serial requires --watch"},
        {patch.Path() + " --watch --yes --bridge", 2, "--bridge and --device-type do not go"},
        {patch.Path() + " --watch", 2, "add --yes to confirm it"},
        {patch.Path() + " --watch --yes --max 0", 2, "--max"},
        {patch.Path() + " --watch --yes --serial-from '" + twice.Path().string() + "'", 1,
         twice.Path().string() + ":3: PL1 is listed twice (first on line 1)"},
        {patch.Path() + " --watch --yes --serial-from '" + comma.Path().string() + "'", 1,
         comma.Path().string() + ":2: 'P,L2' is not a serial number"},
        {patch.Path() + " --watch --yes --serial-from /nonexistent/list", 1,
         "/nonexistent/list: cannot read: No such file or directory"},
        {patch.Path() + " --watch --yes --serial-from /proc/sys/kernel/ostype", 1,
         "/proc/sys/kernel/ostype: cannot create a new copy beside it"},
        {"/nonexistent/patch.ptc --watch --yes", 1, "upgrade: /nonexistent/patch.ptc: "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments);
        const LineRun run = RunLine("vx441x", c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(Contains(run.errors, c.message)) << run.errors;
        EXPECT_TRUE(run.devices.empty());
    }
}

}  // namespace
