// SPDX-License-Identifier: MIT
#include "platform/FileOpen.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/LastError.h"

namespace platform {

namespace {

int OpenFlags(FileAccess access) {
    switch (access) {
        case FileAccess::kRead:
            return O_RDONLY;
        case FileAccess::kCreate:
            return O_WRONLY | O_CREAT;  // emptied only once it is known to be a regular file
        case FileAccess::kAppend:
            return O_WRONLY | O_CREAT | O_APPEND;
    }
    return O_RDONLY;
}

const char* FopenMode(FileAccess access) {
    switch (access) {
        case FileAccess::kRead:
            return "rb";
        case FileAccess::kCreate:
            return "wb";
        case FileAccess::kAppend:
            return "ab";
    }
    return "rb";
}

// The errno a path of this kind is refused with, 0 for a regular file.
int RefusalOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return 0;
    }
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

// Closes the descriptor, if there is one, and returns -1 with errno set. The error arrives by
// value and is stored after the close, because close may overwrite errno; that is why callers can
// pass errno itself.
int Fail(int fd, int error) {
    if (fd >= 0) {
        ::close(fd);
    }
    errno = error;
    return -1;
}

}  // namespace

int OpenRegularFile(const std::filesystem::path& path, FileAccess access, mode_t mode,
                    int extraFlags) noexcept {
    // A look before the open: opening a pipe for writing without a reader fails with a
    // misleading error, opening a device can have effects of its own.
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0) {
        if (const int refusal = RefusalOf(before.st_mode); refusal != 0) {
            return Fail(-1, refusal);
        }
    } else if (errno != ENOENT || access == FileAccess::kRead) {
        // errno still holds the error from stat. Only a missing path that is to be created or
        // appended to gets past this point.
        return -1;
    }
    // The path may have changed since: the open does not wait whatever it names, and what was
    // opened is looked at again before a byte moves.
    const int fd =
        ::open(path.c_str(), OpenFlags(access) | extraFlags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        return Fail(fd, errno);
    }
    if (const int refusal = RefusalOf(opened.st_mode); refusal != 0) {
        return Fail(fd, refusal);
    }
    if (access == FileAccess::kCreate && ::ftruncate(fd, 0) != 0) {
        return Fail(fd, errno);
    }
    // O_NONBLOCK was needed only for the open itself. Clearing just that bit keeps the other
    // status flags, such as O_APPEND, which a plain F_SETFL with 0 would drop.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Fail(fd, errno);
    }
    return fd;
}

std::int64_t ReadAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) noexcept {
    return ::pread(fd, buffer, count, static_cast<off_t>(offset));
}

std::int64_t WriteAt(int fd, const void* data, std::size_t count, std::uint64_t offset) noexcept {
    return ::pwrite(fd, data, count, static_cast<off_t>(offset));
}

namespace {

// Under AddressSanitizer every block comes from the heap, so that a read or write past its end
// is caught.
constexpr bool kUnderAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// Smaller blocks come from the heap, where reading many small files finds them again at no
// cost.
constexpr std::size_t kMappedFrom = kUnderAddressSanitizer ? SIZE_MAX : 64 * 1024;

#ifdef MAP_POPULATE
// Has the kernel fault the pages in during the mmap call; the 0 used elsewhere leaves the mmap
// flags as they are.
constexpr int kPopulate = MAP_POPULATE;
#else
constexpr int kPopulate = 0;
#endif

}  // namespace

ReadMemory AllocateReadMemory(std::size_t size) {
    // The size alone decides where a block comes from: without AddressSanitizer, 65,535 bytes come
    // from the heap and 65,536 from mmap. The size travels in the deleter, so that the release
    // makes the same choice. Heap blocks are not initialised, while mapped ones start zeroed, so
    // callers cannot count on either content.
    if (size < kMappedFrom) {
        return ReadMemory(new char[size], ReadMemoryRelease{size});
    }
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | kPopulate, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return ReadMemory(static_cast<char*>(memory), ReadMemoryRelease{size});
}

void ReadMemoryRelease::operator()(char* memory) const noexcept {
    // This test must match the one in AllocateReadMemory, and size must be the size allocated:
    // otherwise a mapping would go to delete[] or a heap block to munmap.
    if (size < kMappedFrom) {
        delete[] memory;
    } else {
        ::munmap(memory, size);
    }
}

std::int64_t FileSizeOf(int fd) noexcept {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(status.st_size);
}

bool CloseFile(int fd) noexcept {
    return ::close(fd) == 0;
}

bool WriteAll(int fd, const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    // A write may take only part of the data: if 4 of 10 bytes go out, the next call starts at
    // byte 4 with 6 left. A size of 0 succeeds without any call.
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno, and trying again could loop for ever, so it is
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
    return ::fsync(fd) == 0;
}

bool ReplaceFileDurably(const std::filesystem::path& path, std::string_view text,
                        const char*& failedStep) noexcept {
    // The copy is made in the same folder because rename replaces a file in one step only within
    // one file system. mkstemp overwrites the six X characters in place, so temporary then holds
    // the real name.
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        failedStep = "cannot create a new copy beside it";
        return false;
    }
    struct stat old {};
    // mkstemp creates the file with mode 0600. An existing file passes on its permission,
    // set-user-ID, set-group-ID and sticky bits, with the file type masked off; when there is
    // none, 0600 stays.
    if (::stat(path.c_str(), &old) == 0) {
        ::fchmod(fd, old.st_mode & 07777);
    }
    const bool written = WriteAll(fd, text.data(), text.size()) && SyncFile(fd);
    // Saved at once, because the close that follows may change errno.
    const int savedErrno = errno;
    ::close(fd);
    // The rename runs only after the text is written and synced; renaming earlier could leave the
    // path naming incomplete data after a power loss.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // If the text was written, the rename is what failed and errno is its own; otherwise the
        // value saved before the close counts.
        const int error = written ? errno : savedErrno;
        ::unlink(temporary.c_str());
        failedStep = "cannot save";
        errno = error;
        return false;
    }
    // A bare file name has an empty parent path, which stands for the current folder. Syncing the
    // folder makes the rename itself durable. The new text is already in place by now, so a folder
    // that cannot be opened does not turn the result into a failure.
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

namespace {

// The last-error value of an open that failed with `error`; errno stays `error`.
void NoteOpenFailure(int error) noexcept {
    SetLastError(error == EISDIR ? ERROR_ACCESS_DENIED : ErrorFromErrno(error), error);
    // Set last, so that nothing done while recording the last error can change it.
    errno = error;
}

}  // namespace

std::FILE* OpenFile(const std::filesystem::path& path, FileAccess access) noexcept {
    const int fd = OpenRegularFile(path, access);
    // On success the stream owns the descriptor and fclose closes it; when fdopen fails, the
    // descriptor is still ours to close. The "wb" mode does not truncate here, as OpenRegularFile
    // has already emptied the file.
    std::FILE* file = fd >= 0 ? ::fdopen(fd, FopenMode(access)) : nullptr;
    if (file == nullptr) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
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

std::string FileKindName(mode_t mode) {
    if (S_ISREG(mode)) {
        return {};
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    // Reached only with a mode from lstat, since stat follows links.
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    return "something else";
}

std::string DescribeFileProblem(const std::filesystem::path& path, FileAccess access) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (RefusalOf(status.st_mode) != 0) {
            return S_ISDIR(status.st_mode) ? "a directory, not a file"
                                           : FileKindName(status.st_mode) + ", not a regular file";
        }
    } else if (errno != ENOENT || access == FileAccess::kRead) {
        return DescribeErrno(errno);
    }
    // A zero st_mode means that stat found nothing and left the structure zeroed; the mode of an
    // existing file has type bits set.
    if (access != FileAccess::kRead && status.st_mode == 0) {
        // A file still to be created: its folder must take it. Nothing is created to find out.
        const std::filesystem::path folder =
            path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        // Creating an entry needs both write and search permission on the folder.
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            return DescribeErrno(errno);
        }
        return {};
    }
    // An existing file that is to be created anew is tested with kAppend, because opening it with
    // kCreate would empty it just to find out whether it can be opened.
    const int fd =
        OpenRegularFile(path, access == FileAccess::kRead ? access : FileAccess::kAppend);
    if (fd < 0) {
        return DescribeErrno(errno);
    }
    ::close(fd);
    return {};
}

}  // namespace platform
