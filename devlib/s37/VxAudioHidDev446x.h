// SPDX-License-Identifier: MIT
#pragma once

#include "devlib/VxAudioHidDevice.h"

// VX446x devices: the chip's revision and variant registers tell which chip it is.
class VxAudioHidDev446x : public VxAudioHidDevice {
  public:
    VxAudioHidDev446x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);

    VxStatus EepromPatch(std::uint32_t options, const char16_t* path,
                         VxMemoryReport* report) override;
    VxStatus DeviceGetChipVersion(std::uint8_t* version) override;
    VxStatus DeviceGetChipId(std::uint32_t* id) override;
};
