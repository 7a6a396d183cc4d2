#include "sim/MemoryFirmware.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint8_t kErased = 0xFF;

std::vector<std::uint8_t> Region3(MemoryFraming framing) {
    return std::vector<std::uint8_t>(
        framing == MemoryFraming::kFraming0 ? kFraming0Region3Size : kRegisterFileSize, 0);
}

std::vector<std::uint8_t> Region4(MemoryFraming framing) {
    // In framing 0 memory type 4 is the register space; see Memory().
    return std::vector<std::uint8_t>(framing == MemoryFraming::kFraming0 ? 0 : kRegisterFileSize,
                                     0);
}

}  // namespace

MemoryFirmware::MemoryFirmware(MemoryFraming framing, std::size_t eepromSize, UsbStrings strings,
                               std::vector<InterfaceDescription> interfaces)
    : SimDevice(std::move(strings), std::move(interfaces)),
      framing_(framing),
      eeprom_(eepromSize, kErased),
      registers_(
          framing == MemoryFraming::kFraming0 ? kFraming0DataSpaceSize : kFraming1RegisterSpaceSize,
          0),
      region3_(Region3(framing)),
      region4_(Region4(framing)) {}

MemoryFirmware::~MemoryFirmware() {
    // Saved here, while the memories still exist; the base class cannot reach them any more.
    SaveAttachedFiles();
}

std::span<std::uint8_t> MemoryFirmware::Memory(unsigned type) {
    switch (type) {
        case 0:
            return eeprom_;
        case 1:
        case 2:
            return registers_;
        case 3:
            return region3_;
        case 4:
            return framing_ == MemoryFraming::kFraming0 ? std::span<std::uint8_t>(registers_)
                                                        : std::span<std::uint8_t>(region4_);
        default:
            return {};
    }
}

std::uint8_t MemoryFirmware::AnswerId() const noexcept {
    return framing_ == MemoryFraming::kFraming0 ? kFraming0AnswerId : kFraming1AnswerId;
}

void MemoryFirmware::OnOutputReport(std::size_t interfaceIndex,
                                    std::span<const std::uint8_t> report) {
    const std::uint8_t requestId =
        framing_ == MemoryFraming::kFraming0 ? kFraming0RequestId : kFraming1RequestId;
    if (interfaceIndex != 0 || report.empty() || report[0] != requestId) {
        OnOtherOutputReport(interfaceIndex, report);
        return;
    }
    const auto request =
        framing_ == MemoryFraming::kFraming0 ? DecodeFraming0(report) : DecodeFraming1(report);
    if (request.has_value()) {
        CarryOut(*request);
    }
}

void MemoryFirmware::OnOtherOutputReport(std::size_t /*interfaceIndex*/,
                                         std::span<const std::uint8_t> /*report*/) {}

void MemoryFirmware::CarryOut(const MemoryRequest& request) {
    std::span<std::uint8_t> memory = Memory(request.memoryType);
    if (memory.empty()) {
        return;
    }
    auto at = [&](std::size_t offset) -> std::uint8_t& {
        return memory[(request.address + offset) % memory.size()];
    };
    for (std::size_t i = 0; i < request.payload.size(); ++i) {
        at(i) = request.payload[i];
    }
    if (!request.answered) {
        return;
    }
    std::vector<std::uint8_t> answer(Interface(0).caps.inputReportLength, 0);
    if (answer.empty()) {
        return;
    }
    answer[0] = AnswerId();
    const std::size_t end = std::min(answer.size(), request.answerOffset + request.answerLength);
    for (std::size_t i = request.answerOffset; i < end; ++i) {
        answer[i] = at(i - request.answerOffset);
    }
    Answer(0, answer);
}

}  // namespace sim
