// SPDX-License-Identifier: MIT
// trelvane-cli sfs info and check on SFS images, run as a user would run them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/support/TempFile.h"

namespace {

using nlohmann::json;

// A full Tamsin image of four blocks: the header, an empty block, an IMAGE item, the END.
std::string FourBlockImage() {
    std::string image(4 * 4096, '\xFF');
    auto item = [&image](std::size_t block, const char* magic) {
        image.replace(block * 4096, 4, magic);
        image[block * 4096 + 4] = 1;
        image[block * 4096 + 5] = 0;
    };
    item(0, "SFSE");
    image[6] = 4;  // SFS size
    image[7] = 0;
    image.replace(16, 8, std::string("\x00\x00\x02\x00\x01\x00\x00\x00", 8));  // version, id
    image.replace(4096, 4096, std::string(4096, '\0'));
    item(2, "SFSJ");
    item(3, "SFSO");
    return image;
}

TEST(SfsCommands, InfoAsJsonHasEveryField) {
    TempFile image(FourBlockImage(), ".sfs");
    const ProgramRun run = Cli("sfs info --json '" + image.Path().string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const nlohmann::ordered_json out = nlohmann::ordered_json::parse(run.out);
    std::vector<std::string> keys;
    for (const auto& item : out.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "statusText", "flags", "version",
                                              "partitions", "headerCount", "partitionSize",
                                              "sfsSize", "map", "header", "firstProtectedBlock",
                                              "protectedBlocks", "protectedFiles"}));
    EXPECT_EQ(out["flags"], 0x0C);
    EXPECT_EQ(out["version"], 0x00020000);
    EXPECT_EQ(out["map"].size(), 2u);
    EXPECT_EQ(out["map"][0]["image"]["first"], 2);
    EXPECT_EQ(out["map"][0]["image"]["count"], 1);
    EXPECT_EQ(out["map"][0]["end"]["first"], 3);
    EXPECT_EQ(out["header"]["locations"].size(), 8u);
    EXPECT_EQ(out["header"]["isTamsin"], 1);
}

TEST(SfsCommands, CheckTakesImagesToo) {
    TempFile image(FourBlockImage(), ".sfs");
    ProgramRun run = Cli("check '" + image.Path().string() + "'");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Firmware file syntax is OK (16384 bytes in 4 blocks)\n");

    TempFile truncated(FourBlockImage().substr(0, 5000), ".sfs");
    run = Cli("check '" + truncated.Path().string() + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "trelvane-cli: check: " + truncated.Path().string() +
                           ": it is empty or not a whole number of 4096-byte blocks: "
                           "Incompatible patch file (conflict with EEPROM size) (status 31)\n");
    EXPECT_EQ(Cli("sfs info --json '" + truncated.Path().string() + "'").exitCode, 1);
}

// The images trelvane-mkimage makes, read as the library reads them. The default upgrade: two
// headers, then partition 0 from its ENCAPSULATION at block 2 (bootloaders at 3 and 4, IMAGE
// 5-52, CHUNK 53-60, two files, PADDING at 64 standing for 66 blocks), then END at 65;
// partition 1's map is partition 0's moved by the partition size, 128 blocks.
TEST(SfsCommands, InfoReadsTheImagesMkimageMakes) {
    TempFile image("", ".sfs");
    const std::string path = "'" + image.Path().string() + "'";
    ASSERT_EQ(RunProgram(std::string(TRELVANE_MKIMAGE) + " sfs -o " + path).exitCode, 0);
    ProgramRun run = Cli("sfs info --json " + path);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    json out = json::parse(run.out);
    EXPECT_EQ(out["flags"], 0x0A);  // partial, Tamsin
    EXPECT_EQ(out["version"], 0x00030100);
    EXPECT_EQ(out["partitions"], 2);
    EXPECT_EQ(out["headerCount"], 2);
    EXPECT_EQ(out["partitionSize"], 128);
    EXPECT_EQ(out["sfsSize"], 1024);
    const auto extent = [](int first, int count) {
        return json{{"first", first}, {"count", count}};
    };
    const json map0 = {
        {"rom", extent(0, 0)},       {"image", extent(5, 48)}, {"chunk", extent(53, 8)},
        {"uart", extent(3, 1)},      {"i2c", extent(4, 1)},    {"encapsulation", extent(2, 1)},
        {"padding", extent(64, 66)}, {"end", extent(65, 1)},   {"fileCount", 2}};
    const json map1 = {
        {"rom", extent(128, 0)},      {"image", extent(133, 48)}, {"chunk", extent(181, 8)},
        {"uart", extent(131, 1)},     {"i2c", extent(132, 1)},    {"encapsulation", extent(130, 1)},
        {"padding", extent(192, 66)}, {"end", extent(65, 1)},     {"fileCount", 2}};
    EXPECT_EQ(out["map"][0], map0);
    EXPECT_EQ(out["map"][1], map1);
    EXPECT_EQ(out["header"]["locations"], json::array({5, 53, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(out["protectedFiles"], 0);

    // A whole flash with a protected file behind the partitions, in the Sable layout.
    ASSERT_EQ(RunProgram(std::string(TRELVANE_MKIMAGE) +
                         " sfs --kind full --layout sable --protected-files KEY0:3 -o " + path)
                  .exitCode,
              0);
    run = Cli("sfs info --json " + path);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    out = json::parse(run.out);
    EXPECT_EQ(out["flags"], 0x14);  // full, Sable
    EXPECT_EQ(out["protectedFiles"], 1);
    EXPECT_EQ(out["protectedBlocks"], 3);
    EXPECT_EQ(out["firstProtectedBlock"], 258);
    EXPECT_EQ(out["map"][1]["encapsulation"], extent(130, 1));
    EXPECT_EQ(out["map"][0]["end"], extent(261, 1));
    EXPECT_EQ(out["header"]["isSable"], 1);
}

}  // namespace
