// SPDX-License-Identifier: MIT
#include "platform/trace/Recording.h"

namespace platform::trace {

Recording::~Recording() {
    if (backend_) {
        SetHidBackend(previous_);
        backend_.reset();
    }
    writer_.Close();
}

bool Recording::Start(const std::filesystem::path& file, std::string_view application,
                      std::string& error) {
    if (backend_) {
        error = "a recording is already running";
        return false;
    }
    if (!writer_.Open(file, application, error)) {
        return false;
    }
    // With no backend installed this is the stand-in that fails every call, which behaves the
    // same once installed.
    previous_ = &CurrentHidBackend();
    backend_ = std::make_unique<RecordingBackend>(*previous_, writer_);
    SetHidBackend(backend_.get());
    return true;
}

}  // namespace platform::trace
