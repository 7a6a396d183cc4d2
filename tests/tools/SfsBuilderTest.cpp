// SPDX-License-Identifier: MIT
// The SFS image builder: every image kind, header layout and item kind it makes is read back by
// the library's HandleImageFile as what it was meant to be; the simulator's default flash and
// upgrade have the documented layout and agree block for block; descriptions that make no
// image are refused with a clear message.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "sim/DevicePresets.h"
#include "sim/SfsBuilder.h"
#include "tests/tools/SfsReadBack.h"

namespace {

using sim::SfsSpec;
using Block = std::vector<std::uint8_t>;

// The unit of all extents: block n starts at byte n * 4096 of an image.
constexpr std::size_t kBlock = 4096;

// A refused spec fails the test here with the builder's message. The empty result then stops
// callers at their size assertion, before they index into the image.
std::vector<std::uint8_t> Build(const SfsSpec& spec) {
    auto image = sim::BuildSfsImage(spec);
    EXPECT_TRUE(image.Ok()) << image.ErrorMessage();
    return image.Ok() ? image.Value() : std::vector<std::uint8_t>{};
}

// Copies one block. The index must lie inside the image, so callers check its size first.
Block BlockOf(const std::vector<std::uint8_t>& image, std::size_t index) {
    const auto first = image.begin() + static_cast<std::ptrdiff_t>(index * kBlock);
    return {first, first + kBlock};
}

// A partition map as "rom uart i2c image chunk encapsulation padding end files".
std::string Map(const SfsPartitionMap& m) {
    // Each extent reads "first+count" and an absent item has count 0. For example "5+48" is blocks
    // 5 to 52. The last number is the file count, not an extent.
    return Extent(m.rom) + " " + Extent(m.uart) + " " + Extent(m.i2c) + " " + Extent(m.image) +
           " " + Extent(m.chunk) + " " + Extent(m.encapsulation) + " " + Extent(m.padding) + " " +
           Extent(m.end) + " " + std::to_string(m.fileCount);
}

TEST(ToolsSfsBuilder, TheDefaultFlashIsTheDocumentedLayout) {
    const auto image = Build(sim::DefaultFlashSpec());
    // 1024 blocks of 4096 bytes are 4 MiB.
    ASSERT_EQ(image.size(), 1024 * kBlock);
    const ReadBack read = ReadImage(image);
    ASSERT_EQ(read.status, VXSTATUS_OK);
    const SfsImageInfo& info = read.info;
    EXPECT_EQ(info.flags, SFS_IMAGE_FULL | SFS_IMAGE_TAMSIN);
    EXPECT_EQ(info.version, 0x00030000u);
    EXPECT_EQ(info.partitions, 2u);
    EXPECT_EQ(info.headerCount, 2u);
    EXPECT_EQ(info.partitionSize, 128);
    EXPECT_EQ(info.sfsSize, 1024);
    // The items follow one another: encapsulation at 2, bootloaders at 3 and 4, IMAGE 5 to 52,
    // chunk 53 to 60, files 61 to 63. PADDING fills the rest of the 128 blocks, 64 to 129, and END
    // comes after both partitions at 2 + 2 * 128 = 258.
    EXPECT_EQ(Map(info.map[0]), "0+0 3+1 4+1 5+48 53+8 2+1 64+66 258+1 2");
    // Partition 1's bootloaders are not at header 0's blocks: the reader takes them for ROM.
    EXPECT_EQ(Map(info.map[1]), "132+1 0+0 0+0 133+48 181+8 130+1 192+66 258+1 2");
    EXPECT_EQ(info.protectedFiles, 0u);

    // Each header names its own partition's items; partition mode 1, area 2 to 257.
    const std::array<std::array<std::uint16_t, 4>, 2> kLocations{
        {{5, 53, 3, 4}, {133, 181, 131, 132}}};
    // Parses the raw headers, because the map alone would not show partition 1's bootloaders where
    // its header puts them: 131 and 132. The locations come in the order image, chunk, UART, I2C.
    for (std::size_t h = 0; h < 2; ++h) {
        SfsHeaderInfo header{};
        ASSERT_EQ(ParseSfsHeader(info.map[h].rawHeader, &header), VXSTATUS_OK);
        EXPECT_EQ(header.isTamsin, 1u);
        for (std::size_t w = 0; w < 4; ++w) {
            EXPECT_EQ(header.locations[w], kLocations[h][w]) << h << " " << w;
        }
        // The partition mode is the low half of the word at byte 8; the high half is not checked.
        EXPECT_EQ(Words(image, h * kBlock + 8, 1)[0] & 0xFFFFU, 1u);
        // Header 0 names the whole partition area, header 1 its own partition to its end.
        const std::uint32_t areaStart = h == 0 ? 2u : 130u;
        // Start in the low half, last block in the high half: 0x01010002 for header 0 and
        // 0x01010082 for header 1.
        EXPECT_EQ(Words(image, h * kBlock + 44, 1)[0], areaStart | (257u << 16U));
    }
    EXPECT_EQ(Words(image, 5 * kBlock + 16, 4), (std::vector<std::uint32_t>{3, 2, 0, 1}));
    // The files start right after the chunk, at 53 + 8 = 61. CFG0 takes two blocks, so EQ01 is
    // found at 63.
    EXPECT_EQ(Words(image, 61 * kBlock + 8, 1)[0], *sim::SfsFileId("CFG0"));
    EXPECT_EQ(Words(image, 63 * kBlock + 8, 1)[0], *sim::SfsFileId("EQ01"));
    // Both partitions hold the same contents; after the END block the flash is erased.
    for (std::size_t b = 2; b < 130; ++b) {
        ASSERT_EQ(BlockOf(image, b), BlockOf(image, b + 128)) << b;
    }
    // Neighbouring blocks must differ, or the comparison above could not notice blocks in the
    // wrong place.
    EXPECT_NE(BlockOf(image, 6), BlockOf(image, 7));
    // Block 65 is the second block of PADDING; beyond its first block PADDING is erased flash.
    EXPECT_EQ(BlockOf(image, 65), Block(kBlock, 0xFF));
    EXPECT_EQ(BlockOf(image, 259), Block(kBlock, 0xFF));
    EXPECT_EQ(BlockOf(image, 1023), Block(kBlock, 0xFF));

    // It is what the simulated VX6620 arrives with.
    const auto device = sim::MakePresetDevice(sim::Family::kVx6620);
    const auto flash = device->Memory(0);
    // The form with both ends also fails when the lengths differ.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(), flash.end()));
}

TEST(ToolsSfsBuilder, TheDefaultUpgradeIsPartitionZeroOfANewerFirmware) {
    const auto image = Build(sim::DefaultUpgradeSpec());
    // Two header blocks, 62 blocks of items, one PADDING block and END.
    ASSERT_EQ(image.size(), 66 * kBlock);
    const ReadBack read = ReadImage(image);
    ASSERT_EQ(read.status, VXSTATUS_OK);
    const SfsImageInfo& info = read.info;
    EXPECT_EQ(info.flags, SFS_IMAGE_PARTIAL | SFS_IMAGE_TAMSIN);
    EXPECT_EQ(info.version, 0x00030100u);
    EXPECT_EQ(info.partitions, 2u);
    EXPECT_EQ(info.partitionSize, 128);
    EXPECT_EQ(info.sfsSize, 1024);
    // PADDING is reported with its full 66 blocks although the file holds only the first of them;
    // END therefore sits at block 65 of the file, not at 258.
    EXPECT_EQ(Map(info.map[0]), "0+0 3+1 4+1 5+48 53+8 2+1 64+66 65+1 2");
    // Partition 1's map is partition 0's moved by the partition size, the absent ROM
    // bootloader's extent too.
    EXPECT_EQ(Map(info.map[1]), "128+0 131+1 132+1 133+48 181+8 130+1 192+66 65+1 2");
    EXPECT_EQ(Words(image, 5 * kBlock + 16, 4), (std::vector<std::uint32_t>{3, 3, 0, 0}));

    // Made with the flash's settings, its blocks are the flash's blocks: header 1, partition 0
    // (which partition 1 repeats) up to the PADDING, and the END block.
    SfsSpec same = sim::DefaultUpgradeSpec();
    const SfsSpec flashSpec = sim::DefaultFlashSpec();
    // The version, seed and firmware version are copied from the flash's settings before the
    // blocks are compared.
    same.version = flashSpec.version;
    same.seed = flashSpec.seed;
    same.firmwareVersion = flashSpec.firmwareVersion;
    const auto upgrade = Build(same);
    const auto flash = Build(flashSpec);
    for (std::size_t b = 0; b < 65; ++b) {
        ASSERT_EQ(BlockOf(upgrade, b), BlockOf(flash, b)) << b;
    }
    // END has the same contents wherever it lies: block 65 of the upgrade, block 258 of the flash.
    EXPECT_EQ(BlockOf(upgrade, 65), BlockOf(flash, 258));
    // Another seed: other data, the same item headers.
    EXPECT_NE(BlockOf(image, 6), BlockOf(flash, 6));
    // Block 53 starts the chunk item, and its first two words do not depend on the seed.
    EXPECT_EQ(Words(image, 53 * kBlock, 2), Words(flash, 53 * kBlock, 2));
}

TEST(ToolsSfsBuilder, EveryKindReadsBackAsMade) {
    struct Case {
        const char* what;
        // Applied to a fresh default flash spec, so a case lists only what differs from it.
        std::function<void(SfsSpec&)> change;
        std::size_t blocks;
        std::uint32_t flags;
        std::uint32_t partitions;
        std::uint32_t headerCount;
        std::uint16_t partitionSize;
        // The expected text of Map() for partition 0; "0+0" marks an item the image does not have.
        std::string map0;
        // Stays all zero for the cases that name no protected files.
        std::array<std::uint32_t, 3> protectedFiles{};  // files, blocks, first block
    };
    constexpr std::uint32_t kTamsin = SFS_IMAGE_TAMSIN;
    constexpr std::uint32_t kSable = SFS_IMAGE_SABLE;
    const Case cases[] = {
        {"full, Sable", [](SfsSpec& s) { s.layout = sim::SfsLayout::kSable; }, 1024,
         SFS_IMAGE_FULL | kSable, 2, 2, 128, "0+0 3+1 4+1 5+48 53+8 2+1 64+66 258+1 2"},
        {"full, one header", [](SfsSpec& s) { s.headers = 1; }, 1024, SFS_IMAGE_FULL | kTamsin, 1,
         1, 128, "0+0 3+1 4+1 5+48 53+8 2+1 64+66 130+1 2"},
        {"full, before partitions",
         [](SfsSpec& s) {
             // Below version 0x00030000 there are no partitions: no encapsulation or PADDING, so
             // the items start at block 2 with the UART bootloader. The reader then reports the
             // SFS size, 1024, as the partition size.
             s.version = 0x00020000;
             s.headers = 1;
         },
         1024, SFS_IMAGE_FULL | kTamsin, 0, 1, 1024, "0+0 2+1 3+1 4+48 52+8 0+0 0+0 63+1 2"},
        {"complete, with a ROM bootloader",
         [](SfsSpec& s) {
             // The ROM bootloader takes block 2 and moves everything behind it by one, END from 63
             // to 64. A complete image stops after END, which gives 65 blocks.
             s.version = 0x00020100;
             s.headers = 1;
             s.kind = sim::SfsKind::kComplete;
             s.romBootloader = true;
         },
         65, SFS_IMAGE_COMPLETE | kTamsin, 0, 1, 1024, "2+1 3+1 4+1 5+48 53+8 0+0 0+0 64+1 2"},
        {"complete, Sable",
         [](SfsSpec& s) {
             s.version = 0x00020000;
             s.headers = 1;
             s.kind = sim::SfsKind::kComplete;
             s.layout = sim::SfsLayout::kSable;
         },
         64, SFS_IMAGE_COMPLETE | kSable, 0, 1, 1024, "0+0 2+1 3+1 4+48 52+8 0+0 0+0 63+1 2"},
        {"partial, one header",
         [](SfsSpec& s) {
             // Even with one header the partition starts at block 2, so the file keeps its 66
             // blocks.
             s.headers = 1;
             s.kind = sim::SfsKind::kPartial;
         },
         66, SFS_IMAGE_PARTIAL | kTamsin, 1, 1, 128, "0+0 3+1 4+1 5+48 53+8 2+1 64+66 65+1 2"},
        {"partial, Sable",
         [](SfsSpec& s) {
             s.layout = sim::SfsLayout::kSable;
             s.kind = sim::SfsKind::kPartial;
         },
         66, SFS_IMAGE_PARTIAL | kSable, 2, 2, 128, "0+0 3+1 4+1 5+48 53+8 2+1 64+66 65+1 2"},
        {"full, protected files behind the last partition",
         [](SfsSpec& s) {
             // The protected files start where END would have been, at 258. Their 2 + 1 blocks
             // push END to 261.
             s.protectedFiles = {{"KEY0", 2}, {"LOG1", 1}};
         },
         1024,
         SFS_IMAGE_FULL | kTamsin,
         2,
         2,
         128,
         "0+0 3+1 4+1 5+48 53+8 2+1 64+66 261+1 2",
         {2, 3, 258}},
        {"partial, protected files behind the PADDING",
         [](SfsSpec& s) {
             // Only one PADDING block is in the file, at 64, so the protected files follow at 65
             // to 67 and END at 68: 69 blocks in all.
             s.kind = sim::SfsKind::kPartial;
             s.protectedFiles = {{"KEY0", 2}, {"LOG1", 1}};
         },
         69,
         SFS_IMAGE_PARTIAL | kTamsin,
         2,
         2,
         128,
         "0+0 3+1 4+1 5+48 53+8 2+1 64+66 68+1 2",
         {2, 3, 65}},
        {"no bootloaders, chunk or files",
         [](SfsSpec& s) {
             // With the optional items gone the IMAGE moves up to block 3, and PADDING grows to 79
             // blocks so that the partition still ends at 51 + 79 = 130.
             s.uartBootloader = s.i2cBootloader = false;
             s.chunkBlocks = 0;
             s.files.clear();
         },
         1024, SFS_IMAGE_FULL | kTamsin, 2, 2, 128, "0+0 0+0 0+0 3+48 0+0 2+1 51+79 258+1 0"},
        {"a smaller file system",
         [](SfsSpec& s) {
             // Partition 0 ends at 2 + 100 = 102: 20 IMAGE blocks from 5, 8 chunk blocks from 25,
             // 7 file blocks from 33, then PADDING from 40 for 62 blocks. END follows the second
             // partition at 202. The ID "B_ Z" has both ends of the permitted character range.
             s.sfsBlocks = 300;
             s.partitionBlocks = 100;
             s.imageBlocks = 20;
             s.files = {{"A000", 5}, {"B_ Z", 1}, {"C000", 1}};
         },
         300, SFS_IMAGE_FULL | kTamsin, 2, 2, 100, "0+0 3+1 4+1 5+20 25+8 2+1 40+62 202+1 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so changes do not add up.
        SfsSpec spec = sim::DefaultFlashSpec();
        c.change(spec);
        const auto image = Build(spec);
        ASSERT_EQ(image.size(), c.blocks * kBlock);
        const ReadBack read = ReadImage(image);
        ASSERT_EQ(read.status, VXSTATUS_OK);
        EXPECT_EQ(read.info.flags, c.flags);
        EXPECT_EQ(read.info.version, spec.version);
        EXPECT_EQ(read.info.partitions, c.partitions);
        EXPECT_EQ(read.info.headerCount, c.headerCount);
        EXPECT_EQ(read.info.partitionSize, c.partitionSize);
        // The headers carry the SFS size of the target flash, so it is also expected of files that
        // hold fewer blocks.
        EXPECT_EQ(read.info.sfsSize, spec.sfsBlocks);
        EXPECT_EQ(Map(read.info.map[0]), c.map0);
        EXPECT_EQ(read.info.protectedFiles, c.protectedFiles[0]);
        EXPECT_EQ(read.info.protectedBlocks, c.protectedFiles[1]);
        EXPECT_EQ(read.info.firstProtectedBlock, c.protectedFiles[2]);
    }
}

TEST(ToolsSfsBuilder, TheDefaultsFitEveryFlashSize) {
    // The expected partition sizes are (blocks - 4) / 2, at most 128: 0x10000 bytes are 16 blocks
    // and give 6, while 0x400000 would give 510 and gets 128.
    const std::pair<std::size_t, std::uint16_t> kSizes[] = {
        {0x10000, 6},    {0x20000, 14},   {0x80000, 62},    {0x100000, 126},
        {0x400000, 128}, {0x800000, 128}, {0x1000000, 128},
    };
    for (const auto& [size, partitionSize] : kSizes) {
        SCOPED_TRACE(size);
        auto flash = sim::BuildFlashContents(sim::DefaultFlashSpec(size), size);
        ASSERT_TRUE(flash.Ok()) << flash.ErrorMessage();
        ASSERT_EQ(flash.Value().size(), size);
        const ReadBack full = ReadImage(flash.Value());
        ASSERT_EQ(full.status, VXSTATUS_OK);
        EXPECT_EQ(full.info.flags, SFS_IMAGE_FULL | SFS_IMAGE_TAMSIN);
        EXPECT_EQ(full.info.sfsSize, size / kBlock);
        EXPECT_EQ(full.info.partitionSize, partitionSize);
        // Small flashes leave little room for items, but the IMAGE item must still be there.
        EXPECT_NE(full.info.map[0].image.count, 0);
        // END follows the second partition directly: block 14 of 16 in the smallest flash.
        EXPECT_EQ(full.info.map[1].end.first, 2 + 2 * partitionSize);

        const ReadBack partial = ReadImage(Build(sim::DefaultUpgradeSpec(size)));
        ASSERT_EQ(partial.status, VXSTATUS_OK);
        EXPECT_EQ(partial.info.flags, SFS_IMAGE_PARTIAL | SFS_IMAGE_TAMSIN);
        // An upgrade made for a flash size must use the same partition size as that flash.
        EXPECT_EQ(partial.info.partitionSize, partitionSize);
    }
}

TEST(ToolsSfsBuilder, RefusesSpecsThatMakeNoImage) {
    // Each change starts from the valid default flash and breaks one rule. Where it sets further
    // fields, they keep another rule from refusing the spec first.
    const std::pair<std::function<void(SfsSpec&)>, std::string> kCases[] = {
        {[](SfsSpec& s) { s.headers = 3; }, "an image has 1 or 2 headers, not 3"},
        {[](SfsSpec& s) { s.version = 0x00020000; },
         "two headers need a version from 0x00030000 on"},
        {[](SfsSpec& s) { s.kind = sim::SfsKind::kComplete; },
         "a complete image needs a version below 0x00030000"},
        {[](SfsSpec& s) {
             // The old version alone would be refused for its two headers, so the header count
             // goes down to 1 to reach the rule on partial images.
             s.version = 0x00020000;
             s.headers = 1;
             s.kind = sim::SfsKind::kPartial;
         },
         "a partial image needs a version from 0x00030000 on"},
        {[](SfsSpec& s) { s.identification = 0xFFFFFFFF; },
         "the version and the identification word must not read as erased flash (0xFFFFFFFF)"},
        {[](SfsSpec& s) {
             s.files = {{"cfg0", 1}};
         },
         "file ID \"cfg0\" is not four characters from blank to underscore"},
        {[](SfsSpec& s) {
             // Protected files follow the same ID rule as ordinary ones; this ID is one character
             // short.
             s.protectedFiles = {{"KEY", 1}};
         },
         "file ID \"KEY\" is not four characters from blank to underscore"},
        {[](SfsSpec& s) {
             s.files = {{"CFG0", 0}};
         },
         "file CFG0 has no blocks"},
        {[](SfsSpec& s) {
             s.version = 0x00020000;
             s.headers = 1;
             s.protectedFiles = {{"KEY0", 1}};
         },
         "protected files need a version from 0x00030000 on"},
        {[](SfsSpec& s) { s.imageBlocks = 0; }, "the IMAGE item needs at least one block"},
        {[](SfsSpec& s) { s.partitionBlocks = 62; },
         "the partition's items take 62 blocks: a partition of 62 blocks has no room for its "
         "PADDING"},
        {[](SfsSpec& s) { s.sfsBlocks = 258; },
         "the END block (block 258) lies past the SFS size of 258 blocks"},
        {[](SfsSpec& s) { s.sfsBlocks = 4097; }, "the SFS size is at most 4096 blocks"},
        {[](SfsSpec& s) {
             // Without a ROM bootloader this complete image takes 64 blocks. With an SFS size of
             // 64 it would have the length of a full image, so it could not be read back as
             // complete.
             s.version = 0x00020000;
             s.headers = 1;
             s.kind = sim::SfsKind::kComplete;
             s.sfsBlocks = 64;
         },
         "an image of 64 blocks, the SFS size, is a full image"},
    };
    for (const auto& [change, message] : kCases) {
        SCOPED_TRACE(message);
        SfsSpec spec = sim::DefaultFlashSpec();
        change(spec);
        // The exact text is compared, which also proves that the intended rule refused the spec
        // and not another one.
        EXPECT_EQ(sim::BuildSfsImage(spec).ErrorMessage(), message);
    }
    SfsSpec large = sim::DefaultFlashSpec();
    // 2048 blocks are within the limit of 4096 for an SFS but take 8 MiB, twice the flash given
    // here, so the refusal comes from the flash size.
    large.sfsBlocks = 2048;
    EXPECT_EQ(sim::BuildFlashContents(large, 0x400000).ErrorMessage(),
              "an SFS of 2048 blocks does not fit in 4194304 bytes of flash");
    EXPECT_EQ(sim::BuildFlashContents(sim::DefaultFlashSpec(), 3000).ErrorMessage(),
              "a flash holds a power of two from 65536 to 16777216 bytes, not 3000");
}

TEST(ToolsSfsBuilder, FileIdsAndVersionsReadAsText) {
    // Each character becomes six bits, its code less 0x20, placed at bits 8, 14, 20 and 26. 'A' is
    // 0x41 and gives 0x21. The low eight bits stay zero.
    EXPECT_EQ(sim::SfsFileId("ABCD"),
              (0x21U << 8U) | (0x22U << 14U) | (0x23U << 20U) | (0x24U << 26U));
    // The ends of the range: a blank gives 0 and an underscore gives 0x3F, the largest six-bit
    // value.
    EXPECT_EQ(sim::SfsFileId(" ___"), (0x3FU << 14U) | (0x3FU << 20U) | (0x3FU << 26U));
    // Lower case, one character too few, one too many, and a backtick, the character just above
    // underscore.
    for (const char* bad : {"abcd", "ABC", "ABCDE", "AB`D"}) {
        EXPECT_FALSE(sim::SfsFileId(bad).has_value()) << bad;
    }
    EXPECT_EQ(sim::ParseFirmwareVersion("3.2.0.1"), (sim::FirmwareVersion{3, 2, 0, 1}));
    // 4294967295 is the largest number a 32-bit word holds; one more is refused below.
    EXPECT_EQ(sim::ParseFirmwareVersion("4294967295.0.0.10"),
              (sim::FirmwareVersion{4294967295U, 0, 0, 10}));
    for (const char* bad : {"3.2.0", "3.2.0.1.", "3..0.1", "3.2.0.x", "4294967296.0.0.0", ""}) {
        EXPECT_FALSE(sim::ParseFirmwareVersion(bad).has_value()) << bad;
    }
    EXPECT_EQ(sim::FormatFirmwareVersion({3, 3, 0, 0}), "3.3.0.0");
}

}  // namespace
