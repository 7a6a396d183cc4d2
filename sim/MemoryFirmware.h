// SPDX-License-Identifier: MIT
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/MemoryFraming.h"
#include "sim/SimDevice.h"

// The memory-report firmware of the EEPROM-based chip families (VX3140, VX446x: framing 0;
// VX441x, VX447x, VX455x: framing 1), over memories that keep their contents. Interface 0
// carries the memory requests (see MemoryFraming.h for how they are read); every other report
// goes to OnOtherOutputReport, where family firmware adds the I2C tunnel or the loader.
//
// The memories, by memory type:
// - 0: the EEPROM, of the size given (blank: 0xFF); addresses wrap at its size, as on a serial
//   EEPROM that ignores the address bits it does not have;
// - 1 and 2: the register space (framing 0: the 8 KiB data space; framing 1: 128 KiB, covering
//   every 17-bit address), zero at start;
// - 3: framing 0: a 0x2800-byte region; framing 1: a register file of eight 2-byte registers
//   keyed by the sub-function (register n at bytes 2n and 2n + 1);
// - 4: framing 0: a second 0x2800-byte region, read only; framing 1: a second register file.
namespace sim {

inline constexpr std::size_t kFraming0DataSpaceSize = 0x2000;
inline constexpr std::size_t kFraming0RegionSize = 0x2800;
inline constexpr std::size_t kFraming1RegisterSpaceSize = 0x20000;
inline constexpr std::size_t kRegisterFileSize = 16;

// The size code of an EEPROM: it holds 2 to the power (code + 8) bytes.
inline std::uint8_t EepromSizeCode(std::size_t eepromSize) {
    const std::size_t pages = eepromSize >> 8U;
    return static_cast<std::uint8_t>(std::bit_width(pages > 0 ? pages : 1) - 1);
}

class MemoryFirmware : public SimDevice {
  public:
    MemoryFirmware(MemoryFraming framing, std::size_t eepromSize, UsbStrings strings,
                   std::vector<InterfaceDescription> interfaces);

    MemoryFraming Framing() const noexcept { return framing_; }

    // Framing 0: which memory a plain two-byte-wide read addresses, 1 (the data space, the
    // default) or 4 (region 4); see MemoryFraming.h. A chip state that the host cannot see.
    void SetPlainReadMemory(unsigned memoryType);

    // Writes to the addresses first to last of a memory change nothing there, as in a
    // write-protected area; reads and answers go on as before.
    void ProtectRange(unsigned memoryType, std::uint32_t first, std::uint32_t last);

    std::span<std::uint8_t> Memory(unsigned type) override;

    // The serial-number string (index 3) is the one the EEPROM's serial-number descriptor
    // held when the device last arrived on the bus (powered up, plugged in, back from a
    // software reset): the firmware copies it from there when it starts and answers with that
    // copy until it starts again, so an EEPROM written meanwhile shows only after the next
    // start. Without a valid EEPROM image carrying one, the device's own string.
    std::optional<std::u16string> IndexedString(std::uint32_t index) const override;

  protected:
    MemoryStore* Store(unsigned type) override;
    // Starts from the EEPROM: takes its copy of the serial number. Families that start from
    // more of it call this first.
    void OnPluggedIn() override;
    void CopyStringsFromEeprom();
    void OnOutputReport(std::size_t interfaceIndex, std::span<const std::uint8_t> report) override;

    // Output reports that are no memory request of interface 0. Ignored here.
    virtual void OnOtherOutputReport(std::size_t interfaceIndex,
                                     std::span<const std::uint8_t> report);

    // Carries out one memory request and sends its answer. Families that refuse some requests
    // (a read-only EEPROM until a loader runs) override it.
    virtual void CarryOut(const MemoryRequest& request);

  private:
    std::uint8_t AnswerId() const noexcept;
    std::optional<std::u16string> EepromSerialNumber() const;

    // The serial number the EEPROM held at the last start; none: it held none (or the device
    // has not started yet).
    std::optional<std::u16string> serialAtStart_;

    MemoryFraming framing_;
    Framing0Context framing0_;
    struct ProtectedRange {
        unsigned memoryType;
        std::uint32_t first;
        std::uint32_t last;
    };
    std::vector<ProtectedRange> protected_;
    MemoryStore eeprom_;
    std::vector<std::uint8_t> registers_;
    std::vector<std::uint8_t> region3_;
    std::vector<std::uint8_t> region4_;
};

}  // namespace sim
