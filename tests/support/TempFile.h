// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

// A file with the given bytes in the system's temporary folder, removed when it goes away.
class TempFile {
  public:
    explicit TempFile(std::string_view contents, std::string_view suffix = ".s37") {
        // The counter separates files within a process, the process id those of processes running
        // at once.
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("trelvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
                 std::string(suffix));
        // The stream closes when the constructor ends, so the contents are written out before a
        // test uses the path.
        std::ofstream out(path_, std::ios::binary);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    ~TempFile() {
        // With an error code the removal does not throw from the destructor.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    // A copy would remove the same file twice.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};
