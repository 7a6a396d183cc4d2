// SPDX-License-Identifier: MIT
#include "cli/Report.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

namespace {

constexpr const char* kProgram = "trelvane-cli";

int Length(std::string_view text) {
    return static_cast<int>(text.size());
}

// What the command printed before the failure comes first, also when both streams go to the
// same pipe or file.
void FlushOutput() noexcept {
    std::fflush(stdout);
}

}  // namespace

int ReportFailure(std::string_view what, VxStatus status) noexcept {
    FlushOutput();
    const char* text = VxGetStatusText(static_cast<std::uint32_t>(status));
    if (what.empty()) {
        std::fprintf(stderr, "%s: %s (status %d)\n", kProgram, text, status);
    } else {
        std::fprintf(stderr, "%s: %.*s: %s (status %d)\n", kProgram, Length(what), what.data(),
                     text, status);
    }
    return kExitFailure;
}

int ReportFailure(std::string_view what) noexcept {
    FlushOutput();
    std::fprintf(stderr, "%s: %.*s\n", kProgram, Length(what), what.data());
    return kExitFailure;
}

int ReportFileFailure(std::string_view what, const std::filesystem::path& path,
                      platform::FileAccess access, int errnoValue, VxStatus status) {
    std::string text(what);
    text += (text.empty() ? "" : ": ") + path.string() + ": " +
            platform::DescribeOpenFailure(path, access, errnoValue);
    return ReportFailure(text, status);
}

std::optional<int> RefuseUnusableFile(std::string_view what, const std::filesystem::path& path,
                                      platform::FileAccess access) {
    const std::string problem = platform::DescribeFileProblem(path, access);
    if (problem.empty()) {
        return std::nullopt;
    }
    return ReportFailure(std::string(what) + ": " + path.string() + ": " + problem,
                         VXSTATUS_FILE_OPEN_ERROR);
}

int ReportUsageError(std::string_view what) noexcept {
    FlushOutput();
    std::fprintf(stderr, "%s: %.*s\nRun with --help for more information.\n", kProgram,
                 Length(what), what.data());
    return kExitUsage;
}

}  // namespace cli
