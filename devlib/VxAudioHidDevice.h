// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "devlib/IVxAudioHidDev.h"
#include "devlib/s37/PatchImage.h"
#include "devlib/s37/S37File.h"
#include "devlib/s37/S37Reader.h"

// The base of every device class: implements the whole device interface with the behaviour the
// families share, and holds the shared state. Family classes override the few operations that
// differ. Used alone, without a device, it only checks patch files.
//
// Its implementation lies in one file per part: VxAudioHidDeviceObject.cpp (object model),
// VxAudioHidDeviceTransport.cpp (report I/O and the device mutex), VxAudioHidDeviceMemory.cpp
// (memory and register transfers), VxAudioHidDeviceEeprom.cpp, VxAudioHidDeviceIdentity.cpp
// and VxAudioHidDevicePatch.cpp.
class VxAudioHidDevice : public IVxAudioHidDev {
  public:
    VxAudioHidDevice();
    ~VxAudioHidDevice() override;

    VxAudioHidDevice(const VxAudioHidDevice&) = delete;
    VxAudioHidDevice& operator=(const VxAudioHidDevice&) = delete;

    // IVxAudioBase
    void* QueryInterface(const char* name) override;
    std::int32_t AddRef() override;
    std::int32_t Release() override;

    // Object model
    VxStatus DeviceGetHidInfo(VxHidInterfaceInfo* info) override;
    VxStatus DeviceGetHidInfoByIndex(std::int32_t index, VxHidInterfaceInfo* info) override;
    VxStatus DeviceAddHidInterface(const VxHidInterfaceInfo* info) override;
    VxStatus EepromGetHeader(std::uint8_t* header) override;
    const char16_t* DeviceGetPath() override;
    VxStatus DeviceSoftwareReset() override;
    VxProgressCallback SetProgressCallback(void* context, VxProgressCallback callback) override;
    VxProgressCallback SetTransferCallback(void* context, VxProgressCallback callback) override;
    std::int32_t EepromGetSize() override;
    VxStatus EepromPrepareForPatch() override;
    std::int32_t EepromGetStorageSize() override;
    std::int32_t EepromGetStorageAddress() override;
    std::int32_t IsMemoryWritable(std::int32_t memoryType) override;
    std::int32_t DeviceHasBridgedDevice() override;
    std::int32_t DeviceIsSoftwareResetEnabled() override;
    std::int32_t GetConfigValue(std::int32_t index) override;

    // Memory and registers
    VxStatus EepromRead(std::uint32_t address, std::uint32_t count, std::uint8_t* buffer,
                        std::uint32_t size, VxMemoryReport* report) override;
    VxStatus EepromWrite(std::uint32_t address, std::uint32_t count, const std::uint8_t* buffer,
                         std::uint32_t size, VxMemoryReport* report) override;
    VxStatus RegisterRead(std::uint32_t address, std::uint32_t count, std::uint8_t* buffer,
                          std::uint32_t size, VxMemoryReport* report) override;
    VxStatus RegisterWrite(std::uint32_t address, std::uint32_t count, const std::uint8_t* buffer,
                           std::uint32_t size, VxMemoryReport* report) override;
    VxStatus RegisterReadByte(std::uint32_t address, std::uint8_t* value) override;
    VxStatus RegisterWriteByte(std::uint32_t address, std::uint8_t value) override;
    VxStatus RegisterReadWord(std::uint32_t address, std::uint16_t* value) override;
    VxStatus RegisterWriteWord(std::uint32_t address, std::uint16_t value) override;
    VxStatus RegisterAccessBitField(std::int32_t direction, std::uint32_t address,
                                    std::uint32_t width, std::uint32_t firstBit,
                                    std::uint32_t lastBit, std::uint32_t* value) override;
    VxStatus RegisterReadBits(std::uint32_t address, std::uint32_t firstBit, std::uint32_t lastBit,
                              std::uint8_t* value) override;
    VxStatus RegisterWriteBits(std::uint32_t address, std::uint32_t firstBit, std::uint32_t lastBit,
                               std::uint8_t value) override;
    VxStatus RegisterReadBit(std::uint32_t address, std::uint32_t bit,
                             std::uint8_t* value) override;
    VxStatus RegisterWriteBit(std::uint32_t address, std::uint32_t bit,
                              std::uint8_t value) override;
    VxStatus RegisterSetBit(std::uint32_t address, std::uint32_t bit) override;
    VxStatus RegisterClearBit(std::uint32_t address, std::uint32_t bit) override;
    VxStatus MemoryRead(std::int32_t memoryType, std::uint32_t options, std::uint32_t address,
                        std::uint32_t count, std::uint8_t* buffer, std::uint32_t size,
                        VxMemoryReport* report) override;
    VxStatus MemoryWrite(std::int32_t memoryType, std::uint32_t options, std::uint32_t address,
                         std::uint32_t count, const std::uint8_t* buffer, std::uint32_t size,
                         VxMemoryReport* report) override;
    VxStatus MemoryFill(std::int32_t memoryType, std::uint32_t address, std::uint32_t count,
                        std::uint8_t value) override;
    VxStatus MemoryAccess(std::int32_t direction, std::int32_t memoryType, std::uint32_t options,
                          std::uint32_t address, std::uint32_t count, std::uint8_t* buffer,
                          std::uint32_t size, VxMemoryReport* report) override;

    // Report transport
    VxStatus DeviceWriteReport(const std::uint8_t* buffer, std::uint32_t length,
                               std::uint32_t* written) override;
    VxStatus ReadInputReport(std::uint32_t interfaceIndex, std::uint8_t reportId,
                             std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t* read) override;
    VxStatus DeviceReadReport(std::uint8_t reportId, std::uint8_t* buffer, std::uint32_t length,
                              std::uint32_t* read) override;
    VxStatus DeviceGetInputReport(platform::HidHandle device, std::uint8_t* buffer,
                                  std::uint32_t length) override;

    // Operations that come with the EEPROM, identity and patch features.
    VxStatus EepromReadWord(std::uint32_t address, std::uint16_t* value) override;
    VxStatus EepromReadUsbString(std::uint32_t address, char16_t* buffer,
                                 std::uint32_t size) override;
    VxStatus EepromReadString(std::uint32_t address, char* buffer, std::uint32_t size) override;
    VxStatus EepromReadUsbStringByPointer(std::uint32_t pointerAddress, char16_t* buffer,
                                          std::uint32_t size) override;
    VxStatus EepromWriteUsbString(std::uint32_t pointerAddress, std::uint32_t stringAddress,
                                  const char16_t* text) override;
    VxStatus EepromReadSerialNumber(char16_t* buffer, std::uint32_t size) override;
    VxStatus EepromWriteSerialNumber(const char16_t* text, std::uint32_t descriptorLength,
                                     const S37File* layout) override;
    VxStatus EepromContentsOperation(std::int32_t operation, const char16_t* path) override;
    VxStatus EepromReadStorage(std::uint32_t offset, std::uint32_t count, std::uint8_t* buffer,
                               std::uint32_t size, VxMemoryReport* report) override;
    VxStatus EepromWriteStorage(std::uint32_t offset, std::uint32_t count,
                                const std::uint8_t* buffer, std::uint32_t size,
                                VxMemoryReport* report) override;
    VxStatus ApplyPatch(std::int32_t memoryType, std::uint32_t options, const char16_t* path,
                        const char* const* lines, std::uint32_t lineCount, void* report) override;
    VxStatus EepromPatch(std::uint32_t options, const char16_t* path,
                         VxMemoryReport* report) override;
    VxStatus EepromPatchBridgedDevice(std::uint32_t options, const char16_t* path,
                                      VxMemoryReport* report) override;
    VxStatus CheckPatchFile(const char16_t* path, S37File* summary) override;
    VxStatus DeviceGetManufacturerString(char16_t* buffer, std::uint32_t size) override;
    VxStatus DeviceGetProductString(char16_t* buffer, std::uint32_t size) override;
    VxStatus DeviceGetSerialNumberString(char16_t* buffer, std::uint32_t size) override;
    VxStatus DeviceGetIndexedString(std::uint32_t index, char16_t* buffer,
                                    std::uint32_t size) override;
    VxStatus DeviceGetFirmwareVersionShortString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetFirmwareVersionString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetPatchVersionString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetChipVersionString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetChipCodeString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetFirmwareInfoString(char* buffer, std::uint32_t size) override;
    VxStatus DeviceGetFirmwareVersion(VxVersion* version) override;
    VxStatus DeviceGetPatchVersion(VxVersion* version) override;
    VxStatus DeviceGetChipVersion(std::uint8_t* version) override;
    VxStatus DeviceGetChipId(std::uint32_t* id) override;
    VxStatus DeviceGetConfiguration(std::uint8_t* configuration) override;

    // Library-internal steps, used by the families and their protocols.
    VxStatus WriteOutputReport(const std::uint8_t* buffer, std::uint32_t length,
                               std::uint32_t* written, std::uint32_t pauseMs);
    VxStatus AcquireDeviceMutex();
    VxStatus ReleaseDeviceMutex();
    // Reads and drops the input reports waiting on interface 0 before a request goes out.
    void DiscardStaleInput();

    // Changes a configuration value; returns the old one, or -1 (and changes nothing) for an
    // index above 35.
    std::int32_t SetConfigValue(std::int32_t index, std::int32_t value);

    VxDeviceType DeviceType() const { return deviceType_; }

    // Construction is over: a transfer that fails from now on is no longer a detection fault.
    void EndDetection() { detecting_ = false; }
    // The first transfer failure while the object found out what the device is (the device did
    // not answer, or left); 0 when detection heard every answer. What detection then concluded
    // (EEPROM size, chip revision) is not the device's word, and a file is not judged by it.
    VxStatus DetectionFault() const { return detectionFault_; }
    std::int32_t InterfaceCount() const { return interfaceCount_; }

    // Bound on re-sending a report whose completion did not arrive within the write time-out,
    // and on reading again after a read completed with an error that may pass.
    static constexpr int kMaxWriteResends = 10;
    static constexpr int kMaxReadErrorRounds = 10;
    // How long interface 0 must stay quiet after a read gave up before the next request: an
    // answer that arrives up to this long after its read gave up is dropped, not taken for the
    // next request's.
    static constexpr std::int32_t kLateAnswerWindowMs = 1000;

  protected:
    // Run by every family constructor before anything else.
    void DeviceInit(VxDeviceType type, std::uint32_t connectFlags, const VxHidInterfaceInfo& info);

    VxMemoryDescriptor& Descriptor(std::int32_t memoryType) {
        return descriptors_[static_cast<std::size_t>(memoryType)];
    }

    std::int32_t eepromSize_ = -1;
    std::int32_t eepromStorageSize_ = -1;
    std::int32_t eepromStorageAddress_ = -1;
    std::int32_t softwareResetEnabled_ = 0;
    std::array<VxHidInterfaceInfo, trelvane::kMaxInterfaces> interfaces_{};
    trelvane::MemoryDescriptorTable descriptors_{};
    VxDeviceTypeInfo typeRow_{};
    VxEepromHeader eepromHeader_{};
    std::int32_t readAttemptLimit_ = 1000;
    std::int32_t readTimeoutMs_ = 100;
    std::int32_t writeTimeoutMs_ = 100;
    std::int32_t writeRetries_ = 5;
    std::int32_t writeRetryPauseMs_ = 1;
    std::array<std::uint8_t, 62> i2cOutputReport_{};
    std::array<std::uint8_t, 62> i2cInputReport_{};
    VxProgressCallback progressCallback_ = nullptr;
    VxProgressCallback transferCallback_ = nullptr;
    void* callbackContext_ = nullptr;
    std::array<std::int32_t, trelvane::kConfigValues> config_{};
    VxDeviceType deviceType_ = VXDEV_ANY;
    std::int32_t interfaceCount_ = 0;
    bool answerOutstanding_ = false;  // a read of interface 0 gave up; its answer may still come
    bool detecting_ = true;
    VxStatus detectionFault_ = VXSTATUS_OK;
    // What patch application keeps between the passes over one file.
    trelvane::PatchImage patchImage_;

    // Detects the EEPROM and reads what the device object keeps of it; run at construction by
    // every family but the VX6620. A failure leaves the EEPROM values unknown.
    VxStatus AutoConfigure();

    // Steps of the families' EepromPatch (devlib/s37/EepromPatchSteps.cpp).

    // What a write or verify finds in the EEPROM when it starts: byte 0 and the header block.
    struct EepromStart {
        std::uint8_t magic = 0;
        std::uint8_t sizeCode = 0;
        std::array<std::uint8_t, 26> header{};
    };
    VxStatus ReadEepromStart(EepromStart& start);
    // Whether the serial-number decisions may read the header block: always over valid
    // contents or one whose serial number an interrupted upgrade kept; over contents an
    // interrupted upgrade left otherwise only when the descriptor the header points at is whole
    // (type 3, even length, printable text, inside the EEPROM). Reads that descriptor.
    bool SerialHeaderTrusted(const EepromStart& start, std::int32_t eepromSize);
    // The EEPROM size a checked file is measured against; for an EEPROM whose contents are not
    // valid, the size its file, its chip or its own size code tells (-1 when none does).
    VxStatus PatchEepromSize(std::int32_t& size);
    VxStatus ChipEepromSize(std::int32_t& size);
    // An operation that relies on what detection found refused before it starts when detection
    // did not hear the device: its transport status, logged under the operation's name; 0
    // otherwise.
    VxStatus RefuseAfterDetectionFault(const char* operation);
    // Remembers a transfer that failed for want of the device's answer while it is detected.
    void NoteTransportFault(VxStatus status);
    VxStatus WriteMagicByte(std::uint8_t value);
    // Keeps the device's serial-number descriptor that the header points at from being written
    // over (a file that moves the descriptor); nothing when it lies outside the EEPROM.
    VxStatus KeepSerialNumberInPlace(const std::array<std::uint8_t, 26>& header,
                                     std::int32_t eepromSize);

    // How the header fields the decisions read (41-43, 56-57) and byte 0 end. A write holds
    // them back while the file goes in and sets them afterwards, in an order that the markers
    // of EepromLayout.h tell apart.
    struct HeaderEnd {
        const EepromStart* start = nullptr;
        bool keepSerial = false;             // 43 and 56-57 keep the EEPROM's values
        bool initApplicationStatus = false;  // 43 ends 0
        bool initLayoutSignature = false;    // 41-42 end 0 where the file has no bytes
        std::uint8_t finalMagic = 0x4C;
        // Where the file carries no size code, byte 1 is made to hold this size's (0: left).
        std::int32_t eepromSize = 0;
    };
    // Write: the file with byte 0 and the header fields held back (plus the serial number's
    // ranges when `protect`); verify: the file compared, with those ranges when `protect`.
    VxStatus ApplyPatchHoldingHeader(std::uint32_t options, bool protect, const char16_t* path,
                                     VxMemoryReport* report);
    // After a write's file pass: the header fields and byte 0, one marker step at a time.
    VxStatus FinishHeader(const HeaderEnd& end);
    // After a verify: contents that do not read as valid fail it.
    VxStatus CheckValidMarker(const EepromStart& start);

    // The upgrade and verify of the VX3140 and VX446x, whose EEPROM layout is marked "s"
    // (devlib/s37/LayoutFamilyPatch.cpp).
    struct LayoutPatchRules {
        VxDeviceType fileDeviceType;  // the DeviceType a file must be for
        bool prepares;                // EepromPrepareForPatch before a write (the loader)
        bool writesSizeCode;          // EEPROM byte 1 after the file
    };
    VxStatus EepromPatchWithLayout(const LayoutPatchRules& rules, std::uint32_t options,
                                   const char16_t* path, VxMemoryReport* report);

  private:
    struct Transfer;
    VxStatus ReadMagicAndSizeCode(const char* when);
    VxStatus TestEepromWrite();
    void ClassifyEeprom();
    void FindStorageArea();
    VxStatus CheckFirmwareSizeCode();
    VxStatus CheckStorageRange(std::uint32_t offset, std::uint32_t count) const;
    VxStatus FindSerialTemplate(const S37File* layout, std::uint16_t* address,
                                std::uint8_t* templateLength);
    VxStatus RewriteSerialNumber(std::uint16_t address, const char16_t* text,
                                 std::uint8_t textBytes);
    std::int32_t RestoreSizeFromImage(std::FILE* file);
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;
    VxStatus WriteVerified(std::uint32_t address, std::uint8_t* data, std::uint32_t count);
    VxStatus ReadBackWhole(const std::uint8_t* expected, std::uint32_t count);
    trelvane::S37ReadResult ReadPatchSource(const char16_t* path, const char* const* lines,
                                            std::uint32_t lineCount, std::uint32_t options,
                                            trelvane::S37RecordHandler& handler);
    VxStatus TransferContents(std::int32_t operation, const std::filesystem::path& name, File& file,
                              std::int32_t size);
    VxStatus ReadConfiguredRegisters(std::int32_t index, std::span<std::uint8_t> bytes);
    VxStatus ReadUsbString(platform::HidString which, std::uint32_t index, char16_t* buffer,
                           std::uint32_t size, const char* callName);
    VxProgressCallback InstallCallback(VxProgressCallback& slot, void* context,
                                       VxProgressCallback callback);
    VxStatus CheckMemoryAccess(std::int32_t direction, std::int32_t memoryType,
                               std::uint32_t address, std::uint32_t count,
                               const std::uint8_t* buffer, std::uint32_t size) const;
    VxStatus TransferChunk(Transfer& transfer);
    std::int32_t DeriveChipNumberAddress();

    std::atomic<std::int32_t> references_{1};
};

namespace trelvane {

// Compares interface names as the library does: ASCII letters without regard to case.
bool InterfaceNameEquals(const char* name, const char* expected);

}  // namespace trelvane

// True when the text (up to `count` characters or its terminator) can be a serial number:
// printable ASCII without commas, at most 126 characters.
bool CheckSerialNumberText(const char16_t* text, std::uint32_t count);
