// SPDX-License-Identifier: MIT
#include "platform/hidraw/NodeRegistry.h"

#include "platform/hidraw/InterfacePath.h"

namespace platform::hidraw {

namespace {

// Keeps a map from node number to the node last known there, and turns arrivals, removals and full
// listings into the path changes to announce. Removals come ahead of arrivals in a returned list,
// so it has to be delivered in order. A different identity under a known number means another node
// has taken that number over. Nothing here locks, so calls must not overlap.
void Append(std::vector<PathChange>& changes, HidChange change,
            const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        changes.push_back({change, path});
    }
}

}  // namespace

void NodeRegistry::Reset(const std::vector<KnownNode>& present) {
    nodes_.clear();
    for (const KnownNode& node : present) {
        nodes_[node.number] = node;
    }
}

std::vector<PathChange> NodeRegistry::Arrived(const KnownNode& node) {
    std::vector<PathChange> changes;
    auto it = nodes_.find(node.number);
    if (it != nodes_.end()) {
        // A node can be both listed at the start and announced by an event; the second sighting
        // reports nothing and keeps the stored paths.
        if (it->second.identity == node.identity) {
            return changes;
        }
        Append(changes, HidChange::kRemoval, it->second.paths);
    }
    Append(changes, HidChange::kArrival, node.paths);
    nodes_[node.number] = node;
    return changes;
}

std::vector<PathChange> NodeRegistry::Removed(unsigned number) {
    std::vector<PathChange> changes;
    auto it = nodes_.find(number);
    // The collection count cannot be known here, so a count of 1 is passed to get the bare path.
    if (it == nodes_.end()) {
        Append(changes, HidChange::kRemoval, InterfacePaths(number, 1));
        return changes;
    }
    Append(changes, HidChange::kRemoval, it->second.paths);
    nodes_.erase(it);
    return changes;
}

std::vector<PathChange> NodeRegistry::Resync(const std::vector<KnownNode>& present) {
    // The pointers refer into `present`, which outlives this map.
    std::map<unsigned, const KnownNode*> now;
    for (const KnownNode& node : present) {
        now[node.number] = &node;
    }
    std::vector<PathChange> changes;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        auto found = now.find(it->first);
        // Erasing a replaced node lets the second loop see it as new. Known 3 (A) and 5 (B),
        // present 3 (C) and 5 (B): the paths of A are removed, those of C arrive, and 5 stays
        // silent.
        if (found == now.end() || found->second->identity != it->second.identity) {
            Append(changes, HidChange::kRemoval, it->second.paths);
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [number, node] : now) {
        if (nodes_.find(number) == nodes_.end()) {
            Append(changes, HidChange::kArrival, node->paths);
            nodes_[number] = *node;
        }
    }
    return changes;
}

}  // namespace platform::hidraw
