// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/trace/Trace.h"
#include "sim/Result.h"
#include "sim/SimDevice.h"

// A device of a recording (made with --record) standing where the recorded device stood: the
// same strings, signature and report descriptors, answering each request of the host with what
// the device answered in the recording, and leaving and coming back on the bus where it did.
// The host's requests are held against the recording's, one by one: where they part (another
// report, another interface, a request the recording does not have), the device says which
// request, what the recording has and what was sent, and answers nothing from then on, like a
// device that does not understand what it is asked.
namespace sim {

class ReplayDevice : public SimDevice {
  public:
    // The devices of a recording, in the order they were first seen: one per group of
    // interfaces with the same vendor, product, version and strings. `name` stands for the
    // recording in messages.
    static Result<std::vector<std::shared_ptr<ReplayDevice>>> FromTrace(
        const platform::trace::Trace& trace, const std::string& name);

    // Where the host's requests parted from the recording; empty while they follow it.
    std::string Divergence() const;

    // Receives the divergence report when it happens; by default it goes to standard error.
    void OnDivergence(std::function<void(const std::string&)> sink);

    // The recorded requests carried out so far, and how many the recording holds.
    std::size_t RequestsDone() const;
    std::size_t RequestCount() const { return steps_.size(); }

  protected:
    void OnOutputReport(std::size_t interfaceIndex, std::span<const std::uint8_t> report) override;
    std::optional<std::vector<std::uint8_t>> OnGetInputReport(std::size_t interfaceIndex,
                                                              std::uint8_t reportId) override;

  private:
    enum class StepKind { kWrite, kGetReport };

    // One recorded request with what followed it.
    struct Step {
        StepKind kind = StepKind::kWrite;
        std::size_t interfaceIndex = 0;
        std::vector<std::uint8_t> report;  // written, or fetched (the first byte its ID)
        bool ok = true;
        std::uint32_t error = 0;
        std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> answers;
        BusRequest after = BusRequest::kNone;
    };

    ReplayDevice(UsbStrings strings, std::vector<InterfaceDescription> interfaces,
                 std::string name);

    void Build(const platform::trace::Trace& trace, const std::vector<std::uint32_t>& members);
    void Carry(const Step& step);
    void ArmFailedWrites();
    void Diverge(const std::string& sent, const Step* expected,
                 std::span<const std::uint8_t> sentBytes);

    std::string name_;
    std::vector<Step> steps_;
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> unasked_;  // before any request
    std::size_t cursor_ = 0;
    std::string divergence_;
    std::function<void(const std::string&)> sink_;
};

}  // namespace sim
