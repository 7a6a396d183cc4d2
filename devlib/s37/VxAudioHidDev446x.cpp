// SPDX-License-Identifier: MIT
#include "devlib/s37/VxAudioHidDev446x.h"

#include "devlib/IdentityHelpers.h"

namespace {

constexpr std::uint32_t kRevisionRegister = 0x1002;
constexpr std::uint32_t kVariantRegister = 0x1005;

}  // namespace

VxAudioHidDev446x::VxAudioHidDev446x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info) {
    DeviceInit(VXDEV_446X, connectFlags, info);
    Descriptor(0).access |= VXMEMACC_WRITE;  // this chip's EEPROM is writable over USB
    AutoConfigure();  // its status is not reported: an object is built in any case
}

// The EEPROM needs no preparation and keeps its own size code.
VxStatus VxAudioHidDev446x::EepromPatch(std::uint32_t options, const char16_t* path,
                                        VxMemoryReport* report) {
    return EepromPatchWithLayout({VXDEV_446X, false, false}, options, path, report);
}

// Revision 0 is A0, 1 and 2 are B1 and B2, anything else is unknown (FF). A revision that
// cannot be read leaves 0.
VxStatus VxAudioHidDev446x::DeviceGetChipVersion(std::uint8_t* version) {
    if (version == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    *version = 0;
    std::uint8_t revision = 0;
    if (RegisterReadByte(kRevisionRegister, &revision) == VXSTATUS_OK) {
        *version = revision == 0   ? 0xA0
                   : revision <= 2 ? static_cast<std::uint8_t>(0xB0 + revision)
                                   : 0xFF;
    }
    return VXSTATUS_OK;
}

// Variant 0 is the 4465, 1 to 4 the 7392, anything else (and a failed read) the 4460.
VxStatus VxAudioHidDev446x::DeviceGetChipId(std::uint32_t* id) {
    if (id == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    std::uint8_t variant = 0xFF;
    if (RegisterReadByte(kVariantRegister, &variant) != VXSTATUS_OK) {
        variant = 0xFF;
    }
    *id = variant == 0 ? 4465U : variant <= 4 ? 7392U : 4460U;
    return VXSTATUS_OK;
}
