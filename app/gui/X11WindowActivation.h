// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

// Bringing the window of an already running copy of the program to the front on an X display.
// The program runs as a single instance; a second copy that finds the lock held uses this to
// hand the user over to the first copy's window instead of opening one of its own.
namespace trelvane::gui {

enum class ActivationResult {
    kNoWindow,   // no X display, or no top-level window with that caption
    kActivated,  // the window (or its open pop-up) was restored, raised and activated
    kFailed,     // the window was found but the X server refused to bring it forward
};

// Looks on the X display named by $DISPLAY (none: kNoWindow) for a top-level window whose
// caption (_NET_WM_NAME as UTF-8, else WM_NAME) is exactly `caption`, any window class. The
// top-level windows are the window manager's client list when an EWMH window manager runs
// (then also the root's other children, where a hidden window waits), else the children of
// the root window of the default screen.
// If found: take its last pop-up (the topmost mapped top-level window whose WM_TRANSIENT_FOR is
// that window, e.g. an open message box of the running copy; the window itself when none),
// restore the main window if it is minimised/unmapped/iconic, then raise and activate the
// pop-up. With a window manager that supports _NET_ACTIVE_WINDOW this is asked of the window
// manager; without one the windows are mapped, restacked and given the input focus directly.
// kActivated when the X server accepted every request, kFailed when the window was found but
// one of them failed.
ActivationResult ActivateWindowByCaption(std::string_view caption);

}  // namespace trelvane::gui
