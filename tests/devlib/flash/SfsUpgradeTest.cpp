// SPDX-License-Identifier: MIT
// Upgrade plans for every combination of image and flash layout.

#include <gtest/gtest.h>

#include <vector>

#include "devlib/flash/SfsUpgrade.h"

namespace {

// An image whose partition 0 runs from its ENCAPSULATION at 2 to its PADDING at 40, END at 41;
// partition 1 (when derived) 100 blocks further.
SfsImageInfo Image(std::uint32_t version, std::uint32_t headers, std::uint16_t partitionSize) {
    SfsImageInfo image{};
    image.version = version;
    image.headerCount = headers;
    image.partitionSize = partitionSize;
    // The protected blocks count towards the END block's flash position: with one partition of 100
    // blocks it is 100 + 3 + 2 = 105, with two it is 205.
    image.protectedBlocks = 3;
    image.map[0].encapsulation = {2, 1};
    // The extent covers 60 flash blocks, 40 to 99, but the file holds a single PADDING block,
    // which is why END can follow at 41.
    image.map[0].padding = {40, 60};
    image.map[0].end = {41, 1};
    // Stays at 102 whatever partitionSize is given, so it equals partition 0 moved by the
    // partition size just when that size is 100.
    image.map[1].encapsulation = {102, 1};
    return image;
}

SfsFlashInfo Flash(std::uint32_t version, std::uint32_t partitions, std::uint16_t partitionSize,
                   std::uint32_t active = 0) {
    SfsFlashInfo flash{};
    flash.version = version;
    flash.partitionCount = partitions;
    flash.partitionSize = partitionSize;
    flash.activePartition = active;
    return flash;
}

std::vector<std::uint32_t> Steps(const SfsUpgradePlan& plan) {
    // Two pointers select the iterator-range constructor, not a list of two values. Entries of 0
    // within stepCount are kept, so the tests also pin which slots stay empty.
    return {plan.steps, plan.steps + plan.stepCount};
}

std::vector<std::vector<std::uint16_t>> Ranges(const SfsUpgradePlan& plan) {
    std::vector<std::vector<std::uint16_t>> ranges;
    for (std::uint32_t i = 0; i < plan.rangeCount; ++i) {
        const SfsCopyRange& r = plan.ranges[i];
        // Six plain numbers compare and print without operators for SfsCopyRange. For example, {2,
        // 39, 0, 0, 102, 39} copies image blocks 2 to 40 to flash blocks 102 to 140 and leaves the
        // a pair unused.
        ranges.push_back({r.sourceFirst, r.sourceCount, r.aFirst, r.aCount, r.bFirst, r.bCount});
    }
    return ranges;
}

constexpr std::uint32_t kOld = 0x00020000;
constexpr std::uint32_t kNew = 0x00030000;

// n = 40 - 2 + 1 = 39 partition blocks; S = 100 x headers + 3 + 2.
TEST(SfsUpgradePlan, EveryTypeWithItsStepsRangesAndBlocks) {
    struct Case {
        SfsImageInfo image;
        SfsFlashInfo flash;
        std::uint32_t options;
        std::uint32_t type;
        std::vector<std::uint32_t> steps;
        std::vector<std::vector<std::uint16_t>> ranges;
        std::uint16_t blocks;
    };
    // In these step codes 0x400 gives up a header, 0x200 writes, 0x100 verifies and 0x300
    // validates. Adding 0x10 selects partition 1, and the whole-image plans add 0x20 to the write
    // and verify steps.
    const std::vector<std::uint32_t> whole = {0x400, 0x220, 0x120, 0x300};
    const std::vector<std::uint32_t> single = {0x400, 0x200, 0x100, 0x300};
    // Both headers given up first, header 0 first; partition 1 written first, both validated
    // last.
    const std::vector<std::uint32_t> both = {0x400, 0x410, 0x210, 0x110,
                                             0x200, 0x100, 0x310, 0x300};
    const std::vector<std::vector<std::uint16_t>> wholeRanges = {{0, 42, 0, 42, 0, 0}};
    // Image blocks 2 to 40 are the source for both partitions. Header 1 and partition 1 come
    // first, as in the steps, and END goes last to 205. The sum is 1 + 39 + 1 + 39 + 1 = 81
    // blocks.
    const std::vector<std::vector<std::uint16_t>> bothRanges = {{1, 1, 0, 0, 1, 1},
                                                                {2, 39, 0, 0, 102, 39},
                                                                {0, 1, 0, 1, 0, 0},
                                                                {2, 39, 2, 39, 0, 0},
                                                                {41, 1, 205, 1, 0, 0}};
    // Types follow the flash first: 1 to 3 for an old layout, 4 to 6 for one partition, 7 to 10
    // for two. Within a group come an old image, one header, then two headers; on two partitions
    // equal sizes give 9 and unequal ones, 100 against 120, give 10. Option bit 1 asks for writing
    // and bit 2 for verification, so blocks is the sum of the ranges once or twice: 42 or 84.
    const Case cases[] = {
        {Image(kOld, 1, 0), Flash(kOld, 1, 0), 3, 1, whole, wholeRanges, 84},
        {Image(kNew, 1, 100),
         Flash(kOld, 1, 0),
         3,
         2,
         single,
         {{0, 41, 0, 41, 0, 0}, {41, 1, 105, 1, 0, 0}},
         84},
        {Image(kNew, 2, 100), Flash(kOld, 1, 0), 3, 3, both, bothRanges, 162},
        {Image(kOld, 1, 0), Flash(kNew, 1, 200), 3, 4, whole, wholeRanges, 84},
        {Image(kNew, 1, 100),
         Flash(kNew, 1, 200),
         2,
         5,
         {0, 0, 0x100, 0},
         {{0, 41, 0, 41, 0, 0}, {41, 1, 105, 1, 0, 0}},
         42},
        {Image(kNew, 2, 100),
         Flash(kNew, 1, 200),
         1,
         6,
         {0x400, 0x410, 0x210, 0, 0x200, 0, 0x310, 0x300},
         bothRanges,
         81},
        {Image(kOld, 1, 0), Flash(kNew, 2, 100), 3, 7, whole, wholeRanges, 84},
        {Image(kNew, 1, 100),
         Flash(kNew, 2, 100),
         3,
         8,
         single,
         {{0, 41, 0, 41, 0, 0}, {41, 1, 105, 1, 0, 0}},
         84},
        // Two equal partitions: the inactive one is written, the old header given up last.
        {Image(kNew, 2, 100),
         Flash(kNew, 2, 100, 0),
         3,
         9,
         {0x410, 0x210, 0x110, 0x310, 0x400},
         {{1, 1, 0, 0, 1, 1}, {2, 39, 0, 0, 102, 39}},
         80},
        {Image(kNew, 2, 100),
         Flash(kNew, 2, 100, 1),
         3,
         9,
         {0x400, 0x200, 0x100, 0x300, 0x410},
         {{0, 1, 0, 1, 0, 0}, {2, 39, 2, 39, 0, 0}},
         80},
        // A verification alone checks the active partition and gives up nothing.
        {Image(kNew, 2, 100),
         Flash(kNew, 2, 100, 1),
         2,
         9,
         {0, 0, 0x110, 0},
         {{1, 1, 0, 0, 1, 1}, {2, 39, 0, 0, 102, 39}},
         40},
        {Image(kNew, 2, 100), Flash(kNew, 2, 100, 0), 0, 9, {}, {}, 0},
        {Image(kNew, 2, 100), Flash(kNew, 2, 100, 2), 3, 9, {}, {}, 0},
        {Image(kNew, 2, 100), Flash(kNew, 2, 120), 3, 10, both, bothRanges, 162},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " options " << c.options);
        SfsUpgradePlan plan{};
        // Options 0 and an active partition of 2 also return VXSTATUS_OK, with the type set but
        // nothing to carry out, so the status alone does not prove that there is work.
        ASSERT_EQ(PlanSfsUpgrade(c.options, &c.image, &c.flash, &plan), VXSTATUS_OK);
        EXPECT_EQ(plan.type, c.type);
        // A step that is not asked for leaves 0 in its slot: type 6 without verification has 0
        // where 0x110 and 0x100 would stand. The closing header step of type 9 drops out instead,
        // leaving four steps when only verifying.
        EXPECT_EQ(Steps(plan), c.steps);
        EXPECT_EQ(Ranges(plan), c.ranges);
        EXPECT_EQ(plan.blocks, c.blocks);
    }
}

TEST(SfsUpgradePlan, RecordsThatAllowNoPlan) {
    const SfsImageInfo image = Image(kNew, 2, 100);
    const SfsFlashInfo flash = Flash(kNew, 2, 100);
    SfsUpgradePlan plan{};
    EXPECT_EQ(PlanSfsUpgrade(3, nullptr, &flash, &plan), VXSTATUS_INVALID_FW_UPGRADE_TYPE);
    EXPECT_EQ(PlanSfsUpgrade(3, &image, nullptr, &plan), VXSTATUS_INVALID_FW_UPGRADE_TYPE);
    SfsImageInfo three = image;
    three.headerCount = 3;
    EXPECT_EQ(PlanSfsUpgrade(3, &three, &flash, &plan), VXSTATUS_INVALID_FW_UPGRADE_TYPE);
    SfsFlashInfo many = flash;
    many.partitionCount = 3;
    EXPECT_EQ(PlanSfsUpgrade(3, &image, &many, &plan), VXSTATUS_INVALID_FW_UPGRADE_TYPE);
    // An old layout does not count its headers or partitions.
    three.version = kOld;
    // With an old version the three headers no longer matter. A null plan is accepted, and the
    // call then just answers whether a plan is possible.
    EXPECT_EQ(PlanSfsUpgrade(3, &three, &flash, nullptr), VXSTATUS_OK);
    EXPECT_EQ(PlanSfsUpgrade(3, &image, &flash, nullptr), VXSTATUS_OK);
    // Only the refused calls were given this plan, so a count of 0 shows that they added no steps
    // to it.
    EXPECT_EQ(plan.stepCount, 0u);
}

// Images whose items would make a plan write where it must not: refused with 48 and a reason,
// the plan left untouched. The arithmetic is not 16 bits: no block number wraps.
TEST(SfsUpgradePlan, ImagesThatAllowNoSafePlan) {
    struct Case {
        const char* what;
        SfsImageInfo image;
        SfsFlashInfo flash;
        const char* reason;
    };
    // The image comes in by value, so the caller's stays whole, and the pointer to member lets one
    // helper blank any item of either partition. The planner reports an extent of {0, 0} as a
    // missing item.
    auto without = [](SfsImageInfo image, SfsExtent SfsPartitionMap::*item, unsigned partition) {
        image.map[partition].*item = {0, 0};
        return image;
    };
    SfsImageInfo reversed = Image(kNew, 2, 100);
    reversed.map[0].encapsulation = {50, 1};
    SfsImageInfo area = Image(kNew, 2, 100);
    // These are the low bytes of the partition area's first and last block; the high bytes stay 0
    // from the initialisation. partitionSize remains 100, so the refusal comes from the area
    // alone.
    area.map[0].rawHeader[44] = 200;
    area.map[0].rawHeader[46] = 100;
    SfsImageInfo noBlocks = Image(kNew, 1, 0);
    SfsImageInfo endInside = Image(kNew, 1, 10);  // S = 10 + 3 + 2 = 15, inside 0..40
    // Cut to 16 bits, 2 x 0x8000 + 5 would come out as 5, which looks like an ordinary block
    // number.
    SfsImageInfo wraps = Image(kNew, 2, 0x8000);  // S = 0x10005
    const Case cases[] = {
        {"no END", without(Image(kNew, 1, 100), &SfsPartitionMap::end, 0), Flash(kNew, 1, 100),
         "the image has no END block"},
        {"no END, old layout", without(Image(kOld, 1, 0), &SfsPartitionMap::end, 0),
         Flash(kOld, 1, 0), "the image has no END block"},
        {"no PADDING", without(Image(kNew, 1, 100), &SfsPartitionMap::padding, 0),
         Flash(kNew, 2, 100), "the image's first partition has no PADDING"},
        {"no ENCAPSULATION", without(Image(kNew, 2, 100), &SfsPartitionMap::encapsulation, 0),
         Flash(kNew, 2, 100), "the image's first partition has no ENCAPSULATION block"},
        {"no second ENCAPSULATION",
         without(Image(kNew, 2, 100), &SfsPartitionMap::encapsulation, 1), Flash(kNew, 1, 200),
         "the image's second partition has no ENCAPSULATION block"},
        {"PADDING before ENCAPSULATION", reversed, Flash(kNew, 2, 100),
         "the image's first partition ends (PADDING at block 40) before it starts "
         "(ENCAPSULATION at block 50)"},
        {"partition area reversed", area, Flash(kNew, 2, 120),
         "the image's header gives its partitions no blocks (partition area 200 to 100)"},
        {"partitions of 0 blocks", noBlocks, Flash(kNew, 1, 100),
         "the image's header gives its partitions no blocks (partition area 0 to 0)"},
        {"END inside the partition", endInside, Flash(kNew, 1, 100),
         "the image's items would put two parts of it on flash block 15"},
        {"beyond 16 bits", wraps, Flash(kNew, 1, 100),
         "the image's items lead the plan beyond block 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SfsUpgradePlan plan{};
        const trelvane::SfsPlanCheck check =
            trelvane::PlanSfsUpgradeChecked(3, &c.image, &c.flash, &plan);
        EXPECT_EQ(check.status, VXSTATUS_INVALID_FW_IMAGE);
        EXPECT_EQ(check.reason, c.reason);
        EXPECT_EQ(plan.stepCount, 0u);
        EXPECT_EQ(plan.rangeCount, 0u);
        // The plain call runs the same checks even when no plan is wanted, but passes on just the
        // status, not the reason.
        EXPECT_EQ(PlanSfsUpgrade(3, &c.image, &c.flash, nullptr), VXSTATUS_INVALID_FW_IMAGE);
    }
}

}  // namespace
