// The library file as a whole: opening it (or showing why it could not be),
// a damaged or emptied file set aside rather than reused, the read-only
// mode, the daily copy and putting it back.
#include "app/AppController.h"

#include "app/WriteLockHolder.h"
#include "library/DiskFullNotice.h"
#include "library/LibraryFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace {

const QString UpkeepKind = QStringLiteral("libraryUpkeep");
const QString OpenWaitKind = QStringLiteral("libraryOpenWait");
const QString CopyLetGoKind = QStringLiteral("libraryCopyLetGo");
// How often the wait for another program's lock tries the open again (each
// try itself waits for the lock as the connection's busy timeout says).
constexpr std::chrono::milliseconds kHolderRetry{250};

QString heldLibraryText(const QString &holder, const QString &path)
{
    return QStringLiteral("%1 holds the library (%2), so it cannot be opened yet. It opens as "
                          "soon as it is let go; nothing in it was changed.")
        .arg(holder, QDir::toNativeSeparators(path));
}

QString nameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

void AppController::openLibrary()
{
    const QString path = databasePath();
    m_libraryDamage.clear();
    m_libraryHeldBy.clear();
    const bool copyKept = LibraryFile::backupTime(path).isValid();
    // A log and index a setting aside cut short left at the path go with
    // the file set aside, before anything looks at the path or opens it.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        LibraryFile::settleLoneLogs(path);
    const LibraryFile::Found found = LibraryFile::inspect(path);
    // Where a library was kept (its daily copy says so), a missing or empty
    // file is not a fresh start: making a new library there would hide the
    // user's folders, favourites and tags.
    if (copyKept && found == LibraryFile::Found::Missing) {
        setLibraryProblem(QStringLiteral("The library file %1 is missing. No new library was made "
                                         "in its place.")
                              .arg(QDir::toNativeSeparators(path)),
                          true, true);
        return;
    }
    if (copyKept && found == LibraryFile::Found::Empty) {
        QString error;
        const QString aside = LibraryFile::setAside(path, &error);
        m_librarySetAside = aside;
        setLibraryProblem(aside.isEmpty()
                              ? QStringLiteral("The library file %1 is empty (0 bytes), though a "
                                               "library was kept there, and it could not be set "
                                               "aside: %2")
                                    .arg(QDir::toNativeSeparators(path), error)
                              : QStringLiteral("The library file %1 was empty (0 bytes), though a "
                                               "library was kept there. It was set aside as %2, "
                                               "and no new library was made in its place.")
                                    .arg(QDir::toNativeSeparators(path), nameOf(aside)),
                          !aside.isEmpty(), false);
        return;
    }

    // An empty file with no copy beside it may be a first start cut short,
    // or a library emptied before its first copy: it is set aside, never
    // reused in silence, and the new library says where it went.
    QString emptyAside;
    if (found == LibraryFile::Found::Empty) {
        QString error;
        emptyAside = LibraryFile::setAside(path, &error);
        if (emptyAside.isEmpty()) {
            setLibraryProblem(QStringLiteral("The library file %1 is empty (0 bytes) and could not "
                                             "be set aside: %2. No new library was made in its "
                                             "place.")
                                  .arg(QDir::toNativeSeparators(path), error),
                              false, true);
            return;
        }
    }

    // Let go only now: a worker's open while the file was missing or set
    // aside would have made a new, empty library at the path.
    LibraryFile::release(path);
    QString error;
    if (m_database.open(&error)) {
        if (!emptyAside.isEmpty() && !m_database.isReadOnly()) {
            setLibraryProblem(QStringLiteral("The library file %1 was empty (0 bytes). It was set "
                                             "aside as %2, and a new, empty library was started "
                                             "in its place.")
                                  .arg(QDir::toNativeSeparators(path),
                                       QDir::toNativeSeparators(emptyAside)),
                              false, false, false);
            return;
        }
        if (m_database.isReadOnly())
            setLibraryProblem(QStringLiteral("The library file %1 is in a place that cannot be "
                                             "written, so it was opened read-only: you can browse "
                                             "it, but changes are not saved.")
                                  .arg(QDir::toNativeSeparators(path)),
                              false, false);
        else
            setLibraryProblem(QString(), false, false);
        return;
    }
    QString reason = m_database.openFailureReason().isEmpty() ? error
                                                              : m_database.openFailureReason();
    // Said within a sentence of its own.
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    // Opening writes beside the file (its log's index): on a full disk a
    // sound file fails to open, and putting the copy back would not help.
    if (m_database.openFailure() == Database::OpenFailure::DiskFull) {
        setLibraryProblem(DiskFullNotice::failure(
                              QStringLiteral("The library file %1 could not be opened")
                                  .arg(QDir::toNativeSeparators(path)),
                              QFileInfo(path).absolutePath(),
                              QStringLiteral("the file was left as it is. Make room on that disk, "
                                             "then try again")),
                          false, true, false);
        return;
    }
    // Another program holds the write lock the open needs (an older file's
    // upgrade): the file is sound, and is neither offered for restore nor
    // called unreadable. It is waited for, as edits wait.
    if (m_database.openFailure() == Database::OpenFailure::Busy) {
        waitForLibraryHolder();
        return;
    }
    if (m_database.openFailure() == Database::OpenFailure::Damaged) {
        QString asideError;
        const QString aside = LibraryFile::setAside(path, &asideError);
        if (!aside.isEmpty())
            m_librarySetAside = aside;
        setLibraryProblem(aside.isEmpty()
                              ? QStringLiteral("The library file %1 could not be opened: %2. It "
                                               "could not be set aside (%3) and was left as it is.")
                                    .arg(QDir::toNativeSeparators(path), reason, asideError)
                              : QStringLiteral("The library file %1 could not be opened: %2. It "
                                               "was set aside as %3, untouched, and no new "
                                               "library was made in its place.")
                                    .arg(QDir::toNativeSeparators(path), reason, nameOf(aside)),
                          !aside.isEmpty(), aside.isEmpty());
        return;
    }
    setLibraryProblem(QStringLiteral("The library file %1 could not be opened: %2. It was left as "
                                     "it is.")
                          .arg(QDir::toNativeSeparators(path), reason),
                      false, true);
}

void AppController::waitForLibraryHolder()
{
    const QString path = databasePath();
    m_libraryHeldBy = WriteLockHolder::describe(path);
    setLibraryProblem(heldLibraryText(m_libraryHeldBy, path), false, false, false);
    // The file is in place and whole: the wait's own connection may open it.
    LibraryFile::release(path);
    m_workers.start(OpenWaitKind, [this, path](const WorkerRunner::Context &context)
                                      -> WorkerRunner::GuiCall {
        QString said = WriteLockHolder::describe(path);
        for (;;) {
            if (context.cancelled())
                return {};
            {
                // Opened here, upgraded if it must be; the window's own
                // open then finds nothing left to write.
                Database database(path);
                if (database.open() || database.openFailure() != Database::OpenFailure::Busy)
                    break;
            }
            const QString holder = WriteLockHolder::describe(path);
            if (holder != said) {
                said = holder;
                context.post([this, holder, path] {
                    if (m_libraryHeldBy.isEmpty() || m_database.isOpen())
                        return;
                    m_libraryHeldBy = holder;
                    setLibraryProblem(heldLibraryText(holder, path), false, false, false);
                    LibraryFile::release(path);
                });
            }
            std::this_thread::sleep_for(kHolderRetry);
        }
        return [this] { libraryHolderLetGo(); };
    });
}

void AppController::libraryHolderLetGo()
{
    if (m_database.isOpen())
        return;
    // Held again meanwhile: this waits again.
    openLibrary();
    if (!m_database.isOpen())
        return;
    if (std::exchange(m_bootstrapAwaitsLibrary, false))
        startAsyncBootstrap();
    else if (m_bootstrapStarted)
        libraryReplaced(QString());
}

void AppController::setLibraryProblem(const QString &text, bool canStartNew, bool canRetry,
                                      bool offersCopy)
{
    const QString path = databasePath();
    m_libraryCopyKept = false;
    // No connection, a worker's included, may open or make a file at the
    // path while the window says it is unavailable.
    if (!text.isEmpty() && !m_database.isOpen())
        LibraryFile::hold(path, QStringLiteral("The library file %1 is unavailable.").arg(path));
    else
        LibraryFile::release(path);
    m_libraryProblem = text;
    m_libraryCanStartNew = canStartNew;
    m_libraryCanRetry = canRetry;
    m_libraryOffersCopy = offersCopy;
    if (!text.isEmpty())
        qWarning().noquote() << "Library:" << text;
    emit libraryStateChanged();
}

QString AppController::libraryBackupLabel() const
{
    if (m_libraryProblem.isEmpty() || !m_libraryOffersCopy || m_database.isReadOnly())
        return QString();
    const QDateTime when = LibraryFile::backupTime(databasePath());
    if (!when.isValid())
        return QString();
    return QStringLiteral("Restore the copy of %1")
        .arg(QLocale().toString(when, QLocale::ShortFormat));
}

bool AppController::refuseLibraryEdit()
{
    if (!m_database.isOpen()) {
        setStatus(QStringLiteral("The library is not open, so nothing was changed."));
        return true;
    }
    if (m_database.isReadOnly()) {
        setStatus(QStringLiteral("The library is read-only (%1 cannot be written), so the change "
                                 "was not saved.")
                      .arg(QDir::toNativeSeparators(QFileInfo(databasePath()).absolutePath())));
        return true;
    }
    return false;
}

void AppController::restoreLibraryBackup()
{
    if (m_scanning || libraryLoading() || libraryUpkeepRunning() || m_libraryWrites.waiting() > 0) {
        setStatus(QStringLiteral("Wait for the library's background work to finish, then restore "
                                 "the copy."));
        return;
    }
    const QString path = databasePath();
    const QDateTime when = LibraryFile::backupTime(path);
    const bool wasOpen = m_database.isOpen();
    const QString damage = m_libraryDamage;
    m_database.close();
    // No connection opens the path until the copy is in place: a worker's
    // open meanwhile would make a new, empty file there, whose log and index
    // could then be read into the restored one. openLibrary() lets go.
    LibraryFile::hold(path, QStringLiteral("The library file %1 is being restored.").arg(path));
    // The edits made since the copy are still in the damaged file, as far
    // as it reads: at the path (damage found while open), where it was set
    // aside when it could not be opened, or, the library missing at this
    // start (a restore cut short, a file set aside by an earlier run), the
    // set-aside file that what it holds places after this copy: never one
    // set aside before this copy was made, nor one a completed restore
    // carried already.
    QList<SetAsideRecord::PassedOver> passedOver;
    QString carryFrom = QFileInfo(path).isFile() ? path : m_librarySetAside;
    if (carryFrom.isEmpty() || !QFileInfo(carryFrom).isFile())
        carryFrom = LibraryFile::carrySource(path, &passedOver);
    else
        passedOver.clear();
    QString aside;
    QString error;
    QList<LibraryFile::CarriedFrom> carried;
    if (!LibraryFile::restoreBackup(path, &aside, &error, carryFrom, &carried)) {
        // Nothing was moved: the state stays as it was shown (a fresh open
        // would call a set-aside file missing, a damaged one sound).
        if (wasOpen) {
            openLibrary();
            m_libraryDamage = damage;
            showLibraryDamage();
        } else {
            setLibraryProblem(m_libraryProblem, m_libraryCanStartNew, m_libraryCanRetry,
                              m_libraryOffersCopy);
        }
        setStatus(error, StatusKind::Failure);
        return;
    }
    m_librarySetAside.clear();
    openLibrary();
    const QString date = QLocale().toString(when, QLocale::ShortFormat);
    QString status = aside.isEmpty()
                         ? QStringLiteral("The library was restored from its copy of %1.").arg(date)
                         : QStringLiteral("The library was restored from its copy of %1; the file "
                                          "it replaced was kept as %2.")
                               .arg(date, nameOf(aside));
    status += carriedSummary(carried, path, aside, passedOver);
    const bool writable = m_database.isOpen() && !m_database.isReadOnly();
    // Folders carried over may lie inside the copy's (or around them).
    if (writable)
        m_database.takeInNestedFolders();
    // The copy holds the folders' files as they were when it was made: what
    // scans found since (and what was removed from the disk) is only on the
    // disk, so every folder is scanned again, unchanged files reused.
    const QList<Database::FolderEntry> folders = writable ? m_database.folders()
                                                          : QList<Database::FolderEntry>();
    if (!folders.isEmpty())
        status += QStringLiteral(" Its folders are being scanned again, so that files found "
                                 "since the copy was made come back.");
    // What was carried, and from where, is read whole: the scans that follow
    // must not replace it at once.
    libraryReplaced(status, StatusKind::Notice);
    if (!writable)
        return;
    // First the folders the copy holds no assets of (a copy taken before
    // their first scan completed, folders carried over) and those it holds
    // as older rules grouped them, then the rest.
    for (const qint64 folderId : foldersToScanAtStart(m_database, m_settings))
        enqueueScan(folderId);
    for (const Database::FolderEntry &folder : folders)
        enqueueScan(folder.first);
}

void AppController::startNewLibrary()
{
    if (!m_libraryCanStartNew || m_database.isOpen())
        return;
    const QString path = databasePath();
    LibraryFile::release(path);
    // Nothing is at the path (it was set aside or is missing): a new file
    // is made there. The daily copy stays, as all that is left of the
    // library it replaces, until the user restores it or lets it go.
    QString error;
    if (!m_database.open(&error)) {
        openLibrary();
        setStatus(error, StatusKind::Failure);
        return;
    }
    // What is set aside from now on belongs to this library, not to the
    // copy of the one it replaces.
    LibraryFile::noteNewLibrary(path);
    setLibraryProblem(QString(), false, false);
    libraryReplaced(QStringLiteral("A new, empty library was started."));
}

void AppController::retryOpenLibrary()
{
    if (m_database.isOpen() && !m_database.isReadOnly())
        return;
    m_database.close();
    openLibrary();
    if (m_database.isOpen())
        libraryReplaced(QString());
}

void AppController::libraryReplaced(const QString &status, StatusKind kind)
{
    if (!m_database.isOpen())
        return;
    if (!status.isEmpty())
        setStatus(status, kind);
    writeKeptEdits();
    refresh(true);
}

QString AppController::carriedSummary(const QList<LibraryFile::CarriedFrom> &carried,
                                      const QString &path, const QString &aside,
                                      const QList<SetAsideRecord::PassedOver> &passedOver)
{
    QString text;
    for (const LibraryFile::CarriedFrom &from : carried) {
        // The file at the path has the name it was set aside under by now.
        const QString name = from.file == path && !aside.isEmpty() ? nameOf(aside) : nameOf(from.file);
        const QString source = from.workingCopy
                                   ? QStringLiteral("the working copy of the restore cut short (%1)")
                                         .arg(name)
                                   : name;
        if (from.carried.any())
            text += QStringLiteral(" Carried over from %1: %2.").arg(source, from.carried.summary());
        if (from.carried.unreadable)
            text += QStringLiteral(" Nothing could be read from %1, so nothing made since the copy "
                                   "was carried over from it.")
                        .arg(source);
        else if (from.carried.partial)
            text += QStringLiteral(" Part of %1 could not be read; what it held since the copy may "
                                   "be missing.")
                        .arg(source);
        else if (!from.carried.any())
            text += QStringLiteral(" Nothing needed carrying over from %1.").arg(source);
    }
    // Files left as they are, grouped by why, in the order first met: a file
    // set aside before this copy was made holds nothing it lacks that the
    // user did not remove since; one a restore carried must not bring back
    // what was removed after it.
    QStringList reasons;
    QHash<QString, QStringList> namesFor;
    for (const SetAsideRecord::PassedOver &file : passedOver) {
        if (!namesFor.contains(file.reason))
            reasons.append(file.reason);
        namesFor[file.reason].append(nameOf(file.file));
    }
    for (const QString &reason : std::as_const(reasons)) {
        const QStringList &all = namesFor.value(reason);
        QStringList names = all.mid(0, 3);
        if (all.size() > 3)
            names.append(QStringLiteral("%1 more").arg(all.size() - 3));
        text += QStringLiteral(" Not carried over, as %1: %2.")
                    .arg(reason, names.join(QStringLiteral(", ")));
    }
    return text;
}

bool AppController::libraryUpkeepRunning() const
{
    return m_workers.isRunning(UpkeepKind);
}

void AppController::startLibraryUpkeep()
{
    if (!m_database.isOpen() || m_database.isReadOnly())
        return;
    const QString path = databasePath();
    m_workers.start(UpkeepKind, [this, path](const WorkerRunner::Context &) -> WorkerRunner::GuiCall {
        // What a copy or a restore cut short left (by a kill, a crash) goes
        // first, at each start.
        const QStringList removed = LibraryFile::cleanLeftovers(path);
        if (!removed.isEmpty())
            qInfo().noquote() << "Library: removed what work cut short left:"
                              << removed.join(QStringLiteral(", "));
        const LibraryFile::Maintenance result = LibraryFile::maintain(path);
        return [this, result] { applyLibraryUpkeep(result); };
    });
}

void AppController::renewLibraryCopy()
{
    const QString path = databasePath();
    if (!m_database.isOpen() || m_database.isReadOnly() || !m_libraryDamage.isEmpty())
        return;
    if (libraryUpkeepRunning()) {
        // Looked at again once the running pass is done.
        m_libraryCopyPending = true;
        return;
    }
    m_libraryCopyPending = false;
    m_workers.start(UpkeepKind, [this, path](const WorkerRunner::Context &) -> WorkerRunner::GuiCall {
        const LibraryFile::Maintenance result = LibraryFile::renewCopy(path);
        return [this, result] { applyLibraryUpkeep(result); };
    });
}

void AppController::applyLibraryUpkeep(const LibraryFile::Maintenance &result)
{
    const QString path = databasePath();
    if (result.backupWritten)
        qInfo().noquote() << "Library copy written:" << LibraryFile::backupPath(path);
    if (!result.error.isEmpty()) {
        qWarning().noquote() << "Library upkeep:" << result.error;
        // The copy is what a damaged file is restored from: its absence is
        // the user's to know.
        if (result.copyFailed)
            setStatus(QStringLiteral("The daily copy of the library could not be written: %1")
                          .arg(result.error),
                      StatusKind::Failure);
    }
    if (!result.damage.isEmpty() && m_database.isOpen()) {
        // SQLite's own account ("Page 4: btreeInitPage() returns error code
        // 11") is for the log; the window says what it means.
        qWarning().noquote() << "Library: the integrity check of" << path
                             << "found:" << result.damage;
        m_libraryDamage = result.damage;
        showLibraryDamage();
    }
    if (result.copyKeptForReplaced && m_database.isOpen() && m_libraryDamage.isEmpty()
        && !m_database.isReadOnly()) {
        const QDateTime when = LibraryFile::backupTime(path);
        setLibraryProblem(
            QStringLiteral("This library has no copy of its own yet: the copy of %1 is the last "
                           "sound record of the library it replaced%2, with that library's "
                           "folders, favourites and tags. It is kept until you restore it or let "
                           "it go.")
                .arg(QLocale().toString(when, QLocale::ShortFormat),
                     result.replacedAs.isEmpty()
                         ? QString()
                         : QStringLiteral(" (set aside as %1)").arg(result.replacedAs)),
            false, false, true);
        m_libraryCopyKept = true;
        emit libraryStateChanged();
    }
    if (result.renewAt.isValid()) {
        const qint64 wait = QDateTime::currentDateTime().msecsTo(result.renewAt);
        m_libraryCopyTimer.start(int(std::clamp<qint64>(wait, 0, LibraryFile::kRenewAge * 1000)));
    }
    if (m_libraryCopyPending)
        QTimer::singleShot(0, this, [this] { renewLibraryCopy(); });
}

void AppController::letLibraryCopyGo()
{
    if (!libraryCopyCanGo())
        return;
    const QString path = databasePath();
    const bool started = m_workers.start(
        CopyLetGoKind, [this, path](const WorkerRunner::Context &) -> WorkerRunner::GuiCall {
            QString error;
            const bool noted = SetAsideRecord::noteCopyLetGo(path, &error);
            return [this, noted, error] {
                if (!noted) {
                    setStatus(QStringLiteral("The copy could not be let go: %1").arg(error),
                              StatusKind::Failure);
                    return;
                }
                if (m_libraryCopyKept)
                    setLibraryProblem(QString(), false, false);
                setStatus(QStringLiteral("The copy was let go: a copy of this library takes its "
                                         "place when one is next written."));
                renewLibraryCopy();
            };
        });
    if (!started)
        setStatus(QStringLiteral("Wait for the library's background work to finish, then let the "
                                 "copy go."));
}

void AppController::showLibraryDamage()
{
    if (m_libraryDamage.isEmpty() || !m_database.isOpen())
        return;
    const QString file = QDir::toNativeSeparators(databasePath());
    const qsizetype shown = m_assetsModel.assets().size();
    // Says what the grid holds now: a read the damage cut short shows
    // nothing, and the words must not claim otherwise.
    setLibraryProblem(
        shown > 0
            ? QStringLiteral("The library file %1 is damaged: parts of it cannot be read. What "
                             "could be read is shown (%2 assets), but changes may not be saved; "
                             "its daily copy was not replaced with it.")
                  .arg(file, QString::number(shown))
            : QStringLiteral("The library file %1 is damaged: parts of it cannot be read. Its "
                             "assets could not be read, so none are shown, and changes may not be "
                             "saved; its daily copy was not replaced with it.")
                  .arg(file),
        false, false);
}

void AppController::wireLibraryFile()
{
    m_libraryCopyTimer.setSingleShot(true);
    // A coarse timer may fire early, before the copy may be renewed.
    m_libraryCopyTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_libraryCopyTimer, &QTimer::timeout, this, [this] { renewLibraryCopy(); });
    // A full disk is told once however many writes it fails.
    connect(&DiskFullNotice::instance(), &DiskFullNotice::diskFull, this,
            [this](const QString &, const QString &message) {
                setStatus(message, StatusKind::Failure);
            });
}
