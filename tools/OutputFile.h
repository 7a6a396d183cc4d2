// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <span>
#include <string>

// trelvane-mkimage's output files: written whole, or not at all.
namespace tools {

// Writes the whole file, or nothing: a file that cannot be written in full is removed. The
// exit status for the program: 0, or 1 after a message on standard error.
template <typename WriteFn>
int WriteOutput(const std::string& path, WriteFn write) {
    std::ofstream out(path, std::ios::binary);
    if (!out || !write(out)) {
        out.close();
        std::remove(path.c_str());
        std::cerr << "trelvane-mkimage: cannot write " << path << '\n';
        return 1;
    }
    return 0;
}

inline int WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    return WriteOutput(path, [&](std::ostream& out) {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out.flush());
    });
}

}  // namespace tools
