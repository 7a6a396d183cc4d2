// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Confirmation.h"
#include "cli/DeviceConnection.h"
#include "cli/TransferProgress.h"
#include "devlib/DeviceTables.h"
#include "devlib/TextConvert.h"
#include "platform/FileOpen.h"
#include "platform/Unicode.h"

namespace cli {

namespace {

// The operations of EepromContentsOperation.
enum ContentsOperation : std::int32_t {
    // The values go to EepromContentsOperation as they are and also index the name and label
    // tables in RunOperation, whose slot 0 is an empty filler. A new operation needs an entry in
    // both tables.
    kSave = 1,
    kRestore = 2,
    kBlank = 3,
};

// Filled by the parser and read when the command runs. For blank, `file` stays empty; for save,
// `yes` stays false, since neither command adds that option.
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

// "-" stands for standard output (save) or standard input (restore). The library reads and
// writes files only, so the bytes pass through a temporary file of the caller's own.
class StandardStream {
  public:
    // An empty path means that no temporary file was made, so there is nothing to remove.
    ~StandardStream() {
        if (!path_.empty()) {
            std::filesystem::remove(path_);
        }
    }

    // Makes the temporary file; for a restore, fills it from standard input (at most one
    // byte more than the largest EEPROM, so that an endless stream is refused, not read).
    std::optional<int> Prepare(ContentsOperation operation) {
        std::string name =
            (std::filesystem::temp_directory_path() / "trelvane-eeprom.XXXXXX").string();
        // mkstemp replaces the six X characters in `name` itself, so the name is the real path
        // only after this call.
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            return ReportFailure(
                "eeprom: cannot make a temporary file: " + platform::DescribeErrno(errno),
                VXSTATUS_FILE_OPEN_ERROR);
        }
        // Set before standard input is read, so that the destructor removes the file when the read
        // is refused too.
        path_ = name;
        bool ok = true;
        if (operation == kRestore) {
            // The extra byte tells a full-size image from one that is too long: a read of 16777216
            // bytes passes, one of 16777217 is refused.
            std::vector<char> bytes(kLargestImage + 1);
            const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), stdin);
            ok = !std::ferror(stdin) && got <= kLargestImage &&
                 platform::WriteAll(fd, bytes.data(), got);
            if (!ok) {
                ::close(fd);
                return ReportFailure("eeprom restore: standard input held no EEPROM image",
                                     VXSTATUS_FILE_READ_ERROR);
            }
        }
        ::close(fd);
        // Only the path is needed from here on: the library opens the file by name, and so does
        // CopyOut.
        return std::nullopt;
    }

    const std::string& Path() const { return path_; }

    // After a save: the file's bytes to standard output.
    bool CopyOut() const {
        std::ifstream in(platform::PathFromUtf8(path_), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // The flush is part of the test because output is buffered, and a full disk or closed pipe
        // may show only when the buffer is written out.
        return !in.bad() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
               std::fflush(stdout) == 0;
    }

  private:
    static constexpr std::size_t kLargestImage = std::size_t{16} << 20;
    std::string path_;
};

// A restore refused for the image's size says both sizes.
std::string SizeMismatch(ContentsOperation operation, VxStatus status, IVxAudioHidDev& device,
                         const std::string& file) {
    // With "-" there is no file of the user's to measure, so the failure keeps its plain text.
    if (operation != kRestore || status != VXSTATUS_INVALID_OPERATION || file == "-") {
        return {};
    }
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(platform::PathFromUtf8(file), error);
    const std::int32_t size = device.EepromGetSize();
    // Equal sizes mean the refusal had another cause, so nothing is added. The test for a positive
    // size comes before the cast, which would turn -1 into a huge number. A file of 65536 bytes
    // for an EEPROM of 32768 gives ": FILE holds 65536 bytes, the EEPROM 32768".
    if (error || size <= 0 || bytes == static_cast<std::uintmax_t>(size)) {
        return {};
    }
    return ": " + file + " holds " + std::to_string(bytes) + " bytes, the EEPROM " +
           std::to_string(size);
}

// Everything that can be refused without a device comes first: a piped restore without --yes, an
// unusable file, a failed temporary file, a missing confirmation. Only then does it connect, ask,
// run the operation and report. The exit code of the first step that refuses is returned.
int RunOperation(const EepromOptions& options, ContentsOperation operation) {
    static const char* const kNames[] = {"", "save", "restore", "blank"};
    const char* name = kNames[operation];
    const bool standard = operation != kBlank && options.file == "-";
    // Must come before Prepare, which reads standard input to its end and would leave no answer to
    // read.
    if (standard && operation == kRestore && !options.yes) {
        return ReportUsageError(
            "eeprom restore -: standard input holds the image, so the "
            "answer cannot come from there: add --yes");
    }
    if (operation != kBlank && !standard) {
        const auto access =
            operation == kSave ? platform::FileAccess::kCreate : platform::FileAccess::kRead;
        if (std::optional<int> refused = RefuseUnusableFile(
                std::string("eeprom ") + name, platform::PathFromUtf8(options.file), access)) {
            return *refused;
        }
    }
    // Declared at this level so that the temporary file outlasts the device run, including
    // CopyOut, and is removed on every return below.
    StandardStream stream;
    if (standard) {
        if (std::optional<int> failed = stream.Prepare(operation)) {
            return *failed;
        }
    }
    // The path the library works on. Messages use options.file instead, so they show what the user
    // typed and not the temporary name.
    const std::string& file = standard ? stream.Path() : options.file;
    if (operation != kSave) {
        if (std::optional<int> refused = RefuseUnconfirmed(
                options.yes, std::string("eeprom ") + name + " replaces the whole EEPROM")) {
            return *refused;
        }
    }
    return options.device.Run([&](IVxAudioHidDev& device) {
        // Read before the operation, so that the messages after it need no further question to the
        // device.
        const std::string family = FamilyOf(device);
        if (operation != kSave) {
            const std::string question =
                operation == kRestore ? "Replace the whole EEPROM of " + DeviceLabel(device) +
                                            " with '" + options.file + "'?"
                                      : "Erase the whole EEPROM of " + DeviceLabel(device) +
                                            " (firmware patch and serial number included)?";
            // A no returns here, before the operation is called, which is what makes "the EEPROM
            // is unchanged" true.
            if (std::optional<int> declined =
                    RefuseIfDeclined(options.yes, question, std::string("eeprom ") + name,
                                     "the EEPROM is unchanged")) {
                return *declined;
            }
        }
        // Kept in a variable because the operation gets a pointer into it, which must stay valid
        // for the whole call.
        const std::u16string path = trelvane::Utf8ToUtf16(file);
        VxStatus status = VXSTATUS_OK;
        {
            // The inner block destroys the progress object before any of the result messages below
            // are printed.
            static const char* const kLabels[] = {"", "Saving", "Restoring", "Blanking"};
            TransferProgress progress(device, kLabels[operation]);
            status = device.EepromContentsOperation(operation,
                                                    operation == kBlank ? nullptr : path.c_str());
        }
        if (status != VXSTATUS_OK) {
            return ReportFailure(std::string("eeprom ") + name + " failed" +
                                     SizeMismatch(operation, status, device, options.file),
                                 status);
        }
        // The image is copied out only after a successful save, so a failed one puts no partial
        // image on standard output.
        if (standard && operation == kSave) {
            if (!stream.CopyOut()) {
                return ReportFailure("eeprom save: standard output", VXSTATUS_FILE_WRITE_ERROR);
            }
            return kExitOk;  // standard output holds the image and nothing else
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
    // Shared because the parser writes into these fields after this function has returned. The
    // copy held by the lambda below keeps them alive until the command runs.
    auto options = std::make_shared<EepromOptions>();
    auto* command = eeprom->add_subcommand(name, description);
    if (operation != kBlank) {
        command
            ->add_option("FILE", options->file,
                         "EEPROM image file (as many bytes as the EEPROM; '-' for standard " +
                             std::string(operation == kSave ? "output)" : "input, with --yes)"))
            ->required();
    }
    // Save changes nothing on the device, so it has no --yes, and RunOperation skips both
    // confirmation steps for it.
    if (operation != kSave) {
        command->add_flag("-y,--yes", options->yes, "Do not ask for confirmation");
    }
    options->device.AddOption(command);
    // Nothing runs here: the entry pairs the subcommand with its action, which reads the options
    // only when it is called.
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
    // Exactly one of the three must be named; `eeprom` alone is a parse error.
    eeprom->require_subcommand(1);
    AddOperation(eeprom, commands, kSave, "save", "Save the whole EEPROM to FILE");
    AddOperation(eeprom, commands, kRestore, "restore",
                 "Write FILE into the whole EEPROM (asks first unless --yes)");
    AddOperation(eeprom, commands, kBlank, "blank",
                 "Erase the whole EEPROM to 0xFF (asks first unless --yes)");
}

}  // namespace cli
