// SPDX-License-Identifier: MIT
#include "platform/hidraw/UsbDescriptors.h"

#include <libusb.h>

#include <array>
#include <memory>

#include "platform/hidraw/ErrorMapping.h"

namespace platform::hidraw {

namespace {

constexpr unsigned kControlTimeoutMs = 1000;
constexpr std::size_t kMaxDescriptor = 255;

struct ListDeleter {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
struct HandleDeleter {
    void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};

}  // namespace

UsbDescriptors::~UsbDescriptors() {
    if (context_ != nullptr) {
        libusb_exit(context_);
    }
}

ErrorCode UsbDescriptors::ReadString(unsigned bus, unsigned address, std::uint8_t index,
                                     std::uint16_t language,
                                     std::vector<std::uint8_t>& descriptor) {
    descriptor.clear();
    std::lock_guard lock(mutex_);
    if (context_ == nullptr && !initFailed_) {
        initFailed_ = libusb_init(&context_) != LIBUSB_SUCCESS;
        if (initFailed_) {
            context_ = nullptr;
        }
    }
    if (context_ == nullptr) {
        return ERROR_GEN_FAILURE;
    }
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &raw);
    if (count < 0) {
        return UsbError(static_cast<int>(count));
    }
    std::unique_ptr<libusb_device*, ListDeleter> list(raw);
    libusb_device* device = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* candidate = raw[i];
        if (libusb_get_bus_number(candidate) == bus &&
            libusb_get_device_address(candidate) == address) {
            device = candidate;
            break;
        }
    }
    if (device == nullptr) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    libusb_device_handle* opened = nullptr;
    if (const int r = libusb_open(device, &opened); r != LIBUSB_SUCCESS) {
        return UsbError(r);
    }
    std::unique_ptr<libusb_device_handle, HandleDeleter> handle(opened);
    std::array<unsigned char, kMaxDescriptor> buffer{};
    // A standard request to the device itself: no interface needs to be claimed for it.
    constexpr auto kRequestType =
        static_cast<std::uint8_t>(static_cast<unsigned>(LIBUSB_ENDPOINT_IN) |
                                  static_cast<unsigned>(LIBUSB_REQUEST_TYPE_STANDARD) |
                                  static_cast<unsigned>(LIBUSB_RECIPIENT_DEVICE));
    const int n = libusb_control_transfer(
        handle.get(), kRequestType, LIBUSB_REQUEST_GET_DESCRIPTOR,
        static_cast<std::uint16_t>((LIBUSB_DT_STRING << 8) | index), language, buffer.data(),
        static_cast<std::uint16_t>(buffer.size()), kControlTimeoutMs);
    if (n < 0) {
        return UsbError(n);
    }
    descriptor.assign(buffer.begin(), buffer.begin() + n);
    return ERROR_SUCCESS;
}

}  // namespace platform::hidraw
