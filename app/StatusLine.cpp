#include "app/StatusLine.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

// The lines of `held` followed by those of `added` it does not hold yet,
// the oldest dropped past the limit.
QString joined(const QString &held, const QString &added)
{
    QStringList lines = held.split(QLatin1Char('\n'));
    for (const QString &line : added.split(QLatin1Char('\n'))) {
        if (!lines.contains(line))
            lines.append(line);
    }
    if (lines.size() > StatusLine::kMaxHeldLines)
        lines.remove(0, lines.size() - StatusLine::kMaxHeldLines);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

StatusLine::Outcome StatusLine::offer(const QString &text, Kind kind)
{
    // An empty text says nothing that must be read.
    if (kind == Kind::Routine || text.isEmpty()) {
        if (m_holding) {
            if (text == m_text)
                m_waiting.reset();
            else
                m_waiting = text;
            return {};
        }
        // Blanking a blank line says nothing; any other text is said, the
        // same one again included.
        if (text.isEmpty() && m_text.isEmpty())
            return {};
        m_text = text;
        return {true, false};
    }
    // Said again, also when it adds nothing to the held text: its time
    // starts anew, so it is read whole once more.
    m_text = m_holding ? joined(m_text, text) : text;
    m_holding = true;
    return {true, true};
}

bool StatusLine::release()
{
    m_holding = false;
    if (!m_waiting)
        return false;
    const QString next = *std::exchange(m_waiting, std::nullopt);
    if (next == m_text)
        return false;
    m_text = next;
    return true;
}

std::chrono::milliseconds StatusLine::holdTime(const QString &text)
{
    return std::chrono::milliseconds(std::clamp<qint64>(1000 + 60 * qint64(text.size()), 3000, 15000));
}
