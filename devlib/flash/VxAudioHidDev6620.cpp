#include "devlib/flash/VxAudioHidDev6620.h"

#include <cstdio>

#include "devlib/IdentityHelpers.h"
#include "devlib/VxLog.h"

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

VxStatus VxAudioHidDev6620::DeviceGetChipId(std::uint32_t* id) {
    if (VxStatus status = CheckOutputBuffer(id, 4, 4); status != VXSTATUS_OK) {
        return status;
    }
    *id = 6620;
    return VXSTATUS_OK;
}

// Every chip of the family answers with the family's name.
VxStatus VxAudioHidDev6620::DeviceGetChipCodeString(char* buffer, std::uint32_t size) {
    std::uint32_t id = 0;
    if (VxStatus status = DeviceGetChipId(&id); status != VXSTATUS_OK) {
        return status;
    }
    if (VxStatus status = CheckOutputBuffer(buffer, size, 13); status != VXSTATUS_OK) {
        return status;
    }
    if (std::snprintf(buffer, size, "VX66xx") < 0) {
        VxLog(VXLOG_ERROR | VXLOG_OSERROR,
              "VxAudioHidDev6620::ConvertChipVersionToString(sprintf_s)");
        return VXSTATUS_SYSTEM_ERROR;
    }
    return VXSTATUS_OK;
}
