#include "devlib/flash/VxAudioHidDev6620.h"

VxAudioHidDev6620::VxAudioHidDev6620(std::uint32_t connectFlags, const VxHidInterfaceInfo& info) {
    DeviceInit(VXDEV_6620, connectFlags, info);
}

void* VxAudioHidDev6620::QueryInterface(const char* name) {
    void* found = nullptr;
    if (VxInterfaceNameEquals(name, "IVxAudioHidDevIO")) {
        found = static_cast<IVxAudioHidDevIO*>(this);
    } else if (VxInterfaceNameEquals(name, "IVxAudioHidDevI2C")) {
        found = static_cast<IVxAudioHidDevI2C*>(this);
    } else if (VxInterfaceNameEquals(name, "IVxAudioHidDevSendCmd")) {
        found = static_cast<IVxAudioHidDevSendCmd*>(this);
    } else if (VxInterfaceNameEquals(name, "IVxAudioHidDevSpimem")) {
        found = static_cast<IVxAudioHidDevSpimem*>(this);
    } else if (VxInterfaceNameEquals(name, "IVxAudioHidDevSfs")) {
        found = static_cast<IVxAudioHidDevSfs*>(this);
    } else {
        return VxAudioHidDevice::QueryInterface(name);
    }
    AddRef();
    return found;
}
