// SPDX-License-Identifier: MIT
// Upgrade and verify of VX441x-family devices from firmware files that trelvane-mkimage's
// generator makes, end to end on the simulated chips: every family and firmware generation,
// every refusal before a byte is written, the serial number's protection, and upgrades cut off
// at every report, which must leave the EEPROM unchanged, upgraded or marked invalid, and
// which a second upgrade brings back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devlib/s37/S37File.h"
#include "devlib/s37/VxAudioHidDev441x.h"
#include "sim/Vx441xFirmware.h"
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
constexpr std::size_t kSerialAddress = 0xA0;

// The serial number a descriptor in an EEPROM holds; "<none>" where no whole one lies.
std::u16string EepromSerialAt(std::span<const std::uint8_t> e, std::size_t at) {
    if (at + 2 > e.size() || e[at + 1] != 3 || e[at] < 2 || at + e[at] > e.size()) {
        return u"<none>";
    }
    std::u16string text;
    for (std::size_t i = 2; i < e[at]; i += 2) {
        text.push_back(static_cast<char16_t>(e[at + i] | (e[at + i + 1] << 8U)));
    }
    return text;
}

std::u16string EepromSerial(std::span<const std::uint8_t> e) {
    return EepromSerialAt(e, kSerialAddress);
}

class EepromPatch : public SimulatedBus {
  protected:
    static VxStatus Patch(IVxAudioHidDev& device, std::uint32_t options, const TempFile& file,
                          VxMemoryReport* report = nullptr) {
        const std::u16string path = file.Path().u16string();
        return device.EepromPatch(options, path.c_str(), report);
    }

    static VxMemoryReport Report() {
        VxMemoryReport report{};
        report.size = sizeof report;
        return report;
    }

    // Verifies the device against the file: status 0 and no mismatch.
    static void ExpectVerified(IVxAudioHidDev& device, const TempFile& file) {
        VxMemoryReport report = Report();
        EXPECT_EQ(Patch(device, kVerify, file, &report), VXSTATUS_OK);
        EXPECT_EQ(report.verificationErrors, 0u);
    }

    // The patch version the chip reports once it has started again from its EEPROM.
    std::string PatchVersionAfterRestart(IVxAudioHidDev& device) {
        if (device.DeviceSoftwareReset() != VXSTATUS_OK) {
            hid.Unplug(LastPlugged());  // a power cycle
            hid.Replug(LastPlugged());
        }
        DevicePtr again = ConnectAny();
        char text[9] = {};
        if (!again || again->DeviceGetPatchVersionString(text, sizeof text) != VXSTATUS_OK) {
            return "<none>";
        }
        return text;
    }
};

struct FamilyCase {
    const char* what;
    Family family;
    const char* simFirmware;  // nullptr: the default generation
    std::optional<std::uint8_t> revision;
    FirmwareKind kind;
    const char* patchVersion;  // after the restart; nullptr where the chip cannot tell
};

const FamilyCase kFamilyCases[] = {
    {"VX441x patch", Family::kVx441x, nullptr, std::nullopt, FirmwareKind::kPatch, "02-00-00"},
    {"old VX441x patch", Family::kVx441x, nullptr, 2, FirmwareKind::kPatch, nullptr},
    {"old VX441x full firmware", Family::kVx441x, nullptr, 2, FirmwareKind::kFull, nullptr},
    {"VX447x 00.16 patch", Family::kVx447x, "00.16", std::nullopt, FirmwareKind::kPatch,
     "02-00-00"},
    {"VX447x 00.15 patch", Family::kVx447x, "00.15", std::nullopt, FirmwareKind::kPatch,
     "02-00-00"},
    {"VX447x 00.07 patch", Family::kVx447x, "00.07", std::nullopt, FirmwareKind::kPatch,
     "02-00-00"},
    {"VX447x 00.06 patch", Family::kVx447x, "00.06", std::nullopt, FirmwareKind::kPatch,
     "02-00-00"},
    {"VX447x full firmware", Family::kVx447x, nullptr, std::nullopt, FirmwareKind::kFull,
     "02-00-00"},
    {"VX455x patch", Family::kVx455x, nullptr, std::nullopt, FirmwareKind::kPatch, "02-00-00"},
    {"VX455x full firmware", Family::kVx455x, nullptr, std::nullopt, FirmwareKind::kFull,
     "02-00-00"},
    {"VX3140 patch", Family::kVx3140, nullptr, std::nullopt, FirmwareKind::kPatch, nullptr},
    {"VX3140 full firmware", Family::kVx3140, nullptr, std::nullopt, FirmwareKind::kFull, nullptr},
    {"VX446x patch", Family::kVx446x, nullptr, std::nullopt, FirmwareKind::kPatch, nullptr},
    {"VX446x full firmware", Family::kVx446x, nullptr, std::nullopt, FirmwareKind::kFull, nullptr},
};

sim::PresetOptions BoardOptions(const FamilyCase& c) {
    sim::PresetOptions options;
    if (c.simFirmware != nullptr) {
        options.firmware = c.simFirmware;
    }
    options.revision = c.revision;
    options.serialNumber = u"DEV9876";
    return options;
}

// Upgrade writes the whole file but the device's serial number, verify then passes, and after
// a restart the chip runs the file's patch.
TEST_F(EepromPatch, UpgradeThenVerifyOnEveryFamilyAndGeneration) {
    for (const FamilyCase& c : kFamilyCases) {
        SCOPED_TRACE(c.what);
        const tools::FirmwareSpec spec = Spec(sim::FamilyName(c.family), c.kind);
        const auto file = MakeFirmwareFile(spec);
        auto [sim, device] = AttachOnly(c.family, BoardOptions(c));
        VxMemoryReport report = Report();
        ASSERT_EQ(Patch(*device, kUpgrade, *file, &report), VXSTATUS_OK);
        const tools::FirmwareImage image = tools::BuildFirmwareImage(spec);
        EXPECT_EQ(report.bytesDone, image.bytes.size() - tools::FirstFileAddress(*spec.family));
        EXPECT_EQ(report.bytesSkipped, 2u + 16u + 1u);  // the serial pointer, string, status
        ExpectVerified(*device, *file);

        const std::span<const std::uint8_t> e = sim->Memory(0);
        EXPECT_EQ(EepromSerial(e), u"DEV9876");
        for (std::size_t a : {std::size_t{0}, std::size_t{1}, std::size_t{20}, std::size_t{42},
                              std::size_t{0x1C0}, image.bytes.size() - 1}) {
            EXPECT_EQ(e[a], image.bytes[a]) << "address " << a;
        }
        EXPECT_EQ(sim->Memory(1)[0x1000] & 0x80, 0) << "the patch bit is cleared";
        if (c.patchVersion != nullptr) {
            EXPECT_EQ(PatchVersionAfterRestart(*device), c.patchVersion);
        }
    }
}

// Every refusal comes before the first write: the EEPROM keeps every byte.
TEST_F(EepromPatch, RefusalsLeaveTheEepromAsItWas) {
    struct Case {
        const char* what;
        Family family;
        std::optional<std::uint8_t> revision;
        tools::FirmwareSpec spec;
        std::optional<std::uint8_t> eepromLayoutVersion;  // changes the board's byte 42
        std::optional<std::uint16_t> patchLimit;          // changes the board's bytes 15-16
        VxStatus status;
        const char* line;
    };
    tools::FirmwareSpec beyondEeprom = Spec("vx441x", FirmwareKind::kPatch);
    beyondEeprom.codeBytes = 0x20000 - 0x1C0 - 3 - 3;  // up to 0x1FFFF, the memory's end
    tools::FirmwareSpec bigPatch = Spec("vx441x", FirmwareKind::kPatch);
    bigPatch.codeBytes = 0x4000;
    tools::FirmwareSpec unsigned447x = Spec("vx447x", FirmwareKind::kPatch);
    unsigned447x.signatureRecord = false;
    const Case cases[] = {
        {"a VX447x file on a VX441x", Family::kVx441x, std::nullopt,
         Spec("vx447x", FirmwareKind::kPatch), std::nullopt, std::nullopt,
         VXSTATUS_PATCH_WRONG_DEVICE,
         "EepromPatch(VX441x-Q7): Incompatible patch file type: 0x3 (3)"},
        {"full firmware on a new VX441x", Family::kVx441x, std::nullopt,
         Spec("vx441x", FirmwareKind::kFull), std::nullopt, std::nullopt,
         VXSTATUS_PATCH_WRONG_DEVICE,
         "EepromPatch(VX441x-Q7): Incompatible patch file type: 0x1 (1)"},
        {"a VX455x file on an old VX441x", Family::kVx441x, 2, Spec("vx455x", FirmwareKind::kPatch),
         std::nullopt, std::nullopt, VXSTATUS_PATCH_WRONG_DEVICE,
         "EepromPatch(VX441x): Incompatible patch file type: 0x5 (5)"},
        {"a VX441x file on a VX447x", Family::kVx447x, std::nullopt,
         Spec("vx441x", FirmwareKind::kPatch), std::nullopt, std::nullopt,
         VXSTATUS_PATCH_WRONG_DEVICE, "EepromPatch(VX447x): Incompatible patch file type: 0x2 (2)"},
        {"a VX447x file on a VX455x", Family::kVx455x, std::nullopt,
         Spec("vx447x", FirmwareKind::kFull), std::nullopt, std::nullopt,
         VXSTATUS_PATCH_WRONG_DEVICE, "EepromPatch(VX455x): Incompatible patch file type: 0x3 (3)"},
        {"a VX447x file without its signature record", Family::kVx447x, std::nullopt, unsigned447x,
         std::nullopt, std::nullopt, VXSTATUS_PATCH_WRONG_DEVICE,
         "EepromPatch(VX447x): Incompatible patch file type: 0x2 (2)"},
        {"a file for a larger EEPROM", Family::kVx447x, std::nullopt,
         Spec("vx447x", FirmwareKind::kFull, 0x20000), std::nullopt, std::nullopt,
         VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT, nullptr},
        {"a file up to the memory's end", Family::kVx441x, std::nullopt, beyondEeprom, std::nullopt,
         std::nullopt, VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT, nullptr},
        {"an old VX441x with layout version 1", Family::kVx441x, 2,
         Spec("vx441x", FirmwareKind::kPatch), 1, std::nullopt, VXSTATUS_PATCH_WRONG_FW_VERSION,
         nullptr},
        {"a patch up to the patch limit", Family::kVx441x, 2, Spec("vx441x", FirmwareKind::kPatch),
         std::nullopt, 0x11C5, VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT, nullptr},
        {"a patch above the patch limit", Family::kVx441x, 2, bigPatch, std::nullopt, std::nullopt,
         VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PresetOptions options;
        options.revision = c.revision;
        if (c.what == std::string_view("a file for a larger EEPROM")) {
            options.eepromSize = 0x10000;
        }
        auto board = sim::MakePresetDevice(c.family, options);
        if (c.eepromLayoutVersion) {
            board->Memory(0)[42] = *c.eepromLayoutVersion;
        }
        if (c.patchLimit) {
            board->Memory(0)[15] = static_cast<std::uint8_t>(*c.patchLimit);
            board->Memory(0)[16] = static_cast<std::uint8_t>(*c.patchLimit >> 8U);
        }
        auto [sim, device] = AttachOnly(board);
        const std::vector<std::uint8_t> before = Snapshot(*sim);
        const auto file = MakeFirmwareFile(c.spec);
        LogCapture log;
        EXPECT_EQ(Patch(*device, kUpgrade, *file), c.status);
        EXPECT_TRUE(Snapshot(*sim) == before);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.Mentions(c.line)) << c.line;
        }
    }
}

// A patch one byte below the old chip's patch limit is taken.
TEST_F(EepromPatch, OldRevisionPatchJustBelowTheLimit) {
    sim::PresetOptions options;
    options.revision = 2;
    auto board = sim::MakePresetDevice(Family::kVx441x, options);
    board->Memory(0)[15] = 0xC6;
    board->Memory(0)[16] = 0x11;
    auto [sim, device] = AttachOnly(board);
    const auto file = MakeFirmwareFile(Spec("vx441x", FirmwareKind::kPatch));
    EXPECT_EQ(Patch(*device, kUpgrade, *file), VXSTATUS_OK);
}

// The serial number is kept only when everything says it belongs to this product; a file for
// another product ID brings its own.
TEST_F(EepromPatch, SerialNumberProtectionNeedsTheSameProduct) {
    struct Case {
        const char* what;
        std::optional<std::uint16_t> filePid;
        std::uint8_t applicationStatus;
        std::u16string serial;
    };
    const Case cases[] = {
        {"same product", std::nullopt, 0x01, u"DEV9876"},
        {"another product", 0x0099, 0x01, u"SIM0001"},
        {"serial number not marked programmed", std::nullopt, 0x00, u"SIM0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PresetOptions options;
        options.serialNumber = u"DEV9876";
        auto board = sim::MakePresetDevice(Family::kVx455x, options);
        board->Memory(0)[43] = c.applicationStatus;
        auto [sim, device] = AttachOnly(board);
        tools::FirmwareSpec spec = Spec("vx455x", FirmwareKind::kPatch);
        spec.productId = c.filePid;
        const auto file = MakeFirmwareFile(spec);
        LogCapture log;
        ASSERT_EQ(Patch(*device, kUpgrade, *file), VXSTATUS_OK);
        EXPECT_EQ(EepromSerial(sim->Memory(0)), c.serial);
        ExpectVerified(*device, *file);
    }
}

// A full firmware clears an older patch's marker, and one without layout fields clears the
// EEPROM's before it is written.
TEST_F(EepromPatch, FullFirmwareInvalidatesThePatchAndTheLayout) {
    sim::PresetOptions options;
    options.revision = 2;
    auto [sim, device] = AttachOnly(Family::kVx441x, options);
    ASSERT_EQ(sim->Memory(0)[20], 'P');
    tools::FirmwareSpec spec = Spec("vx441x", FirmwareKind::kFull);
    spec.layoutVersion = 0;
    // A file that leaves bytes 20-22 alone, so the old patch's marker stays until the end.
    const tools::FirmwareImage image = tools::BuildFirmwareImage(spec);
    const std::span<const std::uint8_t> bytes(image.bytes);
    const auto file = std::make_unique<TempFile>(tools::FormatS3Record(0, bytes.subspan(0, 20)) +
                                                 tools::FormatS3Record(23, bytes.subspan(23, 9)) +
                                                 tools::FormatS37File(32, bytes.subspan(32)));
    LogCapture log;
    ASSERT_EQ(Patch(*device, kUpgrade, *file), VXSTATUS_OK);
    EXPECT_TRUE(log.Mentions("EepromPatch::shouldInitializeLayoutSignature: 0x1 (1)"));
    EXPECT_TRUE(log.Mentions("EepromPatch: Invalidated old FW patch for VX441x (RAM) device"));
    const std::span<const std::uint8_t> e = sim->Memory(0);
    EXPECT_EQ(e[20], 0);
    EXPECT_EQ(e[42], 0);
    EXPECT_EQ(e[0], 0x4C);
}

// One flipped byte outside the protected ranges is one verification error, with its place.
TEST_F(EepromPatch, VerifyCountsAFlippedByte) {
    auto [sim, device] = AttachOnly(Family::kVx447x);
    const auto file = MakeFirmwareFile(Spec("vx447x", FirmwareKind::kPatch));
    ASSERT_EQ(Patch(*device, kUpgrade, *file), VXSTATUS_OK);
    sim->Memory(0)[0x400] ^= 0x01;
    VxMemoryReport report = Report();
    EXPECT_EQ(Patch(*device, kVerify, *file, &report), VXSTATUS_OK);
    EXPECT_EQ(report.verificationErrors, 1u);
    EXPECT_EQ(report.mismatches[0].address, 0x400u);
}

// What the board holds before the upgrade.
enum class Start {
    kProgrammed,    // a programmed board of the file's product: its serial number is kept
    kBlank,         // a blank EEPROM
    kOtherProduct,  // a programmed board, the file for another product: nothing is kept
};

struct CutCase {
    const char* what;
    Family family;
    std::optional<std::uint8_t> revision;
    FirmwareKind kind;
    // 0: every report of the transfer is a cut point. The VX3140 and VX446x move one EEPROM
    // byte in four reports (and the VX3140 loads its loader first), so there the cut points
    // are this many spread evenly over the transfer, and each of its last 40 reports.
    std::size_t spreadCuts = 0;
    Start start = Start::kProgrammed;
    std::optional<std::size_t> serialAddress = std::nullopt;       // a file that moves it
    std::optional<std::uint8_t> applicationStatus = std::nullopt;  // the file's byte 43
    std::optional<std::uint32_t> firstAddress = std::nullopt;      // leaves the bytes below out
};

// Small files and EEPROMs keep the table fast.
constexpr std::size_t kSmallEeprom = 0x800;
const CutCase kCutCases[] = {
    {"VX441x patch", Family::kVx441x, std::nullopt, FirmwareKind::kPatch},
    {"old VX441x full firmware", Family::kVx441x, 2, FirmwareKind::kFull},
    {"VX447x patch", Family::kVx447x, std::nullopt, FirmwareKind::kPatch},
    {"VX447x full firmware", Family::kVx447x, std::nullopt, FirmwareKind::kFull},
    {"VX455x patch", Family::kVx455x, std::nullopt, FirmwareKind::kPatch},
    {"VX455x full firmware", Family::kVx455x, std::nullopt, FirmwareKind::kFull},
    {"VX3140 patch", Family::kVx3140, std::nullopt, FirmwareKind::kPatch, 150},
    {"VX3140 full firmware", Family::kVx3140, std::nullopt, FirmwareKind::kFull, 150},
    {"VX446x patch", Family::kVx446x, std::nullopt, FirmwareKind::kPatch, 150},
    {"VX446x full firmware", Family::kVx446x, std::nullopt, FirmwareKind::kFull, 150},
    // From a blank EEPROM the file's own serial number must end in place, also when an earlier
    // cut had already written the layout fields.
    {"VX441x patch on a blank EEPROM", Family::kVx441x, std::nullopt, FirmwareKind::kPatch, 0,
     Start::kBlank},
    {"VX455x full firmware on a blank EEPROM", Family::kVx455x, std::nullopt, FirmwareKind::kFull,
     60, Start::kBlank},
    {"VX446x patch with a programmed serial number on a blank EEPROM", Family::kVx446x,
     std::nullopt, FirmwareKind::kPatch, 60, Start::kBlank, std::nullopt, 0x01},
    {"VX3140 patch with a programmed serial number on a blank EEPROM", Family::kVx3140,
     std::nullopt, FirmwareKind::kPatch, 60, Start::kBlank, std::nullopt, 0x01},
    // The device's serial number stays where it is when the file moves its descriptor.
    {"VX441x patch that moves the serial number", Family::kVx441x, std::nullopt,
     FirmwareKind::kPatch, 60, Start::kProgrammed, 0xB0},
    {"VX446x patch that moves the serial number", Family::kVx446x, std::nullopt,
     FirmwareKind::kPatch, 60, Start::kProgrammed, 0xB0, 0x01},
    // Nothing is kept of a board of another product; the application status starts anew where
    // the board had no layout.
    {"VX447x patch for another product", Family::kVx447x, std::nullopt, FirmwareKind::kPatch, 60,
     Start::kOtherProduct},
    {"VX446x patch for another product", Family::kVx446x, std::nullopt, FirmwareKind::kPatch, 60,
     Start::kOtherProduct, std::nullopt, 0x01},
    // A patch that leaves bytes 0 and 1 alone: the EEPROM's size comes from the chip, and its
    // marker goes back in at the end.
    {"VX441x patch from address 0x14", Family::kVx441x, std::nullopt, FirmwareKind::kPatch, 60,
     Start::kProgrammed, std::nullopt, std::nullopt, 0x14},
    // ... and over a blank EEPROM its size code goes in with the marker.
    {"VX455x patch from address 0x14 on a blank EEPROM", Family::kVx455x, std::nullopt,
     FirmwareKind::kPatch, 60, Start::kBlank, std::nullopt, std::nullopt, 0x14},
};

std::vector<std::size_t> CutPoints(const CutCase& c, std::size_t reports) {
    std::vector<std::size_t> points;
    const std::size_t step =
        c.spreadCuts == 0 ? 1 : std::max<std::size_t>(reports / c.spreadCuts, 1);
    for (std::size_t n = 0; n < reports; n += step) {
        points.push_back(n);
    }
    for (std::size_t n = reports > 40 ? reports - 40 : 0; c.spreadCuts != 0 && n < reports; ++n) {
        points.push_back(n);
    }
    return points;
}

class InterruptedUpgrade : public EepromPatch, public ::testing::WithParamInterface<CutCase> {
  protected:
    // An uninterrupted upgrade keeps the board's serial number where it is kept, and otherwise
    // leaves the file's template in place: a whole descriptor that the pointer finds.
    static void ExpectSerialNumberOf(const CutCase& c, const std::vector<std::uint8_t>& before,
                                     const std::vector<std::uint8_t>& after) {
        ASSERT_EQ(after[0], 0x4C);
        const std::size_t pointer = after[56] | (std::size_t{after[57]} << 8U);
        const std::u16string serial = EepromSerialAt(after, pointer);
        if (c.start == Start::kProgrammed) {
            EXPECT_EQ(pointer, kSerialAddress);
            EXPECT_EQ(serial, EepromSerialAt(before, kSerialAddress));
        } else {
            EXPECT_EQ(pointer, c.serialAddress.value_or(kSerialAddress));
            EXPECT_EQ(serial, u"SIM0001");
        }
    }

    struct Board {
        std::shared_ptr<sim::SimDevice> sim;
        DevicePtr device;
    };
    Board Fresh(const CutCase& c) {
        sim::PresetOptions options;
        options.revision = c.revision;
        options.eepromSize = kSmallEeprom;
        if (c.start == Start::kBlank) {
            options.eepromState = sim::EepromState::kBlank;
        }
        auto [sim, device] = AttachOnly(c.family, options);
        return {sim, std::move(device)};
    }
    static tools::FirmwareSpec CutSpec(const CutCase& c) {
        tools::FirmwareSpec spec = Spec(sim::FamilyName(c.family), c.kind, kSmallEeprom);
        if (c.kind == FirmwareKind::kPatch) {
            spec.codeBytes = c.spreadCuts == 0 ? 256 : 32;
        }
        if (c.start == Start::kOtherProduct) {
            spec.productId = 0x0999;
        }
        if (c.serialAddress.has_value()) {
            spec.serialAddress = *c.serialAddress;
        }
        spec.applicationStatus = c.applicationStatus;
        spec.firstAddress = c.firstAddress;
        return spec;
    }
};

// Removed after n reports, for every n up to a whole upgrade: the EEPROM is as before, fully
// upgraded, or reads as invalid; and an upgrade after reconnecting brings the device to the
// new contents, which verify then confirms.
TEST_P(InterruptedUpgrade, EveryCutLeavesADeviceThatASecondUpgradeRestores) {
    const CutCase& c = GetParam();
    {
        const auto file = MakeFirmwareFile(CutSpec(c));
        std::vector<std::uint8_t> before;
        std::vector<std::uint8_t> after;
        std::size_t reports = 0;
        {
            Board clean = Fresh(c);
            before = Snapshot(*clean.sim);
            clean.sim->ClearRecording();
            ASSERT_EQ(Patch(*clean.device, kUpgrade, *file), VXSTATUS_OK);
            reports = clean.sim->Recording().size();
            after = Snapshot(*clean.sim);
            ExpectSerialNumberOf(c, before, after);
        }
        ASSERT_NE(before, after);
        for (std::size_t n : CutPoints(c, reports)) {
            SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(reports));
            Board board = Fresh(c);
            board.sim->SetRecording(false);
            board.sim->RemoveAfterReports(static_cast<unsigned>(n));
            ASSERT_NE(Patch(*board.device, kUpgrade, *file), VXSTATUS_OK);
            const std::vector<std::uint8_t> cut = Snapshot(*board.sim);
            ASSERT_TRUE(cut == before || cut == after || cut[0] != 0x4C);

            board.device.reset();
            hid.Replug(LastPlugged());
            DevicePtr again = ConnectAny();
            ASSERT_TRUE(again);
            ASSERT_EQ(Patch(*again, kUpgrade, *file), VXSTATUS_OK);
            ASSERT_TRUE(Snapshot(*board.sim) == after);
            ExpectVerified(*again, *file);
        }
    }
}

// The user's stop after the first record ends with status 1 and an EEPROM that reads as
// invalid; the next upgrade completes.
TEST_P(InterruptedUpgrade, StoppedByTheUserLikeARemoval) {
    const CutCase& c = GetParam();
    {
        Board board = Fresh(c);
        const auto file = MakeFirmwareFile(CutSpec(c));
        board.device->SetProgressCallback(
            nullptr, [](void*, std::uint32_t, const VxMemoryReport*) -> std::int32_t { return 1; });
        EXPECT_EQ(Patch(*board.device, kUpgrade, *file), VXSTATUS_ABORTED);
        EXPECT_NE(board.sim->Memory(0)[0], 0x4C);
        board.device->SetProgressCallback(nullptr, nullptr);
        ASSERT_EQ(Patch(*board.device, kUpgrade, *file), VXSTATUS_OK);
        EXPECT_EQ(board.sim->Memory(0)[0], 0x4C);
        ExpectVerified(*board.device, *file);
    }
}

INSTANTIATE_TEST_SUITE_P(FamiliesAndFiles, InterruptedUpgrade, ::testing::ValuesIn(kCutCases),
                         [](const ::testing::TestParamInfo<CutCase>& cut) {
                             std::string name = cut.param.what;
                             std::erase_if(name, [](char ch) {
                                 return !std::isalnum(static_cast<unsigned char>(ch));
                             });
                             return name;
                         });

// What an upgrade cut off by an earlier version of the tool left: layout signature written,
// application status and serial pointer still blank (0xFF, 0xFFFF), byte 0 invalid. The
// header is not trusted for the serial number (its pointer leads nowhere), so the file's own
// serial number goes in whole.
TEST_F(EepromPatch, AHeaderLeftHalfWrittenIsNotTrustedForTheSerialNumber) {
    for (Family family : {Family::kVx446x, Family::kVx3140, Family::kVx455x}) {
        SCOPED_TRACE(sim::FamilyName(family));
        sim::PresetOptions options;
        options.eepromState = sim::EepromState::kBlank;
        auto board = sim::MakePresetDevice(family, options);
        board->Memory(0)[1] = 5;  // the size code went in before the cut
        board->Memory(0)[41] = family == Family::kVx455x ? 'S' : 's';
        board->Memory(0)[42] = 3;
        auto [sim, device] = AttachOnly(board);
        tools::FirmwareSpec spec = Spec(sim::FamilyName(family));
        spec.applicationStatus = 0x01;
        const auto file = MakeFirmwareFile(spec);
        ASSERT_EQ(Patch(*device, kUpgrade, *file), VXSTATUS_OK);
        EXPECT_EQ(sim->Memory(0)[0], 0x4C);
        EXPECT_EQ(EepromSerial(sim->Memory(0)), u"SIM0001");
        ExpectVerified(*device, *file);
    }
}

// A device that did not answer while it was detected has an EEPROM size and revision that are
// not its own word: its file is not judged by them (31, 32); the transport's status is
// reported and nothing is written. Reconnected, it upgrades.
TEST_F(EepromPatch, ADeviceThatDidNotAnswerAtDetectionIsNotBlamedOnTheFile) {
    struct Case {
        const char* what;
        Family family;
        std::optional<std::uint8_t> revision;
        FirmwareKind kind;
    };
    const Case cases[] = {
        {"VX441x patch", Family::kVx441x, std::nullopt, FirmwareKind::kPatch},
        {"old VX441x full firmware", Family::kVx441x, 2, FirmwareKind::kFull},
        {"VX446x patch", Family::kVx446x, std::nullopt, FirmwareKind::kPatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PresetOptions options;
        options.revision = c.revision;
        auto board = sim::MakePresetDevice(c.family, options);
        board->DropAnswers(1);
        auto [sim, device] = AttachOnly(board);
        const std::vector<std::uint8_t> before = Snapshot(*sim);
        const auto file = MakeFirmwareFile(Spec(sim::FamilyName(c.family), c.kind));
        LogCapture log;
        EXPECT_EQ(Patch(*device, kUpgrade, *file), VXSTATUS_DEVICE_READ_ERROR);
        EXPECT_TRUE(log.Mentions("the device did not answer while it was detected"));
        EXPECT_TRUE(Snapshot(*sim) == before);
        DevicePtr again = ConnectAny();
        ASSERT_TRUE(again);
        EXPECT_EQ(Patch(*again, kUpgrade, *file), VXSTATUS_OK);
    }
}

// An answer lost anywhere in an upgrade's checks (the old chip's patch limit, the chip's own
// size code for an EEPROM whose contents are not valid) fails with the transport's status,
// never as a fault of the file.
TEST_F(EepromPatch, AnAnswerLostDuringTheChecksIsNotBlamedOnTheFile) {
    struct Case {
        const char* what;
        std::optional<std::uint8_t> revision;
        sim::EepromState state;
        std::optional<std::uint32_t> firstAddress;
    };
    const Case cases[] = {
        {"old VX441x patch", 2, sim::EepromState::kValid, std::nullopt},
        {"patch from 0x14 on a blank EEPROM", std::nullopt, sim::EepromState::kBlank, 0x14},
    };
    for (const Case& c : cases) {
        sim::PresetOptions options;
        options.revision = c.revision;
        options.eepromState = c.state;
        tools::FirmwareSpec spec = Spec("vx441x", FirmwareKind::kPatch);
        spec.firstAddress = c.firstAddress;
        const auto file = MakeFirmwareFile(spec);
        for (unsigned k = 0; k < 40; ++k) {
            SCOPED_TRACE(std::string(c.what) + ", answer " + std::to_string(k) + " lost");
            auto [sim, device] = AttachOnly(Family::kVx441x, options);
            sim->DropAnswers(1, k);
            const VxStatus status = Patch(*device, kUpgrade, *file);
            EXPECT_TRUE(status < VXSTATUS_INVALID_PATCH_FILE ||
                        status > VXSTATUS_PATCH_UNSAFE_CONTENTS)
                << status;
        }
    }
}

// Verify of contents that do not read as valid fails, also where every byte of the file
// compares equal (a file that leaves byte 0 out, after a cut at the very end).
TEST_F(EepromPatch, VerifyFailsWhereTheValidMarkerIsNotSet) {
    for (Family family : {Family::kVx455x, Family::kVx446x}) {
        SCOPED_TRACE(sim::FamilyName(family));
        auto [sim, device] = AttachOnly(family);
        const auto file = MakeFirmwareFile(Spec(sim::FamilyName(family)));
        ASSERT_EQ(Patch(*device, kUpgrade, *file), VXSTATUS_OK);
        sim->Memory(0)[0] = 0xFF;
        LogCapture log;
        EXPECT_EQ(Patch(*device, kVerify, *file), VXSTATUS_PATCH_VERIFY_FAILED);
        EXPECT_TRUE(log.Mentions("the valid-contents marker (EEPROM byte 0) is not set"));
    }
}

// Upgrade on an EEPROM that was blanked: its size is unknown until the file tells it.
TEST_F(EepromPatch, AFullFileBringsBackABlankEeprom) {
    sim::PresetOptions options;
    options.eepromState = sim::EepromState::kBlank;
    auto [sim, device] = AttachOnly(Family::kVx455x, options);
    ASSERT_EQ(device->EepromGetSize(), -1);
    const auto file = MakeFirmwareFile(Spec("vx455x", FirmwareKind::kFull));
    LogCapture log;
    ASSERT_EQ(Patch(*device, kUpgrade, *file), VXSTATUS_OK);
    EXPECT_TRUE(log.Mentions("EepromPatch: EEPROM size taken from the firmware file"));
    ExpectVerified(*device, *file);
    EXPECT_EQ(sim->Memory(0)[0], 0x4C);
}

}  // namespace
