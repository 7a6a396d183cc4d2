// SPDX-License-Identifier: MIT
// What each chip family adds to the device object when it is built and when it is asked who it
// is: the revision and variant registers, the VX441x and VX447x EEPROM adjustments, the fixed
// identity of the VX3140, on simulated devices.

#include <gtest/gtest.h>

#include <string>

#include "devlib/DeviceTables.h"
#include "sim/MemoryFirmware.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedBus.h"

namespace {

using sim::Family;
namespace config = trelvane::config;

constexpr std::uint32_t kRevision441x = 0x4B8;
constexpr std::uint32_t kRevision446x = 0x1002;
constexpr std::uint32_t kVariant = 0x1005;
constexpr std::uint32_t kFirmwareVersion = 0x1001;
// Where the preset EEPROM's patch record points: the patch version the firmware reports.
constexpr std::size_t kVersionBlock = 0x1C0;

class ChipFamily : public SimulatedBus {
  protected:
    // A family's default board with one register byte changed before it arrives.
    Attached WithRegister(Family family, std::uint32_t address, std::uint8_t value,
                          sim::PresetOptions options = {}) {
        auto board = sim::MakePresetDevice(family, options);
        board->Memory(1)[address] = value;
        return AttachOnly(board);
    }

    // A VX447x board whose firmware version block reads `major`.`minor`.00.00.
    Attached Vx447xWithFirmware(std::uint8_t major, std::uint8_t minor) {
        auto board = sim::MakePresetDevice(Family::kVx447x);
        board->Memory(1)[kFirmwareVersion] = minor;
        board->Memory(1)[kFirmwareVersion + 1] = major;
        return AttachOnly(board);
    }

    static std::string ChipCode(IVxAudioHidDev& device) {
        char text[16] = {};
        EXPECT_EQ(device.DeviceGetChipCodeString(text, sizeof text), VXSTATUS_OK);
        return text;
    }

    static std::string ChipVersion(IVxAudioHidDev& device) {
        char text[8] = {};
        EXPECT_EQ(device.DeviceGetChipVersionString(text, sizeof text), VXSTATUS_OK);
        return text;
    }
};

TEST_F(ChipFamily, ChipNumberAndVersionFromTheFamilysRegisters) {
    struct Case {
        Family family;
        std::uint32_t address;
        std::uint8_t value;
        const char* code;
        const char* version;
    };
    const Case cases[] = {
        // VX441x: revisions below 3 are the old chips without the suffix.
        {Family::kVx441x, kRevision441x, 1, "KS04410", "A0"},
        {Family::kVx441x, kRevision441x, 2, "KS04410", "A1"},
        {Family::kVx441x, kRevision441x, 3, "VX04410-Q7", "B0"},
        {Family::kVx441x, kRevision441x, 9, "VX04410-Q7", "B6"},
        {Family::kVx441x, kRevision441x, 0x0A, "VX04410-Q7", "0A"},
        {Family::kVx441x, kVariant, 3, "VX04413-Q7", "B2"},
        {Family::kVx441x, kVariant, 10, "VX04410-Q7", "B2"},
        // VX447x: variants 0 and 7 are other chips; the version comes from the firmware.
        {Family::kVx447x, kVariant, 0, "KS08810", "B0"},
        {Family::kVx447x, kVariant, 7, "KS08811", "B0"},
        {Family::kVx447x, kVariant, 8, "KS04478", "B0"},
        {Family::kVx447x, kVariant, 9, "KS04470", "B0"},
        {Family::kVx455x, kVariant, 3, "KS04553", "00"},
        {Family::kVx455x, kVariant, 12, "KS04562", "00"},
        // VX446x: the revision register is the first firmware version number.
        {Family::kVx446x, kRevision446x, 0, "KS04460", "A0"},
        {Family::kVx446x, kRevision446x, 2, "KS04460", "B2"},
        {Family::kVx446x, kRevision446x, 3, "KS04460", "FF"},
        {Family::kVx446x, kVariant, 0, "KS04465", "B1"},
        {Family::kVx446x, kVariant, 4, "KS07392", "B1"},
        // The VX3140's identity is fixed, whatever its registers say.
        {Family::kVx3140, kVariant, 3, "VX3140", "B0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sim::FamilyName(c.family)) + " register " +
                     std::to_string(c.address) + " = " + std::to_string(c.value));
        auto [sim, device] = WithRegister(c.family, c.address, c.value);
        ASSERT_TRUE(device);
        EXPECT_EQ(ChipCode(*device), c.code);
        EXPECT_EQ(ChipVersion(*device), c.version);
    }
}

TEST_F(ChipFamily, IdentityWithoutAnswersAndWithoutAFamily) {
    // A variant that cannot be read gives the family's first chip, with status 0.
    struct Case {
        Family family;
        std::uint32_t id;
    };
    for (const Case& c : {Case{Family::kVx441x, 4410}, Case{Family::kVx447x, 4470},
                          Case{Family::kVx455x, 4550}, Case{Family::kVx446x, 4460}}) {
        SCOPED_TRACE(std::string(sim::FamilyName(c.family)));
        auto [sim, device] = AttachOnly(c.family);
        sim->StopAnswering();
        std::uint32_t id = 0;
        EXPECT_EQ(device->DeviceGetChipId(&id), VXSTATUS_OK);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(device->DeviceGetChipId(nullptr), VXSTATUS_NULL_BUFFER);
    }
    // A VX441x revision that cannot be read is a failure with the version left 0.
    auto [sim, device] = AttachOnly(Family::kVx441x);
    sim->StopAnswering();
    std::uint8_t version = 0xEE;
    EXPECT_EQ(device->DeviceGetChipVersion(&version), VXSTATUS_DEVICE_READ_ERROR);
    EXPECT_EQ(version, 0);

    // The base class alone knows no chip; the VX3140's texts keep the buffer checks.
    VxAudioHidDevice base;
    EXPECT_EQ(ChipCode(base), "KS00000");
    auto [vx3140, fixed] = AttachOnly(Family::kVx3140);
    char text[4];
    EXPECT_EQ(fixed->DeviceGetChipCodeString(text, 3), VXSTATUS_SYSTEM_ERROR);
    EXPECT_EQ(fixed->DeviceGetChipCodeString(nullptr, 3), VXSTATUS_NULL_BUFFER);
}

// An old-revision VX441x lacks the size-code and patch registers; its 64 KiB size code stands
// for a 128 KiB part.
TEST_F(ChipFamily, OldRevisionVx441xLacksRegistersAndCarries128KiB) {
    sim::PresetOptions options;
    options.eepromSize = 0x10000;
    auto [sim, device] = WithRegister(Family::kVx441x, kRevision441x, 2, options);
    EXPECT_EQ(device->GetConfigValue(config::kFamilyState), 1);
    for (std::int32_t index :
         {config::kLayout12, config::kEepromSizeCodeRegister, config::kPatchVersionRegister}) {
        EXPECT_EQ(device->GetConfigValue(index), -1) << index;
    }
    EXPECT_EQ(device->EepromGetSize(), 0x20000);
    EXPECT_EQ(device->DeviceIsSoftwareResetEnabled(), 1);  // layout version 3
}

// A 64 KiB size code on a new-revision VX441x: a part that repeats itself at 0x10000 or is blank
// there is 64 KiB; one that holds other bytes there is 128 KiB.
TEST_F(ChipFamily, Vx441xTellsA128KiBPartBehindA64KiBSizeCode) {
    struct Case {
        const char* what;
        std::size_t partSize;
        bool writeHighBlock;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"64 KiB part, wraps", 0x10000, false, 0x10000},
        {"128 KiB part, blank above 64 KiB", 0x20000, false, 0x10000},
        {"128 KiB part, data above 64 KiB", 0x20000, true, 0x20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PresetOptions options;
        options.eepromSize = c.partSize;
        options.firmwareSizeCode = 8;
        auto board = sim::MakePresetDevice(Family::kVx441x, options);
        board->Memory(0)[1] = 8;  // 64 KiB
        if (c.writeHighBlock) {
            board->Memory(0)[0x10000] = 0x12;
        }
        auto [sim, device] = AttachOnly(board);
        EXPECT_EQ(device->EepromGetSize(), c.expected);
    }
}

// EEPROMs without the current layout get longer write and read pauses; a patch version that
// cannot be read or starts with 09 forces a write pause of 14 ms.
TEST_F(ChipFamily, Vx441xEepromPausesFollowTheLayoutAndThePatch) {
    struct Case {
        const char* what;
        std::uint8_t layoutVersion;
        std::uint8_t patchMajor;
        std::chrono::milliseconds writePause;
        bool warned;
    };
    const Case cases[] = {
        {"current layout", 3, 1, 0ms, false},
        {"layout version 2", 2, 1, 20ms, false},
        {"patch 09", 3, 9, 14ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto board = sim::MakePresetDevice(Family::kVx441x);
        board->Memory(0)[42] = c.layoutVersion;
        board->Memory(0)[kVersionBlock] = c.patchMajor;  // the firmware reads it at power-up
        LogCapture log;
        auto [sim, device] = AttachOnly(board);
        EXPECT_EQ(log.Mentions("VxAudioHidDev441x::AutoConfigure: forcing delay after write "
                               "operation: 0xE (14)"),
                  c.warned);
        clock.ResetSlept();
        const std::uint8_t byte = 0x5A;
        ASSERT_EQ(device->EepromWrite(0x300, 1, &byte, 1, nullptr), VXSTATUS_OK);
        EXPECT_EQ(clock.TotalSlept(), c.writePause);
    }
}

TEST_F(ChipFamily, Vx447xTakesWideEepromReportsOnlyWithCapableFirmware) {
    struct Case {
        const char* what;
        const char* firmware;
        bool patchRecord;  // "P" and a nonzero word at EEPROM bytes 20-22
        std::int32_t payload;
        std::int32_t patchRegister;
        const char* version;
    };
    const Case cases[] = {
        {"firmware 00.16", "00.16", false, 32, 0x155F, "B0"},
        {"firmware 00.07 with a patch record", "00.07", true, 32, 0x153A, "A1"},
        {"firmware 00.07 without one", "00.07", false, 1, 0x153A, "A1"},
        {"firmware 00.06", "00.06", true, 1, 0x155F, "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PresetOptions options;
        options.firmware = c.firmware;
        auto board = sim::MakePresetDevice(Family::kVx447x, options);
        if (!c.patchRecord) {
            board->Memory(0)[20] = 0xFF;
        }
        LogCapture log;
        auto [sim, device] = AttachOnly(board);
        EXPECT_TRUE(log.Mentions("VX447x: EEPROM I/O maximal payload size: 0x" +
                                 std::string(c.payload == 32 ? "20 (32)" : "1 (1)")));
        EXPECT_EQ(device->GetConfigValue(config::kPatchVersionRegister), c.patchRegister);
        EXPECT_EQ(ChipVersion(*device), c.version);
        EXPECT_EQ(device->DeviceIsSoftwareResetEnabled(), 0);
        EXPECT_EQ(device->DeviceSoftwareReset(), VXSTATUS_NOT_IMPLEMENTED);
    }
}

TEST_F(ChipFamily, SoftwareResetAndPatchBitOfTheVx441x) {
    auto [sim, device] = AttachOnly(Family::kVx441x);
    ASSERT_EQ(device->DeviceIsSoftwareResetEnabled(), 1);
    ASSERT_EQ(device->EepromPrepareForPatch(), VXSTATUS_OK);
    EXPECT_EQ(sim->Memory(1)[0x1000] & 0x80, 0x80);
    ASSERT_EQ(device->DeviceSoftwareReset(), VXSTATUS_OK);
    EXPECT_EQ(sim->Memory(1)[0x400], 0x42);
}

}  // namespace
