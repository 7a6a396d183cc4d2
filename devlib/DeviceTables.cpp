// SPDX-License-Identifier: MIT
#include "devlib/DeviceTables.h"

#include <cctype>
#include <new>

#include "devlib/TextConvert.h"
#include "devlib/flash/VxAudioHidDev6620.h"
#include "devlib/s37/VxAudioHidDev3140.h"
#include "devlib/s37/VxAudioHidDev441x.h"
#include "devlib/s37/VxAudioHidDev446x.h"

namespace trelvane {

namespace {

// Builds the constant table of chip families at compile time and answers lookups in it by device
// type, HID capabilities or name. Compact descriptor rows are expanded into memory tables, which
// the family rows point to beside their identification data, configuration defaults and a factory
// for the device object. A device type serves directly as a row index, so the order of the rows
// matters and is checked during the build. Nothing here changes at run time, so the lookups can be
// called in any order.
constexpr std::uint32_t kR = VXMEMACC_READ;
constexpr std::uint32_t kW = VXMEMACC_WRITE;
constexpr std::uint32_t kRegister = VXMEMACC_REGISTER;

// The descriptors of one table differ only in these columns; report IDs and pauses are common
// to the table (the pauses start at 0).
struct DescriptorRow {
    std::uint32_t access;
    std::uint32_t lowestStart;
    std::uint32_t highestStart;
    std::uint32_t size;
    // A limit of its own, not derived from the columns above. In each row highestStart is
    // lowestStart + size - 1, as in 0x1C00 + 0x6000 - 1 = 0x7BFF, while highestEnd is 0x1FFF in
    // that same row and so lies below it.
    std::uint32_t highestEnd;
    std::uint8_t payload;
    // Offset plus payload must fit the family's report length. Table B's first row fills it
    // exactly: 5 + 32 = 37 for output and 1 + 32 = 33 for input. In table A the output sum is 5 in
    // each row, one less than the 6-byte report.
    std::uint8_t outputOffset;
    std::uint8_t inputOffset;
};
using DescriptorRows = std::array<DescriptorRow, kMemoryTypes>;

// Expands one row per memory type into full descriptors and repeats both report IDs in each. The
// position of a row is the only place its memory type is given, so swapping two rows silently
// swaps their types.
constexpr MemoryDescriptorTable MakeTable(std::uint8_t outputId, std::uint8_t inputId,
                                          const DescriptorRows& rows) {
    MemoryDescriptorTable table{};
    for (std::size_t type = 0; type < rows.size(); ++type) {
        const DescriptorRow& r = rows[type];
        table[type] = VxMemoryDescriptor{
            .memoryType = static_cast<std::int32_t>(type),
            .access = r.access,
            .lowestStart = r.lowestStart,
            .highestStart = r.highestStart,
            .size = r.size,
            .highestEnd = r.highestEnd,
            .outputReportId = outputId,
            .inputReportId = inputId,
            .payloadBytes = r.payload,
            .outputPayloadOffset = r.outputOffset,
            .inputPayloadOffset = r.inputOffset,
            .writePauseMs = 0,
            .readPauseMs = 0,
        };
    }
    return table;
}

// Memory types 0 to 4, one row each:
//   access, lowest start, highest start, size, highest end, payload, output and input offset.

// Table A: VX3140 and VX446x.
constexpr MemoryDescriptorTable kTableA =
    MakeTable(0x08, 0x09,
              {{
                  {kR, 0x0000, 0x1FFF, 0x2000, 0x1FFF, 1, 4, 2},
                  {kR | kW, 0x0000, 0x1BFF, 0x1C00, 0x1FFF, 1, 4, 2},
                  {kR, 0x1C00, 0x7BFF, 0x6000, 0x1FFF, 1, 4, 2},
                  {kR | kW | kRegister, 0x0000, 0x27FF, 0x2800, 0x1FFF, 2, 3, 1},
                  {kR | kRegister, 0x0000, 0x27FF, 0x2800, 0x1FFF, 2, 3, 1},
              }});

// Table B: VX441x.
constexpr DescriptorRows kRowsB{{
    {kR | kW, 0x00000, 0x1FFFF, 0x20000, 0x1FFFF, 32, 5, 1},
    {kR | kW, 0x0000, 0x27FF, 0x2800, 0xFFFF, 32, 5, 1},
    {kR, 0x0000, 0x27FF, 0x2800, 0xFFFF, 32, 5, 1},
    {kR | kW | kRegister, 0x0000, 0x27FF, 0x2800, 0x0FFF, 2, 4, 1},
    {kR | kRegister, 0x0000, 0x27FF, 0x2800, 0x0FFF, 2, 4, 1},
}};
// The rows stay separate from this call because table C starts from them too: an edit to kRowsB
// reaches both tables, except for the payload of row 0.
constexpr MemoryDescriptorTable kTableB = MakeTable(0x04, 0x05, kRowsB);

// Table C: VX447x and VX455x, as table B with one EEPROM byte per report.
constexpr MemoryDescriptorTable kTableC = [] {
    DescriptorRows rows = kRowsB;
    // Only memory type 0 changes, from 32 bytes to 1. Its offsets stay 5 and 1, so the single byte
    // sits where the first of the 32 would, and the other types keep their payloads of 32 or 2.
    rows[0].payload = 1;
    return MakeTable(0x04, 0x05, rows);
}();

// The two ways the EEPROM-based families frame memory requests.
constexpr std::uint32_t kFraming0Protocol = VXPROTO_WRITE_ANSWERED | VXPROTO_CHECKSUM;
constexpr std::uint32_t kFraming1Protocol = 0x01;

// Each instantiation is a plain function that fits DeviceFactory, so a family row can name its
// class and discovery can build the object without knowing it. With nothrow, a failed allocation
// gives null, which discovery reports as VXSTATUS_NO_MEMORY; an exception from the constructor
// would still pass through.
template <typename Device>
IVxAudioHidDev* Create(std::uint32_t connectFlags, const VxHidInterfaceInfo& info) {
    // Objects own themselves through their reference count and end in their own Release.
    auto* device = new (std::nothrow) Device(connectFlags, info);
    if (device != nullptr) {
        // Called through the concrete class once its constructor has finished, and before the
        // caller gets the object as an IVxAudioHidDev.
        device->EndDetection();
    }
    return device;
}

// Configuration defaults, grouped as config::Index numbers them:
//   firmware information pointer and layout positions 1-7;
//   serial-number pointer and layout positions 9-17;
//   chip number address (derived);
//   registers: EEPROM size code, patch version, firmware version, configuration;
//   family constants 23-30;
//   state: family flag, EEPROM detected, EEPROM valid, size known, patch present.
constexpr std::array<FamilyRow, kDeviceTypeCount> kFamilies{{
    {.name = "VX3140",
     .typeInfo = {.deviceType = VXDEV_3140,
                  .protocolFlags = kFraming0Protocol,
                  .descriptors = &kTableA,
                  .writeBit = 0x80,
                  .memoryType3Bit = 0x40,
                  .eepromBit = 0x20,
                  .usagePage = 0x000C,
                  .usage = 0x0001,
                  .featureReportLength = 0,
                  .inputReportLength = 3,
                  .outputReportLength = 6,
                  .signaturePrefix = u"MOR_V033",
                  .signatureLength = 8,
                  .signatureRequired = 0},
     .config = {0x04, 0x22,   3,  0x25, 4,  0x32, 0x34, 0x36,            //
                0x38, -1,     -1, -1,   -1, -1,   -1,   -1,   -1, 0x3E,  //
                0,                                                       //
                -1,   0x166E, -1, 0x4C,                                  //
                -1,   -1,     -1, -1,   -1, -1,   -1,   -1,              //
                0,    0,      0,  1,    0},
     .create = Create<VxAudioHidDev3140>},
    {.name = "VX441x",
     .typeInfo = {.deviceType = VXDEV_441X,
                  .protocolFlags = kFraming1Protocol,
                  .descriptors = &kTableB,
                  .writeBit = 0x40,
                  .memoryType3Bit = 0x80,
                  .eepromBit = 0x20,
                  .usagePage = 0x000C,
                  .usage = 0x0001,
                  .featureReportLength = 0,
                  .inputReportLength = 33,
                  .outputReportLength = 37,
                  .signaturePrefix = u"PELO_",
                  .signatureLength = 5,
                  .signatureRequired = 0},
     .config = {0x20,   0x22,   3,      0x25, 4,    0x32, 0x34, 0x36,                 //
                0x38,   0x3A,   -1,     -1,   0x3E, 0x40, 0xCC, 0x10C, 0x298, 0x3A4,  //
                0,                                                                    //
                0x1293, 0x1584, 0x1001, 0x4C,                                         //
                0,      1,      2,      3,    4,    -1,   -1,   0x21,                 //
                0,      0,      0,      1,    0},
     .create = Create<VxAudioHidDev441x>},
    {.name = "VX447x",
     .typeInfo = {.deviceType = VXDEV_447X,
                  .protocolFlags = kFraming1Protocol,
                  .descriptors = &kTableC,
                  .writeBit = 0x40,
                  .memoryType3Bit = 0x80,
                  .eepromBit = 0x20,
                  .usagePage = 0x000C,
                  .usage = 0x0001,
                  .featureReportLength = 0,
                  .inputReportLength = 33,
                  .outputReportLength = 37,
                  .signaturePrefix = u"MORQ_",
                  .signatureLength = 5,
                  .signatureRequired = 1},
     .config = {0x20,   0x22,   3,      0x25, 4,    0x32, 0x34,  0x36,                 //
                0x38,   0x3A,   0x3C,   0x3E, 0x40, 0x42, 0x12C, 0x16E, 0x252, 0x3C0,  //
                0,                                                                     //
                0x123B, 0x155F, 0x1001, 0x4C,                                          //
                0,      1,      2,      3,    4,    5,    6,     0x21,                 //
                0,      0,      0,      1,    0},
     .create = Create<VxAudioHidDev447x>},
    {.name = "VX446x",
     .typeInfo = {.deviceType = VXDEV_446X,
                  .protocolFlags = kFraming0Protocol,
                  .descriptors = &kTableA,
                  .writeBit = 0x80,
                  .memoryType3Bit = 0x40,
                  .eepromBit = 0x20,
                  .usagePage = 0x000C,
                  .usage = 0x0001,
                  .featureReportLength = 0,
                  .inputReportLength = 3,
                  .outputReportLength = 6,
                  .signaturePrefix = u"WUNA_",
                  .signatureLength = 5,
                  .signatureRequired = 1},
     .config = {0x20,   0x22,   3,      0x25, 4,    0x32, 0x34,  0x36,                //
                0x38,   0x3A,   -1,     -1,   0x40, 0x42, 0x12C, 0x16E, 0x96, 0x204,  //
                0,                                                                    //
                0x149B, 0x1699, 0x1001, 0x4C,                                         //
                0,      1,      2,      3,    4,    -1,   -1,    0x21,                //
                0,      0,      0,      1,    0},
     .create = Create<VxAudioHidDev446x>},
    {.name = "VX455x",
     .typeInfo = {.deviceType = VXDEV_455X,
                  .protocolFlags = kFraming1Protocol,
                  .descriptors = &kTableC,
                  .writeBit = 0x40,
                  .memoryType3Bit = 0x80,
                  .eepromBit = 0x20,
                  .usagePage = 0x000C,
                  .usage = 0x0001,
                  .featureReportLength = 0,
                  .inputReportLength = 33,
                  .outputReportLength = 37,
                  .signaturePrefix = u"DALVINE_",
                  .signatureLength = 8,
                  .signatureRequired = 1},
     .config = {0x20,   0x22,   3,      0x25, 4,    0x32, 0x34,  0x36,                 //
                0x38,   0x3A,   0x3C,   0x3E, 0x40, 0x42, 0x12C, 0x16E, 0x252, 0x40E,  //
                0,                                                                     //
                0x1283, 0x1613, 0x1001, 0x4C,                                          //
                0,      1,      2,      3,    4,    5,    6,     0x21,                 //
                0,      0,      0,      1,    0},
     .create = Create<VxAudioHidDev455x>},
    {.name = "VX6620",
     .typeInfo = {.deviceType = VXDEV_6620,
                  .protocolFlags = 0,
                  .descriptors = nullptr,  // the family has a command protocol of its own
                  .writeBit = 0,
                  .memoryType3Bit = 0,
                  .eepromBit = 0,
                  .usagePage = 0x000C,
                  .usage = 0x0001,
                  .featureReportLength = 0,
                  .inputReportLength = 62,
                  .outputReportLength = 62,
                  .signaturePrefix = u"VESK",
                  .signatureLength = 4,
                  .signatureRequired = 0},
     .config = {},
     .create = Create<VxAudioHidDev6620>},
}};

// Lookups index by device type without searching, while DeviceTypeFromName returns the number
// stored in the row. If the two disagreed, a name would lead to another family's data and class,
// so a row moved away from its number stops the build.
static_assert(
    [] {
        for (std::size_t i = 0; i < kFamilies.size(); ++i) {
            if (kFamilies[i].typeInfo.deviceType != static_cast<VxDeviceType>(i)) {
                return false;
            }
        }
        return true;
    }(),
    "row n is device type n");

}  // namespace

// The span views the static table itself, so it stays valid for the whole run and copies nothing.
std::span<const FamilyRow> Families() {
    return kFamilies;
}

// A type outside the table throws std::out_of_range. The cast turns a negative type into a huge
// index, which at() rejects as well. Code that may hold such a type has to test the range first,
// as DeviceTypeName does.
const FamilyRow& Family(VxDeviceType type) {
    return kFamilies.at(static_cast<std::size_t>(type));
}

const VxDeviceTypeInfo& DeviceTypeRow(VxDeviceType type) {
    return Family(type).typeInfo;
}

// The column is constant and shared by all devices of the family, so a value that changes at run
// time has to be kept elsewhere. VX6620 has empty braces and therefore 36 zeros, which differ from
// the -1 entries found in the other rows.
const ConfigColumn& ConfigDefaults(VxDeviceType type) {
    return Family(type).config;
}

// All five values must be equal; a longer report is no match. VX3140 and VX446x share the lengths
// 0, 3 and 6, so a match alone does not settle the family. If string 41 cannot be read, such an
// interface counts as VX3140, because only the VX446x row requires a signature.
bool CapsMatch(const platform::HidCaps& caps, const VxDeviceTypeInfo& row) {
    return caps.usagePage == row.usagePage && caps.usage == row.usage &&
           caps.featureReportLength == row.featureReportLength &&
           caps.inputReportLength == row.inputReportLength &&
           caps.outputReportLength == row.outputReportLength;
}

// The range test comes first because Family would throw. The result points to a string literal, so
// the caller must not free it.
const char* DeviceTypeName(VxDeviceType type) {
    return type >= 0 && type < kDeviceTypeCount ? Family(type).name : "none";
}

// A null or unknown name matches no row and gives VXDEV_ANY. Connect takes that same value as no
// restriction on the family, so a caller must test for it if a mistyped name should not connect to
// whatever device comes first.
VxDeviceType DeviceTypeFromName(const char* name) {
    for (const FamilyRow& row : kFamilies) {
        if (name != nullptr && EqualsIgnoringAsciiCase(name, row.name)) {
            return row.typeInfo.deviceType;
        }
    }
    return VXDEV_ANY;
}

std::string FamilyNameList() {
    std::string list;
    for (const FamilyRow& row : kFamilies) {
        // The list is empty only before the first name, so the separator lands between names and
        // not at either end: "vx3140, vx441x" after two rows.
        list += list.empty() ? "" : ", ";
        for (const char* c = row.name; *c != '\0'; ++c) {
            // std::tolower is undefined for negative values other than EOF, and char may be
            // signed, hence the cast to unsigned char first.
            list += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        }
    }
    return list;
}

}  // namespace trelvane
