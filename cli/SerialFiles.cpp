// SPDX-License-Identifier: MIT
#include "cli/SerialFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "cli/UtcTime.h"
#include "platform/FileOpen.h"

namespace cli {

namespace {

// Keeps serial numbers in text files: a list to hand out from, and a record of those done.
// SerialList holds the whole file in memory, comments included, and rewrites it at each change,
// undoing the change in memory if the file cannot be replaced. DoneSerials keeps a set and appends
// one line per device. Load comes first for a SerialList; a DoneSerials without it works in memory
// only. The methods take no lock, so calls from several threads need one around them.
constexpr std::size_t kMaxSerialLength = 126;
constexpr std::string_view kUsedMark = "used";

// Reads errno, so it must be called before anything else can change it.
std::string SystemError(const std::filesystem::path& path, const char* what) {
    return path.string() + ": " + what + ": " + std::strerror(errno);
}

// The serial number a line holds: the text before its first tab; none for a comment or a blank
// line.
std::optional<std::string> SerialOf(const std::string& line) {
    const std::string serial = line.substr(0, line.find('\t'));
    // The blank test comes first, so front() is never called on an empty string. Spaces around a
    // serial number are not trimmed; they belong to it.
    if (serial.find_first_not_of(' ') == std::string::npos || serial.front() == '#') {
        return std::nullopt;
    }
    return serial;
}

bool MarkedUsed(const std::string& line) {
    const std::size_t tab = line.find('\t');
    // Only the start of the text after the tab is compared, since Take adds the time behind the
    // mark. Any other text there leaves the number unused.
    return tab != std::string::npos && line.compare(tab + 1, kUsedMark.size(), kUsedMark) == 0;
}

// Lists beyond this size are refused: far more serial numbers than a production run takes,
// and a mistaken path to a disk image is refused at once rather than read.
constexpr std::uint64_t kMaxListBytes = std::uint64_t{64} << 20;

// Reads a text file's lines, without their line ends (LF or CR LF).
bool ReadLines(const std::filesystem::path& path, std::vector<std::string>& lines,
               std::string& error) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(platform::OpenFileForReading(path),
                                                             &std::fclose);
    if (!in) {
        // Saved at once, because building the message could change errno.
        const int openErrno = errno;
        error = path.string() + ": cannot read: " +
                platform::DescribeOpenFailure(path, platform::FileAccess::kRead, openErrno);
        return false;
    }
    struct stat status {};
    // Asked of the open file rather than the path, so the size is that of the file about to be
    // read.
    if (::fstat(::fileno(in.get()), &status) == 0 &&
        static_cast<std::uint64_t>(status.st_size) > kMaxListBytes) {
        error = path.string() + ": too large for a list of serial numbers (" +
                std::to_string(status.st_size) + " bytes; at most 64 MiB)";
        return false;
    }
    std::string line;
    for (int c = std::fgetc(in.get()); c != EOF; c = std::fgetc(in.get())) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        line.clear();
    }
    // fgetc returns EOF both at the end and on an error; without this test a list cut short by a
    // read error would pass for complete and be saved that way.
    if (std::ferror(in.get())) {
        error = SystemError(path, "cannot read");
        return false;
    }
    // A last line without a line end still counts, while a final line end adds no empty line.
    if (!line.empty()) {
        if (line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
    }
    return true;
}

// Replaces the file with the text so that it holds either the old or the new text whatever
// happens.
bool ReplaceFile(const std::filesystem::path& path, const std::string& text, std::string& error) {
    const char* failedStep = "";
    if (!platform::ReplaceFileDurably(path, text, failedStep)) {
        error = SystemError(path, failedStep);
        return false;
    }
    return true;
}

}  // namespace

bool IsValidSerialNumber(const std::string& text) {
    if (text.empty() || text.size() > kMaxSerialLength) {
        return false;
    }
    for (char c : text) {
        // Bytes from 0x80 up are refused whether char is signed (below 0x20) or unsigned (above
        // 0x7E). A tab is refused too, which keeps it free as the separator in the list.
        if (c < 0x20 || c > 0x7E || c == ',') {
            return false;
        }
    }
    return true;
}

bool SerialList::Load(const std::filesystem::path& path, std::string& error) {
    path_ = path;
    std::vector<std::string> texts;
    if (!ReadLines(path, texts, error)) {
        return false;
    }
    std::map<std::string, std::size_t> firstLine;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Line line{texts[i], SerialOf(texts[i]), MarkedUsed(texts[i])};
        const std::string where = path.string() + ":" + std::to_string(i + 1) + ": ";
        if (line.serial.has_value()) {
            if (!IsValidSerialNumber(*line.serial)) {
                error = where + "'" + *line.serial +
                        "' is not a serial number (printable ASCII without commas, at most 126 "
                        "characters)";
                return false;
            }
            const auto [it, added] = firstLine.emplace(*line.serial, i + 1);
            if (!added) {
                error = where + *line.serial + " is listed twice (first on line " +
                        std::to_string(it->second) + ")";
                return false;
            }
        }
        // Comments and blank lines are kept too, without a serial number, so that Save writes them
        // back in place. Load appends, so it expects a fresh object.
        lines_.push_back(std::move(line));
    }
    // Saved once now, so that a list that cannot be replaced (a read-only folder) stops the
    // run before the first device rather than after its upgrade.
    return Save(error);
}

std::size_t SerialList::Unused() const {
    std::size_t count = 0;
    for (const Line& line : lines_) {
        if (line.serial.has_value() && !line.used) {
            ++count;
        }
    }
    return count;
}

// Every line is written with LF, so a list that came with CR LF is converted by the first save.
bool SerialList::Save(std::string& error) const {
    std::string text;
    for (const Line& line : lines_) {
        text += line.text + "\n";
    }
    return ReplaceFile(path_, text, error);
}

// Hands out the first unused number in file order. It is marked in the file before it is returned,
// so a run that breaks off cannot give the same number to a second device. On nullopt, the error
// tells the cases apart: empty when the list is used up, filled when saving failed.
std::optional<std::string> SerialList::Take(std::string& error) {
    for (Line& line : lines_) {
        if (!line.serial.has_value() || line.used) {
            continue;
        }
        const Line before = line;
        line.used = true;
        line.text = *line.serial + "\t" + std::string(kUsedMark) + " " + UtcTime(false);
        if (!Save(error)) {
            line = before;
            return std::nullopt;
        }
        return line.serial;
    }
    error.clear();
    return std::nullopt;
}

// Makes a taken number available again at its old place: with PL0003 and PL0004 taken and PL0003
// given back, the next Take returns PL0003, not PL0005. A number that is not listed as used
// changes nothing and counts as success.
bool SerialList::GiveBack(const std::string& serial, std::string& error) {
    for (Line& line : lines_) {
        if (line.serial == serial && line.used) {
            const Line before = line;
            line.used = false;
            line.text = serial;
            if (!Save(error)) {
                line = before;
                return false;
            }
            return true;
        }
    }
    return true;
}

bool DoneSerials::Load(const std::filesystem::path& path, std::string& error) {
    path_ = path;
    std::error_code ec;
    // A file that does not exist yet is an empty record, as on a first run.
    if (!std::filesystem::exists(path, ec)) {
        return true;
    }
    std::vector<std::string> lines;
    if (!ReadLines(path, lines, error)) {
        return false;
    }
    for (const std::string& line : lines) {
        if (std::optional<std::string> serial = SerialOf(line)) {
            serials_.insert(*serial);
        }
    }
    return true;
}

bool DoneSerials::Add(const std::string& serial, std::string& error) {
    // Entered in the set before the file is touched, so this run knows the device as done even if
    // the append fails.
    serials_.insert(serial);
    if (!path_.has_value()) {
        return true;
    }
    const int fd = platform::OpenRegularFile(*path_, platform::FileAccess::kAppend, 0644);
    if (fd < 0) {
        const int openErrno = errno;
        error = path_->string() + ": cannot append: " +
                platform::DescribeOpenFailure(*path_, platform::FileAccess::kAppend, openErrno);
        return false;
    }
    const std::string line = serial + "\n";
    // Success means the line was also synced, not merely written.
    const bool written = platform::WriteAll(fd, line.data(), line.size()) && platform::SyncFile(fd);
    if (!written) {
        // Composed before close, which could change errno.
        error = SystemError(*path_, "cannot append");
    }
    ::close(fd);
    return written;
}

}  // namespace cli
