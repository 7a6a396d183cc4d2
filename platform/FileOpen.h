#pragma once

#include <cstdio>
#include <filesystem>

namespace platform {

// Opens a regular file (or anything else that is not a directory) for binary reading. A
// directory is refused as an open failure with ERROR_ACCESS_DENIED, as the original platform
// refuses it, although fopen accepts one here. Returns nullptr with the last-error value set on
// failure.
std::FILE* OpenFileForReading(const std::filesystem::path& path) noexcept;

}  // namespace platform
