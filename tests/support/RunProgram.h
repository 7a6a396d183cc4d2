// SPDX-License-Identifier: MIT
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

// Runs a shell command line and collects its standard output and exit status.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
};

inline ProgramRun RunProgram(const std::string& commandLine) {
    ProgramRun run;
    std::FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.out.append(buffer.data(), got);
    }
    int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
