// SPDX-License-Identifier: MIT
#include "platform/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/LastError.h"

namespace platform {

namespace {

// A directory that only its owner, the calling user, can write to.
bool IsPrivateDirectory(const std::filesystem::path& directory) {
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::filesystem::path PrivateTemporaryDirectory() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        base = "/tmp";
    }
    std::filesystem::path directory = base / ("trelvane-" + std::to_string(::getuid()));
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return directory;
}

}  // namespace

std::filesystem::path LockDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path directory = runtime != nullptr && *runtime != '\0'
                                          ? std::filesystem::path(runtime)
                                          : PrivateTemporaryDirectory();
    // A directory someone else could write to would let them plant the lock file (or a link in
    // its place) and so keep the tool from starting or make it open their file.
    return !directory.empty() && IsPrivateDirectory(directory) ? directory
                                                               : std::filesystem::path();
}

NamedLock::NamedLock(std::string_view name) {
    const std::filesystem::path directory = LockDirectory();
    if (directory.empty() || name.empty() || name.find('/') != std::string_view::npos) {
        SetLastError(ERROR_ACCESS_DENIED);
        return;
    }
    const std::filesystem::path file = directory / std::string(name);
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        SetLastErrorFromErrno(errno);
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        SetLastError(ERROR_SUCCESS);
        return;
    }
    const int lockError = errno;
    ::close(fd_);
    fd_ = -1;
    alreadyTaken_ = lockError == EWOULDBLOCK;
    if (alreadyTaken_) {
        SetLastError(ERROR_ALREADY_EXISTS);
    } else {
        SetLastErrorFromErrno(lockError);
    }
}

NamedLock::~NamedLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the file lets the lock go
    }
}

}  // namespace platform
