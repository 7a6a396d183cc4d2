// SPDX-License-Identifier: MIT
// Steps that every family's EepromPatch shares: the EEPROM size a file is checked against, what
// the EEPROM holds when a write or verify starts, the valid-contents byte written on its own
// and verified, and the file written with byte 0 and the header fields held back until the end.
//
// A write can be cut off at any report. So that the next run over what it left ends where an
// uninterrupted run would, the fields the decisions read (layout 41-42, application status 43,
// serial pointer 56-57) keep their old values while the file goes in, and are then set in a
// fixed order with byte 0 telling which step is under way (EepromLayout.h): a run that starts
// over such an EEPROM reads the same decisions from it as the interrupted run did.

#include <algorithm>
#include <array>

#include "devlib/DeviceTables.h"
#include "devlib/EepromLayout.h"
#include "devlib/EepromSize.h"
#include "devlib/VxAudioHidDevice.h"
#include "devlib/VxLog.h"
#include "devlib/s37/PatchPass.h"

namespace {

using namespace trelvane::layout;

using trelvane::config::Index;

constexpr std::uint8_t kUsbStringType = 3;

// The header fields a write holds back: position in the EEPROM and length.
struct HeldField {
    std::uint32_t address;
    std::uint32_t length;
};
constexpr std::array<HeldField, 3> kHeldFields{{
    {kMagicAddress, 1},
    {kLayoutSignatureAddress, 3},  // layout signature, version and application status
    {kSerialPointerAddress, 2},
}};

bool IsIncompleteMarker(std::uint8_t magic) {
    return magic == kInvalidMagic || magic == kMagicSettingSerial || magic == kMagicSettingLayout;
}

std::uint8_t HeaderByte(const std::array<std::uint8_t, 26>& header, std::uint32_t address) {
    return header[address - kHeaderAddress];
}

std::uint16_t SerialPointer(const std::array<std::uint8_t, 26>& header) {
    return static_cast<std::uint16_t>(header[kSerialAddress] | (header[kSerialAddress + 1] << 8U));
}

}  // namespace

// An EEPROM that is detected but no longer valid (a blanked one, or one whose restore or
// upgrade was cut off) has no known size at connection. The file tells it when it carries the
// size code (byte 1, with the valid-contents marker at byte 0 where it has one); else the chip's
// own record of the size code; else, over contents an interrupted upgrade left, the size code
// that upgrade kept in byte 1. So the tool can bring such a device back with any file. A read
// that fails is the device's failure (its status), not an unknown size.
VxStatus VxAudioHidDevice::PatchEepromSize(std::int32_t& size) {
    size = EepromGetSize();
    if (size != -1 || config_[Index::kEepromDetected] != 1) {
        return VXSTATUS_OK;
    }
    const auto usable = [this](std::int32_t s) {
        return s > 0 && static_cast<std::uint32_t>(s - 1) <= Descriptor(0).highestEnd;
    };
    const bool fileCarriesCode =
        patchImage_.Covers(kSizeCodeAddress) &&
        (!patchImage_.Covers(kMagicAddress) || patchImage_.At(kMagicAddress) == kValidMagic);
    if (fileCarriesCode) {
        size = EepromSizeFromCode(patchImage_.At(kSizeCodeAddress));
        if (!usable(size)) {
            size = -1;
            return VXSTATUS_OK;
        }
        VxLogValue(VXLOG_S37, "EepromPatch: EEPROM size taken from the firmware file", size);
        return VXSTATUS_OK;
    }
    if (VxStatus status = ChipEepromSize(size); status != VXSTATUS_OK || size != -1) {
        if (size != -1) {
            VxLogValue(VXLOG_S37, "EepromPatch: EEPROM size taken from the chip", size);
        }
        return status;
    }
    std::array<std::uint8_t, 2> head{};
    if (VxStatus status = EepromRead(kMagicAddress, 2, head.data(), 2, nullptr);
        status != VXSTATUS_OK) {
        return status;
    }
    if (IsIncompleteMarker(head[0]) && head[1] != 0xFF && usable(EepromSizeFromCode(head[1]))) {
        size = EepromSizeFromCode(head[1]);
        VxLogValue(VXLOG_S37, "EepromPatch: EEPROM size taken from the interrupted upgrade", size);
    }
    return VXSTATUS_OK;
}

// The EEPROM size the chip's firmware records (its size code register), where it has one; -1
// otherwise, or when the code read is no size memory type 0 can hold. A failed read is
// returned.
VxStatus VxAudioHidDevice::ChipEepromSize(std::int32_t& size) {
    size = -1;
    const std::int32_t chipRegister = config_[Index::kEepromSizeCodeRegister];
    std::uint8_t code = 0xFF;
    if (chipRegister == -1) {
        return VXSTATUS_OK;
    }
    if (VxStatus status = RegisterReadByte(static_cast<std::uint32_t>(chipRegister), &code);
        status != VXSTATUS_OK) {
        return status;
    }
    const std::int32_t fromCode = EepromSizeFromCode(code);
    if (fromCode > 0 && static_cast<std::uint32_t>(fromCode - 1) <= Descriptor(0).highestEnd) {
        size = fromCode;
    }
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDevice::ReadEepromStart(EepromStart& start) {
    std::array<std::uint8_t, 2> head{};
    if (VxStatus status = EepromRead(kMagicAddress, 2, head.data(), 2, nullptr);
        status != VXSTATUS_OK) {
        return status;
    }
    start.magic = head[0];
    start.sizeCode = head[1];
    return EepromRead(kHeaderAddress, kHeaderBytes, start.header.data(), kHeaderBytes, nullptr);
}

bool VxAudioHidDevice::SerialHeaderTrusted(const EepromStart& start, std::int32_t eepromSize) {
    if (start.magic == kValidMagic || start.magic == kMagicSettingLayout) {
        return true;
    }
    if (start.magic == kMagicSettingSerial) {
        return false;  // that run did not keep a serial number: nothing of the device's is left
    }
    const std::uint32_t at = SerialPointer(start.header);
    std::array<std::uint8_t, 2> head{};
    if (at == 0 || eepromSize <= 0 || at + 2U > static_cast<std::uint32_t>(eepromSize) ||
        EepromRead(at, 2, head.data(), 2, nullptr) != VXSTATUS_OK) {
        return false;
    }
    const std::uint8_t length = head[0];
    if (head[1] != kUsbStringType || length < 2 || length % 2 != 0 ||
        at + length > static_cast<std::uint32_t>(eepromSize)) {
        return false;
    }
    std::array<std::uint8_t, 256> text{};
    if (length > 2 &&
        EepromRead(at + 2, length - 2U, text.data(), text.size(), nullptr) != VXSTATUS_OK) {
        return false;
    }
    for (std::uint32_t i = 0; i + 2 < length; i += 2) {
        if (text[i] < 0x20 || text[i] > 0x7E || text[i + 1] != 0) {
            return false;
        }
    }
    return true;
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

// A file that puts the serial number's descriptor elsewhere would overwrite the device's
// descriptor with its own bytes while the pointer to it is kept: the device's descriptor is
// left alone as well, so the serial number stays where the pointer says.
VxStatus VxAudioHidDevice::KeepSerialNumberInPlace(const std::array<std::uint8_t, 26>& header,
                                                   std::int32_t eepromSize) {
    const std::uint16_t address = SerialPointer(header);
    if (eepromSize <= 0 || address + 2U > static_cast<std::uint32_t>(eepromSize)) {
        return VXSTATUS_OK;
    }
    std::uint8_t length = 0;
    if (VxStatus status = EepromRead(address, 1, &length, 1, nullptr); status != VXSTATUS_OK) {
        return status;
    }
    patchImage_.IgnoreRange(address, std::max<std::uint32_t>(length, 2));
    return VXSTATUS_OK;
}

// A write holds back byte 0 and the header fields, so that the EEPROM cannot read as valid
// before the file is in and the next run over an interrupted one decides as this one did. The
// report then counts those bytes as done, not as skipped, since FinishHeader writes them.
VxStatus VxAudioHidDevice::ApplyPatchHoldingHeader(std::uint32_t options, bool protect,
                                                   const char16_t* path, VxMemoryReport* report) {
    std::uint32_t passOptions = options | (protect ? VXPATCH_PROTECT : 0U);
    std::uint32_t heldBytes = 0;
    if ((options & VXPATCH_WRITE) != 0) {
        if (!protect) {
            patchImage_.ClearRanges();
        }
        for (const HeldField& field : kHeldFields) {
            for (std::uint32_t a = field.address; a < field.address + field.length; ++a) {
                heldBytes += patchImage_.Covers(a) && !patchImage_.Ignored(a) ? 1U : 0U;
            }
        }
        for (const HeldField& field : kHeldFields) {
            patchImage_.IgnoreRange(field.address, field.length);
        }
        passOptions |= VXPATCH_PROTECT;
    }
    VxMemoryReport total{};
    total.size = sizeof total;
    VxStatus status = ApplyPatch(0, passOptions, path, nullptr, 0, &total);
    const std::uint32_t counted =
        std::min({heldBytes, total.bytesSkipped, total.mismatchesIgnored});
    total.bytesSkipped -= counted;
    total.mismatchesIgnored -= counted;
    if (report != nullptr) {
        trelvane::CopySizedRecord(report, &total, sizeof total);
    }
    return status;
}

VxStatus VxAudioHidDevice::FinishHeader(const HeaderEnd& end) {
    const std::array<std::uint8_t, 26>& before = end.start->header;
    const auto fileOr = [&](std::uint32_t address, std::uint8_t otherwise) {
        return patchImage_.Covers(address) ? patchImage_.At(address) : otherwise;
    };
    // Writes the bytes that change, each alone.
    const auto set = [&](std::uint32_t address, std::uint8_t value) -> VxStatus {
        if (HeaderByte(before, address) == value) {
            return VXSTATUS_OK;
        }
        return EepromWrite(address, 1, &value, 1, nullptr);
    };
    VxStatus status = VXSTATUS_OK;
    // Valid contents need the size code: a file without one (a patch over an EEPROM that was
    // blank) gets the code of the size the upgrade used.
    if (end.eepromSize > 0 && !patchImage_.Covers(kSizeCodeAddress)) {
        const auto code = static_cast<std::uint8_t>(
            EepromCodeFromSize(static_cast<std::uint32_t>(end.eepromSize)));
        if (code != end.start->sizeCode &&
            (status = EepromWrite(kSizeCodeAddress, 1, &code, 1, nullptr)) != VXSTATUS_OK) {
            return status;
        }
    }
    if (!end.keepSerial) {
        const std::uint8_t status43 =
            end.initApplicationStatus
                ? std::uint8_t{0}
                : fileOr(kApplicationStatusAddress, HeaderByte(before, kApplicationStatusAddress));
        if ((status = WriteMagicByte(kMagicSettingSerial)) != VXSTATUS_OK ||
            (status = set(kSerialPointerAddress,
                          fileOr(kSerialPointerAddress,
                                 HeaderByte(before, kSerialPointerAddress)))) != VXSTATUS_OK ||
            (status = set(kSerialPointerAddress + 1,
                          fileOr(kSerialPointerAddress + 1,
                                 HeaderByte(before, kSerialPointerAddress + 1)))) != VXSTATUS_OK ||
            (status = set(kApplicationStatusAddress, status43)) != VXSTATUS_OK) {
            return status;
        }
    }
    if ((status = WriteMagicByte(kMagicSettingLayout)) != VXSTATUS_OK) {
        return status;
    }
    for (std::uint32_t address : {kLayoutSignatureAddress, kLayoutSignatureAddress + 1}) {
        const std::uint8_t otherwise =
            end.initLayoutSignature ? std::uint8_t{0} : HeaderByte(before, address);
        if ((status = set(address, fileOr(address, otherwise))) != VXSTATUS_OK) {
            return status;
        }
    }
    return WriteMagicByte(end.finalMagic);
}

VxStatus VxAudioHidDevice::CheckValidMarker(const EepromStart& start) {
    if (start.magic == kValidMagic) {
        return VXSTATUS_OK;
    }
    VxLogValue(VXLOG_S37 | VXLOG_ERROR,
               "EepromPatch: the valid-contents marker (EEPROM byte 0) is not set", start.magic);
    return VXSTATUS_PATCH_VERIFY_FAILED;
}
