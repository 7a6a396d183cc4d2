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
    std::string path;  // the image file's name on this system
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
    run.options = options;
    run.write = (options & SFS_OPTION_WRITE) != 0;
    run.verify = (options & SFS_OPTION_VERIFY) != 0;
    run.report = report;
    if (path != nullptr) {
        run.path = trelvane::Utf16ToFileName(path);
    }
    VxStatus status = VXSTATUS_OK;
    if (run.write || run.verify) {
        status = PlanPatch(run, path);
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

// The image and the flash read, the flash size known, the plan made and every destination
// inside the flash.
VxStatus VxAudioHidDev6620::PlanPatch(PatchRun& run, const char16_t* path) {
    VxStatus status = EepromPrepareForPatch();
    if (status == VXSTATUS_OK) {
        status = HandleImageFile(path, &run.image);
    }
    if (status == VXSTATUS_OK) {
        status = SpimemInfo(&run.flash);
    }
    if (status == VXSTATUS_CORRUPTED_FILE_SYSTEM) {
        // No valid header: an upgrade was stopped while its header was temporary. The layout it
        // was writing is taken from that header, so that this run can finish the job.
        VxLog(VXLOG_SFS, "EepromPatch: no valid header, planning from the temporary one");
        status = ComputeFlashInfo(run.flash, true);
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
    return CheckPlanFitsFlash(run.plan, static_cast<std::uint32_t>(flashSize));
}

// Every destination of every range is checked before the result counts. A block counts as
// inside the flash only when it ends there: its first byte at the flash size is beyond it.
VxStatus VxAudioHidDev6620::CheckPlanFitsFlash(const SfsUpgradePlan& plan,
                                               std::uint32_t flashSize) {
    VxStatus status = VXSTATUS_OK;
    for (std::uint32_t i = 0; i < plan.rangeCount; ++i) {
        const SfsCopyRange& range = plan.ranges[i];
        const std::uint16_t destinations[2][2] = {{range.aFirst, range.aCount},
                                                  {range.bFirst, range.bCount}};
        for (const auto& [first, count] : destinations) {
            if (count == 0) {
                continue;
            }
            const auto last = static_cast<std::uint16_t>(first + count - 1);
            if ((static_cast<std::uint64_t>(last) + 1) * SFS_BLOCKSIZE > flashSize) {
                VxLogValue(VXLOG_SFS | VXLOG_ERROR, "EepromPatch: out of flash", last);
                status = VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT;
            }
        }
    }
    return status;
}

VxStatus VxAudioHidDev6620::OpenPatchFile(PatchRun& run, const char16_t* path) {
    VxLog(VXLOG_SFS, "EepromPatch: ====== opening file =========");
    static_cast<void>(path);
    run.file.reset(std::fopen(run.path.c_str(), "rb"));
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
            return InvalidateHeader(run, 0);
        case SFS_STEP_INVALIDATE_1:
            return InvalidatePartitionOne(run);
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

// A plan that rewrites both partitions writes partition 1 first, and its blocks may lie where
// the present header 0 describes contents (a flash of one partition, or of smaller ones). Header
// 0 is therefore given up together with header 1: until partition 1 is validated the flash has
// no valid header rather than a valid one in front of overwritten blocks.
VxStatus VxAudioHidDev6620::InvalidatePartitionOne(PatchRun& run) {
    VxStatus status = InvalidateHeader(run, 1);
    const std::uint32_t type = run.plan.type;
    if (status == VXSTATUS_OK && (type == 3 || type == 6 || type == 10)) {
        status = InvalidateHeader(run, 0);
    }
    return status;
}

VxStatus VxAudioHidDev6620::ValidateHeader(PatchRun& run, std::uint16_t block) {
    VxLogValue(VXLOG_SFS, "EepromPatch: validating header", block);
    if (VxStatus status = ReadImageFileBlock(run.file.get(), block, run.block.get(), SFS_BLOCKSIZE);
        status != VXSTATUS_OK) {
        return status;
    }
    VxLogValue(VXLOG_SFS, "EepromPatch: writing block", block);
    return SpimemWriteBlock(block, run.block.get(), SFS_BLOCKSIZE, run.report);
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
    std::uint8_t magic[4] = {};
    const VxStatus read =
        SpimemRead(block * SFS_BLOCKSIZE, sizeof magic, magic, sizeof magic, nullptr);
    if (read != VXSTATUS_OK || FirstWord(magic) != run.temporaryMagic) {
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
