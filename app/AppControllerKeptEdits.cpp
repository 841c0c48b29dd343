// Edits the last run could not write before it quit (another connection held
// the write lock past the quit's bound) were kept beside the library; the
// next start writes them, in the order they were made, before anything the
// user does now.
#include "app/AppController.h"

#include "app/KeptEdits.h"
#include "app/LibraryEdits.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <memory>

namespace {

QString editCount(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 edit") : QStringLiteral("%1 edits").arg(count);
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
    const KeptEdits::Read kept = KeptEdits::read(path);
    if (kept.missing) {
        m_libraryWrites.adoptKeptEdits();
        return;
    }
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
            setStatus(QStringLiteral("The edits kept when %1 last quit could not be read, and "
                                     "%2 could not be moved aside (%3): it was left as it is.")
                          .arg(QGuiApplication::applicationDisplayName(), path, error),
                      StatusKind::Failure);
            return;
        }
        const QString name = QFileInfo(aside).fileName();
        setStatus(kept.error.isEmpty()
                      ? QStringLiteral("%1 kept when %2 last quit could not be read; the file "
                                       "was kept as %3.")
                            .arg(editCount(unreadable), QGuiApplication::applicationDisplayName(),
                                 name)
                      : QStringLiteral("The edits kept when %1 last quit could not be read (%2); "
                                       "the file was kept as %3.")
                            .arg(QGuiApplication::applicationDisplayName(), kept.error, name),
                  StatusKind::Failure);
    }
    // From here on the queue keeps what of these is still unwritten at quit.
    m_libraryWrites.adoptKeptEdits();
    if (records.isEmpty()) {
        m_libraryWrites.forgetKeptEdits();
        return;
    }
    struct Progress
    {
        qsizetype left = 0;
        int saved = 0;
        bool waited = false;
        QList<std::shared_ptr<qint64>> folders;
    };
    auto progress = std::make_shared<Progress>();
    progress->left = records.size();
    for (const QJsonObject &record : std::as_const(records)) {
        auto folderId = std::make_shared<qint64>(0);
        if (LibraryEdits::addsFolder(record))
            progress->folders.append(folderId);
        LibraryEdits::Edit edit = LibraryEdits::fromRecord(record, m_taxonomy, folderId);
        const bool atOnce = m_libraryWrites.submit(
            std::move(edit.write),
            [this, progress](bool saved, const QString &error) {
                if (saved)
                    ++progress->saved;
                else
                    setStatus(QStringLiteral("An edit kept when %1 last quit could not be "
                                             "saved: %2")
                                  .arg(QGuiApplication::applicationDisplayName(), error),
                              StatusKind::Failure);
                if (--progress->left > 0)
                    return;
                m_libraryWrites.forgetKeptEdits();
                if (progress->saved == 0)
                    return;
                // Written after the library was read: it is read again.
                if (progress->waited)
                    refresh(true);
                for (const std::shared_ptr<qint64> &folder : std::as_const(progress->folders)) {
                    if (*folder != 0)
                        enqueueScan(*folder);
                }
                setStatus(QStringLiteral("%1 kept when %2 last quit %3 saved.")
                              .arg(editCount(progress->saved),
                                   QGuiApplication::applicationDisplayName(),
                                   progress->saved == 1 ? QStringLiteral("was")
                                                        : QStringLiteral("were")));
            },
            std::move(edit.record));
        if (!atOnce)
            progress->waited = true;
    }
}
