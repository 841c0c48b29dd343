#pragma once

#include <QElapsedTimer>
#include <QString>

#include <memory>

// Timing companion of one interactive preview request. The stages call its recording
// operations; in this build they record nothing, so any thread may call them freely.
class PreviewPerformanceTrace
{
public:
    PreviewPerformanceTrace(quint64 id, QString label);

    static std::shared_ptr<PreviewPerformanceTrace> create(quint64 id, const QString &label);

    void mark(const char *stage);
    void setCacheHit(bool hit);
    void setStale(bool stale);
    void finish();

    quint64 id() const { return m_id; }
    const QString &label() const { return m_label; }

private:
    quint64 m_id = 0;
    QString m_label;
    QElapsedTimer m_timer;
};
