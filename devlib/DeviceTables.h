#pragma once

#include <array>
#include <cstdint>

#include "devlib/VxTypes.h"

// The constant tables of the device families: the device-type table, the memory descriptor
// tables its rows point to, and the configuration defaults.

// The row of a device type from 0 to 5.
const VxDeviceTypeInfo& DeviceTypeRow(VxDeviceType type);

// The 36 configuration defaults of a device type from 0 to 5.
const std::array<std::int32_t, kVxConfigValues>& ConfigDefaults(VxDeviceType type);

// The chip family's name ("VX441x"), or "none" for a type outside 0 to 5.
const char* DeviceTypeName(VxDeviceType type);

// The device type of a family name, without regard to case ("vx441x"); VXDEV_ANY if none.
VxDeviceType DeviceTypeFromName(const char* name);

// The pair of USB identifiers whose devices answer as type 0 but are VX441x chips working like
// the VX3140 (the test vendor ID with a product ID of our own).
struct ForcedTypeIds {
    std::uint16_t vendorId;
    std::uint16_t productId;
};
inline constexpr ForcedTypeIds kForced441xIds{0x1209, 0x0007};
