// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The paths under which the hidraw backend presents HID interfaces. The kernel gives one hidraw
// node per HID device; the library, as on Windows, sees one interface per top-level collection:
//
//   /dev/hidraw<N>             the node's only top-level collection (also a node whose report
//                              descriptor cannot be read or holds no collection)
//   /dev/hidraw<N>#col<K>      collection K (1, 2, ... in descriptor order) of a node with
//                              several top-level collections
//
// N and K are decimal without leading zeros. Each interface has exactly one path: a node with
// one collection has no "#col1" path, and a node with several has no bare one.
namespace platform::hidraw {

struct InterfacePath {
    unsigned node = 0;           // N of /dev/hidraw<N>
    std::size_t collection = 0;  // K, or 0 for a bare node path
};

// The node's name in sysfs and /dev ("hidraw3").
std::string NodeName(unsigned node);

// The node's device file ("/dev/hidraw3").
std::string NodeDevicePath(unsigned node);

// N of a node name such as "hidraw3"; nothing for any other text.
std::optional<unsigned> NodeNumber(std::string_view nodeName);

// The paths of a node's interfaces, in descriptor order: the bare path for 0 or 1 collections.
std::vector<std::string> InterfacePaths(unsigned node, std::size_t collectionCount);

// Reads a path of either form; nothing for any other text.
std::optional<InterfacePath> ParseInterfacePath(std::string_view path);

// The index (0-based) into the node's collections that a parsed path names, given how many the
// node has; nothing when the path is not one of the node's paths.
std::optional<std::size_t> CollectionIndex(const InterfacePath& path, std::size_t collectionCount);

}  // namespace platform::hidraw
