// Edits the last run could not write (another connection held the write lock,
// the disk was full) were kept beside the library the moment they had to
// wait; the next start writes them, in the order they were made, before
// anything the user does now. Each line goes once its edit is written.
#include "app/AppController.h"

#include "app/KeptEdits.h"
#include "app/LibraryWriteQueue.h"
#include "app/LibraryEdits.h"
#include "app/WriteLockHolder.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMultiHash>

#include <algorithm>
#include <memory>

namespace {

QString editCount(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 edit") : QStringLiteral("%1 edits").arg(count);
}

QString keptEditFailure(const QString &error)
{
    // Said in the user's words, and never as "the library is unchanged":
    // other kept edits may have been written.
    return KeptEdits::reason(error, WriteLockHolder::describe(AppController::databasePath()),
                             AppController::databasePath());
}

// What became of the kept edits, in one status; empty when nothing is to be
// said. `failed`: some were not written.
struct KeptEditsOutcome
{
    int saved = 0;
    // Not written now but may be later (a full disk, the lock, a library
    // that cannot be written), and still kept: their lines stay, in order.
    int later = 0;
    QString laterReason;
    // Not written and no longer kept (they could not be put back in the
    // file): lost.
    int lost = 0;
    QString lostReason;
    // Refused by the library itself: they can never apply.
    int dropped = 0;
    QString droppedReason;
};

QString keptEditsReport(const KeptEditsOutcome &outcome, bool *failed)
{
    const QString app = QGuiApplication::applicationDisplayName();
    const auto verb = [](qsizetype count, const char *one, const char *many) {
        return QLatin1String(count == 1 ? one : many);
    };
    *failed = outcome.later > 0 || outcome.dropped > 0 || outcome.lost > 0;
    if (!*failed) {
        return outcome.saved > 0 ? QStringLiteral("%1 kept from %2's last run %3 saved.")
                                       .arg(editCount(outcome.saved), app,
                                            verb(outcome.saved, "was", "were"))
                                 : QString();
    }
    QStringList parts;
    if (outcome.later > 0)
        parts.append(QStringLiteral("%1 kept from %2's last run could not be saved yet (%3); "
                                    "%4 kept for the next start")
                         .arg(editCount(outcome.later), app, outcome.laterReason,
                              verb(outcome.later, "it is", "they are")));
    if (outcome.lost > 0)
        parts.append(QStringLiteral("%1 kept from %2's last run could not be saved (%3) nor "
                                    "kept again, and %4 lost")
                         .arg(editCount(outcome.lost), app, outcome.lostReason,
                              verb(outcome.lost, "is", "are")));
    if (outcome.dropped > 0)
        parts.append(QStringLiteral("%1 kept from %2's last run can no longer apply (%3) and %4 "
                                    "dropped")
                         .arg(editCount(outcome.dropped), app, outcome.droppedReason,
                              verb(outcome.dropped, "was", "were")));
    if (outcome.saved > 0)
        parts.append(QStringLiteral("%1 %2 saved")
                         .arg(editCount(outcome.saved), verb(outcome.saved, "was", "were")));
    return parts.join(QStringLiteral("; ")) + QLatin1Char('.');
}

} // namespace

void AppController::writeKeptEdits()
{
    if (m_keptEditsTaken || !m_database.isOpen() || m_database.isReadOnly())
        return;
    m_keptEditsTaken = true;
    const QString path = m_libraryWrites.keptEditsPath();
    if (path.isEmpty())
        return;
    // Edits lost at a quit nobody could be told of (a signal): said now.
    const QString loss = KeptEdits::takeLossNote();
    if (!loss.isEmpty())
        setStatus(QStringLiteral("When %1 last quit: %2")
                      .arg(QGuiApplication::applicationDisplayName(), loss),
                  StatusKind::Failure);
    const KeptEdits::Read kept = KeptEdits::read(path);
    if (kept.missing)
        return;
    QList<QJsonObject> records;
    int unreadable = kept.unreadable;
    for (const QJsonObject &record : kept.edits) {
        if (LibraryEdits::fromRecord(record, m_taxonomy).write)
            records.append(record);
        else
            ++unreadable;
    }
    if (!kept.error.isEmpty() || unreadable > 0) {
        // What cannot be read is kept as it is, under another name: never
        // guessed at, never removed.
        QString error;
        const QString aside = KeptEdits::setAside(path, &error);
        if (aside.isEmpty()) {
            setStatus(QStringLiteral("The edits kept from %1's last run could not be read, and "
                                     "%2 could not be moved aside (%3): it was left as it is.")
                          .arg(QGuiApplication::applicationDisplayName(), path, error),
                      StatusKind::Failure);
            return;
        }
        const QString name = QFileInfo(aside).fileName();
        setStatus(kept.error.isEmpty()
                      ? QStringLiteral("%1 kept from %2's last run could not be read; the file "
                                       "was kept as %3.")
                            .arg(editCount(unreadable), QGuiApplication::applicationDisplayName(),
                                 name)
                      : QStringLiteral("The edits kept from %1's last run could not be read (%2); "
                                       "the file was kept as %3.")
                            .arg(QGuiApplication::applicationDisplayName(), kept.error, name),
                  StatusKind::Failure);
    }
    if (records.isEmpty())
        return;
    // The lines the queue takes out as their edits are written, on its
    // writer's thread (the window goes on meanwhile). Set aside, the readable
    // ones go back in a file of their own; should that fail (a full disk),
    // each is appended again as it is sent, and the file set aside holds
    // them all meanwhile.
    LibraryWriteQueue::Line line = LibraryWriteQueue::Line::InFile;
    if (!kept.error.isEmpty() || unreadable > 0) {
        QString error;
        if (!KeptEdits::write(path, records, &error)) {
            qWarning().noquote() << "Kept library edits not written back:" << error;
            line = LibraryWriteQueue::Line::Again;
        }
    }
    struct Progress : KeptEditsOutcome
    {
        qsizetype left = 0;
        QList<std::shared_ptr<qint64>> folders;
        // Written, by what they are of, with their place in the file.
        QMultiHash<QString, std::pair<qsizetype, QJsonObject>> written;
        QList<std::pair<qsizetype, QJsonObject>> kept;
    };
    auto progress = std::make_shared<Progress>();
    progress->left = records.size();
    for (qsizetype index = 0; index < records.size(); ++index) {
        const QJsonObject &record = records.at(index);
        auto folderId = std::make_shared<qint64>(0);
        if (LibraryEdits::addsFolder(record))
            progress->folders.append(folderId);
        LibraryEdits::Edit edit = LibraryEdits::fromRecord(record, m_taxonomy, folderId);
        m_libraryWrites.submit(
            std::move(edit.write),
            [this, progress, index, record](bool saved, const QString &error) {
                const LibraryWriteQueue::Fate &fate = m_libraryWrites.fate();
                const auto first = [](QString &reason, const QString &said) {
                    if (reason.isEmpty())
                        reason = said;
                };
                if (saved) {
                    ++progress->saved;
                    progress->written.insert(LibraryEdits::subject(record), {index, record});
                } else if (fate.refused) {
                    ++progress->dropped;
                    first(progress->droppedReason, KeptEdits::reason(error, {}, databasePath()));
                } else if (fate.kept) {
                    progress->kept.append({index, record});
                    first(progress->laterReason, keptEditFailure(error));
                } else {
                    ++progress->lost;
                    first(progress->lostReason, keptEditFailure(error));
                }
                if (--progress->left > 0)
                    return;
                // A kept one a later one written makes moot (a star, then
                // its taking off) leaves the file with it: not kept.
                for (const auto &[place, edit] : std::as_const(progress->kept)) {
                    const auto newer = progress->written.equal_range(LibraryEdits::subject(edit));
                    if (std::none_of(newer.first, newer.second, [&](const auto &written) {
                            return written.first > place
                                   && LibraryEdits::overrides(written.second, edit);
                        }))
                        ++progress->later;
                }
                bool failed = false;
                const QString report = keptEditsReport(*progress, &failed);
                if (!report.isEmpty())
                    setStatus(report, failed ? StatusKind::Failure : StatusKind::Routine);
                if (progress->saved == 0)
                    return;
                // Written after the library was read: it is read again.
                refresh(true);
                for (const std::shared_ptr<qint64> &folder : std::as_const(progress->folders)) {
                    if (*folder != 0)
                        enqueueScan(*folder);
                }
            },
            std::move(edit.record), line);
    }
}

void AppController::sayKeptEdit(const QJsonObject &record, bool kept, const QString &error)
{
    QString edit = LibraryEdits::describe(record);
    if (!edit.isEmpty())
        edit[0] = edit.at(0).toUpper();
    const QString path = databasePath();
    if (kept) {
        setStatus(QStringLiteral("%1 could not be saved yet (%2); it is kept and will be written "
                                 "at the next start.")
                      .arg(edit, KeptEdits::reason(error, WriteLockHolder::describe(path), path)),
                  StatusKind::Failure);
        return;
    }
    setStatus(QStringLiteral("%1 waits: %2 holds the library, and it could not be kept for the "
                             "next start (%3); it is lost should %4 end before it is written.")
                  .arg(edit, WriteLockHolder::describe(path), KeptEdits::reason(error, {}, path),
                       QGuiApplication::applicationDisplayName()),
              StatusKind::Failure);
}

QString AppController::quitEditsReport(const LibraryWriteQueue::Quit &quit)
{
    const QString path = databasePath();
    const QString app = QGuiApplication::applicationDisplayName();
    const QString keptText =
        quit.kept == 0 ? QString()
                       : QStringLiteral(" %1 %2 kept and will be written at the next start.")
                             .arg(editCount(quit.kept),
                                  QLatin1String(quit.kept == 1 ? "is" : "are"));
    if (quit.lost.isEmpty())
        return QString();
    QString written = KeptEdits::reason(quit.keptError, quit.heldBy, path);
    if (written.isEmpty())
        written = quit.heldBy.isEmpty() ? QStringLiteral("it was not tried in time")
                                        : QStringLiteral("%1 held the library").arg(quit.heldBy);
    return QStringLiteral("%1 of your last edits of the library could not be saved (%2): %3 "
                          "could not be written before %4 quit (%5), and could not be kept for "
                          "the next start either (%6).%7")
        .arg(QString::number(quit.lost.size()), LibraryEdits::describe(quit.lost),
             QLatin1String(quit.lost.size() == 1 ? "it" : "they"), app,
             written, KeptEdits::reason(quit.lostError, {}, path), keptText);
}

QString AppController::keptAtQuitReason(const LibraryWriteQueue::Quit &quit) const
{
    const QString path = databasePath();
    const QString reason = KeptEdits::reason(quit.keptError, quit.heldBy, path);
    if (!reason.isEmpty())
        return reason;
    // None was tried this run: the library was never open for them.
    if (!m_libraryHeldBy.isEmpty())
        return QStringLiteral("%1 held the library").arg(m_libraryHeldBy);
    if (!m_database.isOpen())
        return QStringLiteral("the library was not open");
    if (m_database.isReadOnly())
        return QStringLiteral("the library is read-only");
    return QStringLiteral("they were not tried before the quit");
}
