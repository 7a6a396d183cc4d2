// SPDX-License-Identifier: MIT
#include "platform/winhid/WinHidBackend.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/LastError.h"
#include "platform/Unicode.h"
#include "platform/winhid/WinHidApi.h"  // windows.h: after the project's other headers

namespace platform::winhid {

namespace {

constexpr DWORD kWatchIntervalMs = 500;
// The most a string request asks for: HID.DLL refuses buffers above 4093 bytes.
constexpr std::size_t kLargestStringBytes = 4093;

std::wstring Wide(const std::string& utf8) {
    const std::u16string text =
        Utf8ToUtf16(utf8, MalformedUtf8::kReplace).value_or(std::u16string());
    return {text.begin(), text.end()};
}

std::string Narrow(const std::wstring& wide) {
    return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

template <typename T>
T FailWith(ErrorCode code, T value) {
    platform::SetLastError(code);
    return value;
}

}  // namespace

// An open interface; one transfer at a time is pending on it. Its last owner closes it, so a
// transfer in progress on another thread keeps it open until that transfer is over.
struct WinHidBackend::Handle {
    WinHidApi& api;
    WinHidApi::Interface item;
    bool pending = false;
    std::vector<std::uint8_t> writeBuffer;  // the report being written, kept until it is done

    Handle(WinHidApi& owner, WinHidApi::Interface opened) : api(owner), item(opened) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void Cancel() {
        if (pending) {
            api.Cancel(item);
            pending = false;
        }
    }

    ~Handle() {
        Cancel();
        api.Close(item);
    }
};

WinHidBackend::WinHidBackend() : WinHidBackend(MakeSystemApi()) {}

WinHidBackend::WinHidBackend(std::unique_ptr<WinHidApi> api) : api_(std::move(api)) {}

template <typename T>
T WinHidBackend::FailWithSystemError(T value) {
    platform::SetLastError(api_->LastError());
    return value;
}

WinHidBackend::~WinHidBackend() {
    stopping_ = true;
    if (watcher_.joinable()) {
        api_->Wake();
        watcher_.join();
    }
    handles_.clear();
}

bool WinHidBackend::Paths(std::vector<std::string>& paths) {
    std::vector<std::wstring> wide;
    paths.clear();
    if (!api_->EnumerateInterfaces(wide)) {
        return false;
    }
    for (const std::wstring& path : wide) {
        paths.push_back(Narrow(path));
    }
    return true;
}

bool WinHidBackend::EnumerateInterfaces(std::vector<std::string>& paths) {
    if (!Paths(paths)) {
        return FailWithSystemError(false);
    }
    platform::SetLastError(ERROR_SUCCESS);
    return true;
}

std::string WinHidBackend::BoardOf(const std::string& path) {
    return Narrow(api_->BoardInstance(Wide(path)));
}

HidHandle WinHidBackend::Open(const std::string& path, HidAccess access, bool /*overlapped*/) {
    const DWORD desired = access == HidAccess::kWrite  ? GENERIC_WRITE
                          : access == HidAccess::kRead ? GENERIC_READ
                                                       : 0;
    WinHidApi::Interface item = api_->Open(Wide(path), desired);
    if (item == nullptr) {
        return FailWithSystemError(kInvalidHidHandle);
    }
    auto handle = std::make_shared<Handle>(*api_, item);
    std::lock_guard lock(mutex_);
    const HidHandle id = nextHandle_++;
    handles_[id] = std::move(handle);
    platform::SetLastError(ERROR_SUCCESS);
    return id;
}

std::shared_ptr<WinHidBackend::Handle> WinHidBackend::FindHandle(HidHandle handle) {
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    if (found == handles_.end()) {
        return FailWith(ERROR_INVALID_HANDLE, std::shared_ptr<Handle>());
    }
    return found->second;
}

bool WinHidBackend::Close(HidHandle handle) {
    std::shared_ptr<Handle> closed;
    {
        std::lock_guard lock(mutex_);
        const auto found = handles_.find(handle);
        if (found == handles_.end()) {
            return FailWith(ERROR_INVALID_HANDLE, false);
        }
        closed = std::move(found->second);
        handles_.erase(found);
    }
    return true;
}

bool WinHidBackend::GetAttributes(HidHandle handle, HidAttributes& attributes) {
    const std::shared_ptr<Handle> h = FindHandle(handle);
    if (!h) {
        return false;
    }
    HIDD_ATTRIBUTES read{};
    read.Size = sizeof read;
    if (!api_->GetAttributes(h->item, read)) {
        return FailWithSystemError(false);
    }
    attributes = {read.VendorID, read.ProductID, read.VersionNumber};
    return true;
}

bool WinHidBackend::GetCaps(HidHandle handle, HidCaps& caps) {
    const std::shared_ptr<Handle> h = FindHandle(handle);
    if (!h) {
        return false;
    }
    HIDP_CAPS c{};
    if (!api_->GetCaps(h->item, c)) {
        return FailWithSystemError(false);
    }
    caps = {c.UsagePage,
            c.Usage,
            c.FeatureReportByteLength,
            c.InputReportByteLength,
            c.OutputReportByteLength,
            c.NumberLinkCollectionNodes,
            c.NumberInputButtonCaps,
            c.NumberInputValueCaps,
            c.NumberInputDataIndices,
            c.NumberOutputButtonCaps,
            c.NumberOutputValueCaps,
            c.NumberOutputDataIndices,
            c.NumberFeatureButtonCaps,
            c.NumberFeatureValueCaps,
            c.NumberFeatureDataIndices};
    return true;
}

bool WinHidBackend::GetString(HidHandle handle, HidString which, std::uint32_t index,
                              std::span<char16_t> buffer) {
    const std::shared_ptr<Handle> h = FindHandle(handle);
    if (!h) {
        return false;
    }
    if (buffer.empty()) {
        return FailWith(ERROR_INSUFFICIENT_BUFFER, false);
    }
    std::fill(buffer.begin(), buffer.end(), u'\0');
    // The system writes UTF-16 (wchar_t is 16 bits here); the last element stays the end.
    const auto bytes =
        static_cast<ULONG>(std::min((buffer.size() - 1) * sizeof(char16_t), kLargestStringBytes));
    const bool read = api_->GetString(h->item, which, index, buffer.data(), bytes);
    buffer.back() = u'\0';
    if (!read) {
        return FailWithSystemError(false);
    }
    return true;
}

// Windows hands out the parsed form of the report descriptor only, never the bytes.
bool WinHidBackend::GetReportDescriptor(HidHandle handle, std::vector<std::uint8_t>& descriptor) {
    descriptor.clear();
    return FindHandle(handle) ? FailWith(ERROR_NOT_SUPPORTED, false) : false;
}

IoStart WinHidBackend::StartWrite(HidHandle handle, std::span<const std::uint8_t> report) {
    const std::shared_ptr<Handle> h = FindHandle(handle);
    if (!h) {
        return IoStart::kFailed;
    }
    if (h->pending) {
        return FailWith(ERROR_BUSY, IoStart::kFailed);
    }
    h->writeBuffer.assign(report.begin(), report.end());
    if (!api_->StartWrite(h->item, h->writeBuffer.data(),
                          static_cast<DWORD>(h->writeBuffer.size()))) {
        return FailWithSystemError(IoStart::kFailed);
    }
    h->pending = true;
    return IoStart::kPending;
}

IoStart WinHidBackend::StartRead(HidHandle handle, std::span<std::uint8_t> buffer) {
    const std::shared_ptr<Handle> h = FindHandle(handle);
    if (!h) {
        return IoStart::kFailed;
    }
    if (h->pending) {
        return FailWith(ERROR_BUSY, IoStart::kFailed);
    }
    if (!api_->StartRead(h->item, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        return FailWithSystemError(IoStart::kFailed);
    }
    h->pending = true;
    return IoStart::kPending;
}

IoWait WinHidBackend::WaitIo(HidHandle handle, Duration timeout, std::size_t& transferred) {
    transferred = 0;
    const std::shared_ptr<Handle> h = FindHandle(handle);
    if (!h) {
        return IoWait::kFailed;
    }
    if (!h->pending) {
        return FailWith(ERROR_INVALID_PARAMETER, IoWait::kFailed);
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    DWORD moved = 0;
    switch (
        api_->Wait(h->item, static_cast<DWORD>(std::clamp<long long>(ms, 0, 0x7FFFFFFF)), moved)) {
        case ApiWait::kTimedOut:
            return FailWith(ERROR_SEM_TIMEOUT, IoWait::kTimedOut);
        case ApiWait::kFailed:
            h->pending = false;
            return FailWithSystemError(IoWait::kFailed);
        case ApiWait::kCompleted:
            break;
    }
    h->pending = false;
    transferred = moved;
    platform::SetLastError(ERROR_SUCCESS);
    return IoWait::kCompleted;
}

void WinHidBackend::CancelIo(HidHandle handle) {
    if (const std::shared_ptr<Handle> h = FindHandle(handle)) {
        h->Cancel();
    }
}

bool WinHidBackend::GetInputReport(HidHandle handle, std::span<std::uint8_t> buffer) {
    const std::shared_ptr<Handle> h = FindHandle(handle);
    if (!h) {
        return false;
    }
    if (!api_->GetInputReport(h->item, buffer.data(), static_cast<ULONG>(buffer.size()))) {
        return FailWithSystemError(false);
    }
    return true;
}

HidNotificationId WinHidBackend::RegisterNotifications(HidChangeCallback callback) {
    std::lock_guard lock(notifyMutex_);
    const HidNotificationId id = nextNotification_++;
    callbacks_[id] = std::move(callback);
    if (!watcher_.joinable()) {
        // What is present now is known before this returns, so that an interface arriving
        // from here on is reported.
        std::vector<std::string> present;
        Paths(present);
        watcher_ = std::thread(
            [this, known = std::set<std::string>(present.begin(), present.end())]() mutable {
                WatchLoop(std::move(known));
            });
    }
    return id;
}

bool WinHidBackend::UnregisterNotifications(HidNotificationId id) {
    std::lock_guard delivery(deliveryMutex_);
    std::lock_guard lock(notifyMutex_);
    return callbacks_.erase(id) != 0 ? true : FailWith(ERROR_INVALID_PARAMETER, false);
}

// After every device-change message (or period without one), compares the interfaces present
// with those known and tells every callback what changed.
void WinHidBackend::WatchLoop(std::set<std::string> known) {
    std::vector<std::string> present;
    while (!stopping_) {
        api_->WaitForChange(kWatchIntervalMs);
        if (stopping_ || !Paths(present)) {
            continue;
        }
        const std::set<std::string> now(present.begin(), present.end());
        std::vector<std::pair<HidChange, std::string>> changes;
        for (const std::string& path : known) {
            if (!now.contains(path)) {
                changes.emplace_back(HidChange::kRemoval, path);
            }
        }
        for (const std::string& path : present) {
            if (!known.contains(path)) {
                changes.emplace_back(HidChange::kArrival, path);
            }
        }
        known = now;
        if (changes.empty()) {
            continue;
        }
        std::lock_guard delivery(deliveryMutex_);
        std::map<HidNotificationId, HidChangeCallback> callbacks;
        {
            std::lock_guard lock(notifyMutex_);
            callbacks = callbacks_;
        }
        for (const auto& [change, path] : changes) {
            for (const auto& [id, callback] : callbacks) {
                callback(change, path);
            }
        }
    }
}

SystemDevices::SystemDevices() {
    SetHidBackend(&backend_);
}

SystemDevices::~SystemDevices() {
    SetHidBackend(nullptr);
}

}  // namespace platform::winhid
