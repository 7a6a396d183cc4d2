#pragma once

#include "devlib/VxAudioHidDevice.h"

// The VX441x family: VX441x, and VX447x and VX455x derived from it. The family offers the I2C
// tunnel as an optional interface.
class VxAudioHidDev441x : public VxAudioHidDevice, public IVxAudioHidDevI2C {
  public:
    VxAudioHidDev441x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);

    void* QueryInterface(const char* name) override;
    std::int32_t AddRef() override { return VxAudioHidDevice::AddRef(); }
    std::int32_t Release() override { return VxAudioHidDevice::Release(); }

  protected:
    VxAudioHidDev441x(VxDeviceType type, std::uint32_t connectFlags,
                      const VxHidInterfaceInfo& info);
};

class VxAudioHidDev447x : public VxAudioHidDev441x {
  public:
    VxAudioHidDev447x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);

  protected:
    VxAudioHidDev447x(VxDeviceType type, std::uint32_t connectFlags,
                      const VxHidInterfaceInfo& info);
};

class VxAudioHidDev455x : public VxAudioHidDev447x {
  public:
    VxAudioHidDev455x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);
};
