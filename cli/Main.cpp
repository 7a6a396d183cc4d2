#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/Commands.h"
#include "cli/LogOutput.h"
#include "cli/Simulation.h"
#include "platform/Version.h"
#include "sim/SimulateOption.h"

namespace {

std::string Footer() {
    return std::string("Simulated devices:\n") + sim::SimulateHelp() +
           "\nExit status: 0 success, 1 the operation failed, 2 usage error.";
}

// --simulate wins over the environment variable.
std::string SimulateText(const std::string& option) {
    if (!option.empty()) {
        return option;
    }
    const char* fromEnvironment =
        std::getenv(std::string(sim::kSimulateEnvironmentVariable).c_str());
    return fromEnvironment != nullptr ? fromEnvironment : "";
}

}  // namespace

int main(int argc, char** argv) {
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

    int exitCode = cli::kExitOk;
    cli::AddCheckCommand(app, exitCode);
    cli::AddListCommand(app, exitCode);
    cli::AddMemoryCommands(app, exitCode);
    cli::AddStatusCommand(app, exitCode);

    // Both take effect once the command line is read, before any command runs.
    cli::LogOutput log;
    cli::Simulation simulation;
    app.parse_complete_callback([&] {
        if (!logTarget.empty() && !log.Open(logTarget)) {
            throw CLI::ValidationError("--log", logTarget + ": " + std::strerror(errno));
        }
        std::string devices = SimulateText(simulate);
        std::string error;
        if (!devices.empty() && !simulation.Start(devices, error)) {
            throw CLI::ValidationError("--simulate", error);
        }
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? cli::kExitOk : cli::kExitUsage;
    }
    return exitCode;
}
