#include "library/LibraryLineage.h"

#include "library/LibrarySalvage.h"

#include <QHash>
#include <QSet>
#include <QUuid>

#include <sqlite3.h>

namespace {

const QString kCopy = QStringLiteral("copy");
const QString kRestore = QStringLiteral("restore");

// Far more than a lifetime of daily copies; a file holding more was not
// written by this.
constexpr int kMarkLimit = 100000;

struct Mark
{
    QString kind;
    QString id;
};

// The file's marks in the order they were written; an empty list where it
// has none. False when the file or its marks cannot be read.
bool readMarks(const QString &file, QList<Mark> *marks)
{
    sqlite3 *handle = LibrarySalvage::openForReading(file);
    if (!handle)
        return false;
    bool read = true;
    sqlite3_stmt *probe = nullptr;
    bool hasTable = false;
    if (sqlite3_prepare_v2(handle,
                           "SELECT 1 FROM sqlite_master WHERE type='table' AND "
                           "name='library_marks'",
                           -1, &probe, nullptr)
        == SQLITE_OK) {
        const int result = sqlite3_step(probe);
        hasTable = result == SQLITE_ROW;
        read = result == SQLITE_ROW || result == SQLITE_DONE;
    } else {
        read = false;
    }
    sqlite3_finalize(probe);
    if (read && hasTable) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT kind,mark FROM library_marks ORDER BY id", -1,
                               &statement, nullptr)
            == SQLITE_OK) {
            int result;
            while ((result = sqlite3_step(statement)) == SQLITE_ROW && marks->size() < kMarkLimit) {
                const auto text = [statement](int column) {
                    const auto *value =
                        reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
                    return QString::fromUtf8(value ? value : "");
                };
                marks->append({text(0), text(1)});
            }
            read = result == SQLITE_ROW || result == SQLITE_DONE;
        } else {
            read = false;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return read;
}

QSet<QString> idsOf(const QList<Mark> &marks)
{
    QSet<QString> ids;
    for (const Mark &mark : marks)
        ids.insert(mark.id);
    return ids;
}

} // namespace

bool LibraryLineage::append(sqlite3 *handle, const QString &kind, QString *error)
{
    const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8();
    const QByteArray kindText = kind.toUtf8();
    bool written =
        sqlite3_exec(handle,
                     "CREATE TABLE IF NOT EXISTS library_marks(id INTEGER PRIMARY KEY,kind TEXT "
                     "NOT NULL,mark TEXT NOT NULL)",
                     nullptr, nullptr, nullptr)
        == SQLITE_OK;
    if (written) {
        sqlite3_stmt *statement = nullptr;
        written = sqlite3_prepare_v2(handle, "INSERT INTO library_marks(kind,mark) VALUES(?,?)", -1,
                                     &statement, nullptr)
                  == SQLITE_OK;
        if (written) {
            sqlite3_bind_text(statement, 1, kindText.constData(), int(kindText.size()),
                              SQLITE_STATIC);
            sqlite3_bind_text(statement, 2, id.constData(), int(id.size()), SQLITE_STATIC);
            written = sqlite3_step(statement) == SQLITE_DONE;
        }
        sqlite3_finalize(statement);
    }
    if (!written && error)
        *error = QString::fromUtf8(sqlite3_errmsg(handle));
    return written;
}

bool LibraryLineage::judge(const QString &copy, const QStringList &files, QList<Judged> *judged)
{
    QList<Mark> copyMarks;
    if (!readMarks(copy, &copyMarks))
        return false;
    // The copy's own mark is the last copy mark it holds: the library took it
    // just before the copy was made of it.
    QString copyMark;
    for (const Mark &mark : std::as_const(copyMarks)) {
        if (mark.kind == kCopy)
            copyMark = mark.id;
    }
    if (copyMark.isEmpty())
        return false;
    const QSet<QString> copyIds = idsOf(copyMarks);

    QList<QList<Mark>> marksOf(files.size());
    QList<bool> readable(files.size(), false);
    for (qsizetype i = 0; i < files.size(); ++i)
        readable[i] = readMarks(files.at(i), &marksOf[i]);

    for (qsizetype i = 0; i < files.size(); ++i) {
        Judged one;
        one.file = files.at(i);
        one.marks = int(marksOf.at(i).size());
        const QSet<QString> ids = idsOf(marksOf.at(i));
        if (!readable.at(i)) {
            one.verdict = Verdict::Unreadable;
        } else if (ids.isEmpty()) {
            // Every library of this version holds a mark from its first copy
            // on: one holding none lost them (its table gone with a damaged
            // page, a salvage) or was never marked. Holding no foreign mark
            // either, nothing says it is another library's.
            one.verdict = Verdict::Unmarked;
        } else if (!ids.contains(copyMark)) {
            // Holding an earlier mark of this copy's history, it was set aside
            // before the copy was made; holding none, it is another library's.
            one.verdict = ids.intersects(copyIds) ? Verdict::BeforeCopy : Verdict::Unrelated;
        } else {
            one.verdict = Verdict::Carry;
            // A file that holds all its marks and a restore beyond them was set
            // aside from the library a restore put in place after this file
            // was set aside: that restore carried it, or left it on purpose.
            for (qsizetype j = 0; j < files.size() && one.verdict == Verdict::Carry; ++j) {
                if (j == i || !readable.at(j))
                    continue;
                const QSet<QString> later = idsOf(marksOf.at(j));
                if (!later.contains(ids))
                    continue;
                for (const Mark &mark : marksOf.at(j)) {
                    if (mark.kind == kRestore && !ids.contains(mark.id)) {
                        one.verdict = Verdict::CarriedSince;
                        break;
                    }
                }
            }
        }
        judged->append(one);
    }
    return true;
}
