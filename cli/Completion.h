// SPDX-License-Identifier: MIT
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>

// Shell completion for trelvane-cli, written from the program's own command model (its commands,
// their options and arguments), so that it never drifts from what the program takes: commands
// and nested commands, options, file names where a file is taken, family names after
// --device-type and --simulate.
namespace cli {

// The completion script for bash, zsh or fish; nothing for another shell.
std::optional<std::string> CompletionScript(const CLI::App& app, std::string_view shell);

}  // namespace cli
