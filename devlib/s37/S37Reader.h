// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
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

  private:
    enum class LineOutcome { kNext, kStop };

    std::size_t DecodeWellFormedS3Line(std::string_view ahead);
    LineOutcome AcceptS3Record(S37ReadResult& result);
    LineOutcome ReadLine(std::string_view line, S37ReadResult& result);
    LineOutcome Stop(S37ReadResult& result, VxStatus status);
    LineOutcome ReadS3Line(std::string_view line, S37ReadResult& result);
    LineOutcome Fail(S37ReadResult& result, const char* what);

    const char* name_;
    S37RecordHandler& handler_;
    S37Record record_;
};

// Records a failed system call of the reading ("<reader>::<step>") in the result and the log.
void S37FailSystemStep(S37ReadResult& result, const char* readerName, const char* step,
                       VxStatus status);

}  // namespace trelvane
