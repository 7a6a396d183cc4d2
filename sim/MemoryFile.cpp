// SPDX-License-Identifier: MIT
// A memory kept in a file on a POSIX system: a shared mapping (mmap) of the file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/FileOpen.h"
#include "sim/MemoryStore.h"

namespace sim {

namespace {

// Keeps a memory's bytes in a file through a shared mapping, so that a change in memory is a
// change to the file with no separate save. AttachFile opens or creates the file, checks its kind
// and size, maps it, and only then gives up the old buffer, so a failure leaves the store as it
// was. A new file receives the store's present contents, while an existing one replaces them with
// its own. MemoryFileSize looks up the size without opening the file.
std::string Quoted(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

Error NotRegular(const std::filesystem::path& path, const std::string& kind) {
    return Error{Quoted(path) + " is " + kind + ", not a regular file"};
}

// Closes the descriptor when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

Result<std::optional<std::uintmax_t>> MemoryFileSize(const std::filesystem::path& path) {
    struct stat status {};
    // lstat looks at the path itself, so a symbolic link is judged as a link and not by its
    // target.
    if (::lstat(path.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            // A missing file is a success without a size, which callers can tell from a failure to
            // look.
            return std::optional<std::uintmax_t>{};
        }
        return Error{"cannot read " + Quoted(path) + ": " + ErrorText(error)};
    }
    if (const std::string kind = platform::FileKindName(status.st_mode); !kind.empty()) {
        return NotRegular(path, kind);
    }
    return std::optional<std::uintmax_t>(static_cast<std::uintmax_t>(status.st_size));
}

Result<> MemoryStore::AttachFile(const std::filesystem::path& path, const std::string& name) {
    if (size_ == 0) {
        return Error{"the " + name + " holds no bytes to keep in " + Quoted(path)};
    }
    // Never blocks (a FIFO opens at once and is refused below), never follows a symbolic link,
    // and tells a file made now from one that was there.
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool created = true;
    // O_EXCL makes the open fail if the name exists, so created is true only for a file made by
    // this call.
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), kFlags);
    }
    if (fd < 0) {
        const int error = errno;
        struct stat status {};
        // Looked up only to give a clearer message: a symbolic link refused by O_NOFOLLOW is named
        // as what it is.
        if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            return NotRegular(path, platform::FileKindName(status.st_mode));
        }
        return Error{"cannot open " + Quoted(path) + ": " + ErrorText(error)};
    }
    // The descriptor may close on return, as a mapping stays valid without it.
    const Descriptor file(fd);
    const auto fail = [&](const std::string& message) -> Result<> {
        // Only a file made by this call is removed; one that was there before is kept.
        if (created) {
            ::unlink(path.c_str());
        }
        return Error{message};
    };
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        return fail("cannot read " + Quoted(path) + ": " + ErrorText(errno));
    }
    if (const std::string kind = platform::FileKindName(status.st_mode); !kind.empty()) {
        return fail(NotRegular(path, kind).message);
    }
    // The sizes must match exactly, because touching mapped pages beyond the end of a shorter file
    // raises SIGBUS.
    if (!created && static_cast<std::uintmax_t>(status.st_size) != size_) {
        return Error{Quoted(path) + " holds " + std::to_string(status.st_size) + " bytes, the " +
                     name + " " + std::to_string(size_)};
    }
    // A new file is empty and must grow to full size before its mapping can be written.
    if (created && ::ftruncate(file.Get(), static_cast<off_t>(size_)) != 0) {
        return fail("cannot write " + Quoted(path) + ": " + ErrorText(errno));
    }
    void* mapping = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
    if (mapping == MAP_FAILED) {
        return fail("cannot map " + Quoted(path) + ": " + ErrorText(errno));
    }
    auto* bytes = static_cast<std::uint8_t*>(mapping);
    if (created) {
        std::copy_n(data_, size_, bytes);
    }
    // The copy above reads the old buffer, so it has to come before this. Nothing after this point
    // can fail.
    Release();
    data_ = bytes;
    mapped_ = true;
    return Success();
}

void MemoryStore::Unmap(std::uint8_t* data, std::size_t size) noexcept {
    ::munmap(data, size);
}

}  // namespace sim
