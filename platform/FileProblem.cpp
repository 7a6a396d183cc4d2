// SPDX-License-Identifier: MIT
// What a person reads about a file that cannot be used, the same on every system.
#include <cstring>
#include <string>

#include "platform/FileOpen.h"

namespace platform {

std::string DescribeErrno(int errnoValue) {
    return std::string(std::strerror(errnoValue)) + " (errno " + std::to_string(errnoValue) + ")";
}

std::string DescribeOpenFailure(const std::filesystem::path& path, FileAccess access,
                                int errnoValue) {
    std::string problem = DescribeFileProblem(path, access);
    return problem.empty() ? DescribeErrno(errnoValue) : problem;
}

}  // namespace platform
