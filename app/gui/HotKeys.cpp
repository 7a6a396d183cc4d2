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

struct HotKeyRow {
    int id;
    char32_t letter;
    Qt::Key key;
};

constexpr HotKeyRow kHotKeys[] = {
    {kDeviceTypeHotKey, U'c', Qt::Key_C},
    {kLoggingHotKey, U'l', Qt::Key_L},
};

}  // namespace

HotKeys::HotKeys(QWidget* window) : QObject(window) {
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        x11_ = std::make_unique<X11HotKeys>();
        global_ = true;
        for (const HotKeyRow& row : kHotKeys) {
            global_ = x11_->Register(row.id, row.letter) && global_;
        }
        if (global_) {
            connect(x11_.get(), &X11HotKeys::activated, this, &HotKeys::activated);
            return;
        }
        x11_.reset();
    }
    for (const HotKeyRow& row : kHotKeys) {
        auto* shortcut = new QShortcut(
            QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | row.key),
            window);
        shortcut->setContext(Qt::WindowShortcut);
        const int id = row.id;
        connect(shortcut, &QShortcut::activated, this, [this, id] { emit activated(id); });
    }
}

HotKeys::~HotKeys() = default;

}  // namespace trelvane::gui
