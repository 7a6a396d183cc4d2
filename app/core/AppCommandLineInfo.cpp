// SPDX-License-Identifier: MIT
#include "app/core/AppCommandLineInfo.h"

#include <array>

#include "devlib/TextConvert.h"

namespace {

// Copies the option's first parameter into the patch-file name. The table's counts guarantee
// the parameter; only the application parser has a patch-file name to fill.
bool OnPatchFile(CVxCommandLineInfo& info, const VxCmdLineOption& option) {
    auto* app = dynamic_cast<CVxAppCommandLineInfo*>(&info);
    if (app == nullptr) {
        return false;
    }
    app->SetPatchFileName(option.parameters[0]);
    return true;
}

constexpr std::array<VxCmdLineOptionSpec, 2> kAppOptions{{
    {u"Patch", u"/patch <patch-file>", 1, 1, 0, 0, OnPatchFile},
    {u"PatchFile", u"/patchfile <patch-file>", 1, 1, 0, 0, OnPatchFile},
}};

}  // namespace

std::span<const VxCmdLineOptionSpec> AppCommandLineOptions() {
    return kAppOptions;
}

std::optional<std::u16string> TakeFirmwareFile(CVxAppCommandLineInfo& info) {
    if (info.ErrorCode() == VXCMDLINE_ERROR_UNEXPECTED_PARAMETER) {
        info.SetPatchFileName(info.Records()[0].parameters[0]);
    } else {
        // The result is not used: options before a failing one may already have named the file.
        info.CheckOptions(kAppOptions.data(), kAppOptions.size());
    }
    if (info.PatchFileName().empty()) {
        return std::nullopt;
    }
    return info.PatchFileName();
}

std::optional<std::u16string> FirmwareFileFromCommandLine(std::span<const char* const> arguments) {
    CVxAppCommandLineInfo info;
    ParseCommandLine(info, arguments);
    return TakeFirmwareFile(info);
}

std::filesystem::path FirmwareFilePath(std::u16string_view name) {
    return trelvane::FileNamePath(name);
}
