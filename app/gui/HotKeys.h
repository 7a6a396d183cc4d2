// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace trelvane::gui {

class X11HotKeys;

// The dialog's two hot keys, Ctrl+Alt+Super+C (device-type mode) and Ctrl+Alt+Super+L (report
// logging): system-wide key grabs on an X11 display; each key that cannot be grabbed (another
// program holds it, a Wayland session, no display) works as a shortcut of the window instead,
// the other key staying system-wide.
class HotKeys : public QObject {
    Q_OBJECT

  public:
    explicit HotKeys(QWidget* window);
    ~HotKeys() override;

    // The keys that work inside the window only, as "Ctrl+Alt+Super+C"; empty when both are
    // system-wide.
    const QStringList& WindowOnly() const { return windowOnly_; }

    // What the keys do, one line each, marking those that work inside the window only.
    QString Description() const;

  signals:
    void activated(int id);

  private:
    std::unique_ptr<X11HotKeys> x11_;
    QStringList windowOnly_;
};

}  // namespace trelvane::gui
