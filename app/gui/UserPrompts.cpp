// SPDX-License-Identifier: MIT
#include "app/gui/UserPrompts.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <cstdlib>

namespace trelvane::gui {

namespace {

QMessageBox::Icon BoxIcon(UserPrompts::Icon icon) {
    switch (icon) {
        case UserPrompts::Icon::kError:
            return QMessageBox::Critical;
        case UserPrompts::Icon::kWarning:
            return QMessageBox::Warning;
        case UserPrompts::Icon::kInformation:
            break;
    }
    return QMessageBox::Information;
}

}  // namespace

QString WindowText(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

UserPrompts::Answer WindowPrompts::ShowMessage(QWidget* owner, const QString& text, Icon icon,
                                               bool withCancel) {
    QMessageBox box(BoxIcon(icon), QString::fromUtf8(kCaption), WindowText(text),
                    withCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, owner);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? Answer::kOk : Answer::kCancel;
}

namespace {

// "*.*" stands for every file, as it does on Windows; the file dialog's own pattern matching
// would show only names with a dot. While such a filter is selected, the dialog's file list
// shows every file.
void ShowEveryFileUnderStarDotStar(QFileDialog& dialog) {
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (model == nullptr) {
        return;  // a dialog of the desktop's own, which matches patterns its own way
    }
    const auto apply = [model](const QString& filter) {
        if (filter.endsWith(QStringLiteral("(*.*)"))) {
            model->setNameFilters({QStringLiteral("*")});
        }
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, model, apply);
    apply(dialog.selectedNameFilter());
}

}  // namespace

std::optional<QString> WindowPrompts::OpenFile(QWidget* owner, const QString& folder,
                                               const QStringList& filters) {
    QFileDialog dialog(owner, QString(), folder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::ReadOnly);
    dialog.setNameFilters(filters);
    ShowEveryFileUnderStarDotStar(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

void WindowPrompts::EndProcess(int status) {
    std::exit(status);
}

}  // namespace trelvane::gui
