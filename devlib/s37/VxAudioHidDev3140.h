#pragma once

#include "devlib/VxAudioHidDevice.h"

// VX3140 devices.
class VxAudioHidDev3140 : public VxAudioHidDevice {
  public:
    VxAudioHidDev3140(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);
};
