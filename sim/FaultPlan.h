#pragma once

#include <optional>

#include "platform/LastError.h"

// The faults a simulated device has been told to show, counted so that a test can say "the next
// three writes fail". Not synchronized: the device that owns it holds its lock around every call.
namespace sim {

// What becomes of one output report the host starts writing.
enum class WriteFault {
    kNone,            // delivered and completed
    kGeneralFailure,  // completes with ERROR_GEN_FAILURE, not delivered
    kNeverCompletes,  // stays pending until cancelled, not delivered
};

class FaultPlan {
  public:
    // The answers to the next `count` requests that would be answered are not sent; the requests
    // themselves are still carried out.
    void DropAnswers(unsigned count) noexcept { dropAnswers_ = count; }

    // The next `count` writes complete with ERROR_GEN_FAILURE without reaching the device.
    void FailWrites(unsigned count) noexcept { failWrites_ = count; }

    // The next `count` writes never complete: waiting for them times out.
    void StallWrites(unsigned count) noexcept { stallWrites_ = count; }

    // The next `count` reads complete with the error `code` instead of a report.
    void FailReads(unsigned count, platform::ErrorCode code) noexcept;

    // The device leaves the bus after `count` more reports; 0 makes it leave at its next
    // transfer.
    void RemoveAfterReports(unsigned count) noexcept { removeAfter_ = count; }

    // A device that stops answering accepts output reports but carries none of them out,
    // sends no input report and fails every GET_REPORT.
    void StopAnswering(bool stopped) noexcept { stopped_ = stopped; }

    void Clear() noexcept { *this = FaultPlan{}; }

    bool Stopped() const noexcept { return stopped_; }

    // Takes the fault of the next write, general failure before a stalled write.
    WriteFault TakeWriteFault() noexcept;

    // Takes the error of the next read, if one is due.
    std::optional<platform::ErrorCode> TakeReadFault() noexcept;

    // True when the answer of the request being carried out must be dropped (counts it).
    bool TakeDroppedAnswer() noexcept;

    // Counts one exchanged report; true when the device must leave the bus now.
    bool CountReport() noexcept;

    // True when a removal was asked for with no more reports to go.
    bool RemovalDue() const noexcept { return removeAfter_ == 0U; }

    // Forgets the pending removal once the device has left.
    void RemovalDone() noexcept { removeAfter_.reset(); }

  private:
    unsigned dropAnswers_ = 0;
    unsigned failWrites_ = 0;
    unsigned stallWrites_ = 0;
    unsigned failReads_ = 0;
    platform::ErrorCode readError_ = platform::ERROR_GEN_FAILURE;
    std::optional<unsigned> removeAfter_;
    bool stopped_ = false;
};

}  // namespace sim
