// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/LastError.h"

struct libusb_context;

// String descriptors straight from a USB device through libusb: a GET_DESCRIPTOR request on
// its control endpoint. The device is opened without claiming an interface or detaching the
// kernel's driver, so the HID driver and its hidraw node carry on undisturbed.
namespace platform::hidraw {

class UsbDescriptors {
  public:
    UsbDescriptors() = default;
    ~UsbDescriptors();
    UsbDescriptors(const UsbDescriptors&) = delete;
    UsbDescriptors& operator=(const UsbDescriptors&) = delete;

    // The raw string descriptor `index` in `language` of the device at a bus number and
    // address; ERROR_SUCCESS or what went wrong (UsbError).
    ErrorCode ReadString(unsigned bus, unsigned address, std::uint8_t index, std::uint16_t language,
                         std::vector<std::uint8_t>& descriptor);

  private:
    std::mutex mutex_;
    libusb_context* context_ = nullptr;  // made on first use
    bool initFailed_ = false;
};

}  // namespace platform::hidraw
