#include "devlib/s37/VxAudioHidDev441x.h"

VxAudioHidDev441x::VxAudioHidDev441x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info)
    : VxAudioHidDev441x(VXDEV_441X, connectFlags, info) {}

VxAudioHidDev441x::VxAudioHidDev441x(VxDeviceType type, std::uint32_t connectFlags,
                                     const VxHidInterfaceInfo& info) {
    DeviceInit(type, connectFlags, info);
}

void* VxAudioHidDev441x::QueryInterface(const char* name) {
    if (trelvane::InterfaceNameEquals(name, "IVxAudioHidDevI2C")) {
        AddRef();
        return static_cast<IVxAudioHidDevI2C*>(this);
    }
    return VxAudioHidDevice::QueryInterface(name);
}

VxAudioHidDev447x::VxAudioHidDev447x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info)
    : VxAudioHidDev441x(VXDEV_447X, connectFlags, info) {}

VxAudioHidDev447x::VxAudioHidDev447x(VxDeviceType type, std::uint32_t connectFlags,
                                     const VxHidInterfaceInfo& info)
    : VxAudioHidDev441x(type, connectFlags, info) {}

VxAudioHidDev455x::VxAudioHidDev455x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info)
    : VxAudioHidDev447x(VXDEV_455X, connectFlags, info) {
    // Its status is not reported: an object is built in any case. A detected EEPROM takes 32
    // bytes a report on this chip.
    if (AutoConfigure() == VXSTATUS_OK) {
        Descriptor(0).payloadBytes = 32;
    }
}
