// SPDX-License-Identifier: MIT
#include "platform/hidraw/ErrorMapping.h"

#include <libusb.h>

#include <cerrno>

namespace platform::hidraw {

// Turns errno values and libusb return codes into the last-error values the backend reports,
// through two plain switches that share no state. A named errno value wins over deviceGone, which
// decides only the rest: EIO gives ERROR_DEVICE_NOT_CONNECTED when the device is gone and
// ERROR_GEN_FAILURE when it is not, while EACCES stays ERROR_ACCESS_DENIED either way.
ErrorCode TransferError(int errnoValue, bool deviceGone) noexcept {
    switch (errnoValue) {
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENODEV:
        case ENXIO:
        case ESHUTDOWN:
            return ERROR_DEVICE_NOT_CONNECTED;
        default:
            return deviceGone ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
    }
}

ErrorCode UsbError(int libusbError) noexcept {
    switch (libusbError) {
        case LIBUSB_SUCCESS:
            return ERROR_SUCCESS;
        case LIBUSB_ERROR_ACCESS:
            return ERROR_ACCESS_DENIED;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return ERROR_DEVICE_NOT_CONNECTED;
        case LIBUSB_ERROR_NO_MEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case LIBUSB_ERROR_BUSY:
            return ERROR_BUSY;
        case LIBUSB_ERROR_INVALID_PARAM:
            return ERROR_INVALID_PARAMETER;
        // LIBUSB_ERROR_PIPE (a stall) and LIBUSB_ERROR_TIMEOUT end here.
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace platform::hidraw
