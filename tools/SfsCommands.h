// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>

namespace CLI {
class App;
}

// trelvane-mkimage's SFS subcommands:
//
//   sfs -o FILE [options]    an SFS image file of any kind; with no option the partial upgrade
//                            image for the simulator's default flash (two headers, version
//                            0x00030100, firmware 3.3.0.0)
//   flash -o FILE [options]  a flash image for `--simulate vx6620,flash=FILE`; with no option
//                            what the simulated VX6620's flash holds when it is new
namespace tools {

struct SfsCommandLine;

// Adds both subcommands to the program's command line; what they were given lands in the
// returned record.
std::shared_ptr<SfsCommandLine> AddSfsCommands(CLI::App& app);

// The exit status of the SFS subcommand the command line named (0 written, 1 not written, 2
// options that make no image), or nothing when it named neither.
std::optional<int> RunSfsCommands(const CLI::App& app, const SfsCommandLine& commands);

}  // namespace tools
