#include "sim/I2cBus.h"

namespace sim {

void I2cBus::AddDevice(std::uint8_t address) {
    devices_[address].assign(kRegisterCount, 0);
}

bool I2cBus::HasDevice(std::uint8_t address) const {
    return devices_.contains(address);
}

std::span<std::uint8_t> I2cBus::Registers(std::uint8_t address) {
    auto it = devices_.find(address);
    return it == devices_.end() ? std::span<std::uint8_t>{} : std::span(it->second);
}

bool I2cBus::Write(std::uint8_t address, std::uint16_t first, std::span<const std::uint8_t> data) {
    std::span<std::uint8_t> registers = Registers(address);
    if (registers.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        registers[(first + i) % kRegisterCount] = data[i];
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> I2cBus::Read(std::uint8_t address, std::uint16_t first,
                                                      std::size_t count) const {
    auto it = devices_.find(address);
    if (it == devices_.end()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data(count);
    for (std::size_t i = 0; i < count; ++i) {
        data[i] = it->second[(first + i) % kRegisterCount];
    }
    return data;
}

}  // namespace sim
