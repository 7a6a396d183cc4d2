// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/HidBackend.h"

// The hidraw nodes the hot-plug monitor knows, with the interface paths each arrived with. A
// removal has to name the same paths as the arrival did, and by the time it is reported the
// node's sysfs folder (and so its report descriptor) is gone: the paths are remembered here.
// Holds one entry per node present, so it stays as small as the system's list of nodes.
namespace platform::hidraw {

struct KnownNode {
    unsigned number = 0;             // N of hidraw<N>
    std::string identity;            // tells a node from a later one under the same number
    std::vector<std::string> paths;  // its interface paths
};

struct PathChange {
    HidChange change = HidChange::kArrival;
    std::string path;

    bool operator==(const PathChange&) const = default;
};

class NodeRegistry {
  public:
    // Starts over from the nodes present, without any change to report.
    void Reset(const std::vector<KnownNode>& present);

    // A node arrived: the arrivals of its paths, after the removals of a node it replaces
    // under the same number whose removal was missed. Nothing for a node already known.
    std::vector<PathChange> Arrived(const KnownNode& node);

    // A node left: the removals of the paths it arrived with, or of its bare path when it was
    // never seen.
    std::vector<PathChange> Removed(unsigned number);

    // After events were lost: the removals of the nodes known but no longer present (or
    // replaced), then the arrivals of the nodes present but not known, in node order.
    std::vector<PathChange> Resync(const std::vector<KnownNode>& present);

    std::size_t Size() const { return nodes_.size(); }

  private:
    std::map<unsigned, KnownNode> nodes_;
};

}  // namespace platform::hidraw
