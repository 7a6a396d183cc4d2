// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

namespace trelvane::gui {

// The about box: the icon, the program's name and version line, and OK.
class AboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit AboutDlg(QWidget* parent);
};

}  // namespace trelvane::gui
