// SPDX-License-Identifier: MIT
#include "sim/ReplayDevice.h"

#include <algorithm>
#include <cstdio>

#include "platform/LastError.h"

namespace sim {

namespace {

using platform::trace::EventKind;
using platform::trace::InterfaceIdentity;
using platform::trace::Trace;

// The recording's interfaces grouped into devices, in the order they were first seen.
std::vector<std::vector<std::uint32_t>> GroupDevices(const Trace& trace) {
    // Each group holds indices into trace.interfaces in rising order, and a new interface is
    // compared with the group's first member only. An index's position within its group becomes
    // the interface index on the replayed device, which Build relies on.
    std::vector<std::vector<std::uint32_t>> groups;
    for (std::uint32_t i = 0; i < trace.interfaces.size(); ++i) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& members) {
            return platform::trace::SameDevice(trace.interfaces[members.front()],
                                               trace.interfaces[i]);
        });
        if (group == groups.end()) {
            groups.push_back({i});
        } else {
            group->push_back(i);
        }
    }
    return groups;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Two digits, a space and the terminating zero fill the four characters exactly.
    char byte[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    // Removes the space after the last byte, so 0x08, 0xA1 becomes "08 A1"; empty input has none
    // to remove.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

// Diverge looks for "a write" at the start of this text to decide whether to print the bytes sent,
// so the wording must change in both places.
std::string RequestText(bool write, std::size_t interfaceIndex, std::uint8_t reportId) {
    char text[96];
    std::snprintf(text, sizeof text, "%s report 0x%02X on interface %zu",
                  write ? "a write of output" : "GET_REPORT for input", reportId, interfaceIndex);
    return text;
}

}  // namespace

ReplayDevice::ReplayDevice(UsbStrings strings, std::vector<InterfaceDescription> interfaces,
                           std::string name)
    : SimDevice(std::move(strings), std::move(interfaces)), name_(std::move(name)) {}

// Makes one device for each group from GroupDevices, taking the USB strings from the group's first
// interface. The descriptions are added in group order, so that they line up with the indices
// Build computes. All the devices share `name`.
Result<std::vector<std::shared_ptr<ReplayDevice>>> ReplayDevice::FromTrace(
    const Trace& trace, const std::string& name) {
    if (trace.interfaces.empty()) {
        return Error{name + ": the recording holds no device"};
    }
    std::vector<std::shared_ptr<ReplayDevice>> devices;
    for (const std::vector<std::uint32_t>& members : GroupDevices(trace)) {
        const InterfaceIdentity& first = trace.interfaces[members.front()];
        UsbStrings strings{first.manufacturer, first.product, first.serialNumber, first.signature};
        std::vector<InterfaceDescription> interfaces;
        for (std::uint32_t member : members) {
            interfaces.push_back(
                {trace.interfaces[member].attributes, trace.interfaces[member].reportDescriptor});
        }
        std::shared_ptr<ReplayDevice> device(
            new ReplayDevice(std::move(strings), std::move(interfaces), name));
        device->SetRecording(false);
        device->Build(trace, members);
        devices.push_back(std::move(device));
    }
    return devices;
}

// Turns the device's events into requests with what followed each: the input reports read
// after it, and a removal (followed by an arrival: a reset). Transfers that failed because the
// device had left are consequences of the removal and not requests of their own.
void ReplayDevice::Build(const Trace& trace, const std::vector<std::uint32_t>& members) {
    for (const platform::trace::TraceEvent& event : trace.events) {
        const auto member = std::find(members.begin(), members.end(), event.interface);
        if (member == members.end()) {
            continue;
        }
        const auto index = static_cast<std::size_t>(member - members.begin());
        // Looked up again for each event, since push_back may move the steps in memory.
        Step* last = steps_.empty() ? nullptr : &steps_.back();
        const bool gone = !event.ok && event.error == platform::ERROR_DEVICE_NOT_CONNECTED;
        switch (event.kind) {
            case EventKind::kWrite:
            case EventKind::kGetReport:
                if (!gone) {
                    const StepKind kind =
                        event.kind == EventKind::kWrite ? StepKind::kWrite : StepKind::kGetReport;
                    steps_.push_back({kind, index, event.report, event.ok, event.error, {}, {}});
                }
                break;
            case EventKind::kRead:
                // A successful read belongs to the latest request of this device, on whichever
                // interface that was. Reads before the first request have no step to hang on and
                // are kept in unasked_.
                if (event.ok) {
                    (last != nullptr ? last->answers : unasked_).emplace_back(index, event.report);
                }
                break;
            case EventKind::kRemoval:
                // A removal before the first request is not replayed, as there is no step to carry
                // it.
                if (last != nullptr) {
                    last->after = BusRequest::kLeave;
                }
                break;
            case EventKind::kArrival:
                // Only an arrival after a noted removal makes a reset; any other arrival changes
                // nothing.
                if (last != nullptr && last->after == BusRequest::kLeave) {
                    last->after = BusRequest::kReset;
                }
                break;
        }
    }
    // Queued before the host sends anything, since no request of its own would bring these reports
    // out.
    for (const auto& [index, report] : unasked_) {
        QueueInputReport(index, report);
    }
    // Needed here as well as in Carry, for a recording whose first requests are failed writes.
    ArmFailedWrites();
}

// Empty as long as the host follows the recording. Once it is set, OnOutputReport and
// OnGetInputReport ignore further requests, so the text describes the first difference.
std::string ReplayDevice::Divergence() const {
    std::lock_guard lock(Mutex());
    return divergence_;
}

void ReplayDevice::OnDivergence(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(Mutex());
    sink_ = std::move(sink);
}

// Failed writes count as soon as ArmFailedWrites has passed over them, which may be before the
// host sends them.
std::size_t ReplayDevice::RequestsDone() const {
    std::lock_guard lock(Mutex());
    return cursor_;
}

// Writes the recording has failing fail here too: the host's next write fails (a general
// failure) or never completes (a time-out) as it did.
void ReplayDevice::ArmFailedWrites() {
    // Takes a whole run of failed writes at once and moves the cursor past it, so the next report
    // compared is the one after the run. With steps good, timed out, failed, good, finishing the
    // first arms one stall and one failure and moves the cursor from 1 to 3. A failed GET_REPORT
    // ends the run; OnGetInputReport deals with it.
    while (cursor_ < steps_.size() && steps_[cursor_].kind == StepKind::kWrite &&
           !steps_[cursor_].ok) {
        if (steps_[cursor_].error == platform::ERROR_SEM_TIMEOUT) {
            StallWrites(1);
        } else {
            FailWrites(1);
        }
        ++cursor_;
    }
}

// Plays back what followed a matched request. The cursor moves first because ArmFailedWrites looks
// at the step after this one. The answers are queued before the leave or reset is requested, and
// RequestBus is told whether there were some. steps_ itself is not changed, so `step` stays valid
// for the caller.
void ReplayDevice::Carry(const Step& step) {
    ++cursor_;
    for (const auto& [index, report] : step.answers) {
        QueueInputReport(index, report);
    }
    RequestBus(step.after, !step.answers.empty());
    ArmFailedWrites();
}

void ReplayDevice::OnOutputReport(std::size_t interfaceIndex,
                                  std::span<const std::uint8_t> report) {
    if (!divergence_.empty()) {
        return;
    }
    const Step* step = cursor_ < steps_.size() ? &steps_[cursor_] : nullptr;
    // The kind, the interface and every byte must match, the length included. On a mismatch the
    // cursor stays on the expected step, which Diverge reports.
    if (step == nullptr || step->kind != StepKind::kWrite ||
        step->interfaceIndex != interfaceIndex ||
        !std::equal(step->report.begin(), step->report.end(), report.begin(), report.end())) {
        Diverge(RequestText(true, interfaceIndex, report.empty() ? 0 : report[0]), step, report);
        return;
    }
    Carry(*step);
}

std::optional<std::vector<std::uint8_t>> ReplayDevice::OnGetInputReport(std::size_t interfaceIndex,
                                                                        std::uint8_t reportId) {
    if (!divergence_.empty()) {
        return std::nullopt;
    }
    const Step* step = cursor_ < steps_.size() ? &steps_[cursor_] : nullptr;
    // For a GET_REPORT only the report ID can be compared, as the rest of the recorded bytes are
    // the device's answer. The ID is the first of them, so a step without bytes cannot match.
    if (step == nullptr || step->kind != StepKind::kGetReport ||
        step->interfaceIndex != interfaceIndex || step->report.empty() ||
        step->report[0] != reportId) {
        const std::uint8_t id[] = {reportId};
        Diverge(RequestText(false, interfaceIndex, reportId), step, id);
        return std::nullopt;
    }
    Carry(*step);
    // A request that failed in the recording is still carried out first, so the cursor moves on
    // and its input reports and bus change follow.
    if (!step->ok) {
        return std::nullopt;
    }
    return step->report;
}

// Notes where the host parted from the recording and tells the sink.
void ReplayDevice::Diverge(const std::string& sent, const Step* expected,
                           std::span<const std::uint8_t> sentBytes) {
    // Counts from 1: with 10 steps and the cursor at 4 it says request 5 of 10. A request after
    // the end gives 11 of 10, together with the "nothing more" line below.
    std::string text = "replay of " + name_ + ": request " + std::to_string(cursor_ + 1) + " of " +
                       std::to_string(steps_.size()) + " differs from the recording\n";
    if (expected == nullptr) {
        text += "  recorded: nothing more (the recording ends here)\n";
    } else {
        const bool write = expected->kind == StepKind::kWrite;
        const std::uint8_t id = expected->report.empty() ? 0 : expected->report[0];
        text += "  recorded: " + RequestText(write, expected->interfaceIndex, id) +
                (write ? ": " + Hex(expected->report) : std::string{}) + "\n";
    }
    text += "  sent:     " + sent +
            (sent.starts_with("a write") ? ": " + Hex(sentBytes) : std::string{}) + "\n";
    if (expected != nullptr && expected->kind == StepKind::kWrite && sent.starts_with("a write")) {
        // Stops at the end of the shorter report, so a missing tail counts as a difference:
        // recorded 08 20 05 against sent 08 20 gives byte 2, counted from 0. Identical bytes, as
        // when only the interface differs, add no line.
        const auto [at, sentAt] = std::mismatch(expected->report.begin(), expected->report.end(),
                                                sentBytes.begin(), sentBytes.end());
        if (at != expected->report.end() || sentAt != sentBytes.end()) {
            text += "  first difference at byte " +
                    std::to_string(static_cast<std::size_t>(at - expected->report.begin())) + "\n";
        }
    }
    // Never empty at this point, so storing it is also what stops the replay. It is stored before
    // the sink is called.
    divergence_ = text;
    if (sink_) {
        sink_(text);
    } else {
        std::fputs(text.c_str(), stderr);
    }
}

}  // namespace sim
