// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/AppCommandLineInfo.h"
#include "devlib/TextConvert.h"
#include "fuzz/FuzzCheck.h"

// Cuts the input into command-line arguments at each NUL or LF and runs the application's
// command-line handling on them the ways start-up and the dialogs do, checking what the
// parser may hold afterwards and that the firmware file it names is one of the arguments.

namespace {

// Each argument in an allocation of its own, so that a read past its terminator is caught.
std::vector<std::vector<char>> SplitArguments(std::string_view text) {
    std::vector<std::vector<char>> arguments;
    while (!text.empty()) {
        std::size_t end = std::min(text.find('\0'), text.find('\n'));
        end = std::min(end, text.size());
        std::vector<char> argument(end + 1, '\0');
        std::copy_n(text.data(), end, argument.data());
        arguments.push_back(std::move(argument));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return arguments;
}

// What intake may leave: at most 20 options, each with at most 4 parameters and no modifier,
// and only the errors that intake itself records.
void CheckIntake(const CVxCommandLineInfo& info) {
    FUZZ_REQUIRE(info.OptionCount() >= 0 && info.OptionCount() <= VXCMDLINE_MAX_OPTIONS);
    FUZZ_REQUIRE(info.Options().size() == static_cast<std::size_t>(info.OptionCount()));
    for (const VxCmdLineOption& option : info.Options()) {
        FUZZ_REQUIRE(option.parameterCount >= 0 &&
                     option.parameterCount <= VXCMDLINE_MAX_PARAMETERS);
        FUZZ_REQUIRE(option.modifierCount == 0);
    }
    std::int32_t code = info.ErrorCode();
    FUZZ_REQUIRE(code == VXCMDLINE_ERROR_NONE || code == VXCMDLINE_ERROR_TOO_MANY_OPTIONS ||
                 code == VXCMDLINE_ERROR_TOO_MANY_PARAMETERS ||
                 code == VXCMDLINE_ERROR_UNEXPECTED_PARAMETER);
}

// The application table's handlers never refuse an application parser, so the check fails
// exactly when it records an error.
void CheckAgainstAppTable(std::span<const char* const> argv) {
    CVxAppCommandLineInfo info;
    ParseCommandLine(info, argv);
    CheckIntake(info);
    std::span<const VxCmdLineOptionSpec> table = AppCommandLineOptions();
    bool passed = info.CheckOptions(table.data(), table.size());
    FUZZ_REQUIRE(passed == (info.ErrorCode() == VXCMDLINE_ERROR_NONE));
    FUZZ_REQUIRE(info.ErrorCode() != VXCMDLINE_ERROR_TOO_MANY_OPTIONS &&
                 info.ErrorCode() != VXCMDLINE_ERROR_UNEXPECTED_PARAMETER &&
                 info.ErrorCode() != VXCMDLINE_ERROR_NO_TABLE);
}

// The generic parser: without a table the check fails with its own code; with the application
// table its handlers refuse a parser that is not the application's.
void CheckGenericParser(std::span<const char* const> argv) {
    CVxCommandLineInfo info;
    ParseCommandLine(info, argv);
    CheckIntake(info);
    std::span<const VxCmdLineOptionSpec> table = AppCommandLineOptions();
    static_cast<void>(info.CheckOptions(table.data(), table.size()));
    FUZZ_REQUIRE(!info.CheckOptions(nullptr, 0));
    FUZZ_REQUIRE(info.ErrorCode() == VXCMDLINE_ERROR_NO_TABLE);
}

// A firmware file can only have come from an argument taken as it is (a parameter).
void CheckFirmwareFile(const std::optional<std::u16string>& file,
                       std::span<const char* const> argv) {
    if (!file) {
        return;
    }
    FUZZ_REQUIRE(!file->empty());
    bool named = std::ranges::any_of(
        argv, [&file](const char* argument) { return trelvane::Utf8ToUtf16(argument) == *file; });
    FUZZ_REQUIRE(named);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InstallLogSink();
    std::vector<std::vector<char>> arguments =
        SplitArguments(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<const char*> argv;
    argv.reserve(arguments.size());
    for (const std::vector<char>& argument : arguments) {
        argv.push_back(argument.data());
    }

    std::optional<std::u16string> file = FirmwareFileFromCommandLine(argv);
    CheckFirmwareFile(file, argv);

    // Start-up's steps one by one must name the same file.
    CVxAppCommandLineInfo info;
    ParseCommandLine(info, argv);
    CheckIntake(info);
    FUZZ_REQUIRE(TakeFirmwareFile(info) == file);

    CheckAgainstAppTable(argv);
    CheckGenericParser(argv);
    return 0;
}
