#include "sim/FaultPlan.h"

namespace sim {

void FaultPlan::FailReads(unsigned count, platform::ErrorCode code) noexcept {
    failReads_ = count;
    readError_ = code;
}

WriteFault FaultPlan::TakeWriteFault() noexcept {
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
    queryFaults_[static_cast<std::size_t>(step)] = interfaceIndex;
}

bool FaultPlan::QueryFails(QueryFault step, std::size_t interfaceIndex) const noexcept {
    const auto& fault = queryFaults_[static_cast<std::size_t>(step)];
    return fault.has_value() && (!fault->has_value() || **fault == interfaceIndex);
}

bool FaultPlan::CountReport() noexcept {
    if (!removeAfter_.has_value() || *removeAfter_ == 0) {
        return removeAfter_.has_value();
    }
    --*removeAfter_;
    return *removeAfter_ == 0;
}

}  // namespace sim
