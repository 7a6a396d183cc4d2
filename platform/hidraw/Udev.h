// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/hidraw/NodeSystem.h"

// The hidraw backend's only use of libudev: which hidraw nodes are present, where each lives
// in sysfs, and the events of nodes arriving and leaving.
namespace platform::hidraw {

// Every hidraw node present, in node number order; false (errno set) when udev fails.
bool ListUdevNodes(std::vector<NodeLocation>& nodes);

// The node hidraw<number>, when present.
std::optional<NodeLocation> FindUdevNode(unsigned number);

// A udev monitor for hidraw nodes. The events come from the udev daemon once it has set up the
// node (its permissions included); where no daemon runs, straight from the kernel.
class NodeMonitor final : public NodeEvents {
  public:
    // Nothing (errno set) when the monitor cannot be set up.
    static std::unique_ptr<NodeMonitor> Create();
    ~NodeMonitor() override;
    NodeMonitor(const NodeMonitor&) = delete;
    NodeMonitor& operator=(const NodeMonitor&) = delete;

    int Fd() const override;

    // Events of other kinds than a node's arrival or removal are skipped.
    Receive Next(NodeEvent& event) override;

  private:
    struct Parts;
    explicit NodeMonitor(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace platform::hidraw
