// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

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

// Lines from a file read in text mode: a CR LF line end arrives as a single LF.
class S37FileLineSource final : public S37LineSource {
  public:
    // Opens the file; on failure IsOpen() is false and the last-error value says why.
    explicit S37FileLineSource(const std::filesystem::path& path);
    ~S37FileLineSource() override;

    S37FileLineSource(const S37FileLineSource&) = delete;
    S37FileLineSource& operator=(const S37FileLineSource&) = delete;

    bool IsOpen() const { return file_ != nullptr; }

    // Closes the file; false (with the last-error value set) when closing fails.
    bool Close();

    S37LineRead Next(std::string_view& line) override;
    std::uint32_t LineNumber() const override { return lineNumber_; }
    std::string_view Ahead() override;
    std::string_view TakeLine(std::size_t lineEnd) override;

  private:
    bool Refill();
    bool RefillIfShort();
    std::string_view Take(std::size_t length, std::size_t consumed);

    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> block_;  // never cleared: only what was read is looked at
    std::size_t blockSize_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool readError_ = false;
    std::uint32_t lineNumber_ = 0;
    bool lastPieceEndedLine_ = true;
};

}  // namespace trelvane
