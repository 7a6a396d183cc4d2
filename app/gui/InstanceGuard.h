// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string_view>

#include "app/gui/X11WindowActivation.h"
#include "platform/NamedLock.h"

// The single-instance guard: while the dialog lives it holds two named locks, the tool's own
// ("VlstTrelvane") and the device library's ("VxAudioHidLib"), so that neither a second copy of
// the tool nor another program of the same library works with the device at the same time.
namespace trelvane::gui {

// Finds the top-level window with the caption and brings it (or its open pop-up) forward; the
// program's is ActivateWindowByCaption.
using WindowActivator = std::function<ActivationResult(std::string_view caption)>;

class InstanceGuard {
  public:
    enum class Verdict {
        kRun,               // both locks are ours
        kActivated,         // the running copy was brought forward: end quietly
        kActivationFailed,  // the running copy could not be brought forward
        kInUse,             // another program of the library holds a lock
        kLockFailed,        // a lock could not be made
    };

    // Asks for both locks, always both.
    InstanceGuard();
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Decides whether this copy may run; when a lock is taken, looks for the running copy's
    // window through `activate`.
    Verdict Check(const WindowActivator& activate) const;

    // The message a verdict shows; empty for kRun and kActivated.
    static QString Message(Verdict verdict);

  private:
    std::unique_ptr<platform::NamedLock> application_;
    std::unique_ptr<platform::NamedLock> library_;
};

}  // namespace trelvane::gui
