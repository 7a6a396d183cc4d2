// SPDX-License-Identifier: MIT
// EEPROM operations of the device object: detection at construction (AutoConfigure), words,
// strings and USB string descriptors, the serial number, the storage area and whole-contents
// operations (save, restore, blank).

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "devlib/DeviceTables.h"
#include "devlib/EepromLayout.h"
#include "devlib/EepromSize.h"
#include "devlib/TextConvert.h"
#include "devlib/VxAudioHidDevice.h"
#include "devlib/VxLog.h"
#include "platform/FileOpen.h"
#include "platform/LastError.h"

namespace {

using namespace trelvane::layout;

using trelvane::config::Index;

constexpr std::uint32_t kCon = VXLOG_CON;
constexpr std::uint32_t kDetail = VXLOG_DETAIL;
constexpr std::uint32_t kError = VXLOG_ERROR;
constexpr std::uint32_t kSystemError = VXLOG_ERROR | VXLOG_OSERROR;

constexpr std::uint8_t kBlank = 0xFF;
constexpr std::uint32_t kStorageSizeAddress = 5;
constexpr std::uint32_t kTestAddress = 43;  // the application status byte
constexpr std::uint8_t kTestValue = 0x54;
constexpr std::uint8_t kUsbStringType = 3;

void LogValue(const char* label, std::int32_t value) {
    VxLogValue(kCon, label, value);
}

void LogText(const char* text) {
    VxLogText(kCon, "Base::AutoConfigure", text);
}

// The header block carries the layout fields the serial number lives in.
bool HasLayoutFields(const VxEepromHeader& header) {
    const std::uint8_t signature = header.block[kLayoutSignature];
    return (signature == 's' || signature == 'S') && header.block[kLayoutVersion] != 0;
}

std::uint16_t SerialAddress(const VxEepromHeader& header) {
    return static_cast<std::uint16_t>(header.block[kSerialAddress] |
                                      (header.block[kSerialAddress + 1] << 8));
}

}  // namespace

// Code 23 would be 2^31 bytes, which no signed 32-bit size holds: it counts as 0 like the codes
// above it.
std::int32_t EepromSizeFromCode(std::uint32_t code) {
    return code > 22 ? 0 : std::int32_t{1} << (code + 8);
}

std::uint32_t EepromCodeFromSize(std::uint32_t size) {
    std::uint32_t code = 0;
    for (std::uint32_t pages = size / 256; pages > 1; pages /= 2) {
        ++code;
    }
    return code;
}

// ---- Detection ----

VxStatus VxAudioHidDevice::AutoConfigure() {
    config_[Index::kEepromDetected] = 0;
    config_[Index::kEepromValid] = 0;
    eepromSize_ = -1;
    eepromStorageSize_ = -1;
    if (VxStatus status = ReadMagicAndSizeCode("initial"); status != VXSTATUS_OK) {
        return status;
    }
    if (eepromHeader_.magic == kBlank && eepromHeader_.sizeCode == kBlank &&
        IsMemoryWritable(0) != 0) {
        if (VxStatus status = TestEepromWrite(); status != VXSTATUS_OK) {
            return status;
        }
    }
    LogValue("Base::AutoConfigure:Eeprom.MagicByte (final)", eepromHeader_.magic);
    LogValue("Base::AutoConfigure:Eeprom.EeepromSizeCode (final)", eepromHeader_.sizeCode);
    ClassifyEeprom();
    if (config_[Index::kEepromValid] == 1) {
        VxStatus status = EepromRead(kHeaderAddress, sizeof eepromHeader_.block,
                                     eepromHeader_.block, sizeof eepromHeader_.block, nullptr);
        if (status != VXSTATUS_OK) {
            return status;
        }
    }
    if (VxStatus status = CheckFirmwareSizeCode(); status != VXSTATUS_OK) {
        return status;
    }
    VxVersion patch{};
    if (VxStatus status = DeviceGetPatchVersion(&patch); status != VXSTATUS_OK) {
        return status;
    }
    const bool patched = patch.number[0] != 0 || patch.number[1] != 0 || patch.number[2] != 0;
    config_[Index::kPatchPresent] = patched ? 1 : 0;
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDevice::ReadMagicAndSizeCode(const char* when) {
    std::array<std::uint8_t, 2> bytes{};
    VxStatus status = EepromRead(0, 2, bytes.data(), 2, nullptr);
    eepromHeader_.magic = bytes[0];
    eepromHeader_.sizeCode = bytes[1];
    if (when != nullptr) {
        char label[80];
        std::snprintf(label, sizeof label, "Base::AutoConfigure:Eeprom.MagicByte (%s)", when);
        LogValue(label, eepromHeader_.magic);
        std::snprintf(label, sizeof label, "Base::AutoConfigure:Eeprom.EeepromSizeCode (%s)", when);
        LogValue(label, eepromHeader_.sizeCode);
    }
    return status;
}

// An EEPROM that reads FF FF is blank or absent: a byte written and read back tells which. The
// byte tried is put back as it was.
VxStatus VxAudioHidDevice::TestEepromWrite() {
    std::uint8_t saved = 0;
    if (VxStatus status = EepromRead(kTestAddress, 1, &saved, 1, nullptr); status != VXSTATUS_OK) {
        return status;
    }
    VxStatus status = EepromWrite(kTestAddress, 1, &kTestValue, 1, nullptr);
    LogValue("Base::AutoConfigure:Writing to EEPROM[0]", kTestValue);
    if (status != VXSTATUS_OK) {
        return status;
    }
    std::uint8_t back = 0;
    status = EepromRead(kTestAddress, 1, &back, 1, nullptr);
    LogValue("Base::AutoConfigure:Reading from EEPROM[0]", back);
    if (status == VXSTATUS_OK) {
        if (back == kTestValue) {
            config_[Index::kEepromDetected] = 1;
            LogText("EEPROM test succeeded");
        }
        if (back != saved) {
            static_cast<void>(EepromWrite(kTestAddress, 1, &saved, 1, nullptr));
            LogValue("Base::AutoConfigure:Writing back to EEPROM[0]", saved);
        }
    }
    return ReadMagicAndSizeCode(nullptr);
}

void VxAudioHidDevice::ClassifyEeprom() {
    const std::uint8_t magic = eepromHeader_.magic;
    const std::uint8_t code = eepromHeader_.sizeCode;
    if (magic == kBlank && code == kBlank) {
        LogText("No EEPROM: FF FF");
        return;
    }
    if (magic == kBlank && code == 0x00) {
        LogText("No EEPROM: FF 00");
        return;
    }
    if (magic == 0x00 && code == 0x00) {
        LogText("No EEPROM: 00 00");
        return;
    }
    config_[Index::kEepromDetected] = 1;
    LogText("EEPROM is detected");
    if (magic != kValidMagic) {
        return;
    }
    LogText("EEPROM is valid");
    config_[Index::kEepromValid] = 1;
    eepromSize_ = EepromSizeFromCode(code);
    LogValue("Base::AutoConfigure: EEPROM size", eepromSize_);
    FindStorageArea();
    LogValue("Base::AutoConfigure: EEPROM storage size", eepromStorageSize_);
    LogValue("Base::AutoConfigure: EEPROM storage address", eepromStorageAddress_);
}

// The storage area is the top of the EEPROM below its last four bytes; its size is stored at
// address 5 (the VX3140 has none).
void VxAudioHidDevice::FindStorageArea() {
    if (deviceType_ == VXDEV_3140) {
        eepromStorageSize_ = 0;
        return;
    }
    std::uint16_t storageSize = 0;
    if (EepromReadWord(kStorageSizeAddress, &storageSize) != VXSTATUS_OK) {
        return;
    }
    eepromStorageSize_ = storageSize;
    if (eepromStorageSize_ < eepromSize_ - 4) {
        eepromStorageAddress_ = eepromSize_ - eepromStorageSize_ - 4;
    }
}

// A firmware that believes in another size code than the EEPROM's can only be trusted with
// one EEPROM byte per report.
VxStatus VxAudioHidDevice::CheckFirmwareSizeCode() {
    const std::int32_t address = config_[Index::kEepromSizeCodeRegister];
    if (config_[Index::kEepromDetected] != 1 || address == -1) {
        return VXSTATUS_OK;
    }
    std::uint8_t code = 0;
    if (VxStatus status = RegisterReadByte(static_cast<std::uint32_t>(address), &code);
        status != VXSTATUS_OK) {
        return status;
    }
    if (code != eepromHeader_.sizeCode) {
        Descriptor(0).payloadBytes = 1;
        config_[Index::kEepromSizeKnown] = 0;
        LogText("Changing EEPROM payload size to 1 (device is unaware about EEPROM size)");
    }
    return VXSTATUS_OK;
}

// ---- Storage area ----

VxStatus VxAudioHidDevice::CheckStorageRange(std::uint32_t offset, std::uint32_t count) const {
    if (eepromStorageSize_ == -1) {
        return VXSTATUS_EEPROM_SIZE_UNKNOWN;
    }
    // A size with no place for it (not below the EEPROM size minus 4) is no usable area either.
    if (eepromStorageSize_ == 0 || eepromStorageAddress_ == -1) {
        return VXSTATUS_EEPROM_AREA_NOT_SUPPORTED;
    }
    const auto storageSize = static_cast<std::uint32_t>(eepromStorageSize_);
    if (offset >= storageSize) {
        return VXSTATUS_INVALID_MEMORY_ADDRESS;
    }
    if (std::uint64_t{offset} + count > storageSize) {
        return VXSTATUS_INVALID_MEMORY_ACCESS;
    }
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDevice::EepromReadStorage(std::uint32_t offset, std::uint32_t count,
                                             std::uint8_t* buffer, std::uint32_t size,
                                             VxMemoryReport* report) {
    if (VxStatus status = RefuseAfterDetectionFault("EepromReadStorage"); status != VXSTATUS_OK) {
        return status;
    }
    if (VxStatus status = CheckStorageRange(offset, count); status != VXSTATUS_OK) {
        return status;
    }
    return EepromRead(static_cast<std::uint32_t>(eepromStorageAddress_) + offset, count, buffer,
                      size, report);
}

VxStatus VxAudioHidDevice::EepromWriteStorage(std::uint32_t offset, std::uint32_t count,
                                              const std::uint8_t* buffer, std::uint32_t size,
                                              VxMemoryReport* report) {
    if (VxStatus status = RefuseAfterDetectionFault("EepromWriteStorage"); status != VXSTATUS_OK) {
        return status;
    }
    if (VxStatus status = CheckStorageRange(offset, count); status != VXSTATUS_OK) {
        return status;
    }
    return EepromWrite(static_cast<std::uint32_t>(eepromStorageAddress_) + offset, count, buffer,
                       size, report);
}

// ---- Words and strings ----

VxStatus VxAudioHidDevice::EepromReadWord(std::uint32_t address, std::uint16_t* value) {
    if (value == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    std::array<std::uint8_t, 2> bytes{};
    VxStatus status = EepromRead(address, 2, bytes.data(), 2, nullptr);
    *value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    return status;
}

VxStatus VxAudioHidDevice::EepromReadUsbString(std::uint32_t address, char16_t* buffer,
                                               std::uint32_t size) {
    if (buffer == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    if (size < 2) {
        return VXSTATUS_ZERO_BUFFER_SIZE;
    }
    if (address == 0) {
        return VXSTATUS_INVALID_MEMORY_ADDRESS;
    }
    if (eepromSize_ == -1) {
        return VXSTATUS_EEPROM_SIZE_UNKNOWN;
    }
    buffer[0] = u'\0';
    std::array<std::uint8_t, 2> head{};
    if (VxStatus status = EepromRead(address, 2, head.data(), 2, nullptr); status != VXSTATUS_OK) {
        return status;
    }
    const std::uint8_t length = head[0];
    if (head[1] != kUsbStringType) {
        return VXSTATUS_INVALID_USB_STRING_DESCRIPTOR;
    }
    if (length < 2 || length % 2 != 0) {
        return VXSTATUS_INVALID_USB_STRING_LENGTH;
    }
    if (size < length) {
        buffer[0] = length;  // tells the caller the size needed
        return VXSTATUS_BUFFER_TOO_SMALL;
    }
    // The characters lie in memory order, which is the order of a little-endian char16_t. An
    // empty descriptor has none to read.
    VxStatus status = VXSTATUS_OK;
    if (length > 2) {
        status = EepromRead(address + 2, length - 2u, reinterpret_cast<std::uint8_t*>(buffer), size,
                            nullptr);
    }
    buffer[(length - 2) / 2] = u'\0';
    return status;
}

VxStatus VxAudioHidDevice::EepromReadString(std::uint32_t address, char* buffer,
                                            std::uint32_t size) {
    if (buffer == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    if (size == 0) {
        return VXSTATUS_ZERO_BUFFER_SIZE;
    }
    if (eepromSize_ == -1) {
        return VXSTATUS_EEPROM_SIZE_UNKNOWN;
    }
    buffer[0] = '\0';
    if (address == 0 || address == 0xFF || address == 0xFFFF) {
        return VXSTATUS_OK;
    }
    // The text's position counts in 8 bits: at most 255 characters and the terminator.
    const std::uint32_t limit = std::min<std::uint32_t>(size, 256);
    buffer[limit - 1] = '\0';
    for (std::uint32_t i = 0; i + 1 < limit; ++i) {
        auto* byte = reinterpret_cast<std::uint8_t*>(buffer + i);
        if (VxStatus status = EepromRead(address + i, 1, byte, 1, nullptr); status != VXSTATUS_OK) {
            return status;
        }
        if (*byte == 0) {
            break;
        }
    }
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDevice::EepromReadUsbStringByPointer(std::uint32_t pointerAddress,
                                                        char16_t* buffer, std::uint32_t size) {
    if (buffer == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    if (size < 2) {
        return VXSTATUS_ZERO_BUFFER_SIZE;
    }
    std::uint16_t pointer = 0;
    if (VxStatus status = EepromReadWord(pointerAddress, &pointer); status != VXSTATUS_OK) {
        return status;
    }
    if (pointer == 0) {
        buffer[0] = u'\0';
        return VXSTATUS_OK;
    }
    return EepromReadUsbString(pointer, buffer, size);
}

// The pointer is written last, so an interrupted write leaves the old pointer in place.
VxStatus VxAudioHidDevice::EepromWriteUsbString(std::uint32_t pointerAddress,
                                                std::uint32_t stringAddress, const char16_t* text) {
    if (pointerAddress == 0) {
        return VXSTATUS_INVALID_MEMORY_ADDRESS;
    }
    if (text == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    const std::u16string_view characters(text);
    if (characters.size() > 126) {
        return VXSTATUS_INVALID_USB_STRING_LENGTH;
    }
    const auto textBytes = static_cast<std::uint32_t>(2 * characters.size());
    const std::array<std::uint8_t, 2> head{static_cast<std::uint8_t>(textBytes + 2),
                                           kUsbStringType};
    if (VxStatus status = EepromWrite(stringAddress, 2, head.data(), 2, nullptr);
        status != VXSTATUS_OK) {
        return status;
    }
    if (textBytes != 0) {
        VxStatus status =
            EepromWrite(stringAddress + 2, textBytes, reinterpret_cast<const std::uint8_t*>(text),
                        textBytes, nullptr);
        if (status != VXSTATUS_OK) {
            return status;
        }
    }
    const std::array<std::uint8_t, 2> pointer{static_cast<std::uint8_t>(stringAddress),
                                              static_cast<std::uint8_t>(stringAddress >> 8)};
    return EepromWrite(pointerAddress, 2, pointer.data(), 2, nullptr);
}

// ---- Serial number ----

bool CheckSerialNumberText(const char16_t* text, std::uint32_t count) {
    if (text == nullptr || count == 0) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const char16_t c = text[i];
        if (c == u'\0') {
            return true;
        }
        if (c < 0x20 || c > 0x7F || c == u',' || i >= 126) {
            return false;
        }
    }
    return true;
}

VxStatus VxAudioHidDevice::EepromReadSerialNumber(char16_t* buffer, std::uint32_t size) {
    if (VxStatus status = RefuseAfterDetectionFault("EepromReadSerialNumber");
        status != VXSTATUS_OK) {
        return status;
    }
    if (eepromSize_ == -1 || !HasLayoutFields(eepromHeader_)) {
        return VXSTATUS_SERIAL_NOT_SUPPORTED;
    }
    const std::uint16_t address = SerialAddress(eepromHeader_);
    if (address == 0) {
        return VXSTATUS_SERIAL_NOT_PROGRAMMED;
    }
    return EepromReadUsbString(address, buffer, size);
}

// The application status bit 0 is clear while the serial number is rewritten, so that an
// interrupted rewrite is recognisable; the descriptor's length and type stay as they are.
VxStatus VxAudioHidDevice::EepromWriteSerialNumber(const char16_t* text,
                                                   std::uint32_t descriptorLength,
                                                   const S37File* layout) {
    if (!CheckSerialNumberText(text, descriptorLength)) {
        return VXSTATUS_INVALID_SERIAL;
    }
    if (VxStatus status = RefuseAfterDetectionFault("EepromWriteSerialNumber");
        status != VXSTATUS_OK) {
        return status;
    }
    if (config_[Index::kEepromDetected] != 1 || config_[Index::kEepromValid] != 1) {
        return VXSTATUS_EEPROM_NOT_DETECTED;
    }
    std::uint16_t address = 0;
    std::uint8_t templateLength = 0;
    if (VxStatus status = FindSerialTemplate(layout, &address, &templateLength);
        status != VXSTATUS_OK) {
        return status;
    }
    const auto textBytes = static_cast<std::uint8_t>(templateLength - 2);
    const auto newBytes = static_cast<std::uint8_t>(descriptorLength - 2);
    if (newBytes > textBytes) {
        return VXSTATUS_SERIAL_TOO_LONG;
    }
    if (newBytes < textBytes) {
        return VXSTATUS_SERIAL_TOO_SHORT;
    }
    return RewriteSerialNumber(address, text, textBytes);
}

// Where the serial number's descriptor lies and how long it is: from the EEPROM's own header
// block, or, when the serial number goes in with new contents, from the patch file's layout
// and the patch image. A descriptor beyond the patch image has no known length there and is
// taken as undefined.
VxStatus VxAudioHidDevice::FindSerialTemplate(const S37File* layout, std::uint16_t* address,
                                              std::uint8_t* templateLength) {
    if (layout == nullptr) {
        if (eepromSize_ == -1 || !HasLayoutFields(eepromHeader_)) {
            return VXSTATUS_SERIAL_NOT_SUPPORTED;
        }
        *address = SerialAddress(eepromHeader_);
    } else {
        if ((layout->LayoutSignature != 's' && layout->LayoutSignature != 'S') ||
            layout->LayoutVersion == 0) {
            return VXSTATUS_SERIAL_NOT_SUPPORTED;
        }
        *address = layout->SerialNumberStringAddress;
    }
    if (*address == 0) {
        return VXSTATUS_SERIAL_TEMPLATE_UNDEFINED;
    }
    if (layout != nullptr) {
        if (*address >= trelvane::kPatchImageSize) {
            return VXSTATUS_SERIAL_TEMPLATE_UNDEFINED;
        }
        *templateLength = patchImage_.At(*address);
        return VXSTATUS_OK;
    }
    return EepromRead(*address, 1, templateLength, 1, nullptr);
}

VxStatus VxAudioHidDevice::RewriteSerialNumber(std::uint16_t address, const char16_t* text,
                                               std::uint8_t textBytes) {
    std::uint8_t& status43 = eepromHeader_.block[kApplicationStatus];
    if ((status43 & 0x01) != 0) {
        const auto cleared = static_cast<std::uint8_t>(status43 & ~0x01);
        if (VxStatus status = EepromWrite(kTestAddress, 1, &cleared, 1, nullptr);
            status != VXSTATUS_OK) {
            return status;
        }
        status43 = cleared;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    if (textBytes != 0) {
        if (VxStatus status = EepromWrite(address + 2u, textBytes, &kBlank, 1, nullptr);
            status != VXSTATUS_OK) {
            return status;
        }
        if (VxStatus status = EepromWrite(address + 2u, textBytes, bytes, textBytes, nullptr);
            status != VXSTATUS_OK) {
            return status;
        }
    }
    // A write the EEPROM did not take (write-protected, failing) must not end as a success: the
    // text is read back before the application status says the serial number is in place.
    std::array<std::uint8_t, 256> back{};
    if (textBytes != 0) {
        if (VxStatus status =
                EepromRead(address + 2u, textBytes, back.data(), back.size(), nullptr);
            status != VXSTATUS_OK) {
            return status;
        }
        if (!std::equal(bytes, bytes + textBytes, back.begin())) {
            VxLog(kError, "EepromWriteSerialNumber: the serial number did not take");
            return VXSTATUS_PATCH_VERIFY_FAILED;
        }
    }
    eepromHeader_.block[kSerialAddress] = static_cast<std::uint8_t>(address);
    eepromHeader_.block[kSerialAddress + 1] = static_cast<std::uint8_t>(address >> 8);
    VxStatus status = VXSTATUS_OK;
    if ((status43 & 0x01) == 0) {
        const auto set = static_cast<std::uint8_t>(status43 | 0x01);
        status = EepromWrite(kTestAddress, 1, &set, 1, nullptr);
        std::uint8_t readBack = 0;
        if (status == VXSTATUS_OK) {
            status = EepromRead(kTestAddress, 1, &readBack, 1, nullptr);
        }
        if (status == VXSTATUS_OK && readBack != set) {
            VxLog(kError, "EepromWriteSerialNumber: the application status did not take");
            status = VXSTATUS_PATCH_VERIFY_FAILED;
        }
        if (status == VXSTATUS_OK) {
            status43 = set;
        }
    }
    return status;
}

// ---- Whole contents ----

namespace {

enum ContentsOperation : std::int32_t {
    kSave = 1,
    kRestore = 2,
    kBlankAll = 3,
};

const char* OperationMessage(std::int32_t operation) {
    switch (operation) {
        case kSave:
            return "Saving EEPROM contents";
        case kRestore:
            return "Restoring EEPROM contents";
        case kBlankAll:
            return "Blanking EEPROM contents";
        default:
            return nullptr;
    }
}

// A line about a failed system call, with the error of that very call (`error`, the errno it
// left; 0 where it left none, as for a short read at the end of a file): whatever an earlier
// call left as the last error is not this line's.
void LogSystemError(const char* line, int error) {
    platform::SetLastErrorFromErrno(error);
    VxLog(kSystemError, line);
}

// The size of an open file; -1 (logged) when it cannot be found.
long FileSize(std::FILE* file) {
    errno = 0;
    if (std::fseek(file, 0, SEEK_END) != 0) {
        LogSystemError("EepromContentsOperation: Failed to seek to the end of file", errno);
        return -1;
    }
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        LogSystemError("EepromContentsOperation: Failed to seek to the beginning of file", errno);
        return -1;
    }
    return size;
}

}  // namespace

// The size a restore may use when the EEPROM is detected but its contents are not valid (blank,
// or cut off part-way): the image file's own, when its length is a power of two that agrees with
// the size code in its byte 1 and fits memory type 0. Without it such an EEPROM could never be
// restored by the tool that blanked it.
std::int32_t VxAudioHidDevice::RestoreSizeFromImage(std::FILE* file) {
    const long size = FileSize(file);
    std::uint8_t head[2] = {};
    if (size < 256 || std::fread(head, 1, 2, file) != 2 || std::fseek(file, 0, SEEK_SET) != 0) {
        return -1;
    }
    const auto length = static_cast<std::uint32_t>(size);
    const bool powerOfTwo = (length & (length - 1)) == 0;
    const VxMemoryDescriptor& eeprom = Descriptor(0);
    if (!powerOfTwo || EepromSizeFromCode(head[1]) != size || length - 1 > eeprom.highestEnd) {
        return -1;
    }
    VxLogValue(kDetail, "EepromContentsOperation: EEPROM size taken from the image file",
               static_cast<std::int32_t>(length));
    return static_cast<std::int32_t>(length);
}

VxStatus VxAudioHidDevice::EepromContentsOperation(std::int32_t operation, const char16_t* path) {
    const char* message = OperationMessage(operation);
    const bool usesFile = operation == kSave || operation == kRestore;
    VxStatus status = VXSTATUS_OK;
    if (message != nullptr && path != nullptr) {
        VxLogWide(kDetail, message, path);
    } else if (usesFile) {
        VxLog(kError, "EepromContentsOperation: No EEPROM image file is specified");
        status = VXSTATUS_INVALID_PARAMETER;
    }
    if (status == VXSTATUS_OK) {
        status = RefuseAfterDetectionFault("EepromContentsOperation");
    }
    if (status == VXSTATUS_OK) {
        status = EepromPrepareForPatch();
        if (status == VXSTATUS_OK && config_[Index::kEepromDetected] != 1) {
            VxLog(kError, "EepromContentsOperation: No EEPROM detected or EEPROM is disabled");
            status = VXSTATUS_EEPROM_NOT_DETECTED;
        }
    }
    // A restore's file is opened first: reading it harms nothing, and an EEPROM of unknown size
    // may take its size from it. A save's file is created only once the EEPROM has been read,
    // so that a failed save leaves an existing file as it was.
    const std::filesystem::path name =
        path != nullptr ? trelvane::FileNamePath(path) : std::filesystem::path();
    VxAudioHidDevice::File file;
    platform::ErrorCode openError = platform::ERROR_SUCCESS;
    int openErrno = 0;
    if (status == VXSTATUS_OK && operation == kRestore) {
        file.reset(platform::OpenFileForReading(name));
        openError = file ? platform::ERROR_SUCCESS : platform::GetLastError();
        openErrno = file ? 0 : platform::LastErrno();
    }
    std::int32_t size = EepromGetSize();
    if (status == VXSTATUS_OK && size == -1 && operation != kSave) {
        status = ChipEepromSize(size);
        if (size != -1) {
            VxLogValue(kDetail, "EepromContentsOperation: EEPROM size taken from the chip", size);
        }
    }
    if (status == VXSTATUS_OK && size == -1 && file) {
        size = RestoreSizeFromImage(file.get());
    }
    // A restore whose file cannot be opened fails for that, not for the size the file would
    // have told.
    const bool missingImage = operation == kRestore && !file;
    if (status == VXSTATUS_OK && size == -1 && !missingImage) {
        VxLog(kError, "EepromContentsOperation: EEPROM size is unknown");
        status = VXSTATUS_EEPROM_SIZE_UNKNOWN;
    }
    VxLogValue(kDetail, "EepromContentsOperation: EEPROM size", size);
    if (status == VXSTATUS_OK && operation == kRestore && !file) {
        platform::SetLastError(openError,
                               openErrno);  // the device's exchanges since then set their own
        VxLog(kSystemError, "EepromContentsOperation: Failed to open file");
        status = VXSTATUS_FILE_OPEN_ERROR;
    }
    if (status == VXSTATUS_OK && message != nullptr) {
        status = TransferContents(operation, name, file, size);
    }
    errno = 0;
    if (file && std::fclose(file.release()) != 0) {
        LogSystemError("EepromContentsOperation: Failed to close file", errno);
        status = VXSTATUS_FILE_CLOSE_ERROR;
    }
    return status;
}

VxStatus VxAudioHidDevice::TransferContents(std::int32_t operation,
                                            const std::filesystem::path& name, File& file,
                                            std::int32_t size) {
    if (operation == kRestore) {
        const long fileSize = FileSize(file.get());
        if (fileSize < 0) {
            return VXSTATUS_FILE_READ_ERROR;
        }
        // A file of 2 GiB or more logs as the largest value a log line holds, never as a size
        // cut to 32 bits (a file of 4 GiB and 8 KiB is no 8 KiB file).
        const auto logged = static_cast<std::int32_t>(std::min<long>(fileSize, INT32_MAX));
        VxLogValue(kDetail, "EepromContentsOperation: File size", logged);
        if (fileSize != size) {
            VxLogChange(kError, "File size doesn't match EEPROM size", logged, size);
            return VXSTATUS_INVALID_OPERATION;
        }
    }
    if (size == 0) {
        VxLog(kSystemError, "INTERNAL ERROR: buffer size is zero");
        return VXSTATUS_ZERO_BUFFER_SIZE;
    }
    const auto bytes = static_cast<std::uint32_t>(size);
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bytes]);
    if (!buffer) {
        VxLogValue(kSystemError, "Failed to allocate buffer", size);
        return VXSTATUS_NULL_BUFFER;
    }
    std::uint8_t* data = buffer.get();
    switch (operation) {
        case kSave: {
            VxStatus status = EepromRead(0, bytes, data, bytes, nullptr);
            if (status != VXSTATUS_OK) {
                return status;
            }
            file.reset(platform::OpenFile(name, platform::FileAccess::kCreate));
            if (!file) {
                VxLog(kSystemError, "EepromContentsOperation: Failed to open file");
                return VXSTATUS_FILE_OPEN_ERROR;
            }
            const std::size_t written = std::fwrite(data, 1, bytes, file.get());
            if (written != bytes) {
                platform::SetLastErrorFromErrno(errno);
                VxLogChange(kSystemError, "Written bytes, expected bytes)",
                            static_cast<std::int32_t>(written), size);
                return VXSTATUS_FILE_WRITE_ERROR;
            }
            return VXSTATUS_OK;
        }
        case kRestore: {
            errno = 0;
            const std::size_t read = std::fread(data, 1, bytes, file.get());
            if (read != bytes) {
                platform::SetLastErrorFromErrno(errno);
                VxLogChange(kSystemError, "Read bytes, expected bytes)",
                            static_cast<std::int32_t>(read), size);
                return VXSTATUS_FILE_READ_ERROR;
            }
            // The magic byte goes last: an interrupted restore leaves an EEPROM that does not
            // count as valid.
            std::uint8_t magic = data[0];
            data[0] = kBlank;
            VxStatus status = WriteVerified(0, data, bytes);
            if (status == VXSTATUS_OK) {
                status = ReadBackWhole(data, bytes);
            }
            if (status == VXSTATUS_OK) {
                status = WriteVerified(0, &magic, 1);
            }
            return status;
        }
        default:
            std::fill_n(data, bytes, kBlank);
            return WriteVerified(0, data, bytes);
    }
}

// Reads the whole EEPROM back after a restore, before its magic byte goes in: each report
// read back as written, but a part smaller than the image (whose addresses wrap) has had
// earlier bytes written over by later ones.
VxStatus VxAudioHidDevice::ReadBackWhole(const std::uint8_t* expected, std::uint32_t count) {
    std::unique_ptr<std::uint8_t[]> back(new (std::nothrow) std::uint8_t[count]);
    if (!back) {
        VxLogValue(kSystemError, "Failed to allocate buffer", static_cast<std::int32_t>(count));
        return VXSTATUS_NULL_BUFFER;
    }
    if (VxStatus status = EepromRead(0, count, back.get(), count, nullptr); status != VXSTATUS_OK) {
        return status;
    }
    const auto differ = std::mismatch(expected, expected + count, back.get());
    if (differ.first != expected + count) {
        VxLogValue(kError, "EepromContentsOperation: The EEPROM does not hold the image at",
                   static_cast<std::int32_t>(differ.first - expected));
        return VXSTATUS_PATCH_VERIFY_FAILED;
    }
    return VXSTATUS_OK;
}

// Writes EEPROM bytes and reads each report back. Bytes that read back otherwise fail the
// write: a restore or blank whose contents did not take must not end as a success (and a
// restore then never writes its magic byte).
VxStatus VxAudioHidDevice::WriteVerified(std::uint32_t address, std::uint8_t* data,
                                         std::uint32_t count) {
    VxMemoryReport report{};
    report.size = sizeof report;
    VxStatus status = MemoryAccess(1, 0, VXMEM_VERIFY, address, count, data, count, &report);
    if (status == VXSTATUS_OK && report.verificationErrors != 0) {
        VxLogValue(kError, "EepromContentsOperation: Verification failed",
                   static_cast<std::int32_t>(report.verificationErrors));
        status = VXSTATUS_PATCH_VERIFY_FAILED;
    }
    return status;
}
