#include "app/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>

namespace vivev::app {
namespace {

constexpr char kActivate[] = "activate\n";

QString UserName() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) {
        user = QDir::home().dirName();
    }
    return user;
}

}  // namespace

QString SingleInstance::DefaultKey() {
    return QStringLiteral("GlobalMutexTessoraVivev-") + UserName();
}

SingleInstance::SingleInstance(QString key)
    : key_(std::move(key)), lock_(QDir::temp().filePath(key_ + QStringLiteral(".lock"))) {
    // A lock left by a process that died is taken over; a live holder keeps it for its lifetime.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    if (server_) {
        server_->close();
    }
}

bool SingleInstance::Claim(int attempts, int intervalMs) {
    for (int attempt = 0; attempt < std::max(1, attempts); ++attempt) {
        if (lock_.tryLock(0)) {
            server_ = std::make_unique<QLocalServer>();
            QLocalServer::removeServer(key_);  // a socket left by a process that died
            server_->setSocketOptions(QLocalServer::UserAccessOption);
            server_->listen(key_);
            connect(server_.get(), &QLocalServer::newConnection, this, [this] {
                while (QLocalSocket* peer = server_->nextPendingConnection()) {
                    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                        if (peer->readAll().startsWith("activate")) {
                            BringForward();
                        }
                        peer->disconnectFromServer();
                    });
                    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
                }
            });
            return true;
        }
        if (lock_.error() != QLockFile::LockFailedError) {
            // The lock could not be made at all (no folder, no rights, no space): there is nobody
            // to wait for, and waiting would not mend it. Start-up ends without a window.
            return false;
        }
        // Another instance holds the lock: ask its window to come forward.
        QLocalSocket socket;
        socket.connectToServer(key_);
        if (socket.waitForConnected(intervalMs)) {
            socket.write(kActivate);
            socket.flush();
            socket.waitForBytesWritten(intervalMs);
            socket.waitForDisconnected(intervalMs);
            return false;
        }
        QThread::msleep(static_cast<unsigned long>(intervalMs));
    }
    return false;
}

void SingleInstance::BringForward() {
    emit activationRequested();
    if (window_) {
        window_->showNormal();
        window_->raise();
        window_->activateWindow();
    }
}

}  // namespace vivev::app
