// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "tools/FaultSweep.h"

// The fault sweep's VX6620 roads: flash upgrades of every upgrade type (the flash's layout
// against the image's), from a flash as made and from one without any header, removed after N
// reports, with a failing erase, with the write protection coming back, killed and stopped with
// Ctrl-C; and the SFS files (replaced, put into a freed chunk, removed) removed part-way. A
// flash's promise 2 reads: every valid header ("SFSE" in block 0 or 1) stands in front of the
// contents it describes from one state (before, the upgraded one, or a second upgrade's), never
// a mixture; for files: a file reads as the old or the new one, never neither, never another's
// bytes.
namespace tools::sweep {

// Adds the VX6620 roads, starts and faults to the plan: all of them, or a sample.
void AddFlashRoads(Plan& plan, bool sample);

// Every VX6620 scenario of the plan as a job.
std::vector<Job> FlashJobs(const Plan& plan, const Programs& programs);

}  // namespace tools::sweep
