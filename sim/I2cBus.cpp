// SPDX-License-Identifier: MIT
#include "sim/I2cBus.h"

#include <utility>

namespace sim {

namespace {

// A device that only keeps what is written to its registers.
class RegisterMap final : public I2cDevice {
  public:
    // Sized for the whole 16-bit range, so any address indexes inside the vector and the accessors
    // need no range check.
    RegisterMap() : registers_(kRegisterCount, 0) {}

    std::uint8_t ReadRegister(std::uint16_t address) override { return registers_[address]; }
    void WriteRegister(std::uint16_t address, std::uint8_t value) override {
        registers_[address] = value;
    }
    std::span<std::uint8_t> Registers() override { return registers_; }

  private:
    std::vector<std::uint8_t> registers_;
};

}  // namespace

void I2cBus::AddDevice(std::uint8_t address) {
    // Assigning a new map is what clears a device already at the address. Spans taken from the old
    // one dangle once its last owner lets go.
    devices_[address] = std::make_shared<RegisterMap>();
}

void I2cBus::AttachDevice(std::uint8_t address, std::shared_ptr<I2cDevice> device) {
    devices_[address] = std::move(device);
}

void I2cBus::RemoveDevice(std::uint8_t address) {
    devices_.erase(address);
}

bool I2cBus::HasDevice(std::uint8_t address) const {
    return devices_.contains(address);
}

std::span<std::uint8_t> I2cBus::Registers(std::uint8_t address) {
    auto it = devices_.find(address);
    // The span is a view of the device's own storage, so it must not be used after the device is
    // destroyed.
    return it == devices_.end() ? std::span<std::uint8_t>{} : it->second->Registers();
}

bool I2cBus::Write(std::uint8_t address, std::uint16_t first, std::span<const std::uint8_t> data) {
    auto it = devices_.find(address);
    if (it == devices_.end()) {
        // Decided before the data is looked at, so an empty write still tells whether a device is
        // present.
        return false;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The sum is formed in a wider type and then wrapped: first 0xFFFF with i = 1 gives
        // 0x10000, which becomes register 0.
        it->second->WriteRegister(static_cast<std::uint16_t>((first + i) % kRegisterCount),
                                  data[i]);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> I2cBus::Read(std::uint8_t address, std::uint16_t first,
                                                      std::size_t count) {
    auto it = devices_.find(address);
    if (it == devices_.end()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data(count);
    for (std::size_t i = 0; i < count; ++i) {
        data[i] =
            it->second->ReadRegister(static_cast<std::uint16_t>((first + i) % kRegisterCount));
    }
    return data;
}

}  // namespace sim
