// SPDX-License-Identifier: MIT
#include "sim/Vx441xCodec.h"

#include <algorithm>

namespace sim {

namespace {

// Carries out memory transfers for a bus that sees only byte registers. A control byte is decoded
// into a transfer, logged and left running; reads of the control register count down its busy
// polls, and the read after the last one moves the bytes. Address and length are taken when the
// transfer starts, so they must be set before the control byte, while the window is used only at
// the end.
constexpr std::uint8_t kControlUnused = 0x70;

struct IdentificationRegister {
    std::uint16_t address;
    std::uint8_t value;
};
constexpr IdentificationRegister kIdentification[] = {
    {0x1000, 0x03},
    {0x1001, 0x02},
    {0x1002, 0x05},
    {0x1005, 0x07},
};
constexpr std::uint16_t kWrongRegister = 0x1001;
constexpr std::uint8_t kWrongValue = 0x01;

}  // namespace

Vx441xCodec::Vx441xCodec(Vx441xCodecSetup setup)
    : setup_(setup),
      registers_(kRegisterCount, 0),
      eeprom_(kEepromSize, 0xFF),
      codeMemory_(kCodeMemorySize, 0),
      memory3_(kMemory3Size, 0) {
    // Set here and not in PowerUp, which leaves the memories alone.
    eeprom_.Bytes()[0] = kValidEepromMarker;
    PowerUp();
}

// Decode yields only types 0, 1 and 3, so a transfer does not meet the empty span, whose zero size
// would break the modulo in Finish.
std::span<std::uint8_t> Vx441xCodec::Memory(unsigned type) {
    switch (type) {
        case 0:
            return eeprom_.Bytes();
        case 1:
            return codeMemory_;
        case 3:
            return memory3_;
        default:
            return {};
    }
}

void Vx441xCodec::SetBusyPolls(unsigned polls) {
    setup_.busyPolls = polls;
}

// Looked at on each poll as well as at the start, so it also acts on a transfer already running:
// once cleared, the next read with no polls left finishes it.
void Vx441xCodec::SetStuckBusy(bool stuck) {
    setup_.stuckBusy = stuck;
}

// Takes effect at once by rewriting the identification registers, replacing whatever the bus had
// stored there.
void Vx441xCodec::SetWrongIdentification(bool wrong) {
    setup_.wrongIdentification = wrong;
    SetIdentification();
}

void Vx441xCodec::PowerUp() {
    running_.reset();
    pollsLeft_ = 0;
    memory3Next_.reset();
    registers_[kControlRegister] = 0;
    SetIdentification();
}

void Vx441xCodec::SetIdentification() {
    for (const IdentificationRegister& r : kIdentification) {
        registers_[r.address] = r.value;
    }
    // Must follow the loop, which has just put the normal value into the same register.
    if (setup_.wrongIdentification) {
        registers_[kWrongRegister] = kWrongValue;
    }
}

std::uint8_t Vx441xCodec::ReadRegister(std::uint16_t address) {
    if (address != kControlRegister || !running_.has_value()) {
        return registers_[address];
    }
    // With busyPolls at 1, the first read returns bit 7 set; the second finishes the transfer
    // first and returns it clear.
    if (pollsLeft_ > 0) {
        --pollsLeft_;
    } else if (!setup_.stuckBusy) {
        Finish();
    }
    return registers_[kControlRegister];
}

void Vx441xCodec::WriteRegister(std::uint16_t address, std::uint8_t value) {
    if (address != kControlRegister) {
        registers_[address] = value;
        return;
    }
    if (running_.has_value()) {
        return;  // busy: the control byte is not taken
    }
    const std::optional<CodecTransfer> transfer = Decode(value);
    if (!transfer.has_value()) {
        // The refused byte is kept without its start bit, so a program polling bit 7 does not wait
        // for a transfer that never began.
        registers_[kControlRegister] = static_cast<std::uint8_t>(value & ~kControlStart);
        return;
    }
    registers_[kControlRegister] = value;
    // Logged at the start, so a transfer that stays stuck is listed too.
    transfers_.push_back(*transfer);
    running_ = transfer;
    pollsLeft_ = setup_.busyPolls;
    if (pollsLeft_ == 0 && !setup_.stuckBusy) {
        Finish();
    }
}

std::optional<CodecTransfer> Vx441xCodec::Decode(std::uint8_t control) const {
    const bool memory0 = (control & kControlMemory0) != 0;
    const bool memory3 = (control & kControlMemory3) != 0;
    const bool continues = (control & kControlContinue) != 0;
    if ((control & kControlStart) == 0 || (control & kControlUnused) != 0 || (memory0 && memory3) ||
        (continues && !memory3)) {
        return std::nullopt;
    }
    CodecTransfer transfer;
    transfer.control = control;
    transfer.memoryType = memory0 ? 0 : memory3 ? 3 : 1;
    transfer.write = (control & kControlWrite) != 0;
    transfer.length = std::size_t{registers_[kLengthRegister]} + 1;
    const std::size_t size = transfer.memoryType == 0   ? kEepromSize
                             : transfer.memoryType == 1 ? kCodeMemorySize
                                                        : kMemory3Size;
    std::uint32_t address = registers_[kAddressRegister] |
                            (std::uint32_t{registers_[kAddressRegister + 1]} << 8U) |
                            (std::uint32_t{registers_[kAddressRegister + 2]} << 16U);
    if (continues && memory3Next_.has_value()) {
        address = *memory3Next_;
    }
    // EEPROM address 0x20010 wraps to 0x00010.
    transfer.address = static_cast<std::uint32_t>(address % size);
    return transfer;
}

// The bytes move between the window and the memory, the address wrapping at its end.
void Vx441xCodec::Finish() {
    // A copy, because the reset below destroys the stored transfer.
    const CodecTransfer transfer = *running_;
    running_.reset();
    registers_[kControlRegister] = static_cast<std::uint8_t>(transfer.control & ~kControlStart);
    const std::span<std::uint8_t> memory = Memory(transfer.memoryType);
    for (std::size_t i = 0; i < transfer.length; ++i) {
        // Four EEPROM bytes from 0x1FFFE use cells 0x1FFFE, 0x1FFFF, 0 and 1.
        std::uint8_t& cell = memory[(transfer.address + i) % memory.size()];
        std::uint8_t& window = registers_[kWindowRegister + i];
        if (transfer.write) {
            cell = window;
        } else {
            window = cell;
        }
    }
    // Reads and writes both move the continuation address: 0x20 bytes from 0xFFF0 leave it at
    // 0x0010.
    if (transfer.memoryType == 3) {
        memory3Next_ =
            static_cast<std::uint32_t>((transfer.address + transfer.length) % memory.size());
    }
}

}  // namespace sim
