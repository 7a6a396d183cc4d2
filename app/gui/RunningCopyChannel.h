// SPDX-License-Identifier: MIT
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <chrono>
#include <string_view>

#include "app/gui/X11WindowActivation.h"

class QLocalSocket;
class QWidget;

// How a second copy of the program hands the user over to the running one on any display
// server: the running copy listens on a local socket in the user's private lock directory; the
// second copy asks it to come to the front and ends. Only the user's own processes can reach
// the socket (the directory is the user's alone).
namespace trelvane::gui {

// The running copy's side, for as long as the window lives. Each request brings the window
// forward (restored when minimised; its open message box or dialog when it has one) and is
// answered with whether that was done.
class RunningCopyListener : public QObject {
    Q_OBJECT

  public:
    explicit RunningCopyListener(QWidget* window);
    ~RunningCopyListener() override;

    // True while the socket is listening.
    bool Listening() const { return server_.isListening(); }

  signals:
    // Another copy asked for the window and it was brought forward.
    void broughtForward();

  private:
    void TakeConnection();
    void Answer(QLocalSocket* socket);

    QWidget* window_;
    QLocalServer server_;
};

// The second copy's side: asks the running copy to come forward, passing on the activation
// token this copy was started with (so a Wayland compositor lets the other window take the
// focus). kNoWindow when no copy listens, else the running copy's answer.
ActivationResult AskRunningCopyToComeForward(std::chrono::milliseconds timeout);

// The program's way to find the running copy: its socket first and, where no copy answers
// there, the window with that caption on the X display.
ActivationResult ActivateRunningCopy(std::string_view caption);

// Where the socket lives; empty when there is no private directory for it.
QString RunningCopySocketPath();

}  // namespace trelvane::gui
