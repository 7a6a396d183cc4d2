// SPDX-License-Identifier: MIT
#include "platform/LastError.h"

#include <cerrno>

namespace platform {

namespace {
// Keeps a portable error number and the errno value behind it in two thread-local variables, so
// one thread's failure does not overwrite another's. Both setters write the pair together, which
// keeps the two from describing different failures. The errno path maps the value first and then
// stores both, so detail lost in the mapping can still be read.
thread_local ErrorCode t_lastError = ERROR_SUCCESS;
thread_local int t_lastErrno = 0;
}  // namespace

ErrorCode GetLastError() noexcept {
    return t_lastError;
}

void SetLastError(ErrorCode code) noexcept {
    // Passing 0 clears the errno value of an earlier failure.
    SetLastError(code, 0);
}

void SetLastError(ErrorCode code, int errnoValue) noexcept {
    t_lastError = code;
    t_lastErrno = errnoValue;
}

int LastErrno() noexcept {
    return t_lastErrno;
}

ErrorCode ErrorFromErrno(int errnoValue) noexcept {
    switch (errnoValue) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case ETIMEDOUT:
            return ERROR_SEM_TIMEOUT;
        case EOVERFLOW:
        case ERANGE:
            return ERROR_INSUFFICIENT_BUFFER;
        case EBUSY:
            return ERROR_BUSY;
        case EEXIST:
        // On Linux EAGAIN has the same value as EWOULDBLOCK, so it maps here too.
        case EWOULDBLOCK:  // a lock held by another process
            return ERROR_ALREADY_EXISTS;
        case ECANCELED:
            return ERROR_OPERATION_ABORTED;
        case EINPROGRESS:
            return ERROR_IO_PENDING;
        case ENODEV:
        case ENXIO:
#ifdef ESHUTDOWN
        case ESHUTDOWN:
#endif
            return ERROR_DEVICE_NOT_CONNECTED;
        // Several errno values end up here; LastErrno still tells them apart after
        // SetLastErrorFromErrno.
        default:
            return ERROR_GEN_FAILURE;
    }
}

void SetLastErrorFromErrno(int errnoValue) noexcept {
    SetLastError(ErrorFromErrno(errnoValue), errnoValue);
}

}  // namespace platform
