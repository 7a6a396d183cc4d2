// SPDX-License-Identifier: MIT
#include "sim/Vx3140Firmware.h"

#include <algorithm>
#include <mutex>

namespace sim {

namespace {

// Adds the life of a loader to the memory requests that MemoryFirmware carries out. Writes to the
// EEPROM lose their payload until a loader runs. After a write to memory type 1 or 2, the flag
// byte and patch points decide whether a loader starts or a running one resets the chip, and
// plugging in brings back the boot state.
constexpr std::uint32_t kPatchPoints[] = {0x15E1, 0x166B};
constexpr std::uint32_t kLoaderEnd = 0x16FE;
constexpr std::uint8_t kLongJump = 0x02;
constexpr std::uint8_t kResetBit = 0x80;

}  // namespace

Vx3140Firmware::Vx3140Firmware(std::size_t eepromSize, UsbStrings strings,
                               std::vector<InterfaceDescription> interfaces, LoaderFault fault)
    : MemoryFirmware(MemoryFraming::kFraming0, eepromSize, std::move(strings),
                     std::move(interfaces)),
      fault_(fault) {}

bool Vx3140Firmware::LoaderRunning() const {
    std::lock_guard lock(Mutex());
    return loaderRunning_;
}

void Vx3140Firmware::CarryOut(const MemoryRequest& request) {
    if (request.memoryType == 0 && request.write && !loaderRunning_) {
        // The base class still handles the request, but the emptied copy gives it no bytes to
        // store.
        MemoryRequest refused = request;  // the firmware cannot write its EEPROM
        refused.payload = {};
        MemoryFirmware::CarryOut(refused);
        return;
    }
    MemoryFirmware::CarryOut(request);
    if (!request.write || (request.memoryType != 1 && request.memoryType != 2)) {
        return;
    }
    // Checked after the write has landed, so a flag byte written by this very request counts.
    if (loaderRunning_ && (Memory(1)[kLoaderFlag] & kResetBit) != 0) {
        Reset();
        return;
    }
    StartLoaderWhenReady();
}

bool Vx3140Firmware::IsJumpIntoLoader(std::span<const std::uint8_t> registers, std::uint32_t at) {
    // The high byte comes first: 0x02 0x16 0x71 jumps to 0x1671, the lowest target accepted.
    const auto target = static_cast<std::uint32_t>((registers[at + 1] << 8U) | registers[at + 2]);
    return registers[at] == kLongJump && target >= kLoaderFlag && target <= kLoaderEnd;
}

// Tried again after each such write, because the flag and the two jumps may arrive in separate
// requests and in either order.
void Vx3140Firmware::StartLoaderWhenReady() {
    std::span<std::uint8_t> registers = Memory(1);
    if (loaderRunning_ || fault_ == LoaderFault::kNeverStarts || registers[kLoaderFlag] != 0x00) {
        return;
    }
    for (std::uint32_t at : kPatchPoints) {
        if (!IsJumpIntoLoader(registers, at)) {
            return;
        }
    }
    loaderRunning_ = true;
    registers[kLoaderFlag] = 0x01;
    const std::uint8_t code = EepromSizeCode(Memory(0).size());
    registers[kLoaderStatus] = 'L';
    registers[kLoaderStatus + 1] = 'L';
    registers[kLoaderStatus + 2] = fault_ == LoaderFault::kNoSize ? 0xFF : code;
}

void Vx3140Firmware::Reset() {
    RequestBus(BusRequest::kReset, true);  // after the answer to this write
}

// The chip starts from its ROM: no loader, the patch points unset, the EEPROM read-only, and
// the patch version it boots with back where a loader wrote its status over it.
void Vx3140Firmware::OnPluggedIn() {
    MemoryFirmware::OnPluggedIn();
    loaderRunning_ = false;
    std::span<std::uint8_t> registers = Memory(1);
    const auto patchVersion = registers.subspan(kLoaderStatus, kPatchVersionBytes);
    // Saved on the first plug-in only: later these bytes may hold a loader's 'L', 'L' and size
    // code, which must not become the boot value.
    if (!bootPatchVersion_.has_value()) {
        bootPatchVersion_.emplace();
        std::copy(patchVersion.begin(), patchVersion.end(), bootPatchVersion_->begin());
    }
    std::copy(bootPatchVersion_->begin(), bootPatchVersion_->end(), patchVersion.begin());
    registers[kLoaderFlag] = 0x00;
    for (std::uint32_t at : kPatchPoints) {
        // Replacing the jump's first byte is enough to disarm a patch point, even with its old
        // target bytes still behind it.
        registers[at] = 0x60;
    }
}

}  // namespace sim
