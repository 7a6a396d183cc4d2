#include "devlib/flash/VxAudioHidDev6620.h"

VxAudioHidDev6620::VxAudioHidDev6620(std::uint32_t connectFlags, const VxHidInterfaceInfo& info) {
    DeviceInit(VXDEV_6620, connectFlags, info);
}

void* VxAudioHidDev6620::QueryInterface(const char* name) {
    void* found = nullptr;
    if (trelvane::InterfaceNameEquals(name, "IVxAudioHidDevIO")) {
        found = static_cast<IVxAudioHidDevIO*>(this);
    } else if (trelvane::InterfaceNameEquals(name, "IVxAudioHidDevI2C")) {
        found = static_cast<IVxAudioHidDevI2C*>(this);
    } else if (trelvane::InterfaceNameEquals(name, "IVxAudioHidDevSendCmd")) {
        found = static_cast<IVxAudioHidDevSendCmd*>(this);
    } else if (trelvane::InterfaceNameEquals(name, "IVxAudioHidDevSpimem")) {
        found = static_cast<IVxAudioHidDevSpimem*>(this);
    } else if (trelvane::InterfaceNameEquals(name, "IVxAudioHidDevSfs")) {
        found = static_cast<IVxAudioHidDevSfs*>(this);
    } else {
        return VxAudioHidDevice::QueryInterface(name);
    }
    AddRef();
    return found;
}
