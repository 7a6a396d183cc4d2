#pragma once

#include "devlib/VxAudioHidDevice.h"

// VX3140 devices. The chip has one firmware and one revision, so its identity is fixed.
class VxAudioHidDev3140 : public VxAudioHidDevice {
  public:
    VxAudioHidDev3140(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);

    VxStatus DeviceGetFirmwareVersionString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetChipVersionString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetChipCodeString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetFirmwareVersion(VxVersion* version) override;
    VxStatus DeviceGetChipVersion(std::uint8_t* version) override;
    VxStatus DeviceGetChipId(std::uint32_t* id) override;
};
