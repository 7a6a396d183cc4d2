// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// Opening the files the tool reads and writes. Firmware files, EEPROM and flash images, logs,
// recordings and serial-number lists must be regular files: a named pipe without a writer, a
// terminal or a device node could stall an open or a read for ever, or feed endless bytes.
// Every open below therefore looks at what the path names first, opens without waiting, and
// refuses anything but a regular file; none of them can block.
namespace platform {

// How a file is opened.
enum class FileAccess {
    kRead,    // an existing file, from its start
    kCreate,  // created, or emptied when it exists
    kAppend,  // created when missing, written at its end
};

// Opens a regular file; returns its descriptor (close-on-exec, blocking mode) or -1 with errno
// set: the open's own error, EISDIR for a directory and EINVAL for anything else that is not
// a regular file (a pipe, a socket, a device). A path that is not a regular file is never
// created, emptied or written. `extraFlags` go to open(2) as well (O_NOFOLLOW, O_EXCL).
int OpenRegularFile(const std::filesystem::path& path, FileAccess access, mode_t mode = 0666,
                    int extraFlags = 0) noexcept;

// The open flag that refuses a symbolic link as the path's last component; none where the
// system has no such flag.
#ifdef O_NOFOLLOW
inline constexpr int kOpenNoFollow = O_NOFOLLOW;
#else
inline constexpr int kOpenNoFollow = 0;
#endif

// Reads or writes `count` bytes at `offset` of an open file, as pread and pwrite do; the count
// moved (less at the end of the file), or -1 with errno set.
std::int64_t ReadAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) noexcept;
std::int64_t WriteAt(int fd, const void* data, std::size_t count, std::uint64_t offset) noexcept;

// Memory that a file is read into, block after block. A large block comes with its pages in
// place, put there in one system call as it is allocated: a page that is only faulted in when
// the first read reaches it costs tens of microseconds on some virtual machines, and a block of
// 128 KiB has 32 of them. Throws std::bad_alloc when there is no memory.
struct ReadMemoryRelease {
    std::size_t size = 0;
    void operator()(char* memory) const noexcept;
};
using ReadMemory = std::unique_ptr<char[], ReadMemoryRelease>;
ReadMemory AllocateReadMemory(std::size_t size);

// The size of an open file, or -1 with errno set.
std::int64_t FileSizeOf(int fd) noexcept;

// Closes a descriptor; false with errno set when the close failed.
bool CloseFile(int fd) noexcept;

// Writes all `size` bytes to the descriptor, going on after an interrupted write; false with
// errno set.
bool WriteAll(int fd, const void* data, std::size_t size) noexcept;

// Makes what was written through the descriptor durable (it survives a power loss).
bool SyncFile(int fd) noexcept;

// Replaces the file with `text` so that it holds either its old or its new text whatever
// happens: a new file beside it (with the old one's permissions), written and synced, then
// renamed over it, and on a POSIX system the folder synced. False with errno set and
// `failedStep` naming the step ("cannot create a new copy beside it", "cannot save"); no new
// file is left behind then.
bool ReplaceFileDurably(const std::filesystem::path& path, std::string_view text,
                        const char*& failedStep) noexcept;

// The same as a binary stream; on failure returns nullptr with errno and the last-error value
// set (a directory reads as ERROR_ACCESS_DENIED, as the platform the library comes from
// refuses one).
std::FILE* OpenFile(const std::filesystem::path& path, FileAccess access) noexcept;

inline std::FILE* OpenFileForReading(const std::filesystem::path& path) noexcept {
    return OpenFile(path, FileAccess::kRead);
}

// The same as a descriptor, for positional reading (ReadAt), or -1 with the last-error value
// set as OpenFile sets it.
int OpenDescriptorForReading(const std::filesystem::path& path) noexcept;

// Why `path` cannot be opened for `access`, in words for a person: "a named pipe, not a
// regular file", "No such file or directory (errno 2)", ...; empty when it can. Looks at the
// path without opening anything that could block.
std::string DescribeFileProblem(const std::filesystem::path& path, FileAccess access);

// Why an open of `path` just failed with `errnoValue`, in the same words as above.
std::string DescribeOpenFailure(const std::filesystem::path& path, FileAccess access,
                                int errnoValue);

// What a file of this mode is, in words ("a named pipe", "a directory", ...); empty for a
// regular file.
std::string FileKindName(mode_t mode);

// The OS's text for an errno value with its number: "No such file or directory (errno 2)".
std::string DescribeErrno(int errnoValue);

}  // namespace platform
