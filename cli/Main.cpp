#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "platform/Version.h"

int main(int argc, char** argv) {
    CLI::App app{"trelvane-cli: check, upgrade and verify the firmware of USB audio devices"};
    app.set_version_flag("--version", std::string("trelvane-cli ") + platform::kTrelvaneVersion);
    app.require_subcommand(1);

    int exitCode = cli::kExitOk;
    cli::AddStatusCommand(app, exitCode);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? cli::kExitOk : cli::kExitUsage;
    }
    return exitCode;
}
