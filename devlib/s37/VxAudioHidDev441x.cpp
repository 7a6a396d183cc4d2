// SPDX-License-Identifier: MIT
#include "devlib/s37/VxAudioHidDev441x.h"

#include <algorithm>
#include <array>

#include "devlib/DeviceTables.h"
#include "devlib/IdentityHelpers.h"
#include "devlib/TextConvert.h"
#include "devlib/VxLog.h"
#include "platform/Clock.h"

namespace {

using trelvane::config::Index;

constexpr std::uint32_t kRevisionRegister = 0x4B8;
constexpr std::uint32_t kVariantRegister = 0x1005;
constexpr std::uint32_t kPatchControlRegister = 0x1000;
constexpr std::uint32_t kPatchBit = 7;
constexpr std::uint32_t kResetRegister = 0x400;
constexpr std::uint8_t kResetValue = 0x42;
constexpr std::uint32_t kPatchPreparePauseMs = 10;

// Revisions below this are the old chips without the "Q7" suffix.
constexpr std::uint8_t kFirstNewRevision = 3;

// Positions in the header block the base detection reads (EEPROM address minus 32).
constexpr std::size_t kLayoutSignature = 41 - 32;
constexpr std::size_t kLayoutVersion = 42 - 32;

constexpr std::int32_t k64KiB = 0x10000;
constexpr std::int32_t k128KiB = 0x20000;
constexpr std::uint32_t kWrapProbeBytes = 32;

bool IsNewLayout(const VxEepromHeader& header) {
    return header.block[kLayoutSignature] == 'S' && header.block[kLayoutVersion] >= 3;
}

}  // namespace

// ---- VX441x ----

VxAudioHidDev441x::VxAudioHidDev441x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info)
    : VxAudioHidDev441x(VXDEV_441X, connectFlags, info) {
    AutoConfigure();  // its status is not reported: an object is built in any case
}

VxAudioHidDev441x::VxAudioHidDev441x(VxDeviceType type, std::uint32_t connectFlags,
                                     const VxHidInterfaceInfo& info) {
    DeviceInit(type, connectFlags, info);
    if ((connectFlags & VXCONNECT_FORCED_441X) != 0) {
        UseVx3140Protocol();
    }
}

// A VX441x chip that presents itself as a VX3140 speaks the VX3140's reports: its memory
// framing, payloads and report lengths, with the VX441x's report IDs.
void VxAudioHidDev441x::UseVx3140Protocol() {
    const VxDeviceTypeInfo& vx3140 = trelvane::DeviceTypeRow(VXDEV_3140);
    for (std::int32_t type = 0; type < trelvane::kMemoryTypes; ++type) {
        const VxMemoryDescriptor& from = (*vx3140.descriptors)[static_cast<std::size_t>(type)];
        VxMemoryDescriptor& to = Descriptor(type);
        to.highestEnd = from.highestEnd;
        to.payloadBytes = from.payloadBytes;
        to.outputPayloadOffset = from.outputPayloadOffset;
        to.inputPayloadOffset = from.inputPayloadOffset;
    }
    typeRow_.protocolFlags = vx3140.protocolFlags | VXPROTO_FORCED_441X;
    typeRow_.inputReportLength = vx3140.inputReportLength;
    typeRow_.outputReportLength = vx3140.outputReportLength;
    Descriptor(0).access = VXMEMACC_READ | VXMEMACC_WRITE;
}

void* VxAudioHidDev441x::QueryInterface(const char* name) {
    if (trelvane::InterfaceNameEquals(name, "IVxAudioHidDevI2C")) {
        AddRef();
        return static_cast<IVxAudioHidDevI2C*>(this);
    }
    return VxAudioHidDevice::QueryInterface(name);
}

// The EEPROM detection of the VX441x: old revisions lack some registers, EEPROMs without the
// current layout need longer pauses, and a 64 KiB size code may stand for a 128 KiB part.
VxStatus VxAudioHidDev441x::AutoConfigure() {
    std::uint8_t revision = 0;
    VxStatus status = RegisterReadByte(kRevisionRegister, &revision);
    if (status == VXSTATUS_OK) {
        if (revision < kFirstNewRevision) {
            config_[Index::kFamilyState] = 1;
            config_[Index::kLayout12] = -1;
            config_[Index::kEepromSizeCodeRegister] = -1;
            config_[Index::kPatchVersionRegister] = -1;
        }
        status = VxAudioHidDevice::AutoConfigure();
    }
    if (status != VXSTATUS_OK || !IsNewLayout(eepromHeader_)) {
        Descriptor(0).writePauseMs = 20;
        Descriptor(0).readPauseMs = 6;
    }
    if (config_[Index::kFamilyState] == 0) {
        VxVersion patch{};
        if (DeviceGetPatchVersion(&patch) != VXSTATUS_OK || patch.number[0] == 9) {
            VxLogValue(VXLOG_WARN,
                       "VxAudioHidDev441x::AutoConfigure: forcing delay after write operation", 14);
            Descriptor(0).writePauseMs = 14;
        }
    }
    if (status != VXSTATUS_OK) {
        return status;
    }
    softwareResetEnabled_ = eepromHeader_.block[kLayoutVersion] >= 2 ? 1 : 0;
    return CheckWrappedEepromSize();
}

// A size code of 64 KiB is what the firmware records for 128 KiB parts too: such a part does
// not repeat its first bytes at 0x10000. Old revisions always carry 128 KiB.
VxStatus VxAudioHidDev441x::CheckWrappedEepromSize() {
    if (eepromSize_ != k64KiB) {
        return VXSTATUS_OK;
    }
    if (config_[Index::kFamilyState] == 1) {
        eepromSize_ = k128KiB;
        return VXSTATUS_OK;
    }
    std::array<std::uint8_t, kWrapProbeBytes> high{};
    if (VxStatus status =
            EepromRead(k64KiB, kWrapProbeBytes, high.data(), kWrapProbeBytes, nullptr);
        status != VXSTATUS_OK) {
        return status;
    }
    if (std::all_of(high.begin(), high.end(), [](std::uint8_t b) { return b == 0xFF; })) {
        return VXSTATUS_OK;
    }
    std::array<std::uint8_t, kWrapProbeBytes> low{};
    if (VxStatus status = EepromRead(0, kWrapProbeBytes, low.data(), kWrapProbeBytes, nullptr);
        status != VXSTATUS_OK) {
        return status;
    }
    if (high != low) {
        eepromSize_ = k128KiB;
    }
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev441x::DeviceSoftwareReset() {
    if (softwareResetEnabled_ == 0) {
        return VXSTATUS_NOT_IMPLEMENTED;
    }
    return RegisterWriteByte(kResetRegister, kResetValue);
}

VxStatus VxAudioHidDev441x::EepromPrepareForPatch() {
    VxStatus status = RegisterSetBit(kPatchControlRegister, kPatchBit);
    platform::SleepMs(kPatchPreparePauseMs);
    return status;
}

VxStatus VxAudioHidDev441x::ReadVariant(std::uint8_t* variant) {
    *variant = 0;
    return RegisterReadByte(kVariantRegister, variant);
}

// Revisions 1 and 2 are A0 and A1, 3 to 9 are B0 to B6.
VxStatus VxAudioHidDev441x::DeviceGetChipVersion(std::uint8_t* version) {
    if (VxStatus status = CheckOutputBuffer(version, 1, 1); status != VXSTATUS_OK) {
        return status;
    }
    std::uint8_t revision = 0;
    if (VxStatus status = RegisterReadByte(kRevisionRegister, &revision); status != VXSTATUS_OK) {
        return status;
    }
    if (revision >= 1 && revision <= 2) {
        *version = static_cast<std::uint8_t>(0xA0 + revision - 1);
    } else if (revision >= 3 && revision <= 9) {
        *version = static_cast<std::uint8_t>(0xB0 + revision - 3);
    } else {
        *version = revision;
    }
    return VXSTATUS_OK;
}

// A variant that cannot be read is taken as the plain VX4410.
VxStatus VxAudioHidDev441x::DeviceGetChipId(std::uint32_t* id) {
    if (VxStatus status = CheckOutputBuffer(id, 4, 4); status != VXSTATUS_OK) {
        return status;
    }
    std::uint8_t variant = 0;
    const bool known = ReadVariant(&variant) == VXSTATUS_OK && variant >= 1 && variant <= 9;
    *id = 4410U + (known ? variant : 0U);
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev441x::DeviceGetChipCodeString(char* buffer, std::uint32_t size) {
    std::uint32_t id = 0;
    if (VxStatus status = DeviceGetChipId(&id); status != VXSTATUS_OK) {
        return status;
    }
    const char* suffix = config_[Index::kFamilyState] == 1 ? nullptr : "Q7";
    return ConvertChipCodeToString(buffer, size, id, suffix);
}

// ---- VX447x ----

VxAudioHidDev447x::VxAudioHidDev447x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info)
    : VxAudioHidDev447x(VXDEV_447X, connectFlags, info) {
    ConfigureForFirmware();  // its status is not reported: an object is built in any case
}

VxAudioHidDev447x::VxAudioHidDev447x(VxDeviceType type, std::uint32_t connectFlags,
                                     const VxHidInterfaceInfo& info)
    : VxAudioHidDev441x(type, connectFlags, info) {}

// What the firmware generation allows: older firmware keeps its patch version elsewhere, and
// the EEPROM takes 32 bytes a report only when firmware and patch are known to handle it.
VxStatus VxAudioHidDev447x::ConfigureForFirmware() {
    VxStatus status = ReadFirmwareGeneration();
    if (status == VXSTATUS_OK) {
        status = VxAudioHidDevice::AutoConfigure();
    }
    if (status == VXSTATUS_OK && PatchAllowsWideEepromWrites() &&
        config_[Index::kEepromSizeKnown] == 1) {
        Descriptor(0).payloadBytes = 32;
    }
    VxLogValue(VXLOG_CON, "VX447x: EEPROM I/O maximal payload size", Descriptor(0).payloadBytes);
    softwareResetEnabled_ = 0;
    return status;
}

VxStatus VxAudioHidDev447x::ReadFirmwareGeneration() {
    std::array<char, 28> text{};
    if (VxStatus status = DeviceGetFirmwareVersionString(text.data(), text.size());
        status != VXSTATUS_OK) {
        return status;
    }
    if (trelvane::CompareIgnoringAsciiCase(text.data(), "00.15.00.00") >= 0) {
        firmware0015_ = true;
    } else if (trelvane::CompareIgnoringAsciiCase(text.data(), "00.07.00.00") >= 0) {
        firmware0007_ = true;
        config_[Index::kPatchVersionRegister] = 0x153A;
    }
    return VXSTATUS_OK;
}

// Firmware 00.15 writes wide reports itself; firmware 00.07 needs a patch that says so: a patch
// version above 00-00-00 and a patch record ("P" and a nonzero word at EEPROM bytes 20-22).
bool VxAudioHidDev447x::PatchAllowsWideEepromWrites() {
    if (firmware0015_) {
        return true;
    }
    if (!firmware0007_) {
        return false;
    }
    std::array<char, 9> patchVersion{};
    if (DeviceGetPatchVersionString(patchVersion.data(), patchVersion.size()) != VXSTATUS_OK ||
        trelvane::CompareIgnoringAsciiCase(patchVersion.data(), "00-00-00") <= 0) {
        return false;
    }
    std::array<std::uint8_t, 3> record{};
    if (EepromRead(20, 3, record.data(), record.size(), nullptr) != VXSTATUS_OK) {
        return false;
    }
    return record[0] == 'P' && (record[1] != 0 || record[2] != 0);
}

VxStatus VxAudioHidDev447x::DeviceGetChipVersion(std::uint8_t* version) {
    if (VxStatus status = CheckOutputBuffer(version, 1, 1); status != VXSTATUS_OK) {
        return status;
    }
    *version = firmware0015_ ? 0xB0 : firmware0007_ ? 0xA1 : 0;
    return VXSTATUS_OK;
}

// Variants 0 and 7 are the 8810 and 8811; 1 to 6 and 8 name VX447x members.
VxStatus VxAudioHidDev447x::DeviceGetChipId(std::uint32_t* id) {
    if (VxStatus status = CheckOutputBuffer(id, 4, 4); status != VXSTATUS_OK) {
        return status;
    }
    std::uint8_t variant = 0;
    if (ReadVariant(&variant) != VXSTATUS_OK) {
        *id = 4470;
    } else if (variant == 0) {
        *id = 8810;
    } else if (variant == 7) {
        *id = 8811;
    } else if (variant <= 8) {
        *id = 4470U + variant;
    } else {
        *id = 4470;
    }
    return VXSTATUS_OK;
}

// The chip number without the VX441x's suffix.
VxStatus VxAudioHidDev447x::DeviceGetChipCodeString(char* buffer, std::uint32_t size) {
    return VxAudioHidDevice::DeviceGetChipCodeString(buffer, size);
}

// ---- VX455x ----

VxAudioHidDev455x::VxAudioHidDev455x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info)
    : VxAudioHidDev447x(VXDEV_455X, connectFlags, info) {
    // Its status is not reported: an object is built in any case. A detected EEPROM takes 32
    // bytes a report on this chip.
    if (VxAudioHidDevice::AutoConfigure() == VXSTATUS_OK) {
        Descriptor(0).payloadBytes = 32;
    }
}

VxStatus VxAudioHidDev455x::DeviceGetChipId(std::uint32_t* id) {
    if (VxStatus status = CheckOutputBuffer(id, 4, 4); status != VXSTATUS_OK) {
        return status;
    }
    std::uint8_t variant = 0;
    *id = 4550U + (ReadVariant(&variant) == VXSTATUS_OK ? variant : 0U);
    return VXSTATUS_OK;
}
