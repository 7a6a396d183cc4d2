#include "devlib/s37/VxAudioHidDev3140.h"

#include "devlib/IdentityHelpers.h"

namespace {

constexpr VxVersion kFirmwareVersion{{0, 0x33, 0, 0}};
constexpr std::uint8_t kChipVersion = 0xB0;
constexpr std::uint32_t kChipId = 3140;

}  // namespace

VxAudioHidDev3140::VxAudioHidDev3140(std::uint32_t connectFlags, const VxHidInterfaceInfo& info) {
    DeviceInit(VXDEV_3140, connectFlags, info);
    // One register read goes out before detection; its answer is not used.
    std::uint8_t unused = 0;
    RegisterReadByte(0, &unused);
    AutoConfigure();  // its status is not reported: an object is built in any case
}

VxStatus VxAudioHidDev3140::DeviceGetFirmwareVersionString(char* buffer, std::uint32_t size) {
    return DeviceCopyString(buffer, size, "00.33.00.00",
                            "VxAudioHidDev3140::DeviceGetFirmwareVersionString");
}

VxStatus VxAudioHidDev3140::DeviceGetChipVersionString(char* buffer, std::uint32_t size) {
    return DeviceCopyString(buffer, size, "B0", "VxAudioHidDev3140::DeviceGetChipVersionString");
}

VxStatus VxAudioHidDev3140::DeviceGetChipCodeString(char* buffer, std::uint32_t size) {
    return DeviceCopyString(buffer, size, "VX3140", "VxAudioHidDev3140::DeviceGetChipCodeString");
}

VxStatus VxAudioHidDev3140::DeviceGetFirmwareVersion(VxVersion* version) {
    if (version == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    *version = kFirmwareVersion;
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev3140::DeviceGetChipVersion(std::uint8_t* version) {
    if (version == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    *version = kChipVersion;
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev3140::DeviceGetChipId(std::uint32_t* id) {
    if (id == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    *id = kChipId;
    return VXSTATUS_OK;
}
