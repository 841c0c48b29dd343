/*
 * Carries termination signals into the Qt event loop through a socket pair. The handler sets a
 * flag and writes the signal's number as one byte; the notifier then has readSignal() empty the
 * socket and emit received() for each byte. The pair and the flag are global because a signal
 * handler is given no object to work on.
 */
#include "app/QuitSignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// Both ends of the pair: [0] written by the handler, [1] read by the notifier.
int g_pair[2] = {-1, -1};
std::atomic<bool> g_pending{false};

void onSignal(int signal)
{
    // write() can change errno, which the interrupted code may be about to read.
    const int saved = errno;
    g_pending.store(true);
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: a pair full of unread signals drops this one, which
    // changes nothing (the quit is already asked).
    [[maybe_unused]] const ssize_t written = ::write(g_pair[0], &number, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    // A second object gets no notifier, so its destructor returns early and leaves the first one's
    // pair and handlers in place.
    if (g_pair[0] >= 0) {
        qWarning("Quit signals are handled already");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_pair) != 0) {
        qWarning().noquote() << "Quit signals not handled:" << qt_error_string(errno);
        g_pair[0] = g_pair[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignal);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: a second signal ends a process whose event loop is held.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    // Installed last, so the handler finds the pair open from its first run.
    for (const int signal : kQuitSignals) {
        if (::sigaction(signal, &action, nullptr) != 0)
            qWarning().noquote() << "Signal" << signal << "not handled:" << qt_error_string(errno);
    }
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    // The default actions return before the pair closes, so the handler cannot write to a closed
    // descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kQuitSignals)
        ::sigaction(signal, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pair[0]);
    ::close(g_pair[1]);
    g_pair[0] = g_pair[1] = -1;
}

bool QuitSignals::pending() const
{
    return g_pending.load();
}

void QuitSignals::readSignal()
{
    unsigned char number = 0;
    // One activation may cover several bytes; the non-blocking read fails once none are left,
    // which ends the loop.
    while (::read(g_pair[1], &number, 1) == 1) {
        qInfo().noquote() << QStringLiteral("Signal %1 (%2): quitting as the window's close does")
                                 .arg(int(number))
                                 .arg(QString::fromLocal8Bit(::strsignal(number)));
        emit received(int(number));
    }
}
