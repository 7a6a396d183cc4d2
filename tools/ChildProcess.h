// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Runs a program as a child process and measures it, for tests and benchmarks that need more
// than a shell pipe gives: its peak resident memory, its wall time, and a limit on its address
// space. The program is started through trelvane-measure (tools/MeasureMain.cpp), so that the
// peak is the program's own and not that of the caller's process it was forked from.
namespace tools {

struct ChildOptions {
    std::optional<std::uint64_t> addressSpaceLimit;  // RLIMIT_AS of the child, in bytes
    bool keepOutput = true;                          // false: standard output goes to /dev/null
};

struct ChildRun {
    bool started = false;  // false when the child could not be created at all
    int exitCode = -1;     // the exit status, or -1 when a signal ended the child
    int signal = 0;        // the signal that ended it, or 0
    std::string out;       // its standard output (empty unless kept)
    std::string err;       // its standard error
    std::uint64_t peakRssBytes = 0;
    double seconds = 0;  // wall time from start to end
};

// Runs `arguments[0]` (a path; no shell, no search) with the whole list as its argv. An exec
// failure ends the child with exit status 127; `started` is false when trelvane-measure itself
// could not run.
ChildRun RunChild(const std::vector<std::string>& arguments, const ChildOptions& options = {});

}  // namespace tools
