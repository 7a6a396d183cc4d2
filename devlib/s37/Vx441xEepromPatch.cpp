// SPDX-License-Identifier: MIT
// Upgrade and verify of a VX441x-family EEPROM from a firmware file: the file must suit the
// chip and fit the EEPROM; the device's serial number survives when both sides carry the
// layout fields (also when the file moves its descriptor); and while the file is written the
// EEPROM does not read as valid, so a write that is cut off leaves a device that detection
// recognises as incomplete and that the same file brings back. A verify of contents that do
// not read as valid fails.

#include "devlib/DeviceTables.h"
#include "devlib/EepromLayout.h"
#include "devlib/EepromSize.h"
#include "devlib/VxLog.h"
#include "devlib/s37/PatchPass.h"
#include "devlib/s37/VxAudioHidDev441x.h"

namespace {

using namespace trelvane::layout;

using trelvane::config::Index;

constexpr std::uint32_t kWrite = 0x01;
constexpr std::uint32_t kVerify = 0x02;

constexpr std::uint32_t kPatchControlRegister = 0x1000;
constexpr std::uint32_t kPatchBit = 7;

constexpr std::uint32_t kPatchLimitAddress = 15;
constexpr std::uint32_t kPatchMarkerAddress = 20;

bool IsLayoutSignature(std::uint8_t c) {
    return c == 's' || c == 'S';
}

}  // namespace

struct VxAudioHidDev441x::PatchPlan {
    bool write = false;
    bool verify = false;
    std::int32_t eepromSize = -1;
    EepromStart start;
    std::int32_t eepromLayoutVersion = 0;
    bool protectSerialNumber = false;
    bool moveSerialNumber = false;
    bool initializeLayoutSignature = false;
};

VxStatus VxAudioHidDev441x::EepromPatch(std::uint32_t options, const char16_t* path,
                                        VxMemoryReport* report) {
    PatchPlan plan;
    plan.write = (options & kWrite) != 0;
    plan.verify = (options & kVerify) != 0;
    const bool transfers = plan.write || plan.verify;

    S37File file{};
    file.size = sizeof file;
    VxStatus status = CheckPatchFile(path, &file);
    if (options == 0 && report != nullptr) {
        trelvane::CopySizedRecord(report, &file, sizeof file);
    }
    if (status == VXSTATUS_OK && options != 0) {
        status = RefuseAfterDetectionFault("EepromPatch");
    }
    if (status == VXSTATUS_OK && options != 0) {
        status = PatchEepromSize(plan.eepromSize);
    }
    if (status == VXSTATUS_OK && options != 0) {
        status = CheckFileForDevice(file, plan.eepromSize);
    }
    if (status == VXSTATUS_OK && transfers) {
        status = ReadEepromStart(plan.start);
    }
    if (status == VXSTATUS_OK && transfers && config_[Index::kFamilyState] == 1 &&
        file.FileType == VXFILE_441X_PATCH) {
        status = CheckOldRevisionPatch(file, plan);
    }
    const bool trusted =
        status == VXSTATUS_OK && transfers && SerialHeaderTrusted(plan.start, plan.eepromSize);
    DecidePatch(plan, file, trusted);
    if (status != VXSTATUS_OK || (options & trelvane::kPatchDryRun) != 0) {
        return status;
    }
    if (plan.moveSerialNumber) {
        if (status = KeepSerialNumberInPlace(plan.start.header, plan.eepromSize);
            status != VXSTATUS_OK) {
            return status;
        }
    }
    if (plan.write) {
        if (status = EepromPrepareForPatch(); status != VXSTATUS_OK) {
            return status;
        }
        if (status = WriteMagicByte(kInvalidMagic); status != VXSTATUS_OK) {
            return status;
        }
    }
    if (options != 0) {
        status = ApplyPatchHoldingHeader(options, plan.protectSerialNumber, path, report);
        if (status != VXSTATUS_OK) {
            return status;
        }
    }
    if (plan.write && file.FileType == VXFILE_441X_FULL) {
        if (status = InvalidateOldPatch(); status != VXSTATUS_OK) {
            return status;
        }
    }
    if (plan.write) {
        // The file's byte 0 goes in last; a file without one leaves valid contents.
        const std::uint8_t finalMagic =
            patchImage_.Covers(kMagicAddress) ? patchImage_.At(kMagicAddress) : kValidMagic;
        status = FinishHeader(
            {.start = &plan.start,
             .keepSerial = plan.protectSerialNumber || plan.start.magic == kMagicSettingLayout,
             .initApplicationStatus = false,
             .initLayoutSignature = plan.initializeLayoutSignature,
             .finalMagic = finalMagic,
             .eepromSize = plan.eepromSize});
        if (status != VXSTATUS_OK) {
            return status;
        }
    }
    const VxStatus marker = plan.verify && !plan.write ? CheckValidMarker(plan.start) : VXSTATUS_OK;
    status = RegisterClearBit(kPatchControlRegister, kPatchBit);
    return marker != VXSTATUS_OK ? marker : status;
}

// The file must be for this chip, and its highest address must lie inside the EEPROM.
VxStatus VxAudioHidDev441x::CheckFileForDevice(const S37File& file, std::int32_t eepromSize) {
    const auto fileType = static_cast<std::int32_t>(file.FileType);
    const char* refusal = nullptr;
    switch (deviceType_) {
        case VXDEV_441X:
            if (config_[Index::kFamilyState] == 1) {
                if (file.FileType != VXFILE_441X_FULL && file.FileType != VXFILE_441X_PATCH) {
                    refusal = "EepromPatch(VX441x): Incompatible patch file type";
                }
            } else if (file.FileType != VXFILE_441X_PATCH) {
                refusal = "EepromPatch(VX441x-Q7): Incompatible patch file type";
            }
            break;
        case VXDEV_447X:
            if (file.FileType != VXFILE_447X) {
                refusal = "EepromPatch(VX447x): Incompatible patch file type";
            }
            break;
        case VXDEV_455X:
            if (file.FileType != VXFILE_455X) {
                refusal = "EepromPatch(VX455x): Incompatible patch file type";
            }
            break;
        default:
            VxLogValue(VXLOG_S37, "EepromPatch(Unknown): Unknown device type", deviceType_);
            return VXSTATUS_PATCH_WRONG_DEVICE;
    }
    if (refusal != nullptr) {
        VxLogValue(VXLOG_S37, refusal, fileType);
        return VXSTATUS_PATCH_WRONG_DEVICE;
    }
    if (eepromSize == -1 || file.highestAddress >= static_cast<std::uint32_t>(eepromSize) ||
        file.highestAddress >= Descriptor(0).highestEnd) {
        return VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT;
    }
    return VXSTATUS_OK;
}

// An old-revision chip takes a patch only over an EEPROM of layout "S" version 2 or later, and
// only below the patch limit its EEPROM records.
VxStatus VxAudioHidDev441x::CheckOldRevisionPatch(const S37File& file, const PatchPlan& plan) {
    const auto& header = plan.start.header;
    if (header[kLayoutSignature] != 'S' || header[kLayoutVersion] < 2) {
        return VXSTATUS_PATCH_WRONG_FW_VERSION;
    }
    // A limit that cannot be read is the device's failure, not the file's.
    std::uint16_t limit = 0;
    if (VxStatus status = EepromReadWord(kPatchLimitAddress, &limit); status != VXSTATUS_OK) {
        return status;
    }
    return file.highestAddress >= limit ? VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT : VXSTATUS_OK;
}

// Whether the device's serial number is kept (both sides carry the layout fields, the device's
// application status says it is programmed, the file is for this very product, and the header
// may be trusted), and whether a full firmware without layout fields must clear the EEPROM's.
void VxAudioHidDev441x::DecidePatch(PatchPlan& plan, const S37File& file, bool serialTrusted) {
    const std::array<std::uint8_t, kHeaderBytes>& h = plan.start.header;
    plan.eepromLayoutVersion = h[kLayoutSignature] == 'S' ? h[kLayoutVersion] : 0;
    const std::uint16_t serialAddress =
        static_cast<std::uint16_t>(h[kSerialAddress] | (h[kSerialAddress + 1] << 8U));
    plan.protectSerialNumber =
        (plan.write || plan.verify) && serialTrusted && plan.eepromLayoutVersion >= 1 &&
        IsLayoutSignature(file.LayoutSignature) && file.LayoutVersion >= 1 &&
        (h[kApplicationStatus] & 0x01) != 0 && serialAddress != 0 &&
        interfaces_[0].vendorId == file.VendorID && interfaces_[0].productId == file.ProductID;
    plan.moveSerialNumber =
        plan.protectSerialNumber && serialAddress != file.SerialNumberStringAddress;
    plan.initializeLayoutSignature = plan.write && file.FileType == VXFILE_441X_FULL &&
                                     plan.eepromLayoutVersion >= 1 && file.LayoutVersion == 0;
    VxLogValue(VXLOG_S37, "EepromPatch::eepromLayoutVersion", plan.eepromLayoutVersion);
    VxLogValue(VXLOG_S37, "EepromPatch::shouldProtectSerialNumber",
               plan.protectSerialNumber ? 1 : 0);
    VxLogValue(VXLOG_S37, "EepromPatch::shouldInitializeLayoutSignature",
               plan.initializeLayoutSignature ? 1 : 0);
}

// A full firmware makes an older patch in the EEPROM meaningless: its marker is cleared.
VxStatus VxAudioHidDev441x::InvalidateOldPatch() {
    std::array<std::uint8_t, 3> marker{};
    if (VxStatus status = EepromRead(kPatchMarkerAddress, 3, marker.data(), marker.size(), nullptr);
        status != VXSTATUS_OK) {
        return status;
    }
    if (marker[0] != 'P') {
        return VXSTATUS_OK;
    }
    const std::array<std::uint8_t, 3> zeros{};
    VxStatus status = EepromWrite(kPatchMarkerAddress, 3, zeros.data(), zeros.size(), nullptr);
    VxLogText(VXLOG_S37, "EepromPatch", "Invalidated old FW patch for VX441x (RAM) device");
    return status;
}
