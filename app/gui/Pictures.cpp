// SPDX-License-Identifier: MIT
#include "app/gui/Pictures.h"

#include <QPainter>
#include <QSvgRenderer>
#include <array>

#include "app/gui/TrelvaneDlg.h"

// The pictures are linked in from a static library: their resource must be registered by hand.
static void RegisterPictureResources() {
    // The macro declares a function in the scope where it is used, so this wrapper must stay
    // outside every namespace or the program does not link.
    Q_INIT_RESOURCE(trelvane);
}

namespace trelvane::gui {

namespace {

struct PictureRow {
    int id;
    const char* resource;
};

constexpr std::array<PictureRow, 7> kPictures{{
    {IDI_TRELVANE, ":/pictures/trelvane.svg"},
    {IDB_DISCONNECTED, ":/pictures/disconnected.svg"},
    {IDB_CONNECTED, ":/pictures/connected.svg"},
    {IDB_NOT_FOUND, ":/pictures/not-found.svg"},
    {IDB_VX6620_MODE, ":/pictures/vx6620-mode.svg"},
    {IDB_BRIDGE_MODE, ":/pictures/bridge-mode.svg"},
    {IDB_BRIDGE_CONNECTED, ":/pictures/bridge-connected.svg"},
}};

}  // namespace

QPixmap Picture(int id, int size) {
    // The static's initialiser runs once, on the first call, so the resource is registered before
    // a renderer opens a path in it.
    static const bool registered = (RegisterPictureResources(), true);
    (void)registered;
    for (const PictureRow& row : kPictures) {
        if (row.id != id) {
            continue;
        }
        QSvgRenderer renderer(QString::fromUtf8(row.resource));
        QPixmap pixmap(size, size);
        // A new pixmap has undefined contents; the fill keeps areas the drawing leaves blank
        // transparent.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        return pixmap;
    }
    return {};
}

QIcon ApplicationIcon() {
    QIcon icon;
    // Each size is rendered from the SVG, so none of these is a scaled bitmap.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(Picture(IDI_TRELVANE, size));
    }
    return icon;
}

}  // namespace trelvane::gui
