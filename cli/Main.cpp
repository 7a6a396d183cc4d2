// SPDX-License-Identifier: MIT
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "cli/Commands.h"
#include "cli/LogOutput.h"
#include "cli/Report.h"
#include "platform/FileOpen.h"
#include "platform/Version.h"
#include "platform/hidraw/HidrawBackend.h"
#include "platform/trace/Recording.h"
#include "sim/SimulateOption.h"
#include "sim/Simulation.h"

namespace {

std::string Footer() {
    return std::string("Simulated devices:\n") + sim::SimulateHelp() +
           "\nExit status: 0 success, 1 the operation failed, 2 usage error.";
}

// The commands, in the order the help lists them, each group with the names it adds.
struct CommandGroup {
    std::array<std::string_view, 3> names;
    void (*add)(CLI::App& app, cli::Commands& commands);
};

constexpr CommandGroup kCommandGroups[] = {
    {{"list"}, cli::AddListCommand},
    {{"info"}, cli::AddInfoCommand},
    {{"check"}, cli::AddCheckCommand},
    {{"upgrade", "verify", "reset"}, cli::AddFirmwareCommands},
    {{"flash"}, cli::AddFlashCommands},
    {{"eeprom"}, cli::AddEepromCommands},
    {{"serial"}, cli::AddSerialCommands},
    {{"sfs"}, cli::AddSfsCommands},
    {{"read", "write"}, cli::AddMemoryCommands},
    {{"status"}, cli::AddStatusCommand},
};

// The program's options that take a value as the next argument.
constexpr std::string_view kValueOptions[] = {"--log", "--simulate", "--record"};

// The group of the command that the command line names: its first argument that is not an
// option or an option's value. Only that group is built, which keeps the program's start short
// (the options of every command take a few hundred kilobytes); a command line that names none,
// or asks for help or the version first, gets them all.
const CommandGroup* NamedGroup(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.empty() || argument == "-h" || argument == "--help" ||
            argument == "--version") {
            return nullptr;
        }
        if (std::find(std::begin(kValueOptions), std::end(kValueOptions), argument) !=
            std::end(kValueOptions)) {
            ++i;
            continue;
        }
        if (argument.starts_with('-')) {
            continue;
        }
        for (const CommandGroup& group : kCommandGroups) {
            if (std::find(group.names.begin(), group.names.end(), argument) != group.names.end()) {
                return &group;
            }
        }
        return nullptr;
    }
    return nullptr;
}

int Run(int argc, char** argv) {
    CLI::App app{"trelvane-cli: check, upgrade and verify the firmware of USB audio devices"};
    app.set_version_flag("--version", std::string("trelvane-cli ") + platform::kTrelvaneVersion);
    app.footer(Footer());
    app.require_subcommand(1);
    app.fallthrough();

    std::string logTarget;
    app.add_option("--log", logTarget,
                   "Append the library's diagnostic lines to FILE ('-' for standard error)")
        ->option_text("FILE");
    std::string simulate;
    app.add_option("--simulate", simulate,
                   "Run on simulated devices (see below; also TRELVANE_SIMULATE)")
        ->option_text("DEVICES");
    std::string recordFile;
    app.add_option("--record", recordFile,
                   "Record every HID exchange with the devices into FILE (pcapng: Wireshark "
                   "opens it; --simulate replay=FILE plays it back)")
        ->option_text("FILE");
    bool realTime = false;
    app.add_flag("--real-time", realTime,
                 "Simulated devices take real time: bus latency, pauses and time-outs are "
                 "waited out (by default they pass at once)");

    cli::Commands commands;
    if (const CommandGroup* named = NamedGroup(argc, argv); named != nullptr) {
        named->add(app, commands);
    } else {
        for (const CommandGroup& group : kCommandGroups) {
            group.add(app, commands);
        }
    }

    // Both take effect once the command line is read, before any command runs: the log, and
    // the devices (simulated ones when asked for, else the system's real ones).
    cli::LogOutput log;
    sim::Simulation simulation;
    std::optional<platform::hidraw::SystemDevices> systemDevices;
    platform::trace::Recording recording;  // ends before the devices go away
    app.parse_complete_callback([&] {
        if (!logTarget.empty() && !log.Open(logTarget)) {
            const int openErrno = errno;
            throw CLI::ValidationError(
                "--log", logTarget + ": " +
                             platform::DescribeOpenFailure(logTarget, platform::FileAccess::kAppend,
                                                           openErrno));
        }
        std::string devices = sim::SimulatedDevices(simulate);
        std::string error;
        if (devices.empty()) {
            systemDevices.emplace();
        } else if (!simulation.Start(devices, realTime, error)) {
            throw CLI::ValidationError("--simulate", error);
        }
        if (!recordFile.empty() &&
            !recording.Start(recordFile, std::string("trelvane-cli ") + platform::kTrelvaneVersion,
                             error)) {
            throw CLI::ValidationError("--record", error);
        }
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e);  // --help and --version print their text and succeed
        }
        return cli::ReportUsageError(e.what());
    }
    for (const cli::Command& command : commands) {
        if (command.subcommand->parsed()) {
            const int exitCode = command.run();
            if (const std::string failure = recording.Failure(); !failure.empty()) {
                return cli::ReportFailure("--record: " + failure);
            }
            return exitCode;
        }
    }
    return cli::kExitOk;
}

}  // namespace

// Exhausted memory ends every command alike, whatever it was doing: status 5 and exit status 1
// instead of an abort on an uncaught std::bad_alloc. The report itself allocates nothing.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return cli::ReportFailure("", VXSTATUS_NO_MEMORY);
    }
}
