// SPDX-License-Identifier: MIT
// A memory kept in a file on Windows: a mapped view of the file (CreateFileMapping and
// MapViewOfFile), so that every byte the firmware writes is in the file at once, as with mmap.
#include <algorithm>
#include <string>

#include "sim/MemoryStore.h"

#include <windows.h>

namespace sim {

namespace {

// Reports the size of a file on disk and moves a memory store's bytes into a mapped view of a
// file. AttachFile opens or creates the file, checks its size, maps it and fills a new file from
// the store's bytes; the old storage is released after the last step that can fail, so a failed
// attach leaves the store as it was. Failures come back as text that carries the system's own
// message. The file and mapping handles close themselves on return, while the view stays until
// Unmap.
std::string Quoted(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

// The system's text for its error number.
std::string SystemText(DWORD error) {
    char text[256] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                         0, text, sizeof text, nullptr);
    std::string message(text, length);
    // System messages end in a line break, which would split the error text they are put into.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    // FormatMessageA returns length 0 for a number it has no text for; the number itself is shown
    // then, as in "error 5000".
    return message.empty() ? "error " + std::to_string(error) : message;
}

// Closes the handle when it goes.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, CreateFileMappingW as null; both
        // kinds end up here and neither may be closed.
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }

  private:
    HANDLE handle_;
};

}  // namespace

Result<std::optional<std::uintmax_t>> MemoryFileSize(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = ::GetLastError();
        // A missing file is an answer, not an error: the result is an empty optional, distinct
        // from size 0.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return std::optional<std::uintmax_t>{};
        }
        return Error{"cannot read " + Quoted(path) + ": " + SystemText(error)};
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Error{Quoted(path) + " is a directory, not a regular file"};
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Error{Quoted(path) + " is a link, not a regular file"};
    }
    return std::optional<std::uintmax_t>((static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32U) |
                                         data.nFileSizeLow);
}

Result<> MemoryStore::AttachFile(const std::filesystem::path& path, const std::string& name) {
    // Other processes and devices may open the file as well, as two mappings of one file share
    // its bytes on POSIX systems.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (size_ == 0) {
        return Error{"the " + name + " holds no bytes to keep in " + Quoted(path)};
    }
    // CREATE_NEW fails when the file exists, so `created` stays true just when this call made the
    // file. It later decides whether the file is filled and whether a failure deletes it.
    bool created = true;
    HANDLE opened = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) {
        created = false;
        // Opens a link itself rather than the file it points to.
        opened = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    if (opened == INVALID_HANDLE_VALUE) {
        return Error{"cannot open " + Quoted(path) + ": " + SystemText(::GetLastError())};
    }
    const Handle file(opened);
    // The file is still open here; FILE_SHARE_DELETE in kShare lets the deletion go through, and
    // the name goes once the handle closes.
    const auto fail = [&](const std::string& message) -> Result<> {
        if (created) {
            ::DeleteFileW(path.c_str());
        }
        return Error{message};
    };
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        return fail(Quoted(path) + " is a device or pipe, not a regular file");
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size)) {
        return fail("cannot read " + Quoted(path) + ": " + SystemText(::GetLastError()));
    }
    if (!created && static_cast<std::uintmax_t>(size.QuadPart) != size_) {
        return Error{Quoted(path) + " holds " + std::to_string(size.QuadPart) + " bytes, the " +
                     name + " " + std::to_string(size_)};
    }
    const auto wanted = static_cast<std::uint64_t>(size_);
    // Mapping more bytes than a new, empty file holds extends it to that size. For 256 KiB the
    // high half is 0 and the low half 0x40000.
    const Handle mapping(::CreateFileMappingW(file.Get(), nullptr, PAGE_READWRITE,
                                              static_cast<DWORD>(wanted >> 32U),
                                              static_cast<DWORD>(wanted & 0xFFFFFFFFU), nullptr));
    if (mapping.Get() == nullptr) {
        return fail("cannot map " + Quoted(path) + ": " + SystemText(::GetLastError()));
    }
    // The view keeps the mapping alive after both handles have closed.
    void* view = ::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, size_);
    if (view == nullptr) {
        return fail("cannot map " + Quoted(path) + ": " + SystemText(::GetLastError()));
    }
    auto* bytes = static_cast<std::uint8_t*>(view);
    if (created) {
        std::copy_n(data_, size_, bytes);
    }
    // The copy above reads the old storage, so it must come before the release. An existing file
    // is not overwritten: its bytes become the memory's content.
    Release();
    data_ = bytes;
    mapped_ = true;
    return Success();
}

void MemoryStore::Unmap(std::uint8_t* data, std::size_t /*size*/) noexcept {
    ::UnmapViewOfFile(data);
}

}  // namespace sim
