// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "devlib/VxLog.h"

// Installs itself as the library's log sink for its lifetime and keeps every line.
class LogCapture {
  public:
    LogCapture() { VxSetLogSink(this, &LogCapture::Sink); }
    ~LogCapture() { VxSetLogSink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& Lines() const { return lines_; }
    void Clear() { lines_.clear(); }

    bool Contains(const std::string& line) const {
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

    // True when some line contains `text`.
    bool Mentions(const std::string& text) const {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

  private:
    static void Sink(void* context, const char* line) {
        static_cast<LogCapture*>(context)->lines_.emplace_back(line);
    }

    std::vector<std::string> lines_;
};
