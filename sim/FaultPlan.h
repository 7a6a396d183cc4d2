// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>

#include "platform/LastError.h"

// The faults a simulated device has been told to show, counted so that a test can say "the next
// three writes fail". Not synchronized: the device that owns it holds its lock around every call.
namespace sim {

// Steps of opening and querying an interface that a device can be told to fail, as a device
// with a broken descriptor or refused permissions would.
enum class QueryFault {
    kOpenQuery,   // opening for attribute and string queries
    kOpenWrite,   // opening for output reports
    kOpenRead,    // opening for input reports
    kAttributes,  // reading vendor ID, product ID and version
    kCaps,        // reading the HID capabilities
};

// What becomes of one output report the host starts writing.
enum class WriteFault {
    kNone,            // delivered and completed
    kGeneralFailure,  // completes with ERROR_GEN_FAILURE, not delivered
    kNeverCompletes,  // stays pending until cancelled, not delivered
};

// How late a noisy answer arrives: after the host's 100 ms time-out for it.
inline constexpr std::chrono::milliseconds kNoiseLateAnswer{150};

// What random noise does to one answered request.
enum class NoiseFault {
    kNone,
    kDropped,    // its answer is not sent
    kLate,       // its answer arrives kNoiseLateAnswer after the request
    kCorrupted,  // one data byte of its answer arrives inverted
};

struct NoiseDraw {
    NoiseFault fault = NoiseFault::kNone;
    std::size_t dataByte = 0;  // kCorrupted: which of the answer's data bytes
};

class FaultPlan {
  public:
    // The three faults below take effect at once, or, with `afterReports` above 0, once that
    // many more reports have been exchanged (counted as for RemoveAfterReports), so that a fault
    // can strike in the middle of a transfer. Setting one again replaces what was set before,
    // armed or not.

    // The answers to the next `count` requests that would be answered are not sent; the requests
    // themselves are still carried out.
    void DropAnswers(unsigned count, unsigned afterReports = 0) noexcept;

    // The answers to the next `count` answered requests arrive `delay` after their request
    // instead of at once (a slow device, answering after the host's time-out); later answers
    // queue behind them, as a device that carries out one request at a time sends them.
    void DelayAnswers(unsigned count, std::chrono::nanoseconds delay,
                      unsigned afterReports = 0) noexcept;

    // The next `count` writes complete with ERROR_GEN_FAILURE without reaching the device.
    void FailWrites(unsigned count, unsigned afterReports = 0) noexcept;

    // The next `count` writes never complete: waiting for them times out.
    void StallWrites(unsigned count) noexcept { stallWrites_ = count; }

    // Random noise: each answered request independently meets a fault with `probability` (0 to
    // 1), its answer dropped, late or corrupted, each as likely as the others. The draws come
    // from a generator seeded with `seed` whose sequence is fixed by the C++ standard, turned
    // into decisions here, so the same seed and the same requests give the same faults on every
    // build.
    void SetNoise(double probability, std::uint64_t seed) noexcept;

    // The next `count` reads that find a report waiting complete with the error `code`
    // instead; the report stays queued for a later read.
    void FailReads(unsigned count, platform::ErrorCode code) noexcept;

    // The device leaves the bus after `count` more reports; 0 makes it leave at its next
    // transfer.
    void RemoveAfterReports(unsigned count) noexcept { removeAfter_ = count; }

    // A device that stops answering accepts output reports but carries none of them out,
    // sends no input report and fails every GET_REPORT.
    void StopAnswering(bool stopped) noexcept { stopped_ = stopped; }

    // Every attempt at the given step fails on the device's interfaces, with `interfaceIndex`
    // limiting it to one interface (none: all of them).
    void FailQuery(QueryFault step, std::optional<std::size_t> interfaceIndex) noexcept;
    bool QueryFails(QueryFault step, std::size_t interfaceIndex) const noexcept;

    void Clear() noexcept { *this = FaultPlan{}; }

    bool Stopped() const noexcept { return stopped_; }

    // Takes the fault of the next write, general failure before a stalled write.
    WriteFault TakeWriteFault() noexcept;

    // Takes the error of the next read, if one is due.
    std::optional<platform::ErrorCode> TakeReadFault() noexcept;

    // True when the answer of the request being carried out must be dropped (counts it).
    bool TakeDroppedAnswer() noexcept;

    // How late the answer of the request being carried out arrives (counts a delayed one).
    std::chrono::nanoseconds TakeAnswerDelay() noexcept;

    // The noise's decision for the request being carried out, whose answer carries `dataBytes`
    // bytes of data; no fault without noise.
    NoiseDraw TakeNoise(std::size_t dataBytes) noexcept;

    // Counts one exchanged report, arming the faults due; true when the device must leave the
    // bus now.
    bool CountReport() noexcept;

    // True when a removal was asked for with no more reports to go.
    bool RemovalDue() const noexcept { return removeAfter_ == 0U; }

    // Forgets the pending removal once the device has left.
    void RemovalDone() noexcept { removeAfter_.reset(); }

  private:
    // A fault set to take effect after a number of reports.
    enum Armable : std::size_t { kDropArmed, kDelayArmed, kFailArmed, kArmableCount };
    struct Armed {
        unsigned reportsLeft = 0;
        unsigned count = 0;
        std::chrono::nanoseconds delay{0};
    };

    void Arm(Armable which, Armed armed) noexcept;
    void Fire(Armable which, const Armed& armed) noexcept;
    std::uint64_t Draw() noexcept { return noiseGenerator_(); }

    std::array<std::optional<Armed>, kArmableCount> armed_{};
    unsigned dropAnswers_ = 0;
    unsigned delayAnswers_ = 0;
    std::chrono::nanoseconds answerDelay_{0};
    std::array<std::optional<std::optional<std::size_t>>, 5> queryFaults_{};
    unsigned failWrites_ = 0;
    unsigned stallWrites_ = 0;
    unsigned failReads_ = 0;
    platform::ErrorCode readError_ = platform::ERROR_GEN_FAILURE;
    std::optional<unsigned> removeAfter_;
    bool stopped_ = false;
    double noiseProbability_ = 0;
    bool noisy_ = false;
    std::mt19937_64 noiseGenerator_;
};

}  // namespace sim
