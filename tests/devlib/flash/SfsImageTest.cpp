// SPDX-License-Identifier: MIT
// SFS image checks: file sizes, the two header layouts and versions, the image kinds, every
// item kind of the scan, protected files, and files that must not hang the scan.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devlib/flash/SfsImage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFile.h"

namespace {

using Block = std::vector<std::uint8_t>;

void Put16(Block& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8U);
}

void Put32(Block& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFFU);
    Put16(b, at + 2, v >> 16U);
}

// A block that starts an item: the magic, the length, then erased flash.
Block Item(std::uint32_t magic, std::uint16_t length) {
    Block b(SFS_BLOCKSIZE, 0xFF);
    Put32(b, 0, magic);
    Put16(b, 4, length);
    return b;
}

Block Plain() {
    return Block(SFS_BLOCKSIZE, 0x00);
}

// A Tamsin header: version at 16, its second word at 20, UART and I2C bootloader blocks at 24
// and 26, the partition area at 44 and 46.
Block Tamsin(std::uint16_t sfsSize, std::uint32_t version, std::uint16_t uart = 0,
             std::uint16_t i2c = 0, std::uint16_t areaFirst = 0, std::uint16_t areaLast = 0) {
    Block b = Item(SFS_MAGIC_HEADER, 1);
    Put16(b, 6, sfsSize);
    Put16(b, 8, 1);
    Put32(b, 16, version);
    Put32(b, 20, 0x12345678);
    Put16(b, 24, uart);
    Put16(b, 26, i2c);
    Put16(b, 44, areaFirst);
    Put16(b, 46, areaLast);
    return b;
}

// A Sable header: UART and I2C bootloader blocks at 16 and 18, version at 28 and its second
// word at 32.
Block Sable(std::uint16_t sfsSize, std::uint32_t version, std::uint16_t uart, std::uint16_t i2c) {
    Block b = Item(SFS_MAGIC_HEADER, 1);
    Put16(b, 6, sfsSize);
    Put16(b, 16, uart);
    Put16(b, 18, i2c);
    Put32(b, 20, 0xFFFFFFFF);
    Put32(b, 28, version);
    Put32(b, 32, 0xCAFE);
    return b;
}

std::string Image(const std::vector<Block>& blocks) {
    std::string text;
    for (const Block& b : blocks) {
        text.append(b.begin(), b.end());
    }
    return text;
}

VxStatus Check(const std::string& bytes, SfsImageInfo& info) {
    const TempFile file(bytes, ".sfs");
    return HandleImageFile(file.Path().u16string().c_str(), &info);
}

TEST(SfsImage, SizesThatAreNoImage) {
    SfsImageInfo info{};
    EXPECT_EQ(Check("", info), VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT);
    EXPECT_EQ(Check(std::string(4097, '\0'), info), VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT);
    EXPECT_EQ(HandleImageFile(u"/nonexistent/image.sfs", &info),
              VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT);
    const std::u16string directory = std::filesystem::temp_directory_path().u16string();
    EXPECT_EQ(HandleImageFile(directory.c_str(), &info), VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT);
    // One block: block 1 is missing.
    EXPECT_EQ(Check(Image({Tamsin(1, 0x00020000)}), info), VXSTATUS_FILE_READ_ERROR);
    EXPECT_EQ(HandleImageFile(nullptr, nullptr), VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT);
}

// More blocks than a reader addresses: 4097, and 65537, a count that 16 bits would take for 1.
TEST(SfsImage, ImagesOfMoreThan4096BlocksAreRefused) {
    for (const std::uintmax_t blocks : {std::uintmax_t{4097}, std::uintmax_t{65537}}) {
        SCOPED_TRACE(blocks);
        const TempFile file(Image({Tamsin(1, 0x00020000), Plain()}), ".sfs");
        std::filesystem::resize_file(file.Path(), blocks * SFS_BLOCKSIZE);  // sparse
        SfsImageInfo info{};
        EXPECT_EQ(HandleImageFile(file.Path().u16string().c_str(), &info),
                  VXSTATUS_INVALID_PARAMETER);
    }
}

TEST(SfsImage, HeadersAndKinds) {
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        VxStatus status;
        std::uint32_t flags;
        std::uint32_t headerCount;
        std::uint16_t partitionSize;
    };
    Block noPairs = Item(SFS_MAGIC_HEADER, 1);
    const std::vector<Case> cases = {
        {"a full Tamsin image",
         {Tamsin(2, 0x00020000), Plain()},
         VXSTATUS_OK,
         SFS_IMAGE_FULL | SFS_IMAGE_TAMSIN,
         1,
         2},
        {"a complete image",
         {Tamsin(8, 0x00020000), Plain()},
         VXSTATUS_OK,
         SFS_IMAGE_COMPLETE | SFS_IMAGE_TAMSIN,
         1,
         8},
        {"a partial Sable image",
         {Sable(300, 0x00030000, 0, 0), Plain()},
         VXSTATUS_OK,
         SFS_IMAGE_PARTIAL | SFS_IMAGE_SABLE,
         1,
         1},
        {"no header", {Plain(), Plain()}, VXSTATUS_INVALID_FW_IMAGE, 0, 0, 0},
        {"a header without either word pair",
         {noPairs, Plain()},
         VXSTATUS_INVALID_FW_IMAGE,
         0,
         1,
         0},
        {"two headers, partition area 2 to 201",
         {Tamsin(400, 0x00030000, 0, 0, 2, 201), Tamsin(400, 0x00030000), Plain()},
         VXSTATUS_OK,
         SFS_IMAGE_PARTIAL | SFS_IMAGE_TAMSIN,
         2,
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SfsImageInfo info{};
        EXPECT_EQ(Check(Image(c.blocks), info), c.status);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.headerCount, c.headerCount);
        EXPECT_EQ(info.partitionSize, c.partitionSize);
    }
}

// Every item kind lands where the scan puts it; FILE IDs are logged as text.
TEST(SfsImage, TheScanRecordsEachItem) {
    Block file = Item(SFS_MAGIC_FILE, 2);
    Put32(file, 8, (0x21U << 8U) | (0x22U << 14U) | (0x23U << 20U) | (0x24U << 26U) | 0x5AU);
    Block zeroLength = Item(SFS_MAGIC_CHUNK, 0);
    const std::vector<Block> blocks = {
        Tamsin(14, 0x00020000, 4, 5),
        Plain(),                   // header, nothing in block 1
        Item(SFS_MAGIC_BOOT, 1),   // block 2: ROM bootloader
        Item(SFS_MAGIC_IMAGE, 1),  // 3
        Item(SFS_MAGIC_BOOT, 1),   // 4: UART bootloader
        Item(SFS_MAGIC_BOOT, 1),   // 5: I2C bootloader
        file,
        Plain(),                      // 6-7
        zeroLength,                   // 8: a length of 0 moves on by one block
        Item(SFS_MAGIC_NEW_FILE, 1),  // 9: reported, no failure
        Item(SFS_MAGIC_HEADER, 1),    // 10: a third header
        Item(SFS_MAGIC_PADDING, 2),
        Plain(),                 // 11-12
        Item(SFS_MAGIC_END, 1),  // 13
    };
    LogCapture log;
    SfsImageInfo info{};
    ASSERT_EQ(Check(Image(blocks), info), VXSTATUS_OK);
    const SfsPartitionMap& m = info.map[0];
    EXPECT_EQ(m.rom.first, 2);
    EXPECT_EQ(m.image.first, 3);
    EXPECT_EQ(m.uart.first, 4);
    EXPECT_EQ(m.i2c.first, 5);
    EXPECT_EQ(m.fileCount, 1u);
    EXPECT_EQ(m.chunk.first, 8);
    EXPECT_EQ(m.padding.first, 11);
    EXPECT_EQ(m.padding.count, 2);
    EXPECT_EQ(info.map[1].end.first, 13);  // after the padding, the second partition's
    EXPECT_EQ(m.end.first, 13);
    EXPECT_TRUE(log.Mentions("  HandleImageFile: FILE ID: ABCD"));
    EXPECT_TRUE(log.Mentions("HandleImageFile: More than 2 headers found"));
    EXPECT_TRUE(log.Mentions("  HandleImageFile: MAGIC: SFSN"));
}

// In a partial image of one partition of two, files behind the padding are protected, the
// padding stands for its whole length in one file block, and the second partition's map is the
// first's moved by the partition size.
TEST(SfsImage, PartialImagesAndProtectedFiles) {
    const std::vector<Block> blocks = {
        Tamsin(400, 0x00030000, 0, 0, 2, 201),
        Tamsin(400, 0x00030000),
        Item(SFS_MAGIC_ENCAPSULATION, 20),
        Item(SFS_MAGIC_FILE, 1),
        Item(SFS_MAGIC_PADDING, 100),  // one block in the file
        Item(SFS_MAGIC_FILE, 3),
        Plain(),
        Plain(),
        Item(SFS_MAGIC_END, 1),
    };
    SfsImageInfo info{};
    ASSERT_EQ(Check(Image(blocks), info), VXSTATUS_OK);
    EXPECT_EQ(info.flags, SFS_IMAGE_PARTIAL | SFS_IMAGE_TAMSIN);
    EXPECT_EQ(info.partitions, 2u);
    EXPECT_EQ(info.partitionSize, 100);
    EXPECT_EQ(info.map[0].encapsulation.first, 2);
    EXPECT_EQ(info.map[0].fileCount, 1u);
    EXPECT_EQ(info.map[0].padding.first, 4);
    EXPECT_EQ(info.protectedFiles, 1u);
    EXPECT_EQ(info.firstProtectedBlock, 5);
    EXPECT_EQ(info.protectedBlocks, 3);
    EXPECT_EQ(info.map[1].end.first, 8);
    EXPECT_EQ(info.map[1].padding.first, 104);
    EXPECT_EQ(info.map[1].encapsulation.first, 102);
    EXPECT_EQ(info.map[1].fileCount, 1u);
}

TEST(SfsImage, SableBootloadersAndHeaderParsing) {
    const std::vector<Block> blocks = {Sable(5, 0x00020000, 3, 4), Plain(), Item(SFS_MAGIC_BOOT, 1),
                                       Item(SFS_MAGIC_BOOT, 1), Item(SFS_MAGIC_BOOT, 1)};
    LogCapture log;
    SfsImageInfo info{};
    ASSERT_EQ(Check(Image(blocks), info), VXSTATUS_OK);
    EXPECT_EQ(info.map[0].rom.count, 0);
    EXPECT_EQ(info.map[0].uart.first, 3);
    EXPECT_EQ(info.map[0].i2c.first, 4);
    EXPECT_TRUE(log.Mentions("  HandleImageFile: Other Sable bootloader"));
    EXPECT_EQ(info.header.isSable, 1u);
    EXPECT_EQ(info.header.locations[2], 3);

    SfsHeaderInfo header{};
    EXPECT_EQ(ParseSfsHeader(nullptr, &header), VXSTATUS_INVALID_PARAMETER);
    const Block tamsin = Tamsin(9, 0x00031000, 7, 8);
    ASSERT_EQ(ParseSfsHeader(tamsin.data(), &header), VXSTATUS_OK);
    EXPECT_EQ(header.isTamsin, 1u);
    EXPECT_EQ(header.version, 0x00031000u);
    EXPECT_EQ(header.locations[2], 7);
    EXPECT_EQ(header.locations[3], 8);
    EXPECT_EQ(header.locations[4], 0);
}

}  // namespace
