// SPDX-License-Identifier: MIT
#include "app/gui/HotKeys.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include "app/gui/TrelvaneDlg.h"
#include "app/gui/X11HotKeys.h"

namespace trelvane::gui {

namespace {

// Binds two fixed key combinations to ids and reports a press through one activated signal,
// however the key was bound. The constructor tries a grab for each table row and gives that row a
// QShortcut when there is no grabber or Register refuses. Names that fell back are collected in
// windowOnly_, which Description reads to mark them.
struct HotKeyRow {
    int id;
    char32_t letter;
    Qt::Key key;
    const char* name;
    const char* action;
};

constexpr HotKeyRow kHotKeys[] = {
    {kDeviceTypeHotKey, U'c', Qt::Key_C, "Ctrl+Alt+Super+C",
     "cycles the device type (any, VX6620 only, VX441x or the codec behind a VX6620)"},
    {kLoggingHotKey, U'l', Qt::Key_L, "Ctrl+Alt+Super+L",
     "switches the logging of every report into Trelvane.log on and off"},
};

}  // namespace

HotKeys::HotKeys(QWidget* window) : QObject(window) {
    // "xcb" is Qt's X11 platform plugin; on any other platform x11_ stays null and both rows
    // become shortcuts.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        x11_ = std::make_unique<X11HotKeys>();
        connect(x11_.get(), &X11HotKeys::activated, this, &HotKeys::activated);
    }
    for (const HotKeyRow& row : kHotKeys) {
        if (x11_ != nullptr && x11_->Register(row.id, row.letter)) {
            continue;
        }
        // Description looks this text up again, so both places must build it from row.name.
        windowOnly_ << QString::fromLatin1(row.name);
        auto* shortcut = new QShortcut(
            QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | row.key),
            window);
        shortcut->setContext(Qt::WindowShortcut);
        const int id = row.id;
        connect(shortcut, &QShortcut::activated, this, [this, id] { emit activated(id); });
    }
}

HotKeys::~HotKeys() = default;

QString HotKeys::Description() const {
    QStringList lines;
    for (const HotKeyRow& row : kHotKeys) {
        const QString name = QString::fromLatin1(row.name);
        lines << QStringLiteral("%1 %2%3").arg(
            name, QString::fromLatin1(row.action),
            windowOnly_.contains(name) ? QStringLiteral(" (inside this window only)") : QString());
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace trelvane::gui
