// SPDX-License-Identifier: MIT
// trelvane-cli flash, read and write on a simulated VX6620, run as a user would run them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/support/TempFile.h"

namespace {

// A path in the temporary folder that starts out missing and is removed afterwards.
class MissingFile {
  public:
    // TempFile first creates an empty file, which settles a path for this test, and the body then
    // deletes it. The program under test therefore finds nothing at the path and has to create the
    // file itself.
    explicit MissingFile(const char* suffix) : file_("", suffix) {
        std::filesystem::remove(file_.Path());
    }
    std::string Path() const { return file_.Path().string(); }

  private:
    // This class has no destructor of its own, so the removal afterwards rests with this member.
    // Keep the MissingFile alive for as long as a test uses the path.
    TempFile file_;
};

TEST(FlashCommands, SaveGivesTheFlashThatMkimageMakes) {
    MissingFile made(".flash"), saved(".flash");
    // ASSERT stops the test here if the reference flash cannot be made, since the byte comparison
    // at the end would mean nothing without it.
    ASSERT_EQ(RunProgram(std::string(TRELVANE_MKIMAGE) + " flash -o " + made.Path()).exitCode, 0);
    const ProgramRun run = Cli("--simulate vx6620 flash save " + saved.Path());
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "Saved the flash (4096 KiB) to " + saved.Path() + "\n");
    const std::vector<char> bytes = Bytes(saved.Path());
    // 0x400000 is 4194304 bytes, the same 4096 KiB that the message reports.
    EXPECT_EQ(bytes.size(), 0x400000u);
    // The comparison sits inside EXPECT_TRUE, so a mismatch prints just false and not the contents
    // of two 4 MiB vectors.
    EXPECT_TRUE(bytes == Bytes(made.Path()));
    EXPECT_FALSE(std::filesystem::exists(saved.Path() + ".part"));
}

TEST(FlashCommands, ASaveCutOffLeavesNoFile) {
    MissingFile saved(".flash");
    // Device settings follow the family name after commas. This one makes the simulated device
    // drop out partway through the save.
    const ProgramRun run = Cli("--simulate vx6620,unplug-after=3000 flash save " + saved.Path());
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("flash save failed; " + saved.Path() + " is unchanged"),
              std::string::npos)
        << run.out;
    // "Unchanged" means for this path that it is still missing, as it was before the run. The
    // partial file beside it has to be gone too, so a failed save leaves neither name behind.
    EXPECT_FALSE(std::filesystem::exists(saved.Path()));
    EXPECT_FALSE(std::filesystem::exists(saved.Path() + ".part"));
}

TEST(FlashCommands, InfoShowsTheLayoutAndTheIdentifier) {
    ProgramRun run = Cli("--simulate vx6620 flash info --json");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // parse throws on text that is not JSON, and GoogleTest reports the exception as a failure of
    // this test.
    const nlohmann::ordered_json out = nlohmann::ordered_json::parse(run.out);
    EXPECT_EQ(out["status"], 0);
    // JSON has no hexadecimal numbers, so the output holds the decimal value and the literal here
    // is just another way to write it. The text form below prints the same value without its
    // leading zeros, as 0x1620C2.
    EXPECT_EQ(out["jedecId"], 0x001620C2);
    EXPECT_EQ(out["flashSize"], 0x400000);
    EXPECT_EQ(out["version"], 0x00030000);
    EXPECT_EQ(out["partitionCount"], 2);
    EXPECT_EQ(out["partitionSize"], 128);
    EXPECT_EQ(out["sfsSize"], 1024);
    EXPECT_EQ(out["activePartition"], 0);
    EXPECT_EQ(out["filesStart"], 61);
    EXPECT_EQ(out["storageStart"], 257);

    run = Cli("--simulate vx6620 flash info");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // The whole output is compared, so a change to a word or a space in the report needs a change
    // here. Blocks are 4 KiB: 4096 KiB / 4 = 1024 blocks.
    EXPECT_EQ(run.out,
              "Flash: 4096 KiB (1024 blocks), JEDEC identifier 0x1620C2\n"
              "SFS version 0x00030000, 1024 blocks, 2 partition(s) of 128 blocks, active "
              "partition 0\n"
              "Partition area from block 2, files from block 61, storage area from block 257 "
              "(766 blocks)\n");
}

TEST(FlashCommands, InfoOnAFlashWithoutFileSystem) {
    // 0x100000 bytes of 0xFF are a 1 MiB flash in its erased state: 1024 KiB / 4 = 256 blocks. The
    // simulated device takes its flash size from this file.
    TempFile blank(std::string(0x100000, '\xFF'), ".flash");
    const ProgramRun run = Cli("--simulate vx6620,flash=" + blank.Path().string() + " flash info");
    EXPECT_EQ(run.exitCode, 1);
    // The flash line is printed although the command then fails: size and identifier can be read
    // without a file system, and just the second line is the error.
    EXPECT_EQ(run.out,
              "Flash: 1024 KiB (256 blocks), JEDEC identifier 0x1440C8\n"
              "trelvane-cli: no file system in the flash: Corrupted VESK file system (status "
              "51)\n");
}

TEST(FlashCommands, OtherFamiliesHaveNoFlash) {
    ProgramRun run = Cli("--simulate vx441x flash info");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("this device has no SPI flash (only VX6620 devices do)"),
              std::string::npos)
        << run.out;
    // A VX6620 whose firmware answers too late for the probe has flash, but no access to it.
    run = Cli("--simulate vx6620,reply-polls=1000 flash info");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "trelvane-cli: this VX6620's firmware gave no access to its SPI flash (it did not "
              "answer in time, or has no SPI memory): Invalid operation (status 11)\n");
    run = Cli("--simulate vx6620,reply-polls=1000 sfs ls");
    EXPECT_EQ(run.exitCode, 1);
    // "ID " starts the heading of the table that `sfs ls` prints. Its absence shows that the
    // command failed before listing, rather than showing an empty table.
    EXPECT_EQ(run.out.find("ID "), std::string::npos) << run.out;
}

TEST(FlashCommands, ReadReachesTheFlashAndChipMemory) {
    // One command line after the device option, with the exit status and the complete output it
    // must give.
    struct Case {
        const char* arguments;
        int exitCode;
        const char* out;
    };
    // The first argument of `read` is the memory type: 0 gives the same bytes as `flash read`, 1
    // is chip memory and 2 is refused. Exit status 2 marks a range the command line itself
    // refuses, 1 an error from the read. The ends are inclusive: 8 bytes at 0x3FFFFC reach
    // 0x3FFFFC + 8 - 1 = 0x400003, past the last byte 0x3FFFFF. In chip memory, 0xFFFFFFF0 + 16
    // ends exactly at the 32-bit limit and fails in the firmware command, while 0xFFFFFFFC + 8
    // runs past it and is an invalid address.
    const Case cases[] = {
        {"read 0 0 4", 0, "00000000: 53 46 53 45\n"},
        {"read 0 1 5", 0, "00000001: 46 53 45 01 00\n"},
        {"flash read 0 4", 0, "00000000: 53 46 53 45\n"},
        {"read 1 0x3F910 6", 0, "0003F910: 44 FE 20 66 45 FE\n"},
        {"read 2 0 4", 1, "trelvane-cli: read failed: Invalid memory type (status 14)\n"},
        // The last words of the chip's address space, and ranges that run past it or the flash.
        {"read 1 0xFFFFFFF0 16", 1,
         "trelvane-cli: read failed: VESK Firmware command returned with error (status 47)\n"},
        {"read 1 0xFFFFFFFC 8", 1,
         "trelvane-cli: read failed: Invalid memory address (status 16)\n"},
        {"flash read 0x3FFFFC 4", 0, "003FFFFC: FF FF FF FF\n"},
        {"flash read 0x3FFFFC 8", 2,
         "trelvane-cli: bytes 0x3FFFFC-0x400003 are beyond the flash (4096 KiB, up to "
         "0x3FFFFF)\nRun with --help for more information.\n"},
        {"read 0 0x400000 1", 2,
         "trelvane-cli: bytes 0x400000-0x400000 are beyond the flash (4096 KiB, up to "
         "0x3FFFFF)\nRun with --help for more information.\n"},
        {"write --yes 0 0x3FFFFF 1 2", 2,
         "trelvane-cli: bytes 0x3FFFFF-0x400000 are beyond the flash (4096 KiB, up to "
         "0x3FFFFF)\nRun with --help for more information.\n"},
    };
    // EXPECT and not ASSERT, with the arguments in the message: one failing row is named and the
    // rest still run.
    for (const Case& c : cases) {
        const ProgramRun run = Cli(std::string("--simulate vx6620 ") + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
        EXPECT_EQ(run.out, c.out) << c.arguments;
    }
}

// Erase and write on a flash kept in a file across runs: the erase asks first, a write only
// clears bits, and verification says when the flash could not take the bytes.
TEST(FlashCommands, EraseAndWriteAcrossRuns) {
    MissingFile flash(".flash");
    const std::string simulate = "--simulate vx6620,flash=" + flash.Path() + " ";
    // The file does not exist yet, and this read makes the simulated device create it. Without it
    // there would be no bytes to take as the state before the erase.
    ASSERT_EQ(Cli(simulate + "flash read 0x12C000 4").exitCode, 0);
    const std::vector<char> before = Bytes(flash.Path());
    ASSERT_EQ(before.size(), 0x400000u);

    // Without --yes and without a terminal to ask on, the erase is refused as a usage error, and
    // the flash must still hold the bytes read above.
    ProgramRun run = Cli(simulate + "flash erase 300");
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_TRUE(Bytes(flash.Path()) == before);

    run = Cli(simulate + "flash erase 300 --yes");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // Block 300 starts at 300 * 4096 = 1228800 = 0x12C000, and its last byte is 4095 further on,
    // at 0x12CFFF.
    EXPECT_EQ(run.out, "Erased block 300 (0x12C000-0x12CFFF) of the flash\n");
    // The write starts one byte into the erased block, so the read that follows shows an erased
    // byte on either side: FF 12 34 FF. A write that spilled over or was shifted would change one
    // of them.
    run = Cli(simulate + "write 0 0x12C001 0x12 0x34 --verify --yes");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Cli(simulate + "flash read 0x12C000 4").out, "0012C000: FF 12 34 FF\n");

    // The byte at 0x12C001 holds 0x12 since the last write. Clearing bits gives 0x12 & 0x21 =
    // 0x00, not the 0x21 asked for, so verification finds one byte that differs.
    run = Cli(simulate + "write 0 0x12C001 0x21 --verify --yes");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("1 bytes differ (a flash write only clears bits"), std::string::npos)
        << run.out;
    // The failed write is not undone: the byte stays at 0x00 until its block is erased again.
    EXPECT_EQ(Cli(simulate + "read 0 0x12C000 4").out, "0012C000: FF 00 34 FF\n");
    const std::vector<char> after = Bytes(flash.Path());
    EXPECT_EQ(after[0x12C002], 0x34);
    // Everything below block 300 must equal the flash before the erase, which shows that neither
    // the erase nor the two writes reached an earlier block.
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 0x12C000, before.begin()));

    // Blocks count from 0, so 1023 is the last of 1024 blocks and 1024 is the first number out of
    // range.
    run = Cli(simulate + "flash erase 1024 --yes");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.out.find("block 1024 is beyond the flash (1024 blocks)"), std::string::npos);
}

TEST(FlashCommands, AFailedEraseIsReported) {
    // The number given to erase-fail is the block that the command erases. The error comes from
    // the device, hence exit status 1 and not the 2 of a refused argument.
    const ProgramRun run = Cli("--simulate vx6620,erase-fail=7 flash erase 7 --yes");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "trelvane-cli: flash erase failed: VESK Firmware command returned with error "
              "(status 47)\n");
}

}  // namespace

namespace {

// Flashes and images of every upgrade type, as trelvane-mkimage makes them: the flash's layout
// (an old one, one partition, two) and the image's (old, one header, two headers).
struct UpgradeCase {
    // The upgrade type that `sfs plan --json` must report for this pair. It also names the test,
    // so it has to be unique in the table.
    std::uint32_t type;
    // Options handed to trelvane-mkimage as they are: this field to its `flash` command, the next
    // one to its `sfs` command.
    const char* flash;
    const char* image;
    std::uint32_t version;  // of the image's header, shown by flash info afterwards
};

// Types 1 to 3 start from an old flash, 4 to 6 from one partition and 7 to 9 from two; within each
// group the image goes from old to one header to two. Type 10 is a two-header image again, on a
// flash with partitions of 100 blocks. The version at the end follows the image alone. In type 1
// flash and image are both 0x20000, so there the version cannot show that anything was written and
// the verification has to.
const UpgradeCase kUpgradeCases[] = {
    {1, "--sfs-version 0x20000 --headers 1", "--sfs-version 0x20000 --headers 1 --kind complete",
     0x00020000},
    {2, "--sfs-version 0x20000 --headers 1", "--headers 1", 0x00030100},
    {3, "--sfs-version 0x20000 --headers 1", "", 0x00030100},
    {4, "--headers 1", "--sfs-version 0x20000 --headers 1 --kind complete", 0x00020000},
    {5, "--headers 1", "--headers 1", 0x00030100},
    {6, "--headers 1", "", 0x00030100},
    {7, "", "--sfs-version 0x20000 --headers 1 --kind complete", 0x00020000},
    {8, "", "--headers 1", 0x00030100},
    {9, "", "", 0x00030100},
    {10, "--partition-blocks 100", "", 0x00030100},
};

// Bytes of a file replaced in place.
void Overwrite(const std::string& path, std::size_t offset, const std::string& bytes) {
    // Opening with in and out together keeps the bytes already there and does not create a file.
    // With out alone the file would be truncated, and the image would shrink to the few bytes
    // written. The file must therefore exist before the call.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    // The length comes from the string's size, so zero bytes inside it are written as well.
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// TEST_P needs a fixture class to carry the parameter; there is no shared setup. The instantiated
// tests are listed under EveryType/SfsUpgradeCommands, apart from the plain TESTs below that use
// the same suite name.
class SfsUpgradeCommands : public testing::TestWithParam<UpgradeCase> {};

TEST_P(SfsUpgradeCommands, PlanUpgradeVerifyAndTheNewHeader) {
    const UpgradeCase& c = GetParam();
    MissingFile flash(".flash"), image(".sfs");
    const std::string mkimage = std::string(TRELVANE_MKIMAGE) + " ";
    ASSERT_EQ(RunProgram(mkimage + "flash " + c.flash + " -o " + flash.Path()).exitCode, 0);
    ASSERT_EQ(RunProgram(mkimage + "sfs " + c.image + " -o " + image.Path()).exitCode, 0);
    // Every command below is a new process. The flash file is what carries the result of the
    // upgrade over to the verification and to flash info.
    const std::string simulate = "--simulate vx6620,flash=" + flash.Path() + " ";

    // The plan has to be asked for before the upgrade: its type depends on the layout now in the
    // flash, which the upgrade replaces.
    ProgramRun run = Cli(simulate + "sfs plan --json " + image.Path());
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const nlohmann::ordered_json plan = nlohmann::ordered_json::parse(run.out);
    EXPECT_EQ(plan["type"], c.type);
    // The table holds no step or block counts, so the plan is only required to contain some work.
    EXPECT_FALSE(plan["steps"].empty());
    EXPECT_GT(plan["blocks"], 0);

    run = Cli(simulate + "upgrade --yes --quiet " + image.Path());
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Patch upgrade succeeded."), std::string::npos);
    run = Cli(simulate + "verify --quiet " + image.Path());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // With --quiet the result line is the complete output of a verification, so it is compared
    // whole. For the upgrade above the line is just searched for.
    EXPECT_EQ(run.out, "Patch verification succeeded\n");
    run = Cli(simulate + "flash info --json");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(nlohmann::ordered_json::parse(run.out)["version"], c.version);
}

INSTANTIATE_TEST_SUITE_P(EveryType, SfsUpgradeCommands, testing::ValuesIn(kUpgradeCases),
                         [](const testing::TestParamInfo<UpgradeCase>& type) {
                             // GoogleTest accepts letters, digits and underscores in this name and
                             // needs it to be unique. Type 7 becomes the suffix "type7".
                             return "type" + std::to_string(type.param.type);
                         });

// An upgrade stopped anywhere, or a flash whose blocks 0 and 1 an earlier stop left erased, is
// finished by the same image: the next upgrade plans as the library does, from the image when
// the flash holds no valid header.
TEST(SfsUpgradeCommands, TheSameImageFinishesWhatAStopLeft) {
    // The four types that pass the filter are each run with three kinds of stop, which makes
    // twelve rounds, every one on a newly made flash and image.
    for (const UpgradeCase& c : kUpgradeCases) {
        if (c.type != 2 && c.type != 6 && c.type != 8 && c.type != 9) {
            continue;  // one of each plan: one header, both partitions, two over one, one of two
        }
        // The first two entries are device settings that go into the command line. The third is
        // just a label: it never reaches the program, and the test erases the blocks itself.
        for (const char* stop : {"unplug-after=100", "unplug-after=5000", "erase blocks 0-1"}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + ", " + stop);
            MissingFile flash(".flash"), image(".sfs");
            const std::string mkimage = std::string(TRELVANE_MKIMAGE) + " ";
            ASSERT_EQ(RunProgram(mkimage + "flash " + c.flash + " -o " + flash.Path()).exitCode, 0);
            ASSERT_EQ(
                RunProgram(mkimage + "sfs --seed 7 " + c.image + " -o " + image.Path()).exitCode,
                0);
            // Unlike in the other tests, there is no space at the end, because the stop is
            // appended as one more setting: "," + "unplug-after=100". The commands below bring
            // their own leading space.
            const std::string simulate = "--simulate vx6620,flash=" + flash.Path();
            // rfind with position 0 looks at the start of the string alone, so this asks whether
            // the entry begins with "unplug".
            if (std::string(stop).rfind("unplug", 0) == 0) {
                // The stopped run must fail. If the upgrade finished before the unplug, there
                // would be nothing left to resume and the rest of the round would prove nothing.
                EXPECT_EQ(
                    Cli(simulate + "," + stop + " upgrade --yes --quiet " + image.Path()).exitCode,
                    1);
            } else {
                // 2 * 4096 = 8192 bytes of 0xFF from offset 0 erase blocks 0 and 1, the case in
                // which the flash holds no valid header.
                Overwrite(flash.Path(), 0, std::string(2 * 4096, '\xFF'));
            }
            // The same flash file and image again, now without the unplug setting, so the device
            // stays connected and the upgrade can run to its end.
            ProgramRun run = Cli(simulate + " upgrade --yes --quiet " + image.Path());
            EXPECT_EQ(run.exitCode, 0) << run.out;
            run = Cli(simulate + " verify --quiet " + image.Path());
            EXPECT_EQ(run.exitCode, 0) << run.out;
        }
    }
}

TEST(SfsUpgradeCommands, ImagesThatDoNotFitAndOtherFamilies) {
    MissingFile image(".sfs");
    ASSERT_EQ(
        RunProgram(std::string(TRELVANE_MKIMAGE) + " sfs --kind full -o " + image.Path()).exitCode,
        0);
    // A file system of 1024 blocks does not fit a flash of 1 MiB.
    ProgramRun run = Cli("--simulate vx6620,flash-size=0x100000 upgrade --yes " + image.Path());
    // 0x100000 / 4096 = 256 blocks, a quarter of what the image needs. The answer to the
    // confirmation is given with --yes, so the refusal comes from the size check.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(
        run.out.find("refused, the device is unchanged: Invalid size of VESK file (status 53)"),
        std::string::npos)
        << run.out;
    // Planning runs into the same size check as the upgrade and reports the same status.
    run = Cli("--simulate vx6620,flash-size=0x100000 sfs plan " + image.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("(status 53)"), std::string::npos) << run.out;
    // The image is a good one, so the device family alone causes this refusal.
    run = Cli("--simulate vx441x sfs plan " + image.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("SFS images are for VX6620 devices only"), std::string::npos);
}

// Images that pass the file check but would make an upgrade write where it must not: refused
// before anything is written, by `upgrade` and by `sfs plan` alike, with the reason. Made from
// trelvane-mkimage's images: ENCAPSULATION at block 2, PADDING at 64, partition area 2 to 257.
TEST(SfsUpgradeCommands, ImagesThatWouldBreakTheFlashAreRefusedBeforeAnyWrite) {
    // A row makes a flash and an image with trelvane-mkimage, damages the image, and gives the
    // reason that both commands must print.
    struct Case {
        const char* what;
        const char* image;  // trelvane-mkimage sfs options
        const char* flash;  // trelvane-mkimage flash options
        // Byte offsets in the image and the bytes to put there, applied in the order listed before
        // the file is resized.
        std::vector<std::pair<std::size_t, std::string>> changes;
        std::uintmax_t blocks;  // the file resized to this many blocks (0: as made)
        // Looked for in the output of `sfs plan`; for the upgrade just the reason is checked.
        int status;
        const char* reason;
    };
    // Built from a count because the literal "\0\0\0\0" would give an empty string: construction
    // from a C string stops at the first zero byte.
    const std::string zero(4, '\0');
    // The changes hit block starts, so 2 * 4096 and 64 * 4096 wipe the first four bytes of
    // ENCAPSULATION and PADDING. 65537 blocks are far over the limit of 4096 and one more than 16
    // bits can count up to as 65536. "XXXX" spoils the header in block 0 and leaves the one in
    // block 1. In the last row the two bytes at 44 and at 46 are little-endian numbers: C8 00 is
    // 200 and 64 00 is 100, the reversed area in the message. Their explicit length 2 keeps the
    // zero byte.
    const Case cases[] = {
        {"ENCAPSULATION and PADDING gone",
         "--headers 1",
         "",
         {{2 * 4096, zero}, {64 * 4096, zero}},
         0,
         48,
         "the image's first partition has no PADDING"},
        {"65537 blocks",
         "--headers 1",
         "",
         {},
         65537,
         12,
         "it has more than the 4096 blocks an image may have"},
        {"only block 1 holds a header",
         "",
         "",
         {{0, "XXXX"}},
         0,
         48,
         "the plan makes image block 0 a header, but it is not one"},
        {"partition area reversed",
         "",
         "--partition-blocks 100",
         {{44, std::string("\xC8\x00", 2)}, {46, std::string("\x64\x00", 2)}},
         0,
         48,
         "the image's header gives its partitions no blocks (partition area 200 to 100)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MissingFile flash(".flash"), image(".sfs");
        const std::string mkimage = std::string(TRELVANE_MKIMAGE) + " ";
        ASSERT_EQ(RunProgram(mkimage + "flash " + c.flash + " -o " + flash.Path()).exitCode, 0);
        ASSERT_EQ(RunProgram(mkimage + "sfs " + c.image + " -o " + image.Path()).exitCode, 0);
        for (const auto& [offset, bytes] : c.changes) {
            Overwrite(image.Path(), offset, bytes);
        }
        if (c.blocks != 0) {
            // resize_file fills the added part with zeros. 65537 * 4096 is a little over 256 MiB,
            // which takes hardly any disk space where the file system supports sparse files.
            std::filesystem::resize_file(image.Path(), c.blocks * 4096);  // sparse
        }
        // Taken after the flash is made and before the first command, so any write by the upgrade
        // shows up as a difference.
        const std::vector<char> before = Bytes(flash.Path());
        const std::string simulate = "--simulate vx6620,flash=" + flash.Path() + " ";
        // With --yes given, a missing confirmation cannot be what stops the upgrade.
        ProgramRun run = Cli(simulate + "upgrade --yes --quiet " + image.Path());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.out.find("refused (" + std::string(c.reason) + "), the device is unchanged"),
                  std::string::npos)
            << run.out;
        EXPECT_TRUE(Bytes(flash.Path()) == before) << "the flash was written";
        // The upgrade left the flash as it was, so the plan judges the same flash and image and
        // must come to the same reason.
        run = Cli(simulate + "sfs plan " + image.Path());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.out.find(": the image cannot be used: " + std::string(c.reason)),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("(status " + std::to_string(c.status) + ")"), std::string::npos);
    }
}

}  // namespace

namespace {

TEST(SfsFileCommands, PutGetListAndRemoveAcrossRuns) {
    MissingFile flash(".flash"), back(".bin");
    // 5000 + 3 = 5003 bytes. The ending "end" lies past the 4084 bytes that a file's first block
    // holds, so a wrong join between the two blocks shows.
    TempFile data(std::string(5000, 'x') + "end", ".bin");
    const std::string simulate = "--simulate vx6620,flash=" + flash.Path() + " ";
    ProgramRun run = Cli(simulate + "sfs put --yes LOG1 " + data.Path().string());
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "Stored LOG1 (5003 bytes in 2 blocks)\n");
    // The sizes listed are blocks * 4096 - 12: one block gives 4084 bytes and two give 8180. LOG1
    // needs 5003 + 12 = 5015 bytes and so takes two blocks. CFG0 and EQ01 were in the new flash
    // already, and LOG1 follows at block 64, right after EQ01.
    run = Cli(simulate + "sfs ls");
    EXPECT_EQ(run.out,
              "ID    Blocks     Bytes  First block\n"
              "CFG0       2      8180           61\n"
              "EQ01       1      4084           63\n"
              "LOG1       2      8180           64\n");
    run = Cli(simulate + "sfs get LOG1 " + back.Path());
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::vector<char> bytes = Bytes(back.Path());
    ASSERT_EQ(bytes.size(), 8180u);  // whole blocks: the rest reads as erased
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5003), std::string(5000, 'x') + "end");
    // The refusal must leave the file in place, which the successful delete that follows depends
    // on.
    EXPECT_EQ(Cli(simulate + "sfs rm LOG1").exitCode, 2);  // no terminal to confirm on
    run = Cli(simulate + "sfs rm LOG1 --yes");
    EXPECT_EQ(run.out, "Deleted LOG1\n");
    run = Cli(simulate + "sfs get LOG1 " + back.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("VESK file not found"), std::string::npos) << run.out;
    // A name of the wrong form is a usage error with exit status 2, unlike the well-formed name
    // above that is simply not there, which gives 1.
    run = Cli(simulate + "sfs get WAYTOOLONG " + back.Path());
    EXPECT_EQ(run.exitCode, 2);
}

// A small file put into the chunk a larger deleted one left gets the whole chunk, erased: it
// never reads the deleted file's bytes, and put says how many blocks it got.
TEST(SfsFileCommands, AFileInAFreedChunkReadsNoneOfTheOldBytes) {
    MissingFile flash(".flash"), back(".bin");
    // Different letters make leftovers visible: an 'L' in the file read back could come from
    // nowhere but the deleted file.
    TempFile large(std::string(10000, 'L'), ".bin"), small(std::string(100, 's'), ".bin");
    const std::string simulate = "--simulate vx6620,flash=" + flash.Path() + " ";
    ASSERT_EQ(Cli(simulate + "sfs put --yes TST1 " + large.Path().string()).exitCode, 0);
    ASSERT_EQ(Cli(simulate + "sfs rm TST1 --yes").exitCode, 0);
    ProgramRun run = Cli(simulate + "sfs put --yes TST3 " + small.Path().string());
    // TST1 needed 10000 + 12 = 10012 bytes, which is 3 blocks. The 100 bytes of TST3 would fit in
    // one block, so the 3 shows that the freed chunk was reused whole.
    EXPECT_EQ(run.out, "Stored TST3 (100 bytes in 3 blocks)\n");
    EXPECT_NE(Cli(simulate + "sfs ls").out.find("TST3       3     12276"), std::string::npos);
    ASSERT_EQ(Cli(simulate + "sfs get TST3 " + back.Path()).exitCode, 0);
    const std::vector<char> bytes = Bytes(back.Path());
    ASSERT_EQ(bytes.size(), 12276u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 100), std::string(100, 's'));
    // 3 * 4096 - 12 = 12276 bytes can be read, and 12276 - 100 = 12176 of them lie after the new
    // data and must read as erased.
    EXPECT_EQ(std::string(bytes.begin() + 100, bytes.end()), std::string(12176, '\xFF'));
}

}  // namespace

namespace {

// The VX441x codec behind the VX6620's bridge, upgraded through its register window: its EEPROM,
// kept in a file, then holds the patch; a verification alone is refused, as the bridge allows
// only an upgrade that verifies as it writes.
TEST(BridgeCommands, UpgradeTheCodecBehindTheBridge) {
    MissingFile eeprom(".bin"), patch(".ptc");
    ASSERT_EQ(RunProgram(std::string(TRELVANE_MKIMAGE) +
                         " firmware --family vx441x --kind patch --patch-version 02-01-00 -o " +
                         patch.Path())
                  .exitCode,
              0);
    // This setting keeps the EEPROM of the codec in a file, not the flash of the VX6620 itself.
    const std::string simulate = "--simulate vx6620,codec-eeprom-file=" + eeprom.Path() + " ";
    ProgramRun run = Cli(simulate + "info --bridge");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // With --bridge the report is about the codec, although the simulated device is a VX6620.
    EXPECT_NE(run.out.find("Device:             VX441x (I2C)"), std::string::npos) << run.out;
    run = Cli(simulate + "upgrade --bridge --yes " + patch.Path());
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Completed 100% (9100/9100 bytes)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Patch upgrade succeeded."), std::string::npos);
    const std::vector<char> bytes = Bytes(eeprom.Path());
    ASSERT_EQ(bytes.size(), 0x20000u);
    // The patch was made as version 02-01-00, and these three bytes at 0x1C0 hold it as 02 01 00.
    // The explicit length 3 keeps the last zero byte.
    EXPECT_EQ(std::string(bytes.begin() + 0x1C0, bytes.begin() + 0x1C3),
              std::string("\x02\x01\x00", 3));
    // The patch is the one just written, so a difference in content cannot be the cause of this
    // failure; the operation itself is refused.
    run = Cli(simulate + "verify --bridge " + patch.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("FAILED to handle patch file (error: Invalid operation)"),
              std::string::npos)
        << run.out;
}

// Without a codec the panel has no bridge to show: info refuses --bridge as upgrade does.
TEST(BridgeCommands, NoCodecBehindTheBridge) {
    const TempFile firmware("S7\n", ".ptc");
    const std::string upgrade = "upgrade --bridge --yes " + firmware.Path().string();
    // Three ways to have no usable codec, each tried with both commands. All six runs must print
    // the same error, so the upgrade reports the lacking codec and says nothing about its file.
    for (const char* device : {"codec=none", "i2c=absent", "codec-id=wrong"}) {
        for (const std::string& command : {std::string("info --bridge"), upgrade}) {
            SCOPED_TRACE(std::string(device) + " " + command);
            const ProgramRun run = Cli(std::string("--simulate vx6620,") + device + " " + command);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out,
                      "trelvane-cli: --bridge: no VX441x codec behind an I2C bridge: Device not "
                      "found (status 3)\n");
        }
    }
}

}  // namespace
