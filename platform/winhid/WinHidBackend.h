// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/HidBackend.h"

// The HID backend for real devices on Windows, through the system's own HID stack (WinHidApi):
// interfaces enumerated with SetupAPI (the HID class's device interfaces, one per top-level
// collection) and tied to their board through the USB device above them, attributes,
// capabilities and strings through HID.DLL, reports with overlapped ReadFile and WriteFile on
// the interface's handle, GET_REPORT with HidD_GetInputReport. Errors are the system's own
// GetLastError values, which are the numbers the library tests; a transfer still pending at its
// time-out is ERROR_SEM_TIMEOUT.
//
// Notifications: the first registration starts a thread that waits for the system's
// device-change messages (or half a second, where none come), compares the interfaces present
// with those known, and calls every registered callback on that thread with the paths that
// arrived or left.
namespace platform::winhid {

class WinHidApi;  // platform/winhid/WinHidApi.h, which brings windows.h

class WinHidBackend final : public HidBackend {
  public:
    WinHidBackend();  // on the system's own calls
    explicit WinHidBackend(std::unique_ptr<WinHidApi> api);
    ~WinHidBackend() override;
    WinHidBackend(const WinHidBackend&) = delete;
    WinHidBackend& operator=(const WinHidBackend&) = delete;

    bool EnumerateInterfaces(std::vector<std::string>& paths) override;
    std::string BoardOf(const std::string& path) override;
    HidHandle Open(const std::string& path, HidAccess access, bool overlapped) override;
    bool Close(HidHandle handle) override;
    bool GetAttributes(HidHandle handle, HidAttributes& attributes) override;
    bool GetCaps(HidHandle handle, HidCaps& caps) override;
    bool GetString(HidHandle handle, HidString which, std::uint32_t index,
                   std::span<char16_t> buffer) override;
    bool GetReportDescriptor(HidHandle handle, std::vector<std::uint8_t>& descriptor) override;
    IoStart StartWrite(HidHandle handle, std::span<const std::uint8_t> report) override;
    IoStart StartRead(HidHandle handle, std::span<std::uint8_t> buffer) override;
    IoWait WaitIo(HidHandle handle, Duration timeout, std::size_t& transferred) override;
    void CancelIo(HidHandle handle) override;
    bool GetInputReport(HidHandle handle, std::span<std::uint8_t> buffer) override;
    HidNotificationId RegisterNotifications(HidChangeCallback callback) override;
    bool UnregisterNotifications(HidNotificationId id) override;

  private:
    struct Handle;
    std::shared_ptr<Handle> FindHandle(HidHandle handle);
    bool Paths(std::vector<std::string>& paths);
    // Fails with the system's error of the call that just failed.
    template <typename T>
    T FailWithSystemError(T value);
    void WatchLoop(std::set<std::string> known);

    std::unique_ptr<WinHidApi> api_;
    std::mutex mutex_;
    std::map<HidHandle, std::shared_ptr<Handle>> handles_;
    HidHandle nextHandle_ = 1;

    std::mutex notifyMutex_;    // the callbacks and the watcher's start
    std::mutex deliveryMutex_;  // held while callbacks run
    std::map<HidNotificationId, HidChangeCallback> callbacks_;
    HidNotificationId nextNotification_ = 1;
    std::thread watcher_;
    std::atomic<bool> stopping_{false};
};

// The system's HID devices for as long as the object lives: the backend above installed as the
// process's HID backend.
class SystemDevices {
  public:
    SystemDevices();
    ~SystemDevices();
    SystemDevices(const SystemDevices&) = delete;
    SystemDevices& operator=(const SystemDevices&) = delete;

  private:
    WinHidBackend backend_;
};

}  // namespace platform::winhid
