// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/DeviceMutex.h"
#include "platform/HidBackend.h"

// The records that cross the device library's boundary.

// The chip family of a device; selects the device class and its row of the device-type table.
using VxDeviceType = std::int32_t;
enum : VxDeviceType {
    VXDEV_ANY = -1,
    VXDEV_3140 = 0,
    VXDEV_441X = 1,
    VXDEV_447X = 2,
    VXDEV_446X = 3,
    VXDEV_455X = 4,
    VXDEV_6620 = 5,
};
namespace trelvane {

inline constexpr int kDeviceTypeCount = 6;

// An EepromPatch option of this library, beside write (0x01) and verify (0x02): make every check
// the upgrade makes before its first write, then stop with the status the upgrade would have
// met; nothing is written and no step that changes the device's state runs (a loader started,
// an application stopped).
inline constexpr std::uint32_t kPatchDryRun = 0x100;

}  // namespace trelvane

// Connect flag: the device answered as type 0 but carries the forced-type identifiers.
inline constexpr std::uint32_t VXCONNECT_FORCED_441X = 0x40;

// A firmware version fills all four numbers; a patch version the first three.
struct VxVersion {
    std::int32_t number[4];
};

namespace trelvane {

// One entry of the compare table of the last transfer.
struct CompareEntry {
    std::uint32_t mismatch;  // 0 or 1
    std::uint32_t address;
    std::uint8_t written;
    std::uint8_t readBack;
};

// One entry of the mismatch list kept by patch application.
struct MismatchEntry {
    std::uint32_t address;
    std::uint8_t expected;
    std::uint8_t actual;
};

inline constexpr std::size_t kReportDataBytes = 60;

}  // namespace trelvane

// The report of one memory operation. The caller sets `size` to the bytes it can receive; the
// library copies at most that many bytes of its own report.
struct VxMemoryReport {
    std::uint32_t size;
    std::uint32_t direction;  // 0 read, 1 write
    std::uint32_t memoryType;
    std::uint32_t bytesRequested;
    std::uint32_t bytesDone;
    std::uint32_t bytesRemaining;
    std::uint32_t verificationErrors;
    std::uint32_t bytesSkipped;
    std::uint32_t lastTransferBytes;
    std::uint32_t mismatchesFound;
    std::uint32_t mismatchesIgnored;
    std::uint32_t firstAddress;
    std::uint32_t lastAddress;
    std::uint32_t verified;
    std::uint8_t data[trelvane::kReportDataBytes];
    trelvane::CompareEntry compare[trelvane::kReportDataBytes];
    trelvane::MismatchEntry mismatches[trelvane::kReportDataBytes];
};
static_assert(sizeof(VxMemoryReport) == 1316, "the report keeps its size for every caller");

// (context, byte count, report or none) -> nonzero to stop the running operation.
using VxProgressCallback = std::int32_t (*)(void* context, std::uint32_t bytes,
                                            const VxMemoryReport* report);

// Access flags of a memory descriptor.
inline constexpr std::uint32_t VXMEMACC_READ = 0x01;
inline constexpr std::uint32_t VXMEMACC_WRITE = 0x02;
inline constexpr std::uint32_t VXMEMACC_REGISTER = 0x04;  // register framing

// Options of memory operations.
inline constexpr std::uint32_t VXMEM_VERIFY = 0x10;
inline constexpr std::uint32_t VXMEM_SUBFUNCTION = 0x0E;

// How a family frames requests for one memory type.
struct VxMemoryDescriptor {
    std::int32_t memoryType;
    std::uint32_t access;
    std::uint32_t lowestStart;
    std::uint32_t highestStart;
    std::uint32_t size;
    std::uint32_t highestEnd;
    std::uint8_t outputReportId;
    std::uint8_t inputReportId;
    std::uint8_t payloadBytes;
    std::uint8_t outputPayloadOffset;
    std::uint8_t inputPayloadOffset;
    std::uint32_t writePauseMs;
    std::uint32_t readPauseMs;
};

namespace trelvane {

inline constexpr int kMemoryTypes = 5;
using MemoryDescriptorTable = std::array<VxMemoryDescriptor, kMemoryTypes>;

}  // namespace trelvane

// Protocol flags of a device type.
inline constexpr std::uint32_t VXPROTO_FRAMING_MASK = 0x0F;
inline constexpr std::uint32_t VXPROTO_WRITE_ANSWERED = 0x10;
inline constexpr std::uint32_t VXPROTO_CHECKSUM = 0x20;
// A VX441x chip speaking the VX3140's reports (see VXCONNECT_FORCED_441X).
inline constexpr std::uint32_t VXPROTO_FORCED_441X = 0x40;

// One row of the device-type table.
struct VxDeviceTypeInfo {
    VxDeviceType deviceType;
    std::uint32_t protocolFlags;
    const trelvane::MemoryDescriptorTable*
        descriptors;  // none for families with their own protocol
    std::uint8_t writeBit;
    std::uint8_t memoryType3Bit;
    std::uint8_t eepromBit;
    std::uint16_t usagePage;
    std::uint16_t usage;
    std::uint16_t featureReportLength;
    std::uint16_t inputReportLength;
    std::uint16_t outputReportLength;
    const char16_t* signaturePrefix;
    std::uint32_t signatureLength;
    std::uint32_t signatureRequired;
};

// The EEPROM header block (26 bytes from EEPROM address 32), then the magic byte and size code.
struct VxEepromHeader {
    std::uint8_t block[26];
    std::uint8_t magic;
    std::uint8_t sizeCode;
};

// One opened HID interface of a device. Handles are the HID backend's; only the record with
// which the object was created holds the device mutex. Reports complete through the backend's
// own signalling, so no separate I/O event is kept.
struct VxHidInterfaceInfo {
    VxDeviceType deviceType = VXDEV_ANY;
    std::uint32_t connectFlags = 0;
    std::u16string devicePath;  // empty when absent
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
    platform::HidCaps caps;  // usage page, usage, report lengths and the ten counts
    platform::HidHandle deviceHandle = platform::kInvalidHidHandle;
    platform::HidHandle writeHandle = platform::kInvalidHidHandle;
    platform::HidHandle readHandle = platform::kInvalidHidHandle;
    std::shared_ptr<platform::DeviceMutex> mutex;
};

namespace trelvane {

inline constexpr int kMaxInterfaces = 4;
inline constexpr int kConfigValues = 36;

}  // namespace trelvane
