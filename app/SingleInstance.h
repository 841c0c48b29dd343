#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One running application per library: a second launch asks the running one
// to bring its window forward and exits.
//
// Which launch is first is decided by two exclusive locks (flock): on the
// application data folder and on "kolvex.lock" in it, beside the library
// file. They hold whatever the environment of the launch (another runtime
// folder, a session of its own), and the kernel lets them go when the
// process ends, a crash included, so no stale-lock guess is ever needed.
// Either one keeps a launch out: a clean-up, a sync or a restore that
// removes the lock file or moves another over it leaves the folder's lock,
// and the running instance takes back whichever it lost within a moment.
// The lock file also names the running instance's process and its local
// socket, so that a launch from another environment reaches the same socket.
//
// The running instance listens on a local socket in the user's own runtime
// folder (XDG_RUNTIME_DIR, which only the user can enter). The server reads
// at most a few bytes from a peer of the same user and acts only on the one
// fixed command; anything else closes the connection. A launch that finds
// the library held but gets no answer (a hung instance) never opens the
// library: it is refused, with `refusal` saying why. A holder that is only
// ending (killed, but kept by the kernel while a thread waits on a share
// that stopped answering) runs no code any more and writes nothing: a launch
// takes the library over from it, putting a new lock file, locked, in the
// old one's place, so later launches find this one; the folder's lock such
// a holder keeps counts for nothing. A lock counts only on the file at the
// lock's path now: one got on a file replaced meanwhile is given up for the
// file in its place. A launch that finds both locks free still asks the
// socket first: an instance whose whole data folder was put back from under
// it listens there. The running instance answers a launch before it acts on
// the command, and listens again when its socket file is removed.
//
// GUI thread (the locks are kept on a thread of their own once claimed).
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // "raise\n": bring the main window forward.
    static const QByteArray kRaiseCommand;
    // How long a later launch waits for the running one to answer: it may
    // still be loading its window before its event loop runs.
    static constexpr int kAnswerWaitMs = 10000;
    // How often the running instance looks that its locks are still the
    // folder and file at their paths.
    static constexpr int kKeepIntervalMs = 250;

    enum class Claim {
        First,   // this process owns the library: it listens for later launches
        Raised,  // another instance owns it and was asked to come forward
        Refused, // another instance owns it but did not answer: do not start
    };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Decides, once, whether this process may open the library. `answerWaitMs`
    // bounds the wait for a running instance's answer.
    Claim claim(int answerWaitMs = kAnswerWaitMs);
    // Why the launch was refused: for the user, whole.
    QString refusal() const { return m_refusal; }
    // Lets go of the library for a later launch (quitting, once nothing is
    // written any more): the lock is released and nothing listens.
    void release();

    // The socket's full path ("" when there is no runtime folder).
    static QString socketPath();
    // "kolvex.lock" in the application data folder.
    static QString lockPath();

signals:
    void raiseRequested();

private:
    struct Keeper;

    bool askRunningInstance(int answerWaitMs, qint64 *ownerPid);
    // With the locks taken (or none to take): first, unless an instance
    // still listens on this library's socket.
    Claim claimUnheld(int answerWaitMs);
    void refuse(const QString &who, bool waitsInKernel);
    void closeLocks();
    // Takes the library from `ownerPid`, found ending; false when it cannot
    // (the holder changed meanwhile, the folder cannot be written).
    bool takeOver(const QString &path, qint64 ownerPid);
    void listen();
    // Listens on the socket; its path, or "" when it cannot.
    QString startListening();
    // The socket file was removed while the instance runs.
    void listenAgain();
    void onNewConnection();

    // While the launch claims: the lock file and the data folder.
    int m_lockFd = -1;
    int m_folderFd = -1;
    // From the claim on: keeps both.
    std::unique_ptr<Keeper> m_keeper;
    QLocalServer *m_server = nullptr;
    QString m_refusal;
};
