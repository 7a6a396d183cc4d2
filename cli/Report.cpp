// SPDX-License-Identifier: MIT
#include "cli/Report.h"

#include "cli/JsonOutput.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

namespace {

// Turns a failure into a message on standard error and an exit code. The reporting functions flush
// standard output first; the ReportFailure overloads then print a JSON failure object if one is
// still owed, and the message last. The two file functions only build a longer text and pass it to
// ReportFailure, so they follow the same path. NoteFailure and ReportUsageError print no JSON.
constexpr const char* kProgram = "trelvane-cli";

// The precision of "%.*s" must be an int; it is needed because a string_view need not end in a
// NUL.
int Length(std::string_view text) {
    return static_cast<int>(text.size());
}

// What the command printed before the failure comes first, also when both streams go to the
// same pipe or file.
void FlushOutput() noexcept {
    std::fflush(stdout);
}

// A JSON string of the text, written character by character (nothing is allocated).
void WriteJsonString(std::string_view text) noexcept {
    std::fputc('"', stdout);
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            std::fputc('\\', stdout);
            std::fputc(c, stdout);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            std::fprintf(stdout, "\\u%04x", static_cast<unsigned>(c));
        } else {
            std::fputc(c, stdout);
        }
    }
    std::fputc('"', stdout);
}

// A command that promised JSON and failed before printing its object prints this one instead.
void WriteFailureJson(std::string_view what, int status, const char* statusText) noexcept {
    // Without this check a command that prints plain text, or has already printed its object,
    // would get a stray object in its output.
    if (!JsonPending()) {
        return;
    }
    MarkJsonPrinted();
    std::fputs("{\n  \"outcome\": \"failed\",\n  \"status\": ", stdout);
    // A null text marks a failure without a library status; both status fields are then null, so a
    // reader can tell it from a real status of 0.
    if (statusText == nullptr) {
        std::fputs("null,\n  \"statusText\": null", stdout);
    } else {
        std::fprintf(stdout, "%d,\n  \"statusText\": ", status);
        WriteJsonString(statusText);
    }
    std::fputs(",\n  \"message\": ", stdout);
    WriteJsonString(what);
    std::fputs("\n}\n", stdout);
    std::fflush(stdout);
}

}  // namespace

void NoteFailure(std::string_view what, VxStatus status) noexcept {
    FlushOutput();
    const char* text = VxGetStatusText(static_cast<std::uint32_t>(status));
    if (what.empty()) {
        std::fprintf(stderr, "%s: %s (status %d)\n", kProgram, text, status);
    } else {
        std::fprintf(stderr, "%s: %.*s: %s (status %d)\n", kProgram, Length(what), what.data(),
                     text, status);
    }
}

int ReportFailure(std::string_view what, VxStatus status) noexcept {
    FlushOutput();
    // The JSON goes out before NoteFailure, which writes only the line for people.
    WriteFailureJson(what, status, VxGetStatusText(static_cast<std::uint32_t>(status)));
    NoteFailure(what, status);
    return kExitFailure;
}

int ReportFailure(std::string_view what) noexcept {
    FlushOutput();
    WriteFailureJson(what, 0, nullptr);
    std::fprintf(stderr, "%s: %.*s\n", kProgram, Length(what), what.data());
    return kExitFailure;
}

// The error number comes in as an argument because building the text here could change errno.
int ReportFileFailure(std::string_view what, const std::filesystem::path& path,
                      platform::FileAccess access, int errnoValue, VxStatus status) {
    std::string text(what);
    text += (text.empty() ? "" : ": ") + path.string() + ": " +
            platform::DescribeOpenFailure(path, access, errnoValue);
    return ReportFailure(text, status);
}

std::optional<int> RefuseUnusableFile(std::string_view what, const std::filesystem::path& path,
                                      platform::FileAccess access) {
    // An empty description means the file can serve; the caller goes on when it gets nullopt and
    // otherwise returns the contained exit code.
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
