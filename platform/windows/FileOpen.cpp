// SPDX-License-Identifier: MIT
// Opening the tool's files on Windows. What a path names is looked at before the open, and the
// handle opened is asked again (GetFileType) before a byte moves: a pipe, a console or a device
// is refused, never waited on. The handle becomes a C runtime descriptor for the callers.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/FileOpen.h"
#include "platform/LastError.h"

// After the project's headers: windows.h defines the ERROR_ names as macros of the same values.
#include <windows.h>

namespace platform {

namespace {

// Reduces a system error to the errno values callers can describe. Several codes share one value,
// and anything unlisted becomes EIO.
int ErrnoFromWindows(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

// Fails with the system's error as it stands, for both the caller's errno and the last-error
// value.
int FailWithSystemError(HANDLE handle = INVALID_HANDLE_VALUE) {
    // Read before CloseHandle, which may replace it.
    const DWORD error = ::GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
    }
    errno = ErrnoFromWindows(error);
    // Keeps the precise system code together with its errno; NoteOpenFailure later compares that
    // errno to decide whether the code still applies.
    SetLastError(error, errno);
    return -1;
}

// For failures decided here rather than by the system: it sets errno but leaves the last-error
// value alone. errno is set after the handle is closed, so closing cannot disturb it.
int Refuse(HANDLE handle, int error) {
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
    }
    errno = error;
    return -1;
}

}  // namespace

// Checks the path, opens it, then checks what was really opened, and empties the file only after
// that. Returns a descriptor, or -1 with errno set. The mode has no use here.
int OpenRegularFile(const std::filesystem::path& path, FileAccess access, mode_t /*mode*/,
                    int extraFlags) noexcept {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // Opening a directory this way would fail with a plain access error; checking first gives the
    // clearer EISDIR.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Refuse(INVALID_HANDLE_VALUE, EISDIR);
    }
    // A missing file ends a read at once. For the other accesses it is expected, and CreateFileW
    // decides.
    if (attributes == INVALID_FILE_ATTRIBUTES && access == FileAccess::kRead) {
        return FailWithSystemError();
    }
    const bool exclusive = (extraFlags & O_EXCL) != 0;
    DWORD desired = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    int descriptorFlags = _O_RDONLY | _O_BINARY;
    if (access == FileAccess::kCreate) {
        desired = GENERIC_WRITE;
        // OPEN_ALWAYS keeps existing contents for the moment: truncation waits until the handle
        // has proved to be a disk file. With O_EXCL an existing file is an error instead.
        disposition = exclusive ? CREATE_NEW : OPEN_ALWAYS;
        // Binary mode keeps the C runtime from turning line feeds into CR LF, which would corrupt
        // recordings and shift their offsets.
        descriptorFlags = _O_WRONLY | _O_BINARY;
    } else if (access == FileAccess::kAppend) {
        // Append access without general write access makes the system itself place writes at the
        // end of the file.
        desired = FILE_APPEND_DATA;
        disposition = exclusive ? CREATE_NEW : OPEN_ALWAYS;
        descriptorFlags = _O_WRONLY | _O_APPEND | _O_BINARY;
    }
    HANDLE handle =
        ::CreateFileW(path.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return FailWithSystemError();
    }
    // The path may name something other than a file, or may have changed since the first look, so
    // the handle itself is asked.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        return Refuse(handle, EINVAL);
    }
    // A new handle stands at position 0, so setting the end of the file there empties it.
    if (access == FileAccess::kCreate && !::SetEndOfFile(handle)) {
        return FailWithSystemError(handle);
    }
    // On success the descriptor owns the handle, and closing the descriptor closes both. On
    // failure the handle is still ours, so Refuse closes it.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), descriptorFlags);
    if (fd < 0) {
        return Refuse(handle, EMFILE);
    }
    return fd;
}

namespace {

// A transfer at an offset of the file behind a descriptor, through its system handle.
template <typename Transfer>
std::int64_t TransferAt(int fd, std::size_t count, std::uint64_t offset, Transfer transfer) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // The offset travels in two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    // One call moves at most 1 GiB, so a larger request comes back short and the caller must check
    // the count.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count, 0x40000000U));
    DWORD moved = 0;
    if (!transfer(handle, chunk, &moved, &at)) {
        const DWORD error = ::GetLastError();
        // Reading at or past the end is reported as an error here; it is turned into a count of 0,
        // the usual sign for end of file.
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        errno = ErrnoFromWindows(error);
        return -1;
    }
    return static_cast<std::int64_t>(moved);
}

}  // namespace

std::int64_t ReadAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) noexcept {
    return TransferAt(fd, count, offset,
                      [buffer](HANDLE handle, DWORD chunk, DWORD* moved, OVERLAPPED* at) {
                          return ::ReadFile(handle, buffer, chunk, moved, at) != FALSE;
                      });
}

std::int64_t WriteAt(int fd, const void* data, std::size_t count, std::uint64_t offset) noexcept {
    return TransferAt(fd, count, offset,
                      [data](HANDLE handle, DWORD chunk, DWORD* moved, OVERLAPPED* at) {
                          return ::WriteFile(handle, data, chunk, moved, at) != FALSE;
                      });
}

// Every block comes from the heap here.
ReadMemory AllocateReadMemory(std::size_t size) {
    // The deleter carries the size along, although releasing the block here does not need it. The
    // bytes are not initialised.
    return ReadMemory(new char[size], ReadMemoryRelease{size});
}

void ReadMemoryRelease::operator()(char* memory) const noexcept {
    // Must stay the array form, to match the new[] in AllocateReadMemory.
    delete[] memory;
}

std::int64_t FileSizeOf(int fd) noexcept {
    // The 64-bit variant, so sizes beyond 2 GiB are reported correctly.
    struct _stati64 status {};
    if (::_fstati64(fd, &status) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(status.st_size);
}

bool CloseFile(int fd) noexcept {
    return ::_close(fd) == 0;
}

// Repeats until everything is written; a size of 0 succeeds without a call. After a failure, part
// of the data may already be in the file.
bool WriteAll(int fd, const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size - done, 1U << 30U));
        const int n = ::_write(fd, bytes + done, chunk);
        if (n <= 0) {
            // Zero bytes written sets no errno, and trying again might never end, so it is
            // reported as EIO.
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SyncFile(int fd) noexcept {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle)) {
        errno = EIO;
        return false;
    }
    return true;
}

// Writes the text to a neighbouring ".new" file, flushes it and then moves it over the target, so
// a failure while writing leaves the old file as it was. On failure `failedStep` points to a fixed
// text that the caller must not free.
bool ReplaceFileDurably(const std::filesystem::path& path, std::string_view text,
                        const char*& failedStep) noexcept {
    std::filesystem::path temporary = path;
    temporary += L".new";
    // CREATE_NEW refuses a ".new" file that already exists instead of overwriting it, and the zero
    // share mode keeps others out while it is written.
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = ErrnoFromWindows(::GetLastError());
        failedStep = "cannot create a new copy beside it";
        return false;
    }
    DWORD written = 0;
    const bool saved =
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size() && ::FlushFileBuffers(file);
    DWORD error = saved ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(file);
    // The file has to be closed by now: it was opened without sharing, so a move would fail with
    // its handle still open.
    if (saved && !::MoveFileExW(temporary.c_str(), path.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = ::GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        ::DeleteFileW(temporary.c_str());
        // Uses the code saved before the temporary file was deleted, since that call can change
        // the system's value.
        errno = ErrnoFromWindows(error);
        failedStep = "cannot save";
        return false;
    }
    return true;
}

namespace {

// The last-error value of an open that failed with `error` (kept when the open set it from
// the system's own error); errno stays `error`.
void NoteOpenFailure(int error) noexcept {
    if (error == EISDIR) {
        // OpenRegularFile finds directories by itself and records no system code, so the one
        // Windows gives for opening a directory is filled in.
        SetLastError(ERROR_ACCESS_DENIED, error);
    } else if (LastErrno() != error) {
        // Derives a code from errno only when none was recorded for it. Otherwise the finer one
        // stays, such as a sharing violation behind EACCES.
        SetLastErrorFromErrno(error);
    }
    errno = error;
}

}  // namespace

std::FILE* OpenFile(const std::filesystem::path& path, FileAccess access) noexcept {
    const int fd = OpenRegularFile(path, access);
    // Must agree with the access the descriptor was opened with.
    const char* mode = access == FileAccess::kRead     ? "rb"
                       : access == FileAccess::kCreate ? "wb"
                                                       : "ab";
    std::FILE* file = fd >= 0 ? ::_fdopen(fd, mode) : nullptr;
    if (file == nullptr) {
        // Saved because _close may overwrite errno. When _fdopen fails, the descriptor is still
        // ours to close; when it succeeds, the stream owns it.
        const int error = errno;
        if (fd >= 0) {
            ::_close(fd);
        }
        NoteOpenFailure(error);
    }
    return file;
}

int OpenDescriptorForReading(const std::filesystem::path& path) noexcept {
    const int fd = OpenRegularFile(path, FileAccess::kRead);
    if (fd < 0) {
        NoteOpenFailure(errno);
    }
    return fd;
}

// An empty name means a regular file, so callers can test for a problem with empty().
std::string FileKindName(mode_t mode) {
    if (S_ISREG(mode)) {
        return {};
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISCHR(mode)) {
        return "a device";
    }
    return "something else";
}

// Says why a path cannot be used, or returns an empty string when nothing stands in the way. An
// existing file is tested by really opening it.
std::string DescribeFileProblem(const std::filesystem::path& path, FileAccess access) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "a directory, not a file";
    }
    if (attributes == INVALID_FILE_ATTRIBUTES && access != FileAccess::kRead) {
        // A file still to be created: its folder must exist. Nothing is created to find out.
        const std::filesystem::path folder =
            path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        const DWORD folderAttributes = ::GetFileAttributesW(folder.c_str());
        // Covers both a missing folder and a parent that is itself a file. A bare name such as
        // "a.txt" is checked against the current directory.
        if (folderAttributes == INVALID_FILE_ATTRIBUTES ||
            (folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return DescribeErrno(ENOENT);
        }
        return {};
    }
    const int fd =
        OpenRegularFile(path, access == FileAccess::kRead ? access : FileAccess::kAppend);
    if (fd < 0) {
        // EINVAL comes from the disk-file check in OpenRegularFile; ErrnoFromWindows does not
        // produce it, so the wording fits that one case.
        return errno == EINVAL ? "a device or pipe, not a regular file" : DescribeErrno(errno);
    }
    ::_close(fd);
    return {};
}

}  // namespace platform
