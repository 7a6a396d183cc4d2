// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>

namespace cli {

// Sends the library's diagnostic lines to a file (appended) or, for "-", to standard error,
// for as long as it lives.
class LogOutput {
  public:
    LogOutput() = default;
    ~LogOutput();
    LogOutput(const LogOutput&) = delete;
    LogOutput& operator=(const LogOutput&) = delete;

    // Opens the target and installs the sink; false (with errno set) when it cannot be opened.
    bool Open(const std::string& target);

  private:
    static void Sink(void* context, const char* line);

    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
};

}  // namespace cli
