#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>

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
    cli::AddListCommand(app, commands);
    cli::AddInfoCommand(app, commands);
    cli::AddCheckCommand(app, commands);
    cli::AddFirmwareCommands(app, commands);
    cli::AddFlashCommands(app, commands);
    cli::AddEepromCommands(app, commands);
    cli::AddSerialCommands(app, commands);
    cli::AddSfsCommands(app, commands);
    cli::AddMemoryCommands(app, commands);
    cli::AddStatusCommand(app, commands);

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
