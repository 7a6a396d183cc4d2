#include <cstdio>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Confirmation.h"
#include "cli/DeviceConnection.h"
#include "cli/TransferProgress.h"
#include "devlib/DeviceTables.h"
#include "devlib/TextConvert.h"

namespace cli {

namespace {

// The operations of EepromContentsOperation.
enum ContentsOperation : std::int32_t {
    kSave = 1,
    kRestore = 2,
    kBlank = 3,
};

struct EepromOptions {
    std::string file;
    bool yes = false;
    DeviceChoice device;
};

std::string FamilyOf(IVxAudioHidDev& device) {
    VxHidInterfaceInfo info;
    device.DeviceGetHidInfo(&info);
    return trelvane::DeviceTypeName(info.deviceType);
}

int RunOperation(const EepromOptions& options, ContentsOperation operation) {
    static const char* const kNames[] = {"", "save", "restore", "blank"};
    const char* name = kNames[operation];
    if (operation != kSave) {
        if (std::optional<int> refused = RefuseUnconfirmed(
                options.yes, std::string("eeprom ") + name + " replaces the whole EEPROM")) {
            return *refused;
        }
    }
    return options.device.Run([&](IVxAudioHidDev& device) {
        const std::string family = FamilyOf(device);
        if (operation != kSave && !options.yes) {
            const std::string question =
                operation == kRestore ? "Replace the whole EEPROM of the " + family +
                                            " device with '" + options.file + "'?"
                                      : "Erase the whole EEPROM of the " + family +
                                            " device (firmware patch and serial number included)?";
            if (!Confirmed(question)) {
                return ReportFailure(std::string("eeprom ") + name +
                                     ": not confirmed; the "
                                     "EEPROM is unchanged");
            }
        }
        const std::u16string path = trelvane::Utf8ToUtf16(options.file);
        VxStatus status = VXSTATUS_OK;
        {
            static const char* const kLabels[] = {"", "Saving", "Restoring", "Blanking"};
            TransferProgress progress(device, kLabels[operation]);
            status = device.EepromContentsOperation(operation,
                                                    operation == kBlank ? nullptr : path.c_str());
        }
        if (status != VXSTATUS_OK) {
            return ReportFailure(std::string("eeprom ") + name + " failed", status);
        }
        switch (operation) {
            case kSave:
                std::printf("Saved the EEPROM of the %s device to %s\n", family.c_str(),
                            options.file.c_str());
                break;
            case kRestore:
                std::printf("Restored the EEPROM of the %s device from %s\n", family.c_str(),
                            options.file.c_str());
                break;
            case kBlank:
                std::printf("Blanked the EEPROM of the %s device\n", family.c_str());
                break;
        }
        return kExitOk;
    });
}

CLI::App* AddOperation(CLI::App* eeprom, Commands& commands, ContentsOperation operation,
                       const char* name, const char* description) {
    auto options = std::make_shared<EepromOptions>();
    auto* command = eeprom->add_subcommand(name, description);
    if (operation != kBlank) {
        command
            ->add_option("FILE", options->file, "EEPROM image file (as many bytes as the EEPROM)")
            ->required();
    }
    if (operation != kSave) {
        command->add_flag("-y,--yes", options->yes, "Do not ask for confirmation");
    }
    options->device.AddOption(command);
    commands.push_back(
        {command, [options, operation] { return RunOperation(*options, operation); }});
    return command;
}

}  // namespace

// `eeprom save FILE`, `eeprom restore FILE`, `eeprom blank`: the device's whole EEPROM to a
// file, from a file, or erased. A restore writes the valid-contents marker last, so one that is
// cut off leaves an EEPROM that reads as invalid and can be restored again.
void AddEepromCommands(CLI::App& app, Commands& commands) {
    auto* eeprom = app.add_subcommand("eeprom", "Save, restore or blank the device's EEPROM");
    eeprom->require_subcommand(1);
    AddOperation(eeprom, commands, kSave, "save", "Save the whole EEPROM to FILE");
    AddOperation(eeprom, commands, kRestore, "restore",
                 "Write FILE into the whole EEPROM (asks first unless --yes)");
    AddOperation(eeprom, commands, kBlank, "blank",
                 "Erase the whole EEPROM to 0xFF (asks first unless --yes)");
}

}  // namespace cli
