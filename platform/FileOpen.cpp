#include "platform/FileOpen.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/LastError.h"

namespace platform {

std::FILE* OpenFileForReading(const std::filesystem::path& path) noexcept {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    struct stat status {};
    if (::fstat(::fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return file;
}

}  // namespace platform
