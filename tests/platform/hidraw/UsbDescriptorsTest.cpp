// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/LastError.h"
#include "platform/hidraw/UsbDescriptors.h"

namespace {

using namespace platform;

// libusb itself, loaded when a descriptor is first asked for. USB addresses end at 127, so no
// device answers at address 255: once loaded and started, libusb lists the devices and finds
// none there. A machine without USB may keep libusb from starting, but never from loading.
TEST(UsbDescriptors, LoadsLibUsbOnFirstUseAndFindsNoDeviceWhereNoneCanBe) {
    hidraw::UsbDescriptors usb;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<std::uint8_t> descriptor{0x04, 0x03};
        const ErrorCode error = usb.ReadString(1, 255, 1, 0x0409, descriptor);
        EXPECT_TRUE(error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_GEN_FAILURE) << error;
        EXPECT_TRUE(descriptor.empty());
    }
}

}  // namespace
