// SPDX-License-Identifier: MIT
// trelvane-mkimage sfs and flash, run as a user runs them: the defaults are the simulator's
// upgrade and new flash, the options shape every kind of image, and options that make no image
// leave no file behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/DevicePresets.h"
#include "sim/SfsBuilder.h"
#include "tests/support/RunProgram.h"
#include "tests/tools/SfsReadBack.h"

namespace {

// Extents and case sizes count blocks; multiplying by this gives byte offsets in the file.
constexpr std::size_t kBlock = 4096;

ProgramRun MakeImage(const std::string& arguments) {
    // Standard error is merged into the output, so the tests can compare error messages through
    // run.out.
    return RunProgram(std::string(TRELVANE_MKIMAGE) + " " + arguments + " 2>&1");
}

// A path for the program to write, removed at the end.
class Output {
  public:
    // TempFile chooses the name but also creates the file. Removing it at once means that a file
    // found there later was written by the program, and TempFile's destructor still cleans that
    // one up.
    Output() : file_("", ".sfs") { std::filesystem::remove(file_.Path()); }
    std::string Arg() const { return " -o '" + file_.Path().string() + "'"; }
    const std::filesystem::path& Path() const { return file_.Path(); }

  private:
    TempFile file_;
};

TEST(ToolsMakeImageSfs, WithoutOptionsTheSimulatorsUpgradeAndFlash) {
    const Output sfs;
    ProgramRun run = MakeImage("sfs" + sfs.Arg());
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // Success is silent, and as standard error is merged in, this rules out warnings too.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(FileBytes(sfs.Path()), sim::BuildSfsImage(sim::DefaultUpgradeSpec()).Value());

    const Output flash;
    run = MakeImage("flash" + flash.Arg());
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // A preset device made without options supplies the expected flash, so the tool and the
    // simulator cannot drift apart unnoticed.
    const auto device = sim::MakePresetDevice(sim::Family::kVx6620);
    const auto memory = device->Memory(0);
    EXPECT_EQ(FileBytes(flash.Path()), std::vector<std::uint8_t>(memory.begin(), memory.end()));
}

TEST(ToolsMakeImageSfs, OptionsShapeTheImage) {
    struct Case {
        std::string arguments;
        // The expected length of the whole file, in blocks.
        std::size_t blocks;
        std::uint32_t flags;
        std::uint32_t headerCount;
        std::uint16_t sfsSize;
        std::uint32_t version;
        std::string image;  // map[0]'s IMAGE extent
        std::uint32_t files;
        std::uint32_t protectedFiles;
        std::vector<std::uint32_t> firmware;  // the numbers the IMAGE carries
    };
    // Sums show how a partial file is made up: header area, items, one PADDING block, protected
    // files, END. The A000 case has 2 + 29 + 1 + 4 + 1 = 37 blocks, where 29 is the encapsulation
    // block, two bootloaders, 20 IMAGE blocks and 1 + 2 + 3 file blocks. One header still leaves
    // two blocks before the items. The complete case has no PADDING: 2 + 2 bootloaders + 48 + 8 +
    // END = 61.
    const Case cases[] = {
        {"sfs --kind full --layout sable",
         1024,
         SFS_IMAGE_FULL | SFS_IMAGE_SABLE,
         2,
         1024,
         0x00030100,
         "5+48",
         2,
         0,
         {3, 3, 0, 0}},
        {"sfs --sfs-version 0x20000 --headers 1 --kind complete --bootloaders rom,uart "
         "--files none --identification 7",
         61,
         SFS_IMAGE_COMPLETE | SFS_IMAGE_TAMSIN,
         1,
         1024,
         0x00020000,
         "4+48",
         0,
         0,
         {3, 3, 0, 0}},
        {"sfs --files A000:1,B000:2,C000:3 --protected-files KEY0:4 --image-blocks 20 "
         "--chunk-blocks 0 --firmware-version 5.0.0.1 --seed 3",
         2 + 29 + 1 + 4 + 1,
         SFS_IMAGE_PARTIAL | SFS_IMAGE_TAMSIN,
         2,
         1024,
         0x00030100,
         "5+20",
         3,
         1,
         {5, 0, 0, 1}},
        {"sfs --size 0x80000",
         2 + 61 + 1 + 1,
         SFS_IMAGE_PARTIAL | SFS_IMAGE_TAMSIN,
         2,
         128,
         0x00030100,
         "5+48",
         2,
         0,
         {3, 3, 0, 0}},
        {"sfs --headers 1 --sfs-blocks 500 --partition-blocks 100",
         2 + 62 + 1 + 1,
         SFS_IMAGE_PARTIAL | SFS_IMAGE_TAMSIN,
         1,
         500,
         0x00030100,
         "5+48",
         2,
         0,
         {3, 3, 0, 0}},
        {"flash --size 0x100000",
         256,
         SFS_IMAGE_FULL | SFS_IMAGE_TAMSIN,
         2,
         256,
         0x00030000,
         "5+48",
         2,
         0,
         {3, 2, 0, 1}},
        // A flash dump larger than its file system reads as a partial image.
        {"flash --headers 1 --firmware-version 4.5.6.7 --sfs-blocks 200",
         1024,
         SFS_IMAGE_PARTIAL | SFS_IMAGE_TAMSIN,
         1,
         200,
         0x00030000,
         "5+48",
         2,
         0,
         {4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // A new path for each case, so no case can read the file of the one before.
        const Output out;
        const ProgramRun run = MakeImage(c.arguments + out.Arg());
        ASSERT_EQ(run.exitCode, 0) << run.out;
        const auto bytes = FileBytes(out.Path());
        // Must hold before the words are read below, because their offset is computed from the
        // image's map.
        ASSERT_EQ(bytes.size(), c.blocks * kBlock);
        const ReadBack read = ReadImageFile(out.Path());
        // The remaining checks use what the library's reader reports, not the builder's own view
        // of the options.
        EXPECT_EQ(read.status, VXSTATUS_OK);
        EXPECT_EQ(read.info.flags, c.flags);
        EXPECT_EQ(read.info.headerCount, c.headerCount);
        EXPECT_EQ(read.info.sfsSize, c.sfsSize);
        EXPECT_EQ(read.info.version, c.version);
        EXPECT_EQ(Extent(read.info.map[0].image), c.image);
        EXPECT_EQ(read.info.map[0].fileCount, c.files);
        EXPECT_EQ(read.info.protectedFiles, c.protectedFiles);
        // The firmware version is four words at byte 16 of the first IMAGE block. With the image
        // at block 5 that is byte 5 * 4096 + 16 = 20496.
        EXPECT_EQ(Words(bytes, read.info.map[0].image.first * kBlock + 16, 4), c.firmware);
    }
}

TEST(ToolsMakeImageSfs, OptionsThatMakeNoImageLeaveNoFile) {
    // Arguments and the exact output they must give. An empty message means the wording is left
    // open and only the exit status and the absent file are checked.
    const std::pair<std::string, std::string> kCases[] = {
        {"sfs --headers 3", "trelvane-mkimage: an image has 1 or 2 headers, not 3\n"},
        {"sfs --kind complete",
         "trelvane-mkimage: a complete image needs a version below 0x00030000\n"},
        {"sfs --files CFG0",
         "trelvane-mkimage: --files takes ID:BLOCKS pairs joined by commas "
         "(blocks 1 to 65535), or none; not \"CFG0\"\n"},
        {"sfs --files cfg0:1",
         "trelvane-mkimage: file ID \"cfg0\" is not four characters from blank to underscore\n"},
        {"sfs --bootloaders usb",
         "trelvane-mkimage: --bootloaders takes uart, i2c and rom joined by commas, or none; "
         "not \"usb\"\n"},
        {"sfs --firmware-version 1.2",
         "trelvane-mkimage: --firmware-version must read like "
         "3.3.0.0\n"},
        {"flash --size 1000",
         "trelvane-mkimage: --size: a flash holds a power of two from 65536 "
         "to 16777216 bytes, not 1000\n"},
        {"flash --sfs-blocks 2000",
         "trelvane-mkimage: an SFS of 2000 blocks does not fit in 4194304 bytes of flash\n"},
        {"sfs --layout round", ""},
        {"flash --kind full", ""},
    };
    for (const auto& [arguments, message] : kCases) {
        SCOPED_TRACE(arguments);
        const Output out;
        const ProgramRun run = MakeImage(arguments + out.Arg());
        // The exact status matters: RunProgram gives -1 when the program did not exit normally, so
        // a crash cannot pass as a refusal.
        EXPECT_EQ(run.exitCode, 2);
        if (!message.empty()) {
            EXPECT_EQ(run.out, message);
        }
        // Meaningful only because Output removed its placeholder before the program ran.
        EXPECT_FALSE(std::filesystem::exists(out.Path()));
    }
}

TEST(ToolsMakeImageSfs, HelpNamesTheOptions) {
    ProgramRun run = MakeImage("sfs --help");
    EXPECT_EQ(run.exitCode, 0);
    // Every option is looked for by name only; its description and default are free to change.
    for (const char* option :
         {"--layout", "--sfs-version", "--headers", "--kind", "--sfs-blocks", "--partition-blocks",
          "--image-blocks", "--chunk-blocks", "--bootloaders", "--files", "--protected-files",
          "--firmware-version", "--seed", "--size"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    run = MakeImage("flash --help");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("--simulate vx6620,flash=FILE"), std::string::npos);
    // A flash image has no choice of kind, which matches the refusal of "flash --kind full" above.
    EXPECT_EQ(run.out.find("--kind"), std::string::npos);
    // The top-level help has to lead to both subcommands.
    run = MakeImage("--help");
    EXPECT_NE(run.out.find("sfs"), std::string::npos);
    EXPECT_NE(run.out.find("flash"), std::string::npos);
}

}  // namespace
