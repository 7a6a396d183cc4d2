// SPDX-License-Identifier: MIT
#include "app/gui/AboutDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>

#include "app/gui/Pictures.h"
#include "app/gui/TrelvaneDlg.h"
#include "platform/Version.h"

namespace trelvane::gui {

// Builds the whole about box in its constructor, placing the icon, texts and OK button in one
// grid; OK closes the dialog through accept.
AboutDlg::AboutDlg(QWidget* parent, const QString& hotKeys) : QDialog(parent) {
    setWindowTitle(tr("About Trelvane"));
    auto* icon = new QLabel;
    icon->setPixmap(Picture(IDI_TRELVANE, 48));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Installed on the dialog, the layout makes each widget added to it a child of the dialog,
    // which then deletes them.
    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    // The product's version, the one every program states, as major.minor.
    layout->addWidget(new QLabel(QStringLiteral("Trelvane, Version %1.%2")
                                     .arg(platform::kTrelvaneVersionMajor)
                                     .arg(platform::kTrelvaneVersionMinor)),
                      0, 1);
    layout->addWidget(new QLabel(tr("Firmware tool for USB audio devices")), 1, 1);
    auto* keys = new QLabel(tr("Hot keys:\n%1").arg(hotKeys));
    keys->setObjectName(QStringLiteral("hotKeys"));
    layout->addWidget(keys, 2, 1);
    layout->addWidget(buttons, 0, 2, 3, 1, Qt::AlignTop);
    // Must come last: the size hint depends on the texts and widgets already in the layout.
    setFixedSize(sizeHint());
}

}  // namespace trelvane::gui
