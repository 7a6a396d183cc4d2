// SPDX-License-Identifier: MIT
#include "platform/HidBackend.h"

#include <atomic>

#include "platform/LastError.h"

namespace platform {

namespace {

// Stands in until a backend is installed: no interface is present and nothing can be opened.
class NoHidBackend final : public HidBackend {
  public:
    // Reports success with an empty list, so a caller sees a system without devices, not an error;
    // clearing drops paths left from an earlier call.
    bool EnumerateInterfaces(std::vector<std::string>& paths) override {
        paths.clear();
        return true;
    }
    HidHandle Open(const std::string&, HidAccess, bool) override { return Fail(kInvalidHidHandle); }
    bool Close(HidHandle) override { return Fail(false); }
    bool GetAttributes(HidHandle, HidAttributes&) override { return Fail(false); }
    bool GetCaps(HidHandle, HidCaps&) override { return Fail(false); }
    bool GetString(HidHandle, HidString, std::uint32_t, std::span<char16_t>) override {
        return Fail(false);
    }
    bool GetReportDescriptor(HidHandle, std::vector<std::uint8_t>&) override { return Fail(false); }
    IoStart StartWrite(HidHandle, std::span<const std::uint8_t>) override {
        return Fail(IoStart::kFailed);
    }
    IoStart StartRead(HidHandle, std::span<std::uint8_t>) override {
        return Fail(IoStart::kFailed);
    }
    // Sets the count to zero before failing, so the caller does not read a stale byte count.
    IoWait WaitIo(HidHandle, Duration, std::size_t& transferred) override {
        transferred = 0;
        return Fail(IoWait::kFailed);
    }
    void CancelIo(HidHandle) override {}
    bool GetInputReport(HidHandle, std::span<std::uint8_t>) override { return Fail(false); }
    std::string BoardOf(const std::string&) override { return {}; }
    // The callback is dropped and never called. The id is 1 because 0 is never a valid id.
    HidNotificationId RegisterNotifications(HidChangeCallback) override { return 1; }
    bool UnregisterNotifications(HidNotificationId) override { return true; }

  private:
    // Records the error and hands `result` back, so each override can fail in one return statement
    // whatever its type.
    template <typename T>
    static T Fail(T result) {
        SetLastError(ERROR_INVALID_HANDLE);
        return result;
    }
};

std::atomic<HidBackend*> g_backend{nullptr};

}  // namespace

// Stores the bare pointer without taking ownership. The release store pairs with the acquire load
// in CurrentHidBackend, so a thread that sees the pointer also sees the backend's construction.
void SetHidBackend(HidBackend* backend) noexcept {
    g_backend.store(backend, std::memory_order_release);
}

HidBackend& CurrentHidBackend() noexcept {
    // Built on the first call and kept until the process exits, so the reference returned stays
    // usable when no backend is set.
    static NoHidBackend none;
    HidBackend* backend = g_backend.load(std::memory_order_acquire);
    return backend != nullptr ? *backend : none;
}

}  // namespace platform
