// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "devlib/VxStatus.h"
#include "platform/FileOpen.h"

// How trelvane-cli ends and how it tells about a failure. Every failure message goes to
// standard error through the functions below, always in one of these forms:
//
//   trelvane-cli: WHAT: STATUS TEXT (status N)    an operation failed with a library status
//   trelvane-cli: WHAT                             an operation failed without one
//   trelvane-cli: WHAT                             the command line is wrong, followed by
//   Run with --help for more information.          a hint at the help
//
// WHAT is left out (with its colon) when empty. The functions never allocate, so the report
// of exhausted memory gets through as well. Each returns the exit code of its kind of failure.
namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// Ctrl-C stopped the command (after the device was left as an interruption leaves it): 128 plus
// the signal's number, as the shell reports a program that SIGINT ended.
inline constexpr int kExitInterrupted = 130;

// An operation failed with a library status: returns kExitFailure.
int ReportFailure(std::string_view what, VxStatus status) noexcept;

// A failure that does not end the command (it goes on and ends with kExitFailure): the same line,
// but no JSON object of its own, since the command still prints its object.
void NoteFailure(std::string_view what, VxStatus status) noexcept;

// An operation failed for a reason that has no library status: returns kExitFailure.
int ReportFailure(std::string_view what) noexcept;

// A file the operation needs could not be opened (`errnoValue` from the failed open):
// "WHAT: PATH: why: STATUS TEXT (status N)", the why from what the path names, else from the
// error. Unlike the others it allocates. Returns kExitFailure.
int ReportFileFailure(std::string_view what, const std::filesystem::path& path,
                      platform::FileAccess access, int errnoValue,
                      VxStatus status = VXSTATUS_FILE_OPEN_ERROR);

// A file the command reads (kRead) or writes (kCreate) that cannot serve, refused before anything
// else happens: "WHAT: PATH: why: File open error (status 26)" and kExitFailure; nothing when
// the file can serve.
std::optional<int> RefuseUnusableFile(std::string_view what, const std::filesystem::path& path,
                                      platform::FileAccess access);

// The command line asks for something impossible: returns kExitUsage.
int ReportUsageError(std::string_view what) noexcept;

}  // namespace cli
