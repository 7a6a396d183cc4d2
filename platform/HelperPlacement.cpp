// SPDX-License-Identifier: MIT
// Thread placement on Linux: CPU affinity masks.
#include "platform/HelperPlacement.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace platform {

namespace {

// Both memcpy calls move a whole cpu_set_t, so it must fit the array's 16 * 8 = 128 bytes.
static_assert(sizeof(cpu_set_t) <= sizeof(std::array<std::uint64_t, 16>));

cpu_set_t ToCpuSet(const std::array<std::uint64_t, 16>& cores) {
    cpu_set_t set;
    std::memcpy(&set, cores.data(), sizeof set);
    return set;
}

}  // namespace

HelperPlacement::HelperPlacement() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread: the mask recorded is that of whichever thread constructs
    // this object.
    known_ = sched_getaffinity(0, sizeof set, &set) == 0;
    std::memcpy(cores_.data(), &set, sizeof set);
}

void HelperPlacement::MoveOffThisCore(std::thread::native_handle_type helper) const noexcept {
    const int core = sched_getcpu();
    if (!known_ || core < 0 || core >= CPU_SETSIZE) {
        return;
    }
    cpu_set_t others = ToCpuSet(cores_);
    CPU_CLR(static_cast<std::size_t>(core), &others);
    // With a single allowed core nothing would be left, and the kernel refuses an empty mask; the
    // helper then stays where it is.
    if (CPU_COUNT(&others) > 0) {
        pthread_setaffinity_np(helper, sizeof others, &others);
    }
}

void HelperPlacement::AllowEveryCore() const noexcept {
    if (known_) {
        const cpu_set_t every = ToCpuSet(cores_);
        // Acts on the calling thread and restores the recorded mask, not every core of the
        // machine.
        sched_setaffinity(0, sizeof every, &every);
    }
}

}  // namespace platform
