#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Collects the log lines that start with a prefix while it lives, from any
// thread. Captures may nest: each sees the lines of its own prefix, and a
// line a capture swallows (forward off) reaches neither the outer captures
// nor the test's output.
class LogCapture
{
public:
    explicit LogCapture(QString prefix, bool forward = true)
        : m_prefix(std::move(prefix)), m_forward(forward)
    {
        QMutexLocker lock(&s_mutex);
        m_outer = s_innermost;
        s_innermost = this;
        if (!m_outer)
            s_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        QMutexLocker lock(&s_mutex);
        s_innermost = m_outer;
        if (!m_outer)
            qInstallMessageHandler(s_previous);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The captured lines that start with prefix (all of them when empty).
    QStringList lines(const QString &prefix = QString()) const
    {
        QMutexLocker lock(&s_mutex);
        QStringList found;
        for (const QString &line : m_lines) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }

    // How many captured lines hold fragment.
    int count(const QString &fragment) const
    {
        QMutexLocker lock(&s_mutex);
        int n = 0;
        for (const QString &line : m_lines)
            n += line.contains(fragment) ? 1 : 0;
        return n;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&s_mutex);
            for (LogCapture *capture = s_innermost; capture; capture = capture->m_outer) {
                if (!message.startsWith(capture->m_prefix))
                    continue;
                capture->m_lines.append(message);
                if (!capture->m_forward)
                    return;
            }
            previous = s_previous;
        }
        if (previous)
            previous(type, context, message);
    }

    const QString m_prefix;
    const bool m_forward;
    LogCapture *m_outer = nullptr;
    QStringList m_lines;

    static inline QMutex s_mutex;
    static inline LogCapture *s_innermost = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};
