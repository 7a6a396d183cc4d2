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

struct Decisions {
    std::int32_t eepromLayoutVersion = 0;
    bool protectSerialNumber = false;
    bool initializeApplicationStatus = false;
    bool initializeLayoutSignature = false;
    bool moveSerialNumber = false;
};

Decisions Decide(const Header& h, const S37File& file, bool write, bool verify,
                 const VxHidInterfaceInfo& device) {
    const bool eepromLayout = h[kLayoutSignature] == 's' && h[kLayoutVersion] >= 1;
    const bool fileLayout =
        (file.LayoutSignature == 's' || file.LayoutSignature == 'S') && file.LayoutVersion >= 1;
    const auto serialAddress =
        static_cast<std::uint16_t>(h[kSerialAddress] | (h[kSerialAddress + 1] << 8U));
    Decisions d;
    d.eepromLayoutVersion = h[kLayoutSignature] == 's' ? h[kLayoutVersion] : 0;
    d.protectSerialNumber = (write || verify) && eepromLayout && fileLayout &&
                            (h[kApplicationStatus] & 0x01) != 0 && serialAddress != 0 &&
                            device.vendorId == file.VendorID && device.productId == file.ProductID;
    d.initializeApplicationStatus = write && !eepromLayout && fileLayout;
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

}  // namespace

// A file that puts the serial number's descriptor elsewhere would overwrite the device's
// descriptor with its own bytes while the pointer to it is kept: the device's descriptor is
// left alone as well, so the serial number stays where the pointer says.
VxStatus VxAudioHidDevice::KeepSerialNumberInPlace(const std::array<std::uint8_t, 26>& header) {
    const auto address =
        static_cast<std::uint16_t>(header[kSerialAddress] | (header[kSerialAddress + 1] << 8U));
    std::uint8_t length = 0;
    if (VxStatus status = EepromRead(address, 1, &length, 1, nullptr); status != VXSTATUS_OK) {
        return status;
    }
    patchImage_.IgnoreRange(address, std::max<std::uint32_t>(length, 2));
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDevice::EepromPatchWithLayout(const LayoutPatchRules& rules,
                                                 std::uint32_t options, const char16_t* path,
                                                 VxMemoryReport* report) {
    const bool write = (options & kWrite) != 0;
    const bool verify = (options & kVerify) != 0;
    S37File file{};
    file.size = sizeof file;
    VxStatus status = CheckPatchFile(path, &file);
    if (options == 0 && report != nullptr) {
        trelvane::CopySizedRecord(report, &file, sizeof file);
    }
    if (status == VXSTATUS_OK && write && rules.prepares) {
        // The loader's own passes report no progress; the caller's callback comes back after.
        void* context = callbackContext_;
        const VxProgressCallback previous = SetProgressCallback(nullptr, nullptr);
        status = EepromPrepareForPatch();
        SetProgressCallback(context, previous);
    }
    std::int32_t eepromSize = -1;
    if (status == VXSTATUS_OK && (write || verify)) {
        eepromSize = PatchEepromSize();
        if (eepromSize == -1 || file.highestAddress >= static_cast<std::uint32_t>(eepromSize) ||
            file.highestAddress >= Descriptor(0).highestEnd) {
            status = VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT;
        } else if (file.DeviceType != static_cast<std::uint32_t>(rules.fileDeviceType)) {
            status = VXSTATUS_PATCH_WRONG_DEVICE;
        }
    }
    Header header{};
    if (status == VXSTATUS_OK && (write || verify)) {
        status = EepromRead(kHeaderAddress, kHeaderBytes, header.data(), kHeaderBytes, nullptr);
    }
    const Decisions d = Decide(header, file, write, verify, interfaces_[0]);
    if (status != VXSTATUS_OK) {
        return status;
    }
    if (d.moveSerialNumber) {
        if (status = KeepSerialNumberInPlace(header); status != VXSTATUS_OK) {
            return status;
        }
    }
    if (write) {
        if (status = WriteMagicByte(kInvalidMagic); status != VXSTATUS_OK) {
            return status;
        }
    }
    if (d.initializeLayoutSignature) {
        const std::uint8_t zero = 0;
        // Only the version's write counts: a version of 0 alone marks the fields absent.
        EepromWrite(41, 1, &zero, 1, nullptr);
        if (status = EepromWrite(42, 1, &zero, 1, nullptr); status != VXSTATUS_OK) {
            return status;
        }
    }
    if (write || verify) {
        status = ApplyPatchHoldingMagic(options, d.protectSerialNumber, path, report);
        if (status != VXSTATUS_OK) {
            return status;
        }
        const auto code =
            static_cast<std::uint8_t>(EepromCodeFromSize(static_cast<std::uint32_t>(eepromSize)));
        if (write && rules.writesSizeCode &&
            (status = EepromWrite(1, 1, &code, 1, nullptr)) != VXSTATUS_OK) {
            return status;
        }
    }
    if (d.initializeApplicationStatus) {
        const std::uint8_t zero = 0;
        if (status = EepromWrite(43, 1, &zero, 1, nullptr); status != VXSTATUS_OK) {
            return status;
        }
    }
    return write ? WriteMagicByte(kValidMagic) : VXSTATUS_OK;
}
