// SPDX-License-Identifier: MIT
#include "platform/hidraw/UsbDescriptors.h"

#include <dlfcn.h>
#include <libusb.h>

#include <array>
#include <memory>
#include <optional>

#include "platform/hidraw/ErrorMapping.h"

namespace platform::hidraw {

namespace {

// Fetches raw USB string descriptors with libusb, which is bound at run time through a table of
// function pointers. ReadString gets the table from Functions, makes the libusb context on first
// use, finds the device by bus number and address, opens it and sends one control request. The
// context is kept for later calls and released by the destructor, while the device list and the
// handle last for one call only. A mutex covers the whole of ReadString, so reads through one
// object run one after another.
constexpr unsigned kControlTimeoutMs = 1000;
// A descriptor states its length in one byte, so 255 bytes hold even the longest.
constexpr std::size_t kMaxDescriptor = 255;

// libusb is loaded when the first string descriptor is read, not as every program starts:
// loading and binding it, with the threads library it brings along, takes about half a
// millisecond, and most runs read no descriptor. Each function has the type the header gives it.
constexpr const char* kLibUsbName = "libusb-1.0.so.0";

// decltype only takes each function's type and does not call or link to it, so the program starts
// without libusb present. In a table that Load returns, all the pointers are set.
struct LibUsb {
    decltype(&libusb_init) init = nullptr;
    decltype(&libusb_exit) exit = nullptr;
    decltype(&libusb_get_device_list) getDeviceList = nullptr;
    decltype(&libusb_free_device_list) freeDeviceList = nullptr;
    decltype(&libusb_get_bus_number) getBusNumber = nullptr;
    decltype(&libusb_get_device_address) getDeviceAddress = nullptr;
    decltype(&libusb_open) open = nullptr;
    decltype(&libusb_close) close = nullptr;
    decltype(&libusb_control_transfer) controlTransfer = nullptr;
};

// Stores the symbol's address as the pointer type of the field passed in and tells whether it was
// found, so Load can chain the calls and stop at the first missing name.
template <typename Function>
bool Find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// All or nothing: if one function is missing, the library is closed again and no table is
// returned, so users of the table need not test single pointers.
std::optional<LibUsb> Load() {
    void* library = ::dlopen(kLibUsbName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return std::nullopt;
    }
    LibUsb usb;
    if (Find(library, "libusb_init", usb.init) && Find(library, "libusb_exit", usb.exit) &&
        Find(library, "libusb_get_device_list", usb.getDeviceList) &&
        Find(library, "libusb_free_device_list", usb.freeDeviceList) &&
        Find(library, "libusb_get_bus_number", usb.getBusNumber) &&
        Find(library, "libusb_get_device_address", usb.getDeviceAddress) &&
        Find(library, "libusb_open", usb.open) && Find(library, "libusb_close", usb.close) &&
        Find(library, "libusb_control_transfer", usb.controlTransfer)) {
        return usb;
    }
    ::dlclose(library);
    return std::nullopt;
}

// The functions, loaded on the first call and kept to the end of the program; nullptr when
// libusb cannot be loaded.
const LibUsb* Functions() {
    // Initialised once, even when several threads call at the same time. A failed load is
    // remembered too and not tried again.
    static const std::optional<LibUsb> loaded = Load();
    return loaded ? &*loaded : nullptr;
}

}  // namespace

UsbDescriptors::~UsbDescriptors() {
    if (context_ != nullptr) {
        // A context exists only if the table was loaded, so Functions cannot return null here.
        Functions()->exit(context_);
    }
}

ErrorCode UsbDescriptors::ReadString(unsigned bus, unsigned address, std::uint8_t index,
                                     std::uint16_t language,
                                     std::vector<std::uint8_t>& descriptor) {
    descriptor.clear();
    std::lock_guard lock(mutex_);
    const LibUsb* usb = Functions();
    if (usb == nullptr) {
        return ERROR_MOD_NOT_FOUND;
    }
    // Initialisation is tried once per object. After a failure, later calls skip it and return
    // ERROR_GEN_FAILURE.
    if (context_ == nullptr && !initFailed_) {
        initFailed_ = usb->init(&context_) != LIBUSB_SUCCESS;
        if (initFailed_) {
            // Keeps the destructor from passing a context that was never set up to exit.
            context_ = nullptr;
        }
    }
    if (context_ == nullptr) {
        return ERROR_GEN_FAILURE;
    }
    libusb_device** raw = nullptr;
    const ssize_t count = usb->getDeviceList(context_, &raw);
    if (count < 0) {
        return UsbError(static_cast<int>(count));
    }
    const auto freeList = [usb](libusb_device** list) { usb->freeDeviceList(list, 1); };
    // The 1 passed to freeDeviceList also drops the list's reference on each device, so candidates
    // are valid only while the list lives. Being declared before the handle, the list is freed
    // after the handle is closed; it also covers the early returns below.
    std::unique_ptr<libusb_device*, decltype(freeList)> list(raw, freeList);
    libusb_device* device = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* candidate = raw[i];
        // Both numbers must match, since an address is unique only within its bus.
        if (usb->getBusNumber(candidate) == bus && usb->getDeviceAddress(candidate) == address) {
            device = candidate;
            break;
        }
    }
    if (device == nullptr) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    libusb_device_handle* opened = nullptr;
    if (const int r = usb->open(device, &opened); r != LIBUSB_SUCCESS) {
        return UsbError(r);
    }
    const auto close = [usb](libusb_device_handle* handle) { usb->close(handle); };
    std::unique_ptr<libusb_device_handle, decltype(close)> handle(opened, close);
    std::array<unsigned char, kMaxDescriptor> buffer{};
    // A standard request to the device itself: no interface needs to be claimed for it.
    constexpr auto kRequestType =
        static_cast<std::uint8_t>(static_cast<unsigned>(LIBUSB_ENDPOINT_IN) |
                                  static_cast<unsigned>(LIBUSB_REQUEST_TYPE_STANDARD) |
                                  static_cast<unsigned>(LIBUSB_RECIPIENT_DEVICE));
    // The value holds the descriptor type in its high byte and the index in its low byte: string
    // type 3 with index 2 gives 0x0302. The language goes in the request's index field.
    const int n = usb->controlTransfer(
        handle.get(), kRequestType, LIBUSB_REQUEST_GET_DESCRIPTOR,
        static_cast<std::uint16_t>((LIBUSB_DT_STRING << 8) | index), language, buffer.data(),
        static_cast<std::uint16_t>(buffer.size()), kControlTimeoutMs);
    if (n < 0) {
        return UsbError(n);
    }
    // Only the n bytes that arrived are kept, not the zeros behind them. They are the descriptor
    // as sent, with its length and type bytes in front.
    descriptor.assign(buffer.begin(), buffer.begin() + n);
    return ERROR_SUCCESS;
}

}  // namespace platform::hidraw
