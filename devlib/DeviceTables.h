// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "devlib/IVxAudioHidDev.h"
#include "devlib/VxTypes.h"

// The chip families the library knows, one row each: everything that sets a family apart
// besides its class. Adding a family is one row here plus its class.
namespace trelvane {

// Indices of the 36 configuration values (GetConfigValue). The EEPROM layout positions that
// have no name of their own are numbered as the values are.
namespace config {
enum Index : std::int32_t {
    kFirmwareInfoPointer = 0,  // EEPROM address of the pointer to the firmware information
    kLayout1 = 1,
    kLayout2 = 2,
    kLayout3 = 3,
    kLayout4 = 4,
    kLayout5 = 5,
    kLayout6 = 6,
    kLayout7 = 7,
    kSerialNumberPointer = 8,  // EEPROM address of the serial-number string pointer
    kLayout9 = 9,
    kLayout10 = 10,
    kLayout11 = 11,
    kLayout12 = 12,
    kLayout13 = 13,
    kLayout14 = 14,
    kLayout15 = 15,
    kLayout16 = 16,
    kLayout17 = 17,
    kChipNumberAddress = 18,       // derived on request
    kEepromSizeCodeRegister = 19,  // register of the firmware's own EEPROM size code
    kPatchVersionRegister = 20,    // register of the 3-byte patch version
    kFirmwareVersionRegister = 21,
    kConfigurationRegister = 22,
    kFamilyConstant23 = 23,
    kFamilyConstant24 = 24,
    kFamilyConstant25 = 25,
    kFamilyConstant26 = 26,
    kFamilyConstant27 = 27,
    kFamilyConstant28 = 28,
    kFamilyConstant29 = 29,
    kFamilyConstant30 = 30,
    kFamilyState = 31,
    kEepromDetected = 32,
    kEepromValid = 33,
    kEepromSizeKnown = 34,  // the firmware knows the EEPROM size
    kPatchPresent = 35,
};
}  // namespace config

using ConfigColumn = std::array<std::int32_t, kConfigValues>;

// Builds a family's device object; null when it cannot be allocated.
using DeviceFactory = IVxAudioHidDev* (*)(std::uint32_t connectFlags,
                                          const VxHidInterfaceInfo& info);

struct FamilyRow {
    const char* name;           // "VX441x"
    VxDeviceTypeInfo typeInfo;  // its row of the device-type table; names the device type
    ConfigColumn config;        // configuration defaults
    DeviceFactory create;
};

// Every family, in device-type order (row n is device type n).
std::span<const FamilyRow> Families();

// The row of a device type from 0 to 5.
const FamilyRow& Family(VxDeviceType type);
const VxDeviceTypeInfo& DeviceTypeRow(VxDeviceType type);
const ConfigColumn& ConfigDefaults(VxDeviceType type);

// Whether a HID collection's capabilities are those of a device-type row: its usage page and
// usage, and its feature, input and output report lengths. Rows that share them are told apart
// by the signature (string 41) alone.
bool CapsMatch(const platform::HidCaps& caps, const VxDeviceTypeInfo& row);

// The chip family's name ("VX441x"), or "none" for a type outside 0 to 5.
const char* DeviceTypeName(VxDeviceType type);

// The device type of a family name, without regard to case ("vx441x"); VXDEV_ANY if none.
VxDeviceType DeviceTypeFromName(const char* name);

// Every family's name in lower case, joined by ", ", for help texts.
std::string FamilyNameList();

// The pair of USB identifiers whose devices answer as type 0 but are VX441x chips working like
// the VX3140 (the test vendor ID with a product ID of our own).
struct ForcedTypeIds {
    std::uint16_t vendorId;
    std::uint16_t productId;
};
inline constexpr ForcedTypeIds kForced441xIds{0x1209, 0x0007};

}  // namespace trelvane
