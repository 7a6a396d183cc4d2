// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/LastError.h"

// windows.h defines the ERROR_ names as macros of the same values as platform/LastError.h, so
// it comes after the project's headers.
#include <windows.h>

// mingw-w64's HID headers carry no C++ guard of their own.
extern "C" {
#include <hidsdi.h>
}

// The calls the Windows HID backend makes of the system: SetupAPI and the configuration manager
// for the interfaces present and the board each belongs to, HID.DLL for attributes,
// capabilities, strings and GET_REPORT, overlapped ReadFile and WriteFile for reports, and device
// notifications for interfaces that arrive or leave. The backend keeps its rules (handles, one
// transfer at a time, time-outs, the system's error values) above this seam, so that its tests
// can stand in for the system.
namespace platform::winhid {

enum class ApiWait {
    kCompleted,  // the transfer is done; `moved` holds its byte count
    kTimedOut,   // still pending
    kFailed,     // it ended with an error; LastError() says which
};

class WinHidApi {
  public:
    // An open interface; nullptr is none.
    using Interface = void*;

    virtual ~WinHidApi() = default;

    // The device paths of the HID class's interfaces present now.
    virtual bool EnumerateInterfaces(std::vector<std::wstring>& paths) = 0;
    // The instance ID of the USB device an interface belongs to (the composite device, above
    // the interface's own node); empty when the system does not say.
    virtual std::wstring BoardInstance(const std::wstring& path) = 0;

    // Opened for overlapped transfers with `access` (GENERIC_READ, GENERIC_WRITE or 0).
    virtual Interface Open(const std::wstring& path, DWORD access) = 0;
    virtual void Close(Interface item) = 0;

    virtual bool GetAttributes(Interface item, HIDD_ATTRIBUTES& attributes) = 0;
    virtual bool GetCaps(Interface item, HIDP_CAPS& caps) = 0;
    virtual bool GetString(Interface item, HidString which, ULONG index, void* buffer,
                           ULONG bytes) = 0;
    virtual bool GetInputReport(Interface item, std::uint8_t* buffer, ULONG bytes) = 0;

    // Start one transfer on the interface; true when it is pending (or already done). The
    // buffer stays the caller's until the transfer is waited for or cancelled.
    virtual bool StartWrite(Interface item, const std::uint8_t* report, DWORD bytes) = 0;
    virtual bool StartRead(Interface item, std::uint8_t* buffer, DWORD bytes) = 0;
    virtual ApiWait Wait(Interface item, DWORD milliseconds, DWORD& moved) = 0;
    // Cancels the pending transfer and waits until the system has let go of its buffer.
    virtual void Cancel(Interface item) = 0;

    // Returns when the system reports an interface arriving or leaving, when `milliseconds`
    // have passed, or when Wake is called; called on one thread only.
    virtual void WaitForChange(DWORD milliseconds) = 0;
    virtual void Wake() = 0;

    // The error of the call that failed last on this thread.
    virtual DWORD LastError() = 0;
};

// The system's own calls.
std::unique_ptr<WinHidApi> MakeSystemApi();

}  // namespace platform::winhid
