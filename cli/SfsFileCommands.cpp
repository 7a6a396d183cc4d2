// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Confirmation.h"
#include "cli/DeviceConnection.h"
#include "devlib/flash/SfsImage.h"
#include "devlib/flash/VxAudioHidDev6620.h"
#include "platform/FileOpen.h"
#include "platform/Unicode.h"

namespace cli {

namespace {

// The area numbers are handed to the device's SFS calls as they are; SfsFileOptions::Area picks
// one of them from --storage.
constexpr std::uint32_t kAreaFiles = 1;
constexpr std::uint32_t kAreaStorage = 2;
// Counted on top of the file's own bytes when RunPut works out how many blocks to ask for.
constexpr std::uint32_t kItemHeaderBytes = 12;
// Flash addresses have 24 bits: no file beyond this fits in any flash, and none is read whole.
constexpr std::uintmax_t kLargestFlash = std::uintmax_t{16} << 20;

// One type serves all four file commands. A command that does not register a field leaves it at
// its default: `ls` has an empty id, and `ls` and `get` have yes as false.
struct SfsFileOptions {
    std::string id;
    std::string file;
    bool storage = false;
    bool yes = false;
    DeviceChoice device;

    std::uint32_t Area() const { return storage ? kAreaStorage : kAreaFiles; }
};

// A file ID: four characters from blank to underscore, six bits each from bit 8 on, or a
// number (decimal or 0x hex).
std::optional<std::uint32_t> ParseFileId(const std::string& text) {
    // The length decides the reading: any text of four characters is taken as characters, so
    // "1234" is the ID spelled 1234 and not the number.
    if (text.size() == 4) {
        std::uint32_t id = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // After subtracting 0x20 the value must fit in six bits, 0 to 63. Lowercase letters
            // lie above 0x5F and are refused, not converted.
            if (c < 0x20 || c > 0x5F) {
                return std::nullopt;
            }
            // The first character lands lowest, at bit 8, and the last at bits 26 to 31; bits 0 to
            // 7 stay zero. "ABCD" gives 33, 34, 35 and 36, shifted by 8, 14, 20 and 26, which
            // makes 0x9238A100.
            id |= static_cast<std::uint32_t>(c - 0x20) << (8 + 6 * i);
        }
        return id;
    }
    try {
        std::size_t used = 0;
        // Base 0 lets the prefix choose the number base. stoul throws when there are no digits or
        // the value is too large; the empty handler lets both end in the same "no ID" result as
        // other bad text.
        const unsigned long value = std::stoul(text, &used, 0);
        // The used count has to reach the end of the text, which refuses trailing characters as in
        // "12abc". The upper limit matters where unsigned long has 64 bits, as the cast would
        // otherwise cut the value silently.
        if (used == text.size() && value != 0 && value <= 0xFFFFFFFFUL) {
            return static_cast<std::uint32_t>(value);
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The reverse of ParseFileId for four-character IDs. The low eight bits are not shown, so an ID
// given as the number 1 prints as four blanks, and IDs that differ only in those bits look the
// same.
std::string FileIdText(std::uint32_t id) {
    std::string text;
    for (std::size_t i = 0; i < 4; ++i) {
        text += static_cast<char>(((id >> (8 + 6 * i)) & 0x3FU) + 0x20);
    }
    return text;
}

// Runs `run` with the VX6620 and the file ID; usage errors for a bad ID or another family.
int WithFiles(const SfsFileOptions& options,
              const std::function<int(VxAudioHidDev6620&, std::uint32_t)>& run) {
    // An empty ID, as `ls` leaves it, becomes 0 and is not an error; RunList ignores the value.
    // Other text is parsed before a device is opened, so a mistyped ID is reported without
    // touching one.
    const std::optional<std::uint32_t> id =
        options.id.empty() ? std::optional<std::uint32_t>(0) : ParseFileId(options.id);
    if (!id) {
        return ReportUsageError("a file ID is four characters from blank to '_' or a number: '" +
                                options.id + "'");
    }
    return options.device.Run([&](IVxAudioHidDev& device) {
        // The SFS calls exist only on the VX6620 class and not on the general interface, so the
        // cast is both the family check and the way to reach them.
        auto* vx6620 = dynamic_cast<VxAudioHidDev6620*>(&device);
        if (vx6620 == nullptr) {
            return ReportFailure("the SFS file system is on VX6620 devices only",
                                 VXSTATUS_INVALID_DEVICE_TYPE);
        }
        // The code is kept so that SpimemClose runs after each normal return of the callback,
        // early error returns included. Callbacks should therefore return their failures and leave
        // that call to this place.
        const int code = run(*vx6620, *id);
        vx6620->SpimemClose();
        return code;
    });
}

int RunList(const SfsFileOptions& options) {
    return WithFiles(options, [&](VxAudioHidDev6620& device, std::uint32_t) {
        std::vector<VxAudioHidDev6620::SfsFileEntry> files;
        // Entries are collected first and printed only once the listing has succeeded, so a
        // failure halfway leaves no partial table on the output.
        const VxStatus status = device.SfsListFiles(
            options.Area(),
            [&files](const VxAudioHidDev6620::SfsFileEntry& f) { files.push_back(f); });
        if (status != VXSTATUS_OK) {
            return ReportFailure("sfs ls failed", status);
        }
        std::printf("ID    Blocks     Bytes  First block\n");
        for (const VxAudioHidDev6620::SfsFileEntry& f : files) {
            std::printf("%s  %6u  %8u  %11u\n", FileIdText(f.fileId).c_str(), f.blocks, f.bytes,
                        f.firstBlock);
        }
        return kExitOk;
    });
}

// Reads the whole flash file into memory before it opens the output file. A failed read therefore
// does not create or touch the file named by the user.
int RunGet(const SfsFileOptions& options) {
    return WithFiles(options, [&](VxAudioHidDev6620& device, std::uint32_t id) {
        std::uint32_t index = 0;
        if (VxStatus status = device.SfsOpenFile(options.Area(), id, &index);
            status != VXSTATUS_OK) {
            return ReportFailure("sfs get " + options.id, status);
        }
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> chunk(SFS_BLOCKSIZE);
        VxStatus status = VXSTATUS_OK;
        // Starting read at 1 only serves to enter the loop. It ends at a failing status or at a
        // read of 0 bytes, which marks the end of the file; a short read is appended at its real
        // length and the loop goes on.
        for (std::uint32_t read = 1; read != 0 && status == VXSTATUS_OK;) {
            status = device.SfsReadFile(index, chunk.data(), SFS_BLOCKSIZE, &read);
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + read);
        }
        // Closed on both the good and the failing path, before any of the returns below, so the
        // index is not left open on the device object.
        device.SfsCloseFile(index);
        std::FILE* out = nullptr;
        if (status == VXSTATUS_OK) {
            out = platform::OpenFile(platform::PathFromUtf8(options.file),
                                     platform::FileAccess::kCreate);
            if (out == nullptr) {
                return ReportFileFailure("sfs get " + options.id,
                                         platform::PathFromUtf8(options.file),
                                         platform::FileAccess::kCreate, errno);
            }
        }
        // The status test comes first for a reason: out is null when reading failed, and fwrite
        // must not be reached then.
        if (status == VXSTATUS_OK &&
            std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
            status = VXSTATUS_FILE_WRITE_ERROR;
        }
        // Buffered bytes may reach the disk only at fclose, so a full disk can show up here after
        // a successful fwrite. The close error is taken only if no earlier one is set, which keeps
        // the first cause.
        if (out != nullptr && std::fclose(out) != 0 && status == VXSTATUS_OK) {
            status = VXSTATUS_FILE_CLOSE_ERROR;
        }
        if (status != VXSTATUS_OK) {
            return ReportFailure("sfs get " + options.id, status);
        }
        std::printf("Saved %s (%zu bytes) to %s\n", FileIdText(id).c_str(), bytes.size(),
                    options.file.c_str());
        return kExitOk;
    });
}

// The file's bytes as a new file of as many blocks as they need; it replaces a file of the
// same ID only once it is complete.
int RunPut(const SfsFileOptions& options) {
    // The input is read completely and closed before any question is asked or a device opened, so
    // a bad file costs nothing and a later change to it does not affect what is stored.
    std::FILE* in = platform::OpenFileForReading(platform::PathFromUtf8(options.file));
    if (in == nullptr) {
        return ReportFileFailure("sfs put", platform::PathFromUtf8(options.file),
                                 platform::FileAccess::kRead, errno);
    }
    // The size is taken from the open handle and not from the path, so it belongs to the very file
    // that is read below.
    struct stat opened {};
    const bool sized = ::fstat(::fileno(in), &opened) == 0;
    const auto size = static_cast<std::uintmax_t>(opened.st_size);
    // Checked before the buffer is allocated, so a huge file cannot demand its size in memory. A
    // file of exactly 16777216 bytes still passes.
    if (!sized || size > kLargestFlash) {
        std::fclose(in);
        return ReportFailure("sfs put: " + options.file + " is larger than any flash (16 MiB)",
                             VXSTATUS_INVALID_FILE_SIZE);
    }
    std::vector<std::uint8_t> bytes(size);
    const bool read = std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
    std::fclose(in);
    if (!read || bytes.empty()) {
        return ReportFailure("sfs put: " + options.file + " is empty or unreadable",
                             VXSTATUS_FILE_READ_ERROR);
    }
    // The first of two confirmation steps: it needs no device and can refuse before one is opened.
    // The question itself comes inside the callback, because its text names the device.
    if (std::optional<int> refused =
            RefuseUnconfirmed(options.yes, "sfs put changes the flash's file system")) {
        return *refused;
    }
    return WithFiles(options, [&](VxAudioHidDev6620& device, std::uint32_t id) {
        if (std::optional<int> declined = RefuseIfDeclined(
                options.yes,
                "Store '" + options.file + "' as the file " + FileIdText(id) + " in the flash of " +
                    DeviceLabel(device) + " (replacing one of that ID)?",
                "sfs put", "the flash is unchanged")) {
            return *declined;
        }
        // Rounds up after adding the 12 header bytes. A file of SFS_BLOCKSIZE - 12 bytes fits in
        // one block, while one of exactly SFS_BLOCKSIZE bytes needs two.
        const auto blocks = static_cast<std::uint32_t>(
            (bytes.size() + kItemHeaderBytes + SFS_BLOCKSIZE - 1) / SFS_BLOCKSIZE);
        std::uint32_t index = 0;
        VxStatus status = device.SfsCreateFile(options.Area(), id, blocks, &index);
        if (status != VXSTATUS_OK) {
            return ReportFailure("sfs put " + options.id, status);
        }
        // Asked while the file is still open under this index; the success message that uses it is
        // printed after the close.
        const std::uint32_t fileBlocks = device.SfsFileBlocks(index);
        std::uint32_t written = 0;
        status = device.SfsWriteFile(index, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                     &written);
        // The close is what completes the new file, so it is made only after a successful write.
        // After a failed write, closed takes over that status and the report names the write as
        // the cause.
        const VxStatus closed = status == VXSTATUS_OK ? device.SfsCloseFile(index) : status;
        if (status != VXSTATUS_OK || closed != VXSTATUS_OK) {
            return ReportFailure("sfs put " + options.id +
                                     " failed; the file system keeps what "
                                     "it had",
                                 status != VXSTATUS_OK ? status : closed);
        }
        std::printf("Stored %s (%zu bytes in %u blocks)\n", FileIdText(id).c_str(), bytes.size(),
                    fileBlocks);
        return kExitOk;
    });
}

// Follows the same two confirmation steps as RunPut: refusal without a device first, then the
// question with the file ID and the device's label. The device is asked to remove the file only
// after both.
int RunRemove(const SfsFileOptions& options) {
    if (std::optional<int> refused =
            RefuseUnconfirmed(options.yes, "sfs rm deletes a file of the flash")) {
        return *refused;
    }
    return WithFiles(options, [&](VxAudioHidDev6620& device, std::uint32_t id) {
        if (std::optional<int> declined =
                RefuseIfDeclined(options.yes,
                                 "Delete the file " + FileIdText(id) + " of the flash of " +
                                     DeviceLabel(device) + "?",
                                 "sfs rm", "the file is kept")) {
            return *declined;
        }
        if (VxStatus status = device.SfsRemoveFile(options.Area(), id); status != VXSTATUS_OK) {
            return ReportFailure("sfs rm " + options.id, status);
        }
        std::printf("Deleted %s\n", FileIdText(id).c_str());
        return kExitOk;
    });
}

// Makes a fresh options object for each command and hands it back through the reference, so the
// caller can bind further arguments to it. The callback captures its own copy of the shared
// pointer, so the object outlives the caller's variable being pointed at the next command's
// options.
CLI::App* AddFileCommand(CLI::App* sfs, Commands& commands, const char* name,
                         const char* description, int (*run)(const SfsFileOptions&),
                         std::shared_ptr<SfsFileOptions>& options) {
    options = std::make_shared<SfsFileOptions>();
    auto* command = sfs->add_subcommand(name, description);
    command->add_flag("--storage", options->storage, "The storage area instead of the files area");
    options->device.AddOption(command);
    commands.push_back({command, [options, run] { return run(*options); }});
    return command;
}

}  // namespace

// `sfs ls`, `sfs get ID FILE`, `sfs put ID FILE`, `sfs rm ID`: the files in a VX6620's flash.
void AddSfsFileCommands(CLI::App& sfs, Commands& commands) {
    // Reused for all four commands and replaced by each AddFileCommand call. The arguments of a
    // command must be added before the next call, or they would be bound to the wrong command's
    // options.
    std::shared_ptr<SfsFileOptions> options;
    AddFileCommand(&sfs, commands, "ls", "List the files in the flash's file system", RunList,
                   options);
    auto* get =
        AddFileCommand(&sfs, commands, "get", "Copy a file of the flash to FILE", RunGet, options);
    get->add_option("ID", options->id, "File ID (four characters, or a number)")->required();
    get->add_option("FILE", options->file, "File to write")->required();
    auto* put = AddFileCommand(
        &sfs, commands, "put",
        "Store FILE in the flash as the file ID, replacing one of that ID (asks first)", RunPut,
        options);
    put->add_option("ID", options->id, "File ID (four characters, or a number)")->required();
    put->add_option("FILE", options->file, "File to store")->required();
    put->add_flag("-y,--yes", options->yes, "Do not ask for confirmation");
    auto* rm = AddFileCommand(&sfs, commands, "rm", "Delete a file of the flash (asks first)",
                              RunRemove, options);
    rm->add_option("ID", options->id, "File ID (four characters, or a number)")->required();
    rm->add_flag("-y,--yes", options->yes, "Do not ask for confirmation");
}

}  // namespace cli
