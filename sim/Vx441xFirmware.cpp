// SPDX-License-Identifier: MIT
#include "sim/Vx441xFirmware.h"

#include <algorithm>
#include <mutex>
#include <string_view>

namespace sim {

namespace {

// Plays the device side of a chip that starts from its EEPROM. Boot reads the patch version and
// the layout from memory 0, puts the version into the registers of memory 1 and decides whether
// the firmware covers the write cycle. CarryOut relies on that decision: it drops the data of a
// write that comes too early and asks for a bus reset when the reset value is written. I2C
// requests take a separate path, from the output report to the simulated bus and back as an input
// report.
constexpr std::uint8_t kValidMarker = 0x4C;
constexpr std::size_t kPatchMarker = 20;
constexpr std::size_t kVersionPointer = 21;
constexpr std::size_t kFullFirmwareSignature = 2;
// The length is given because a view made from the bare literal would stop before the zero byte:
// 12 characters plus that byte make 13.
constexpr std::string_view kFullFirmwareText{"(C) VELISANT\0", 13};
constexpr std::uint32_t kPatchControlRegister = 0x1000;
constexpr std::uint8_t kPatchBit = 0x80;

constexpr std::uint8_t kI2cOptionBits = 0xC0;
constexpr std::size_t kI2cHeader = 5;

// Low byte first: 0x34, 0x12 gives 0x1234. The caller must make sure that at + 1 lies inside the
// memory.
std::uint16_t Word(std::span<const std::uint8_t> memory, std::size_t at) {
    return static_cast<std::uint16_t>(memory[at] | (memory[at + 1] << 8U));
}

bool HoldsFullFirmware(std::span<const std::uint8_t> e) {
    return std::equal(kFullFirmwareText.begin(), kFullFirmwareText.end(),
                      e.begin() + kFullFirmwareSignature,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

Vx441xFirmware::Vx441xFirmware(std::size_t eepromSize, UsbStrings strings,
                               std::vector<InterfaceDescription> interfaces,
                               Vx441xFirmwareSetup setup)
    : MemoryFirmware(MemoryFraming::kFraming1, eepromSize, std::move(strings),
                     std::move(interfaces)),
      setup_(setup) {
    bus_.AddDevice(kCodecAddress);
    bus_.AddDevice(kClockAddress);
}

std::uint8_t Vx441xFirmware::LastI2cOptions() const {
    std::lock_guard lock(Mutex());
    return lastI2cOptions_;
}

unsigned Vx441xFirmware::LostWrites() const {
    std::lock_guard lock(Mutex());
    return lostWrites_;
}

void Vx441xFirmware::Boot() {
    std::lock_guard lock(Mutex());
    CopyStringsFromEeprom();
    std::span<std::uint8_t> registers = Memory(1);
    const std::array<std::uint8_t, 3> patch = PatchVersionFromEeprom();
    if (setup_.patchVersionRegister + patch.size() <= registers.size()) {
        std::copy(patch.begin(), patch.end(), registers.begin() + setup_.patchVersionRegister);
    }
    registers[kPatchControlRegister] &= static_cast<std::uint8_t>(~kPatchBit);
    const std::span<const std::uint8_t> e = Memory(0);
    const bool currentLayout = e.size() > 42 && e[0] == kValidMarker && e[41] == 'S' && e[42] >= 3;
    // Without a usable version block patch[0] is 0, so an EEPROM with the current layout then
    // counts as covering its cycle.
    coversWriteCycle_ = setup_.waitsForWriteCycle || (currentLayout && patch[0] != 9);
    cycleEnds_.reset();
}

std::array<std::uint8_t, 3> Vx441xFirmware::PatchVersionFromEeprom() {
    const std::span<const std::uint8_t> e = Memory(0);
    // The size test comes first, so the marker bytes and the pointer can be read without further
    // checks.
    if (e.size() < 64 || e[0] != kValidMarker ||
        (e[kPatchMarker] != 'P' && !HoldsFullFirmware(e))) {
        return {};
    }
    const std::size_t at = Word(e, kVersionPointer);
    // In 64 bytes a pointer of 61 is the last that fits, as 61 + 3 = 64.
    if (at == 0 || at + 3 > e.size()) {
        return {};
    }
    return {e[at], e[at + 1], e[at + 2]};
}

void Vx441xFirmware::CarryOut(const MemoryRequest& request) {
    if (WriteLostInCycle(request)) {
        MemoryRequest lost = request;
        lost.payload = {};
        MemoryFirmware::CarryOut(lost);
        return;
    }
    MemoryFirmware::CarryOut(request);
    const bool registerWrite =
        request.write && (request.memoryType == 1 || request.memoryType == 2);
    // This order keeps the subtraction from wrapping. Four bytes written at 0x3FE reach 0x401, so
    // payload[2] is the byte for 0x400.
    if (registerWrite && request.address <= kResetRegister &&
        kResetRegister < request.address + request.payload.size() &&
        request.payload[kResetRegister - request.address] == kResetValue) {
        RequestBus(BusRequest::kReset);  // it boots again when it is back on the bus
    }
}

// A write to the EEPROM starts its write cycle; a further write before the cycle ends is lost
// unless the firmware covers the cycle. A read is answered once the cycle is over.
bool Vx441xFirmware::WriteLostInCycle(const MemoryRequest& request) {
    if (request.memoryType != 0 || coversWriteCycle_) {
        return false;
    }
    if (!request.write || request.payload.empty()) {
        cycleEnds_.reset();
        return false;
    }
    const Duration now = platform::CurrentClock().Now();
    // A lost write does not prolong the cycle: with writes at 0, 3 and 6 ms the second is lost,
    // and the third starts a new cycle that ends at 11 ms.
    if (cycleEnds_.has_value() && now < *cycleEnds_) {
        ++lostWrites_;
        return true;
    }
    cycleEnds_ = now + kWriteCycle;
    return false;
}

void Vx441xFirmware::OnOtherOutputReport(std::size_t interfaceIndex,
                                         std::span<const std::uint8_t> report) {
    // CarryOutI2c reads the first five bytes unchecked, so shorter reports must stop here.
    if (interfaceIndex == 0 && report.size() >= kI2cHeader && report[0] == kI2cRequestId) {
        CarryOutI2c(report);
    }
}

void Vx441xFirmware::CarryOutI2c(std::span<const std::uint8_t> report) {
    lastI2cOptions_ = report[1] & kI2cOptionBits;
    // 0x84 means option 0x80 and a count of 4.
    const std::size_t count = report[1] & static_cast<std::uint8_t>(~kI2cOptionBits);
    const auto device = static_cast<std::uint8_t>(report[2] >> 1U);
    const bool read = (report[2] & 1U) != 0;
    const auto first = static_cast<std::uint16_t>((report[3] << 8U) | report[4]);
    const std::size_t answerRoom = Interface(0).caps.inputReportLength;
    if (count == 0 || count > 32 || answerRoom < 2) {
        return;
    }
    if (!read) {
        // A report shorter than its count writes only the bytes that arrived.
        const std::size_t end = std::min(report.size(), kI2cHeader + count);
        bus_.Write(device, first, report.subspan(kI2cHeader, end - kI2cHeader));
        return;
    }
    std::optional<std::vector<std::uint8_t>> data = bus_.Read(device, first, count);
    if (!data.has_value()) {
        return;  // not acknowledged: no answer
    }
    std::vector<std::uint8_t> answer(answerRoom, 0);
    answer[0] = kI2cAnswerId;
    std::copy_n(data->begin(), std::min(data->size(), answerRoom - 1), answer.begin() + 1);
    Answer(0, answer, 1, data->size());
}

}  // namespace sim
