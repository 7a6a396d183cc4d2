// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// The last-error value of the calling thread, with the error numbers the library tests.
// The numbers keep their Windows values so that log lines and checks read the same on every
// system; system calls on Linux report errno, which ErrorFromErrno maps onto them.
namespace platform {

using ErrorCode = std::uint32_t;

inline constexpr ErrorCode ERROR_SUCCESS = 0;
inline constexpr ErrorCode ERROR_FILE_NOT_FOUND = 2;
inline constexpr ErrorCode ERROR_ACCESS_DENIED = 5;
inline constexpr ErrorCode ERROR_INVALID_HANDLE = 6;
inline constexpr ErrorCode ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr ErrorCode ERROR_GEN_FAILURE = 31;
inline constexpr ErrorCode ERROR_INVALID_PARAMETER = 87;
inline constexpr ErrorCode ERROR_DISK_FULL = 112;
inline constexpr ErrorCode ERROR_SEM_TIMEOUT = 121;
inline constexpr ErrorCode ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr ErrorCode ERROR_MOD_NOT_FOUND = 126;
inline constexpr ErrorCode ERROR_BUSY = 170;
inline constexpr ErrorCode ERROR_ALREADY_EXISTS = 183;
inline constexpr ErrorCode ERROR_NO_MORE_ITEMS = 259;
inline constexpr ErrorCode ERROR_NOT_OWNER = 288;
inline constexpr ErrorCode ERROR_OPERATION_ABORTED = 995;
inline constexpr ErrorCode ERROR_IO_PENDING = 997;
inline constexpr ErrorCode ERROR_DEVICE_NOT_CONNECTED = 1167;

// Reads the calling thread's last-error value; reading never clears it.
ErrorCode GetLastError() noexcept;

// Sets the calling thread's last-error value; no OS error stands behind it.
void SetLastError(ErrorCode code) noexcept;

// Sets the last-error value and the errno value of the failed system call it stands for.
void SetLastError(ErrorCode code, int errnoValue) noexcept;

// The errno value behind the last-error value, for what a person reads beside the mapped
// number; 0 when the value was not set from an errno value.
int LastErrno() noexcept;

// Maps an errno value onto the error numbers above (ERROR_GEN_FAILURE when none fits).
ErrorCode ErrorFromErrno(int errnoValue) noexcept;

// Sets the last-error value from an errno value, for the step that just failed.
void SetLastErrorFromErrno(int errnoValue) noexcept;

}  // namespace platform
