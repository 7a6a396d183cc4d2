// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "devlib/VxTypes.h"

// The application log: "Trelvane.log" in the working directory, appended run after run, one
// time-stamped line per message. Besides the dialog's own lines it takes the library's
// diagnostics and, while report logging is on, a hex dump of every HID transfer.
namespace trelvane::app {

inline constexpr std::string_view kLogFileName = "Trelvane.log";
inline constexpr std::string_view kLogOpenFailure = "Failed to open log file ";

class ApplicationLog {
  public:
    enum class OpenResult {
        kOpened,
        kNoDirectory,  // the working directory cannot be read: no log, nothing said
        kFailed,       // the file cannot be opened: the dialog says so, then goes on without
    };

    ApplicationLog() = default;
    ~ApplicationLog() { Close(); }
    ApplicationLog(const ApplicationLog&) = delete;
    ApplicationLog& operator=(const ApplicationLog&) = delete;

    // Opens "Trelvane.log" in the working directory for appending, creating it when missing.
    OpenResult Open();
    // The same in a given directory.
    OpenResult OpenIn(const std::filesystem::path& directory);

    // The file's path, also after a failed open (for the message that names it).
    const std::filesystem::path& Path() const { return path_; }
    bool IsOpen() const { return file_ != nullptr; }

    // Writes one line stamped with the local time, or an empty line for an empty message;
    // nothing when the log is not open. Write errors are ignored.
    void WriteLogLine(std::string_view message);

    void Close();

  private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

// One line as the log holds it: "YYYY/MM/DD hh:mm:ss message\r\n", or "\r\n" alone for an empty
// message. Without a time every field of the stamp is -1. A line never exceeds 255 characters:
// a longer message is cut.
std::string FormatLogLine(std::string_view message, const std::tm* time);

// The hex dump of one transfer: the data line ("W E 0x1234 ( 3): 01 02 03"), the read-back
// line when the transfer was verified, and the separator when the memory operation is complete.
std::vector<std::string> ReportDumpLines(const VxMemoryReport& report);

}  // namespace trelvane::app
