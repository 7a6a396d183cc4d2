#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

// The I2C bus behind a simulated chip: devices at 7-bit addresses, each a map of 65536 byte
// registers addressed by 16 bits (a codec, a clock generator). A transaction with an address
// no device answers to is not acknowledged.
namespace sim {

class I2cBus {
  public:
    static constexpr std::size_t kRegisterCount = 0x10000;

    // Adds a device whose registers all read 0, or clears one that is there.
    void AddDevice(std::uint8_t address);
    bool HasDevice(std::uint8_t address) const;

    // The registers of a device present on the bus; empty otherwise.
    std::span<std::uint8_t> Registers(std::uint8_t address);

    // A write of consecutive registers from `first`, wrapping at the top; false when no device
    // acknowledges.
    bool Write(std::uint8_t address, std::uint16_t first, std::span<const std::uint8_t> data);

    // A read of `count` consecutive registers; nothing when no device acknowledges.
    std::optional<std::vector<std::uint8_t>> Read(std::uint8_t address, std::uint16_t first,
                                                  std::size_t count) const;

  private:
    std::map<std::uint8_t, std::vector<std::uint8_t>> devices_;
};

}  // namespace sim
