#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "cli/Commands.h"
#include "cli/LogOutput.h"
#include "platform/Version.h"

namespace {

constexpr const char* kFooter = R"(Exit status: 0 success, 1 the operation failed, 2 usage error.)";

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"trelvane-cli: check, upgrade and verify the firmware of USB audio devices"};
    app.set_version_flag("--version", std::string("trelvane-cli ") + platform::kTrelvaneVersion);
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();

    std::string logTarget;
    app.add_option("--log", logTarget,
                   "Append the library's diagnostic lines to FILE ('-' for standard error)")
        ->option_text("FILE");

    int exitCode = cli::kExitOk;
    cli::AddCheckCommand(app, exitCode);
    cli::AddListCommand(app, exitCode);
    cli::AddMemoryCommands(app, exitCode);
    cli::AddStatusCommand(app, exitCode);

    cli::LogOutput log;
    app.parse_complete_callback([&] {
        if (!logTarget.empty() && !log.Open(logTarget)) {
            throw CLI::ValidationError("--log", logTarget + ": " + std::strerror(errno));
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
