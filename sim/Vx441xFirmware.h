// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include "sim/I2cBus.h"
#include "sim/MemoryFirmware.h"

// The firmware of the VX441x family (VX441x, VX447x, VX455x) from the device's side, on top of
// its memory requests (framing 1):
//
// - At power-up, and after a software reset, it starts from what the EEPROM holds: it copies
//   the serial number (see MemoryFirmware::IndexedString), and with valid contents (byte 0 is
//   0x4C) that carry firmware of their own, either a patch (byte 20 is "P") or a full firmware
//   (bytes 2-14 hold "(C) VELISANT" and a zero byte), the 16-bit pointer in bytes 21-22 leads
//   to the version block whose first three bytes are the patch version the chip reports;
//   otherwise the patch version is 00-00-00. The patch bit (register 0x1000, bit 7) starts
//   cleared.
// - Writing 0x42 to register 0x400 resets the chip: it leaves the bus and comes back at once,
//   having started again from its EEPROM.
// - EEPROM write cycle: a serial EEPROM is busy for a few milliseconds after each write. A
//   VX441x whose EEPROM carries the current layout ("S", version 3 or later) with a patch
//   version not 9.x, and every VX447x and VX455x, wait for it in firmware. Otherwise a write
//   that arrives within the cycle of the write before is lost, as on a real part; a read waits
//   the cycle out (the firmware polls the EEPROM until it answers).
// - The I2C tunnel: output report 6 (count with two option bits, device address × 2 plus the
//   read bit, register high and low, the data) reaches the devices on the chip's I2C bus; a
//   read is answered with input report 7, the data from byte 1.
namespace sim {

// Report IDs of the I2C tunnel.
inline constexpr std::uint8_t kI2cRequestId = 6;
inline constexpr std::uint8_t kI2cAnswerId = 7;

struct Vx441xFirmwareSetup {
    std::uint32_t patchVersionRegister = 0;
    bool waitsForWriteCycle = false;  // the firmware always covers the EEPROM's write cycle
};

class Vx441xFirmware final : public MemoryFirmware {
  public:
    static constexpr Duration kWriteCycle = std::chrono::milliseconds(5);
    static constexpr std::uint32_t kResetRegister = 0x400;
    static constexpr std::uint8_t kResetValue = 0x42;
    // The devices a board carries on its I2C bus: a codec and a clock generator.
    static constexpr std::uint8_t kCodecAddress = 0x1A;
    static constexpr std::uint8_t kClockAddress = 0x2C;

    Vx441xFirmware(std::size_t eepromSize, UsbStrings strings,
                   std::vector<InterfaceDescription> interfaces, Vx441xFirmwareSetup setup);

    // The devices behind the I2C tunnel. Not synchronized: change them only while no transfer
    // runs.
    I2cBus& Bus() { return bus_; }

    // The option bits (0x80, 0x40) of the last I2C request.
    std::uint8_t LastI2cOptions() const;

    // How many EEPROM writes the write cycle swallowed so far.
    unsigned LostWrites() const;

    // Starts again from the EEPROM, as at power-up (also done whenever the device arrives on
    // the bus).
    void Boot();

  protected:
    void OnPluggedIn() override { Boot(); }
    void CarryOut(const MemoryRequest& request) override;
    void OnOtherOutputReport(std::size_t interfaceIndex,
                             std::span<const std::uint8_t> report) override;

  private:
    std::array<std::uint8_t, 3> PatchVersionFromEeprom();
    bool WriteLostInCycle(const MemoryRequest& request);
    void CarryOutI2c(std::span<const std::uint8_t> report);

    Vx441xFirmwareSetup setup_;
    I2cBus bus_;
    bool coversWriteCycle_ = true;
    std::optional<Duration> cycleEnds_;
    unsigned lostWrites_ = 0;
    std::uint8_t lastI2cOptions_ = 0;
};

}  // namespace sim
