// SPDX-License-Identifier: MIT
#include "app/gui/RunningCopyChannel.h"

#include <QApplication>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "platform/NamedLock.h"

namespace trelvane::gui {

namespace {

constexpr const char* kSocketName = "VlstTrelvane.socket";
const QByteArray kRequest = QByteArrayLiteral("come-forward");
const QByteArray kActivatedAnswer = QByteArrayLiteral("activated");
// A request is one short line; a peer that sends more, or nothing for this long, is dropped.
constexpr qint64 kLongestRequest = 512;
constexpr int kRequestTimeoutMs = 2000;
constexpr qsizetype kLongestToken = 256;

// An activation token is opaque printable text without blanks.
bool IsToken(const QByteArray& token) {
    if (token.isEmpty() || token.size() > kLongestToken) {
        return false;
    }
    for (const char c : token) {
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

// Restores the window when minimised and brings its open message box or dialog, else the
// window itself, to the front. A token from the other copy lets a Wayland compositor give this
// window the focus the other copy's launch was granted.
void BringForward(QWidget& window, const QByteArray& token) {
    if (IsToken(token)) {
        qputenv("XDG_ACTIVATION_TOKEN", token);
    }
    if (window.isMinimized()) {
        window.showNormal();
    }
    QWidget* target = QApplication::activeModalWidget();
    if (target == nullptr) {
        target = &window;
    }
    target->raise();
    target->activateWindow();
}

}  // namespace

QString RunningCopySocketPath() {
#ifdef _WIN32
    // A named pipe: one name per user, since pipe names are seen by every session.
    return QStringLiteral("VlstTrelvane-%1.socket").arg(qEnvironmentVariable("USERNAME"));
#else
    const std::filesystem::path directory = platform::LockDirectory();
    if (directory.empty()) {
        return {};
    }
    return QString::fromStdString((directory / kSocketName).string());
#endif
}

// Only the copy that holds the locks listens, so a socket file left by a copy that ended
// without removing it can be taken over.
RunningCopyListener::RunningCopyListener(QWidget* window) : QObject(window), window_(window) {
    const QString path = RunningCopySocketPath();
    if (path.isEmpty()) {
        return;
    }
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path)) {
        std::fprintf(stderr, "trelvane: a second copy cannot reach this one (%s)\n",
                     server_.errorString().toLocal8Bit().constData());
        return;
    }
    connect(&server_, &QLocalServer::newConnection, this, &RunningCopyListener::TakeConnection);
}

RunningCopyListener::~RunningCopyListener() {
    server_.close();
}

void RunningCopyListener::TakeConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Answer(socket); });
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
    }
}

void RunningCopyListener::Answer(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kLongestRequest) {
            socket->abort();
        }
        return;
    }
    const QByteArray line = socket->readLine(kLongestRequest).trimmed();
    const qsizetype blank = line.indexOf(' ');
    const QByteArray request = blank < 0 ? line : line.left(blank);
    if (request != kRequest) {
        socket->abort();
        return;
    }
    BringForward(*window_, blank < 0 ? QByteArray() : line.mid(blank + 1));
    std::fprintf(stderr, "trelvane: another copy was started; this window was brought forward\n");
    socket->write(kActivatedAnswer + '\n');
    socket->flush();
    socket->disconnectFromServer();
    emit broughtForward();
}

ActivationResult AskRunningCopyToComeForward(std::chrono::milliseconds timeout) {
    const QString path = RunningCopySocketPath();
    if (path.isEmpty()) {
        return ActivationResult::kNoWindow;
    }
    const int ms = static_cast<int>(timeout.count());
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(ms)) {
        return ActivationResult::kNoWindow;
    }
    QByteArray request = kRequest;
    if (const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN"); IsToken(token)) {
        request += ' ' + token;
    }
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(ms)) {
        return ActivationResult::kFailed;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(ms)) {
            return ActivationResult::kFailed;
        }
    }
    const QByteArray answer = socket.readLine(kLongestRequest).trimmed();
    return answer == kActivatedAnswer ? ActivationResult::kActivated : ActivationResult::kFailed;
}

ActivationResult ActivateRunningCopy(std::string_view caption) {
    constexpr std::chrono::milliseconds kAnswerTime{3000};
    const ActivationResult answered = AskRunningCopyToComeForward(kAnswerTime);
    if (answered != ActivationResult::kNoWindow) {
        return answered;
    }
    return ActivateWindowByCaption(caption);
}

}  // namespace trelvane::gui
