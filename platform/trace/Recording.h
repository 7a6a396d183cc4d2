// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/HidBackend.h"
#include "platform/trace/RecordingBackend.h"
#include "platform/trace/TraceWriter.h"

// Records every HID exchange of the process for as long as it lives: Start wraps the backend
// installed at that moment in a RecordingBackend writing to the file and installs that; the
// destructor puts the earlier backend back and closes the file. Start it after the program has
// chosen its backend (real devices or a simulation) and end it before that backend goes away.
namespace platform::trace {

class Recording {
  public:
    Recording() = default;
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    bool Start(const std::filesystem::path& file, std::string_view application, std::string& error);

    // Why the recording stopped early (the disk filled up, ...); empty while all is well.
    std::string Failure() const { return writer_.Failure(); }

  private:
    TraceWriter writer_;
    std::unique_ptr<RecordingBackend> backend_;
    HidBackend* previous_ = nullptr;
};

}  // namespace platform::trace
