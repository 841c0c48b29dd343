/*
 * Turns each kind of library edit into a pair: a JSON record that can be kept, and a closure that
 * does the write when it is given a database. The closures hold copies of their arguments, so they
 * can run long after the call that built them, and they hand results back through shared pointers.
 * fromRecord goes the other way and rebuilds the pair from a record through the same builders. The
 * remaining methods work on records alone: they compare two edits, name what an edit is of, or put
 * it into words.
 */
#include "app/LibraryEdits.h"

#include "app/TaxonomySynchronization.h"
#include "library/AssetSummary.h"
#include "library/Database.h"
#include "library/FolderNesting.h"
#include "library/Taxonomy.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// These texts are stored in the records and compared when a record is read back, so changing one
// makes records kept earlier unreadable to fromRecord.
const QString KindKey = QStringLiteral("edit");
const QString Favourite = QStringLiteral("favourite");
const QString TagAdded = QStringLiteral("tag-added");
const QString TagRemoved = QStringLiteral("tag-removed");
const QString AssetRemoved = QStringLiteral("asset-removed");
const QString FolderAdded = QStringLiteral("folder-added");
const QString DownloadFolder = QStringLiteral("download-folder");
const QString FolderRemoved = QStringLiteral("folder-removed");

// Completes the fields of an edit with its kind, which the methods that read records go by, and
// the time in UTC.
QJsonObject record(const QString &kind, QJsonObject fields)
{
    fields.insert(KindKey, kind);
    // For a reader of the file: when the user made it.
    fields.insert(QStringLiteral("made"),
                  QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    return fields;
}

} // namespace

// The write sets the wanted state instead of switching it, so a second run ends in the same state
// as the first.
LibraryEdits::Edit LibraryEdits::favourite(const QString &assetKey, bool favourite)
{
    return {record(Favourite, {{QStringLiteral("key"), assetKey},
                               {QStringLiteral("favourite"), favourite}}),
            [assetKey, favourite](Database &database, QString *error) {
                return database.setFavorite(assetKey, favourite, error);
            }};
}

// The taxonomy is copied into the closure, so the write uses it as it was when the edit was built,
// even if the caller's object changes or goes away before then.
LibraryEdits::Edit LibraryEdits::userTag(const QString &assetKey, const QString &tag, bool add,
                                         const Taxonomy &taxonomy,
                                         std::shared_ptr<std::atomic<bool>> tagged)
{
    return {record(add ? TagAdded : TagRemoved,
                   {{QStringLiteral("key"), assetKey}, {QStringLiteral("tag"), tag}}),
            [assetKey, tag, add, taxonomy, tagged](Database &database, QString *error) {
                const bool written = add ? database.addUserTag(assetKey, tag, error)
                                         : database.removeUserTag(assetKey, tag, error);
                if (!written)
                    return false;
                // Set before the classifications are written: when the write returns false with
                // this flag set, the tag call itself succeeded and the later step failed.
                if (tagged)
                    tagged->store(true);
                // Without a loaded taxonomy there is nothing to classify by, and the tag alone
                // makes the write a success.
                if (!taxonomy.loaded)
                    return true;
                // Only the key is filled in; the other fields of the summary keep their defaults.
                AssetSummary asset;
                asset.key = assetKey;
                return TaxonomySynchronization::writeClassifications(database, asset, taxonomy,
                                                                     error);
            }};
}

LibraryEdits::Edit LibraryEdits::assetRemoval(const QString &assetKey)
{
    return {record(AssetRemoved, {{QStringLiteral("key"), assetKey}}),
            [assetKey](Database &database, QString *error) {
                return database.removeAsset(assetKey, error);
            }};
}

LibraryEdits::Edit LibraryEdits::folderAddition(const QString &path,
                                                std::shared_ptr<qint64> folderId,
                                                std::shared_ptr<QStringList> takenIn)
{
    return {record(FolderAdded, {{QStringLiteral("path"), path}}),
            [path, folderId, takenIn](Database &database, QString *error) {
                // takenIn.get() is null when the caller passed no list. An id of 0 means the
                // folder was not added, and folderId receives that 0 as well.
                const qint64 id = database.addFolder(path, error, takenIn.get());
                if (folderId)
                    *folderId = id;
                return id != 0;
            }};
}

LibraryEdits::Edit LibraryEdits::downloadFolder(const QString &path,
                                                std::shared_ptr<qint64> folderId)
{
    return {record(DownloadFolder, {{QStringLiteral("path"), path}}),
            [path, folderId](Database &database, QString *error) {
                // Worked out when the write runs, against the folders the library has by then,
                // since they may have changed while the edit waited. An enclosing folder is
                // preferred to the same one, and a new managed folder is made only when there is
                // neither.
                const FolderNesting::Relation relation =
                    FolderNesting::relate(path, database.folders());
                qint64 id = 0;
                if (relation.enclosing.first != 0)
                    id = relation.enclosing.first;
                else if (relation.same.first != 0)
                    id = relation.same.first;
                else
                    id = database.addManagedFolder(path, error);
                if (folderId)
                    *folderId = id;
                return id != 0;
            }};
}

LibraryEdits::Edit LibraryEdits::folderRemoval(qint64 folderId, const QString &path)
{
    // The id is kept as text because a JSON number is commonly held as a double, which cannot hold
    // all 64-bit integers exactly. fromRecord parses it back from a string.
    return {record(FolderRemoved, {{QStringLiteral("id"), QString::number(folderId)},
                                   {QStringLiteral("path"), path}}),
            [folderId, path](Database &database, QString *error) {
                // The library compares folder paths as lower-cased text.
                const auto same = [&path](const QString &other) {
                    // With no path given, the id alone decides.
                    return path.isEmpty() || other.toLower() == path.toLower();
                };
                qint64 target = 0;
                // A folder with both the id and the path ends the search; until then the first
                // folder with the right path is held as second choice. Removing id 5 at /a from a
                // library that lists 7 at /A and 5 at /b removes 7: the path matches there, while
                // id 5 now belongs to another folder.
                for (const Database::FolderEntry &folder : database.folders()) {
                    if (folder.first == folderId && same(folder.second)) {
                        target = folder.first;
                        break;
                    }
                    // The empty path is ruled out here because same() accepts any folder for it,
                    // and the first one listed would be removed.
                    if (target == 0 && !path.isEmpty() && same(folder.second))
                        target = folder.first;
                }
                // Gone already (removed twice, or a library restored since):
                // nothing is left to do.
                if (target == 0)
                    return true;
                return database.removeFolder(target, error);
            }};
}

bool LibraryEdits::addsFolder(const QJsonObject &record)
{
    const QString kind = record.value(KindKey).toString();
    return kind == FolderAdded || kind == DownloadFolder;
}

bool LibraryEdits::mayApplyLater(const Database &database)
{
    // A closed or read-only connection gives true whatever the failure was; only an open, writable
    // one is asked about its last error.
    return !database.isOpen() || database.isReadOnly() || database.failedInSqlite();
}

// The prefix keeps an asset key and a folder path apart even if their texts are equal. A tag edit
// gives only the asset's key, without the tag, because a removal of the asset overrides it too. A
// folder added at /Data/Crates gives folder:/data/crates.
QString LibraryEdits::subject(const QJsonObject &record)
{
    const QString kind = record.value(KindKey).toString();
    if (kind == FolderAdded || kind == DownloadFolder || kind == FolderRemoved)
        return QStringLiteral("folder:") + record.value(QStringLiteral("path")).toString().toLower();
    return QStringLiteral("asset:") + record.value(QStringLiteral("key")).toString();
}

// Compares what two edits end in, not whether they agree: taking a tag off overrides adding it,
// and removing a folder overrides adding it. An asset edit and a folder edit never override each
// other, as both tests below then fail.
bool LibraryEdits::overrides(const QJsonObject &newer, const QJsonObject &older)
{
    const QString newKind = newer.value(KindKey).toString();
    const QString oldKind = older.value(KindKey).toString();
    const auto field = [](const QJsonObject &record, const char *name) {
        return record.value(QLatin1String(name)).toString();
    };
    const auto isTag = [](const QString &kind) { return kind == TagAdded || kind == TagRemoved; };
    const auto isAsset = [&isTag](const QString &kind) {
        return kind == Favourite || isTag(kind) || kind == AssetRemoved;
    };
    const auto isFolder = [](const QString &kind) {
        return kind == FolderAdded || kind == DownloadFolder || kind == FolderRemoved;
    };
    if (isAsset(newKind) && isAsset(oldKind)) {
        if (field(newer, "key") != field(older, "key"))
            return false;
        // A removal overrides all earlier edits of the same asset, another removal included.
        if (newKind == AssetRemoved)
            return true;
        // A star and a tag are independent, so both have to be written. Neither overrides an
        // earlier removal.
        if (newKind == Favourite)
            return oldKind == Favourite;
        // Tags are compared without outer spaces and without case, so adding “Wood ” overrides
        // taking off “wood”.
        return isTag(oldKind)
               && field(newer, "tag").trimmed().compare(field(older, "tag").trimmed(),
                                                        Qt::CaseInsensitive)
                      == 0;
    }
    // The library compares folder paths as lower-cased text.
    return isFolder(newKind) && isFolder(oldKind)
           && field(newer, "path").toLower() == field(older, "path").toLower();
}

QString LibraryEdits::describe(const QJsonObject &record)
{
    const QString kind = record.value(KindKey).toString();
    // In a key such as 7|Crate the last bar is at 1, and the name starts at 2. A key with no bar
    // is shown whole, since lastIndexOf gives -1 and the name then starts at 0.
    const QString key = record.value(QStringLiteral("key")).toString();
    // The asset's name is the part of its key after the folder.
    const QString name = QStringLiteral("“%1”").arg(key.mid(key.lastIndexOf(QLatin1Char('|')) + 1));
    const QString path = QDir::toNativeSeparators(record.value(QStringLiteral("path")).toString());
    const QString tag = record.value(QStringLiteral("tag")).toString();
    if (kind == Favourite)
        return record.value(QStringLiteral("favourite")).toBool()
                   ? QStringLiteral("the star on %1").arg(name)
                   : QStringLiteral("the star taken off %1").arg(name);
    // Both texts go into one arg call, which fills the places in a single pass. With two chained
    // calls, a tag containing %2 would take the name in its own text.
    if (kind == TagAdded)
        return QStringLiteral("the tag “%1” on %2").arg(tag, name);
    if (kind == TagRemoved)
        return QStringLiteral("the tag “%1” taken off %2").arg(tag, name);
    if (kind == AssetRemoved)
        return QStringLiteral("the removal of %1").arg(name);
    if (kind == FolderAdded)
        return QStringLiteral("the folder %1 added").arg(path);
    if (kind == DownloadFolder)
        return QStringLiteral("the download folder %1").arg(path);
    if (kind == FolderRemoved)
        return QStringLiteral("the folder %1 removed").arg(path);
    // Reached for a record with a missing or unknown kind.
    return QStringLiteral("an edit");
}

QString LibraryEdits::describe(const QList<QJsonObject> &records)
{
    // Five records give three names “and 2 more”, three give “a, b and c”, one gives its own
    // phrase, and an empty list gives an empty text.
    constexpr qsizetype kNamed = 3;
    QStringList named;
    for (qsizetype i = 0; i < records.size() && i < kNamed; ++i)
        named.append(describe(records.at(i)));
    if (records.size() > kNamed)
        return QStringLiteral("%1 and %2 more").arg(named.join(QStringLiteral(", "))).arg(records.size() - kNamed);
    if (named.size() <= 1)
        return named.join(QString());
    const QString last = named.takeLast();
    return QStringLiteral("%1 and %2").arg(named.join(QStringLiteral(", ")), last);
}

// Picks the builder by kind, but only once the fields it needs are there with the right type. A
// record that fails this matches no branch and leaves the write empty, which is how the caller
// learns that it names no edit.
LibraryEdits::Edit LibraryEdits::fromRecord(const QJsonObject &record, const Taxonomy &taxonomy,
                                            std::shared_ptr<qint64> folderId)
{
    const QString kind = record.value(KindKey).toString();
    // A missing field, one that is not a string and an empty string all count as absent, and value
    // is then left alone.
    const auto text = [&record](const char *name, QString *value) {
        const QJsonValue field = record.value(QLatin1String(name));
        if (!field.isString() || field.toString().isEmpty())
            return false;
        *value = field.toString();
        return true;
    };
    QString key;
    QString value;
    Edit edit;
    if (kind == Favourite && text("key", &key)
        && record.value(QStringLiteral("favourite")).isBool())
        edit = favourite(key, record.value(QStringLiteral("favourite")).toBool());
    else if ((kind == TagAdded || kind == TagRemoved) && text("key", &key) && text("tag", &value))
        edit = userTag(key, value, kind == TagAdded, taxonomy);
    else if (kind == AssetRemoved && text("key", &key))
        edit = assetRemoval(key);
    else if (kind == FolderAdded && text("path", &value)) {
        edit = folderAddition(value, folderId);
        // Its line may outlive its write (the process ended in between):
        // a folder already in the library is this edit written, not one
        // refused.
        edit.write = [value, folderId, add = std::move(edit.write)](Database &database,
                                                                    QString *error) {
            // Brought to an absolute, clean, lower-cased form before comparing: /data/x/../Crates/
            // becomes /data/crates.
            const QString wanted = QDir::cleanPath(QFileInfo(value).absoluteFilePath()).toLower();
            for (const Database::FolderEntry &folder : database.folders()) {
                if (folder.second.toLower() == wanted) {
                    // The caller gets the id of the folder already there, just as it would get a
                    // new one's.
                    if (folderId)
                        *folderId = folder.first;
                    return true;
                }
            }
            return add(database, error);
        };
    }
    else if (kind == DownloadFolder && text("path", &value))
        edit = downloadFolder(value, folderId);
    else if (kind == FolderRemoved && text("path", &value)) {
        bool ok = false;
        // An id that cannot be read becomes 0, which leaves the path to find the folder.
        const qint64 id = record.value(QStringLiteral("id")).toString().toLongLong(&ok);
        edit = folderRemoval(ok ? id : 0, value);
    }
    // The builder made a new record with the present time; putting the kept one back preserves
    // when the user made the edit.
    if (edit.write)
        edit.record = record; // kept again as it was, should it wait once more
    return edit;
}
