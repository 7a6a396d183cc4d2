// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/FileOpen.h"

// Where the S-record reader takes its lines from: a file or an array of lines held by the caller.
// A line is at most trelvane::kS37MaxLineLength characters; a longer physical line in a file
// arrives in pieces of that length, exactly as a line buffer of trelvane::kS37MaxLineLength + 1
// bytes would take it.

namespace trelvane {

inline constexpr std::size_t kS37MaxLineLength = 524;

enum class S37LineRead {
    kLine,     // a line (or piece of one) is in `line`
    kEnd,      // no more lines
    kError,    // the file could not be read
    kTooLong,  // an array line longer than kS37MaxLineLength
};

class S37LineSource {
  public:
    virtual ~S37LineSource() = default;

    // The next line, including its line end if it has one; valid until the next call.
    virtual S37LineRead Next(std::string_view& line) = 0;

    // 1-based number of the physical line the last piece came from.
    virtual std::uint32_t LineNumber() const = 0;

    // The characters from the start of the next line on: at least a whole line unless the
    // source ends first; empty where the source cannot show them, or after a read error.
    virtual std::string_view Ahead() { return {}; }

    // Takes the line of Ahead() whose end (an LF, or a CR LF) starts at `lineEnd` as the next
    // line, and returns it as Next would have.
    virtual std::string_view TakeLine(std::size_t /*lineEnd*/) { return {}; }
};

// Lines from the caller's array; each is taken as it is (a CR LF ending stays two characters).
class S37ArrayLineSource final : public S37LineSource {
  public:
    S37ArrayLineSource(const char* const* lines, std::uint32_t count)
        : lines_(lines), count_(count) {}

    S37LineRead Next(std::string_view& line) override;
    std::uint32_t LineNumber() const override { return taken_; }

  private:
    const char* const* lines_;
    std::uint32_t count_;
    std::uint32_t taken_ = 0;
};

// Lines from a file: a CR LF line end arrives as a single LF. The file is read in blocks at
// positions of the source's own, so that a second source can read another part of the same
// open file at the same time.
class S37FileLineSource final : public S37LineSource {
  public:
    // Opens the file; on failure IsOpen() is false and the last-error value says why.
    explicit S37FileLineSource(const std::filesystem::path& path);
    // The lines of the open file `owner` from the line that starts at `start` on; the file
    // stays the owner's, who must outlive this source.
    S37FileLineSource(const S37FileLineSource& owner, std::uint64_t start);
    ~S37FileLineSource() override;

    S37FileLineSource(const S37FileLineSource&) = delete;
    S37FileLineSource& operator=(const S37FileLineSource&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // Closes the file; false (with the last-error value set) when closing fails.
    bool Close();

    // The size the file had when it was opened; 0 when it could not be had.
    std::uint64_t SizeAtOpen() const { return sizeAtOpen_; }

    // Reads no further than `end`, a position where a line starts: the source ends there.
    void EndAt(std::uint64_t end) { limit_ = end; }

    // Goes on with the line that starts at `offset`, after `linesBefore` lines, to the end
    // of the file, reading afresh there: a read error before does not carry over.
    void ResumeAt(std::uint64_t offset, std::uint32_t linesBefore);

    // Where in the file the next line starts.
    std::uint64_t Position() const { return offset_ - (end_ - begin_); }

    // Reads `count` bytes at `offset` into `buffer` without moving the source; the count read.
    std::size_t Peek(char* buffer, std::size_t count, std::uint64_t offset) const;

    S37LineRead Next(std::string_view& line) override;
    std::uint32_t LineNumber() const override { return lineNumber_; }
    std::string_view Ahead() override;
    std::string_view TakeLine(std::size_t lineEnd) override;

    // Takes `lines` whole lines of Ahead(), `length` characters in all, at once.
    void TakeLines(std::size_t length, std::uint32_t lines);

  private:
    void AllocateBlock(std::size_t size);
    bool Refill();
    bool RefillIfShort();
    std::string_view Take(std::size_t length, std::size_t consumed);

    int fd_ = -1;
    bool ownsFile_ = false;
    std::uint64_t sizeAtOpen_ = 0;
    std::uint64_t offset_ = 0;          // where the next read starts
    std::uint64_t limit_ = UINT64_MAX;  // where the source ends at the latest
    platform::ReadMemory block_;        // never cleared: only what was read is looked at
    std::size_t blockSize_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool readError_ = false;
    std::uint32_t lineNumber_ = 0;
    bool lastPieceEndedLine_ = true;
};

// Reading line after line is what the reader spends its time on: the steps taken for every line
// are defined here, where they can be inlined.

// Reads on when less than a whole line is left; false after a read error.
inline bool S37FileLineSource::RefillIfShort() {
    if (readError_) {
        return false;
    }
    return end_ - begin_ > kS37MaxLineLength || eof_ || Refill();
}

inline std::string_view S37FileLineSource::Ahead() {
    if (!RefillIfShort()) {
        return {};
    }
    return std::string_view(block_.get() + begin_, end_ - begin_);
}

inline std::string_view S37FileLineSource::TakeLine(std::size_t lineEnd) {
    char* start = block_.get() + begin_;
    if (start[lineEnd] == '\r') {
        // CR LF: the line ends in a single LF, written where the CR stood.
        start[lineEnd] = '\n';
        return Take(lineEnd + 1, lineEnd + 2);
    }
    return Take(lineEnd + 1, lineEnd + 1);
}

inline void S37FileLineSource::TakeLines(std::size_t length, std::uint32_t lines) {
    if (lines == 0) {
        return;
    }
    begin_ += length;
    lineNumber_ += lastPieceEndedLine_ ? lines : lines - 1;
    lastPieceEndedLine_ = true;
}

// The next `length` characters as a line or a piece of one; `consumed` counts a CR dropped.
inline std::string_view S37FileLineSource::Take(std::size_t length, std::size_t consumed) {
    const char* start = block_.get() + begin_;
    begin_ += consumed;
    if (lastPieceEndedLine_) {
        ++lineNumber_;
    }
    lastPieceEndedLine_ = start[length - 1] == '\n';
    return std::string_view(start, length);
}

}  // namespace trelvane
