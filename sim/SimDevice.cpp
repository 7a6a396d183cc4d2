// SPDX-License-Identifier: MIT
#include "sim/SimDevice.h"

#include <algorithm>
#include <array>

#include "platform/hid/ReportDescriptor.h"

namespace sim {

namespace {

// Simulates the device end of a HID link. BeginWrite draws a write fault; DeliverOutput then
// resets the per-request answer state and runs the firmware hook, which replies through Answer.
// Answer applies the faults and queues the reply with an arrival time, and TakeInput hands it out
// once that time has come. Completed exchanges are counted and may raise a bus request, which the
// transport collects with TakeBusRequest after the transfer. One mutex guards the changing state;
// it is recursive because hooks run with it held and call Answer, which locks again.
std::u16string CutUsbString(std::u16string text) {
    if (text.size() > kMaxUsbStringLength) {
        text.resize(kMaxUsbStringLength);
    }
    return text;
}

// Run once by the constructor, so the stored strings fit a descriptor: 126 characters take 252
// bytes, and the two header bytes make 254, within what one length byte can express. An absent
// signature stays absent and does not turn into an empty string.
UsbStrings CutUsbStrings(UsbStrings strings) {
    strings.manufacturer = CutUsbString(std::move(strings.manufacturer));
    strings.product = CutUsbString(std::move(strings.product));
    strings.serialNumber = CutUsbString(std::move(strings.serialNumber));
    if (strings.signature.has_value()) {
        strings.signature = CutUsbString(std::move(*strings.signature));
    }
    return strings;
}

// A consumer-control report as an audio device sends it when a button is pressed: the button
// reports take turns, each pressing its buttons in turn (one bit in byte 1), the rest zero.
std::vector<std::uint8_t> ForeignReport(std::size_t sequence, std::uint16_t length) {
    const ButtonReport& button = kButtonReports[sequence % kButtonReports.size()];
    std::vector<std::uint8_t> report(length, 0);
    // The length comes from the interface's descriptor, so a report may have room for the ID
    // alone; each byte is written only if it exists.
    if (!report.empty()) {
        report[0] = button.reportId;
    }
    if (report.size() > 1) {
        // Dividing by the number of button reports gives the round, which picks the button.
        // Sequence 0 gives report 1 with 0x01, 1 gives report 2 with 0x01, 2 gives report 1 with
        // 0x02, 4 gives report 1 with 0x04, and 5 gives report 2 with 0x01 again, as it has just
        // two buttons.
        const std::size_t pressed = (sequence / kButtonReports.size()) % button.buttons;
        report[1] = static_cast<std::uint8_t>(1U << pressed);
    }
    return report;
}

// The interface as the HID stack presents it: the capabilities of the descriptor's one
// top-level collection.
HidInterface Present(InterfaceDescription description) {
    HidInterface presented{
        .attributes = description.attributes,
        .reportDescriptor = std::move(description.reportDescriptor),
        .caps = {},
        .descriptorProblem = {},
    };
    platform::hid::ParsedDescriptor parsed;
    std::string error;
    // The parser reads the descriptor from `presented`, because the parameter's own vector has
    // been moved from by now. A problem is stored as text and not thrown, so the device can still
    // be constructed and Plug is what turns it away.
    if (!platform::hid::ParseReportDescriptor(presented.reportDescriptor, parsed, error)) {
        presented.descriptorProblem = "malformed report descriptor: " + error;
    } else if (parsed.collections.size() != 1) {
        presented.descriptorProblem = "the report descriptor holds " +
                                      std::to_string(parsed.collections.size()) +
                                      " top-level collections, not one";
    } else {
        presented.caps = parsed.collections.front().caps;
    }
    return presented;
}

// Keeps the order of the descriptions: a position in this vector is the interface index used for
// the queues, the recording and the paths.
std::vector<HidInterface> Present(std::vector<InterfaceDescription> descriptions) {
    std::vector<HidInterface> interfaces;
    interfaces.reserve(descriptions.size());
    for (InterfaceDescription& description : descriptions) {
        interfaces.push_back(Present(std::move(description)));
    }
    return interfaces;
}

}  // namespace

// The queues are sized from interfaces_, so interfaces_ must stay declared before inputQueues_ in
// the class; members are initialized in declaration order, not in the order written here.
SimDevice::SimDevice(UsbStrings strings, std::vector<InterfaceDescription> interfaces)
    : strings_(CutUsbStrings(std::move(strings))),
      interfaces_(Present(std::move(interfaces))),
      inputQueues_(interfaces_.size()) {}

SimDevice::~SimDevice() = default;

std::optional<std::u16string> SimDevice::IndexedString(std::uint32_t index) const {
    switch (index) {
        case 0:
            // String 0 is a list of language IDs, not text; its single entry 0x0409 is US English.
            return std::u16string(1, u'\u0409');
        case 1:
            return strings_.manufacturer;
        case 2:
            return strings_.product;
        case 3:
            // An empty serial number means there is none, so the request fails. Manufacturer and
            // product are returned even when empty.
            if (strings_.serialNumber.empty()) {
                return std::nullopt;
            }
            return strings_.serialNumber;
        case kSignatureStringIndex:
            return strings_.signature;
        default:
            return std::nullopt;
    }
}

std::span<std::uint8_t> SimDevice::Memory(unsigned /*type*/) {
    return {};
}

// ---- Memory files ----

std::string SimDevice::MemoryName(unsigned type) const {
    switch (type) {
        case 0:
            return "EEPROM";
        case 1:
            return "register space";
        default:
            return "memory type " + std::to_string(type);
    }
}

MemoryStore* SimDevice::Store(unsigned /*type*/) {
    return nullptr;
}

Result<> SimDevice::AttachMemoryFile(unsigned type, const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    MemoryStore* store = Store(type);
    // The two cases get different messages: a type with no bytes at all gives "the device has no
    // register space", while one that Memory shows but no store backs "cannot be kept in a file".
    if (store == nullptr || store->Size() == 0) {
        return Error{Memory(type).empty()
                         ? "the device has no " + MemoryName(type)
                         : "the device's " + MemoryName(type) + " cannot be kept in a file"};
    }
    return store->AttachFile(path, MemoryName(type));
}

// ---- Input reports ----

void SimDevice::QueueInputReport(std::size_t interfaceIndex, std::span<const std::uint8_t> report) {
    std::lock_guard lock(mutex_);
    QueueLocked(interfaceIndex, report, Duration{0});
}

// The caller holds the mutex. An interface index out of range throws std::out_of_range from at().
void SimDevice::QueueLocked(std::size_t interfaceIndex, std::span<const std::uint8_t> report,
                            Duration delay) {
    auto& queue = inputQueues_.at(interfaceIndex);
    Duration due = platform::CurrentClock().Now() + delay;
    if (!queue.empty()) {
        // Keeps due times from falling along the queue, so TakeInput and NextInputDue need to look
        // at the front alone. With a report due at 150 at the back, one queued at time 110 without
        // delay also becomes due at 150.
        due = std::max(due, queue.back().due);
    }
    queue.push_back({std::vector<std::uint8_t>(report.begin(), report.end()), due});
}

// Counts reports that are not due yet as well.
std::size_t SimDevice::QueuedInputReports(std::size_t interfaceIndex) const {
    std::lock_guard lock(mutex_);
    return inputQueues_.at(interfaceIndex).size();
}

void SimDevice::QueueForeignReports(std::size_t count, std::size_t interfaceIndex) {
    std::lock_guard lock(mutex_);
    QueueForeignLocked(count, interfaceIndex, Duration{0});
}

void SimDevice::QueueForeignLocked(std::size_t count, std::size_t interfaceIndex, Duration delay) {
    const std::uint16_t length = interfaces_.at(interfaceIndex).caps.inputReportLength;
    if (length == 0) {
        return;  // the interface has no input report to send them in
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The sequence number runs on across calls and interfaces, so the buttons keep rotating
        // and do not restart with each batch.
        QueueLocked(interfaceIndex, ForeignReport(foreignSequence_++, length), delay);
    }
}

void SimDevice::SetForeignReportsBeforeAnswer(std::size_t count) {
    std::lock_guard lock(mutex_);
    foreignBeforeAnswer_ = count;
}

void SimDevice::Answer(std::size_t interfaceIndex, std::span<const std::uint8_t> report,
                       std::size_t dataOffset, std::optional<std::size_t> dataLength) {
    std::lock_guard lock(mutex_);
    // A stopped device sends nothing for the request, not even the foreign reports. A bad
    // interface index is ignored here, before QueueLocked could throw on it.
    if (faults_.Stopped() || interfaceIndex >= interfaces_.size()) {
        return;
    }
    // Firmware may answer one request with several reports. The draws below happen for the first
    // one, and the rest reuse the stored decisions until DeliverOutput resets them for the next
    // request.
    if (!requestAnswered_) {
        // The first answer to a request decides what the faults do to its answers.
        requestAnswered_ = true;
        dropThisAnswer_ = faults_.TakeDroppedAnswer();
        thisAnswerDelay_ = faults_.TakeAnswerDelay();
        // Noise corrupts a byte of the answer's data, or of what follows the report ID.
        std::size_t length = dataLength.value_or(report.size());
        // If the named data range is empty or starts past the end, the noise covers everything
        // after the report ID. The length set here is one too many and is cut to the room below: a
        // 64-byte report gives offset 1 and 63 data bytes.
        if (dataOffset >= report.size() || length == 0) {
            dataOffset = 1;
            length = report.size();
        }
        // The comparison keeps the unsigned subtraction from wrapping for a report of one byte or
        // none. With 64 bytes, offset 4 and a stated length of 100, the room is 60 and so is
        // dataBytes.
        const std::size_t room = report.size() > dataOffset ? report.size() - dataOffset : 0;
        const std::size_t dataBytes = std::min(length, room);
        const NoiseDraw noise = faults_.TakeNoise(dataBytes);
        switch (noise.fault) {
            case NoiseFault::kNone:
                break;
            case NoiseFault::kDropped:
                dropThisAnswer_ = true;
                break;
            case NoiseFault::kLate:
                // Takes the longer of the two delays, so noise cannot shorten one that
                // DelayAnswers asked for.
                thisAnswerDelay_ = std::max<Duration>(thisAnswerDelay_, kNoiseLateAnswer);
                break;
            case NoiseFault::kCorrupted:
                if (dataBytes > 0) {
                    // The drawn byte counts from the start of the data; the stored offset counts
                    // from the start of the report. Offset 4 and data byte 10 give 14.
                    corruptThisAnswer_ = dataOffset + noise.dataByte;
                }
                break;
        }
    }
    // Queued before the drop is checked, so the host still sees the foreign reports when the
    // answer itself is lost. They share the answer's delay.
    QueueForeignLocked(foreignBeforeAnswer_, interfaceIndex, thisAnswerDelay_);
    if (dropThisAnswer_) {
        return;
    }
    // The offset was drawn for the first answer, and a later one to the same request may be
    // shorter, so it is checked against this report. Inverting all eight bits guarantees a changed
    // byte: 0x5A becomes 0xA5.
    if (corruptThisAnswer_.has_value() && *corruptThisAnswer_ < report.size()) {
        std::vector<std::uint8_t> corrupted(report.begin(), report.end());
        corrupted[*corruptThisAnswer_] = static_cast<std::uint8_t>(~corrupted[*corruptThisAnswer_]);
        QueueLocked(interfaceIndex, corrupted, thisAnswerDelay_);
        return;
    }
    QueueLocked(interfaceIndex, report, thisAnswerDelay_);
}

// ---- Timing and faults ----

void SimDevice::SetLatency(Duration latency) {
    std::lock_guard lock(mutex_);
    latency_ = latency;
}

SimDevice::Duration SimDevice::Latency() const {
    std::lock_guard lock(mutex_);
    return latency_;
}

void SimDevice::DropAnswers(unsigned count, unsigned afterReports) {
    std::lock_guard lock(mutex_);
    faults_.DropAnswers(count, afterReports);
}

void SimDevice::DelayAnswers(unsigned count, Duration delay, unsigned afterReports) {
    std::lock_guard lock(mutex_);
    faults_.DelayAnswers(count, delay, afterReports);
}

void SimDevice::FailQuery(QueryFault step, std::optional<std::size_t> interfaceIndex) {
    std::lock_guard lock(mutex_);
    faults_.FailQuery(step, interfaceIndex);
}

bool SimDevice::QueryFails(QueryFault step, std::size_t interfaceIndex) const {
    std::lock_guard lock(mutex_);
    return faults_.QueryFails(step, interfaceIndex);
}

void SimDevice::FailWrites(unsigned count, unsigned afterReports) {
    std::lock_guard lock(mutex_);
    faults_.FailWrites(count, afterReports);
}

void SimDevice::SetNoise(double probability, std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    faults_.SetNoise(probability, seed);
}

void SimDevice::StallWrites(unsigned count) {
    std::lock_guard lock(mutex_);
    faults_.StallWrites(count);
}

void SimDevice::FailReads(unsigned count, platform::ErrorCode code) {
    std::lock_guard lock(mutex_);
    faults_.FailReads(count, code);
}

void SimDevice::RemoveAfterReports(unsigned count) {
    std::lock_guard lock(mutex_);
    faults_.RemoveAfterReports(count);
    // A count of 0 is due at once. CountReport runs only after an exchange, so the request to
    // leave has to be raised here.
    if (faults_.RemovalDue()) {
        busRequest_ = BusRequest::kLeave;
    }
}

void SimDevice::StopAnswering(bool stopped) {
    std::lock_guard lock(mutex_);
    faults_.StopAnswering(stopped);
}

// Clears the fault plan alone: latency, the foreign reports before answers and a bus request
// already raised stay as they are.
void SimDevice::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.Clear();
}

// ---- Recording ----

std::vector<RecordedReport> SimDevice::Recording() const {
    // Returns a copy made under the lock, so the caller can walk through it while transfers go on.
    std::lock_guard lock(mutex_);
    return recording_;
}

void SimDevice::ClearRecording() {
    std::lock_guard lock(mutex_);
    recording_.clear();
}

void SimDevice::SetRecording(bool on) {
    std::lock_guard lock(mutex_);
    recordingOn_ = on;
}

// The caller holds the mutex. The bytes are copied, so the entry does not depend on the caller's
// buffer.
void SimDevice::Record(ReportDirection direction, std::size_t interfaceIndex,
                       std::span<const std::uint8_t> bytes, bool delivered) {
    if (recordingOn_) {
        recording_.push_back({direction, interfaceIndex,
                              std::vector<std::uint8_t>(bytes.begin(), bytes.end()), delivered});
    }
}

// ---- Default firmware: takes everything, answers nothing ----

void SimDevice::OnOutputReport(std::size_t /*interfaceIndex*/,
                               std::span<const std::uint8_t> /*report*/) {}

std::optional<std::vector<std::uint8_t>> SimDevice::OnGetInputReport(std::size_t /*interfaceIndex*/,
                                                                     std::uint8_t /*reportId*/) {
    return std::nullopt;
}

// ---- Transport side ----

WriteFault SimDevice::BeginWrite(std::size_t interfaceIndex, std::span<const std::uint8_t> report) {
    std::lock_guard lock(mutex_);
    const WriteFault fault = faults_.TakeWriteFault();
    // A faulty write is recorded here as undelivered, since it does not reach DeliverOutput. A
    // good one is left for DeliverOutput to record, so it does not appear twice.
    if (fault != WriteFault::kNone) {
        Record(ReportDirection::kOut, interfaceIndex, report, false);
    }
    return fault;
}

void SimDevice::DeliverOutput(std::size_t interfaceIndex, std::span<const std::uint8_t> report) {
    std::lock_guard lock(mutex_);
    Record(ReportDirection::kOut, interfaceIndex, report);
    // A device that stopped answering still takes the report: it is recorded as delivered and
    // counted, but the firmware does not see it.
    if (!faults_.Stopped()) {
        // Must come before the hook, or the answers would inherit the drop, delay or corruption
        // drawn for the previous request.
        requestAnswered_ = false;
        dropThisAnswer_ = false;
        thisAnswerDelay_ = Duration{0};
        corruptThisAnswer_.reset();
        OnOutputReport(interfaceIndex, report);
    }
    // Counted after the hook, so the faults that Answer draws inside it see the count without this
    // report.
    CountReport();
}

SimDevice::ReadResult SimDevice::TakeInput(std::size_t interfaceIndex) {
    std::lock_guard lock(mutex_);
    auto& queue = inputQueues_.at(interfaceIndex);
    // A report still on its way looks the same to the caller as an empty queue; NextInputDue tells
    // the two apart.
    if (queue.empty() || queue.front().due > platform::CurrentClock().Now()) {
        return {};
    }
    // A read fault is drawn only when a report could be delivered, and it leaves that report at
    // the front for the next read.
    if (auto error = faults_.TakeReadFault()) {
        return {std::nullopt, error};
    }
    ReadResult result{std::move(queue.front().bytes), std::nullopt};
    queue.pop_front();
    Record(ReportDirection::kIn, interfaceIndex, *result.report);
    CountReport();
    return result;
}

std::optional<SimDevice::Duration> SimDevice::NextInputDue(std::size_t interfaceIndex) const {
    std::lock_guard lock(mutex_);
    const auto& queue = inputQueues_.at(interfaceIndex);
    if (queue.empty()) {
        return std::nullopt;
    }
    return queue.front().due;
}

std::optional<std::vector<std::uint8_t>> SimDevice::GetInput(std::size_t interfaceIndex,
                                                             std::uint8_t reportId) {
    std::lock_guard lock(mutex_);
    if (faults_.Stopped()) {
        return std::nullopt;
    }
    // The reply goes straight back to the host without passing through Answer, so the drop, delay
    // and noise decisions made there do not touch it.
    auto report = OnGetInputReport(interfaceIndex, reportId);
    if (report.has_value()) {
        Record(ReportDirection::kGetReport, interfaceIndex, *report);
        CountReport();
    }
    return report;
}

void SimDevice::CountReport() {
    if (faults_.CountReport()) {
        // Overwrites a reset the firmware asked for during the same transfer: removal wins.
        busRequest_ = BusRequest::kLeave;
    }
}

BusRequest SimDevice::TakeBusRequest() {
    std::lock_guard lock(mutex_);
    // Queues on all interfaces must be empty, foreign reports and late answers included, before a
    // request made with `afterAnswers` is released.
    const bool answered = std::all_of(inputQueues_.begin(), inputQueues_.end(),
                                      [](const auto& queue) { return queue.empty(); });
    // An immediate request goes first and the pending one stays for a later call. Handing a
    // request out also clears it, so it is carried out once.
    if (busRequest_ == BusRequest::kNone && answered) {
        busRequest_ = std::exchange(pendingBusRequest_, BusRequest::kNone);
    }
    return std::exchange(busRequest_, BusRequest::kNone);
}

void SimDevice::Attach() {
    std::lock_guard lock(mutex_);
    OnPluggedIn();
}

void SimDevice::Detach() {
    std::lock_guard lock(mutex_);
    for (auto& queue : inputQueues_) {
        queue.clear();
    }
    faults_.RemovalDone();
    // A reset still waiting for its answers to be read is dropped; otherwise the queues just
    // emptied would release it after the device has already left.
    pendingBusRequest_ = BusRequest::kNone;
    OnUnplugged();
}

}  // namespace sim
