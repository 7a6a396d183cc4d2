// SPDX-License-Identifier: MIT
#include "devlib/VxLog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "devlib/TextConvert.h"
#include "platform/LastError.h"

namespace {

using Buffer = std::array<char, VXLOG_LINE_SIZE>;

// The sink and its context change together, so they are read and written as one pair under a
// lock that is never held while the sink runs.
struct SinkRegistration {
    VxLogSink sink = nullptr;
    void* context = nullptr;
};

std::mutex g_sinkMutex;
SinkRegistration g_sink;

// The board the thread works on, named in its lines; empty when none is set.
constexpr std::size_t kBoardLabelSize = 32;
thread_local std::array<char, kBoardLabelSize> t_board{};

SinkRegistration CurrentSink() {
    std::lock_guard lock(g_sinkMutex);
    return g_sink;
}

const char* Prefix(std::uint32_t flags) {
    if (flags & VXLOG_WARN) {
        return "WARN: ";
    }
    if (flags & VXLOG_CON) {
        return "CON:  ";
    }
    if (flags & VXLOG_S37) {
        return "S37:  ";
    }
    if (flags & VXLOG_SFS) {
        return "SFS:  ";
    }
    if (flags & VXLOG_IO) {
        return "IO:   ";
    }
    return "INFO: ";
}

const char* OrNull(const char* text) {
    return text != nullptr ? text : "(null)";
}

// Ends the text in the buffer with CR LF; a text too long for the buffer is cut to fit, so
// the line always ends properly and never overruns.
void EndLine(Buffer& line, int formatted) {
    constexpr std::size_t kMaxText = VXLOG_LINE_SIZE - 3;
    std::size_t length = std::min(static_cast<std::size_t>(std::max(formatted, 0)), kMaxText);
    line[length] = '\r';
    line[length + 1] = '\n';
    line[length + 2] = '\0';
}

// After the mapped number the library tests, the system's own error for a person to read:
// " [errno 2: No such file or directory]".
void AppendOsError(Buffer& line, int& formatted, int errnoValue) {
    if (errnoValue == 0 || formatted < 0 || static_cast<std::size_t>(formatted) >= line.size()) {
        return;
    }
    const std::size_t used = static_cast<std::size_t>(formatted);
    formatted += std::snprintf(line.data() + used, line.size() - used, " [errno %d: %s]",
                               errnoValue, std::strerror(errnoValue));
}

// A line nobody receives is not formatted: formatting costs more than the work around many
// of the calls (a block read, a report).
bool Wanted(std::uint32_t flags) noexcept {
    return (flags & VXLOG_FILTER_MASK) != 0 && CurrentSink().sink != nullptr;
}

template <typename... Args>
void LogFormatted(std::uint32_t flags, const char* format, Args... args) noexcept {
    if (!Wanted(flags)) {
        return;
    }
    Buffer message{};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-truncation"
    std::snprintf(message.data(), message.size(), format, args...);
#pragma GCC diagnostic pop
    VxLog(flags, message.data());
}

std::uint32_t Hex(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

}  // namespace

void VxSetLogSink(void* context, VxLogSink sink) noexcept {
    std::lock_guard lock(g_sinkMutex);
    g_sink = SinkRegistration{sink, context};
}

void VxLog(std::uint32_t flags, const char* message) noexcept {
    const char* prefix = Prefix(flags);
    // Read before anything else can touch the thread's last-error value; reading never clears it.
    platform::ErrorCode lastError = platform::GetLastError();
    const int lastErrno = platform::LastErrno();
    SinkRegistration target = CurrentSink();
    if ((flags & VXLOG_FILTER_MASK) == 0 || target.sink == nullptr) {
        return;
    }
    Buffer line{};
    std::array<char, kBoardLabelSize + 3> board{};
    if (t_board[0] != '\0') {
        std::snprintf(board.data(), board.size(), "[%s] ", t_board.data());
    }
    int formatted = 0;
    if (flags & VXLOG_ERROR) {
        formatted = std::snprintf(line.data(), line.size(), "%s%sERROR(%08X): %s", prefix,
                                  board.data(), lastError, OrNull(message));
        AppendOsError(line, formatted, lastErrno);
    } else {
        formatted = std::snprintf(line.data(), line.size(), "%s%s%s", prefix, board.data(),
                                  OrNull(message));
    }
    EndLine(line, formatted);
    target.sink(target.context, line.data());
}

void VxLogWide(std::uint32_t flags, const char* label, const char16_t* text) noexcept {
    try {
        std::string utf8 = text != nullptr ? trelvane::Utf16ToUtf8(text) : std::string("(null)");
        LogFormatted(flags, "%s: %s", OrNull(label), utf8.c_str());
    } catch (...) {
        // Out of memory while converting: the line is lost, the caller's status is not.
    }
}

void VxLogText(std::uint32_t flags, const char* label, const char* text) noexcept {
    LogFormatted(flags, "%s: %s", OrNull(label), OrNull(text));
}

void VxLogValue(std::uint32_t flags, const char* label, std::int32_t value) noexcept {
    LogFormatted(flags, "%s: 0x%X (%d)", OrNull(label), Hex(value), value);
}

void VxLogChange(std::uint32_t flags, const char* label, std::int32_t oldValue,
                 std::int32_t newValue) noexcept {
    LogFormatted(flags, "%s: 0x%X (%d) -> 0x%X (%d)", OrNull(label), Hex(oldValue), oldValue,
                 Hex(newValue), newValue);
}

void VxLogRange(std::uint32_t flags, const char* label, std::int32_t value, std::int32_t first,
                std::int32_t last) noexcept {
    LogFormatted(flags, "%s: 0x%X [0x%X (%d) => 0x%X (%d)]", OrNull(label), Hex(value), Hex(first),
                 first, Hex(last), last);
}

namespace trelvane {

LogBoardLabel::LogBoardLabel(const char* board) noexcept {
    std::snprintf(t_board.data(), t_board.size(), "%s", board != nullptr ? board : "");
}

LogBoardLabel::~LogBoardLabel() {
    t_board[0] = '\0';
}

}  // namespace trelvane
