// SPDX-License-Identifier: MIT
#include "platform/hidraw/HidrawBackend.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "platform/hidraw/InterfacePath.h"

// The backend against the system it runs on, whatever HID devices that has (usually none on a
// build machine): what must hold on any system.
namespace {

using namespace platform;
using namespace platform::hidraw;
using namespace std::chrono_literals;

// Exercises HidrawBackend on the real system, where the devices present are unknown and udev
// monitoring may not be available. The tests therefore check only what holds anywhere: the form
// and order of listed paths, the errors for bad paths and handles, the life of registrations, and
// which backend is current. Failures are read through GetLastError right after the failing call.
// Tests that need a monitor skip themselves when registering returns 0.
TEST(HidrawBackend, EnumeratesPathsOfItsOwnSyntaxInNodeOrder) {
    HidrawBackend backend;
    // The stale entry proves that the list is replaced and not appended to: it is no interface
    // path and would fail to parse below.
    std::vector<std::string> paths{"left over"};
    ASSERT_TRUE(backend.EnumerateInterfaces(paths));
    unsigned previous = 0;
    for (const std::string& path : paths) {
        const auto parsed = ParseInterfacePath(path);
        ASSERT_TRUE(parsed.has_value()) << path;
        // Equal numbers are allowed, since a node with several collections is listed once for each
        // of them.
        EXPECT_GE(parsed->node, previous) << path;
        previous = parsed->node;
    }
}

TEST(HidrawBackend, PathsOfNoNodeCannotBeOpened) {
    HidrawBackend backend;
    for (const char* path :
         {"/dev/hidraw4000000", "/dev/hidraw4000000#col2", "sim:1/0", "", "/dev/null"}) {
        for (HidAccess access : {HidAccess::kQuery, HidAccess::kWrite, HidAccess::kRead}) {
            // Reset before every attempt, or the error left by the previous one would satisfy the
            // check even if Open set none.
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(backend.Open(path, access, true), kInvalidHidHandle) << path;
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << path;
        }
    }
}

TEST(HidrawBackend, UnknownHandlesAreRefused) {
    HidrawBackend backend;
    const HidHandle unknown = 42;
    HidAttributes attributes;
    HidCaps caps;
    std::array<char16_t, 8> text{};
    std::array<std::uint8_t, 8> report{};
    // Starts at a value other than 0 so that the check after WaitIo shows that a failed wait sets
    // it to 0.
    std::size_t transferred = 3;
    EXPECT_FALSE(backend.Close(unknown));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(backend.GetAttributes(unknown, attributes));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(backend.GetCaps(unknown, caps));
    EXPECT_FALSE(backend.GetString(unknown, HidString::kIndexed, 41, text));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(backend.StartWrite(unknown, report), IoStart::kFailed);
    EXPECT_EQ(backend.StartRead(unknown, report), IoStart::kFailed);
    EXPECT_EQ(backend.WaitIo(unknown, 10ms, transferred), IoWait::kFailed);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // CancelIo has no result to check; the call must simply do nothing harmful for an unknown
    // handle.
    backend.CancelIo(unknown);
    EXPECT_FALSE(backend.GetInputReport(unknown, report));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(HidrawBackend, NotificationsComeAndGoCleanly) {
    HidrawBackend backend;
    EXPECT_EQ(backend.RegisterNotifications(nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    std::atomic<int> calls{0};
    const HidNotificationId first =
        backend.RegisterNotifications([&](HidChange, const std::string&) { ++calls; });
    // 0 is never a valid registration: it means failure, here that no monitor could be started.
    // That depends on the machine, so the test is skipped instead of failed.
    if (first == 0) {
        GTEST_SKIP() << "no udev monitor here (error " << GetLastError() << ")";
    }
    const HidNotificationId second =
        backend.RegisterNotifications([&](HidChange, const std::string&) { ++calls; });
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_TRUE(backend.UnregisterNotifications(first));
    EXPECT_FALSE(backend.UnregisterNotifications(first)) << "twice";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(backend.UnregisterNotifications(9999));
    // The monitor thread is still running with a registration when the backend goes.
}

TEST(HidrawBackend, RegistrationsFromManyThreadsAndAShutdownDoNotHang) {
    // Each round makes up to 100 registrations, 25 on each of four threads, and then destroys the
    // backend, so start and shutdown of the monitor get several chances to collide.
    for (int round = 0; round < 5; ++round) {
        auto backend = std::make_unique<HidrawBackend>();
        std::vector<std::thread> threads;
        // Written by the threads and read after they are joined. They only leave a note here, and
        // the skip itself is done on the test's own thread.
        std::atomic<bool> monitored{true};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 25; ++i) {
                    const HidNotificationId id =
                        backend->RegisterNotifications([](HidChange, const std::string&) {});
                    if (id == 0) {
                        monitored = false;
                        return;
                    }
                    EXPECT_TRUE(backend->UnregisterNotifications(id));
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Safe only after the joins, since the threads use the backend through the captured
        // pointer.
        backend.reset();
        if (!monitored) {
            GTEST_SKIP() << "no udev monitor here";
        }
    }
}

TEST(HidrawBackend, InstallsItselfForAsLongAsItLives) {
    {
        // The scope bounds the installation: while this object lives, CurrentHidBackend is the
        // system's backend, and its destructor takes that back.
        SystemDevices devices;
        std::vector<std::string> paths;
        EXPECT_TRUE(CurrentHidBackend().EnumerateInterfaces(paths));
        EXPECT_EQ(CurrentHidBackend().Open("sim:1/0", HidAccess::kQuery, false), kInvalidHidHandle);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    // None installed again: every open fails as if no device were present.
    EXPECT_EQ(CurrentHidBackend().Open("/dev/hidraw0", HidAccess::kQuery, false),
              kInvalidHidHandle);
    // The error tells which backend answered: ERROR_FILE_NOT_FOUND came from the installed one
    // above, ERROR_INVALID_HANDLE comes when there is none.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
