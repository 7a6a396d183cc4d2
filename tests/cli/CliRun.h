// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

// trelvane-cli run as a user would run it, with standard error in the output. Standard input is
// never a terminal: confirmations come from --yes or not at all. TRELVANE_SIMULATE is cleared,
// so only the arguments decide which devices there are.
inline ProgramRun Cli(const std::string& arguments) {
    return RunProgram("env -u TRELVANE_SIMULATE " + std::string(TRELVANE_CLI) + " " + arguments +
                      " 2>&1 </dev/null");
}

// trelvane-cli run on a terminal (a pseudo-terminal of script(1)) that answers `answer` to its
// question; standard error in the output.
inline ProgramRun CliAnswering(const std::string& arguments, const std::string& answer) {
    return RunProgram("echo '" + answer + "' | env -u TRELVANE_SIMULATE script -qec \"" +
                      std::string(TRELVANE_CLI) + " " + arguments + "\" /dev/null 2>&1");
}

// A file's whole contents.
inline std::vector<char> Bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
