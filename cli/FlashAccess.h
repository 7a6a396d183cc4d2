// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devlib/IVxAudioHidDev.h"

// What the commands need to reach a VX6620's SPI flash and chip memory: the flash interface
// held for one command, and byte-exact reads and writes over operations that move whole
// 32-bit words.
namespace cli {

// The device's SPI flash interface, released when the holder goes; null when the device has
// none (not a VX6620, or a firmware without SPI memory).
class SpimemInterface {
  public:
    explicit SpimemInterface(IVxAudioHidDev& device)
        : spimem_(
              static_cast<IVxAudioHidDevSpimem*>(device.QueryInterface("IVxAudioHidDevSpimem"))) {}
    ~SpimemInterface() {
        if (spimem_ != nullptr) {
            spimem_->Release();
        }
    }
    SpimemInterface(const SpimemInterface&) = delete;
    SpimemInterface& operator=(const SpimemInterface&) = delete;

    IVxAudioHidDevSpimem* operator->() const { return spimem_; }
    explicit operator bool() const { return spimem_ != nullptr; }

  private:
    IVxAudioHidDevSpimem* spimem_;
};

bool IsVx6620(IVxAudioHidDev& device);

// Reads VX6620 memory at any address: type 0 the flash, type 1 chip memory (a command per
// word); any other type gives 14. Null when the device is no VX6620; the bytes are empty after
// a failure.
std::optional<VxStatus> ReadVx6620Memory(IVxAudioHidDev& device, std::int32_t memoryType,
                                         std::uint32_t address, std::uint32_t count,
                                         std::vector<std::uint8_t>& bytes);

// Why `count` bytes from `address` cannot be read or written on the flash: they run past its
// end. None when they fit or the flash size is not known.
std::optional<std::string> BeyondFlash(IVxAudioHidDev& device, std::uint64_t address,
                                       std::uint64_t count);

// Writes bytes into a VX6620's flash at any address, with the write protection lifted for the
// write and set again afterwards; 11 for another device or one without SPI memory. The flash
// keeps what it had where the data has 1 bits it lacks: erase the block first to store the
// data exactly.
VxStatus WriteVx6620Flash(IVxAudioHidDev& device, std::uint32_t address,
                          const std::vector<std::uint8_t>& data);

}  // namespace cli
