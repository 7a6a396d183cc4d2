// Patch application and the firmware upgrade operations of the device object. Not built yet:
// each answers 6 (Feature not implemented), as the base class does for families without an
// upgrade of their own.

#include "devlib/VxAudioHidDevice.h"

VxStatus VxAudioHidDevice::ApplyPatch(std::int32_t, std::uint32_t, const char16_t*,
                                      const char* const*, std::uint32_t, void*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::EepromPatch(std::uint32_t, const char16_t*, VxMemoryReport*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::EepromPatchBridgedDevice(std::uint32_t, const char16_t*,
                                                    VxMemoryReport*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::CheckPatchFile(const char16_t*, S37File* summary) {
    return summary == nullptr ? VXSTATUS_NULL_POINTER : VXSTATUS_NOT_IMPLEMENTED;
}
