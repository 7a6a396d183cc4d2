// SPDX-License-Identifier: MIT
#include "platform/hidraw/InterfacePath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace platform::hidraw;

// Checks the text form of interface paths in both directions, and how a parsed path is matched to
// a collection. Paths are built from a node number and a collection count, read back into a node
// and a collection number, and then turned into a zero-based index. The collection number in a
// path starts at 1, with 0 for a bare path, so it only becomes an index together with the node's
// collection count.
TEST(InterfacePath, OneBarePathPerNodeWithOneCollectionElseOnePerCollection) {
    struct Case {
        unsigned node;
        std::size_t collections;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {0, 0, {"/dev/hidraw0"}},  // descriptor unreadable or empty
        {3, 1, {"/dev/hidraw3"}},
        {3, 2, {"/dev/hidraw3#col1", "/dev/hidraw3#col2"}},
        {12, 3, {"/dev/hidraw12#col1", "/dev/hidraw12#col2", "/dev/hidraw12#col3"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InterfacePaths(c.node, c.collections), c.paths) << c.node << " " << c.collections;
    }
}

TEST(InterfacePath, ReadsOnlyTheTwoForms) {
    struct Case {
        const char* path;
        std::optional<unsigned> node;
        std::size_t collection;
    };
    // Each node and collection has one accepted spelling: leading zeros, signs, trailing
    // characters and a collection 0 are refused. The eleven-digit number does not fit a 32-bit
    // unsigned and must be refused, not wrapped to some other node.
    const Case cases[] = {
        {"/dev/hidraw0", 0, 0},
        {"/dev/hidraw3", 3, 0},
        {"/dev/hidraw3#col2", 3, 2},
        {"/dev/hidraw255#col10", 255, 10},
        {"/dev/hidraw", std::nullopt, 0},
        {"/dev/hidraw03", std::nullopt, 0},
        {"/dev/hidraw-1", std::nullopt, 0},
        {"/dev/hidraw+1", std::nullopt, 0},
        {"/dev/hidraw3#col0", std::nullopt, 0},
        {"/dev/hidraw3#col02", std::nullopt, 0},
        {"/dev/hidraw3#col", std::nullopt, 0},
        {"/dev/hidraw3#Col1", std::nullopt, 0},
        {"/dev/hidraw3#col1#col1", std::nullopt, 0},
        {"/dev/hidraw3 ", std::nullopt, 0},
        {"/dev/hidraw99999999999", std::nullopt, 0},
        {"hidraw3", std::nullopt, 0},
        {"/dev/usb/hiddev0", std::nullopt, 0},
        {"sim:1/0", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseInterfacePath(c.path);
        // Stops at a mismatch, so that inside the branch below both optionals are known to hold a
        // value.
        ASSERT_EQ(parsed.has_value(), c.node.has_value()) << c.path;
        if (parsed) {
            EXPECT_EQ(parsed->node, *c.node) << c.path;
            EXPECT_EQ(parsed->collection, c.collection) << c.path;
        }
    }
}

TEST(InterfacePath, EveryPathOfANodeReadsBackToItsCollection) {
    // Counts 0 and 1 give one bare path, which must read back as index 0. With 5, the last path
    // ends in "#col5" and must give index 4.
    for (std::size_t count : {0u, 1u, 2u, 5u}) {
        const auto paths = InterfacePaths(7, count);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto parsed = ParseInterfacePath(paths[i]);
            ASSERT_TRUE(parsed.has_value()) << paths[i];
            EXPECT_EQ(parsed->node, 7u);
            EXPECT_EQ(CollectionIndex(*parsed, count), i) << paths[i];
        }
    }
}

TEST(InterfacePath, APathNamesACollectionOnlyInItsOwnForm) {
    struct Case {
        std::size_t collection;  // 0: bare path
        std::size_t count;
        std::optional<std::size_t> index;
    };
    // A bare path on a node with two collections names neither, and "#col1" on a node with one
    // collection is refused because that node goes by its bare path.
    const Case cases[] = {
        {0, 0, 0}, {0, 1, 0}, {0, 2, std::nullopt}, {1, 1, std::nullopt},
        {1, 2, 0}, {2, 2, 1}, {3, 2, std::nullopt}, {1, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CollectionIndex(InterfacePath{4, c.collection}, c.count), c.index)
            << c.collection << " of " << c.count;
    }
}

TEST(InterfacePath, NodeNames) {
    EXPECT_EQ(NodeName(5), "hidraw5");
    EXPECT_EQ(NodeDevicePath(5), "/dev/hidraw5");
    EXPECT_EQ(NodeNumber("hidraw17"), 17u);
    EXPECT_EQ(NodeNumber("hidraw"), std::nullopt);
    EXPECT_EQ(NodeNumber("hiddev0"), std::nullopt);
    EXPECT_EQ(NodeNumber("hidraw1x"), std::nullopt);
}

}  // namespace
