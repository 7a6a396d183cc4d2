// SPDX-License-Identifier: MIT
// The SPI NOR flash model: sizes, programming that only clears bits, block erase, ranges.

#include <gtest/gtest.h>

#include <stdexcept>

#include "sim/SpiFlash.h"
#include "tests/support/Bytes.h"

namespace {

// Compares what Read and Bytes return after Program and EraseBlock on small fresh flashes, and the
// errors for refused sizes and ranges.
TEST(SimSpiFlash, SizesArePowersOfTwoFrom64KiBTo16MiB) {
    // 0x8000 and 0x2000000 are powers of two just outside the limits; 0x30000 lies within them but
    // is no power of two.
    const std::pair<std::size_t, bool> kSizes[] = {
        {0x10000, true},    {0x1000000, true}, {0x400000, true}, {0x8000, false},
        {0x2000000, false}, {0x30000, false},  {0, false},
    };
    for (const auto& [size, ok] : kSizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(sim::CheckFlashSize(size).Ok(), ok);
        if (ok) {
            const sim::SpiFlash flash(size);
            EXPECT_EQ(flash.BlockCount(), size / 4096);
        } else {
            EXPECT_THROW(sim::SpiFlash{size}, std::invalid_argument);
        }
    }
    EXPECT_EQ(sim::CheckFlashSize(1000).ErrorMessage(),
              "a flash holds a power of two from 65536 to 16777216 bytes, not 1000");
}

TEST(SimSpiFlash, ProgrammingClearsBitsAndAnEraseSetsThemAgain) {
    sim::SpiFlash flash(0x10000);
    EXPECT_EQ(flash.Read(0x1FFE, 2).Value(), (Bytes{0xFF, 0xFF}));
    // The three bytes straddle the block boundary at 0x2000, so the last belongs to block 2 and
    // outlives the erase of block 1.
    ASSERT_TRUE(flash.Program(0x1FFE, Bytes{0xF0, 0x3C, 0xAA}).Ok());
    ASSERT_TRUE(flash.Program(0x1FFE, Bytes{0x0F, 0xFF, 0x0F}).Ok());  // no erase in between
    // Each byte is the AND of both programs, as 0xAA and 0x0F leave 0x0A.
    EXPECT_EQ(flash.Read(0x1FFE, 3).Value(), (Bytes{0x00, 0x3C, 0x0A}));

    ASSERT_TRUE(flash.EraseBlock(1).Ok());  // bytes 0x1000-0x1FFF
    EXPECT_EQ(flash.Read(0x1FFE, 3).Value(), (Bytes{0xFF, 0xFF, 0x0A}));
    EXPECT_EQ(flash.Bytes()[0x0FFF], 0xFF);
}

TEST(SimSpiFlash, NothingHappensPastTheEnd) {
    sim::SpiFlash flash(0x10000);
    EXPECT_FALSE(flash.Read(0xFFFF, 2).Ok());
    EXPECT_TRUE(flash.Read(0xFFFF, 1).Ok());
    EXPECT_EQ(flash.Program(0xFFFE, Bytes{0, 0, 0}).ErrorMessage(),
              "a program of 3 bytes at 65534 goes past the flash");
    // A program that does not fit is refused whole, so even its first byte, which is in range,
    // stays erased.
    EXPECT_EQ(flash.Bytes()[0xFFFE], 0xFF);
    EXPECT_EQ(flash.EraseBlock(16).ErrorMessage(), "block 16 lies past the flash");
    // An empty range may start at the end, but not beyond it.
    EXPECT_FALSE(flash.Contains(0x10001, 0));
    EXPECT_TRUE(flash.Contains(0x10000, 0));
}

}  // namespace
