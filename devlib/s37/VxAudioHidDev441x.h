#pragma once

#include "devlib/VxAudioHidDevice.h"

// The VX441x family: VX441x, and VX447x and VX455x derived from it. The family offers the I2C
// tunnel as an optional interface, identifies its chip through the revision and variant
// registers and detects its EEPROM with family-specific adjustments at construction.
class VxAudioHidDev441x : public VxAudioHidDevice, public IVxAudioHidDevI2C {
  public:
    VxAudioHidDev441x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);

    void* QueryInterface(const char* name) override;
    std::int32_t AddRef() override { return VxAudioHidDevice::AddRef(); }
    std::int32_t Release() override { return VxAudioHidDevice::Release(); }

    VxStatus DeviceSoftwareReset() override;
    VxStatus EepromPrepareForPatch() override;
    VxStatus DeviceGetChipVersion(std::uint8_t* version) override;
    VxStatus DeviceGetChipId(std::uint32_t* id) override;
    VxStatus DeviceGetChipCodeString(char* buffer, std::uint32_t size) override;

  protected:
    // Builds the object without running the VX441x detection: derived classes run their own.
    VxAudioHidDev441x(VxDeviceType type, std::uint32_t connectFlags,
                      const VxHidInterfaceInfo& info);

    // The chip variant register: which member of the family the chip is.
    VxStatus ReadVariant(std::uint8_t* variant);

  private:
    void UseVx3140Protocol();
    VxStatus AutoConfigure();
    VxStatus CheckWrappedEepromSize();

    bool i2cFirstOption_ = false;
    bool i2cSecondOption_ = false;
};

class VxAudioHidDev447x : public VxAudioHidDev441x {
  public:
    VxAudioHidDev447x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);

    VxStatus DeviceGetChipVersion(std::uint8_t* version) override;
    VxStatus DeviceGetChipId(std::uint32_t* id) override;
    VxStatus DeviceGetChipCodeString(char* buffer, std::uint32_t size) override;

  protected:
    VxAudioHidDev447x(VxDeviceType type, std::uint32_t connectFlags,
                      const VxHidInterfaceInfo& info);

  private:
    VxStatus ConfigureForFirmware();
    VxStatus ReadFirmwareGeneration();
    bool PatchAllowsWideEepromWrites();

    bool firmware0015_ = false;  // firmware 00.15.00.00 or later
    bool firmware0007_ = false;  // firmware 00.07.00.00 or later, but before 00.15.00.00
};

class VxAudioHidDev455x : public VxAudioHidDev447x {
  public:
    VxAudioHidDev455x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);

    VxStatus DeviceGetChipId(std::uint32_t* id) override;
};
