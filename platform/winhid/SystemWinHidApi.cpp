// SPDX-License-Identifier: MIT
#include <algorithm>
#include <atomic>
#include <cwctype>

#include "platform/winhid/WinHidApi.h"

// SetupAPI, the configuration manager and the device-change messages need windows.h before
// them.
#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

namespace platform::winhid {

namespace {

// An open interface: its handle, and the one overlapped transfer it may have pending.
struct OpenInterface {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED io{};
};

OpenInterface& Of(WinHidApi::Interface item) {
    return *static_cast<OpenInterface*>(item);
}

GUID HidClass() {
    GUID guid{};
    ::HidD_GetHidGuid(&guid);
    return guid;
}

// A device instance ID of a USB device as a whole, not of one of its interfaces ("&MI_nn").
bool IsUsbDevice(const std::wstring& id) {
    std::wstring upper(id);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return upper.starts_with(L"USB\\") && upper.find(L"&MI_") == std::wstring::npos;
}

std::wstring DeviceId(DEVINST node) {
    std::wstring id(MAX_DEVICE_ID_LEN + 1, L'\0');
    if (::CM_Get_Device_IDW(node, id.data(), MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
        return {};
    }
    id.resize(std::wcslen(id.c_str()));
    return id;
}

// The device node an interface path belongs to, or 0.
DEVINST NodeOf(const std::wstring& path) {
    HDEVINFO set = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DEVINST node = 0;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (::SetupDiOpenDeviceInterfaceW(set, path.c_str(), 0, &data)) {
        DWORD needed = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
        std::vector<DWORD> storage(
            std::max<DWORD>(needed, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) / sizeof(DWORD) + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (::SetupDiGetDeviceInterfaceDetailW(set, &data, detail,
                                               static_cast<DWORD>(storage.size() * sizeof(DWORD)),
                                               nullptr, &info)) {
            node = info.DevInst;
        }
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return node;
}

class SystemWinHidApi final : public WinHidApi {
  public:
    SystemWinHidApi() : wake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

    ~SystemWinHidApi() override {
        if (notification_ != nullptr) {
            ::UnregisterDeviceNotification(notification_);
        }
        if (wake_ != nullptr) {
            ::CloseHandle(wake_);
        }
    }

    bool EnumerateInterfaces(std::vector<std::wstring>& paths) override {
        paths.clear();
        GUID hidClass = HidClass();
        HDEVINFO set = ::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) {
            return false;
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
                paths.emplace_back(detail->DevicePath);
            }
        }
        ::SetupDiDestroyDeviceInfoList(set);
        return true;
    }

    // Up from the interface's node to the USB device; where there is none (a device on another
    // bus), the node's parent, which holds the node's sibling collections.
    std::wstring BoardInstance(const std::wstring& path) override {
        DEVINST node = NodeOf(path);
        std::wstring nearest;
        for (int level = 0; node != 0 && level < 4; ++level) {
            DEVINST parent = 0;
            if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
                break;
            }
            const std::wstring id = DeviceId(parent);
            if (IsUsbDevice(id)) {
                return id;
            }
            if (level == 0) {
                nearest = id;
            }
            node = parent;
        }
        return nearest;
    }

    Interface Open(const std::wstring& path, DWORD access) override {
        auto opened = std::make_unique<OpenInterface>();
        opened->file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (opened->file == INVALID_HANDLE_VALUE) {
            return nullptr;
        }
        opened->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (opened->event == nullptr) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(opened->file);
            ::SetLastError(error);
            return nullptr;
        }
        return opened.release();
    }

    void Close(Interface item) override {
        std::unique_ptr<OpenInterface> closed(&Of(item));
        ::CloseHandle(closed->event);
        ::CloseHandle(closed->file);
    }

    bool GetAttributes(Interface item, HIDD_ATTRIBUTES& attributes) override {
        attributes.Size = sizeof attributes;
        return ::HidD_GetAttributes(Of(item).file, &attributes) != FALSE;
    }

    bool GetCaps(Interface item, HIDP_CAPS& caps) override {
        PHIDP_PREPARSED_DATA parsed = nullptr;
        if (!::HidD_GetPreparsedData(Of(item).file, &parsed)) {
            return false;
        }
        const NTSTATUS status = ::HidP_GetCaps(parsed, &caps);
        ::HidD_FreePreparsedData(parsed);
        if (status != HIDP_STATUS_SUCCESS) {
            ::SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
        return true;
    }

    bool GetString(Interface item, HidString which, ULONG index, void* buffer,
                   ULONG bytes) override {
        const HANDLE file = Of(item).file;
        switch (which) {
            case HidString::kManufacturer:
                return ::HidD_GetManufacturerString(file, buffer, bytes) != FALSE;
            case HidString::kProduct:
                return ::HidD_GetProductString(file, buffer, bytes) != FALSE;
            case HidString::kSerialNumber:
                return ::HidD_GetSerialNumberString(file, buffer, bytes) != FALSE;
            case HidString::kIndexed:
                return ::HidD_GetIndexedString(file, index, buffer, bytes) != FALSE;
        }
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }

    bool GetInputReport(Interface item, std::uint8_t* buffer, ULONG bytes) override {
        return ::HidD_GetInputReport(Of(item).file, buffer, bytes) != FALSE;
    }

    bool StartWrite(Interface item, const std::uint8_t* report, DWORD bytes) override {
        OpenInterface& open = Of(item);
        Prepare(open);
        return ::WriteFile(open.file, report, bytes, nullptr, &open.io) ||
               ::GetLastError() == ERROR_IO_PENDING;
    }

    bool StartRead(Interface item, std::uint8_t* buffer, DWORD bytes) override {
        OpenInterface& open = Of(item);
        Prepare(open);
        return ::ReadFile(open.file, buffer, bytes, nullptr, &open.io) ||
               ::GetLastError() == ERROR_IO_PENDING;
    }

    ApiWait Wait(Interface item, DWORD milliseconds, DWORD& moved) override {
        OpenInterface& open = Of(item);
        moved = 0;
        if (::WaitForSingleObject(open.event, milliseconds) == WAIT_TIMEOUT) {
            return ApiWait::kTimedOut;
        }
        return ::GetOverlappedResult(open.file, &open.io, &moved, FALSE) ? ApiWait::kCompleted
                                                                         : ApiWait::kFailed;
    }

    void Cancel(Interface item) override {
        OpenInterface& open = Of(item);
        DWORD moved = 0;
        ::CancelIoEx(open.file, &open.io);
        ::GetOverlappedResult(open.file, &open.io, &moved, TRUE);
    }

    void WaitForChange(DWORD milliseconds) override {
        if (!listening_) {
            listening_ = true;
            Listen();
        }
        ::MsgWaitForMultipleObjects(1, &wake_, FALSE, milliseconds, QS_ALLINPUT);
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::DispatchMessageW(&message);
        }
    }

    void Wake() override { ::SetEvent(wake_); }

    DWORD LastError() override { return ::GetLastError(); }

  private:
    static void Prepare(OpenInterface& open) {
        open.io = OVERLAPPED{};
        open.io.hEvent = open.event;
        ::ResetEvent(open.event);
    }

    // A message-only window of the calling thread, told of every HID interface that arrives
    // or leaves. Where the system sends no such messages, the caller's time-out still brings
    // each change within one period.
    void Listen() {
        const HINSTANCE module = ::GetModuleHandleW(nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = ::DefWindowProcW;
        windowClass.hInstance = module;
        windowClass.lpszClassName = L"TrelvaneHidChanges";
        ::RegisterClassW(&windowClass);
        HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, module, nullptr);
        if (window == nullptr) {
            return;
        }
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = HidClass();
        notification_ = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    HANDLE wake_ = nullptr;
    bool listening_ = false;
    HDEVNOTIFY notification_ = nullptr;
};

}  // namespace

std::unique_ptr<WinHidApi> MakeSystemApi() {
    return std::make_unique<SystemWinHidApi>();
}

}  // namespace platform::winhid
