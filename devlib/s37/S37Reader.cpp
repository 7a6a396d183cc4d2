// SPDX-License-Identifier: MIT
#include "devlib/s37/S37Reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "devlib/VxLog.h"
#include "devlib/s37/HexDigits.h"
#include "platform/HelperPlacement.h"

namespace trelvane {

namespace {

constexpr std::uint32_t kFailureFlags = VXLOG_S37 | VXLOG_ERROR;

// Positions of the fields in a line.
constexpr std::size_t kCountPos = 2;
constexpr std::size_t kDataPos = 12;

// The highest address counts the record's last byte (32-bit wrap-around included).
void RaiseHighestAddress(const S37Record& r, S37Counts& counts) {
    const std::uint32_t end = r.address + r.length - 1U;
    if (end >= counts.highestAddress) {
        counts.highestAddress = end;
    }
}

// The counts of an S3 record that passed every check.
void CountS3Record(const S37Record& r, S37Counts& counts) {
    ++counts.s3Records;
    counts.dataBytes += r.length;
    RaiseHighestAddress(r, counts);
}

// A file is shared out between two threads from this size on: below it, starting a thread
// costs more than it saves.
constexpr std::uint64_t kSharedFrom = std::uint64_t{4} << 20;

// It is shared out in segments of about this size, at most this many: small enough that
// neither thread waits long for the other when one of them starts late or runs slower, large
// enough that the segments' own costs (a few lines read twice) stay small.
constexpr std::uint64_t kSegmentSize = std::uint64_t{512} << 10;
constexpr std::uint64_t kMaxSegments = 64;

// How far ahead the start of a segment's first line is looked for.
constexpr std::size_t kLineStartSearch = 4096;

// The start of the first line that begins at or after `position`: just behind the first LF
// from position - 1 on. None when no LF follows within the search.
std::optional<std::uint64_t> LineStartFrom(const S37FileLineSource& source,
                                           std::uint64_t position) {
    std::array<char, kLineStartSearch> text;
    const std::size_t got = source.Peek(text.data(), text.size(), position - 1);
    const auto* lf = static_cast<const char*>(std::memchr(text.data(), '\n', got));
    if (lf == nullptr) {
        return std::nullopt;
    }
    return position + static_cast<std::uint64_t>(lf - text.data());
}

// How many segments a file of `size` bytes is shared out in.
std::uint64_t SegmentCount(std::uint64_t size) {
    return std::clamp<std::uint64_t>(size / kSegmentSize, 2, kMaxSegments);
}

}  // namespace

void S37FailSystemStep(S37ReadResult& result, const char* readerName, const char* step,
                       VxStatus status) {
    result.status = status;
    result.message = std::string(readerName) + "::" + step;
    VxLog(VXLOG_S37 | VXLOG_ERROR | VXLOG_OSERROR, result.message.c_str());
}

S37ReadResult S37Reader::Read(S37LineSource& source) {
    S37ReadResult result;
    ReadLines(source, result);
    return result;
}

// A template, so that a file's lines are taken without a virtual call for each.
template <class Source>
void S37Reader::ReadLines(Source& source, S37ReadResult& result) {
    const bool skipPlain = handler_.SkipsPlainRecords();
    std::string_view line;
    for (;;) {
        if (const std::size_t lineEnd = DecodeWellFormedS3Line(source.Ahead()); lineEnd != 0) {
            if (skipPlain && handler_.Plain(Current())) {
                source.TakeLine(lineEnd);
                HoldBack(source.LineNumber(), result.counts);
                continue;
            }
            if (HandOverHeldBack(result) == LineOutcome::kStop) {
                break;
            }
            line = source.TakeLine(lineEnd);
            if (AcceptS3Record(result) == LineOutcome::kStop) {
                result.failedLine = source.LineNumber();
                result.failedLineText.assign(line);
                break;
            }
            continue;
        }
        if (HandOverHeldBack(result) == LineOutcome::kStop) {
            break;
        }
        S37LineRead read = source.Next(line);
        if (read == S37LineRead::kEnd) {
            break;
        }
        if (read == S37LineRead::kError) {
            S37FailSystemStep(result, name_, "fgets", VXSTATUS_FILE_READ_ERROR);
            break;
        }
        if (read == S37LineRead::kTooLong) {
            result.failedLine = source.LineNumber();
            Fail(result, "(line is too long)");
            break;
        }
        if (ReadLine(line, result) == LineOutcome::kStop) {
            result.failedLine = source.LineNumber();
            result.failedLineText.assign(line);
            break;
        }
    }
}

// How a large file is shared out between the thread reading in turn and the one helping it:
// segment k runs from starts[k] to the next start (the last one to the end of the file). The
// first is read in turn; the others are claimed one at a time by either thread, which reads
// the plain records at their start without hooks, and read in turn from where that stopped.
struct S37Reader::Segments {
    explicit Segments(const S37FileLineSource& file)
        : source(file), count(SegmentCount(file.SizeAtOpen())) {}

    // Where the first segment ends: the start of the first line after the first share of the
    // file, if one starts near there.
    std::optional<std::uint64_t> FindFirstEnd() {
        const std::optional<std::uint64_t> end = LineStartFrom(source, source.SizeAtOpen() / count);
        if (end) {
            starts = {source.Position(), *end};
        }
        return end;
    }

    // The starts of the other segments, at the first line start after each share of the
    // file, found once by whichever thread needs them first while the other reads on. A share
    // with no line start near it joins the segment before it.
    void FindStarts() {
        std::call_once(found, [this] {
            const std::uint64_t size = source.SizeAtOpen();
            for (std::uint64_t i = 2; i < count; ++i) {
                const std::optional<std::uint64_t> start = LineStartFrom(source, size / count * i);
                if (start && *start > starts.back() && *start < size) {
                    starts.push_back(*start);
                }
            }
            runs.resize(starts.size());
        });
    }

    const S37FileLineSource& source;
    const std::uint64_t count;
    std::vector<std::uint64_t> starts;
    std::vector<PlainRun> runs;  // what was read without hooks, by segment
    std::once_flag found;
    std::atomic<std::size_t> next{1};
};

S37ReadResult S37Reader::Read(S37FileLineSource& source) {
    const auto inTurn = [&] {
        S37ReadResult result;
        ReadLines(source, result);
        return result;
    };
    if (!handler_.SkipsPlainRecords() || source.SizeAtOpen() < kSharedFrom) {
        return inTurn();
    }
    Segments segments(source);
    // Until the other segments' starts are found, only the first segment's end is looked at.
    const std::optional<std::uint64_t> firstEnd = segments.FindFirstEnd();
    if (!firstEnd) {
        return inTurn();
    }
    S37Reader helper(name_, handler_);
    const platform::HelperPlacement placement;
    // Stopped and joined however this function is left.
    std::jthread helping;
    try {
        helping = std::jthread([&](const std::stop_token& stop) {
            placement.AllowEveryCore();
            // Short of memory, the helper claims nothing more, and the reading thread claims
            // what is left: a segment is only claimed once it can be read to its end.
            try {
                S37FileLineSource helperSource(source, 0);
                helper.ReadClaimedSegments(helperSource, segments, stop);
            } catch (const std::bad_alloc&) {
            }
        });
    } catch (const std::system_error&) {
        return inTurn();
    }
    placement.MoveOffThisCore(helping.native_handle());
    S37ReadResult result;
    if (!ReadInTurnUpTo(source, firstEnd, result)) {
        return result;
    }
    // The claims are read through the same source, whose block is already in memory: a
    // further block would cost the program fresh pages, which are slow to come by on some
    // machines. The line count of the reading in turn is kept aside meanwhile.
    std::uint32_t linesInTurn = source.LineNumber();
    ReadClaimedSegments(source, segments, std::stop_token{});
    helping.join();
    for (std::size_t k = 1; k < segments.starts.size(); ++k) {
        const PlainRun& run = segments.runs[k];
        result.counts.s3Records += run.counts.s3Records;
        result.counts.dataBytes += run.counts.dataBytes;
        result.counts.highestAddress =
            std::max(result.counts.highestAddress, run.counts.highestAddress);
        source.ResumeAt(run.end, linesInTurn + run.lines);
        const bool last = k + 1 == segments.starts.size();
        if (!ReadInTurnUpTo(source, last ? std::nullopt : std::optional(segments.starts[k + 1]),
                            result)) {
            break;
        }
        linesInTurn = source.LineNumber();
    }
    return result;
}

// Reads in turn from where the source stands to `end`, or to the end of the file. False when
// the reading ends there: at a failure, a hook's stop, the end of the file, or one that shrank.
bool S37Reader::ReadInTurnUpTo(S37FileLineSource& source, std::optional<std::uint64_t> end,
                               S37ReadResult& result) {
    if (end) {
        source.EndAt(*end);
    }
    ReadLines(source, result);
    return end && result.status == VXSTATUS_OK && source.Position() == *end;
}

// Claims the segments not yet claimed, one at a time, and reads the plain records at the
// start of each without hooks, until none is left or the reading in turn has ended.
void S37Reader::ReadClaimedSegments(S37FileLineSource& source, Segments& segments,
                                    const std::stop_token& stop) {
    segments.FindStarts();
    const std::size_t count = segments.starts.size();
    while (!stop.stop_requested()) {
        const std::size_t k = segments.next.fetch_add(1, std::memory_order_relaxed);
        if (k >= count) {
            return;
        }
        source.ResumeAt(segments.starts[k], 0);
        if (k + 1 < count) {
            source.EndAt(segments.starts[k + 1]);
        }
        segments.runs[k] = ReadPlainLines(source, stop);
    }
}

// Takes well-formed plain S3 lines from the start of the source on, until one is neither, or
// the reading in turn asks to stop. The lines in view are taken one after the other without
// going back to the source, as long as the longest line would still fit in what is left of
// the view. The last two lines taken are given back (their counts taken off, all but the
// highest address, which counting twice does not change), so that their hooks run in turn and
// leave the handler as if every record of the stretch had been read there.
S37Reader::PlainRun S37Reader::ReadPlainLines(S37FileLineSource& source,
                                              const std::stop_token& stop) {
    struct Taken {
        std::uint64_t start;
        std::uint8_t length;
    };
    std::array<Taken, 2> lastTwo{};
    PlainRun run;
    run.end = source.Position();
    bool plain = true;
    while (plain && !stop.stop_requested()) {
        const std::string_view ahead = source.Ahead();
        const std::uint64_t viewStart = source.Position();
        std::size_t used = 0;
        std::uint32_t taken = 0;
        do {
            const std::size_t lineEnd = DecodeWellFormedS3Line(ahead.substr(used));
            plain = lineEnd != 0 && handler_.Plain(Current());
            if (!plain) {
                break;
            }
            lastTwo[run.lines % 2] = {viewStart + used, Current().length};
            ++run.lines;
            ++taken;
            CountS3Record(Current(), run.counts);
            used += lineEnd + (ahead[lineEnd + used] == '\r' ? 2 : 1);
        } while (ahead.size() - used > kS37MaxLineLength);
        source.TakeLines(used, taken);
    }
    for (int i = 0; i < 2 && run.lines > 0; ++i) {
        --run.lines;
        const Taken& taken = lastTwo[run.lines % 2];
        --run.counts.s3Records;
        run.counts.dataBytes -= taken.length;
        run.end = taken.start;
    }
    return run;
}

// Most lines of a file are S3 lines that pass every check. One that starts `ahead` is decoded
// into the record at once, with no hook called: the position of its line end (an LF, or a CR
// LF), or 0 when the line is anything else, which the line-by-line reading then takes and
// judges. Every character before the line end is checked to be part of the record, so the
// line is the one the source would give.
std::size_t S37Reader::DecodeWellFormedS3Line(std::string_view ahead) {
#if defined(__SSE2__)
    // The type, then the count, the address and the first data digits in one chunk.
    if (ahead.size() < kCountPos + 16 || (ahead[0] | 0x20) != 's' || ahead[1] != '3') {
        return 0;
    }
    const hex::Chunk head = hex::DecodeChunk(ahead.data() + kCountPos);
    if ((head.valid & 0x3FF) != 0x3FF) {
        return 0;
    }
    const __m128i headBytes = _mm_packus_epi16(head.words, _mm_setzero_si128());
    const auto headValue = static_cast<std::uint64_t>(_mm_cvtsi128_si64(headBytes));
    const auto count = static_cast<std::uint8_t>(headValue);
    const std::size_t lineEnd = kCountPos + 2 + 2 * std::size_t{count};
    if (count < 5 || lineEnd >= ahead.size()) {
        return 0;
    }
    if (ahead[lineEnd] != '\n' &&
        (ahead[lineEnd] != '\r' || lineEnd + 1 >= ahead.size() || ahead[lineEnd + 1] != '\n')) {
        return 0;
    }
    S37Record& r = Current();
    r.count = count;
    r.length = static_cast<std::uint8_t>(count - 5);
    r.address = __builtin_bswap32(static_cast<std::uint32_t>(headValue >> 8));
    // The count and the address bytes, the first five bytes of the chunk.
    const __m128i headFields = _mm_and_si128(headBytes, _mm_set_epi64x(0, 0xFFFFFFFFFF));
    unsigned sum =
        static_cast<unsigned>(_mm_cvtsi128_si32(_mm_sad_epu8(headFields, _mm_setzero_si128())));
    if (hex::Decode(ahead.data() + kDataPos, r.length, r.data.data(), sum) < r.length) {
        return 0;
    }
    const int checksum = hex::Byte(ahead, kDataPos + 2 * std::size_t{r.length});
    if (checksum < 0 || ((sum + static_cast<unsigned>(checksum)) & 0xFF) != 0xFF) {
        return 0;
    }
    r.checksum = static_cast<std::uint8_t>(checksum);
    return lineEnd;
#else
    static_cast<void>(ahead);
    return 0;
#endif
}

// The current record is plain: it is counted, and its hooks are held back. Of the records
// held back only the last two are kept; the current record moves to the slot of the oldest.
void S37Reader::HoldBack(std::uint32_t lineNumber, S37Counts& counts) {
    CountS3Record(Current(), counts);
    lineNumbers_[current_] = lineNumber;
    current_ = (current_ + 1) % records_.size();
    heldBack_ = std::min<std::size_t>(heldBack_ + 1, 2);
}

// Calls the hooks held back, the older record first, before the reading goes on. Hooks of plain
// records do not stop the reading; should one do so all the same, the reading stops at that
// record's line, whose text is gone.
S37Reader::LineOutcome S37Reader::HandOverHeldBack(S37ReadResult& result) {
    for (; heldBack_ > 0; --heldBack_) {
        const std::size_t slot = (current_ + records_.size() - heldBack_) % records_.size();
        if (RunHooks(records_[slot], result) == LineOutcome::kStop) {
            heldBack_ = 0;
            result.failedLine = lineNumbers_[slot];
            return LineOutcome::kStop;
        }
    }
    return LineOutcome::kNext;
}

// The counts and hooks of an S3 line that passed every check, as the line-by-line reading
// has them.
S37Reader::LineOutcome S37Reader::AcceptS3Record(S37ReadResult& result) {
    CountS3Record(Current(), result.counts);
    return RunHooks(Current(), result);
}

S37Reader::LineOutcome S37Reader::RunHooks(const S37Record& r, S37ReadResult& result) {
    if (VxStatus status = handler_.OnAddress(r); status != VXSTATUS_OK) {
        return Stop(result, status);
    }
    handler_.OnData(r, r.length);
    if (VxStatus status = handler_.OnRecord(r); status != VXSTATUS_OK) {
        return Stop(result, status);
    }
    return LineOutcome::kNext;
}

S37Reader::LineOutcome S37Reader::ReadLine(std::string_view line, S37ReadResult& result) {
    char type = line.empty() ? '\0' : line[0];
    if (type == 's') {
        type = 'S';
    }
    char kind = line.size() < 2 ? '\0' : line[1];
    if (type == 'S' && kind == '7') {
        ++result.counts.s7Records;
        return LineOutcome::kNext;
    }
    if (type != 'S' || kind != '3') {
        return Fail(result, "(invalid 'S')");
    }
    ++result.counts.s3Records;
    return ReadS3Line(line, result);
}

S37Reader::LineOutcome S37Reader::ReadS3Line(std::string_view line, S37ReadResult& result) {
    S37Record& r = Current();
    const int count = hex::Byte(line, kCountPos);
    if (count < 0) {
        return Fail(result, "(invalid size part)");
    }
    if (count < 5) {
        return Fail(result, "(size is too small)");
    }
    r.count = static_cast<std::uint8_t>(count);
    r.length = static_cast<std::uint8_t>(count - 5);
    result.counts.dataBytes += r.length;

    std::uint32_t address = 0;
    unsigned sum = r.count;
    for (std::size_t i = 0; i < 4; ++i) {
        const int byte = hex::Byte(line, kCountPos + 2 + 2 * i);
        if (byte < 0) {
            return Fail(result, "(invalid Address part)");
        }
        address = (address << 8) | static_cast<std::uint32_t>(byte);
        sum += static_cast<unsigned>(byte);
    }
    r.address = address;
    RaiseHighestAddress(r, result.counts);
    if (VxStatus status = handler_.OnAddress(r); status != VXSTATUS_OK) {
        return Stop(result, status);
    }

    // The payload as far as the line holds it; a short line fails at its first missing digit.
    const std::size_t inLine = line.size() > kDataPos ? (line.size() - kDataPos) / 2 : 0;
    const std::size_t wanted = std::min<std::size_t>(r.length, inLine);
    const std::size_t decoded = hex::Decode(line.data() + kDataPos, wanted, r.data.data(), sum);
    if (decoded < r.length) {
        handler_.OnData(r, decoded);
        return Fail(result, "(invalid Payload part)");
    }
    handler_.OnData(r, r.length);
    std::size_t pos = kDataPos + 2 * std::size_t{r.length};

    int checksum = hex::Byte(line, pos);
    if (checksum < 0) {
        return Fail(result, "(invalid Checksum part)");
    }
    r.checksum = static_cast<std::uint8_t>(checksum);
    sum = (sum + r.checksum) & 0xFF;
    if (sum != 0xFF) {
        std::string label = std::string(name_) + "(Bad Checksum)";
        VxLogChange(kFailureFlags, label.c_str(), checksum,
                    (checksum - static_cast<int>(sum) - 1) & 0xFF);
        result.message = std::move(label);
        result.status = VXSTATUS_INVALID_PATCH_FILE;
        return LineOutcome::kStop;
    }

    pos += 2;
    if (pos < line.size() && (line[pos] == '\r' || line[pos] == '\n')) {
        ++pos;
    }
    if (pos < line.size()) {
        std::string label = std::string(name_) + "(tail detected)";
        VxLogValue(kFailureFlags, label.c_str(), static_cast<unsigned char>(line[pos]));
        result.message = std::move(label);
        result.status = VXSTATUS_INVALID_PATCH_FILE;
        return LineOutcome::kStop;
    }
    if (VxStatus status = handler_.OnRecord(r); status != VXSTATUS_OK) {
        return Stop(result, status);
    }
    return LineOutcome::kNext;
}

S37Reader::LineOutcome S37Reader::Stop(S37ReadResult& result, VxStatus status) {
    result.status = status;
    result.message = handler_.FailureMessage();
    return LineOutcome::kStop;
}

S37Reader::LineOutcome S37Reader::Fail(S37ReadResult& result, const char* what) {
    result.message = std::string(name_) + what;
    VxLog(kFailureFlags, result.message.c_str());
    result.status = VXSTATUS_INVALID_PATCH_FILE;
    return LineOutcome::kStop;
}

}  // namespace trelvane
