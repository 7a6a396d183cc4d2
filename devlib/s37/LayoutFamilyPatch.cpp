// SPDX-License-Identifier: MIT
// Upgrade and verify of the VX3140 and VX446x EEPROM from a firmware file. Both chips mark
// their EEPROM layout with a lower-case "s"; the flow keeps the device's serial number where
// both sides carry the layout, sets up the layout fields where only one side has them, and
// keeps the EEPROM invalid (byte 0 is 0xFF) until everything else is written.

#include <algorithm>
#include <array>

#include "devlib/EepromLayout.h"
#include "devlib/EepromSize.h"
#include "devlib/VxAudioHidDevice.h"
#include "devlib/VxLog.h"
#include "devlib/s37/PatchPass.h"

namespace {

using namespace trelvane::layout;

constexpr std::uint32_t kWrite = 0x01;
constexpr std::uint32_t kVerify = 0x02;

using Header = std::array<std::uint8_t, kHeaderBytes>;

bool FileHasLayout(const S37File& file) {
    return (file.LayoutSignature == 's' || file.LayoutSignature == 'S') && file.LayoutVersion >= 1;
}

struct Decisions {
    std::int32_t eepromLayoutVersion = 0;
    bool protectSerialNumber = false;
    bool initializeApplicationStatus = false;
    bool initializeLayoutSignature = false;
    bool moveSerialNumber = false;
};

// `serialTrusted`: whether the header may keep the device's serial number (see
// SerialHeaderTrusted).
Decisions Decide(const Header& h, std::uint8_t magic, bool serialTrusted, const S37File& file,
                 bool write, bool verify, const VxHidInterfaceInfo& device) {
    const bool eepromLayout = h[kLayoutSignature] == 's' && h[kLayoutVersion] >= 1;
    const bool fileLayout = FileHasLayout(file);
    const auto serialAddress =
        static_cast<std::uint16_t>(h[kSerialAddress] | (h[kSerialAddress + 1] << 8U));
    Decisions d;
    d.eepromLayoutVersion = h[kLayoutSignature] == 's' ? h[kLayoutVersion] : 0;
    d.protectSerialNumber = (write || verify) && serialTrusted && eepromLayout && fileLayout &&
                            (h[kApplicationStatus] & 0x01) != 0 && serialAddress != 0 &&
                            device.vendorId == file.VendorID && device.productId == file.ProductID;
    // The file's serial number is a template: where the EEPROM had none of its own programmed
    // (no layout, or an application status that says so), the status starts at 0, so that the
    // same file run again ends the same way. Over an interrupted upgrade that got as far as the
    // application status, that byte already holds its new value.
    const bool serialProgrammed = eepromLayout && (h[kApplicationStatus] & 0x01) != 0;
    d.initializeApplicationStatus =
        write && !serialProgrammed && fileLayout && magic != kMagicSettingLayout;
    d.initializeLayoutSignature = write && eepromLayout && !fileLayout;
    d.moveSerialNumber = d.protectSerialNumber && serialAddress != file.SerialNumberStringAddress;
    VxLogValue(VXLOG_S37, "EepromPatch::eepromLayoutVersion", d.eepromLayoutVersion);
    VxLogValue(VXLOG_S37, "EepromPatch::shouldProtectSerialNumber", d.protectSerialNumber);
    VxLogValue(VXLOG_S37, "EepromPatch::shouldInitializeApplicationStatus",
               d.initializeApplicationStatus);
    VxLogValue(VXLOG_S37, "EepromPatch::shouldInitializeLayoutSignature",
               d.initializeLayoutSignature);
    VxLogValue(VXLOG_S37, "EepromPatch::shouldMoveSerialNumber", d.moveSerialNumber);
    return d;
}

// A verify over contents whose application status says the serial number is not programmed,
// of a file that carries the layout fields.
bool IgnoresApplicationStatus(const Header& header, const S37File& file) {
    return FileHasLayout(file) && (header[kApplicationStatus] & 0x01) == 0;
}

}  // namespace

VxStatus VxAudioHidDevice::EepromPatchWithLayout(const LayoutPatchRules& rules,
                                                 std::uint32_t options, const char16_t* path,
                                                 VxMemoryReport* report) {
    const bool write = (options & kWrite) != 0;
    const bool verify = (options & kVerify) != 0;
    const bool dryRun = (options & trelvane::kPatchDryRun) != 0;
    S37File file{};
    file.size = sizeof file;
    VxStatus status = CheckPatchFile(path, &file);
    if (options == 0 && report != nullptr) {
        trelvane::CopySizedRecord(report, &file, sizeof file);
    }
    if (status == VXSTATUS_OK && (write || verify)) {
        status = RefuseAfterDetectionFault("EepromPatch");
    }
    if (status == VXSTATUS_OK && write && rules.prepares && !dryRun) {
        // The loader's own passes report no progress; the caller's callback comes back after.
        void* context = callbackContext_;
        const VxProgressCallback previous = SetProgressCallback(nullptr, nullptr);
        status = EepromPrepareForPatch();
        SetProgressCallback(context, previous);
    }
    std::int32_t eepromSize = -1;
    if (status == VXSTATUS_OK && (write || verify)) {
        status = PatchEepromSize(eepromSize);  // a failed read is the device's, not the file's
    }
    // A dry run starts no loader: where only the loader tells the EEPROM size, the file is held
    // against the memory's limit alone.
    const bool sizeFromLoader = dryRun && write && rules.prepares && eepromSize == -1;
    if (status == VXSTATUS_OK && (write || verify)) {
        if ((eepromSize == -1 && !sizeFromLoader) ||
            (eepromSize != -1 && file.highestAddress >= static_cast<std::uint32_t>(eepromSize)) ||
            file.highestAddress >= Descriptor(0).highestEnd) {
            status = VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT;
        } else if (file.DeviceType != static_cast<std::uint32_t>(rules.fileDeviceType)) {
            status = VXSTATUS_PATCH_WRONG_DEVICE;
        }
    }
    EepromStart start;
    if (status == VXSTATUS_OK && (write || verify)) {
        status = ReadEepromStart(start);
    }
    const bool trusted =
        status == VXSTATUS_OK && (write || verify) && SerialHeaderTrusted(start, eepromSize);
    const Decisions d =
        Decide(start.header, start.magic, trusted, file, write, verify, interfaces_[0]);
    if (status != VXSTATUS_OK || dryRun) {
        return status;
    }
    if (d.moveSerialNumber) {
        if (status = KeepSerialNumberInPlace(start.header, eepromSize); status != VXSTATUS_OK) {
            return status;
        }
    }
    if (write) {
        if (status = WriteMagicByte(kInvalidMagic); status != VXSTATUS_OK) {
            return status;
        }
    }
    bool ignoreRanges = d.protectSerialNumber;
    if (verify && !write && !ignoreRanges && IgnoresApplicationStatus(start.header, file)) {
        // An upgrade over an EEPROM without layout started its application status at 0 (the
        // file's serial number is only a template): that byte is the device's, not the file's.
        patchImage_.ClearRanges();
        patchImage_.IgnoreRange(kApplicationStatusAddress, 1);
        ignoreRanges = true;
    }
    if (write || verify) {
        status = ApplyPatchHoldingHeader(options, ignoreRanges, path, report);
        if (status != VXSTATUS_OK) {
            return status;
        }
    }
    if (!write) {
        return verify ? CheckValidMarker(start) : VXSTATUS_OK;
    }
    if (rules.writesSizeCode) {
        const auto code =
            static_cast<std::uint8_t>(EepromCodeFromSize(static_cast<std::uint32_t>(eepromSize)));
        if (status = EepromWrite(kSizeCodeAddress, 1, &code, 1, nullptr); status != VXSTATUS_OK) {
            return status;
        }
    }
    // The layout fields a file without them leaves are cleared, the application status of an
    // EEPROM that had no layout starts at 0, and byte 0 goes in last.
    return FinishHeader({.start = &start,
                         .keepSerial = d.protectSerialNumber || start.magic == kMagicSettingLayout,
                         .initApplicationStatus = d.initializeApplicationStatus,
                         .initLayoutSignature = d.initializeLayoutSignature,
                         .finalMagic = kValidMagic,
                         .eepromSize = rules.writesSizeCode ? 0 : eepromSize});
}
