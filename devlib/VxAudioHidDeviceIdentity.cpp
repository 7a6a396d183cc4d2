// SPDX-License-Identifier: MIT
// Identity of the device object: the USB strings, and the version, chip and configuration
// numbers with the texts made of them. Families whose chips keep a value elsewhere override
// the numeric readers; the text operations format whatever those deliver.

#include <algorithm>
#include <array>
#include <cstring>

#include "devlib/DeviceTables.h"
#include "devlib/IdentityHelpers.h"
#include "devlib/VxAudioHidDevice.h"
#include "devlib/VxLog.h"

namespace {

// The HID stack delivers at most 254 bytes of a string: 126 characters and a terminator.
constexpr std::size_t kUsbStringChars = 127;
// Some devices without a serial number answer with the language identifier instead.
constexpr char16_t kEnglishLanguageId = 0x0409;

using trelvane::config::Index;

}  // namespace

VxStatus VxAudioHidDevice::ReadUsbString(platform::HidString which, std::uint32_t index,
                                         char16_t* buffer, std::uint32_t size,
                                         const char* callName) {
    if (VxStatus status = CheckOutputBuffer(buffer, size, 2); status != VXSTATUS_OK) {
        return status;
    }
    std::array<char16_t, kUsbStringChars> text{};
    if (!platform::CurrentHidBackend().GetString(interfaces_[0].deviceHandle, which, index, text)) {
        VxLog(VXLOG_ERROR | VXLOG_OSERROR, callName);
        return VXSTATUS_SYSTEM_ERROR;
    }
    if (which == platform::HidString::kSerialNumber && text[0] == kEnglishLanguageId) {
        text.fill(u'\0');
    }
    std::memcpy(buffer, text.data(), std::min<std::size_t>(size, sizeof text));
    buffer[size / 2 - 1] = u'\0';
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDevice::DeviceGetManufacturerString(char16_t* buffer, std::uint32_t size) {
    return ReadUsbString(platform::HidString::kManufacturer, 0, buffer, size,
                         "HidD_GetManufacturerString");
}

VxStatus VxAudioHidDevice::DeviceGetProductString(char16_t* buffer, std::uint32_t size) {
    return ReadUsbString(platform::HidString::kProduct, 0, buffer, size, "HidD_GetProductString");
}

VxStatus VxAudioHidDevice::DeviceGetSerialNumberString(char16_t* buffer, std::uint32_t size) {
    return ReadUsbString(platform::HidString::kSerialNumber, 0, buffer, size,
                         "HidD_GetSerialNumberString");
}

VxStatus VxAudioHidDevice::DeviceGetIndexedString(std::uint32_t index, char16_t* buffer,
                                                  std::uint32_t size) {
    return ReadUsbString(platform::HidString::kIndexed, index, buffer, size,
                         "HidD_GetIndexedString");
}

// ---- Numbers ----

// Reads the register bytes at the address a configuration value holds; a family that lacks
// the item (-1) reads nothing and keeps the zeros.
VxStatus VxAudioHidDevice::ReadConfiguredRegisters(std::int32_t index,
                                                   std::span<std::uint8_t> bytes) {
    const std::int32_t address = config_[static_cast<std::size_t>(index)];
    if (address == -1) {
        return VXSTATUS_OK;
    }
    const auto count = static_cast<std::uint32_t>(bytes.size());
    return RegisterRead(static_cast<std::uint32_t>(address), count, bytes.data(), count, nullptr);
}

VxStatus VxAudioHidDevice::DeviceGetFirmwareVersion(VxVersion* version) {
    if (VxStatus status = CheckOutputBuffer(version, sizeof *version, sizeof *version);
        status != VXSTATUS_OK) {
        return status;
    }
    std::array<std::uint8_t, 16> block{};
    VxStatus status = ReadConfiguredRegisters(Index::kFirmwareVersionRegister, block);
    if (status == VXSTATUS_OK) {
        // Two little-endian words, each shown high byte first.
        *version = VxVersion{{block[1], block[0], block[3], block[2]}};
    }
    return status;
}

VxStatus VxAudioHidDevice::DeviceGetPatchVersion(VxVersion* version) {
    if (VxStatus status = CheckOutputBuffer(version, sizeof *version, sizeof *version);
        status != VXSTATUS_OK) {
        return status;
    }
    std::array<std::uint8_t, 3> bytes{};
    VxStatus status = ReadConfiguredRegisters(Index::kPatchVersionRegister, bytes);
    if (status == VXSTATUS_OK) {
        *version = VxVersion{{bytes[0], bytes[1], bytes[2], 0}};
    }
    return status;
}

VxStatus VxAudioHidDevice::DeviceGetChipVersion(std::uint8_t* version) {
    return CheckOutputBuffer(version, 1, 1);
}

VxStatus VxAudioHidDevice::DeviceGetChipId(std::uint32_t* id) {
    return CheckOutputBuffer(id, 4, 4);
}

// A configuration byte that cannot be read shows as 0; the read's failure is not reported.
VxStatus VxAudioHidDevice::DeviceGetConfiguration(std::uint8_t* configuration) {
    if (VxStatus status = CheckOutputBuffer(configuration, 1, 1); status != VXSTATUS_OK) {
        return status;
    }
    const std::int32_t address = config_[Index::kConfigurationRegister];
    std::uint8_t value = 0;
    if (address != -1 &&
        RegisterReadByte(static_cast<std::uint32_t>(address), &value) == VXSTATUS_OK) {
        *configuration = value;
    }
    return VXSTATUS_OK;
}

// ---- Texts ----

VxStatus VxAudioHidDevice::DeviceGetFirmwareVersionString(char* buffer, std::uint32_t size) {
    VxVersion version{};
    if (VxStatus status = DeviceGetFirmwareVersion(&version); status != VXSTATUS_OK) {
        return status;
    }
    return ConvertFirmwareVersionToString(buffer, size, &version, true);
}

VxStatus VxAudioHidDevice::DeviceGetFirmwareVersionShortString(char* buffer, std::uint32_t size) {
    return DeviceGetFirmwareVersionString(buffer, size);
}

VxStatus VxAudioHidDevice::DeviceGetPatchVersionString(char* buffer, std::uint32_t size) {
    VxVersion version{};
    if (VxStatus status = DeviceGetPatchVersion(&version); status != VXSTATUS_OK) {
        return status;
    }
    return ConvertPatchVersionToString(buffer, size, &version);
}

VxStatus VxAudioHidDevice::DeviceGetChipVersionString(char* buffer, std::uint32_t size) {
    std::uint8_t version = 0;
    if (VxStatus status = DeviceGetChipVersion(&version); status != VXSTATUS_OK) {
        return status;
    }
    return ConvertChipVersionToString(buffer, size, version);
}

VxStatus VxAudioHidDevice::DeviceGetChipCodeString(char* buffer, std::uint32_t size) {
    std::uint32_t id = 0;
    if (VxStatus status = DeviceGetChipId(&id); status != VXSTATUS_OK) {
        return status;
    }
    return ConvertChipCodeToString(buffer, size, id, nullptr);
}

// The text lies in the EEPROM behind a pointer, and only a device with a patch has one.
VxStatus VxAudioHidDevice::DeviceGetFirmwareInfoString(char* buffer, std::uint32_t size) {
    if (VxStatus status = CheckOutputBuffer(buffer, size, 1); status != VXSTATUS_OK) {
        return status;
    }
    const std::int32_t pointerAddress = config_[Index::kFirmwareInfoPointer];
    if (config_[Index::kPatchPresent] != 1 || pointerAddress == -1) {
        return VXSTATUS_OK;
    }
    std::uint16_t textAddress = 0;
    if (VxStatus status = EepromReadWord(static_cast<std::uint32_t>(pointerAddress), &textAddress);
        status != VXSTATUS_OK) {
        return status;
    }
    return EepromReadString(textAddress, buffer, size);
}
