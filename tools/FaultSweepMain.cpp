// SPDX-License-Identifier: MIT
// trelvane-fault-sweep: upgrades simulated boards of every EEPROM family, the codec behind a
// VX6620's bridge and the VX6620's flash, and the flash's files, through trelvane-cli, cut off,
// disturbed, killed and stopped at many points, and
// checks each run against the four promises (see tools/FaultSweep.h). Prints a table of runs
// and violations by road, then each violation with the commands that show it; exit status 1
// when there is any.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/FaultSweep.h"

namespace {

namespace fs = std::filesystem;

// The folder for the sweep's files: the one given, else a new one under the temporary folder,
// removed at the end when nothing went wrong.
fs::path WorkFolder(const std::string& given, bool& temporary) {
    if (!given.empty()) {
        fs::create_directories(given);
        temporary = false;
        return given;
    }
    std::string pattern = (fs::temp_directory_path() / "trelvane-sweep-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    temporary = true;
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Upgrades simulated boards through trelvane-cli, cut off and disturbed at many points, "
        "and checks the four promises: success is true (P1); an interrupted upgrade leaves the "
        "board unchanged, upgraded or recognisably incomplete (P2); the same file brings it "
        "back byte for byte (P3); a failure is never reported as success nor a device fault "
        "blamed on the file (P4).",
        "trelvane-fault-sweep"};
    std::string cli = TRELVANE_SWEEP_CLI;
    std::string mkimage = TRELVANE_SWEEP_MKIMAGE;
    std::string work;
    bool sample = false;
    bool quiet = false;
    std::vector<std::string> roads;
    unsigned jobs = std::max(std::thread::hardware_concurrency(), 1U);
    app.add_option("--cli", cli, "The trelvane-cli to run")->capture_default_str();
    app.add_option("--mkimage", mkimage, "The trelvane-mkimage that makes the flash images")
        ->capture_default_str();
    app.add_option("--work", work, "Folder for the boards' files (default: a temporary one)");
    app.add_flag("--sample", sample,
                 "A sample: one file kind per road, two start states, two faults, few cut points");
    app.add_option("-j,--jobs", jobs, "Scenarios at a time")->capture_default_str();
    app.add_flag("-q,--quiet", quiet, "No line per scenario");
    app.add_option("--road", roads, "Only these roads, by the names the table shows (repeatable)");
    CLI11_PARSE(app, argc, argv);

    bool temporary = false;
    const fs::path folder = WorkFolder(work, temporary);
    if (folder.empty()) {
        std::cerr << "trelvane-fault-sweep: cannot make a work folder\n";
        return 2;
    }
    tools::sweep::Programs programs;
    programs.cli = cli;
    programs.mkimage = mkimage;
    tools::sweep::Plan plan = sample ? tools::sweep::SamplePlan() : tools::sweep::FullPlan();
    if (!roads.empty()) {
        const auto unnamed = [&](const std::string& name) {
            return std::find(roads.begin(), roads.end(), name) == roads.end();
        };
        std::erase_if(plan.roads, [&](const auto& road) { return unnamed(road.name); });
        std::erase_if(plan.flashRoads, [&](const auto& road) { return unnamed(road.name); });
        if (unnamed(tools::sweep::kFilesRoad)) {
            plan.fileFaults.clear();
        }
        if (plan.roads.empty() && plan.flashRoads.empty() && plan.fileFaults.empty()) {
            std::cerr << "trelvane-fault-sweep: no such road\n";
            return 2;
        }
    }
    const tools::sweep::Outcome outcome =
        tools::sweep::Run(plan, programs, folder, jobs, [&](const std::string& line) {
            if (!quiet) {
                std::cerr << line << '\n';
            }
        });
    std::cout << tools::sweep::FormatTable(outcome);
    std::printf("%.0f s\n", outcome.seconds);
    for (const tools::sweep::Violation& v : outcome.violations) {
        std::cout << "\nP" << v.promise << ": " << v.scenario << ": " << v.detail << "\n  "
                  << v.reproduce << '\n';
    }
    if (outcome.violations.empty() && temporary) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (!outcome.violations.empty()) {
        std::cout << "\nThe boards' files are in " << folder.string() << '\n';
    }
    return outcome.violations.empty() ? 0 : 1;
}
