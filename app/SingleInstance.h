#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One running application per user and library: a second launch asks the
// running one to bring its window forward and exits.
//
// The running instance listens on a local socket in the user's own runtime
// folder (XDG_RUNTIME_DIR, which only the user can enter), named after the
// application data folder, so that a test or a second library with its own
// data folder is an instance of its own. A lock file beside it decides which
// of two launches at the same moment is the first. The server reads at most a
// few bytes from a peer of the same user and acts only on the one fixed
// command; anything else closes the connection.
//
// GUI thread.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // "raise\n": bring the main window forward.
    static const QByteArray kRaiseCommand;

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first: it then listens for later
    // launches. False when another instance runs and was asked to come
    // forward (the caller exits). With no runtime folder to meet in, every
    // launch is a first one.
    bool claim();

    // The socket's full path ("" when there is no runtime folder).
    static QString socketPath();

signals:
    void raiseRequested();

private:
    bool askRunningInstance(int attempts);
    void onNewConnection();

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
