// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devlib/VxLog.h"

// What the fuzz targets share: a check that turns a broken invariant into a crash, which
// libFuzzer and the replay runner both report with the input that caused it.

namespace fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

// Every line the library logs must end in CR LF and fit its line buffer.
inline void CheckLogLine(void* /*context*/, const char* line) {
    std::size_t length = strnlen(line, VXLOG_LINE_SIZE);
    if (length == VXLOG_LINE_SIZE || length < 2 || std::strcmp(line + length - 2, "\r\n") != 0) {
        Fail("a log line ends in CR LF within the line buffer", __FILE__, __LINE__);
    }
}

// Installs the checking log sink once, so that the library's failure messages are formatted
// (and so fuzzed) on every run.
inline void InstallLogSink() {
    static const bool installed = [] {
        VxSetLogSink(nullptr, CheckLogLine);
        return true;
    }();
    static_cast<void>(installed);
}

}  // namespace fuzz

#define FUZZ_REQUIRE(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzz::Fail(#condition, __FILE__, __LINE__))
