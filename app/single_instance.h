#pragma once
// One running utility per user: a lock file marks the running instance, and a local socket lets a
// second start ask it to bring its window forward before that second start exits.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QWidget;

namespace vivev::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // "GlobalMutexTessoraVivev-" + the user's name.
    static QString DefaultKey();

    explicit SingleInstance(QString key = DefaultKey());
    ~SingleInstance() override;

    // True when this process is the first; false when another one runs and was asked to come
    // forward (it keeps trying for attempts × intervalMs while the first window is not up yet),
    // and false at once when the lock cannot be made at all.
    bool Claim(int attempts = 1000, int intervalMs = 500);

    // The window a later start brings forward.
    void SetWindow(QWidget* window) { window_ = window; }

signals:
    void activationRequested();

private:
    void BringForward();

    QString key_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
    QPointer<QWidget> window_;
};

}  // namespace vivev::app
