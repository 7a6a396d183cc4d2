// SPDX-License-Identifier: MIT
#pragma once

#include "platform/LastError.h"

// The last-error values the hidraw backend reports, from what the kernel and libusb say.
namespace platform::hidraw {

// A report transfer (read, write, GET_REPORT) that failed with `errnoValue`. The kernel reports
// a device that left in several ways (ENODEV for a write or request, EIO for a read), so
// `deviceGone` tells whether the node has left sysfs meanwhile: then the failure is
// ERROR_DEVICE_NOT_CONNECTED. Otherwise a failing transfer is ERROR_GEN_FAILURE, except for
// permissions (ERROR_ACCESS_DENIED), a bad descriptor (ERROR_INVALID_HANDLE) and exhausted
// memory (ERROR_NOT_ENOUGH_MEMORY).
ErrorCode TransferError(int errnoValue, bool deviceGone) noexcept;

// A libusb call that returned `libusbError` (one of the negative LIBUSB_ERROR_* values): a
// stalled request (a string the device lacks) or a time-out is ERROR_GEN_FAILURE, a device that
// cannot be found or left ERROR_DEVICE_NOT_CONNECTED, no permission ERROR_ACCESS_DENIED.
ErrorCode UsbError(int libusbError) noexcept;

}  // namespace platform::hidraw
