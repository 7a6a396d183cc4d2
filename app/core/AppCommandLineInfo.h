// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/CommandLineInfo.h"

// The application's parser: the generic one plus the one result the tool needs, the name of
// the firmware file given with "/patch <patch-file>" or "/patchfile <patch-file>".
class CVxAppCommandLineInfo : public CVxCommandLineInfo {
  public:
    const std::u16string& PatchFileName() const { return patchFileName_; }
    void SetPatchFileName(std::u16string name) { patchFileName_ = std::move(name); }

  private:
    std::u16string patchFileName_;
};

// The application's option table: "Patch" and "PatchFile", one parameter each, both handled by
// copying that parameter into the patch-file name of a CVxAppCommandLineInfo.
std::span<const VxCmdLineOptionSpec> AppCommandLineOptions();

// Takes the firmware file out of a parser that has seen every token. After a parameter given
// before any option (error code 5), that parameter's slot names the file and no check runs;
// otherwise the options are checked against the application table and the patch-file name
// names the file. Command-line errors are never reported. Empty when no file was named.
std::optional<std::u16string> TakeFirmwareFile(CVxAppCommandLineInfo& info);

// Start-up's use of the command line: a fresh application parser is fed every argument after
// the program name (bytes, normally UTF-8) and yields the firmware file.
std::optional<std::u16string> FirmwareFileFromCommandLine(std::span<const char* const> arguments);

// The path to open for a firmware file named on the command line: the very bytes it was given
// as, also when they are not UTF-8.
std::filesystem::path FirmwareFilePath(std::u16string_view name);
