#include "devlib/s37/VxAudioHidDev446x.h"

VxAudioHidDev446x::VxAudioHidDev446x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info) {
    DeviceInit(VXDEV_446X, connectFlags, info);
    AutoConfigure();  // its status is not reported: an object is built in any case
}
