// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

// Everything the dialog asks of the user or of the process outside its own window: message
// boxes, the open-file dialog and the end of the process. The program answers through real
// windows; tests answer through a script of their own.
namespace trelvane::gui {

// The title of every message box, and the caption other copies find the window by.
inline constexpr const char* kCaption = "Trelvane";

class UserPrompts {
  public:
    enum class Icon { kError, kWarning, kInformation };
    enum class Answer { kOk, kCancel };

    virtual ~UserPrompts() = default;

    // A message box titled "Trelvane" over `owner` (none: no owner), with OK alone or OK and
    // Cancel. Line ends written as "\r\n" show as line breaks.
    virtual Answer ShowMessage(QWidget* owner, const QString& text, Icon icon,
                               bool withCancel = false) = 0;

    // An open-file dialog for an existing file, starting in `folder` (none: the default), with
    // the filters in Qt's syntax ("Firmware Patch File (*.ptc)"); the chosen path, or none.
    virtual std::optional<QString> OpenFile(QWidget* owner, const QString& folder,
                                            const QStringList& filters) = 0;

    // Ends the process with the status; does not return in the program.
    virtual void EndProcess(int status) = 0;
};

// The prompts of the program itself: QMessageBox, QFileDialog, std::exit.
class WindowPrompts final : public UserPrompts {
  public:
    Answer ShowMessage(QWidget* owner, const QString& text, Icon icon, bool withCancel) override;
    std::optional<QString> OpenFile(QWidget* owner, const QString& folder,
                                    const QStringList& filters) override;
    [[noreturn]] void EndProcess(int status) override;
};

// A message's text as a window shows it: "\r\n" becomes a line break.
QString WindowText(const QString& text);

}  // namespace trelvane::gui
