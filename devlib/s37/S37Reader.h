// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "devlib/VxStatus.h"
#include "devlib/s37/S37LineSource.h"
#include "devlib/s37/S37Record.h"

namespace trelvane {

// What a reader does with the records as they are read. Every hook may stop the reading by
// returning a nonzero status.
class S37RecordHandler {
  public:
    virtual ~S37RecordHandler() = default;

    // An S3 line's count and address passed their checks; its data is not read yet.
    virtual VxStatus OnAddress(const S37Record& /*record*/) { return VXSTATUS_OK; }

    // The first `parsed` data bytes of the record were read (all of them, or those before
    // the first bad one).
    virtual void OnData(const S37Record& /*record*/, std::size_t /*parsed*/) {}

    // The whole S3 line passed every check.
    virtual VxStatus OnRecord(const S37Record& /*record*/) { return VXSTATUS_OK; }

    // The message a hook logged when it stopped the reading.
    virtual const char* FailureMessage() const { return ""; }

    // Whether the reader may skip the hooks of plain records (below), and share a large file
    // out with a second thread that reads plain records while the hooks run: true when Plain()
    // holds for many records.
    virtual bool SkipsPlainRecords() const { return false; }

    // True when the hooks of this S3 record, well formed and read in its turn, would do no
    // more than remember it as one of the last two records read (so they never stop the
    // reading). The reader skips the hooks of such records and calls them for the last two of
    // each stretch, just before the next record that is not plain, the next other line, or
    // the end. Also called on the thread that reads ahead while the hooks run: it may look
    // only at what stays the same during a reading.
    virtual bool Plain(const S37Record& /*record*/) const { return false; }
};

// How a reading ended.
struct S37ReadResult {
    VxStatus status = VXSTATUS_OK;
    S37Counts counts;
    std::uint32_t failedLine = 0;  // 1-based number of the line the reading stopped at, or 0
    std::string failedLineText;    // the text of that line
    std::string message;           // the failure message that was logged, empty if none
};

// Reads S-records from a source line by line, checking each in a fixed order and logging the
// first failure under the reader's name ("HandleS37Records(Bad Checksum)" and so on).
// Stops at the end of the source, at the first bad line (status 30), at a read error
// (status 27), or when a handler hook returns a nonzero status.
class S37Reader {
  public:
    S37Reader(const char* readerName, S37RecordHandler& handler)
        : name_(readerName), handler_(handler) {}

    S37ReadResult Read(S37LineSource& source);

    // The same for a file. A large one is shared out in segments between this thread and one
    // helping it when the handler allows: the plain records at the start of every segment
    // but the first are read without hooks by whichever thread claims it, up to the first
    // record that is not plain; the reading in turn goes on from there once the segments
    // before are done. The outcome, the hooks called and the failure reported are those of
    // the reading above.
    S37ReadResult Read(S37FileLineSource& source);

  private:
    enum class LineOutcome { kNext, kStop };

    // What a reading without hooks took: well-formed plain S3 lines from the start of a
    // segment up to `end`, which is where the reading in turn goes on.
    struct PlainRun {
        S37Counts counts;
        std::uint32_t lines = 0;
        std::uint64_t end = 0;
    };
    struct Segments;

    template <class Source>
    void ReadLines(Source& source, S37ReadResult& result);
    bool ReadInTurnUpTo(S37FileLineSource& source, std::optional<std::uint64_t> end,
                        S37ReadResult& result);
    void ReadClaimedSegments(S37FileLineSource& source, Segments& segments,
                             const std::stop_token& stop);
    PlainRun ReadPlainLines(S37FileLineSource& source, const std::stop_token& stop);

    std::size_t DecodeWellFormedS3Line(std::string_view ahead);
    void HoldBack(std::uint32_t lineNumber, S37Counts& counts);
    LineOutcome HandOverHeldBack(S37ReadResult& result);
    LineOutcome AcceptS3Record(S37ReadResult& result);
    LineOutcome RunHooks(const S37Record& record, S37ReadResult& result);
    LineOutcome ReadLine(std::string_view line, S37ReadResult& result);
    LineOutcome Stop(S37ReadResult& result, VxStatus status);
    LineOutcome ReadS3Line(std::string_view line, S37ReadResult& result);
    LineOutcome Fail(S37ReadResult& result, const char* what);

    S37Record& Current() { return records_[current_]; }

    const char* name_;
    S37RecordHandler& handler_;
    // The record being read, and behind it the last plain records whose hooks are held back
    // (at most two, the older first): the three slots take turns, so that holding a record
    // back copies nothing.
    std::array<S37Record, 3> records_{};
    std::array<std::uint32_t, 3> lineNumbers_{};  // the line each held-back record came from
    std::size_t current_ = 0;
    std::size_t heldBack_ = 0;
};

// Records a failed system call of the reading ("<reader>::<step>") in the result and the log.
void S37FailSystemStep(S37ReadResult& result, const char* readerName, const char* step,
                       VxStatus status);

}  // namespace trelvane
