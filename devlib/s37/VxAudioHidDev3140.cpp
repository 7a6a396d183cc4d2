#include "devlib/s37/VxAudioHidDev3140.h"

VxAudioHidDev3140::VxAudioHidDev3140(std::uint32_t connectFlags, const VxHidInterfaceInfo& info) {
    DeviceInit(VXDEV_3140, connectFlags, info);
    AutoConfigure();  // its status is not reported: an object is built in any case
}
