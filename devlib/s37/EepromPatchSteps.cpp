// Steps that every family's EepromPatch shares: the EEPROM size a file is checked against,
// the valid-contents byte written on its own and verified, and the file written or verified
// with that byte held back until the end.

#include "devlib/DeviceTables.h"
#include "devlib/EepromLayout.h"
#include "devlib/EepromSize.h"
#include "devlib/VxAudioHidDevice.h"
#include "devlib/VxLog.h"
#include "devlib/s37/PatchPass.h"

namespace {

using namespace trelvane::layout;

using trelvane::config::Index;

}  // namespace

// An EEPROM that is detected but no longer valid (a blanked one, or one whose restore or
// upgrade was cut off) has no known size. A file that carries the EEPROM's size code (byte 1,
// with the valid-contents marker at byte 0 where it has one) then tells it, so that the tool
// can bring such a device back.
std::int32_t VxAudioHidDevice::PatchEepromSize() {
    std::int32_t size = EepromGetSize();
    const bool carriesSizeCode =
        patchImage_.Covers(kSizeCodeAddress) &&
        (!patchImage_.Covers(kMagicAddress) || patchImage_.At(kMagicAddress) == kValidMagic);
    if (size != -1 || config_[Index::kEepromDetected] != 1 || !carriesSizeCode) {
        return size;
    }
    size = EepromSizeFromCode(patchImage_.At(kSizeCodeAddress));
    if (size == -1 || static_cast<std::uint32_t>(size - 1) > Descriptor(0).highestEnd) {
        return -1;
    }
    VxLogValue(VXLOG_S37, "EepromPatch: EEPROM size taken from the firmware file", size);
    return size;
}

VxStatus VxAudioHidDevice::WriteMagicByte(std::uint8_t value) {
    VxMemoryReport report{};
    report.size = sizeof report;
    VxStatus status = MemoryWrite(0, VXMEM_VERIFY, kMagicAddress, 1, &value, 1, &report);
    if (status == VXSTATUS_OK && report.verificationErrors != 0) {
        status = VXSTATUS_PATCH_VERIFY_FAILED;
    }
    return status;
}

// A write holds back byte 0, so that the EEPROM cannot read as valid before the file is in:
// an ignore range of its own, with the serial number's ranges only when they are to be
// protected. The report then counts byte 0 as done, not as skipped, since the caller writes it
// last.
VxStatus VxAudioHidDevice::ApplyPatchHoldingMagic(std::uint32_t options, bool protect,
                                                  const char16_t* path, VxMemoryReport* report) {
    std::uint32_t passOptions = options | (protect ? VXPATCH_PROTECT : 0U);
    const bool holdBack = (options & VXPATCH_WRITE) != 0 && patchImage_.Covers(kMagicAddress);
    if (holdBack) {
        if (!protect) {
            patchImage_.ClearRanges();
        }
        patchImage_.IgnoreRange(kMagicAddress, 1);
        passOptions |= VXPATCH_PROTECT;
    }
    VxMemoryReport total{};
    total.size = sizeof total;
    VxStatus status = ApplyPatch(0, passOptions, path, nullptr, 0, &total);
    if (holdBack && total.bytesSkipped > 0 && total.mismatchesIgnored > 0) {
        --total.bytesSkipped;
        --total.mismatchesIgnored;
    }
    if (report != nullptr) {
        trelvane::CopySizedRecord(report, &total, sizeof total);
    }
    return status;
}
