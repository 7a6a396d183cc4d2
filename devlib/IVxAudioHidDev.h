// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "devlib/VxStatus.h"
#include "devlib/VxTypes.h"

struct S37File;

// Reference-counted interfaces of a device object. A new object carries one reference; every
// interface handed out by QueryInterface one more; Release destroys the object at zero.
class IVxAudioBase {
  public:
    // The interface of the given name (compared without regard to case), with a new reference,
    // or nullptr. Cast the result to the interface asked for.
    virtual void* QueryInterface(const char* name) = 0;
    virtual std::int32_t AddRef() = 0;
    virtual std::int32_t Release() = 0;

  protected:
    ~IVxAudioBase() = default;
};

// The interface every device family implements. Buffers travel with their size in bytes.
class IVxAudioHidDev : public IVxAudioBase {
  public:
    virtual VxStatus DeviceGetHidInfo(VxHidInterfaceInfo* info) = 0;
    virtual VxStatus DeviceGetHidInfoByIndex(std::int32_t index, VxHidInterfaceInfo* info) = 0;
    virtual VxStatus DeviceAddHidInterface(const VxHidInterfaceInfo* info) = 0;
    virtual VxStatus EepromGetHeader(std::uint8_t* header) = 0;
    virtual const char16_t* DeviceGetPath() = 0;
    virtual VxStatus DeviceSoftwareReset() = 0;
    virtual VxProgressCallback SetProgressCallback(void* context, VxProgressCallback callback) = 0;
    virtual VxProgressCallback SetTransferCallback(void* context, VxProgressCallback callback) = 0;
    virtual VxStatus EepromRead(std::uint32_t address, std::uint32_t count, std::uint8_t* buffer,
                                std::uint32_t size, VxMemoryReport* report) = 0;
    virtual VxStatus EepromWrite(std::uint32_t address, std::uint32_t count,
                                 const std::uint8_t* buffer, std::uint32_t size,
                                 VxMemoryReport* report) = 0;
    virtual std::int32_t EepromGetSize() = 0;
    virtual VxStatus EepromPrepareForPatch() = 0;
    virtual VxStatus EepromReadWord(std::uint32_t address, std::uint16_t* value) = 0;
    virtual VxStatus EepromReadUsbString(std::uint32_t address, char16_t* buffer,
                                         std::uint32_t size) = 0;
    virtual VxStatus EepromReadString(std::uint32_t address, char* buffer, std::uint32_t size) = 0;
    virtual VxStatus EepromReadUsbStringByPointer(std::uint32_t pointerAddress, char16_t* buffer,
                                                  std::uint32_t size) = 0;
    virtual VxStatus EepromWriteUsbString(std::uint32_t pointerAddress, std::uint32_t stringAddress,
                                          const char16_t* text) = 0;
    virtual VxStatus EepromReadSerialNumber(char16_t* buffer, std::uint32_t size) = 0;
    virtual VxStatus EepromWriteSerialNumber(const char16_t* text, std::uint32_t descriptorLength,
                                             const S37File* layout) = 0;
    virtual VxStatus EepromContentsOperation(std::int32_t operation, const char16_t* path) = 0;
    virtual std::int32_t EepromGetStorageSize() = 0;
    virtual std::int32_t EepromGetStorageAddress() = 0;
    virtual VxStatus EepromReadStorage(std::uint32_t offset, std::uint32_t count,
                                       std::uint8_t* buffer, std::uint32_t size,
                                       VxMemoryReport* report) = 0;
    virtual VxStatus EepromWriteStorage(std::uint32_t offset, std::uint32_t count,
                                        const std::uint8_t* buffer, std::uint32_t size,
                                        VxMemoryReport* report) = 0;
    virtual VxStatus RegisterRead(std::uint32_t address, std::uint32_t count, std::uint8_t* buffer,
                                  std::uint32_t size, VxMemoryReport* report) = 0;
    virtual VxStatus RegisterWrite(std::uint32_t address, std::uint32_t count,
                                   const std::uint8_t* buffer, std::uint32_t size,
                                   VxMemoryReport* report) = 0;
    virtual VxStatus RegisterReadByte(std::uint32_t address, std::uint8_t* value) = 0;
    virtual VxStatus RegisterWriteByte(std::uint32_t address, std::uint8_t value) = 0;
    virtual VxStatus RegisterReadWord(std::uint32_t address, std::uint16_t* value) = 0;
    virtual VxStatus RegisterWriteWord(std::uint32_t address, std::uint16_t value) = 0;
    virtual VxStatus RegisterAccessBitField(std::int32_t direction, std::uint32_t address,
                                            std::uint32_t width, std::uint32_t firstBit,
                                            std::uint32_t lastBit, std::uint32_t* value) = 0;
    virtual VxStatus RegisterReadBits(std::uint32_t address, std::uint32_t firstBit,
                                      std::uint32_t lastBit, std::uint8_t* value) = 0;
    virtual VxStatus RegisterWriteBits(std::uint32_t address, std::uint32_t firstBit,
                                       std::uint32_t lastBit, std::uint8_t value) = 0;
    virtual VxStatus RegisterReadBit(std::uint32_t address, std::uint32_t bit,
                                     std::uint8_t* value) = 0;
    virtual VxStatus RegisterWriteBit(std::uint32_t address, std::uint32_t bit,
                                      std::uint8_t value) = 0;
    virtual VxStatus RegisterSetBit(std::uint32_t address, std::uint32_t bit) = 0;
    virtual VxStatus RegisterClearBit(std::uint32_t address, std::uint32_t bit) = 0;
    virtual VxStatus MemoryRead(std::int32_t memoryType, std::uint32_t options,
                                std::uint32_t address, std::uint32_t count, std::uint8_t* buffer,
                                std::uint32_t size, VxMemoryReport* report) = 0;
    virtual VxStatus MemoryWrite(std::int32_t memoryType, std::uint32_t options,
                                 std::uint32_t address, std::uint32_t count,
                                 const std::uint8_t* buffer, std::uint32_t size,
                                 VxMemoryReport* report) = 0;
    virtual VxStatus MemoryFill(std::int32_t memoryType, std::uint32_t address, std::uint32_t count,
                                std::uint8_t value) = 0;
    // For a write the buffer is only read.
    virtual VxStatus MemoryAccess(std::int32_t direction, std::int32_t memoryType,
                                  std::uint32_t options, std::uint32_t address, std::uint32_t count,
                                  std::uint8_t* buffer, std::uint32_t size,
                                  VxMemoryReport* report) = 0;
    // The report is an S37File in check mode and a VxMemoryReport otherwise.
    virtual VxStatus ApplyPatch(std::int32_t memoryType, std::uint32_t options,
                                const char16_t* path, const char* const* lines,
                                std::uint32_t lineCount, void* report) = 0;
    virtual VxStatus EepromPatch(std::uint32_t options, const char16_t* path,
                                 VxMemoryReport* report) = 0;
    virtual VxStatus EepromPatchBridgedDevice(std::uint32_t options, const char16_t* path,
                                              VxMemoryReport* report) = 0;
    virtual VxStatus CheckPatchFile(const char16_t* path, S37File* summary) = 0;
    virtual VxStatus DeviceGetManufacturerString(char16_t* buffer, std::uint32_t size) = 0;
    virtual VxStatus DeviceGetProductString(char16_t* buffer, std::uint32_t size) = 0;
    virtual VxStatus DeviceGetSerialNumberString(char16_t* buffer, std::uint32_t size) = 0;
    virtual VxStatus DeviceGetIndexedString(std::uint32_t index, char16_t* buffer,
                                            std::uint32_t size) = 0;
    virtual VxStatus DeviceGetFirmwareVersionShortString(char* buffer, std::uint32_t size) = 0;
    virtual VxStatus DeviceGetFirmwareVersionString(char* buffer, std::uint32_t size) = 0;
    virtual VxStatus DeviceGetPatchVersionString(char* buffer, std::uint32_t size) = 0;
    virtual VxStatus DeviceGetChipVersionString(char* buffer, std::uint32_t size) = 0;
    virtual VxStatus DeviceGetChipCodeString(char* buffer, std::uint32_t size) = 0;
    virtual VxStatus DeviceGetFirmwareInfoString(char* buffer, std::uint32_t size) = 0;
    virtual VxStatus DeviceGetFirmwareVersion(VxVersion* version) = 0;
    virtual VxStatus DeviceGetPatchVersion(VxVersion* version) = 0;
    virtual VxStatus DeviceGetChipVersion(std::uint8_t* version) = 0;
    virtual VxStatus DeviceGetChipId(std::uint32_t* id) = 0;
    virtual VxStatus DeviceGetConfiguration(std::uint8_t* configuration) = 0;
    virtual std::int32_t IsMemoryWritable(std::int32_t memoryType) = 0;
    virtual std::int32_t DeviceHasBridgedDevice() = 0;
    virtual std::int32_t DeviceIsSoftwareResetEnabled() = 0;
    virtual std::int32_t GetConfigValue(std::int32_t index) = 0;
    virtual VxStatus DeviceWriteReport(const std::uint8_t* buffer, std::uint32_t length,
                                       std::uint32_t* written) = 0;
    virtual VxStatus ReadInputReport(std::uint32_t interfaceIndex, std::uint8_t reportId,
                                     std::uint8_t* buffer, std::uint32_t length,
                                     std::uint32_t* read) = 0;
    virtual VxStatus DeviceReadReport(std::uint8_t reportId, std::uint8_t* buffer,
                                      std::uint32_t length, std::uint32_t* read) = 0;
    virtual VxStatus DeviceGetInputReport(platform::HidHandle device, std::uint8_t* buffer,
                                          std::uint32_t length) = 0;
    virtual ~IVxAudioHidDev() = default;
};

// Optional interfaces, obtained by name with QueryInterface.

struct VxCommandFrame;
struct SfsFlashInfo;

// Raw report data of the VX6620's command channel (output and input report 1).
class IVxAudioHidDevIO : public IVxAudioBase {
  public:
    // Sends the bytes in output reports of 60 data bytes each.
    virtual VxStatus IoWrite(const void* data, std::uint32_t length) = 0;
    // Fetches the current input report and copies its 60 data bytes (size at least 60).
    virtual VxStatus IoRead(void* buffer, std::uint32_t size) = 0;

  protected:
    ~IVxAudioHidDevIO() = default;
};

// Transactions with the devices on the chip's I2C bus: 7-bit device addresses, 16-bit register
// addresses, 1 to 32 bytes a transaction.
class IVxAudioHidDevI2C : public IVxAudioBase {
  public:
    virtual VxStatus I2cConfigure(std::int32_t firstOption, std::int32_t secondOption) = 0;
    virtual VxStatus I2cWrite(std::uint8_t deviceAddress, std::uint16_t registerAddress,
                              const std::uint8_t* buffer, std::uint32_t count) = 0;
    virtual VxStatus I2cRead(std::uint8_t deviceAddress, std::uint16_t registerAddress,
                             std::uint8_t* buffer, std::uint32_t count) = 0;

    // One byte, through I2cRead and I2cWrite of whatever class implements them.
    virtual VxStatus I2cReadByte(std::uint8_t deviceAddress, std::uint16_t registerAddress,
                                 std::uint8_t* value) {
        return I2cRead(deviceAddress, registerAddress, value, 1);
    }
    virtual VxStatus I2cWriteByte(std::uint8_t deviceAddress, std::uint16_t registerAddress,
                                  std::uint8_t value) {
        return I2cWrite(deviceAddress, registerAddress, &value, 1);
    }

  protected:
    ~IVxAudioHidDevI2C() = default;
};

// One firmware command and its reply. The reply (60 bytes) and the firmware's error code are
// stored when asked for, also after a failure.
class IVxAudioHidDevSendCmd : public IVxAudioBase {
  public:
    virtual VxStatus SendCommand(const VxCommandFrame* command, VxCommandFrame* reply,
                                 std::int32_t* firmwareCode) = 0;

  protected:
    ~IVxAudioHidDevSendCmd() = default;
};

// The SPI flash behind the VX6620's firmware, reached through the firmware's tunnel. Addresses
// are flash byte addresses; counts are multiples of 4 (data moves in 32-bit words). The report
// arguments are accepted and not used.
class IVxAudioHidDevSpimem : public IVxAudioBase {
  public:
    // Negotiates the tunnel's buffer size: from *bufferSize (64 when null) down in steps of
    // `step` (a quarter of the start when 0) until the firmware accepts one.
    virtual VxStatus SpimemOpen(std::uint32_t* bufferSize, std::uint32_t step) = 0;
    virtual VxStatus SpimemClose() = 0;
    virtual VxStatus SpimemRead(std::uint32_t address, std::uint32_t count, std::uint8_t* buffer,
                                std::uint32_t size, VxMemoryReport* report) = 0;
    virtual VxStatus SpimemWrite(std::uint32_t address, std::uint32_t count,
                                 const std::uint8_t* data, std::uint32_t size,
                                 VxMemoryReport* report) = 0;
    // Erases the 4096-byte block and writes it.
    virtual VxStatus SpimemWriteBlock(std::uint32_t block, const std::uint8_t* data,
                                      std::uint32_t size, VxMemoryReport* report) = 0;
    virtual VxStatus SpimemEraseBlock(std::uint32_t block) = 0;
    virtual VxStatus SpimemProtect(std::uint32_t protect) = 0;
    // The flash size in bytes from its JEDEC identifier, or -1.
    virtual std::int32_t SpimemSize() = 0;
    // The layout of the file system in the flash, read once and cached.
    virtual VxStatus SpimemInfo(SfsFlashInfo* info) = 0;

  protected:
    ~IVxAudioHidDevSpimem() = default;
};

// Files of the VESK file system in the flash, by 32-bit file ID. The low two bits of `flags`
// choose the area: 1 the files area, 2 the storage area. A file's bytes follow its 12-byte item
// header; files are whole blocks. A new file (SfsCreateFile) is written from its start and
// becomes visible, replacing an older file of its ID, when it is closed; an existing file
// (SfsOpenFile) is read. Up to 8 files are open at once in the whole process.
class IVxAudioHidDevSfs : public IVxAudioBase {
  public:
    virtual VxStatus SfsCreateFile(std::uint32_t flags, std::uint32_t fileId, std::uint32_t blocks,
                                   std::uint32_t* index) = 0;
    virtual VxStatus SfsOpenFile(std::uint32_t flags, std::uint32_t fileId,
                                 std::uint32_t* index) = 0;
    virtual VxStatus SfsWriteFile(std::uint32_t index, const std::uint8_t* data, std::uint32_t size,
                                  std::uint32_t* written) = 0;
    virtual VxStatus SfsReadFile(std::uint32_t index, std::uint8_t* buffer, std::uint32_t size,
                                 std::uint32_t* read) = 0;
    virtual VxStatus SfsReserved1(std::uint32_t, std::uint32_t) { return VXSTATUS_NOT_IMPLEMENTED; }
    virtual VxStatus SfsCloseFile(std::uint32_t index) = 0;
    virtual VxStatus SfsReserved2(std::uint32_t, std::uint32_t) { return VXSTATUS_NOT_IMPLEMENTED; }
    virtual VxStatus SfsReserved3(std::uint32_t) { return VXSTATUS_NOT_IMPLEMENTED; }

  protected:
    ~IVxAudioHidDevSfs() = default;
};

// Byte registers of the device behind a bridge (16-bit register numbers). Handed directly to
// the code that patches such a device, never by name. Every byte access reports to the
// transfer callback, which can stop a block operation.
class IVxDevRegIO : public IVxAudioBase {
  public:
    virtual VxStatus RegIoReadByte(std::uint32_t registerAddress, std::uint8_t* value) = 0;
    virtual VxStatus RegIoWriteByte(std::uint32_t registerAddress, std::uint8_t value) = 0;
    virtual VxStatus RegIoReadBlock(std::uint32_t firstRegister, std::uint32_t count,
                                    std::uint8_t* buffer) = 0;
    virtual VxStatus RegIoWriteBlock(std::uint32_t firstRegister, std::uint32_t count,
                                     const std::uint8_t* data) = 0;

  protected:
    ~IVxDevRegIO() = default;
};
