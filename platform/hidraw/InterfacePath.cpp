// SPDX-License-Identifier: MIT
#include "platform/hidraw/InterfacePath.h"

#include <charconv>

namespace platform::hidraw {

namespace {

// Builds the paths of a node's interfaces from its number and collection count, and takes such
// paths apart again without asking the system anything. Reading is as strict as writing:
// ParseDecimal accepts just the spelling std::to_string produces, so two different texts never
// parse to the same node and collection. Parsing judges the form alone; whether the node has that
// collection is settled afterwards by CollectionIndex, which needs the count.
constexpr std::string_view kDevicePrefix = "/dev/";
constexpr std::string_view kNodePrefix = "hidraw";
constexpr std::string_view kCollectionMark = "#col";

// A decimal number without sign or leading zeros that fills the whole text.
template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    T value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // A value too large for T shows up in ec, and trailing text leaves ptr short of the end: "3x"
    // stops at the x.
    if (ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string NodeName(unsigned node) {
    return std::string(kNodePrefix) + std::to_string(node);
}

std::string NodeDevicePath(unsigned node) {
    return std::string(kDevicePrefix) + NodeName(node);
}

std::optional<unsigned> NodeNumber(std::string_view nodeName) {
    if (!nodeName.starts_with(kNodePrefix)) {
        return std::nullopt;
    }
    return ParseDecimal<unsigned>(nodeName.substr(kNodePrefix.size()));
}

std::vector<std::string> InterfacePaths(unsigned node, std::size_t collectionCount) {
    const std::string device = NodeDevicePath(node);
    if (collectionCount <= 1) {
        return {device};
    }
    std::vector<std::string> paths;
    paths.reserve(collectionCount);
    for (std::size_t k = 1; k <= collectionCount; ++k) {
        paths.push_back(device + std::string(kCollectionMark) + std::to_string(k));
    }
    return paths;
}

std::optional<InterfacePath> ParseInterfacePath(std::string_view path) {
    if (!path.starts_with(kDevicePrefix)) {
        return std::nullopt;
    }
    path.remove_prefix(kDevicePrefix.size());
    // Without a mark, substr(0, npos) below takes the whole rest as the node name.
    const std::size_t mark = path.find('#');
    InterfacePath parsed;
    const auto node = NodeNumber(path.substr(0, mark));
    if (!node.has_value()) {
        return std::nullopt;
    }
    parsed.node = *node;
    if (mark == std::string_view::npos) {
        return parsed;
    }
    const std::string_view suffix = path.substr(mark);
    if (!suffix.starts_with(kCollectionMark)) {
        return std::nullopt;
    }
    const auto collection = ParseDecimal<std::size_t>(suffix.substr(kCollectionMark.size()));
    // 0 stands for the bare path in InterfacePath, so "#col0" must not pass as one.
    if (!collection.has_value() || *collection == 0) {
        return std::nullopt;
    }
    parsed.collection = *collection;
    return parsed;
}

std::optional<std::size_t> CollectionIndex(const InterfacePath& path, std::size_t collectionCount) {
    if (path.collection == 0) {
        if (collectionCount <= 1) {
            return 0;
        }
        return std::nullopt;
    }
    // With 3 collections, K = 2 gives index 1 and K = 4 nothing; with a single collection even K =
    // 1 is refused, as that node has just its bare path.
    if (collectionCount < 2 || path.collection > collectionCount) {
        return std::nullopt;
    }
    return path.collection - 1;
}

}  // namespace platform::hidraw
