// SPDX-License-Identifier: MIT
// The VX3140's EEPROM loader and the VX3140 and VX446x upgrade decisions on the simulated chips:
// the loader's sequence and each of its failures (with the EEPROM untouched), and what each
// decision of EepromPatch does to the EEPROM's bytes.

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "sim/Vx3140Firmware.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedBus.h"
#include "tests/support/TempFile.h"
#include "tools/FirmwareImage.h"
#include "tools/S37Writer.h"

namespace {

using sim::Family;
using tools::FirmwareKind;

constexpr std::uint32_t kUpgrade = 0x03;
constexpr std::uint32_t kVerify = 0x02;

class LayoutFamilyPatch : public SimulatedBus {
  protected:
    static VxStatus Patch(IVxAudioHidDev& device, std::uint32_t options, const TempFile& file) {
        const std::u16string path = file.Path().u16string();
        return device.EepromPatch(options, path.c_str(), nullptr);
    }
};

// The loader goes in once: hook, scratch and status areas prepared, the program and patch
// points written, the check set showing the one byte the running loader changed, then "L" "L"
// and the size code; the EEPROM is writable afterwards and a second call sends nothing.
TEST_F(LayoutFamilyPatch, TheLoaderRunsOncePerObject) {
    auto [sim, device] = AttachOnly(Family::kVx3140);
    auto chip = std::dynamic_pointer_cast<sim::Vx3140Firmware>(sim);
    EXPECT_EQ(device->IsMemoryWritable(0), 0);
    EXPECT_EQ(device->DeviceSoftwareReset(), VXSTATUS_NOT_IMPLEMENTED);
    LogCapture log;
    ASSERT_EQ(device->EepromPrepareForPatch(), VXSTATUS_OK);
    EXPECT_TRUE(chip->LoaderRunning());
    EXPECT_NE(device->IsMemoryWritable(0), 0);
    EXPECT_EQ(device->EepromGetSize(), 0x2000);
    EXPECT_TRUE(log.Mentions("VxAudioHidDev3140::EepromPrepareForPatch: EEPROM is valid"));
    EXPECT_EQ(sim->Memory(1)[0x1671], 0x01);
    EXPECT_EQ(sim->Memory(1)[0x166E], 'L');

    sim->ClearRecording();
    EXPECT_EQ(device->EepromPrepareForPatch(), VXSTATUS_OK);
    EXPECT_TRUE(sim->Recording().empty());

    // The loader's reset: the chip leaves and comes back without it.
    ASSERT_EQ(device->DeviceSoftwareReset(), VXSTATUS_OK);
    EXPECT_FALSE(chip->LoaderRunning());
    EXPECT_TRUE(hid.IsPlugged(LastPlugged()));
}

// Each way the loader can fail ends with 36 (or the transfer's own status), and the EEPROM
// keeps every byte.
TEST_F(LayoutFamilyPatch, LoaderFailuresLeaveTheEepromAlone) {
    struct Case {
        const char* what;
        sim::PresetOptions options;
        bool hookByte61;              // a hook-area byte that keeps 0x61
        std::optional<unsigned> cut;  // the chip leaves the bus after so many reports
        VxStatus status;
        std::int32_t eepromSize;
    };
    sim::PresetOptions stuckScratch;
    stuckScratch.scratchStuck = true;
    sim::PresetOptions neverStarts;
    neverStarts.loaderFault = sim::LoaderFault::kNeverStarts;
    sim::PresetOptions noSize;
    noSize.loaderFault = sim::LoaderFault::kNoSize;
    const Case cases[] = {
        {"hook area keeps a byte", {}, true, std::nullopt, VXSTATUS_MEMORY_NOT_PATCHABLE, 0x2000},
        {"scratch area does not clear", stuckScratch, false, std::nullopt,
         VXSTATUS_MEMORY_NOT_PATCHABLE, 0x2000},
        {"loader never starts", neverStarts, false, std::nullopt, VXSTATUS_MEMORY_NOT_PATCHABLE,
         0x2000},
        {"loader reports no size", noSize, false, std::nullopt, VXSTATUS_MEMORY_NOT_PATCHABLE, -1},
        {"removed while loading", {}, false, 400u, VXSTATUS_DEVICE_WRITE_ERROR, 0x2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto board = sim::MakePresetDevice(Family::kVx3140, c.options);
        if (c.hookByte61) {
            board->Memory(1)[0x1600] = 0x61;
            std::dynamic_pointer_cast<sim::MemoryFirmware>(board)->ProtectRange(1, 0x1600, 0x1600);
        }
        auto [sim, device] = AttachOnly(board);
        const std::vector<std::uint8_t> before = Snapshot(*sim);
        if (c.cut) {
            sim->RemoveAfterReports(*c.cut);
        }
        const auto file = MakeFirmwareFile(Spec("vx3140"));
        sim->ClearRecording();
        const VxStatus status = Patch(*device, kUpgrade, *file);
        if (c.cut) {
            EXPECT_NE(status, VXSTATUS_OK);
        } else {
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(device->EepromGetSize(), c.eepromSize);
        }
        EXPECT_TRUE(Snapshot(*sim) == before);
        if (c.hookByte61) {
            // Found before any loader record is written.
            EXPECT_EQ(sim->Memory(1)[0x1671], 0x00);
        }
    }
}

// What each decision does to the EEPROM's bytes, on both families.
TEST_F(LayoutFamilyPatch, TheDecisionsAndTheirBytes) {
    struct Case {
        const char* what;
        Family family;
        std::vector<std::pair<std::size_t, std::uint8_t>> eeprom;  // the board's bytes changed
        tools::FirmwareSpec spec;
        std::uint32_t options;
        const char* decision;  // the log line that must be there
        std::vector<std::pair<std::size_t, std::uint8_t>> after;
        bool verifiesAfter;  // a verify then finds no difference
    };
    tools::FirmwareSpec noLayout = Spec("vx3140");
    noLayout.layoutVersion = 0;
    tools::FirmwareSpec moved = Spec("vx446x");
    moved.serialAddress = 0xB0;
    const std::vector<Case> cases = {
        {"a file without layout over an EEPROM with one",
         Family::kVx3140,
         {{42, 1}},
         noLayout,
         kUpgrade,
         "EepromPatch::shouldInitializeLayoutSignature: 0x1 (1)",
         {{0, 0x4C}, {1, 5}, {42, 0}},
         true},
        {"a file with layout over an EEPROM without one",
         Family::kVx446x,
         {{41, 0xFF}},
         Spec("vx446x"),
         kUpgrade,
         "EepromPatch::shouldInitializeApplicationStatus: 0x1 (1)",
         {{0, 0x4C}, {41, 's'}, {43, 0}},
         false},
        {"an upper-case S is no layout here",
         Family::kVx3140,
         {{41, 'S'}},
         Spec("vx3140"),
         kVerify,
         "EepromPatch::eepromLayoutVersion: 0x0 (0)",
         {{41, 'S'}},
         false},
        {"the serial number moves",
         Family::kVx446x,
         {},
         moved,
         kUpgrade,
         "EepromPatch::shouldMoveSerialNumber: 0x1 (1)",
         {{56, 0xA0}, {0xA2, 'S'}, {0xB0, 0xFF}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto board = sim::MakePresetDevice(c.family);
        for (const auto& [at, value] : c.eeprom) {
            board->Memory(0)[at] = value;
        }
        auto [sim, device] = AttachOnly(board);
        const auto file = MakeFirmwareFile(c.spec);
        LogCapture log;
        EXPECT_EQ(Patch(*device, c.options, *file), VXSTATUS_OK);
        EXPECT_TRUE(log.Mentions(c.decision)) << c.decision;
        for (const auto& [at, value] : c.after) {
            EXPECT_EQ(sim->Memory(0)[at], value) << "at " << at;
        }
        if (c.verifiesAfter) {
            VxMemoryReport report{};
            report.size = sizeof report;
            const std::u16string path = file->Path().u16string();
            EXPECT_EQ(device->EepromPatch(kVerify, path.c_str(), &report), VXSTATUS_OK);
            EXPECT_EQ(report.verificationErrors, 0u);
        }
    }
}

// Files for another family are refused before any EEPROM byte is written (the VX3140's
// loader has run by then); options 0 only check the file.
TEST_F(LayoutFamilyPatch, OtherFamiliesFilesAreRefused) {
    struct Case {
        Family family;
        const char* fileFamily;
    };
    for (const Case& c : {Case{Family::kVx3140, "vx441x"}, Case{Family::kVx3140, "vx446x"},
                          Case{Family::kVx446x, "vx3140"}}) {
        SCOPED_TRACE(c.fileFamily);
        auto [sim, device] = AttachOnly(c.family);
        const std::vector<std::uint8_t> before = Snapshot(*sim);
        const auto file = MakeFirmwareFile(Spec(c.fileFamily));
        EXPECT_EQ(Patch(*device, kUpgrade, *file), VXSTATUS_PATCH_WRONG_DEVICE);
        EXPECT_TRUE(Snapshot(*sim) == before);
        sim->ClearRecording();
        S37File summary{};
        summary.size = sizeof summary;
        const std::u16string path = file->Path().u16string();
        EXPECT_EQ(device->EepromPatch(0, path.c_str(), reinterpret_cast<VxMemoryReport*>(&summary)),
                  VXSTATUS_OK);
        EXPECT_NE(summary.s3Records, 0u);
        EXPECT_TRUE(sim->Recording().empty());
    }
}

// A file too big for the EEPROM, and a VX3140 file holding the valid-contents marker where an
// EEPROM keeps it, are refused before any EEPROM byte is written.
TEST_F(LayoutFamilyPatch, FilesThatCannotFitOrAreUnsafe) {
    std::vector<std::uint8_t> marked(64, 0x11);
    marked[0x21 - 1] = 0x4C;
    struct Case {
        const char* what;
        Family family;
        std::size_t eepromSize;
        std::string text;
        VxStatus status;
    };
    std::ostringstream full;
    tools::WriteFirmwareFile(full, Spec("vx446x", FirmwareKind::kFull));
    const Case cases[] = {
        {"an 8 KiB file for a 4 KiB EEPROM", Family::kVx446x, 0x1000, full.str(),
         VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT},
        {"a VX3140 file with a marker at 0x21", Family::kVx3140, 0x2000,
         tools::FormatS37File(1, marked), VXSTATUS_PATCH_UNSAFE_CONTENTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PresetOptions options;
        options.eepromSize = c.eepromSize;
        auto [sim, device] = AttachOnly(c.family, options);
        const std::vector<std::uint8_t> before = Snapshot(*sim);
        const TempFile file(c.text);
        EXPECT_EQ(Patch(*device, kUpgrade, file), c.status);
        EXPECT_TRUE(Snapshot(*sim) == before);
    }
}

}  // namespace
