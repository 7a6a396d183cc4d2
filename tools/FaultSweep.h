// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/FirmwareImage.h"

// The fault sweep: upgrades of simulated boards through trelvane-cli, cut off or disturbed at
// many points, each checked against a firmware tool's four promises (for a flash, a header
// stands where the EEPROM's byte 0 does):
//   1. success is true: status 0 leaves what the file asks, and verify agrees;
//   2. an interrupted or failed upgrade leaves the board unchanged, upgraded, or recognisably
//      incomplete (byte 0 not 0x4C), never valid-looking with mixed contents;
//   3. the same file run again ends byte for byte where an uninterrupted upgrade ends, serial
//      number included;
//   4. a failure is never reported as success, and a device fault is never blamed on the file.
// Every run goes through the built program as a user's would, with the board's EEPROM kept in
// a memory file that the simulator writes through.
namespace tools::sweep {

// How a board is reached and which files it takes.
struct Road {
    std::string name;        // as the table shows it
    std::string device;      // the --simulate device with its settings, without memories
    std::string fileFamily;  // the trelvane-mkimage family of its files
    bool bridge = false;     // the codec behind a VX6620's I2C bridge (upgrade --bridge)
    // The production line (upgrade --watch --max 1): a board cut off comes back and the line
    // upgrades it again within the same run.
    bool line = false;
    std::size_t eepromSize = 0;      // of the board's EEPROM
    std::vector<std::string> kinds;  // the file kinds it takes (see FileKinds)
};

// What the board holds before the upgrade.
enum class Start { kProgrammed, kBlank, kOtherProduct };

// What disturbs the upgrade: a simulator setting with the report count N in it ("{N}"), or
// the program killed (no setting; N is then a share of the upgrade's time, in percent).
struct Fault {
    std::string name;
    std::string setting;  // empty: the program is killed
    // The values N takes; empty: cut points over the operation's reports.
    std::vector<std::size_t> points = {};
    int signal = 9;  // for a program stopped part-way (no setting): KILL, or INT for Ctrl-C
};

// A VX6620 flash upgrade: the flash's layout and the image's, as trelvane-mkimage options.
struct FlashRoad {
    std::string name;
    std::string flash;  // trelvane-mkimage flash options
    std::string image;  // trelvane-mkimage sfs options
};

// What the flash holds before the upgrade: as made, or without any header (blocks 0 and 1
// erased, as a new part or a stop between an erase and a write leaves them).
enum class FlashStart { kMade, kNoHeader };

struct Plan {
    std::vector<Road> roads;
    std::vector<Start> starts;
    std::vector<Fault> faults;
    std::size_t densePoints = 80;  // every report from 0 on, then growing steps
    std::size_t endPoints = 60;    // every report before the end of the upgrade
    std::size_t spreadPoints = 0;  // 0: dense; otherwise this many points spread evenly
    std::size_t killPoints = 6;    // kills, spread over the upgrade's time
    bool repeatCuts = true;        // a second cut on what the first left, before the recovery

    // A flash upgrade ends with its header steps, each some hundred reports long: every one of
    // its last this many reports is a cut point.
    std::size_t flashEndPoints = 360;
    std::vector<FlashRoad> flashRoads;
    std::vector<FlashStart> flashStarts;
    std::vector<Fault> flashFaults;
    // The SFS files of a VX6620's flash: a file replaced, a new one put into a freed chunk, and
    // a file removed, each stopped part-way (none: not swept).
    std::vector<Fault> fileFaults;
};

// The default roads, starts and faults; the sample keeps one file kind and two starts per road
// and spreads few cut points.
Plan FullPlan();
Plan SamplePlan();

struct Programs {
    std::filesystem::path cli;
    std::filesystem::path mkimage;
    std::filesystem::path timeout = "/usr/bin/timeout";
};

struct Violation {
    int promise = 0;
    std::string scenario;
    std::string detail;
    std::string reproduce;  // the commands that show it
};

struct RoadTally {
    std::string road;
    std::size_t runs = 0;
    std::size_t scenarios = 0;
    std::size_t notApplicable = 0;
    std::array<std::size_t, 4> violations{};
};

// What one scenario found.
struct ScenarioResult {
    RoadTally tally;
    std::vector<Violation> violations;
};

// One scenario of any road, run in a folder of its own.
struct Job {
    std::string road;
    std::string name;
    std::function<ScenarioResult(const std::filesystem::path& folder)> run;
};

inline constexpr const char* kFilesRoad = "VX6620 files";
inline constexpr std::size_t kMaxViolationsPerScenario = 3;

struct Outcome {
    std::vector<RoadTally> roads;
    std::vector<Violation> violations;  // the first ones of each scenario
    double seconds = 0;
};

// Runs the plan with `jobs` scenarios at a time, in `work` (a folder it may fill). `progress`
// hears each scenario as it ends.
Outcome Run(const Plan& plan, const Programs& programs, const std::filesystem::path& work,
            unsigned jobs, const std::function<void(const std::string&)>& progress);

// The table of an outcome, as the README shows it.
std::string FormatTable(const Outcome& outcome);

}  // namespace tools::sweep
