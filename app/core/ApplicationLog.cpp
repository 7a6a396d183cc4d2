// SPDX-License-Identifier: MIT
#include "app/core/ApplicationLog.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "platform/FileOpen.h"

namespace trelvane::app {

namespace {

// Builds the text of the application log and appends it to one file that stays open between lines.
// Opening records the path before trying the file, and writing does nothing until an open has
// succeeded. Each message goes through FormatLogLine, which stamps it, cuts it and ends it. The
// transfer dump is separate: it turns a memory report into plain strings without stamping or
// writing them.
constexpr std::size_t kMaxLineLength = 255;
constexpr std::size_t kSeparatorLength = 93;
constexpr std::string_view kLineEnd = "\r\n";

std::string Hex(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

char MemoryLetter(const VxMemoryReport& report) {
    return report.memoryType == 0 ? 'E' : 'R';
}

// Limits the dump loops to the report's fixed arrays. The heading in DataLine still prints the
// unclamped transfer count, so it can show more bytes than follow it.
std::uint32_t DumpedBytes(const VxMemoryReport& report) {
    return std::min<std::uint32_t>(report.lastTransferBytes,
                                   static_cast<std::uint32_t>(trelvane::kReportDataBytes));
}

std::string DataLine(const VxMemoryReport& report) {
    char head[64];
    std::snprintf(head, sizeof head, "%c %c 0x%04X (%2u):", report.direction == 1 ? 'W' : 'R',
                  MemoryLetter(report), report.firstAddress, report.lastTransferBytes);
    std::string line = head;
    for (std::uint32_t i = 0; i < DumpedBytes(report); ++i) {
        line += Hex(" %02X", report.data[i]);
    }
    return line;
}

// The number in parentheses is the mismatch count here, not the byte count as in DataLine. With 0
// mismatches the line ends at the colon; otherwise all dumped bytes are listed, matching ones too.
std::string ReadBackLine(const VxMemoryReport& report) {
    char head[64];
    std::snprintf(head, sizeof head, "V %c 0x%04X (%2u):", MemoryLetter(report),
                  report.firstAddress, report.mismatchesFound);
    std::string line = head;
    if (report.mismatchesFound != 0) {
        for (std::uint32_t i = 0; i < DumpedBytes(report); ++i) {
            line += Hex(" %02X", report.compare[i].readBack);
        }
    }
    return line;
}

}  // namespace

// When the working directory cannot be read, this returns before OpenIn, so a log that is already
// open stays open and keeps its path.
ApplicationLog::OpenResult ApplicationLog::Open() {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    if (error) {
        return OpenResult::kNoDirectory;
    }
    return OpenIn(directory);
}

ApplicationLog::OpenResult ApplicationLog::OpenIn(const std::filesystem::path& directory) {
    // Releases an earlier file first, since file_ is about to be overwritten and its handle would
    // leak.
    Close();
    path_ = directory / std::string(kLogFileName);
    file_ = platform::OpenFile(path_, platform::FileAccess::kAppend);
    return file_ != nullptr ? OpenResult::kOpened : OpenResult::kFailed;
}

void ApplicationLog::WriteLogLine(std::string_view message) {
    if (file_ == nullptr) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    const bool known = now != static_cast<std::time_t>(-1) && localtime_s(&local, &now) == 0;
#else
    const bool known = now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr;
#endif
    const std::string line = FormatLogLine(message, known ? &local : nullptr);
    std::fwrite(line.data(), 1, line.size(), file_);
    // Each line reaches the file at once, so nothing is lost if the program is killed and the
    // log can be watched while the tool runs.
    std::fflush(file_);
}

void ApplicationLog::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

std::string FormatLogLine(std::string_view message, const std::tm* time) {
    if (message.empty()) {
        return std::string(kLineEnd);
    }
    char stamp[80];
    if (time != nullptr) {
        std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", time->tm_year + 1900,
                      time->tm_mon + 1, time->tm_mday, time->tm_hour, time->tm_min, time->tm_sec);
    } else {
        std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", -1, -1, -1, -1, -1,
                      -1);
    }
    std::string line = stamp;
    // The subtraction is unsigned but cannot wrap: the stamp holds at most 79 characters. The
    // usual stamp takes 20, so 255 - 20 - 2 leaves 233 for the message.
    const std::size_t room = kMaxLineLength - line.size() - kLineEnd.size();
    line += message.substr(0, room);
    line += kLineEnd;
    return line;
}

std::vector<std::string> ReportDumpLines(const VxMemoryReport& report) {
    std::vector<std::string> lines{DataLine(report)};
    if (report.verified != 0) {
        lines.push_back(ReadBackLine(report));
    }
    // Zero bytes remaining marks the last transfer of an operation, so only that one gets the row
    // of 93 dashes.
    if (report.bytesRemaining == 0) {
        lines.emplace_back(kSeparatorLength, '-');
    }
    return lines;
}

}  // namespace trelvane::app
