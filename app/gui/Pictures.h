// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QPixmap>

// The dialog's pictures, drawn as SVG in the program's resources and rendered at the size asked
// for: the device states, the device-type modes and the window icon.
namespace trelvane::gui {

// The picture with the number (IDB_* of TrelvaneDlg.h); a null pixmap for an unknown number.
QPixmap Picture(int id, int size);

// The window icon at the sizes desktops ask for.
QIcon ApplicationIcon();

}  // namespace trelvane::gui
