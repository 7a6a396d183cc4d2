// SPDX-License-Identifier: MIT
#include "platform/hidraw/NodeRegistry.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/hidraw/InterfacePath.h"

namespace {

using namespace platform;
using namespace platform::hidraw;
using Changes = std::vector<PathChange>;

// Checks how a registry of the nodes present turns arrivals, removals and complete scans into
// ordered lists of path changes. The registry keeps the paths each node arrived with, so a removal
// needs only the number. A node's identity decides whether a known number is the same device seen
// again, which gives no changes, or another device, which gives the old paths' removal and then
// the new paths' arrival.
constexpr HidChange kIn = HidChange::kArrival;
constexpr HidChange kOut = HidChange::kRemoval;

// A node as the monitor describes it; the identity stands for its sysfs folder.
KnownNode Node(unsigned number, std::size_t collections, const char* identity = "a") {
    // The number is appended to the identity, so Node(2, 1, "old") is "old2". Two calls mean the
    // same device only when both number and letters agree.
    return KnownNode{number, std::string(identity) + std::to_string(number),
                     InterfacePaths(number, collections)};
}

TEST(NodeRegistry, ARemovalNamesThePathsTheArrivalNamed) {
    NodeRegistry registry;
    EXPECT_EQ(registry.Arrived(Node(3, 2)),
              (Changes{{kIn, "/dev/hidraw3#col1"}, {kIn, "/dev/hidraw3#col2"}}));
    EXPECT_EQ(registry.Arrived(Node(4, 1)), (Changes{{kIn, "/dev/hidraw4"}}));
    EXPECT_EQ(registry.Size(), 2u);
    // By now the node's descriptor is gone from sysfs; its paths are not forgotten.
    EXPECT_EQ(registry.Removed(3),
              (Changes{{kOut, "/dev/hidraw3#col1"}, {kOut, "/dev/hidraw3#col2"}}));
    EXPECT_EQ(registry.Size(), 1u);
}

TEST(NodeRegistry, NodesPresentAtTheStartAreKnownWithoutNotifications) {
    NodeRegistry registry;
    registry.Reset({Node(0, 1), Node(5, 3)});
    // A node can be both in the starting scan and in a later arrival; its paths must not be
    // announced twice.
    EXPECT_EQ(registry.Arrived(Node(5, 3)), Changes{}) << "seen twice";
    EXPECT_EQ(registry.Removed(5), (Changes{{kOut, "/dev/hidraw5#col1"},
                                            {kOut, "/dev/hidraw5#col2"},
                                            {kOut, "/dev/hidraw5#col3"}}));
}

TEST(NodeRegistry, AnUnknownNodeLeavesUnderItsBarePath) {
    NodeRegistry registry;
    // With no stored entry the collection count is unknown, so the bare path is all that can be
    // named.
    EXPECT_EQ(registry.Removed(9), (Changes{{kOut, "/dev/hidraw9"}}));
    EXPECT_EQ(registry.Size(), 0u);
}

TEST(NodeRegistry, ANewDeviceUnderAKnownNumberReplacesTheOldOne) {
    NodeRegistry registry;
    registry.Arrived(Node(2, 2, "old"));
    // The old one's removal was missed.
    EXPECT_EQ(
        registry.Arrived(Node(2, 1, "new")),
        (Changes{{kOut, "/dev/hidraw2#col1"}, {kOut, "/dev/hidraw2#col2"}, {kIn, "/dev/hidraw2"}}));
    // Only the new device's single path leaves, which shows that the old entry was replaced and
    // not added to.
    EXPECT_EQ(registry.Removed(2), (Changes{{kOut, "/dev/hidraw2"}}));
}

TEST(NodeRegistry, LostEventsAreMadeUpFor) {
    NodeRegistry registry;
    registry.Reset({Node(0, 1), Node(1, 2), Node(2, 1, "old")});
    // Meanwhile node 1 left, node 2 was replaced and nodes 3 and 7 arrived.
    EXPECT_EQ(registry.Resync({Node(0, 1), Node(2, 1, "new"), Node(3, 1), Node(7, 2)}),
              (Changes{{kOut, "/dev/hidraw1#col1"},
                       {kOut, "/dev/hidraw1#col2"},
                       {kOut, "/dev/hidraw2"},
                       {kIn, "/dev/hidraw2"},
                       {kIn, "/dev/hidraw3"},
                       {kIn, "/dev/hidraw7#col1"},
                       {kIn, "/dev/hidraw7#col2"}}));
    EXPECT_EQ(registry.Size(), 4u);
    // The first call took over the scan as the new state, so the same scan again finds no
    // difference.
    EXPECT_EQ(registry.Resync({Node(0, 1), Node(2, 1, "new"), Node(3, 1), Node(7, 2)}), Changes{});
}

TEST(NodeRegistry, StaysAsSmallAsTheNodesPresentThroughAStorm) {
    NodeRegistry registry;
    for (unsigned round = 0; round < 10000; ++round) {
        const unsigned number = round % 8;
        // Nodes here have two collections, so changes come in pairs: none for a node already
        // known, two for a new one.
        ASSERT_EQ(registry.Arrived(Node(number, 2, round % 2 == 0 ? "x" : "y")).size() % 2, 0u);
        if (round % 3 == 0) {
            registry.Removed(number);
        }
        // Numbers run from 0 to 7, and an arrival under a known number must not add a second
        // entry, even though two of three rounds skip the removal.
        ASSERT_LE(registry.Size(), 8u);
    }
}

}  // namespace
