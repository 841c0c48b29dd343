#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (a logout, a shutdown, a service manager, `kill`), SIGINT (Ctrl+C
// in a terminal) and SIGHUP (the terminal closed) end the application as
// the window's × does, through the event loop: edits still waiting for the
// library are written or kept, and the library is let go.
//
// The handler only writes a byte to one end of a socket pair; a socket
// notifier on the other end turns it into `received` on the thread that
// made this object. The handler is reset as it runs, so a second signal of
// the same kind ends a process whose event loop no longer turns.
//
// One per process, made on the GUI thread once the application object
// exists; the signals take their default action again when it goes.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // Whether a signal has come (its `received` may still be on its way).
    bool pending() const;

signals:
    // The signal's number, for the log.
    void received(int signal);

private:
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
};
