// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <memory>

class QWidget;

namespace trelvane::gui {

class X11HotKeys;

// The dialog's two hot keys, Ctrl+Alt+Super+C (device-type mode) and Ctrl+Alt+Super+L (report
// logging): system-wide key grabs on an X11 display; where grabbing is not possible (another
// program holds a key, a Wayland session, no display) the same keys as shortcuts of the window.
class HotKeys : public QObject {
    Q_OBJECT

  public:
    explicit HotKeys(QWidget* window);
    ~HotKeys() override;

    // True when both keys are grabbed system-wide; false when they work inside the window only.
    bool Global() const { return global_; }

  signals:
    void activated(int id);

  private:
    std::unique_ptr<X11HotKeys> x11_;
    bool global_ = false;
};

}  // namespace trelvane::gui
