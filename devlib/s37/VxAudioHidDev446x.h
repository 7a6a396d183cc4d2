#pragma once

#include "devlib/VxAudioHidDevice.h"

// VX446x devices.
class VxAudioHidDev446x : public VxAudioHidDevice {
  public:
    VxAudioHidDev446x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);
};
