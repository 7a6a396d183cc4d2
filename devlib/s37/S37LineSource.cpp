// SPDX-License-Identifier: MIT
#include "devlib/s37/S37LineSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FileOpen.h"
#include "platform/LastError.h"

namespace trelvane {

namespace {

// Blocks of 128 KiB keep system calls rare on files of tens of megabytes and the block in the
// processor's cache while its lines are read; a small file gets a block no larger than itself,
// so that reading many small files allocates little.
constexpr std::size_t kMaxBlockSize = 1 << 17;
constexpr std::size_t kMinBlockSize = 4 * (kS37MaxLineLength + 1);

// The block for a file: its size plus one (so that the end of the file is seen in one read),
// within the limits above; the largest block when the size cannot be had (a pipe).
std::size_t BlockSizeFor(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return kMaxBlockSize;
    }
    const long size = std::ftell(file);
    std::rewind(file);
    if (size < 0 || static_cast<unsigned long>(size) >= kMaxBlockSize) {
        return kMaxBlockSize;
    }
    return std::max(static_cast<std::size_t>(size) + 1, kMinBlockSize);
}

}  // namespace

S37LineRead S37ArrayLineSource::Next(std::string_view& line) {
    if (lines_ == nullptr || taken_ >= count_) {
        return S37LineRead::kEnd;
    }
    const char* text = lines_[taken_++];
    if (text == nullptr) {
        line = {};
        return S37LineRead::kLine;
    }
    // Never look further than one character past the longest line the buffer holds.
    std::size_t length = strnlen(text, kS37MaxLineLength + 1);
    if (length > kS37MaxLineLength) {
        return S37LineRead::kTooLong;
    }
    line = std::string_view(text, length);
    return S37LineRead::kLine;
}

S37FileLineSource::S37FileLineSource(const std::filesystem::path& path) {
    file_ = platform::OpenFileForReading(path);
    if (file_ == nullptr) {
        return;
    }
    // Our own block buffer does the buffering; the stream's would only copy twice.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    blockSize_ = BlockSizeFor(file_);
    block_ = std::make_unique_for_overwrite<char[]>(blockSize_);
}

S37FileLineSource::~S37FileLineSource() {
    Close();
}

bool S37FileLineSource::Close() {
    if (file_ == nullptr) {
        return true;
    }
    errno = 0;
    int result = std::fclose(file_);
    file_ = nullptr;
    if (result != 0) {
        platform::SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

// Moves what is left of the block to its start and reads more behind it.
bool S37FileLineSource::Refill() {
    std::size_t left = end_ - begin_;
    std::memmove(block_.get(), block_.get() + begin_, left);
    begin_ = 0;
    end_ = left;
    while (!eof_ && end_ < blockSize_) {
        errno = 0;
        std::size_t got = std::fread(block_.get() + end_, 1, blockSize_ - end_, file_);
        end_ += got;
        if (got == 0) {
            if (std::ferror(file_)) {
                platform::SetLastErrorFromErrno(errno);
                readError_ = true;
                return false;
            }
            eof_ = true;
        }
    }
    return true;
}

// Reads on when less than a whole line is left; false after a read error.
bool S37FileLineSource::RefillIfShort() {
    if (readError_) {
        return false;
    }
    return end_ - begin_ > kS37MaxLineLength || eof_ || Refill();
}

std::string_view S37FileLineSource::Ahead() {
    if (!RefillIfShort()) {
        return {};
    }
    return std::string_view(block_.get() + begin_, end_ - begin_);
}

std::string_view S37FileLineSource::TakeLine(std::size_t lineEnd) {
    char* start = block_.get() + begin_;
    if (start[lineEnd] == '\r') {
        // CR LF: the line ends in a single LF, written where the CR stood.
        start[lineEnd] = '\n';
        return Take(lineEnd + 1, lineEnd + 2);
    }
    return Take(lineEnd + 1, lineEnd + 1);
}

// The next `length` characters as a line or a piece of one; `consumed` counts a CR dropped.
std::string_view S37FileLineSource::Take(std::size_t length, std::size_t consumed) {
    const char* start = block_.get() + begin_;
    begin_ += consumed;
    if (lastPieceEndedLine_) {
        ++lineNumber_;
    }
    lastPieceEndedLine_ = start[length - 1] == '\n';
    return std::string_view(start, length);
}

S37LineRead S37FileLineSource::Next(std::string_view& line) {
    // A piece holds at most kS37MaxLineLength characters after CR LF became LF, so up to one
    // more raw character must be in view.
    if (!RefillIfShort()) {
        return S37LineRead::kError;
    }
    std::size_t available = end_ - begin_;
    if (available == 0) {
        return S37LineRead::kEnd;
    }
    char* start = block_.get() + begin_;
    std::size_t window = available < kS37MaxLineLength + 1 ? available : kS37MaxLineLength + 1;
    auto* lf = static_cast<char*>(std::memchr(start, '\n', window));
    if (lf != nullptr && lf > start && lf[-1] == '\r') {
        line = TakeLine(static_cast<std::size_t>(lf - 1 - start));
    } else if (lf != nullptr && static_cast<std::size_t>(lf - start) < kS37MaxLineLength) {
        line = TakeLine(static_cast<std::size_t>(lf - start));
    } else {
        const std::size_t length = window < kS37MaxLineLength ? window : kS37MaxLineLength;
        line = Take(length, length);
    }
    return S37LineRead::kLine;
}

}  // namespace trelvane
