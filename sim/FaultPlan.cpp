// SPDX-License-Identifier: MIT
#include "sim/FaultPlan.h"

namespace sim {

// Turns requested faults into counters that the Take methods spend one at a time as writes, reads
// and answers pass through the simulated device. A drop, delay or write failure goes through Arm,
// which either sets its counter at once through Fire or parks the request in armed_ until
// CountReport has seen enough reports. Noise runs apart from the counters: TakeNoise draws from a
// seeded generator, so the number and order of its draws decide which request meets which fault.
void FaultPlan::DropAnswers(unsigned count, unsigned afterReports) noexcept {
    Arm(kDropArmed, {afterReports, count, {}});
}

void FaultPlan::DelayAnswers(unsigned count, std::chrono::nanoseconds delay,
                             unsigned afterReports) noexcept {
    Arm(kDelayArmed, {afterReports, count, delay});
}

void FaultPlan::FailWrites(unsigned count, unsigned afterReports) noexcept {
    Arm(kFailArmed, {afterReports, count, {}});
}

void FaultPlan::Arm(Armable which, Armed armed) noexcept {
    armed_[which].reset();
    // Zero must fire here. Parked with 0 left, the decrement in CountReport would wrap to the
    // largest unsigned value and the fault would not strike.
    if (armed.reportsLeft == 0) {
        Fire(which, armed);
    } else {
        armed_[which] = armed;
    }
}

void FaultPlan::Fire(Armable which, const Armed& armed) noexcept {
    switch (which) {
        case kDropArmed:
            dropAnswers_ = armed.count;
            break;
        case kDelayArmed:
            delayAnswers_ = armed.count;
            answerDelay_ = armed.delay;
            break;
        case kFailArmed:
            failWrites_ = armed.count;
            break;
        case kArmableCount:
            break;
    }
}

void FaultPlan::SetNoise(double probability, std::uint64_t seed) noexcept {
    noiseProbability_ = probability;
    noisy_ = true;
    noiseGenerator_.seed(seed);
}

NoiseDraw FaultPlan::TakeNoise(std::size_t dataBytes) noexcept {
    if (!noisy_) {
        return {};
    }
    // The top 53 bits of a draw make a number in [0, 1) with every double of that spacing
    // equally likely; below the probability, the request meets a fault.
    constexpr double kUnit = 1.0 / 9007199254740992.0;  // 2^-53
    const double chance = static_cast<double>(Draw() >> 11U) * kUnit;
    // The largest chance is 1 - 2^-53, so probability 1 hits every request and probability 0 hits
    // none.
    if (chance >= noiseProbability_) {
        return {};
    }
    // A remainder of a 64-bit draw: its bias towards small values is below 2^-60.
    constexpr std::uint64_t kKinds = 3;
    switch (Draw() % kKinds) {
        case 0:
            return {NoiseFault::kDropped, 0};
        case 1:
            return {NoiseFault::kLate, 0};
        default: {
            // Drawn even when there are no data bytes, so the answer's size does not shift the
            // later sequence. A request uses one draw without a fault, two when dropped or late,
            // three when corrupted.
            const std::uint64_t byte = Draw();
            return {NoiseFault::kCorrupted,
                    dataBytes > 0 ? static_cast<std::size_t>(byte % dataBytes) : 0};
        }
    }
}

void FaultPlan::FailReads(unsigned count, platform::ErrorCode code) noexcept {
    failReads_ = count;
    readError_ = code;
}

WriteFault FaultPlan::TakeWriteFault() noexcept {
    // Returning here leaves the stall counter unspent: one failure and two stalls set together
    // give a failure, then two stalled writes.
    if (failWrites_ > 0) {
        --failWrites_;
        return WriteFault::kGeneralFailure;
    }
    if (stallWrites_ > 0) {
        --stallWrites_;
        return WriteFault::kNeverCompletes;
    }
    return WriteFault::kNone;
}

std::optional<platform::ErrorCode> FaultPlan::TakeReadFault() noexcept {
    if (failReads_ == 0) {
        return std::nullopt;
    }
    --failReads_;
    return readError_;
}

bool FaultPlan::TakeDroppedAnswer() noexcept {
    if (dropAnswers_ == 0) {
        return false;
    }
    --dropAnswers_;
    return true;
}

std::chrono::nanoseconds FaultPlan::TakeAnswerDelay() noexcept {
    if (delayAnswers_ == 0) {
        return std::chrono::nanoseconds{0};
    }
    --delayAnswers_;
    return answerDelay_;
}

void FaultPlan::FailQuery(QueryFault step, std::optional<std::size_t> interfaceIndex) noexcept {
    // An empty interfaceIndex still fills the outer optional, which keeps "every interface"
    // distinct from "not told to fail".
    queryFaults_[static_cast<std::size_t>(step)] = interfaceIndex;
}

bool FaultPlan::QueryFails(QueryFault step, std::size_t interfaceIndex) const noexcept {
    const auto& fault = queryFaults_[static_cast<std::size_t>(step)];
    return fault.has_value() && (!fault->has_value() || **fault == interfaceIndex);
}

bool FaultPlan::CountReport() noexcept {
    for (std::size_t which = 0; which < armed_.size(); ++which) {
        std::optional<Armed>& armed = armed_[which];
        // A fault armed with 2 goes to 1 on the first report and fires on the second.
        if (armed.has_value() && --armed->reportsLeft == 0) {
            Fire(static_cast<Armable>(which), *armed);
            armed.reset();
        }
    }
    // A removal already at 0 is reported again on each call until RemovalDone, without a decrement
    // that would wrap.
    if (!removeAfter_.has_value() || *removeAfter_ == 0) {
        return removeAfter_.has_value();
    }
    --*removeAfter_;
    return *removeAfter_ == 0;
}

}  // namespace sim
