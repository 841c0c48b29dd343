#include "PrivateXServer.h"

#include <QDeadlineTimer>

#include <xcb/xcb.h>

#include <csignal>
#include <sys/prctl.h>

PrivateXServer::~PrivateXServer()
{
    kill();
}

bool PrivateXServer::start()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardErrorFile(QProcess::nullDevice());
    // A test that crashes must not leave its server running.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // -displayfd picks a free display and writes its number to stdout once
    // the server listens; -noreset keeps its state when clients leave.
    m_process->start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), m_screen,
                      QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      QStringLiteral("-noreset")});
    if (!m_process->waitForStarted(30000)) {
        m_error = QStringLiteral("Xvfb did not start: %1").arg(m_process->errorString());
        return false;
    }
    QByteArray output;
    const QDeadlineTimer deadline(60000);
    while (!output.contains('\n') && !deadline.hasExpired()
           && m_process->state() == QProcess::Running) {
        m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        output += m_process->readAllStandardOutput();
    }
    bool ok = false;
    const int number = output.trimmed().toInt(&ok);
    if (!output.contains('\n') || !ok) {
        m_error = QStringLiteral("Xvfb gave no display number (output \"%1\").")
                      .arg(QString::fromLatin1(output));
        kill();
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    xcb_connection_t *probe = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    const bool accepted = xcb_connection_has_error(probe) == 0;
    xcb_disconnect(probe);
    if (!accepted) {
        m_error = QStringLiteral("Xvfb on %1 refused a client.").arg(m_display);
        kill();
        return false;
    }
    return true;
}

void PrivateXServer::kill()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(30000);
    }
    m_process.reset();
}
