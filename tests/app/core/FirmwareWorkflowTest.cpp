// SPDX-License-Identifier: MIT
// The firmware workflow without a window: file checks and their status lines, the progress
// arithmetic, the outcome of each operation on a simulated device, and what follows it.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/core/FirmwareWorkflow.h"
#include "sim/DevicePresets.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/SimulatedBus.h"
#include "tests/support/TempFile.h"
#include "tools/FirmwareImage.h"

namespace {

using namespace trelvane::app;
using sim::Family;

// The .ptc ending makes the file an S-record file for FileKindOf, as opposed to an .sfs image.
std::unique_ptr<TempFile> Firmware(std::string_view family) {
    return MakeFirmwareFile(Spec(family), ".ptc");
}

// Records what an operation shows.
class RecordingView : public OperationView {
  public:
    void SetProgress(std::uint32_t percent) override { percents.push_back(percent); }
    void SetStatusLine(std::string_view text) override { lines.emplace_back(text); }
    // The first stopAfter calls return false and later ones true: with 3, the fourth call is the
    // first to ask for a stop. The default can never be exceeded, so a view left as it is lets the
    // operation run to its end.
    bool StopRequested() override { return ++calls > stopAfter; }

    std::vector<std::uint32_t> percents;
    // Lines pile up over all operations that share the view, so only the last entry says how the
    // latest one ended.
    std::vector<std::string> lines;
    std::uint32_t calls = 0;
    std::uint32_t stopAfter = UINT32_MAX;
};

// The match ignores case and covers directory names too, so a .ptc file inside "old.sfs.d" counts
// as an image.
TEST(FirmwareWorkflow, FileKindByTheSfsAnywhereInThePath) {
    EXPECT_EQ(FileKindOf("/home/me/fw.ptc"), FileKind::kSRecord);
    EXPECT_EQ(FileKindOf("/home/me/fw.SfS"), FileKind::kImage);
    EXPECT_EQ(FileKindOf("/media/old.sfs.d/fw.ptc"), FileKind::kImage);
    // For the terminal, a line end at the end of the text is dropped and each "\r\n" inside it
    // becomes "\n".
    EXPECT_EQ(TerminalText("Invalid firmware file (error: File open error)\r\n"),
              "Invalid firmware file (error: File open error)");
    EXPECT_EQ(TerminalText("Patch verification FAILED\r\n\r\n2 error(s)"),
              "Patch verification FAILED\n\n2 error(s)");
}

class Workflow : public SimulatedBus {};

TEST_F(Workflow, CheckSaysWhetherTheFileFitsTheDevice) {
    const auto patch = Firmware("vx441x");
    // An S3 record announcing 0xFF further bytes, none of which follow, so parsing has to fail.
    const TempFile broken("S3FF\n");
    // Filler, not a real flash image. The check still accepts it on a VX6620 and reports its size,
    // so "syntax is OK" says nothing about the content of an image file.
    const TempFile image(std::string(5000, 'x'), ".sfs");
    struct Case {
        const char* what;
        std::optional<Family> device;
        const TempFile* file;
        bool compatible;
        std::string line;
    };
    // Without a device the file counts as compatible, since there is nothing to contradict it. The
    // highest address, 0x11C5, is 4549, one less than the 4550 bytes, so the patch fills its range
    // from address 0 without gaps. The expected line ends are part of the contract: the lines that
    // give counts have no "\r\n", the others do.
    const std::vector<Case> cases = {
        {"no device", std::nullopt, patch.get(), true,
         "Firmware file syntax is OK, device not found\r\n"},
        {"a VX441x", Family::kVx441x, patch.get(), true,
         "Firmware file syntax is OK (4550 bytes in 144 records; the highest address: 0x11C5)"},
        {"a VX6620 takes no S-record file", Family::kVx6620, patch.get(), false,
         "Firmware file is incompatible to the device\r\n"},
        {"an image file on a VX6620", Family::kVx6620, &image, true,
         "Firmware file syntax is OK (5000 bytes in 2 blocks)"},
        {"an image file on a VX441x", Family::kVx441x, &image, false,
         "Firmware file is incompatible to the device\r\n"},
        {"a broken file", Family::kVx441x, &broken, false,
         "Invalid firmware file (error: Invalid patch file)\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stays null when the case names no family; CheckFirmwareFile then gets a null device and
        // reports that none was found.
        DevicePtr device;
        if (c.device) {
            device = AttachOnly(*c.device).device;
        }
        const FirmwareFile file = CheckFirmwareFile(c.file->Path().string(), {device.get(), false});
        EXPECT_EQ(file.compatible, c.compatible);
        EXPECT_EQ(file.statusLine, c.line);
    }
}

// A position below the last one starts a further pass that continues the count; a line is
// written when the percentage moves or after 100 calls without a line; errors show as 0 until
// the end unless there are more than 8.
TEST(FirmwareWorkflow, ProgressCountsPassesAndShowsErrorsLate) {
    // The total is 1000 bytes in 4 records. Each OnProgress call counts as one record, whatever
    // position it brings, so the four calls below end at 4/4.
    ProgressTracker tracker(1000, 4, VXDEV_441X, false);
    VxMemoryReport report{};
    report.verified = 1;
    report.verificationErrors = 2;
    // The report already carries 2 errors, but the line shows 0 because the end is not reached and
    // 2 is not above 8.
    auto update = tracker.OnProgress(250, &report);
    EXPECT_EQ(update.percent, 25u);
    EXPECT_EQ(update.statusLine, "Completed  25% (250/1000 bytes, 1/4 records), Errors: 0");
    // The position has not moved, so the percentage stays at 25 and no line is due. The call still
    // counts as the second record, which is why the next line says 3/4.
    EXPECT_FALSE(tracker.OnProgress(250, nullptr).statusLine.has_value());
    // 100 is below the last position, 250, so the finished pass is kept as a base: 250 + 100 =
    // 350.
    update = tracker.OnProgress(100, nullptr);  // a second pass
    EXPECT_EQ(tracker.Done(), 350u);
    EXPECT_EQ(update.statusLine, "Completed  35% (350/1000 bytes, 3/4 records), Errors: 0");
    // The base of 250 plus 750 reaches 1000, the end, so the errors appear now. Those of both
    // reports are added up: 2 + 2 = 4.
    update = tracker.OnProgress(750, &report);
    EXPECT_EQ(update.statusLine, "Completed 100% (1000/1000 bytes, 4/4 records), Errors: 4");

    // One byte of 1000 is 0 percent and stays there, so only the limit of 100 silent calls
    // produces lines. In 250 calls it is reached twice; a third line would need about 300.
    ProgressTracker quiet(1000, 1, VXDEV_447X, false);
    quiet.OnProgress(1, nullptr);
    int lines = 0;
    for (int i = 0; i < 250; ++i) {
        lines += quiet.OnProgress(1, nullptr).statusLine.has_value() ? 1 : 0;
    }
    EXPECT_EQ(lines, 2);

    // 9 errors are more than 8, so they show at once, at 10 percent.
    ProgressTracker many(100, 1, VXDEV_455X, false);
    report.verificationErrors = 9;
    EXPECT_EQ(many.OnProgress(10, &report).statusLine,
              "Completed  10% (10/100 bytes, 1/1 record), Errors: 9");
    report.verificationErrors = 0;
    // A total of one takes the singular, "byte" and "record".
    ProgressTracker one(1, 1, VXDEV_455X, false);
    EXPECT_EQ(one.OnProgress(1, &report).statusLine,
              "Completed 100% (1/1 byte, 1/1 record), Errors: 0");

    // With these arguments each call brings the length of a chunk rather than a position: two
    // calls of 50 make 100 of 200 bytes, where the first tracker took a repeated 250 as no
    // movement. The line also leaves out records and errors.
    ProgressTracker bridged(200, 5, VXDEV_6620, true);
    bridged.OnProgress(50, nullptr);
    EXPECT_EQ(bridged.OnProgress(50, nullptr).statusLine, "Completed  50% (100/200 bytes)");
}

// The operations share one device and build on each other: the verification succeeds only because
// the upgrade before it wrote the patch, and the damage done afterwards makes the next one fail.
TEST_F(Workflow, EachOutcomeHasItsMessage) {
    const auto patch = Firmware("vx455x");
    const auto foreign = Firmware("vx447x");
    auto [sim, device] = AttachOnly(Family::kVx455x);
    const DeviceContext context{device.get(), false};

    RecordingView view;
    OperationOutcome outcome = RunFirmwareOperation(
        context, CheckFirmwareFile(patch->Path().string(), context), kUpgradeFlags, view);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.message, "Patch upgrade succeeded.");
    EXPECT_EQ(outcome.statusSuffix, " OK");
    EXPECT_EQ(outcome.logLine, "Upgrade firmware: OK");
    // Stops the test before back() is called on an empty vector.
    ASSERT_FALSE(view.lines.empty());
    // rfind with position 0 only checks how the line begins, so the error count that follows is
    // left open.
    EXPECT_EQ(view.lines.back().rfind("Completed 100% (4550/4550 bytes, 144/144 records)", 0), 0u);

    outcome = RunFirmwareOperation(context, CheckFirmwareFile(patch->Path().string(), context),
                                   kVerifyFlags, view);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.message, "Patch verification succeeded");
    // A verification that succeeds has no log line, unlike an upgrade.
    EXPECT_FALSE(outcome.logLine.has_value());

    // XOR with 0xFF flips every bit, so both bytes are certain to differ from what was written.
    // They lie inside the 4550 patched bytes and account for the "2 error(s)" below.
    sim->Memory(0)[0x300] ^= 0xFF;
    sim->Memory(0)[0x301] ^= 0xFF;
    outcome = RunFirmwareOperation(context, CheckFirmwareFile(patch->Path().string(), context),
                                   kVerifyFlags, view);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, "Patch verification FAILED\r\n\r\n2 error(s)");
    EXPECT_EQ(outcome.statusSuffix, " Failed");
    EXPECT_TRUE(outcome.errorIcon);

    outcome = RunFirmwareOperation(context, CheckFirmwareFile(foreign->Path().string(), context),
                                   kUpgradeFlags, view);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message,
              "FAILED to handle patch file (error: Incompatible patch file (wrong device))\r\n");
    EXPECT_EQ(outcome.logLine,
              "Upgrade firmware: FAILURE (Incompatible patch file (wrong device))");

    RecordingView stopping;
    // Lets the operation ask three times and stops it at the fourth, early in the upgrade.
    stopping.stopAfter = 3;
    outcome = RunFirmwareOperation(context, CheckFirmwareFile(patch->Path().string(), context),
                                   kUpgradeFlags, stopping);
    EXPECT_EQ(outcome.status, VXSTATUS_ABORTED);
    EXPECT_EQ(outcome.message,
              "FAILED to handle patch file (error: Operation aborted by user)\r\n");
    EXPECT_NE(sim->Memory(0)[0], 0x4C);
}

// A VX441x that discovery forced from a VX3140 cannot be patched over USB: the message says
// what to use instead, and nothing is logged.
TEST_F(Workflow, AForcedVx441xPointsToAnotherTool) {
    sim::PresetOptions options;
    // The preset is still that of a VX3140; the changed product ID is what makes discovery take
    // the device for a VX441x. The patch therefore has to be one for the VX441x.
    options.productId = 0x0007;
    auto [sim, device] = AttachOnly(Family::kVx3140, options);
    const auto patch = Firmware("vx441x");
    const DeviceContext context{device.get(), false};
    RecordingView view;
    const OperationOutcome outcome = RunFirmwareOperation(
        context, CheckFirmwareFile(patch->Path().string(), context), kUpgradeFlags, view);
    EXPECT_EQ(outcome.status, VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT);
    EXPECT_EQ(outcome.message.rfind("FAILED to handle patch file: existing version of firmware "
                                    "DOES NOT support upgrade/verification using USB.",
                                    0),
              0u);
    // An exception to the rule that a failed upgrade leaves a FAILURE line in the log.
    EXPECT_FALSE(outcome.logLine.has_value());
}

// A VX441x never gets a software reset here: the reminder follows every upgrade, once.
TEST_F(Workflow, FinishRemindsOfThePowerCycleOnce) {
    for (Family family : {Family::kVx441x, Family::kVx447x, Family::kVx455x}) {
        SCOPED_TRACE(sim::FamilyName(family));
        auto [sim, device] = AttachOnly(family);
        RecordingView view;
        // Passed by reference: FinishOperation reads it to decide on the reminder and clears it,
        // so the second call returns nothing.
        bool powerCycleNeeded = true;
        sim->ClearRecording();
        EXPECT_EQ(FinishOperation(*device, powerCycleNeeded, view), kPowerCycleReminder);
        EXPECT_FALSE(powerCycleNeeded);
        EXPECT_EQ(FinishOperation(*device, powerCycleNeeded, view), std::nullopt);
        // No status line and a device still plugged in show that no software reset was started.
        EXPECT_TRUE(view.lines.empty());
        EXPECT_TRUE(hid.IsPlugged(LastPlugged()));
    }
}

}  // namespace
