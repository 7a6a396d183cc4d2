// SPDX-License-Identifier: MIT
// Thread placement on Windows: left to the system, whose scheduler starts a new thread on an
// idle processor.
#include "platform/HelperPlacement.h"

namespace platform {

HelperPlacement::HelperPlacement() noexcept = default;

void HelperPlacement::MoveOffThisCore(std::thread::native_handle_type /*helper*/) const noexcept {}

void HelperPlacement::AllowEveryCore() const noexcept {}

}  // namespace platform
