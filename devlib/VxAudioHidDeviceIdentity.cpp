// Identity of the device object: USB strings and the version, chip and configuration texts
// and numbers. Not built yet: each answers 6 (Feature not implemented); the short firmware
// version text is the long one.

#include "devlib/VxAudioHidDevice.h"

VxStatus VxAudioHidDevice::DeviceGetManufacturerString(char16_t*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetProductString(char16_t*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetSerialNumberString(char16_t*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetIndexedString(std::uint32_t, char16_t*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetFirmwareVersionShortString(char* buffer, std::uint32_t size) {
    return DeviceGetFirmwareVersionString(buffer, size);
}

VxStatus VxAudioHidDevice::DeviceGetFirmwareVersionString(char*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetPatchVersionString(char*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetChipVersionString(char*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetChipCodeString(char*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetFirmwareInfoString(char*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetFirmwareVersion(VxVersion*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetPatchVersion(VxVersion*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetChipVersion(std::uint8_t*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetChipId(std::uint32_t*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::DeviceGetConfiguration(std::uint8_t*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}
