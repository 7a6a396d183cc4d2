// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

namespace trelvane::gui {

// The about box: the icon, the program's name and version line, what it is, the hot keys, and
// OK.
class AboutDlg : public QDialog {
    Q_OBJECT

  public:
    AboutDlg(QWidget* parent, const QString& hotKeys);
};

}  // namespace trelvane::gui
