// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// The I2C bus behind a simulated chip: devices at 7-bit addresses, each a map of 65536 byte
// registers addressed by 16 bits (a codec, a clock generator). A transaction with an address
// no device answers to is not acknowledged. Most devices are plain register maps; a device with
// behaviour of its own (a codec that moves data between its registers and its memories) sees
// every register access.
namespace sim {

// A device on the bus that acts on the accesses to its registers.
class I2cDevice {
  public:
    static constexpr std::size_t kRegisterCount = 0x10000;

    virtual ~I2cDevice() = default;

    virtual std::uint8_t ReadRegister(std::uint16_t address) = 0;
    virtual void WriteRegister(std::uint16_t address, std::uint8_t value) = 0;

    // The registers as the device keeps them, reached without its behaviour (kRegisterCount
    // bytes).
    virtual std::span<std::uint8_t> Registers() = 0;
};

class I2cBus {
  public:
    static constexpr std::size_t kRegisterCount = I2cDevice::kRegisterCount;

    // Adds a device whose registers all read 0, or clears one that is there.
    void AddDevice(std::uint8_t address);
    // Puts a device of its own at the address, in place of any that is there.
    void AttachDevice(std::uint8_t address, std::shared_ptr<I2cDevice> device);
    void RemoveDevice(std::uint8_t address);
    bool HasDevice(std::uint8_t address) const;

    // The registers of a device present on the bus; empty otherwise.
    std::span<std::uint8_t> Registers(std::uint8_t address);

    // A write of consecutive registers from `first`, wrapping at the top; false when no device
    // acknowledges.
    bool Write(std::uint8_t address, std::uint16_t first, std::span<const std::uint8_t> data);

    // A read of `count` consecutive registers; nothing when no device acknowledges.
    std::optional<std::vector<std::uint8_t>> Read(std::uint8_t address, std::uint16_t first,
                                                  std::size_t count);

  private:
    std::map<std::uint8_t, std::shared_ptr<I2cDevice>> devices_;
};

}  // namespace sim
