/*
 * Builds the shared trace object of a preview request and starts its timer on construction; the
 * recording methods leave the object unchanged.
 */
#include "preview/PreviewPerformanceTrace.h"

#include <utility>

PreviewPerformanceTrace::PreviewPerformanceTrace(quint64 id, QString label)
    : m_id(id)
    , m_label(std::move(label))
{
    m_timer.start();
}

std::shared_ptr<PreviewPerformanceTrace> PreviewPerformanceTrace::create(quint64 id, const QString &label)
{
    return std::make_shared<PreviewPerformanceTrace>(id, label);
}

void PreviewPerformanceTrace::mark(const char *stage)
{
    // Marks the parameter as deliberately unread, which avoids an unused-parameter warning.
    Q_UNUSED(stage);
}

void PreviewPerformanceTrace::setCacheHit(bool hit)
{
    Q_UNUSED(hit);
}

void PreviewPerformanceTrace::setStale(bool stale)
{
    Q_UNUSED(stale);
}

void PreviewPerformanceTrace::finish()
{
}
