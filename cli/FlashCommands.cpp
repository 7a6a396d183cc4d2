// SPDX-License-Identifier: MIT
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/Commands.h"
#include "cli/Confirmation.h"
#include "cli/DeviceConnection.h"
#include "cli/FlashAccess.h"
#include "cli/HexDump.h"
#include "cli/Interrupt.h"
#include "cli/JsonOutput.h"
#include "cli/TransferProgress.h"
#include "devlib/flash/SfsFlashInfo.h"
#include "devlib/flash/SfsImage.h"
#include "devlib/flash/VxCommandFrame.h"
#include "platform/Unicode.h"

namespace cli {

namespace {

// Implements the flash subcommands, each with its own options object that the parser fills and the
// run function later reads. A run function works inside WithFlash, which connects the device,
// obtains its flash interface and closes the flash once the callback returns. Checks that need no
// device, such as the target file of a save or the confirmation rule of an erase, come before the
// connection; those that need the flash size come after it. Bad ranges are reported as usage
// errors and device errors as failures, and either becomes the exit code.
struct FlashOptions {
    bool json = false;
    std::uint32_t address = 0;
    std::uint32_t count = 0;
    std::string file;
    std::uint32_t block = 0;
    bool yes = false;
    DeviceChoice device;
};

// Runs `run` with the connected device's flash interface; a device without one fails with 11.
int WithFlash(const FlashOptions& options,
              const std::function<int(IVxAudioHidDev&, IVxAudioHidDevSpimem&)>& run) {
    return options.device.Run([&](IVxAudioHidDev& device) {
        SpimemInterface spimem(device);
        if (!spimem) {
            return ReportFailure(IsVx6620(device)
                                     ? "this VX6620's firmware gave no access to its SPI flash "
                                       "(it did not answer in time, or has no SPI memory)"
                                     : "this device has no SPI flash (only VX6620 devices do)",
                                 VXSTATUS_INVALID_OPERATION);
        }
        // The callback borrows both references and must not keep them: the flash is closed as soon
        // as it returns, and the holder then releases the interface. Closing comes first because
        // it still needs that interface.
        const int code = run(device, *spimem.operator->());
        spimem->SpimemClose();
        return code;
    });
}

// The flash's JEDEC identifier, asked of the firmware directly; the tunnel is open.
std::optional<std::uint32_t> JedecIdentifier(IVxAudioHidDev& device) {
    auto* commands =
        static_cast<IVxAudioHidDevSendCmd*>(device.QueryInterface("IVxAudioHidDevSendCmd"));
    if (commands == nullptr) {
        return std::nullopt;
    }
    const VxCommandFrame command =
        trelvane::MakeCommand(trelvane::FwCommand::kSpimemIdentifier, 2, {0, 0});
    VxCommandFrame reply{};
    const VxStatus status = commands->SendCommand(&command, &reply, nullptr);
    // The interface is given back before the status is looked at, so a failed command releases it
    // as well. The caller sees an empty result for a failed command just as for a missing
    // interface.
    commands->Release();
    return status == VXSTATUS_OK ? std::optional(reply.words[2]) : std::nullopt;
}

// Built for a failed status too, so a script gets the same keys either way and has to look at
// status before it trusts the layout. An unknown identifier becomes null, while flashSize is
// passed on as the device gave it, even when it is zero or negative.
nlohmann::ordered_json InfoJson(VxStatus status, const SfsFlashInfo& f, std::int32_t size,
                                std::optional<std::uint32_t> id) {
    return {{"status", status},
            {"statusText", VxGetStatusText(static_cast<std::uint32_t>(status))},
            {"jedecId", id.has_value() ? nlohmann::ordered_json(*id) : nullptr},
            {"flashSize", size},
            {"version", f.version},
            {"partitionsIfPartitioned", f.partitionsIfPartitioned},
            {"partitionCount", f.partitionCount},
            {"partitionSize", f.partitionSize},
            {"sfsSize", f.sfsSize},
            {"activePartition", f.activePartition},
            {"populatedStart", f.populatedStart},
            {"populatedSize", f.populatedSize},
            {"filesStart", f.filesStart},
            {"filesSize", f.filesSize},
            {"storageStart", f.storageStart},
            {"storageSize", f.storageSize}};
}

// The flash line needs only the size and the identifier, so it is printed even when the file
// system could not be read; the layout lines need a good status. A size of 1048576 prints as 1024
// KiB and 256 blocks.
void PrintInfo(VxStatus status, const SfsFlashInfo& f, std::int32_t size,
               std::optional<std::uint32_t> id) {
    if (size > 0) {
        std::printf("Flash: %d KiB (%d blocks)", size / 1024, size / 4096);
    } else {
        std::printf("Flash: size unknown");
    }
    if (id.has_value()) {
        std::printf(", JEDEC identifier 0x%06X", *id);
    }
    std::printf("\n");
    if (status != VXSTATUS_OK) {
        return;
    }
    std::printf(
        "SFS version 0x%08X, %u blocks, %u partition(s) of %u blocks, active partition "
        "%u\n",
        f.version, f.sfsSize, f.partitionCount, f.partitionSize, f.activePartition);
    std::printf("Partition area from block %u, files from block %u", f.populatedStart,
                f.filesStart);
    // A start of 0xFFFF leaves the storage area out of the line instead of printing it as a block
    // number.
    if (f.storageStart != 0xFFFF) {
        std::printf(", storage area from block %u (%u blocks)", f.storageStart, f.storageSize);
    }
    std::printf("\n");
}

int RunInfo(const FlashOptions& options) {
    return WithFlash(options, [&](IVxAudioHidDev& device, IVxAudioHidDevSpimem& spimem) {
        // Zeroed first because the structure is printed as JSON even after a failure, when the
        // call may not have filled it.
        SfsFlashInfo info{};
        const VxStatus status = spimem.SpimemInfo(&info);
        const std::int32_t size = device.EepromGetSize();
        const std::optional<std::uint32_t> id = JedecIdentifier(device);
        if (options.json) {
            PrintJson(InfoJson(status, info, size, id));
        } else {
            PrintInfo(status, info, size, id);
        }
        // The report comes after the output, so whatever could be learned about the flash is shown
        // even though the command then ends with a failure code.
        return status == VXSTATUS_OK ? kExitOk
                                     : ReportFailure("no file system in the flash", status);
    });
}

int RunRead(const FlashOptions& options) {
    return WithFlash(options, [&](IVxAudioHidDev& device, IVxAudioHidDevSpimem&) {
        // Checked before any byte is read, so a range past the end is a usage error and not a
        // device failure. When the size is unknown the check passes and the read itself decides.
        if (std::optional<std::string> beyond =
                BeyondFlash(device, options.address, options.count)) {
            return ReportUsageError(*beyond);
        }
        std::vector<std::uint8_t> data;
        // Type 0 selects the flash. The result is dereferenced unchecked, which relies on the
        // device being a VX6620: for any other one the optional is empty.
        const VxStatus status = *ReadVx6620Memory(device, 0, options.address, options.count, data);
        if (status != VXSTATUS_OK) {
            return ReportFailure("flash read failed", status);
        }
        PrintHexDump(options.address, data);
        return kExitOk;
    });
}

// Lets a unique_ptr own the file, so it is closed on every way out of the scope. It drops the
// result of fclose, which is why RunSave takes the file back and closes it itself when that result
// matters.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Reads the flash block by block into the file; the tunnel asks for the largest buffer first,
// so that a block takes as few commands as the firmware allows.
VxStatus SaveBlocks(IVxAudioHidDev& device, IVxAudioHidDevSpimem& spimem, std::FILE* file,
                    std::uint32_t size) {
    std::uint32_t bufferSize = SFS_BLOCKSIZE;
    spimem.SpimemOpen(&bufferSize, SFS_BLOCKSIZE / 4);
    TransferProgress progress(device, "Saving");
    std::vector<std::uint8_t> block(SFS_BLOCKSIZE);
    // Whole blocks are read and written, so a size that is not a multiple of the block size would
    // give a file rounded up to the next block. The size comes from a positive 32-bit signed
    // value, which keeps the offset from wrapping.
    for (std::uint32_t at = 0; at < size; at += SFS_BLOCKSIZE) {
        if (VxStatus status =
                spimem.SpimemRead(at, SFS_BLOCKSIZE, block.data(), SFS_BLOCKSIZE, nullptr);
            status != VXSTATUS_OK) {
            return status;
        }
        if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) {
            return VXSTATUS_FILE_WRITE_ERROR;
        }
        progress.Advance(at + SFS_BLOCKSIZE, size);
        // Looked at between blocks, so an interrupt never cuts a block short. One that arrives
        // during the last block still counts as an abort, and the caller then discards the file.
        if (InterruptCatcher::Interrupted()) {
            return VXSTATUS_ABORTED;
        }
    }
    return VXSTATUS_OK;
}

// The whole flash into FILE. The bytes go to FILE.part first and take FILE's name only once
// complete, so FILE is never left holding part of a flash.
int RunSave(const FlashOptions& options) {
    // A target that cannot take the flash is refused before the long read, not after it.
    const std::filesystem::path target = platform::PathFromUtf8(options.file);
    if (std::optional<int> refused =
            RefuseUnusableFile("flash save", target, platform::FileAccess::kCreate)) {
        return *refused;
    }
    return WithFlash(options, [&](IVxAudioHidDev& device, IVxAudioHidDevSpimem& spimem) {
        const std::int32_t size = device.EepromGetSize();
        if (size <= 0) {
            return ReportFailure("flash save: the flash size is unknown",
                                 VXSTATUS_EEPROM_SIZE_UNKNOWN);
        }
        // Appends to the name itself, so dump.bin becomes dump.bin.part in the same directory. The
        // later rename then needs no copy between file systems.
        std::filesystem::path partial = target;
        partial += ".part";
        std::unique_ptr<std::FILE, FileCloser> file(
            platform::OpenFile(partial, platform::FileAccess::kCreate));
        if (!file) {
            return ReportFileFailure("flash save", partial, platform::FileAccess::kCreate, errno);
        }
        VxStatus status = SaveBlocks(device, spimem, file.get(), static_cast<std::uint32_t>(size));
        // Buffered bytes may reach the disk only at the close, so a full disk can first show up
        // here and the result counts. The close stands first in the condition because it must
        // happen even after a failed transfer, whose status is then kept. It also has to come
        // before the rename and the removal, which Windows can refuse for an open file.
        if (std::fclose(file.release()) != 0 && status == VXSTATUS_OK) {
            status = VXSTATUS_FILE_CLOSE_ERROR;
        }
        std::error_code error;
        if (status == VXSTATUS_OK) {
            // Replaces an existing target in one step. If it fails, the target still has its old
            // content and the code below treats the save as failed.
            std::filesystem::rename(partial, target, error);
            if (error) {
                status = VXSTATUS_FILE_WRITE_ERROR;
            }
        }
        if (status != VXSTATUS_OK) {
            // The error of the removal is ignored, since the failure worth reporting is the one
            // already in status.
            std::filesystem::remove(partial, error);
            return ReportFailure("flash save failed; " + options.file + " is unchanged", status);
        }
        std::printf("Saved the flash (%d KiB) to %s\n", size / 1024, options.file.c_str());
        return kExitOk;
    });
}

int RunErase(const FlashOptions& options) {
    if (std::optional<int> refused =
            RefuseUnconfirmed(options.yes, "flash erase erases a block of the flash")) {
        return *refused;
    }
    return WithFlash(options, [&](IVxAudioHidDev& device, IVxAudioHidDevSpimem& spimem) {
        const std::int32_t size = device.EepromGetSize();
        const std::uint32_t first = options.block * SFS_BLOCKSIZE;
        // Block numbers start at 0, so a flash of 256 blocks accepts 0 to 255. With an unknown
        // size the check is skipped and the block number goes to the device as given.
        if (size > 0 && options.block >= static_cast<std::uint32_t>(size) / SFS_BLOCKSIZE) {
            return ReportUsageError("block " + std::to_string(options.block) +
                                    " is beyond the flash (" + std::to_string(size / 4096) +
                                    " blocks)");
        }
        char range[64];
        std::snprintf(range, sizeof range, "block %u (0x%06X-0x%06X)", options.block, first,
                      first + SFS_BLOCKSIZE - 1);
        // Asked once the device is connected, so that the question can name the device and the
        // exact bytes: with 4096-byte blocks, block 5 shows as 0x005000-0x005FFF. The protection
        // is still on at this point, so a refusal has nothing to undo.
        if (std::optional<int> declined = RefuseIfDeclined(
                options.yes,
                std::string("Erase ") + range + " of the flash of " + DeviceLabel(device) + "?",
                "flash erase", "the flash is unchanged")) {
            return *declined;
        }
        VxStatus status = spimem.SpimemProtect(0);
        if (status == VXSTATUS_OK) {
            status = spimem.SpimemEraseBlock(options.block);
        }
        // Done whether or not the erase worked, and even if the protection could not be lifted,
        // before the status decides what is reported.
        spimem.SpimemProtect(1);
        if (status != VXSTATUS_OK) {
            return ReportFailure("flash erase failed", status);
        }
        std::printf("Erased %s of the flash\n", range);
        return kExitOk;
    });
}

// Registers one subcommand and the function that runs it. The parser writes into the options after
// this function has returned, so the stored lambda holds a shared pointer that keeps them alive
// until the run. The command is returned so the caller can add arguments of its own, which must
// point into the same options object.
CLI::App* AddFlashCommand(CLI::App* flash, Commands& commands, const char* name,
                          const char* description, const std::shared_ptr<FlashOptions>& options,
                          int (*run)(const FlashOptions&)) {
    auto* command = flash->add_subcommand(name, description);
    options->device.AddOption(command);
    commands.push_back({command, [options, run] { return run(*options); }});
    return command;
}

}  // namespace

// `flash info|read|save|erase`: the SPI flash of a VX6620 device, through its firmware.
void AddFlashCommands(CLI::App& app, Commands& commands) {
    auto* flash = app.add_subcommand(
        "flash", "Examine the SPI flash of a VX6620 device, or erase a block of it");
    // Exactly one subcommand must follow, so a bare flash command is a parse error and no run
    // function has to handle it.
    flash->require_subcommand(1);

    auto info = std::make_shared<FlashOptions>();
    AddFlashCommand(flash, commands, "info", "The flash's size, identifier and SFS layout", info,
                    RunInfo)
        ->add_flag("--json", info->json, "Print one JSON object");

    auto read = std::make_shared<FlashOptions>();
    auto* readCommand = AddFlashCommand(flash, commands, "read",
                                        "Read flash bytes and print a hex dump", read, RunRead);
    readCommand->add_option("ADDRESS", read->address, "First byte (decimal or 0x hex)")->required();
    // The parser limits the count to 1 through 1048576, so RunRead never gets an empty range and
    // its buffer stays at 1 MiB or less.
    readCommand->add_option("COUNT", read->count, "Number of bytes")
        ->required()
        ->check(CLI::Range(1u, 1u << 20));

    auto save = std::make_shared<FlashOptions>();
    AddFlashCommand(flash, commands, "save", "Save the whole flash to FILE", save, RunSave)
        ->add_option("FILE", save->file, "File to write (as many bytes as the flash)")
        ->required();

    auto erase = std::make_shared<FlashOptions>();
    auto* eraseCommand = AddFlashCommand(
        flash, commands, "erase", "Erase one 4096-byte block to 0xFF (asks first unless --yes)",
        erase, RunErase);
    eraseCommand->add_option("BLOCK", erase->block, "Block number (byte address / 4096)")
        ->required();
    eraseCommand->add_flag("-y,--yes", erase->yes, "Do not ask for confirmation");
}

}  // namespace cli
