// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/MemoryFirmware.h"

// The VX3140's firmware from the device's side, on top of its memory requests (framing 0). It
// cannot write the EEPROM: writes to it change nothing until a loader runs. A loader is a
// program placed in chip memory from 0x1671 (its first byte a flag, 0x00 as loaded) that the
// firmware enters through two patch points in its hook area, at 0x15E1 and 0x166B, each a long
// jump (0x02 and a 16-bit address) into 0x1671-0x16FE. Once both patch points are complete and
// the flag byte is 0x00, the loader runs: it sets the flag to 0x01, writes "L", "L" and the
// EEPROM's size code to 0x166E-0x1670, and lets the EEPROM be written. Setting bit 7 of the
// flag byte while it runs resets the chip: it leaves the bus and comes back without the loader.
namespace sim {

enum class LoaderFault {
    kNone,
    kNeverStarts,  // the loader is loaded but never runs
    kNoSize,       // it runs but reports 0xFF in place of the size code
};

class Vx3140Firmware final : public MemoryFirmware {
  public:
    static constexpr std::uint32_t kLoaderFlag = 0x1671;
    static constexpr std::uint32_t kLoaderStatus = 0x166E;

    Vx3140Firmware(std::size_t eepromSize, UsbStrings strings,
                   std::vector<InterfaceDescription> interfaces, LoaderFault fault);

    bool LoaderRunning() const;

  protected:
    void CarryOut(const MemoryRequest& request) override;
    // Powered up, plugged in again or back from a reset: no loader runs.
    void OnPluggedIn() override;

  private:
    static bool IsJumpIntoLoader(std::span<const std::uint8_t> registers, std::uint32_t at);
    void StartLoaderWhenReady();
    void Reset();

    // The loader's status bytes are where the firmware keeps its patch version.
    static constexpr std::size_t kPatchVersionBytes = 3;

    LoaderFault fault_;
    bool loaderRunning_ = false;
    // The patch version the chip had when first plugged in, which it boots with again.
    std::optional<std::array<std::uint8_t, kPatchVersionBytes>> bootPatchVersion_;
};

}  // namespace sim
