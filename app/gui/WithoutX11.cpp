// SPDX-License-Identifier: MIT
// The window on a system without X11 (Windows): no key can be grabbed system-wide, so every hot
// key works inside the window (HotKeys falls back key by key), and no window is found by its
// caption, so a second copy reaches the first through its socket alone.
#include "app/gui/X11HotKeys.h"
#include "app/gui/X11WindowActivation.h"

namespace trelvane::gui {

X11HotKeys::X11HotKeys(QObject* parent) : QObject(parent) {}

X11HotKeys::~X11HotKeys() = default;

bool X11HotKeys::Register(int /*id*/, char32_t /*latinLetter*/) {
    return false;
}

void X11HotKeys::Unregister(int /*id*/) {}

ActivationResult ActivateWindowByCaption(std::string_view /*caption*/) {
    return ActivationResult::kNoWindow;
}

}  // namespace trelvane::gui
