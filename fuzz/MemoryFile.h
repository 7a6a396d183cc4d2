// SPDX-License-Identifier: MIT
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/FuzzCheck.h"

namespace fuzz {

// The file a target hands to the library: it lives in memory (memfd) and is reached through
// /proc, so runs touch no disk; it is made once and rewritten on every run.
class MemoryFile {
  public:
    explicit MemoryFile(const char* name) : fd_(memfd_create(name, 0)) {
        FUZZ_REQUIRE(fd_ >= 0);
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::filesystem::path& Write(const std::uint8_t* data, std::size_t size) {
        FUZZ_REQUIRE(ftruncate(fd_, 0) == 0);
        std::size_t written = 0;
        while (written < size) {
            ssize_t n = pwrite(fd_, data + written, size - written, static_cast<off_t>(written));
            FUZZ_REQUIRE(n > 0);
            written += static_cast<std::size_t>(n);
        }
        return path_;
    }

  private:
    int fd_;
    std::filesystem::path path_;
};

}  // namespace fuzz
