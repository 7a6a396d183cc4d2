#pragma once

#include "devlib/VxAudioHidDevice.h"

// VX6620 devices: flash-based, with a firmware command protocol of their own and optional
// interfaces for raw I/O, I2C, commands, SPI memory and the VESK file system.
class VxAudioHidDev6620 : public VxAudioHidDevice,
                          public IVxAudioHidDevIO,
                          public IVxAudioHidDevI2C,
                          public IVxAudioHidDevSendCmd,
                          public IVxAudioHidDevSpimem,
                          public IVxAudioHidDevSfs,
                          public IVxDevRegIO {
  public:
    VxAudioHidDev6620(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);

    void* QueryInterface(const char* name) override;
    std::int32_t AddRef() override { return VxAudioHidDevice::AddRef(); }
    std::int32_t Release() override { return VxAudioHidDevice::Release(); }

    // The I2C bridge's transactions come with the VX6620's command protocol.
    VxStatus I2cConfigure(std::int32_t, std::int32_t) override { return VXSTATUS_NOT_IMPLEMENTED; }
    VxStatus I2cWrite(std::uint8_t, std::uint16_t, const std::uint8_t*, std::uint32_t) override {
        return VXSTATUS_NOT_IMPLEMENTED;
    }
    VxStatus I2cRead(std::uint8_t, std::uint16_t, std::uint8_t*, std::uint32_t) override {
        return VXSTATUS_NOT_IMPLEMENTED;
    }

    VxStatus DeviceGetChipId(std::uint32_t* id) override;
    VxStatus DeviceGetChipCodeString(char* buffer, std::uint32_t size) override;
};
