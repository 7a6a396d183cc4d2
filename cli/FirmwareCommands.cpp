// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>

#include "app/core/FirmwareWorkflow.h"
#include "cli/Commands.h"
#include "cli/Confirmation.h"
#include "cli/DeviceConnection.h"
#include "cli/JsonOutput.h"
#include "cli/OperationViews.h"
#include "cli/ProductionLine.h"
#include "devlib/DeviceTables.h"
#include "platform/Clock.h"
#include "platform/FileOpen.h"
#include "platform/Unicode.h"

namespace cli {

namespace {

using trelvane::app::TerminalText;

// A window text on one terminal line, with a count of one in the singular ("1 block").
std::string CliText(std::string_view text) {
    std::string line = TerminalText(text);
    for (const char* plural : {" 1 blocks", " 1 records"}) {
        if (const std::size_t at = line.find(plural); at != std::string::npos) {
            line.erase(at + std::string_view(plural).size() - 1, 1);
        }
    }
    return line;
}

struct FirmwareOptions {
    std::string file;
    bool yes = false;
    bool quiet = false;
    bool bridge = false;  // the VX441x codec behind a VX6620's I2C bridge
    bool dryRun = false;  // upgrade --dry-run: the checks only
    bool json = false;
    DeviceChoice device;
    ProductionOptions line;  // upgrade --watch
};

// Checks the file against the device, as the dialog does before it enables its buttons.
std::optional<int> CheckBeforeOperation(const trelvane::app::FirmwareFile& file,
                                        const char* command) {
    if (file.status != VXSTATUS_OK) {
        return ReportFailure(std::string(command) + ": " + file.path, file.status);
    }
    if (!file.compatible) {
        return ReportFailure(std::string(command) + ": " + TerminalText(file.statusLine));
    }
    return std::nullopt;
}

// --bridge's codec required, then the file checked against the device as the dialog checks
// it; the exit code of a refusal, or nothing with `file` set.
std::optional<int> CheckOnDevice(const trelvane::app::DeviceContext& context,
                                 const std::string& path, const char* command,
                                 trelvane::app::FirmwareFile& file) {
    if (context.i2cBridge) {
        if (std::optional<int> refused = RefuseWithoutBridgedCodec(*context.device)) {
            return refused;
        }
    }
    file = trelvane::app::CheckFirmwareFile(path, context);
    return CheckBeforeOperation(file, command);
}

// A refusal before the first write: "WHAT: FILE: verdict (the image's problem), consequence:
// STATUS TEXT (status N)".
int ReportRefusal(const char* what, const std::string& path,
                  const trelvane::app::OperationOutcome& outcome, const char* verdict,
                  const char* consequence) {
    return ReportFailure(std::string(what) + ": " + path + ": " + verdict +
                             (outcome.problem.empty() ? "" : " (" + outcome.problem + ")") + ", " +
                             consequence,
                         outcome.status);
}

std::string UpgradeQuestion(IVxAudioHidDev& device, const std::string& path) {
    return TerminalText(trelvane::app::kUpgradeWarning) + "\nUpgrade " + DeviceLabel(device) +
           " with '" + path + "'?";
}

// upgrade --watch: the production line, for every supported device that arrives.
int RunWatch(const FirmwareOptions& options) {
    if (options.bridge || options.device.FamilyGiven()) {
        return ReportUsageError(
            "--watch takes every supported device that arrives; --bridge and --device-type do "
            "not go with it");
    }
    ProductionOptions line = options.line;
    line.file = options.file;
    line.yes = options.yes;
    line.quiet = options.quiet;
    return RunProductionLine(line);
}

// upgrade --dry-run: the file checked against the device as the upgrade checks it before its
// first write; nothing is written, so nothing is asked.
int RunDryRun(const FirmwareOptions& options, std::uint32_t flags) {
    return options.device.Run([&](IVxAudioHidDev& device) {
        const trelvane::app::DeviceContext context{&device, options.bridge};
        trelvane::app::FirmwareFile file;
        if (std::optional<int> refused =
                CheckOnDevice(context, options.file, "upgrade --dry-run", file)) {
            return *refused;
        }
        const trelvane::app::OperationOutcome outcome =
            trelvane::app::DryRunFirmwareOperation(context, file, flags);
        if (!outcome.success) {
            return ReportRefusal("upgrade --dry-run", options.file, outcome,
                                 "the upgrade would be refused", "nothing was written");
        }
        if (options.json) {
            const BoardIdentity board = IdentityOf(device);
            PrintJson({{"command", "upgrade --dry-run"},
                       {"file", options.file},
                       {"path", board.path},
                       {"serialNumber", board.serialNumber},
                       {"deviceType", board.deviceType},
                       {"outcome", "done"},
                       {"status", VXSTATUS_OK},
                       {"statusText", VxGetStatusText(VXSTATUS_OK)},
                       {"message", "The upgrade would go ahead; nothing was written."}});
            return kExitOk;
        }
        if (!options.quiet) {
            std::printf("%s\n", TerminalText(file.statusLine).c_str());
        }
        std::printf("The upgrade would go ahead; nothing was written.\n");
        return kExitOk;
    });
}

// upgrade or verify --json: the one object on standard output, with the keys the production
// line's lines use for the same things.
nlohmann::ordered_json OperationJson(const char* command, const FirmwareOptions& options,
                                     const BoardIdentity& board,
                                     const trelvane::app::OperationOutcome& outcome,
                                     const TerminalView& view, const PlainView& after,
                                     std::uint64_t durationMs) {
    nlohmann::ordered_json out;
    out["command"] = command;
    out["file"] = options.file;
    out["path"] = board.path;
    out["serialNumber"] = board.serialNumber;
    out["deviceType"] = board.deviceType;
    out["outcome"] = outcome.success ? "done" : "failed";
    // A verification that ran and found differences failed with the library's status for it,
    // never with 0.
    const VxStatus status = !outcome.success && outcome.status == VXSTATUS_OK
                                ? VXSTATUS_PATCH_VERIFY_FAILED
                                : outcome.status;
    out["status"] = status;
    out["statusText"] = VxGetStatusText(static_cast<std::uint32_t>(status));
    out["message"] = outcome.success || outcome.status != VXSTATUS_OK
                         ? TerminalText(outcome.message)
                         : "Patch verification FAILED";
    out["bytes"] = view.Done();
    out["bytesTotal"] = view.Total();
    out["verificationErrors"] = outcome.verificationErrors;
    if (std::string_view(command) == "upgrade") {
        out["afterUpgrade"] = !outcome.success    ? nlohmann::ordered_json(nullptr)
                              : after.ResetDone() ? nlohmann::ordered_json("software reset")
                                                  : nlohmann::ordered_json("power cycle needed");
    }
    out["durationMs"] = durationMs;
    return out;
}

// The operation on the connected device: the checks, the question, the run with its progress,
// the outcome and the step after it. The lines for a person go to standard output, or with
// --json to standard error, and the object to standard output.
int RunOnDevice(const FirmwareOptions& options, std::uint32_t flags, IVxAudioHidDev& device) {
    const bool upgrade = flags == trelvane::app::kUpgradeFlags;
    const char* command = upgrade ? "upgrade" : "verify";
    std::FILE* text = options.json ? stderr : stdout;
    const trelvane::app::DeviceContext context{&device, options.bridge};
    trelvane::app::FirmwareFile file;
    if (std::optional<int> refused = CheckOnDevice(context, options.file, command, file)) {
        return *refused;
    }
    if (upgrade) {
        // The checks the upgrade makes before its first write, before anything is asked: a
        // refusal leaves the device as it was, and a later failure came while writing.
        const trelvane::app::OperationOutcome dryRun =
            trelvane::app::DryRunFirmwareOperation(context, file, flags);
        if (!dryRun.success) {
            return ReportRefusal("upgrade", options.file, dryRun, "refused",
                                 "the device is unchanged");
        }
    }
    if (!options.quiet) {
        std::fprintf(text, "%s\n", CliText(file.statusLine).c_str());
        std::fflush(text);
    }
    if (upgrade) {
        if (std::optional<int> declined =
                RefuseIfDeclined(options.yes, UpgradeQuestion(device, options.file), "upgrade",
                                 "the device is unchanged")) {
            return *declined;
        }
    }
    const BoardIdentity board = IdentityOf(device);  // before the device may leave the bus
    const std::uint64_t start = platform::NowMs();
    TerminalView view(upgrade ? "Upgrade" : "Verify", options.quiet, true);
    const trelvane::app::OperationOutcome outcome =
        trelvane::app::RunFirmwareOperation(context, file, flags, view);
    view.EndBar();
    if (outcome.status == VXSTATUS_OK && !options.quiet) {
        std::fprintf(text, "%s%s\n", TerminalText(view.Line()).c_str(),
                     outcome.statusSuffix.c_str());
    }
    // A power cycle shows a finished upgrade; after a failure the device needs the upgrade.
    bool powerCycleNeeded = upgrade && outcome.success;
    if (outcome.success) {
        std::fprintf(text, "%s\n", TerminalText(outcome.message).c_str());
    } else if (!upgrade && outcome.status == VXSTATUS_OK) {
        std::fprintf(stderr,
                     "trelvane-cli: verify: Patch verification FAILED: %u byte%s differ%s\n",
                     outcome.verificationErrors, outcome.verificationErrors == 1 ? "" : "s",
                     outcome.verificationErrors == 1 ? "s" : "");
    } else {
        std::fprintf(stderr, "trelvane-cli: %s: %s\n", command,
                     TerminalText(outcome.message).c_str());
        if (upgrade) {
            std::fprintf(stderr,
                         "trelvane-cli: upgrade: the device may hold part of the file; the "
                         "same upgrade run again finishes it\n");
        }
    }
    PlainView after(text);
    if (std::optional<std::string> reminder =
            trelvane::app::FinishOperation(device, powerCycleNeeded, after)) {
        std::fprintf(text, "%s\n", reminder->c_str());
    }
    if (options.json) {
        PrintJson(OperationJson(command, options, board, outcome, view, after,
                                platform::NowMs() - start));
    }
    return outcome.success ? kExitOk : kExitFailure;
}

int RunOperation(const FirmwareOptions& options, std::uint32_t flags) {
    const bool upgrade = flags == trelvane::app::kUpgradeFlags;
    const char* command = upgrade ? "upgrade" : "verify";
    // A file that cannot be read is named before any device is looked for or asked about.
    if (std::optional<int> refused = RefuseUnusableFile(
            command, platform::PathFromUtf8(options.file), platform::FileAccess::kRead)) {
        return *refused;
    }
    if (options.line.watch) {
        if (options.dryRun) {
            return ReportUsageError("--dry-run checks one device; --watch does not go with it");
        }
        return RunWatch(options);
    }
    if (options.dryRun) {
        return RunDryRun(options, flags);
    }
    if (upgrade) {
        if (std::optional<int> refused =
                RefuseUnconfirmed(options.yes, "upgrade rewrites the device's firmware")) {
            return *refused;
        }
    }
    return options.device.Run(
        [&](IVxAudioHidDev& device) { return RunOnDevice(options, flags, device); });
}

int RunReset(const DeviceChoice& choice) {
    return choice.Run([](IVxAudioHidDev& device) {
        // The VX3140 resets through its EEPROM loader, which goes in first.
        if (device.DeviceIsSoftwareResetEnabled() == 0 && device.IsMemoryWritable(0) == 0) {
            if (VxStatus status = device.EepromPrepareForPatch(); status != VXSTATUS_OK) {
                return ReportFailure("reset", status);
            }
        }
        if (VxStatus status = device.DeviceSoftwareReset(); status != VXSTATUS_OK) {
            return ReportFailure("reset", status);
        }
        std::printf("The device restarts from its EEPROM\n");
        return kExitOk;
    });
}

void AddOperation(CLI::App& app, Commands& commands, std::uint32_t flags, const char* name,
                  const char* description) {
    auto options = std::make_shared<FirmwareOptions>();
    auto* command = app.add_subcommand(name, description);
    command
        ->add_option("FILE", options->file,
                     "Firmware file (.ptc patch, .s37 full firmware, .sfs VX6620 image)")
        ->required();
    if (flags == trelvane::app::kUpgradeFlags) {
        command->add_flag("-y,--yes", options->yes, "Do not ask for confirmation");
        command->add_flag("--dry-run", options->dryRun,
                          "Check the file against the device as the upgrade does before its "
                          "first write, and stop there: nothing is written (exit 1 when the "
                          "upgrade would be refused)");
        AddProductionOptions(command, options->line);
    }
    command->add_flag("-q,--quiet", options->quiet, "Show no progress, only the outcome");
    command->add_flag("--json", options->json,
                      "Print the outcome as one JSON object (the lines for a person go to "
                      "standard error)");
    command->add_flag("--bridge", options->bridge,
                      flags == trelvane::app::kUpgradeFlags
                          ? "The VX441x codec behind a VX6620's I2C bridge (S-record files; "
                            "verified as it is written)"
                          : "The VX441x codec behind a VX6620's I2C bridge: refused, as in the "
                            "window; upgrade --bridge verifies the codec as it writes it");
    options->device.AddOption(command);
    commands.push_back({command, [options, flags] { return RunOperation(*options, flags); }});
}

}  // namespace

// `upgrade FILE`, `verify FILE` and `reset`: the Trelvane dialog's Upgrade and Verify from a
// terminal, with the same checks, progress lines, outcome messages and the step after them,
// and the device's software reset on its own.
void AddFirmwareCommands(CLI::App& app, Commands& commands) {
    AddOperation(app, commands, trelvane::app::kUpgradeFlags, "upgrade",
                 "Write a firmware file into the device and verify it");
    AddOperation(app, commands, trelvane::app::kVerifyFlags, "verify",
                 "Compare the device with a firmware file");
    auto choice = std::make_shared<DeviceChoice>();
    auto* reset = app.add_subcommand("reset", "Restart the device (software reset)");
    choice->AddOption(reset);
    commands.push_back({reset, [choice] { return RunReset(*choice); }});
}

}  // namespace cli
