// SPDX-License-Identifier: MIT
#pragma once

#include "devlib/VxAudioHidDevice.h"

// VX3140 devices. The chip has one firmware and one revision, so its identity is fixed. Its
// firmware cannot write the EEPROM: a loader program goes into chip memory first
// (EepromPrepareForPatch), which also tells the EEPROM's size and can reset the chip.
class VxAudioHidDev3140 : public VxAudioHidDevice {
  public:
    VxAudioHidDev3140(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);

    VxStatus DeviceSoftwareReset() override;
    VxStatus EepromPrepareForPatch() override;
    VxStatus EepromPatch(std::uint32_t options, const char16_t* path,
                         VxMemoryReport* report) override;

    VxStatus DeviceGetFirmwareVersionString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetChipVersionString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetChipCodeString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetFirmwareVersion(VxVersion* version) override;
    VxStatus DeviceGetChipVersion(std::uint8_t* version) override;
    VxStatus DeviceGetChipId(std::uint32_t* id) override;

  private:
    VxStatus FillAndCheck(std::uint32_t address, std::uint32_t count, std::uint8_t value);
    VxStatus LoadLoader();
    VxStatus WaitForLoader();
    VxStatus ReadEepromHead();
};
