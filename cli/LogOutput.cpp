// SPDX-License-Identifier: MIT
#include "cli/LogOutput.h"

#include "devlib/VxLog.h"
#include "platform/FileOpen.h"
#include "platform/Unicode.h"

namespace cli {

// Routes the library's log lines through a static sink whose context is this object. The
// destructor detaches the sink before closing the file, so no line reaches a closed stream; stderr
// is left open.
LogOutput::~LogOutput() {
    if (file_ != nullptr) {
        VxSetLogSink(nullptr, nullptr);
        if (ownsFile_) {
            std::fclose(file_);
        }
    }
}

bool LogOutput::Open(const std::string& target) {
    if (target == "-") {
        file_ = stderr;
    } else {
        file_ = platform::OpenFile(platform::PathFromUtf8(target), platform::FileAccess::kAppend);
        ownsFile_ = true;
    }
    if (file_ == nullptr) {
        return false;
    }
    VxSetLogSink(this, &LogOutput::Sink);
    return true;
}

void LogOutput::Sink(void* context, const char* line) {
    auto* self = static_cast<LogOutput*>(context);
    std::fputs(line, self->file_);
    // Flushed line by line, so that earlier lines survive an abrupt end.
    std::fflush(self->file_);
}

}  // namespace cli
