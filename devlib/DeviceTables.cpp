#include "devlib/DeviceTables.h"

#include "devlib/TextConvert.h"

namespace {

// The descriptors of one table differ only in the columns below; report IDs and pauses are
// common to the table.
struct DescriptorRow {
    std::uint32_t access;
    std::uint32_t lowestStart;
    std::uint32_t highestStart;
    std::uint32_t size;
    std::uint32_t highestEnd;
    std::uint8_t payload;
    std::uint8_t outputOffset;
    std::uint8_t inputOffset;
};

constexpr VxMemoryDescriptorTable MakeTable(std::uint8_t outputId, std::uint8_t inputId,
                                            const std::array<DescriptorRow, kVxMemoryTypes>& rows) {
    VxMemoryDescriptorTable table{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DescriptorRow& r = rows[i];
        table[i] = VxMemoryDescriptor{static_cast<std::int32_t>(i),
                                      r.access,
                                      r.lowestStart,
                                      r.highestStart,
                                      r.size,
                                      r.highestEnd,
                                      outputId,
                                      inputId,
                                      r.payload,
                                      r.outputOffset,
                                      r.inputOffset,
                                      0,
                                      0};
    }
    return table;
}

// VX3140 and VX446x.
constexpr VxMemoryDescriptorTable kTableA =
    MakeTable(0x08, 0x09,
              {{
                  {0x01, 0x0000, 0x1FFF, 0x2000, 0x1FFF, 1, 4, 2},
                  {0x03, 0x0000, 0x1BFF, 0x1C00, 0x1FFF, 1, 4, 2},
                  {0x01, 0x1C00, 0x7BFF, 0x6000, 0x1FFF, 1, 4, 2},
                  {0x07, 0x0000, 0x27FF, 0x2800, 0x1FFF, 2, 3, 1},
                  {0x05, 0x0000, 0x27FF, 0x2800, 0x1FFF, 2, 3, 1},
              }});

// VX441x.
constexpr std::array<DescriptorRow, kVxMemoryTypes> kRowsB{{
    {0x03, 0x00000, 0x1FFFF, 0x20000, 0x1FFFF, 32, 5, 1},
    {0x03, 0x0000, 0x27FF, 0x2800, 0xFFFF, 32, 5, 1},
    {0x01, 0x0000, 0x27FF, 0x2800, 0xFFFF, 32, 5, 1},
    {0x07, 0x0000, 0x27FF, 0x2800, 0x0FFF, 2, 4, 1},
    {0x05, 0x0000, 0x27FF, 0x2800, 0x0FFF, 2, 4, 1},
}};
constexpr VxMemoryDescriptorTable kTableB = MakeTable(0x04, 0x05, kRowsB);

// VX447x and VX455x: as table B with one EEPROM byte per report.
constexpr VxMemoryDescriptorTable kTableC = [] {
    auto rows = kRowsB;
    rows[0].payload = 1;
    return MakeTable(0x04, 0x05, rows);
}();

constexpr std::array<VxDeviceTypeInfo, kVxDeviceTypeCount> kDeviceTypes{{
    {VXDEV_3140, 0x30, &kTableA, 0x80, 0x40, 0x20, 0x000C, 0x0001, 0, 3, 6, u"MOR_V033", 8, 0},
    {VXDEV_441X, 0x01, &kTableB, 0x40, 0x80, 0x20, 0x000C, 0x0001, 0, 33, 37, u"PELO_", 5, 0},
    {VXDEV_447X, 0x01, &kTableC, 0x40, 0x80, 0x20, 0x000C, 0x0001, 0, 33, 37, u"MORQ_", 5, 1},
    {VXDEV_446X, 0x30, &kTableA, 0x80, 0x40, 0x20, 0x000C, 0x0001, 0, 3, 6, u"WUNA_", 5, 1},
    {VXDEV_455X, 0x01, &kTableC, 0x40, 0x80, 0x20, 0x000C, 0x0001, 0, 33, 37, u"DALVINE_", 8, 1},
    {VXDEV_6620, 0x00, nullptr, 0, 0, 0, 0x000C, 0x0001, 0, 62, 62, u"VESK", 4, 0},
}};

using Column = std::array<std::int32_t, kVxConfigValues>;

// One column per device type, in type order: 3140, 441x, 447x, 446x, 455x, 6620.
constexpr std::array<Column, kVxDeviceTypeCount> kConfigDefaults = [] {
    constexpr std::int32_t rows[kVxConfigValues][kVxDeviceTypeCount] = {
        {0x04, 0x20, 0x20, 0x20, 0x20, 0},
        {0x22, 0x22, 0x22, 0x22, 0x22, 0},
        {3, 3, 3, 3, 3, 0},
        {0x25, 0x25, 0x25, 0x25, 0x25, 0},
        {4, 4, 4, 4, 4, 0},
        {0x32, 0x32, 0x32, 0x32, 0x32, 0},
        {0x34, 0x34, 0x34, 0x34, 0x34, 0},
        {0x36, 0x36, 0x36, 0x36, 0x36, 0},
        {0x38, 0x38, 0x38, 0x38, 0x38, 0},
        {-1, 0x3A, 0x3A, 0x3A, 0x3A, 0},
        {-1, -1, 0x3C, -1, 0x3C, 0},
        {-1, -1, 0x3E, -1, 0x3E, 0},
        {-1, 0x3E, 0x40, 0x40, 0x40, 0},
        {-1, 0x40, 0x42, 0x42, 0x42, 0},
        {-1, 0xCC, 0x12C, 0x12C, 0x12C, 0},
        {-1, 0x10C, 0x16E, 0x16E, 0x16E, 0},
        {-1, 0x298, 0x252, 0x96, 0x252, 0},
        {0x3E, 0x3A4, 0x3C0, 0x204, 0x40E, 0},
        {0, 0, 0, 0, 0, 0},
        {-1, 0x1293, 0x123B, 0x149B, 0x1283, 0},
        {0x166E, 0x1584, 0x155F, 0x1699, 0x1613, 0},
        {-1, 0x1001, 0x1001, 0x1001, 0x1001, 0},
        {0x4C, 0x4C, 0x4C, 0x4C, 0x4C, 0},
        {-1, 0, 0, 0, 0, 0},
        {-1, 1, 1, 1, 1, 0},
        {-1, 2, 2, 2, 2, 0},
        {-1, 3, 3, 3, 3, 0},
        {-1, 4, 4, 4, 4, 0},
        {-1, -1, 5, -1, 5, 0},
        {-1, -1, 6, -1, 6, 0},
        {-1, 0x21, 0x21, 0x21, 0x21, 0},
        {0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0},
        {1, 1, 1, 1, 1, 0},
        {0, 0, 0, 0, 0, 0},
    };
    std::array<Column, kVxDeviceTypeCount> columns{};
    for (std::size_t index = 0; index < kVxConfigValues; ++index) {
        for (std::size_t type = 0; type < kVxDeviceTypeCount; ++type) {
            columns[type][index] = rows[index][type];
        }
    }
    return columns;
}();

}  // namespace

const VxDeviceTypeInfo& DeviceTypeRow(VxDeviceType type) {
    return kDeviceTypes.at(static_cast<std::size_t>(type));
}

const std::array<std::int32_t, kVxConfigValues>& ConfigDefaults(VxDeviceType type) {
    return kConfigDefaults.at(static_cast<std::size_t>(type));
}

namespace {
constexpr std::array<const char*, kVxDeviceTypeCount> kTypeNames{"VX3140", "VX441x", "VX447x",
                                                                 "VX446x", "VX455x", "VX6620"};
}  // namespace

const char* DeviceTypeName(VxDeviceType type) {
    return type >= 0 && type < kVxDeviceTypeCount ? kTypeNames[static_cast<std::size_t>(type)]
                                                  : "none";
}

VxDeviceType DeviceTypeFromName(const char* name) {
    for (VxDeviceType type = 0; name != nullptr && type < kVxDeviceTypeCount; ++type) {
        if (EqualsIgnoringAsciiCase(name, kTypeNames[static_cast<std::size_t>(type)])) {
            return type;
        }
    }
    return VXDEV_ANY;
}
