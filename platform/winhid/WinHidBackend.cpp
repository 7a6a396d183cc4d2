// SPDX-License-Identifier: MIT
#include "platform/winhid/WinHidBackend.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/LastError.h"
#include "platform/Unicode.h"

// After the project's headers: windows.h defines the ERROR_ names as macros of the same values.
#include <windows.h>

// SetupAPI needs windows.h before it.
#include <setupapi.h>

// mingw-w64's HID headers carry no C++ guard of their own.
extern "C" {
#include <hidsdi.h>
}

namespace platform::winhid {

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(500);
constexpr auto kWatchStep = std::chrono::milliseconds(50);

std::wstring Wide(const std::string& utf8) {
    const std::u16string text =
        Utf8ToUtf16(utf8, MalformedUtf8::kReplace).value_or(std::u16string());
    return {text.begin(), text.end()};
}

std::string Narrow(const wchar_t* wide) {
    const std::wstring text(wide);
    return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

// Fails with the system's error of the call that just failed.
template <typename T>
T FailWithSystemError(T value) {
    platform::SetLastError(::GetLastError());
    return value;
}

template <typename T>
T FailWith(ErrorCode code, T value) {
    platform::SetLastError(code);
    return value;
}

}  // namespace

// An open interface. Every handle is opened for overlapped transfers; one transfer at a time is
// pending on it.
struct WinHidBackend::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED io{};
    bool pending = false;
    std::vector<std::uint8_t> writeBuffer;  // the report being written, kept until it is done

    void Cancel() {
        if (pending) {
            DWORD moved = 0;
            ::CancelIoEx(file, &io);
            ::GetOverlappedResult(file, &io, &moved, TRUE);
            pending = false;
        }
    }

    ~Handle() {
        Cancel();
        if (event != nullptr) {
            ::CloseHandle(event);
        }
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
        }
    }
};

WinHidBackend::WinHidBackend() = default;

WinHidBackend::~WinHidBackend() {
    stopping_ = true;
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

bool WinHidBackend::EnumerateInterfaces(std::vector<std::string>& paths) {
    paths.clear();
    GUID hidClass{};
    ::HidD_GetHidGuid(&hidClass);
    HDEVINFO set =
        ::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return FailWithSystemError(false);
    }
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, i, &data)) {
            break;  // ERROR_NO_MORE_ITEMS, or an interface that left meanwhile
        }
        DWORD needed = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        // DWORD storage, so that the structure is aligned as it must be.
        std::vector<DWORD> storage((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)) {
            paths.push_back(Narrow(detail->DevicePath));
        }
    }
    ::SetupDiDestroyDeviceInfoList(set);
    platform::SetLastError(ERROR_SUCCESS);
    return true;
}

// The interfaces of one board are tied together by their vendor and product ID.
std::string WinHidBackend::BoardOf(const std::string& /*path*/) {
    return {};
}

HidHandle WinHidBackend::Open(const std::string& path, HidAccess access, bool /*overlapped*/) {
    const DWORD desired = access == HidAccess::kWrite  ? GENERIC_WRITE
                          : access == HidAccess::kRead ? GENERIC_READ
                                                       : 0;
    auto handle = std::make_shared<Handle>();
    handle->file = ::CreateFileW(Wide(path).c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle->file == INVALID_HANDLE_VALUE) {
        return FailWithSystemError(kInvalidHidHandle);
    }
    handle->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (handle->event == nullptr) {
        return FailWithSystemError(kInvalidHidHandle);
    }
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
    return true;  // the handle's last owner closes it
}

bool WinHidBackend::GetAttributes(HidHandle handle, HidAttributes& attributes) {
    const std::shared_ptr<Handle> h = FindHandle(handle);
    if (!h) {
        return false;
    }
    HIDD_ATTRIBUTES read{};
    read.Size = sizeof read;
    if (!::HidD_GetAttributes(h->file, &read)) {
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
    PHIDP_PREPARSED_DATA parsed = nullptr;
    if (!::HidD_GetPreparsedData(h->file, &parsed)) {
        return FailWithSystemError(false);
    }
    HIDP_CAPS c{};
    const NTSTATUS status = ::HidP_GetCaps(parsed, &c);
    ::HidD_FreePreparsedData(parsed);
    if (status != HIDP_STATUS_SUCCESS) {
        return FailWith(ERROR_GEN_FAILURE, false);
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
    void* text = buffer.data();
    const auto bytes =
        static_cast<ULONG>(std::min<std::size_t>((buffer.size() - 1) * sizeof(char16_t), 4093));
    BOOLEAN read = FALSE;
    switch (which) {
        case HidString::kManufacturer:
            read = ::HidD_GetManufacturerString(h->file, text, bytes);
            break;
        case HidString::kProduct:
            read = ::HidD_GetProductString(h->file, text, bytes);
            break;
        case HidString::kSerialNumber:
            read = ::HidD_GetSerialNumberString(h->file, text, bytes);
            break;
        case HidString::kIndexed:
            read = ::HidD_GetIndexedString(h->file, index, text, bytes);
            break;
    }
    buffer.back() = u'\0';
    return read ? true : FailWithSystemError(false);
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
    h->io = OVERLAPPED{};
    h->io.hEvent = h->event;
    ::ResetEvent(h->event);
    if (!::WriteFile(h->file, h->writeBuffer.data(), static_cast<DWORD>(h->writeBuffer.size()),
                     nullptr, &h->io) &&
        ::GetLastError() != ERROR_IO_PENDING) {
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
    h->io = OVERLAPPED{};
    h->io.hEvent = h->event;
    ::ResetEvent(h->event);
    if (!::ReadFile(h->file, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &h->io) &&
        ::GetLastError() != ERROR_IO_PENDING) {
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
    const DWORD waited = ::WaitForSingleObject(
        h->event, static_cast<DWORD>(std::clamp<long long>(ms, 0, 0x7FFFFFFF)));
    if (waited == WAIT_TIMEOUT) {
        return FailWith(ERROR_SEM_TIMEOUT, IoWait::kTimedOut);
    }
    DWORD moved = 0;
    const BOOL done = ::GetOverlappedResult(h->file, &h->io, &moved, FALSE);
    h->pending = false;
    if (!done) {
        return FailWithSystemError(IoWait::kFailed);
    }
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
    if (!::HidD_GetInputReport(h->file, buffer.data(), static_cast<ULONG>(buffer.size()))) {
        return FailWithSystemError(false);
    }
    return true;
}

HidNotificationId WinHidBackend::RegisterNotifications(HidChangeCallback callback) {
    std::lock_guard lock(notifyMutex_);
    const HidNotificationId id = nextNotification_++;
    callbacks_[id] = std::move(callback);
    if (!watcher_.joinable()) {
        watcher_ = std::thread([this] { WatchLoop(); });
    }
    return id;
}

bool WinHidBackend::UnregisterNotifications(HidNotificationId id) {
    std::lock_guard delivery(deliveryMutex_);
    std::lock_guard lock(notifyMutex_);
    return callbacks_.erase(id) != 0 ? true : FailWith(ERROR_INVALID_PARAMETER, false);
}

// Compares the interfaces present with those known and tells every callback what changed.
void WinHidBackend::WatchLoop() {
    std::vector<std::string> present;
    EnumerateInterfaces(present);
    std::set<std::string> known(present.begin(), present.end());
    while (!stopping_) {
        for (auto waited = std::chrono::milliseconds(0); waited < kWatchInterval && !stopping_;
             waited += kWatchStep) {
            std::this_thread::sleep_for(kWatchStep);
        }
        if (stopping_ || !EnumerateInterfaces(present)) {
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
