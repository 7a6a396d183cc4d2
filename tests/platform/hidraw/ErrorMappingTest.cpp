// SPDX-License-Identifier: MIT
#include "platform/hidraw/ErrorMapping.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <cerrno>

namespace {

using namespace platform;
using namespace platform::hidraw;

// Checks two translations into ErrorCode values without any device: TransferError, from an errno
// and a flag saying whether the device has gone, and UsbError, from a libusb result. Each test
// walks a table of inputs and expected codes. A mismatch prints the input and the loop goes on, so
// one run shows every wrong row.
TEST(ErrorMapping, TransfersFailAsTheLibraryExpects) {
    struct Case {
        int errnoValue;
        // Set when the device is known to have left. It turns EIO and EPIPE from ERROR_GEN_FAILURE
        // into ERROR_DEVICE_NOT_CONNECTED, but EPERM stays ERROR_ACCESS_DENIED even then. ENODEV,
        // ESHUTDOWN and ENXIO mean not connected without it.
        bool gone;
        ErrorCode expected;
    };
    const Case cases[] = {
        {EPIPE, false, ERROR_GEN_FAILURE},  // the device stalled the request
        {EPROTO, false, ERROR_GEN_FAILURE},
        {ETIMEDOUT, false, ERROR_GEN_FAILURE},
        {EIO, false, ERROR_GEN_FAILURE},
        {EINVAL, false, ERROR_GEN_FAILURE},
        {ENOSYS, false, ERROR_GEN_FAILURE},
        {EIO, true, ERROR_DEVICE_NOT_CONNECTED},  // a read after the device left
        {EPIPE, true, ERROR_DEVICE_NOT_CONNECTED},
        {ENODEV, false, ERROR_DEVICE_NOT_CONNECTED},
        {ESHUTDOWN, false, ERROR_DEVICE_NOT_CONNECTED},
        {ENXIO, false, ERROR_DEVICE_NOT_CONNECTED},
        {EACCES, false, ERROR_ACCESS_DENIED},
        {EPERM, true, ERROR_ACCESS_DENIED},
        {EBADF, false, ERROR_INVALID_HANDLE},
        {ENOMEM, false, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferError(c.errnoValue, c.gone), c.expected)
            << "errno " << c.errnoValue << (c.gone ? " (gone)" : "");
    }
}

TEST(ErrorMapping, UsbRequests) {
    struct Case {
        int libusbError;
        ErrorCode expected;
    };
    // There is no flag for a departed device here, so the libusb code alone decides: NO_DEVICE and
    // NOT_FOUND both count as not connected. Success has a row too, as UsbError also takes results
    // that are no failure.
    const Case cases[] = {
        {LIBUSB_SUCCESS, ERROR_SUCCESS},
        {LIBUSB_ERROR_PIPE, ERROR_GEN_FAILURE},  // a string the device lacks
        {LIBUSB_ERROR_TIMEOUT, ERROR_GEN_FAILURE},
        {LIBUSB_ERROR_IO, ERROR_GEN_FAILURE},
        {LIBUSB_ERROR_OVERFLOW, ERROR_GEN_FAILURE},
        {LIBUSB_ERROR_OTHER, ERROR_GEN_FAILURE},
        {LIBUSB_ERROR_NO_DEVICE, ERROR_DEVICE_NOT_CONNECTED},
        {LIBUSB_ERROR_NOT_FOUND, ERROR_DEVICE_NOT_CONNECTED},
        {LIBUSB_ERROR_ACCESS, ERROR_ACCESS_DENIED},
        {LIBUSB_ERROR_NO_MEM, ERROR_NOT_ENOUGH_MEMORY},
        {LIBUSB_ERROR_BUSY, ERROR_BUSY},
        {LIBUSB_ERROR_INVALID_PARAM, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UsbError(c.libusbError), c.expected) << c.libusbError;
    }
}

}  // namespace
