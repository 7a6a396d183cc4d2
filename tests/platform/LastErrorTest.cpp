// SPDX-License-Identifier: MIT
#include "platform/LastError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

using namespace platform;

// Checks the errno translation, the fixed Windows error numbers and the per-thread storage of the
// last error. Several errno values share one result here, for instance ENODEV and ENXIO, so the
// translation cannot be reversed.
TEST(LastError, MapsErrnoOntoTheNumbersTheLibraryTests) {
    struct Case {
        int errnoValue;
        ErrorCode expected;
    };
    const Case cases[] = {
        {0, ERROR_SUCCESS},
        {EIO, ERROR_GEN_FAILURE},
        {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
        {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
        {EEXIST, ERROR_ALREADY_EXISTS},
        {EWOULDBLOCK, ERROR_ALREADY_EXISTS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ECANCELED, ERROR_OPERATION_ABORTED},
        {EPROTO, ERROR_GEN_FAILURE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorFromErrno(c.errnoValue), c.expected) << "errno " << c.errnoValue;
    }
}

TEST(LastError, KeepsTheWindowsValues) {
    EXPECT_EQ(ERROR_GEN_FAILURE, 31u);
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, 122u);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, 183u);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, 259u);
    EXPECT_EQ(ERROR_IO_PENDING, 997u);
    EXPECT_EQ(ERROR_DEVICE_NOT_CONNECTED, 1167u);
}

TEST(LastError, IsPerThreadAndReadingDoesNotClearIt) {
    SetLastErrorFromErrno(ENODEV);
    // A value no check expects, so a thread that failed to store its result could not pass as
    // ERROR_SUCCESS.
    ErrorCode seenByOtherThread = 12345;
    std::thread other([&] { seenByOtherThread = GetLastError(); });
    other.join();
    EXPECT_EQ(seenByOtherThread, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // Leaves this thread without an error for the tests that run after it.
    SetLastError(ERROR_SUCCESS);
}

}  // namespace
