// SPDX-License-Identifier: MIT
// Patch application on a simulated device: the check pass's analysis and ignore ranges, and
// write and verify passes with their reports, corrections and progress calls.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devlib/Discovery.h"
#include "devlib/TextConvert.h"
#include "devlib/s37/PatchImage.h"
#include "devlib/s37/S37File.h"
#include "sim/MemoryFirmware.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedBus.h"
#include "tests/support/TempFile.h"
#include "tools/S37Writer.h"

namespace {

using sim::Family;

// The records of a firmware file, each a run of bytes at an address.
struct DataRun {
    std::uint32_t address;
    Bytes data;
};

// Records come out in the order of the runs, closed by one S7 record. The order matters to the
// tests: the check pass looks for a device signature in the final two data records, and a later
// record may overwrite an earlier one.
std::string FileText(const std::vector<DataRun>& runs) {
    std::string text;
    for (const DataRun& run : runs) {
        text += tools::FormatS3Record(run.address, run.data);
    }
    return text + tools::FormatS7Record();
}

// Takes the characters without a terminating zero. A literal passed here converts to a view that
// ends at its first zero byte, so data with an embedded zero has to be built another way.
Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A full VX441x firmware's head: the firmware signature and layout version 2 with the USB
// identifiers 0x1209:0x0005, revision 0x0100, and a serial number string at 0x100.
std::vector<DataRun> FullFirmwareHead() {
    Bytes head(64, 0);
    head[0] = 0x4C;
    head[1] = 5;
    // The explicit length 13 keeps the zero byte after the 12 visible characters; without it the
    // view would stop at 12. The copy then fills bytes 2 to 14.
    const std::string_view signature{"(C) VELISANT\0", 13};
    std::copy(signature.begin(), signature.end(), head.begin() + 2);
    head[41] = 'S';
    head[42] = 2;
    head[43] = 0x01;
    head[44] = 0x09;
    head[45] = 0x12;
    head[46] = 0x05;
    head[48] = 0x00;
    head[49] = 0x01;
    // Bytes 56 and 57 hold the address of the serial number string, 0x0100. The string itself is
    // not part of the head; a test that needs it adds a record there.
    head[56] = 0x00;
    head[57] = 0x01;
    // Two records of 32 bytes put the signature in the first and the layout fields in the second,
    // so the analysis has to work on the combined image rather than on one record.
    return {{0, Bytes(head.begin(), head.begin() + 32)},
            {32, Bytes(head.begin() + 32, head.end())}};
}

class ApplyPatch : public SimulatedBus {
  protected:
    // A VX455x with an 8 KiB blank-but-valid EEPROM, its bytes at 0x300 and above all 0xFF.
    Attached Device() {
        sim::PresetOptions options;
        options.eepromSize = 8192;
        return AttachOnly(Family::kVx455x, options);
    }

    // Runs one pass over the file of these records.
    VxStatus Pass(IVxAudioHidDev& device, std::uint32_t options, const std::vector<DataRun>& runs,
                  void* report, std::int32_t memoryType = 0) {
        // The file is held in a member so that it outlives the call; the next pass replaces it.
        file_ = std::make_unique<TempFile>(FileText(runs));
        const std::u16string path = file_->Path().u16string();
        // The path is the only input here; the null pointer and 0 are the alternative, an array of
        // text lines and its count. The report is untyped because options 0 fills an S37File,
        // while write and verify passes fill a VxMemoryReport.
        return device.ApplyPatch(memoryType, options, path.c_str(), nullptr, 0, report);
    }

    static S37File Summary() {
        S37File summary{};
        // The caller states the size of its record, and the pass writes no further than that, so a
        // record left at size 0 could not receive its results.
        summary.size = sizeof summary;
        return summary;
    }
    static VxMemoryReport Report() {
        VxMemoryReport report{};
        report.size = sizeof report;
        return report;
    }

  private:
    std::unique_ptr<TempFile> file_;
};

TEST_F(ApplyPatch, CheckModeTellsTheFileTypeFromTheImageAndTheSignatureRecord) {
    auto [sim, device] = Device();
    // Has the same 13 bytes as the real signature except that an X stands where the zero byte
    // belongs.
    const Bytes velisantNoZero = Text("(C) VELISANTX");
    struct Case {
        const char* name;
        std::vector<DataRun> runs;
        std::uint32_t fileType;
        std::uint32_t deviceType;
        std::uint8_t layoutVersion;
        const char* line;
    };
    // Byte 20 = 'P' marks a VX441x patch; its layout version stays 0 even with byte 42 set,
    // because byte 41 holds no layout letter. With 's' at 41, byte 42 is read as version 1. A "VX"
    // signature in the last or last but one record overrides the type found so far, '5' giving
    // VX446x and '7' VX455x. An unknown code such as '9' leaves the earlier type in place.
    const std::vector<Case> cases = {
        {"full firmware", FullFirmwareHead(), VXFILE_441X_FULL, VXDEV_441X, 2,
         "ApplyPatch::S37File.FileType: VX441x (FW)"},
        {"signature without its zero byte",
         {{2, velisantNoZero}},
         VXFILE_3140,
         VXDEV_3140,
         0,
         "ApplyPatch::S37File.FileType: VX3140 (Default)"},
        {"patch marker",
         {{20, Text("P")}, {42, {3}}},
         VXFILE_441X_PATCH,
         VXDEV_441X,
         0,
         "ApplyPatch::S37File.FileType: VX441x (Patch)"},
        {"VX3140 layout",
         {{41, Text("s\x01")}},
         VXFILE_3140,
         VXDEV_3140,
         1,
         "ApplyPatch::S37File.FileType: VX3140 (Patch)"},
        {"VX446x by its last record",
         {{20, Text("P")}, {0x400, Text("VX5")}},
         VXFILE_446X,
         VXDEV_446X,
         0,
         "ApplyPatch::S37File.FileType: VX446x (Overwritten by signature)"},
        {"VX455x in the record before the last",
         {{0x400, Text("VX7")}, {0x500, {1, 2}}},
         VXFILE_455X,
         VXDEV_455X,
         0,
         "ApplyPatch::S37File.FileType: VX455x (Overwritten by signature)"},
        {"a signature further back",
         {{0x400, Text("VX7")}, {0x500, {1}}, {0x600, {2}}},
         VXFILE_3140,
         VXDEV_3140,
         0,
         "ApplyPatch::S37File.DeviceType signature not found"},
        {"an unknown device code",
         {{20, Text("P")}, {0x400, Text("VX9")}},
         VXFILE_441X_PATCH,
         VXDEV_441X,
         0,
         "ApplyPatch::S37File.DeviceType signature contains unknown device"},
        {"device code 0xFF",
         {{0x400, {'V', 'X', 0xFF}}},
         VXFILE_3140,
         VXDEV_3140,
         0,
         "ApplyPatch::S37File.DeviceType signature not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // A fresh summary and log for each case keep a result of the previous file from satisfying
        // the checks.
        S37File summary = Summary();
        EXPECT_EQ(Pass(*device, 0, c.runs, &summary), VXSTATUS_OK);
        EXPECT_EQ(summary.FileType, c.fileType);
        EXPECT_EQ(summary.DeviceType, c.deviceType);
        EXPECT_EQ(summary.LayoutVersion, c.layoutVersion);
        EXPECT_TRUE(log.Mentions(c.line));
    }
}

TEST_F(ApplyPatch, CheckModeReadsTheLayoutAndPreparesTheIgnoreRanges) {
    auto [sim, device] = Device();
    std::vector<DataRun> runs = FullFirmwareHead();
    Bytes serial(0x12, 0x30);
    // The first byte of the string is its own length, 0x12 = 18 bytes, so the string covers 0x100
    // to 0x100 + 0x12 - 1 = 0x111.
    serial[0] = 0x12;
    runs.push_back({0x100, serial});
    LogCapture log;
    S37File summary = Summary();
    ASSERT_EQ(Pass(*device, 0, runs, &summary), VXSTATUS_OK);
    EXPECT_EQ(summary.s3Records, 3u);
    EXPECT_EQ(summary.dataBytes, 64u + 0x12);
    EXPECT_EQ(summary.highestAddress, 0x111u);
    EXPECT_EQ(summary.LayoutSignature, 'S');
    EXPECT_EQ(summary.VendorID, 0x1209);
    EXPECT_EQ(summary.ProductID, 0x0005);
    EXPECT_EQ(summary.RevisionID, 0x0100);
    EXPECT_EQ(summary.SerialNumberStringAddress, 0x100);
    EXPECT_EQ(summary.SerialNumberStringLength, 0x12);
    // The number before the bracket is the length of the range and both ends are inclusive: byte
    // 43, the two bytes of the string's address, and the string they point to.
    for (const char* line : {"ApplyPatch::IgnoreRange: 0x1 [0x2B (43) => 0x2B (43)]",
                             "ApplyPatch::IgnoreRange: 0x2 [0x38 (56) => 0x39 (57)]",
                             "ApplyPatch::IgnoreRange: 0x12 [0x100 (256) => 0x111 (273)]"}) {
        EXPECT_TRUE(log.Mentions(line)) << line;
    }

    // A short summary record receives only what fits.
    S37File shortSummary{};
    // With a size of 8 the s3Records field still fits and is filled, while dataBytes lies beyond
    // the limit and must keep its marker 0xEEEE.
    shortSummary.size = 8;
    shortSummary.dataBytes = 0xEEEE;
    ASSERT_EQ(Pass(*device, 0, runs, &shortSummary), VXSTATUS_OK);
    EXPECT_EQ(shortSummary.s3Records, 3u);
    EXPECT_EQ(shortSummary.dataBytes, 0xEEEEu);
}

TEST_F(ApplyPatch, MagicBytesMakeAVx3140FileUnsafe) {
    auto [sim, device] = Device();
    struct Case {
        std::vector<DataRun> runs;
        std::int32_t memoryType;
        VxStatus status;
        std::uint32_t magicBytes;
    };
    // The value 0x4C counts only at certain addresses: 0x20 and 0x41 together give 2, while 0x22
    // gives none. In the wrapping record the first 16 bytes reach 0xFFFFFFFF and the other 48 land
    // on 0x00 to 0x2F, which leaves 0x41 and 0x61 out.
    const std::vector<Case> cases = {
        {{{0x21, {0x4C}}}, 0, VXSTATUS_PATCH_UNSAFE_CONTENTS, 1},
        {{{0x20, {0x4C}}, {0x41, {0x4C}}}, 0, VXSTATUS_PATCH_UNSAFE_CONTENTS, 2},
        {{{0x22, {0x4C}}}, 0, VXSTATUS_OK, 0},
        {{{20, Text("P")}, {0x21, {0x4C}}}, 0, VXSTATUS_OK, 0},  // a VX441x file may hold them
        {{{0x21, {0x4C}}}, 1, VXSTATUS_OK, 0},                   // only the EEPROM counts
        // One long record: 0x01, 0x20, 0x21, 0x41 and 0x61, each counted once.
        {{{0x00, std::vector<std::uint8_t>(0x80, 0x4C)}}, 0, VXSTATUS_PATCH_UNSAFE_CONTENTS, 5},
        // A record that wraps round the address space reaches 0x01, 0x20 and 0x21.
        {{{0xFFFFFFF0, std::vector<std::uint8_t>(0x40, 0x4C)}},
         0,
         VXSTATUS_PATCH_UNSAFE_CONTENTS,
         3},
    };
    for (const Case& c : cases) {
        S37File summary = Summary();
        EXPECT_EQ(Pass(*device, 0, c.runs, &summary, c.memoryType), c.status);
        // The count is filled in even when the pass refuses the file, so a caller can see why it
        // was refused.
        EXPECT_EQ(summary.magicBytes, c.magicBytes);
    }
}

TEST(PatchImage, AnEleventhRangeIsRefused) {
    LogCapture log;
    trelvane::PatchImage image;
    // Ranges start at 0, 100 and so on up to 900, two bytes each. The eleventh, 1000 to 1001,
    // finds the list full: it is logged and dropped, and the first ten stay. Address 901 is the
    // last byte of the tenth.
    for (std::uint32_t i = 0; i < 11; ++i) {
        image.IgnoreRange(100 * i, 2);
    }
    EXPECT_EQ(image.Ranges().size(), 10u);
    EXPECT_TRUE(log.Mentions("ApplyPatch::IgnoreRange (overflow): 0x2 [0x3E8 (1000) => 0x3E9"));
    EXPECT_FALSE(image.Ignored(1000));
    EXPECT_TRUE(image.Ignored(901));
}

// A record that touches an ignore range goes byte by byte around it; the others in one piece.
TEST_F(ApplyPatch, ProtectedWritesLeaveTheIgnoredBytesAlone) {
    auto [sim, device] = Device();
    std::vector<DataRun> runs = {
        {41, Text("s\x01")}, {56, {0x00, 0x02}}, {0x200, {4, 'X', 'Y', 0}}};
    S37File summary = Summary();
    // The device keeps the ranges found by this check pass for later passes, so it has to run
    // before the protected write, whose own file says nothing about the string.
    ASSERT_EQ(Pass(*device, 0, runs, &summary), VXSTATUS_OK);  // ranges 43, 56-57, 0x200-0x203
    auto eeprom = sim->Memory(0);
    // Copied by value before the write, since eeprom is a live view of the simulated memory.
    const std::uint8_t status43 = eeprom[43];

    // The first record covers 40 to 55, so it contains byte 43 but ends just before the range at
    // 56. The second, 100 to 115, touches no range.
    const std::vector<DataRun> write = {{40, Bytes(16, 0x77)}, {100, Bytes(16, 0x66)}};
    LogCapture log;
    // Drops the traffic of the setup so that the count below covers the write pass alone.
    sim->ClearRecording();
    VxMemoryReport report = Report();
    ASSERT_EQ(Pass(*device, VXPATCH_WRITE | VXPATCH_PROTECT, write, &report), VXSTATUS_OK);
    EXPECT_EQ(eeprom[43], status43);
    EXPECT_EQ(eeprom[42], 0x77);
    EXPECT_EQ(eeprom[44], 0x77);
    EXPECT_EQ(eeprom[100], 0x66);
    EXPECT_TRUE(log.Mentions("ApplyPatch(ignoring): 0x2B (43) -> 0x77 (119)"));
    EXPECT_TRUE(log.Mentions("ApplyPatch(should split): 0x28 (40) -> 0x10 (16)"));
    EXPECT_EQ(sim->Recording().size(), 15u + 1u);  // 15 single bytes, one whole record
    EXPECT_EQ(report.bytesRequested, 32u);
    // The skipped byte counts as done: 15 written singly, 1 skipped and 16 in one piece make 32,
    // which leaves nothing remaining.
    EXPECT_EQ(report.bytesDone, 32u);
    EXPECT_EQ(report.bytesSkipped, 1u);
    EXPECT_EQ(report.mismatchesIgnored, 1u);
    EXPECT_EQ(report.bytesRemaining, 0u);
}

TEST_F(ApplyPatch, VerifyReportsMismatchesIgnoresProtectedOnesAndCorrectsOverwrittenBytes) {
    auto [sim, device] = Device();
    auto eeprom = sim->Memory(0);
    std::fill(eeprom.begin() + 0x80, eeprom.begin() + 0x90, std::uint8_t{0x22});
    std::vector<DataRun> layout = {{41, Text("s\x01")}};
    S37File summary = Summary();
    ASSERT_EQ(Pass(*device, 0, layout, &summary), VXSTATUS_OK);  // range 43

    struct Case {
        const char* name;
        std::vector<DataRun> runs;
        std::uint32_t options;
        std::uint32_t errors;
        std::uint32_t ignored;
    };
    const Bytes same(16, 0x22);
    Bytes oneOff = same;
    oneOff[5] = 0x23;
    // No case writes to the device. In the last one the first record expects 0x11 at 0x80 and
    // finds 0x22, but the second record sets the same address to 0x22, so the mismatch is taken
    // back and the count returns to 0.
    const std::vector<Case> cases = {
        {"all equal", {{0x80, same}}, VXPATCH_VERIFY, 0, 0},
        {"one byte differs", {{0x80, oneOff}}, VXPATCH_VERIFY, 1, 0},
        {"a protected byte differs", {{43, {0x99}}}, VXPATCH_VERIFY | VXPATCH_PROTECT, 0, 1},
        {"the same byte unprotected", {{43, {0x99}}}, VXPATCH_VERIFY, 1, 0},
        {"a byte written twice", {{0x80, {0x11}}, {0x80, {0x22}}}, VXPATCH_VERIFY, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        VxMemoryReport report = Report();
        EXPECT_EQ(Pass(*device, c.options, c.runs, &report), VXSTATUS_OK);
        EXPECT_EQ(report.verificationErrors, c.errors);
        EXPECT_EQ(report.mismatchesIgnored, c.ignored);
        // This flag says that verification ran, not that the contents matched: it is 1, and the
        // status is OK, even in the cases with errors.
        EXPECT_EQ(report.verified, 1u);
    }
    LogCapture log;
    VxMemoryReport report = Report();
    ASSERT_EQ(Pass(*device, VXPATCH_VERIFY, {{0x80, oneOff}}, &report), VXSTATUS_OK);
    // The differing byte is at index 5 of a record at 0x80, hence 0x85. The expected value comes
    // from the file, the actual one from the device.
    EXPECT_EQ(report.mismatches[0].address, 0x85u);
    EXPECT_EQ(report.mismatches[0].expected, 0x23);
    EXPECT_EQ(report.mismatches[0].actual, 0x22);
    ASSERT_EQ(Pass(*device, VXPATCH_VERIFY, {{0x80, {0x11}}, {0x80, {0x22}}}, &report),
              VXSTATUS_OK);
    EXPECT_TRUE(log.Mentions("ApplyPatch(corrected - byte): 0x80 [0x22 (34) => 0x22 (34)]"));
}

TEST_F(ApplyPatch, TheMismatchListKeepsTheFirstSixty) {
    auto [sim, device] = Device();
    VxMemoryReport report = Report();
    ASSERT_EQ(Pass(*device, VXPATCH_VERIFY, {{0x400, Bytes(100, 0x00)}}, &report), VXSTATUS_OK);
    // All 100 mismatches are counted although the list stops at 60 entries; index 59, address
    // 0x43B, is the last one kept.
    EXPECT_EQ(report.verificationErrors, 100u);
    EXPECT_EQ(report.mismatches[59].address, 0x400u + 59);
    EXPECT_EQ(report.mismatches[59].actual, 0xFF);
}

// Progress after every record; a write whose read-back differs stops the pass with 35 after
// that record has been reported; a stop asked for by the callback ends it with 1.
TEST_F(ApplyPatch, ProgressStopsAndFailedReadBacks) {
    struct Progress {
        std::vector<std::uint32_t> totals;
        // More than the three records can reach, so by default the callback does not stop the
        // pass.
        std::size_t stopAfter = 100;
        // A static function, because the device takes a plain function pointer; the context
        // pointer leads back to the object, which has to stay alive while passes run. A nonzero
        // result asks for the stop.
        static std::int32_t Call(void* context, std::uint32_t bytes, const VxMemoryReport*) {
            auto* self = static_cast<Progress*>(context);
            self->totals.push_back(bytes);
            return self->totals.size() >= self->stopAfter ? 1 : 0;
        }
    };
    const std::vector<DataRun> runs = {
        {0x400, Bytes(8, 1)}, {0x408, Bytes(8, 2)}, {0x410, Bytes(8, 3)}};

    auto [sim, device] = Device();
    Progress stop;
    stop.stopAfter = 1;
    device->SetProgressCallback(&stop, &Progress::Call);
    VxMemoryReport report = Report();
    EXPECT_EQ(Pass(*device, VXPATCH_WRITE, runs, &report), VXSTATUS_ABORTED);
    EXPECT_EQ(stop.totals, (std::vector<std::uint32_t>{8}));
    // The stop takes effect before the next record, so the second one was never written.
    EXPECT_EQ(sim->Memory(0)[0x408], 0xFF);

    auto [sim2, device2] = Device();
    // Byte 0x409 lies in the second record and will not take the write, so its read-back differs
    // from the 2 that was sent.
    dynamic_cast<sim::MemoryFirmware&>(*sim2).ProtectRange(0, 0x409, 0x409);
    Progress seen;
    device2->SetProgressCallback(&seen, &Progress::Call);
    report = Report();
    EXPECT_EQ(Pass(*device2, VXPATCH_WRITE | VXPATCH_VERIFY, runs, &report),
              VXSTATUS_PATCH_VERIFY_FAILED);
    EXPECT_EQ(seen.totals, (std::vector<std::uint32_t>{8, 16}));
    // The failing record is still reported with a total of 16, but the third is never written.
    EXPECT_EQ(sim2->Memory(0)[0x410], 0xFF);
}

TEST_F(ApplyPatch, ArgumentsFilesAndTheCheckWithoutADevice) {
    auto [sim, device] = Device();
    EXPECT_EQ(device->ApplyPatch(0, 0, nullptr, nullptr, 0, nullptr), VXSTATUS_INVALID_OPERATION);
    const char* lines[] = {"S30900000400DEADBEEF??"};
    // A line array with a count of 0 is no input at all and gives the same status as passing
    // neither a path nor lines.
    EXPECT_EQ(device->ApplyPatch(0, 0, nullptr, lines, 0, nullptr), VXSTATUS_INVALID_OPERATION);
    EXPECT_EQ(device->ApplyPatch(0, 0, u"/nonexistent.s37", nullptr, 0, nullptr),
              VXSTATUS_FILE_OPEN_ERROR);
    // The file does not exist here either, yet the status is the one for the null summary: that
    // argument is checked before the file is opened.
    EXPECT_EQ(device->CheckPatchFile(u"/nonexistent.s37", nullptr), VXSTATUS_NULL_POINTER);

    TempFile file(FileText(FullFirmwareHead()));
    const std::u16string path = file.Path().u16string();
    // With the device unplugged, the free function has to do the whole analysis from the file
    // alone.
    hid.Unplug(LastPlugged());
    S37File summary = Summary();
    ASSERT_EQ(VxCheckPatchFile(path.c_str(), &summary), VXSTATUS_OK);
    EXPECT_EQ(summary.FileType, VXFILE_441X_FULL);
    EXPECT_EQ(summary.s3Records, 2u);
    // The count field announces 255 more bytes, but the line ends right after it.
    TempFile broken("S3FF\n");
    const std::u16string brokenPath = broken.Path().u16string();
    LogCapture log;
    EXPECT_EQ(VxCheckPatchFile(brokenPath.c_str(), &summary), VXSTATUS_INVALID_PATCH_FILE);
    EXPECT_TRUE(log.Mentions("Failed to program S37 record: 0x1E (30)"));
}

}  // namespace
