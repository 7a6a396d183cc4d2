// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The files a production run keeps its serial numbers in. Both are plain text, one serial number
// per line, with blank lines and lines starting with '#' ignored; a tab ends the serial number
// (a serial number may hold spaces, never a tab).
namespace cli {

// The serial numbers a production run programs, one per device, from the top (--serial-from).
// A serial number is marked used in the file ("PL0001<TAB>used 2026-12-16T04:00:00Z") before it
// is written into a device, and the file is replaced as a whole (a new file, synced, renamed
// over the old one), so a serial number is never handed out twice: not after a failed write,
// not after a crash or a power loss, not in a later run.
class SerialList {
  public:
    // Reads the list; false with a message when the file cannot be read or replaced, a line
    // holds no valid serial number (printable ASCII without commas, at most 126 characters) or
    // one is listed twice.
    bool Load(const std::filesystem::path& path, std::string& error);

    // The next unused serial number, now marked used in the file; nothing when none is left,
    // or when the mark could not be saved (then `error` says why, and nothing is marked).
    std::optional<std::string> Take(std::string& error);

    // Gives back the serial number taken last, when the device refused it before writing any of
    // it (its template is shorter or longer): the mark is removed again.
    bool GiveBack(const std::string& serial, std::string& error);

    std::size_t Unused() const;

  private:
    struct Line {
        std::string text;                   // as in the file
        std::optional<std::string> serial;  // none for comments and blank lines
        bool used = false;
    };

    bool Save(std::string& error) const;

    std::filesystem::path path_;
    std::vector<Line> lines_;
};

// The serial numbers of devices already done (--done): read at the start, each newly done one
// appended and synced as soon as its device is done.
class DoneSerials {
  public:
    // Reads the file when it exists; a missing file is an empty list.
    bool Load(const std::filesystem::path& path, std::string& error);

    bool Contains(const std::string& serial) const { return serials_.count(serial) != 0; }

    // Remembers the serial number for this run and, with a file, appends it there.
    bool Add(const std::string& serial, std::string& error);

  private:
    std::optional<std::filesystem::path> path_;
    std::set<std::string> serials_;
};

// Printable ASCII (0x20 to 0x7E) without commas, 1 to 126 characters: what a device takes as
// its serial number.
bool IsValidSerialNumber(const std::string& text);

}  // namespace cli
