// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "devlib/VxAudioHidDevice.h"
#include "devlib/flash/SfsFlashInfo.h"
#include "devlib/flash/SfsOpenFiles.h"
#include "devlib/flash/SfsUpgrade.h"
#include "devlib/flash/VxCommandFrame.h"
#include "devlib/s37/VxAudioHidDev441x.h"

// VX6620 devices: flash-based, driven by firmware commands (a frame in output report 1, the
// reply polled as input report 1), with optional interfaces for raw I/O, I2C, commands, SPI
// memory and the VESK file system that all share the object's reference count.
//
// The implementation lies in one file per part: VxAudioHidDev6620.cpp (object, configuration,
// identity), Vx6620Commands.cpp (the command channel), Vx6620Memory.cpp (memory and register
// access) and Vx6620Spimem.cpp (the SPI flash tunnel).
class VxAudioHidDev6620 : public VxAudioHidDevice,
                          public IVxAudioHidDevIO,
                          public IVxAudioHidDevI2C,
                          public IVxAudioHidDevSendCmd,
                          public IVxAudioHidDevSpimem,
                          public IVxAudioHidDevSfs,
                          public IVxDevRegIO {
  public:
    VxAudioHidDev6620(std::uint32_t connectFlags, const VxHidInterfaceInfo& info);
    ~VxAudioHidDev6620() override;

    // IVxAudioBase, shared by the object and its interfaces.
    void* QueryInterface(const char* name) override;
    std::int32_t AddRef() override { return VxAudioHidDevice::AddRef(); }
    std::int32_t Release() override { return VxAudioHidDevice::Release(); }

    // IVxAudioHidDevIO and IVxAudioHidDevSendCmd
    VxStatus IoWrite(const void* data, std::uint32_t length) override;
    VxStatus IoRead(void* buffer, std::uint32_t size) override;
    VxStatus SendCommand(const VxCommandFrame* command, VxCommandFrame* reply,
                         std::int32_t* firmwareCode) override;

    // IVxAudioHidDevI2C: one byte per transaction, whatever the count, through the two
    // channels (0 reads, 1 writes) that AutoConfigure pointed at the codec.
    VxStatus I2cConfigure(std::int32_t firstOption, std::int32_t secondOption) override;
    VxStatus I2cWrite(std::uint8_t deviceAddress, std::uint16_t registerAddress,
                      const std::uint8_t* buffer, std::uint32_t count) override;
    VxStatus I2cRead(std::uint8_t deviceAddress, std::uint16_t registerAddress,
                     std::uint8_t* buffer, std::uint32_t count) override;
    std::int32_t DeviceHasBridgedDevice() override;
    VxStatus EepromPatchBridgedDevice(std::uint32_t options, const char16_t* path,
                                      VxMemoryReport* report) override;

    // IVxAudioHidDevSpimem
    VxStatus SpimemOpen(std::uint32_t* bufferSize, std::uint32_t step) override;
    VxStatus SpimemClose() override;
    VxStatus SpimemRead(std::uint32_t address, std::uint32_t count, std::uint8_t* buffer,
                        std::uint32_t size, VxMemoryReport* report) override;
    VxStatus SpimemWrite(std::uint32_t address, std::uint32_t count, const std::uint8_t* data,
                         std::uint32_t size, VxMemoryReport* report) override;
    VxStatus SpimemWriteBlock(std::uint32_t block, const std::uint8_t* data, std::uint32_t size,
                              VxMemoryReport* report) override;
    VxStatus SpimemEraseBlock(std::uint32_t block) override;
    VxStatus SpimemProtect(std::uint32_t protect) override;
    std::int32_t SpimemSize() override;
    VxStatus SpimemInfo(SfsFlashInfo* info) override;

    // IVxAudioHidDevSfs
    VxStatus SfsCreateFile(std::uint32_t flags, std::uint32_t fileId, std::uint32_t blocks,
                           std::uint32_t* index) override;
    VxStatus SfsOpenFile(std::uint32_t flags, std::uint32_t fileId, std::uint32_t* index) override;
    VxStatus SfsWriteFile(std::uint32_t index, const std::uint8_t* data, std::uint32_t size,
                          std::uint32_t* written) override;
    VxStatus SfsReadFile(std::uint32_t index, std::uint8_t* buffer, std::uint32_t size,
                         std::uint32_t* read) override;
    VxStatus SfsCloseFile(std::uint32_t index) override;

    // Flash bytes at any address and of any count: the whole words that cover them go over the
    // wire, a write with 0xFF around the data (which leaves those bytes as they are, a flash
    // write only clearing bits). The write protection is the caller's.
    VxStatus SpimemReadBytes(std::uint32_t address, std::uint8_t* buffer, std::uint32_t count);
    VxStatus SpimemWriteBytes(std::uint32_t address, const std::uint8_t* data, std::uint32_t count);

    // The files of an area (flags as for SfsOpenFile), and a file deleted.
    struct SfsFileEntry {
        std::uint32_t fileId;
        std::uint16_t firstBlock;
        std::uint16_t blocks;
        std::uint32_t bytes;  // what the file holds: its blocks less the item header
    };
    VxStatus SfsListFiles(std::uint32_t flags,
                          const std::function<void(const SfsFileEntry&)>& visit);
    VxStatus SfsRemoveFile(std::uint32_t flags, std::uint32_t fileId);
    // The blocks of an open file (a new file may get a larger free chunk than it asked for); 0
    // for an index that is not open.
    std::uint16_t SfsFileBlocks(std::uint32_t index) const;

    // IVxDevRegIO
    VxStatus RegIoReadByte(std::uint32_t registerAddress, std::uint8_t* value) override;
    VxStatus RegIoWriteByte(std::uint32_t registerAddress, std::uint8_t value) override;
    VxStatus RegIoReadBlock(std::uint32_t firstRegister, std::uint32_t count,
                            std::uint8_t* buffer) override;
    VxStatus RegIoWriteBlock(std::uint32_t firstRegister, std::uint32_t count,
                             const std::uint8_t* data) override;

    // The flash is this family's EEPROM.
    VxStatus EepromRead(std::uint32_t address, std::uint32_t count, std::uint8_t* buffer,
                        std::uint32_t size, VxMemoryReport* report) override;
    VxStatus EepromWrite(std::uint32_t address, std::uint32_t count, const std::uint8_t* buffer,
                         std::uint32_t size, VxMemoryReport* report) override;
    std::int32_t IsMemoryWritable(std::int32_t memoryType) override;
    VxStatus EepromWriteSerialNumber(const char16_t* text, std::uint32_t descriptorLength,
                                     const S37File* layout) override;

    // Upgrade and verify of the flash from an SFS image.
    VxStatus EepromPrepareForPatch() override;
    VxStatus EepromPatch(std::uint32_t options, const char16_t* path,
                         VxMemoryReport* report) override;

    // Identity from the firmware's commands.
    VxStatus DeviceGetFirmwareVersion(VxVersion* version) override;
    VxStatus DeviceGetFirmwareVersionString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetFirmwareVersionShortString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetPatchVersion(VxVersion* version) override;
    VxStatus DeviceGetChipVersion(std::uint8_t* version) override;
    VxStatus DeviceGetChipId(std::uint32_t* id) override;
    VxStatus DeviceGetChipCodeString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetFirmwareInfoString(char* buffer, std::uint32_t size) override;

    // One 32-bit word of memory type 0 (the flash) or 1 (chip memory).
    VxStatus MemoryReadDword(std::int32_t memoryType, std::uint32_t address, std::uint32_t* value);

    // Bounds of the command channel: polls for a reply, and how many before a warning.
    static constexpr int kMaxReplyPolls = 1000;
    static constexpr int kQuietPolls = 10;

    // One I2C channel of the firmware: mode and flag are passed through (always 0 here).
    struct VxI2cChannelConfig {
        std::uint32_t channel;
        std::uint32_t mode;
        std::uint32_t writeLength;  // the register address, and the data byte on the write channel
        std::uint32_t readLength;
        std::uint32_t deviceAddress;
        std::uint32_t flag;
        std::uint32_t addressWidth;  // bytes of the register address, 1 to 3
        std::uint32_t clockHz;
        std::uint32_t configured;
    };

  private:
    // Finds out what the firmware offers; run once by the constructor.
    VxStatus AutoConfigure();
    bool Probe(trelvane::FwCommand command);
    std::int32_t FlashSizeFromHeaders();

    // Sends a command that carries no reply the caller needs.
    VxStatus Command(const VxCommandFrame& command, VxCommandFrame* reply = nullptr,
                     std::int32_t* firmwareCode = nullptr);
    VxStatus PollReply(VxCommandFrame& reply, int& polls);
    static void LogFirmwareError(const VxCommandFrame& reply);

    VxStatus EnsureTunnelOpen();
    using ChunkStep =
        std::function<VxStatus(std::uint32_t address, std::uint32_t offset, std::uint32_t bytes)>;
    VxStatus MoveChunks(std::uint32_t address, std::uint32_t count, std::uint32_t size,
                        const void* buffer, const ChunkStep& step);
    VxStatus ReadChunk(std::uint32_t address, std::uint32_t bytes, std::uint8_t* buffer);
    VxStatus WriteChunk(std::uint32_t address, std::uint32_t bytes, const std::uint8_t* data);
    VxStatus SpimemReadBlock(std::uint32_t block, std::uint8_t* buffer, std::uint32_t size,
                             VxMemoryReport* report);
    bool BlockReadsErased(std::uint32_t block);
    VxStatus ReadActiveHeader(std::uint8_t (&header)[64], std::uint32_t& activePartition,
                              std::uint16_t& partitionMode);
    VxStatus ComputeFlashInfo(SfsFlashInfo& info);
    void LogFlashInfo() const;

    struct PatchRun;
    VxStatus PlanPatch(PatchRun& run, const char16_t* path, bool dryRun);
    VxStatus OpenPatchFile(PatchRun& run, const char16_t* path);
    VxStatus OpenTunnelForPatch(PatchRun& run);
    VxStatus RunPatchStep(PatchRun& run, std::uint32_t step);
    VxStatus CopyBlock(PatchRun& run, bool writeStep, std::uint16_t source, std::uint16_t target);
    VxStatus WritePatchBlock(PatchRun& run, std::uint16_t target);
    VxStatus VerifyPatchBlock(PatchRun& run, std::uint16_t target);
    VxStatus ValidateHeader(PatchRun& run, std::uint16_t block);
    VxStatus InvalidateHeader(PatchRun& run, std::uint16_t block);
    VxStatus CheckMagic(std::uint16_t block, std::uint32_t expected);
    VxStatus FinishPatch(PatchRun& run, VxStatus status);

    struct SfsItemHead {
        std::uint32_t magic;
        std::uint16_t length;
        std::uint32_t fileId;
    };
    struct FilePlacement {
        std::uint32_t first = 0;
        std::uint16_t length = 0;
        std::uint32_t endMarker = 0;  // the END or PADDING item moved behind the file, or 0
        std::uint16_t endLength = 0;  // a moved PADDING's new length
        std::uint16_t replacedFirst = 0;
        std::uint16_t replacedLength = 0;
    };
    VxStatus ReadItemHead(std::uint32_t block, SfsItemHead& head);
    VxStatus AreaStart(std::uint32_t flags, SfsFlashInfo& info, std::uint32_t& start);
    VxStatus PlaceFile(std::uint32_t start, const SfsFlashInfo& info, std::uint32_t fileId,
                       std::uint32_t blocks, FilePlacement& place);
    VxStatus WriteNewItem(const FilePlacement& place, std::uint32_t fileId);
    VxStatus MarkItem(std::uint32_t block, std::uint32_t magic);
    VxStatus DeleteFiles(std::uint32_t area, std::uint32_t fileId, std::uint32_t keep);
    VxStatus ForEachItem(std::uint32_t area,
                         const std::function<VxStatus(std::uint32_t, const SfsItemHead&)>& visit);

    VxStatus ConfigureI2cChannel(const VxI2cChannelConfig& config);
    VxStatus CheckI2cTransfer(std::uint32_t direction, const std::uint8_t* buffer,
                              std::uint32_t count) const;
    VxStatus I2cTransfer(std::uint32_t direction, std::uint16_t registerAddress,
                         std::uint8_t* buffer, std::uint32_t count);
    bool CodecAnswersAt(std::uint8_t address, bool& failed);
    void FindBridgedCodec();

    VxStatus ReportRegisterAccess(std::uint32_t direction, std::uint32_t registerAddress,
                                  std::uint8_t value, VxStatus status);

    VxI2cChannelConfig i2cChannel_[2]{};
    std::uint32_t tunnelBufferSize_ = 0;
    std::uint32_t spimemOpen_ = 0;
    std::unique_ptr<VxAudioHidDev441x> bridgedDevice_;  // the codec behind the I2C bridge
    std::uint32_t bridgedI2cAddress_ = 0;
    SfsFlashInfo flashInfo_{};
    std::uint32_t flashInfoValid_ = 0;
    trelvane::sfs::OpenFileTable openFiles_{};
    std::uint32_t i2cAvailable_ = 0;
    std::uint32_t spimemAvailable_ = 0;
    std::uint32_t memoryAccessAvailable_ = 0;
};
