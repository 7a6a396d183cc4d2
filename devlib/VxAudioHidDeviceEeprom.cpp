// EEPROM operations of the device object: words, strings, the serial number, the storage area
// and whole-contents operations. Not built yet: each answers 6 (Feature not implemented).

#include "devlib/VxAudioHidDevice.h"

VxStatus VxAudioHidDevice::EepromReadWord(std::uint32_t, std::uint16_t*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::EepromReadUsbString(std::uint32_t, char16_t*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::EepromReadString(std::uint32_t, char*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::EepromReadUsbStringByPointer(std::uint32_t, char16_t*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::EepromWriteUsbString(std::uint32_t, std::uint32_t, const char16_t*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::EepromReadSerialNumber(char16_t*, std::uint32_t) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::EepromWriteSerialNumber(const char16_t*, std::uint32_t, const S37File*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::EepromContentsOperation(std::int32_t, const char16_t*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::EepromReadStorage(std::uint32_t, std::uint32_t, std::uint8_t*,
                                             std::uint32_t, VxMemoryReport*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::EepromWriteStorage(std::uint32_t, std::uint32_t, const std::uint8_t*,
                                              std::uint32_t, VxMemoryReport*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}
