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

// The block for a file of `size` bytes: its size plus one (so that the end of the file is seen
// in one read), within the limits above.
std::size_t BlockSizeFor(std::uint64_t size) {
    if (size >= kMaxBlockSize) {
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
    fd_ = platform::OpenDescriptorForReading(path);
    if (fd_ < 0) {
        return;
    }
    ownsFile_ = true;
    const std::int64_t size = platform::FileSizeOf(fd_);
    sizeAtOpen_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    AllocateBlock(size >= 0 ? BlockSizeFor(sizeAtOpen_) : kMaxBlockSize);
}

S37FileLineSource::S37FileLineSource(const S37FileLineSource& owner, std::uint64_t start)
    : fd_(owner.fd_), sizeAtOpen_(owner.sizeAtOpen_), offset_(start) {
    AllocateBlock(kMaxBlockSize);
}

S37FileLineSource::~S37FileLineSource() {
    Close();
}

void S37FileLineSource::AllocateBlock(std::size_t size) {
    blockSize_ = size;
    block_ = platform::AllocateReadMemory(blockSize_);
}

bool S37FileLineSource::Close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd < 0 || !ownsFile_) {
        return true;
    }
    errno = 0;
    if (!platform::CloseFile(fd)) {
        platform::SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

void S37FileLineSource::ResumeAt(std::uint64_t offset, std::uint32_t linesBefore) {
    offset_ = offset;
    limit_ = UINT64_MAX;
    begin_ = 0;
    end_ = 0;
    eof_ = false;
    readError_ = false;
    lineNumber_ = linesBefore;
    lastPieceEndedLine_ = true;
}

std::size_t S37FileLineSource::Peek(char* buffer, std::size_t count, std::uint64_t offset) const {
    const std::int64_t got = platform::ReadAt(fd_, buffer, count, offset);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Moves what is left of the block to its start and reads more behind it, up to the limit.
bool S37FileLineSource::Refill() {
    std::size_t left = end_ - begin_;
    std::memmove(block_.get(), block_.get() + begin_, left);
    begin_ = 0;
    end_ = left;
    while (!eof_ && end_ < blockSize_) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockSize_ - end_, limit_ - offset_));
        errno = 0;
        const std::int64_t got =
            wanted == 0 ? 0 : platform::ReadAt(fd_, block_.get() + end_, wanted, offset_);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            platform::SetLastErrorFromErrno(errno);
            readError_ = true;
            return false;
        }
        eof_ = got == 0;
        end_ += static_cast<std::size_t>(got);
        offset_ += static_cast<std::uint64_t>(got);
    }
    return true;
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
