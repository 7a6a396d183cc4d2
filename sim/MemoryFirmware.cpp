// SPDX-License-Identifier: MIT
#include "sim/MemoryFirmware.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

namespace sim {

namespace {

// Plays the memory side of a chip's firmware: an output report is decoded by the framing in use
// into a memory request, which is then applied to the EEPROM, register space or regions and
// answered if it asks for it. The decoder's context carries over from one framing 0 request to the
// next, so requests must be handled in order of arrival. The serial number takes another path: it
// is copied out of the EEPROM when the device is plugged in, and string queries read that copy.
constexpr std::uint8_t kErased = 0xFF;

// Memory types 3 and 4: regions of their own in framing 0, register files in framing 1.
std::vector<std::uint8_t> Region(MemoryFraming framing) {
    return std::vector<std::uint8_t>(
        framing == MemoryFraming::kFraming0 ? kFraming0RegionSize : kRegisterFileSize, 0);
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
      region3_(Region(framing)),
      region4_(Region(framing)) {}

std::span<std::uint8_t> MemoryFirmware::Memory(unsigned type) {
    switch (type) {
        case 0:
            return eeprom_.Bytes();
        // Both types share one storage, so a write through type 1 is seen through type 2.
        case 1:
        case 2:
            return registers_;
        case 3:
            return region3_;
        case 4:
            return region4_;
        default:
            return {};
    }
}

MemoryStore* MemoryFirmware::Store(unsigned type) {
    // Only the EEPROM is a MemoryStore; the other memories are plain vectors and have no store to
    // offer.
    return type == 0 ? &eeprom_ : nullptr;
}

void MemoryFirmware::SetPlainReadMemory(unsigned memoryType) {
    std::lock_guard lock(Mutex());
    framing0_.plainReadMemory = memoryType;
}

void MemoryFirmware::ProtectRange(unsigned memoryType, std::uint32_t first, std::uint32_t last) {
    std::lock_guard lock(Mutex());
    // Ranges add up, and both ends are included.
    protected_.push_back({memoryType, first, last});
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
    std::optional<MemoryRequest> request;
    if (framing_ == MemoryFraming::kFraming0) {
        request = DecodeFraming0(report, framing0_);
        // Set after decoding, so that the decoder still sees the byte of the request before this
        // one. A report of five bytes or fewer clears it.
        framing0_.previousTail = report.size() > 5 ? std::optional(report[5]) : std::nullopt;
    } else {
        request = DecodeFraming1(report);
    }
    if (request.has_value()) {
        CarryOut(*request);
    }
}

void MemoryFirmware::OnOtherOutputReport(std::size_t /*interfaceIndex*/,
                                         std::span<const std::uint8_t> /*report*/) {}

void MemoryFirmware::CarryOut(const MemoryRequest& request) {
    std::span<std::uint8_t> memory = Memory(request.memoryType);
    // An unknown memory type gets no answer. The check also keeps the remainder below from
    // dividing by zero.
    if (memory.empty()) {
        return;
    }
    auto at = [&](std::size_t offset) -> std::uint8_t& {
        // Wraps at the memory's size: in a 0x4000-byte memory, address 0x3FFF with offset 1
        // reaches byte 0.
        return memory[(request.address + offset) % memory.size()];
    };
    for (std::size_t i = 0; i < request.payload.size(); ++i) {
        const auto address = static_cast<std::uint32_t>(request.address + i);
        // Checked for each byte, so a write can be carried out in part: with 0x80 to 0xFF
        // protected, four bytes from 0x7E change only 0x7E and 0x7F.
        const bool locked = std::any_of(protected_.begin(), protected_.end(), [&](const auto& r) {
            return r.memoryType == request.memoryType && address >= r.first && address <= r.last;
        });
        if (!locked) {
            at(i) = request.payload[i];
        }
    }
    // The payload is stored before the answer is built, so the answer shows what the memory holds
    // afterwards, protected bytes unchanged.
    if (!request.answered) {
        return;
    }
    std::vector<std::uint8_t> answer(Interface(0).caps.inputReportLength, 0);
    if (answer.empty()) {
        return;
    }
    answer[0] = AnswerId();
    // Cut to the report: with 64 bytes, offset 4 and 62 bytes asked for, end is 64 and 60 bytes
    // are copied. Positions outside the copied part stay 0, apart from the report ID.
    const std::size_t end = std::min(answer.size(), request.answerOffset + request.answerLength);
    for (std::size_t i = request.answerOffset; i < end; ++i) {
        answer[i] = at(i - request.answerOffset);
    }
    Answer(0, answer, request.answerOffset, request.answerLength);
}

}  // namespace sim

namespace sim {

std::optional<std::u16string> MemoryFirmware::IndexedString(std::uint32_t index) const {
    constexpr std::uint32_t kSerialNumberIndex = 3;
    if (index == kSerialNumberIndex) {
        std::lock_guard lock(Mutex());
        if (serialAtStart_.has_value()) {
            return serialAtStart_;
        }
    }
    return SimDevice::IndexedString(index);
}

void MemoryFirmware::OnPluggedIn() {
    CopyStringsFromEeprom();
}

void MemoryFirmware::CopyStringsFromEeprom() {
    // EepromSerialNumber locks the same mutex again on this thread, so this relies on Mutex()
    // being recursive.
    std::lock_guard lock(Mutex());
    serialAtStart_ = EepromSerialNumber();
}

// A valid image (marker 0x4C) with layout fields ("S" or "s", version 1 or more) points at the
// descriptor in bytes 56-57: its length, type 3 and the characters little-endian.
std::optional<std::u16string> MemoryFirmware::EepromSerialNumber() const {
    std::lock_guard lock(Mutex());
    const std::span<const std::uint8_t> e = eeprom_.Bytes();
    // The size test comes first because the fixed offsets read here and below go up to 57.
    if (e.size() < 64 || e[0] != 0x4C || (e[41] != 'S' && e[41] != 's') || e[42] == 0) {
        return std::nullopt;
    }
    const std::size_t at = e[56] | (std::size_t{e[57]} << 8U);
    // Offset 0 counts as no descriptor, and the length and type bytes must both lie inside the
    // EEPROM before they are read.
    if (at == 0 || at + 2 > e.size()) {
        return std::nullopt;
    }
    const std::size_t length = e[at];
    // The length includes its own two header bytes, so 10 means four characters and 2 an empty
    // string. An odd length would make the loop read one byte past the descriptor.
    if (e[at + 1] != 3 || length < 2 || length % 2 != 0 || at + length > e.size()) {
        return std::nullopt;
    }
    std::u16string text;
    for (std::size_t i = at + 2; i < at + length; i += 2) {
        text.push_back(static_cast<char16_t>(e[i] | (e[i + 1] << 8U)));
    }
    return text;
}

}  // namespace sim
