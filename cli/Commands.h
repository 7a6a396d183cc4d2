// SPDX-License-Identifier: MIT
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "cli/Report.h"

// Each command of trelvane-cli adds its subcommand to the application here, together with
// what runs it once the command line has been read. The run returns the program's exit code
// (cli/Report.h) and reports every failure through cli/Report.h.
namespace cli {

struct Command {
    CLI::App* subcommand;
    std::function<int()> run;
};

using Commands = std::vector<Command>;

void AddCheckCommand(CLI::App& app, Commands& commands);
void AddEepromCommands(CLI::App& app, Commands& commands);
void AddFirmwareCommands(CLI::App& app, Commands& commands);
void AddFlashCommands(CLI::App& app, Commands& commands);
void AddInfoCommand(CLI::App& app, Commands& commands);
void AddListCommand(CLI::App& app, Commands& commands);
void AddMemoryCommands(CLI::App& app, Commands& commands);
void AddSerialCommands(CLI::App& app, Commands& commands);
void AddSfsCommands(CLI::App& app, Commands& commands);
void AddSfsFileCommands(CLI::App& sfs, Commands& commands);

// `check` of an SFS image: its layout read by the library; the exit code.
int CheckSfsImage(const std::string& path, bool json);
void AddStatusCommand(CLI::App& app, Commands& commands);

}  // namespace cli
