#pragma once

#include <CLI/CLI.hpp>

// Each command of trelvane-cli adds itself to the application here. A command's callback
// stores the program's exit code in `exitCode`.
namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

void AddCheckCommand(CLI::App& app, int& exitCode);
void AddListCommand(CLI::App& app, int& exitCode);
void AddMemoryCommands(CLI::App& app, int& exitCode);
void AddStatusCommand(CLI::App& app, int& exitCode);

}  // namespace cli
