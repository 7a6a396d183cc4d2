// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/Result.h"

// The bytes of one simulated memory that can be kept in a file (an EEPROM, a flash). They live
// in the process until a file is attached; from then on they live in a shared mapping of that
// file, so every byte the firmware writes is in the file at once. A program killed part-way
// (SIGKILL included) leaves the file exactly as far as the device had got, as a real part keeps
// what was written before its power went, and there is no save at exit that a crash could
// spoil. Another program that shortens the file while it is mapped makes the next access end
// the simulation with SIGBUS; nothing here guards against that.
namespace sim {

// What stands at a memory file's path without opening it: nothing (none), or a regular file of
// that many bytes. A directory, a named pipe, a device node, a socket or a symbolic link is
// refused, with what it is.
Result<std::optional<std::uintmax_t>> MemoryFileSize(const std::filesystem::path& path);

class MemoryStore {
  public:
    // `size` bytes of `fill`, in the process.
    explicit MemoryStore(std::size_t size = 0, std::uint8_t fill = 0);
    ~MemoryStore();
    MemoryStore(MemoryStore&& other) noexcept;
    MemoryStore& operator=(MemoryStore&& other) noexcept;
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;

    std::size_t Size() const noexcept { return size_; }
    std::span<std::uint8_t> Bytes() noexcept { return {data_, size_}; }
    std::span<const std::uint8_t> Bytes() const noexcept { return {data_, size_}; }

    // Makes the file at `path` the memory. A missing file is created with the present contents;
    // an existing one must be a regular file of exactly Size() bytes, and its contents become
    // the memory's (it is never truncated or grown). The path's last component must not be a
    // symbolic link. `name` names the memory in messages ("EEPROM"). On failure the memory
    // stays as it was, and a file made by this call is removed again. Spans taken from Bytes()
    // before the call point at the old bytes.
    Result<> AttachFile(const std::filesystem::path& path, const std::string& name);

    bool FileAttached() const noexcept { return mapped_; }

  private:
    void Release() noexcept;
    // Ends the mapping of an attached file (the system's own call).
    static void Unmap(std::uint8_t* data, std::size_t size) noexcept;

    std::vector<std::uint8_t> owned_;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

}  // namespace sim
