// SPDX-License-Identifier: MIT
// Named locks on Windows: named mutexes in the session's namespace, created already owned. A
// name another process holds reads as ERROR_ALREADY_EXISTS, the system's own value.
#include "platform/NamedLock.h"

#include "platform/LastError.h"
#include "platform/Unicode.h"

// After the project's headers: windows.h defines the ERROR_ names as macros of the same values.
#include <windows.h>

namespace platform {

NamedLock::NamedLock(std::string_view name) {
    if (name.empty() || name.find('\\') != std::string_view::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }
    const std::u16string utf16 =
        Utf8ToUtf16(name, MalformedUtf8::kReplace).value_or(std::u16string());
    const std::wstring wide = L"Local\\" + std::wstring(utf16.begin(), utf16.end());
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, wide.c_str());
    const DWORD error = ::GetLastError();
    if (mutex == nullptr) {
        SetLastError(error);
        return;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        alreadyTaken_ = true;
        SetLastError(ERROR_ALREADY_EXISTS);
        return;
    }
    mutex_ = mutex;
    held_ = true;
    SetLastError(ERROR_SUCCESS);
}

// Closing the handle lets the name go once no process holds it any more.
NamedLock::~NamedLock() {
    if (mutex_ != nullptr) {
        ::CloseHandle(static_cast<HANDLE>(mutex_));
    }
}

}  // namespace platform
