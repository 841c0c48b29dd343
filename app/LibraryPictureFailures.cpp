#include "app/LibraryPictureFailures.h"

#include "library/MountTable.h"
#include "library/PathKeys.h"

#include <algorithm>

void LibraryPictureFailures::waitFor(const QString &path, const QString &mount)
{
    const auto known = m_waiting.constFind(path);
    if (known != m_waiting.constEnd()) {
        if (known.value() == mount)
            return;
        --m_waitingOn[known.value()];
    } else if (m_waiting.size() >= kMaxRemembered) {
        return;
    }
    m_waiting.insert(path, mount);
    ++m_waitingOn[mount];
}

void LibraryPictureFailures::lose(const QString &path, const QString &missing)
{
    m_unshowable.remove(path);
    if (m_lost.size() >= kMaxRemembered && !m_lost.contains(path))
        return;
    if (m_lost.isEmpty())
        m_lostTable = MountTable::mountPoints();
    m_lost.insert(path, missing);
}

void LibraryPictureFailures::readWell(const QString &path, bool showable)
{
    m_lost.remove(path);
    if (showable)
        m_unshowable.remove(path);
    else if (m_unshowable.size() < kMaxRemembered)
        m_unshowable.insert(path);
}

void LibraryPictureFailures::release(const QString &path)
{
    if (m_retries.size() >= kMaxRemembered)
        m_retries.clear(); // every address so reset changes, so its view asks again
    m_retries.insert(path, ++m_round);
}

bool LibraryPictureFailures::answered(const QString &mount)
{
    m_ailing.remove(mount);
    if (m_waitingOn.value(mount) <= 0 && m_waitingOn.value(QString()) <= 0)
        return false;
    for (auto picture = m_waiting.begin(); picture != m_waiting.end();) {
        if (picture.value() == mount || picture.value().isEmpty()) {
            release(picture.key());
            picture = m_waiting.erase(picture);
        } else {
            ++picture;
        }
    }
    m_waitingOn.remove(mount);
    m_waitingOn.remove(QString());
    return true;
}

void LibraryPictureFailures::answeredWithError(const QString &mount)
{
    if (!m_ailing.contains(mount))
        m_ailing.insert(mount, Ailing{Clock::now() + kFirstProbe});
}

bool LibraryPictureFailures::releaseAll()
{
    if (m_waiting.isEmpty() && m_lost.isEmpty())
        return false;
    for (auto picture = m_waiting.cbegin(); picture != m_waiting.cend(); ++picture)
        release(picture.key());
    for (auto picture = m_lost.cbegin(); picture != m_lost.cend(); ++picture)
        release(picture.key());
    m_waiting.clear();
    m_waitingOn.clear();
    m_lost.clear();
    m_ailing.clear();
    return true;
}

bool LibraryPictureFailures::lookForNewMounts()
{
    const QStringList table = MountTable::mountPoints();
    QStringList added;
    for (const QString &point : table) {
        if (!m_lostTable.contains(point))
            added << point;
    }
    m_lostTable = table;
    if (added.isEmpty())
        return false;
    bool released = false;
    for (auto picture = m_lost.begin(); picture != m_lost.end();) {
        const QString &where = picture.value();
        const bool covered = !where.isEmpty()
                             && std::any_of(added.cbegin(), added.cend(), [&where](const QString &point) {
                                    return where == point || PathKeys::isBelow(where, point);
                                });
        if (covered) {
            release(picture.key());
            picture = m_lost.erase(picture);
            released = true;
        } else {
            ++picture;
        }
    }
    return released;
}

bool LibraryPictureFailures::nextProbe(Clock::time_point now,
                                       const std::function<bool(const QString &)> &skip,
                                       QString *mount, QString *picture)
{
    for (auto ailing = m_ailing.begin(); ailing != m_ailing.end();) {
        if (ailing->probing || ailing->next > now || skip(ailing.key())) {
            ++ailing;
            continue;
        }
        const QString &name = ailing.key();
        const auto waiting = std::find_if(m_waiting.cbegin(), m_waiting.cend(),
                                          [&name](const QString &on) { return on == name; });
        if (waiting == m_waiting.cend()) {
            ailing = m_ailing.erase(ailing);
            continue;
        }
        ailing->probing = true;
        *mount = name;
        *picture = waiting.key();
        return true;
    }
    return false;
}

void LibraryPictureFailures::probeEnded(const QString &mount)
{
    const auto ailing = m_ailing.find(mount);
    if (ailing == m_ailing.end())
        return;
    ailing->probing = false;
    ailing->interval = std::min(ailing->interval * 2, kLastProbe);
    ailing->next = Clock::now() + ailing->interval;
}

LibraryPictureFailures::Clock::time_point
LibraryPictureFailures::nextProbeDue(const std::function<bool(const QString &)> &skip) const
{
    Clock::time_point due = Clock::time_point::max();
    for (auto ailing = m_ailing.cbegin(); ailing != m_ailing.cend(); ++ailing) {
        if (!ailing->probing && !skip(ailing.key()))
            due = std::min(due, ailing->next);
    }
    return due;
}
