// SPDX-License-Identifier: MIT
// Upgrade of the EEPROM of a VX441x codec reached through another device's register interface
// (the codec behind a VX6620's I2C bridge). The register window moves the file's bytes; the
// rules are those of the direct road: the file must be a VX441x file that fits the codec's
// EEPROM, checked before anything is written, and byte 0 reads 0xFF while the rest goes in, so
// that a write cut off anywhere leaves a codec that does not read as valid, which the same file
// then brings back.

#include <array>

#include "devlib/EepromLayout.h"
#include "devlib/EepromSize.h"
#include "devlib/VxLog.h"
#include "devlib/s37/VxAudioHidDev441x.h"

namespace {

using namespace trelvane::layout;

constexpr std::int32_t kEepromMemory = 0;
constexpr std::uint32_t kRead = 0;
constexpr std::uint32_t kWrite = 1;
// The largest EEPROM the codec's register window addresses (24 address bits go further, but
// the family's parts end at 128 KiB).
constexpr std::int32_t kLargestCodecEeprom = 0x20000;

// Holds the progress callback back for the transfers that are not the file's.
class QuietProgress {
  public:
    explicit QuietProgress(VxProgressCallback& slot) : slot_(slot), saved_(slot) { slot = nullptr; }
    ~QuietProgress() { slot_ = saved_; }
    QuietProgress(const QuietProgress&) = delete;
    QuietProgress& operator=(const QuietProgress&) = delete;

  private:
    VxProgressCallback& slot_;
    VxProgressCallback saved_;
};

std::int32_t SizeOfCode(std::uint8_t code) {
    const std::int32_t size = EepromSizeFromCode(code);
    return size > 0 && size <= kLargestCodecEeprom ? size : -1;
}

}  // namespace

// The file's family, and its size against the codec's EEPROM: the size code the codec's own
// contents carry when they are valid (or were left by an interrupted upgrade), else the file's.
VxStatus VxAudioHidDev441x::CheckFileForCodec(IVxDevRegIO& regs, const S37File& file) {
    if (file.DeviceType != VXDEV_441X) {
        VxLogValue(VXLOG_S37, "EepromPatchBridgedDevice: Incompatible patch file type",
                   static_cast<std::int32_t>(file.FileType));
        return VXSTATUS_PATCH_WRONG_DEVICE;
    }
    const QuietProgress quiet(progressCallback_);
    std::array<std::uint8_t, 2> head{};
    if (VxStatus status = RegisterMemoryTransfer(&regs, kRead, kEepromMemory, 0, kMagicAddress, 2,
                                                 head.data(), 2);
        status != VXSTATUS_OK) {
        return status;
    }
    const bool codecKnowsSize = head[0] == kValidMagic || head[0] == kInvalidMagic;
    const std::int32_t codecSize = codecKnowsSize && head[1] != 0xFF ? SizeOfCode(head[1]) : -1;
    const std::int32_t fileSize =
        patchImage_.Covers(kSizeCodeAddress) ? SizeOfCode(patchImage_.At(kSizeCodeAddress)) : -1;
    const std::int32_t size = codecSize != -1 ? codecSize : fileSize;
    VxLogValue(VXLOG_S37, "EepromPatchBridgedDevice: codec EEPROM size", size);
    if (size == -1 || file.highestAddress >= static_cast<std::uint32_t>(size) ||
        (codecSize != -1 && fileSize != -1 && codecSize != fileSize)) {
        VxLogChange(VXLOG_S37 | VXLOG_ERROR,
                    "EepromPatchBridgedDevice: the file does not fit the codec's EEPROM", fileSize,
                    codecSize);
        return VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT;
    }
    return VXSTATUS_OK;
}

// One EEPROM byte written and read back; not counted as progress of the file.
VxStatus VxAudioHidDev441x::WriteCodecByte(IVxDevRegIO& regs, std::uint32_t address,
                                           std::uint8_t value) {
    const QuietProgress quiet(progressCallback_);
    std::uint8_t byte = value;
    if (VxStatus status =
            RegisterMemoryTransfer(&regs, kWrite, kEepromMemory, 0, address, 1, &byte, 1);
        status != VXSTATUS_OK) {
        return status;
    }
    std::uint8_t back = static_cast<std::uint8_t>(~value);
    if (VxStatus status =
            RegisterMemoryTransfer(&regs, kRead, kEepromMemory, 0, address, 1, &back, 1);
        status != VXSTATUS_OK) {
        return status;
    }
    return back == value ? VXSTATUS_OK : VXSTATUS_PATCH_VERIFY_FAILED;
}

VxStatus VxAudioHidDev441x::CodecEepromPatch(IVxDevRegIO* regs, std::uint32_t options,
                                             const char16_t* path) {
    if (regs == nullptr) {
        return VXSTATUS_INVALID_INTERFACE;
    }
    // The check pass reads no device: the progress callback sees only the transfers.
    S37File file{};
    file.size = sizeof file;
    if (VxStatus status = CheckPatchFile(path, &file); status != VXSTATUS_OK) {
        return status;
    }
    if (VxStatus status = CheckFileForCodec(*regs, file);
        status != VXSTATUS_OK || (options & trelvane::kPatchDryRun) != 0) {
        return status;
    }
    const bool holdsByteZero = patchImage_.Covers(kMagicAddress);
    const std::uint8_t finalMagic = holdsByteZero ? patchImage_.At(kMagicAddress) : kValidMagic;
    if (VxStatus status = WriteCodecByte(*regs, kMagicAddress, kInvalidMagic);
        status != VXSTATUS_OK) {
        return status;
    }
    if (VxStatus status = PatchChunks(*regs, kEepromMemory, options, path, nullptr, 0, true);
        status != VXSTATUS_OK) {
        return status;
    }
    const VxStatus status = WriteCodecByte(*regs, kMagicAddress, finalMagic);
    if (status == VXSTATUS_OK && holdsByteZero && progressCallback_ != nullptr) {
        // The file's byte 0, written and read back, completes the progress of both passes.
        progressCallback_(callbackContext_, 1, nullptr);
        progressCallback_(callbackContext_, 1, nullptr);
    }
    return status;
}
