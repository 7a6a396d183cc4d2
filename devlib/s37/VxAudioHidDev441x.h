// SPDX-License-Identifier: MIT
#pragma once

#include <span>

#include "devlib/VxAudioHidDevice.h"
#include "devlib/s37/MemoryChunks.h"

namespace trelvane {

// Selects the constructor of a VX441x codec reached behind another device's I2C bridge.
struct BehindBridgeTag {};
inline constexpr BehindBridgeTag kBehindBridge{};

}  // namespace trelvane

// The VX441x family: VX441x, and VX447x and VX455x derived from it. The family offers the I2C
// tunnel as an optional interface, identifies its chip through the revision and variant
// registers and detects its EEPROM with family-specific adjustments at construction.
class VxAudioHidDev441x : public VxAudioHidDevice, public IVxAudioHidDevI2C {
  public:
    VxAudioHidDev441x(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);

    // A codec behind a bridge: the base defaults only, no device of its own to talk to; it
    // serves RegisterMemoryPatch through the bridge's register interface.
    explicit VxAudioHidDev441x(trelvane::BehindBridgeTag) {}

    void* QueryInterface(const char* name) override;
    std::int32_t AddRef() override { return VxAudioHidDevice::AddRef(); }
    std::int32_t Release() override { return VxAudioHidDevice::Release(); }

    VxStatus DeviceSoftwareReset() override;
    VxStatus EepromPrepareForPatch() override;
    VxStatus EepromPatch(std::uint32_t options, const char16_t* path,
                         VxMemoryReport* report) override;
    VxStatus DeviceGetChipVersion(std::uint8_t* version) override;
    VxStatus DeviceGetChipId(std::uint32_t* id) override;
    VxStatus DeviceGetChipCodeString(char* buffer, std::uint32_t size) override;

    // IVxAudioHidDevI2C: the first option sets bit 0x80, the second bit 0x40 of every
    // request's count byte.
    VxStatus I2cConfigure(std::int32_t firstOption, std::int32_t secondOption) override;
    VxStatus I2cWrite(std::uint8_t deviceAddress, std::uint16_t registerAddress,
                      const std::uint8_t* buffer, std::uint32_t count) override;
    VxStatus I2cRead(std::uint8_t deviceAddress, std::uint16_t registerAddress,
                     std::uint8_t* buffer, std::uint32_t count) override;

    // Writes and/or verifies (VXPATCH_WRITE, VXPATCH_VERIFY) an S-record file (path, or lines)
    // into memory type 0, 1 or 3 of the chip behind `regs`, through its register window. Of
    // this object only the progress callback is used, with the bytes of each transfer.
    VxStatus RegisterMemoryPatch(IVxDevRegIO* regs, std::int32_t memoryType, std::uint32_t options,
                                 const char16_t* path, const char* const* lines,
                                 std::uint32_t lineCount, void* report);
    // Moves `count` bytes (at most `size`) in transfers of at most 256 bytes; direction 1
    // writes, 0 reads.
    VxStatus RegisterMemoryTransfer(IVxDevRegIO* regs, std::uint32_t direction,
                                    std::int32_t memoryType, std::uint32_t options,
                                    std::uint32_t address, std::uint32_t count,
                                    std::uint8_t* buffer, std::uint32_t size);

    // Upgrades the EEPROM (memory type 0) of the codec behind `regs` from a firmware file, as
    // the direct road does: the file is checked against the codec (a VX441x file that fits the
    // codec's EEPROM) before the first write, and byte 0 reads 0xFF until everything else is
    // written and read back, then takes the file's byte 0 (0x4C where it has none).
    VxStatus CodecEepromPatch(IVxDevRegIO* regs, std::uint32_t options, const char16_t* path);

  protected:
    // Builds the object without running the VX441x detection: derived classes run their own.
    VxAudioHidDev441x(VxDeviceType type, std::uint32_t connectFlags,
                      const VxHidInterfaceInfo& info);

    // The chip variant register: which member of the family the chip is.
    VxStatus ReadVariant(std::uint8_t* variant);

  private:
    VxStatus RegisterWindowTransfer(IVxDevRegIO& regs, std::uint32_t direction,
                                    std::uint8_t control, bool sendAddress, std::uint32_t address,
                                    std::uint8_t* data, std::uint32_t length);
    VxStatus PatchChunk(IVxDevRegIO& regs, std::int32_t memoryType, std::uint32_t options,
                        std::uint32_t address, std::span<std::uint8_t> data);
    VxStatus PatchChunks(IVxDevRegIO& regs, std::int32_t memoryType, std::uint32_t options,
                         const char16_t* path, const char* const* lines, std::uint32_t lineCount,
                         bool skipByteZero);
    VxStatus CheckFileForCodec(IVxDevRegIO& regs, const S37File& file);
    VxStatus WriteCodecByte(IVxDevRegIO& regs, std::uint32_t address, std::uint8_t value);
    void UseVx3140Protocol();
    VxStatus AutoConfigure();
    VxStatus CheckWrappedEepromSize();

    enum class I2cDirection { kWrite, kRead };
    VxStatus I2cTransaction(I2cDirection direction, std::uint8_t deviceAddress,
                            std::uint16_t registerAddress, std::uint8_t* buffer,
                            std::uint32_t count);
    VxStatus SendI2cRequest(I2cDirection direction, std::uint8_t deviceAddress,
                            std::uint16_t registerAddress, const std::uint8_t* data,
                            std::uint32_t count);
    VxStatus ReadI2cAnswers(std::uint8_t* buffer, std::uint32_t count);

    // The steps of EepromPatch.
    struct PatchPlan;
    VxStatus CheckFileForDevice(const S37File& file, std::int32_t eepromSize);
    VxStatus CheckOldRevisionPatch(const S37File& file, const PatchPlan& plan);
    void DecidePatch(PatchPlan& plan, const S37File& file, bool serialTrusted);
    VxStatus InvalidateOldPatch();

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
