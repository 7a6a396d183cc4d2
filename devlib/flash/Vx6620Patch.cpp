// SPDX-License-Identifier: MIT
// The VX6620's upgrade and verify: the blocks of an SFS image copied into the flash, or compared
// with it, as the upgrade plan orders them. A header block goes in first with a temporary magic
// and gets its real one only after the blocks it describes were written and checked, so a run
// that stops part-way never leaves a valid header in front of contents it does not describe.

#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "devlib/TextConvert.h"
#include "devlib/VxLog.h"
#include "devlib/flash/SfsUpgrade.h"
#include "devlib/flash/VxAudioHidDev6620.h"
#include "platform/FileOpen.h"

using trelvane::FwCommand;
using trelvane::MakeCommand;

namespace {

constexpr std::uint32_t kSystemError = VXLOG_SFS | VXLOG_ERROR | VXLOG_OSERROR;

struct ImageFileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

std::uint32_t FirstWord(const std::uint8_t* block) {
    std::uint32_t word = 0;
    std::memcpy(&word, block, sizeof word);
    return word;
}

void SetFirstWord(std::uint8_t* block, std::uint32_t word) {
    std::memcpy(block, &word, sizeof word);
}

bool IsWriteStep(std::uint32_t step) {
    return step == SFS_STEP_WRITE_A || step == SFS_STEP_WRITE_A_ALL || step == SFS_STEP_WRITE_B;
}

bool IsVerifyStep(std::uint32_t step) {
    return step == SFS_STEP_VERIFY_A || step == SFS_STEP_VERIFY_A_ALL || step == SFS_STEP_VERIFY_B;
}

}  // namespace

// What one run keeps: the image and the flash as planned, the open image file, the block
// buffers and the counts for the report.
struct VxAudioHidDev6620::PatchRun {
    std::uint32_t options = 0;
    std::filesystem::path path;  // the image file's name on this system
    bool write = false;
    bool verify = false;
    SfsImageInfo image{};
    SfsFlashInfo flash{};
    SfsUpgradePlan plan{};
    std::uint32_t temporaryMagic = SFS_MAGIC_TEMP_TAMSIN;
    std::unique_ptr<std::FILE, ImageFileCloser> file;
    std::unique_ptr<std::uint8_t[]> block;
    std::unique_ptr<std::uint8_t[]> readBack;
    std::uint32_t bytes = 0;
    std::uint32_t verificationErrors = 0;
    VxMemoryReport* report = nullptr;
};

VxStatus VxAudioHidDev6620::EepromPrepareForPatch() {
    const VxStatus status =
        Command(MakeCommand(FwCommand::kResetStreamer, 0, {}, VX_MODULE_STREAMER));
    if (status == VXSTATUS_OK) {
        VxLog(VXLOG_SFS, "EepromPrepareForPatch: Reset streamer app");
    }
    return status;
}

VxStatus VxAudioHidDev6620::EepromPatch(std::uint32_t options, const char16_t* path,
                                        VxMemoryReport* report) {
    PatchRun run;
    const bool dryRun = (options & trelvane::kPatchDryRun) != 0;
    run.options = options & ~trelvane::kPatchDryRun;
    run.write = (options & SFS_OPTION_WRITE) != 0;
    run.verify = (options & SFS_OPTION_VERIFY) != 0;
    run.report = report;
    if (path != nullptr) {
        run.path = trelvane::FileNamePath(path);
    }
    VxStatus status = VXSTATUS_OK;
    if (run.write || run.verify) {
        status = PlanPatch(run, path, dryRun);
        if (dryRun) {
            return status;  // nothing was opened, unprotected or written
        }
        if (status == VXSTATUS_OK) {
            status = OpenPatchFile(run, path);
        }
        if (status == VXSTATUS_OK) {
            status = OpenTunnelForPatch(run);
        }
        for (std::uint32_t i = 0; i < run.plan.stepCount && status == VXSTATUS_OK; ++i) {
            status = RunPatchStep(run, run.plan.steps[i]);
        }
    }
    return FinishPatch(run, status);
}

// The image and the flash read, the flash size known, the plan made, every destination inside
// the flash and every block the plan copies inside the image file.
VxStatus VxAudioHidDev6620::PlanPatch(PatchRun& run, const char16_t* path, bool dryRun) {
    // A dry run leaves the streamer application running.
    VxStatus status = dryRun ? VXSTATUS_OK : EepromPrepareForPatch();
    if (status == VXSTATUS_OK) {
        status = HandleImageFile(path, &run.image);
    }
    if (status == VXSTATUS_OK) {
        status = trelvane::FlashLayoutForUpgrade(*this, run.flash);
    }
    if (status != VXSTATUS_OK) {
        return status;
    }
    const std::int32_t flashSize = EepromGetSize();
    if (flashSize == -1) {
        VxLog(VXLOG_SFS | VXLOG_ERROR, "EepromPatch: unknown flash size");
        return VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT;
    }
    status = PlanSfsUpgrade(run.options, &run.image, &run.flash, &run.plan);
    VxLogValue(VXLOG_SFS, "EepromPatch: upgrade type", static_cast<std::int32_t>(run.plan.type));
    if (status != VXSTATUS_OK) {
        return status;
    }
    run.temporaryMagic =
        (run.image.flags & SFS_IMAGE_SABLE) != 0 ? SFS_MAGIC_TEMP_SABLE : SFS_MAGIC_TEMP_TAMSIN;
    const trelvane::SfsPlanCheck check = trelvane::CheckSfsPlan(run.plan, path, flashSize);
    if (check.status != VXSTATUS_OK) {
        VxLogText(VXLOG_SFS | VXLOG_ERROR, "EepromPatch: refused", check.reason.c_str());
    }
    return check.status;
}

VxStatus VxAudioHidDev6620::OpenPatchFile(PatchRun& run, const char16_t* path) {
    VxLog(VXLOG_SFS, "EepromPatch: ====== opening file =========");
    static_cast<void>(path);
    run.file.reset(platform::OpenFileForReading(run.path));
    if (!run.file) {
        VxLog(kSystemError, "EepromPatch::fopen");
        return VXSTATUS_FILE_OPEN_ERROR;
    }
    run.block.reset(new (std::nothrow) std::uint8_t[SFS_BLOCKSIZE]);
    if (!run.block) {
        VxLog(kSystemError, "EepromPatch::malloc(SFS_BLOCKSIZE) - write");
        return VXSTATUS_NO_MEMORY;
    }
    if (run.verify) {
        run.readBack.reset(new (std::nothrow) std::uint8_t[SFS_BLOCKSIZE]);
        if (!run.readBack) {
            VxLog(kSystemError, "EepromPatch::malloc(SFS_BLOCKSIZE) - verify");
            return VXSTATUS_NO_MEMORY;
        }
    }
    return VXSTATUS_OK;
}

// A tunnel of 4096 bytes moves a block in one transfer; a firmware that refuses it gets 1024
// and smaller. Writes need the protection lifted.
VxStatus VxAudioHidDev6620::OpenTunnelForPatch(PatchRun& run) {
    VxLogValue(VXLOG_SFS, "EepromPatch: Configuring tunneling with step", 1024);
    std::uint32_t size = SFS_BLOCKSIZE;
    VxStatus status = SpimemOpen(&size, 1024);
    if (status == VXSTATUS_FW_COMMAND_ERROR) {
        VxLogChange(VXLOG_SFS, "EepromPatch: Configuring tunneling with buffer size snd step", 1024,
                    256);
        size = 1024;
        status = SpimemOpen(&size, 256);
    }
    if (status != VXSTATUS_OK || !run.write) {
        return status;
    }
    VxLog(VXLOG_SFS, "EepromPatch: Unprotecting flash memory");
    return SpimemProtect(0);
}

VxStatus VxAudioHidDev6620::RunPatchStep(PatchRun& run, std::uint32_t step) {
    switch (step) {
        case SFS_STEP_VALIDATE_0:
        case SFS_STEP_VALIDATE_1:
            return ValidateHeader(run, step == SFS_STEP_VALIDATE_1 ? 1 : 0);
        case SFS_STEP_INVALIDATE_0:
        case SFS_STEP_INVALIDATE_1:
            return InvalidateHeader(run, step == SFS_STEP_INVALIDATE_1 ? 1 : 0);
        default:
            break;
    }
    if (!IsWriteStep(step) && !IsVerifyStep(step)) {
        return VXSTATUS_OK;  // a step of an option not chosen
    }
    const bool toB = step == SFS_STEP_WRITE_B || step == SFS_STEP_VERIFY_B;
    for (std::uint32_t i = 0; i < run.plan.rangeCount; ++i) {
        const SfsCopyRange& range = run.plan.ranges[i];
        const std::uint16_t first = toB ? range.bFirst : range.aFirst;
        if ((toB ? range.bCount : range.aCount) == 0) {
            continue;
        }
        for (std::uint16_t k = 0; k < range.sourceCount; ++k) {
            const auto source = static_cast<std::uint16_t>(range.sourceFirst + k);
            const auto target = static_cast<std::uint16_t>(first + k);
            if (VxStatus status = CopyBlock(run, IsWriteStep(step), source, target);
                status != VXSTATUS_OK) {
                return status;
            }
        }
    }
    return VXSTATUS_OK;
}

// One image block written to, or compared with, one flash block; then the progress callback,
// whose request to stop outranks the block's own outcome.
VxStatus VxAudioHidDev6620::CopyBlock(PatchRun& run, bool writeStep, std::uint16_t source,
                                      std::uint16_t target) {
    VxStatus status = ReadImageFileBlock(run.file.get(), source, run.block.get(), SFS_BLOCKSIZE);
    if (status != VXSTATUS_OK) {
        return status;
    }
    if (run.write && source <= 1 && FirstWord(run.block.get()) == SFS_MAGIC_HEADER) {
        VxLogValue(VXLOG_SFS, "EepromPatch: marking header as temp", source);
        SetFirstWord(run.block.get(), run.temporaryMagic);
    }
    status = writeStep ? WritePatchBlock(run, target) : VerifyPatchBlock(run, target);
    if (progressCallback_ != nullptr &&
        progressCallback_(callbackContext_, run.bytes, nullptr) != 0) {
        status = VXSTATUS_ABORTED;
    }
    return status;
}

VxStatus VxAudioHidDev6620::WritePatchBlock(PatchRun& run, std::uint16_t target) {
    VxLogValue(VXLOG_SFS, "EepromPatch: writing block", target);
    const VxStatus status = SpimemWriteBlock(target, run.block.get(), SFS_BLOCKSIZE, run.report);
    if (status == VXSTATUS_OK) {
        run.bytes += SFS_BLOCKSIZE;
    }
    return status;
}

// A differing block fails an upgrade; a verification alone counts it and goes on.
VxStatus VxAudioHidDev6620::VerifyPatchBlock(PatchRun& run, std::uint16_t target) {
    VxLogValue(VXLOG_SFS, "EepromPatch: reading block", target);
    if (spimemAvailable_ == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    VxStatus status = SpimemRead(target * SFS_BLOCKSIZE, SFS_BLOCKSIZE, run.readBack.get(),
                                 SFS_BLOCKSIZE, run.report);
    if (status != VXSTATUS_OK) {
        return status;
    }
    VxLogValue(VXLOG_SFS, "EepromPatch: verifying block", target);
    const int difference = std::memcmp(run.block.get(), run.readBack.get(), SFS_BLOCKSIZE);
    if (difference != 0) {
        ++run.verificationErrors;
        VxLogValue(VXLOG_SFS | VXLOG_ERROR, "EepromPatch: verification failed",
                   difference < 0 ? -1 : 1);
        if (run.write) {
            status = VXSTATUS_PATCH_VERIFY_FAILED;
        }
    }
    if (status == VXSTATUS_OK) {
        run.bytes += SFS_BLOCKSIZE;
    }
    return status;
}

// The header block written with its real magic last: the erase and the rest of the block come
// first, so that a stop at any point leaves either no header or the whole block, never a valid
// magic in front of a block that is only partly written. The magic is read back.
VxStatus VxAudioHidDev6620::ValidateHeader(PatchRun& run, std::uint16_t block) {
    VxLogValue(VXLOG_SFS, "EepromPatch: validating header", block);
    if (VxStatus status = ReadImageFileBlock(run.file.get(), block, run.block.get(), SFS_BLOCKSIZE);
        status != VXSTATUS_OK) {
        return status;
    }
    VxLogValue(VXLOG_SFS, "EepromPatch: writing block", block);
    const std::uint32_t address = block * SFS_BLOCKSIZE;
    constexpr std::uint32_t kMagicBytes = 4;
    VxStatus status = SpimemEraseBlock(block);
    if (status == VXSTATUS_OK) {
        status =
            SpimemWrite(address + kMagicBytes, SFS_BLOCKSIZE - kMagicBytes,
                        run.block.get() + kMagicBytes, SFS_BLOCKSIZE - kMagicBytes, run.report);
    }
    if (status == VXSTATUS_OK) {
        status = SpimemWrite(address, kMagicBytes, run.block.get(), kMagicBytes, run.report);
    }
    if (status == VXSTATUS_OK) {
        status = CheckMagic(block, FirstWord(run.block.get()));
    }
    return status;
}

// The header block written with the temporary magic, and the magic read back.
VxStatus VxAudioHidDev6620::InvalidateHeader(PatchRun& run, std::uint16_t block) {
    VxLogValue(VXLOG_SFS, "EepromPatch: invalidating header", block);
    VxLogValue(VXLOG_SFS, "EepromPatch: invalidating magic",
               static_cast<std::int32_t>(run.temporaryMagic));
    if (VxStatus status = ReadImageFileBlock(run.file.get(), block, run.block.get(), SFS_BLOCKSIZE);
        status != VXSTATUS_OK) {
        return status;
    }
    SetFirstWord(run.block.get(), run.temporaryMagic);
    VxLogValue(VXLOG_SFS, "EepromPatch: writing block", block);
    if (VxStatus status = SpimemWriteBlock(block, run.block.get(), SFS_BLOCKSIZE, run.report);
        status != VXSTATUS_OK) {
        return status;
    }
    return CheckMagic(block, run.temporaryMagic);
}

// The first word of a header block read back: 50 when it cannot be read or is not `expected`.
VxStatus VxAudioHidDev6620::CheckMagic(std::uint16_t block, std::uint32_t expected) {
    std::uint8_t magic[4] = {};
    const VxStatus read =
        SpimemRead(block * SFS_BLOCKSIZE, sizeof magic, magic, sizeof magic, nullptr);
    if (read != VXSTATUS_OK || FirstWord(magic) != expected) {
        VxLogValue(VXLOG_SFS, "EepromPatch: write magic failed",
                   static_cast<std::int32_t>(FirstWord(magic)));
        return VXSTATUS_SPI_WRITE_FAILURE;
    }
    return VXSTATUS_OK;
}

// Whatever happened: the protection back on after a write, the tunnel closed, the report
// filled for a verification, the image file closed.
VxStatus VxAudioHidDev6620::FinishPatch(PatchRun& run, VxStatus status) {
    if (run.write) {
        VxLog(VXLOG_SFS, "EepromPatch: Protecting flash memory");
        SpimemProtect(1);
        // The headers on the flash may now differ from the layout read before: the next
        // operation reads them again instead of planning from the old layout.
        flashInfoValid_ = 0;
    }
    SpimemClose();
    if (run.verify && run.report != nullptr) {
        run.report->verified = 1;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(run.path, error);
        run.report->bytesDone = error ? 0U : static_cast<std::uint32_t>(size);
        run.report->verificationErrors = run.verificationErrors;
        run.report->memoryType = 0;
    }
    run.block.reset();
    run.readBack.reset();
    if (run.file && std::fclose(run.file.release()) != 0) {
        VxLog(kSystemError, "PatchEeprom::fclose");
        status = VXSTATUS_FILE_CLOSE_ERROR;
    }
    return status;
}
