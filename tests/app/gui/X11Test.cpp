// SPDX-License-Identifier: MIT
// The X11 helpers against a live X server: global hot keys and bringing a window forward.
// Needs $DISPLAY (e.g. under xvfb-run, no window manager needed); the cases that need it skip
// without one. Key presses are sent with xdotool (XTEST events, which key grabs see); without
// xdotool that case skips.

#include <xcb/xcb.h>

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/gui/HotKeys.h"
#include "app/gui/X11HotKeys.h"
#include "app/gui/X11WindowActivation.h"

namespace {

using trelvane::gui::ActivateWindowByCaption;
using trelvane::gui::ActivationResult;
using trelvane::gui::X11HotKeys;

bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

// The window that has the X input focus, asked on a connection of our own.
xcb_window_t InputFocus() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t focus = XCB_WINDOW_NONE;
    if (xcb_connection_has_error(c) == 0) {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        if (reply != nullptr) {
            focus = reply->focus;
            std::free(reply);
        }
    }
    xcb_disconnect(c);
    return focus;
}

// Removes an environment variable for one scope and restores it afterwards.
class ScopedUnsetEnv {
  public:
    explicit ScopedUnsetEnv(const char* name)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qunsetenv(name);
    }
    ~ScopedUnsetEnv() {
        if (wasSet_) {
            qputenv(name_, old_);
        }
    }
    ScopedUnsetEnv(const ScopedUnsetEnv&) = delete;
    ScopedUnsetEnv& operator=(const ScopedUnsetEnv&) = delete;

  private:
    const char* name_;
    bool wasSet_;
    QByteArray old_;
};

}  // namespace

class X11Test : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void withoutDisplayNothingWorks() {
        const ScopedUnsetEnv noDisplay("DISPLAY");
        QCOMPARE(ActivateWindowByCaption("Trelvane"), ActivationResult::kNoWindow);
        X11HotKeys keys;
        QVERIFY(!keys.Register(1, U'c'));
    }

    void hotKeyPressEmitsItsId() {
        if (!HasDisplay()) {
            QSKIP("no X display");
        }
        X11HotKeys keys;
        QSignalSpy spy(&keys, &X11HotKeys::activated);
        QVERIFY(keys.Register(1, U'c'));
        QVERIFY(keys.Register(2, U'l'));
        const QString xdotool = QStandardPaths::findExecutable("xdotool");
        if (xdotool.isEmpty()) {
            QSKIP("xdotool is not installed");
        }
        QCOMPARE(QProcess::execute(xdotool, {"key", "ctrl+alt+super+c"}), 0);
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        // CapsLock does not stop the key.
        QCOMPARE(QProcess::execute(xdotool, {"key", "Caps_Lock", "ctrl+alt+super+l", "Caps_Lock"}),
                 0);
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toInt(), 2);
        // Without Super it is an ordinary key.
        QCOMPARE(QProcess::execute(xdotool, {"key", "ctrl+alt+c"}), 0);
        QTest::qWait(200);
        QCOMPARE(spy.count(), 2);
        // Unregistered, the key is no hot key any more.
        keys.Unregister(1);
        QCOMPARE(QProcess::execute(xdotool, {"key", "ctrl+alt+super+c"}), 0);
        QTest::qWait(200);
        QCOMPARE(spy.count(), 2);
    }

    void keyHeldByAnotherClientCannotBeRegistered() {
        if (!HasDisplay()) {
            QSKIP("no X display");
        }
        auto first = std::make_unique<X11HotKeys>();
        QVERIFY(first->Register(1, U'c'));
        X11HotKeys second;
        QVERIFY(!second.Register(1, U'c'));
        QVERIFY(second.Register(2, U'x'));
        // The first one's grabs end with it.
        first.reset();
        QVERIFY(second.Register(1, U'c'));
    }

    // One key held by another program leaves only that key to the window; the other stays
    // system-wide.
    void aKeyHeldElsewhereWorksInsideTheWindowAlone() {
        if (!HasDisplay() || QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs the xcb platform on an X display");
        }
        X11HotKeys other;
        QVERIFY(other.Register(1, U'l'));
        QWidget window;
        const trelvane::gui::HotKeys keys(&window);
        QCOMPARE(keys.WindowOnly(), QStringList{QStringLiteral("Ctrl+Alt+Super+L")});
        QVERIFY(keys.Description().contains(
            QStringLiteral("Ctrl+Alt+Super+L switches the logging of every report into "
                           "Trelvane.log on and off (inside this window only)")));
        QVERIFY(
            !keys.Description().contains(QStringLiteral("C cycles the device type (any, "
                                                        "VX6620 only, VX441x or the codec "
                                                        "behind a VX6620) (inside")));
    }

    void activationFocusesTheWindowWithTheCaption() {
        if (!HasDisplay() || QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs the xcb platform on an X display");
        }
        const std::string caption =
            "Trelvane X11Test " + std::to_string(QCoreApplication::applicationPid());
        QWidget window;
        window.setWindowTitle(QString::fromStdString(caption));
        window.setGeometry(20, 20, 200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget cover;
        cover.setWindowTitle("cover");
        cover.setGeometry(20, 20, 200, 100);
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        cover.activateWindow();
        QTRY_VERIFY(cover.isActiveWindow());

        QCOMPARE(ActivateWindowByCaption(caption), ActivationResult::kActivated);
        QTRY_VERIFY(window.isActiveWindow());
        QCOMPARE(InputFocus(), static_cast<xcb_window_t>(window.winId()));
    }

    void unknownCaptionFindsNoWindow() {
        if (!HasDisplay()) {
            QSKIP("no X display");
        }
        QCOMPARE(ActivateWindowByCaption("Trelvane X11Test no such window"),
                 ActivationResult::kNoWindow);
    }
};

int main(int argc, char** argv) {
    // Without an X display the xcb platform cannot start; the offscreen one lets the cases that
    // need no display run and the others skip.
    if (!HasDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    X11Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "X11Test.moc"
