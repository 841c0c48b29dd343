#include "library/AssetAnalyzer.h"
#include "library/Database.h"
#include "library/FolderWalker.h"
#include "tests/library/support/FullDisk.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

// Rescans against full scans: whatever changed between two scans, the rows an
// incremental scan leaves must equal those of a scan of the same tree into an
// empty database, asset ids must stay for every key that survives, and user
// data keyed by asset key must keep applying.
class TestRescan : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Database> m_db;
    qint64 m_folderId = 0;
    Settings m_settings;
    QString m_libName = QStringLiteral("Lib");
    int m_fullScans = 0;
    qint64 m_clock = 0; // seconds added to touched files' times, one step each
    QSet<QString> m_ownMarks; // the keys starred (by the user, or carried to)

    QString lib(const QString &relative = QString()) const
    {
        const QString root = m_dir->filePath(m_libName);
        return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    }

    QString relative(const QString &path) const
    {
        return QDir(lib()).relativeFilePath(path);
    }

    // Keys read with the library folder's lower-cased path shown as "lib".
    QString shortKey(const QString &key) const
    {
        const QString prefix = lib().toLower();
        if (key.startsWith(prefix))
            return QStringLiteral("lib") + key.mid(prefix.size());
        return key;
    }

    QString longKey(const QString &key) const
    {
        return key.startsWith(QLatin1String("lib")) ? lib().toLower() + key.mid(3) : key;
    }

    bool makeFile(const QString &rel, qint64 size)
    {
        const QString path = lib(rel);
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(size);
    }

    bool touch(const QString &rel)
    {
        QFile file(lib(rel));
        if (!file.open(QIODevice::ReadWrite))
            return false;
        const QDateTime later = QDateTime::fromSecsSinceEpoch(1700000000 + ++m_clock * 60);
        return file.setFileTime(later, QFileDevice::FileModificationTime);
    }

    // Every file below the library folder, relative, sorted.
    QStringList tree() const
    {
        QStringList files;
        QDirIterator it(lib(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(relative(it.next()));
        files.sort();
        return files;
    }

    QStringList folders() const
    {
        QStringList result{QString()};
        QDirIterator it(lib(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            result.append(relative(it.next()));
        result.sort();
        return result;
    }

    static QStringList column(const QSqlDatabase &db, const QString &sql,
                              const QVariantList &values = {})
    {
        QStringList result;
        QSqlQuery query(db);
        query.prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!query.exec())
            qWarning() << sql << query.lastError();
        while (query.next())
            result.append(query.value(0).toString());
        return result;
    }

    QSqlDatabase raw(const Database &db) const
    {
        return QSqlDatabase::database(db.connectionName(), false);
    }

    // What a scan leaves, without row ids: one line per asset (key, folder,
    // preview, files) and one per file without an asset.
    QStringList state(const Database &db) const
    {
        const QSqlDatabase sql = raw(db);
        QStringList lines;
        QSqlQuery assets(sql);
        assets.exec(QStringLiteral("SELECT id,key,name,folder,preview,preview_alias,"
                                   "preview_source FROM assets ORDER BY key"));
        while (assets.next()) {
            QStringList files;
            for (const QString &path :
                 column(sql,
                        QStringLiteral("SELECT f.path FROM asset_files af JOIN files f ON "
                                       "f.id=af.file_id WHERE af.asset_id=?"),
                        {assets.value(0)}))
                files.append(relative(path));
            files.sort();
            QString line = shortKey(assets.value(1).toString()) + QStringLiteral(": ")
                + files.join(QLatin1Char(' '));
            const QString folder = relative(assets.value(3).toString());
            line += QStringLiteral(" @") + (folder == QLatin1String(".") ? QString() : folder);
            if (!assets.value(4).toString().isEmpty())
                line += QStringLiteral(" [") + relative(assets.value(4).toString())
                    + QLatin1Char(' ') + assets.value(5).toString() + QLatin1Char(' ')
                    + assets.value(6).toString() + QLatin1Char(']');
            if (assets.value(2).toString()
                != shortKey(assets.value(1).toString()).section(QLatin1Char('|'), 1)
                       .replace(QLatin1Char('_'), QLatin1Char(' ')))
                line += QStringLiteral(" name=") + assets.value(2).toString();
            lines.append(line);
        }
        QStringList loose;
        for (const QString &path :
             column(sql, QStringLiteral("SELECT path||' '||key FROM files WHERE id NOT IN "
                                        "(SELECT file_id FROM asset_files)")))
            loose.append(QStringLiteral("loose ") + relative(path));
        loose.sort();
        lines.append(loose);
        return lines;
    }

    // The same tree scanned into an empty database, each folder listed in
    // an order of its own (as another file system would): the assets depend
    // on the files alone.
    QStringList fullScanState()
    {
        const QString file =
            m_dir->filePath(QStringLiteral("full-%1.sqlite3").arg(++m_fullScans));
        const quint32 seed = quint32(m_fullScans);
        FolderWalker::setListingOrder([seed](const QString &folder, QList<QByteArray> &names) {
            QRandomGenerator shuffle(seed ^ quint32(qHash(folder)));
            std::shuffle(names.begin(), names.end(), shuffle);
        });
        const auto systemOrder = qScopeGuard([] { FolderWalker::setListingOrder({}); });
        QStringList lines;
        {
            Database fresh(file);
            QString error;
            if (!fresh.open(&error))
                return {QStringLiteral("open failed: ") + error};
            fast(fresh);
            const qint64 id = fresh.addFolder(lib(), &error);
            QStringList messages;
            fresh.scan(id, m_settings, &messages);
            lines = state(fresh);
            lines.append(messages);
        }
        QFile::remove(file);
        return lines;
    }

    // Hundreds of scans and their throwaway databases need no disk syncs.
    void fast(const Database &db) const
    {
        QSqlQuery(raw(db)).exec(QStringLiteral("PRAGMA synchronous=OFF"));
    }

    QHash<QString, QString> assetIds() const
    {
        QHash<QString, QString> ids;
        QSqlQuery query(raw(*m_db));
        query.exec(QStringLiteral("SELECT key,id FROM assets"));
        while (query.next())
            ids.insert(query.value(0).toString(), query.value(1).toString());
        return ids;
    }

    // Favourite, user tag, classification and AI state for every asset.
    // The user stars and tags every asset not starred yet (one a scan
    // carried a favourite to is left as it is): those keys are the user's
    // own from then on (m_ownMarks). Every asset gets its classification
    // and AI state.
    void markEveryAsset()
    {
        const QHash<QString, QString> ids = assetIds();
        const QStringList favourites =
            column(raw(*m_db), QStringLiteral("SELECT asset_key FROM favorites"));
        for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
            if (!favourites.contains(it.key())) {
                m_ownMarks.insert(it.key());
                QVERIFY(m_db->setFavorite(it.key(), true));
                QVERIFY(m_db->addUserTag(it.key(), QStringLiteral("keeper")));
            }
            // What is derived for an asset (made again as its key comes
            // back) is made for every one.
            QVERIFY(m_db->replaceClassificationsForAsset(
                it.key(), {{QStringLiteral("props"), QStringLiteral("Category"), QString()}},
                QStringLiteral("sig")));
            QVERIFY(m_db->replaceAiTagsAndAnalysisState(
                it.key(), {}, QStringLiteral("in"), QStringLiteral("model"),
                QStringLiteral("vec")));
        }
    }

    // By asset key, the paths of its files.
    QHash<QString, QStringList> filesByAsset() const
    {
        QHash<QString, QStringList> files;
        QSqlQuery query(raw(*m_db));
        query.exec(QStringLiteral("SELECT a.key,f.path FROM assets a JOIN asset_files af ON "
                                  "af.asset_id=a.id JOIN files f ON f.id=af.file_id"));
        while (query.next())
            files[query.value(0).toString()].append(query.value(1).toString());
        return files;
    }

    // What a user set on an asset key, read back.
    QString userData(const QString &key) const
    {
        QStringList parts;
        const QSqlDatabase sql = raw(*m_db);
        parts.append(column(sql, QStringLiteral("SELECT 'favourite' FROM favorites WHERE asset_key=?"),
                            {key}));
        for (const TagValue &tag : m_db->tagsForAsset(key)) {
            if (tag.source == QLatin1String("user"))
                parts.append(QStringLiteral("tag ") + tag.name);
        }
        for (const AssetClassification &c : m_db->classificationsForAsset(key))
            parts.append(QStringLiteral("class ") + c.taxonomyPath);
        if (m_db->aiAnalysisStateForAsset(key))
            parts.append(QStringLiteral("ai"));
        return parts.join(QLatin1Char(','));
    }

    // The library database in `databaseFolder`, by default beside the
    // library folder.
    void openLibrary(const QString &databaseFolder = QString())
    {
        // Memory-backed where there is one: the test writes hundreds of databases.
        const QString shm = QStringLiteral("/dev/shm");
        m_dir = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()
            ? std::make_unique<QTemporaryDir>(shm + QStringLiteral("/tst_rescan-XXXXXX"))
            : std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(lib()));
        m_ownMarks.clear();
        m_db = std::make_unique<Database>(
            QDir(databaseFolder.isEmpty() ? m_dir->path() : databaseFolder)
                .filePath(QStringLiteral("kolvex.sqlite3")));
        QString error;
        QVERIFY2(m_db->open(&error), qPrintable(error));
        fast(*m_db);
        m_folderId = m_db->addFolder(lib(), &error);
        QVERIFY2(m_folderId > 0, qPrintable(error));
        m_settings = AssetAnalyzer::defaultSettings();
    }

    QStringList scanState()
    {
        QStringList messages;
        m_db->scan(m_folderId, m_settings, &messages);
        QStringList lines = state(*m_db);
        lines.append(messages);
        return lines;
    }

    // Edits of the form "op:argument[>target]" from the table, several
    // joined by ";" made before one scan.
    bool applyEdit(const QString &edits)
    {
        const QStringList parts = edits.split(QLatin1Char(';'));
        return std::all_of(parts.cbegin(), parts.cend(),
                           [this](const QString &edit) { return applyOneEdit(edit); });
    }

    bool applyOneEdit(const QString &edit)
    {
        const QString op = edit.section(QLatin1Char(':'), 0, 0);
        const QString arg = edit.section(QLatin1Char(':'), 1);
        if (op == QLatin1String("scan"))
            return true;
        if (op == QLatin1String("touch"))
            return touch(arg);
        if (op == QLatin1String("add"))
            return makeFile(arg, 20000);
        if (op == QLatin1String("delete"))
            return QFile::remove(lib(arg));
        if (op == QLatin1String("truncate"))
            return QFile::resize(lib(arg), 100);
        if (op == QLatin1String("mkdir"))
            return QDir().mkpath(lib(arg));
        if (op == QLatin1String("rmdir"))
            return QDir(lib(arg)).removeRecursively();
        if (op == QLatin1String("move")) {
            const QString to = lib(arg.section(QLatin1Char('>'), 1));
            return QDir().mkpath(QFileInfo(to).absolutePath())
                && QDir().rename(lib(arg.section(QLatin1Char('>'), 0, 0)), to);
        }
        return false;
    }

    // A library as an older grouping stored it: its rows carry another
    // signature and no mark says they were grouped under the current rules,
    // and a preview it did not know as one is loose.
    void storeUnderOlderRules()
    {
        QSqlQuery age(raw(*m_db));
        // The signature is a digest of its lines: any other text stands for
        // the older one.
        QVERIFY(age.exec(QStringLiteral("UPDATE files SET settings_signature='signature of an "
                                        "older grouping'")));
        QVERIFY(age.exec(QStringLiteral("DELETE FROM grouped_folders")));
        QVERIFY(age.exec(QStringLiteral("DELETE FROM asset_files WHERE file_id IN (SELECT id FROM "
                                        "files WHERE preview_alias<>'')")));
        QVERIFY(age.exec(QStringLiteral("UPDATE assets SET preview='',preview_alias='',"
                                        "preview_source='' WHERE preview_source='Explicit "
                                        "preview'")));
    }

    // Relative paths of files of the tree as state() joins them with
    // blanks, which a path may hold too ("Outdoor HDRI/sky_8k.hdr").
    QStringList splitFiles(const QString &text) const
    {
        QStringList files;
        QString path;
        for (const QString &word : text.split(QLatin1Char(' '))) {
            path = path.isEmpty() ? word : path + QLatin1Char(' ') + word;
            if (QFileInfo(lib(path)).isFile()) {
                files.append(path);
                path.clear();
            }
        }
        return files;
    }

    // The files of an asset line of state(), relative; none for a loose file.
    QStringList filesOfLine(const QString &line) const
    {
        if (line.startsWith(QLatin1String("loose ")) || !line.contains(QStringLiteral(": ")))
            return {};
        return splitFiles(
            line.section(QStringLiteral(": "), 1).section(QStringLiteral(" @"), 0, 0));
    }

    // What the user removed, kept plainly: by removed key, the files it
    // holds. A removal hides its files while they exist, whatever key they
    // get, and its key while any of them exists; an asset made of removed
    // files alone is removed under its key, holding those files. Nothing
    // else counts as removed: a file new to a removed key is hidden with it
    // while the key is, and shows once the key's removed files are gone.
    struct Removals
    {
        QHash<QString, QSet<QString>> held; // short keys, as state() shows them
        QSet<QString> own;                  // the keys the user removed
        QSet<QString> files;                // every removed file, relative
        QSet<QString> hidden;               // the files of the assets hidden now

        void remove(const QString &key, const QStringList &of)
        {
            for (const QString &file : of) {
                held[key].insert(file);
                files.insert(file);
            }
        }
    };

    // Loose lines of hidden files dropped: a removal carried to a new key
    // leaves its files' rows unlinked, a removed key's files have none.
    QStringList withoutLooseOf(const QStringList &lines, const QSet<QString> &files) const
    {
        QStringList kept;
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("loose "))
                && files.contains(splitFiles(line.mid(6)).value(0)))
                continue;
            kept.append(line);
        }
        return kept;
    }

    // A full scan's lines as the user, with the removals made, sees them;
    // `removed` follows this scan: a removed file stays removed whether it
    // is there or not (a file made again under its name is hidden again),
    // a key the user removed hides its key for good, and an asset made of
    // removed files alone is hidden, its key not removed.
    QStringList shownWithRemovals(const QStringList &full, Removals &removed) const
    {
        // Files are compared as keys are, case folded: a removed file
        // renamed in case only (or in a folder so renamed) is the same file
        // under its new name, unless that name is a removed file itself.
        QHash<QString, QString> folded;
        for (const QString &file : tree())
            folded.insert(file.toCaseFolded(), file);
        QSet<QString> remembered;
        for (const QSet<QString> &files : std::as_const(removed.held))
            remembered.unite(files);
        removed.files.clear();
        for (auto key = removed.held.begin(); key != removed.held.end(); ++key) {
            QStringList renamed;
            for (auto it = key->begin(); it != key->end();) {
                const auto now = QFileInfo::exists(lib(*it)) ? folded.cend()
                                                             : folded.constFind(it->toCaseFolded());
                if (now == folded.cend() || remembered.contains(*now)) {
                    ++it;
                    continue;
                }
                renamed.append(*now);
                it = key->erase(it);
            }
            for (const QString &file : std::as_const(renamed))
                key->insert(file);
            removed.files.unite(*key);
        }
        removed.hidden = removed.files;
        QStringList shown;
        for (const QString &line : full) {
            const QStringList files = filesOfLine(line);
            if (files.isEmpty()) {
                shown.append(line);
                continue;
            }
            const QString key = line.section(QStringLiteral(": "), 0, 0);
            const bool allRemoved = std::all_of(files.cbegin(), files.cend(), [&](const QString &file) {
                return removed.files.contains(file);
            });
            if (allRemoved || removed.own.contains(key)) {
                for (const QString &file : files)
                    removed.hidden.insert(file);
                continue;
            }
            shown.append(line);
        }
        return withoutLooseOf(shown, removed.hidden);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Hundreds of scans: their timing lines would bury a failure.
        QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
    }
    void init() { m_libName = QStringLiteral("Lib"); }
    void cleanup()
    {
        m_db.reset();
        m_dir.reset();
    }

    // Trees in which a rescan used to lose assets, split them or change their
    // keys. Every row states the whole library after each step; each step
    // also equals a full scan, keeps the asset ids and the user's data.
    void reproductions_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("sidecar beside an HDRI family")
            << QStringList{"HDRIs/Alps/alps_4k.hdr", "HDRIs/Alps/notes.txt",
                           "HDRIs/Beach/beach_4k.hdr"}
            << QStringList{"scan", "touch:HDRIs/Alps/alps_4k.hdr",
                           "touch:HDRIs/Alps/notes.txt"}
            << QStringList{"lib|alps: HDRIs/Alps/alps_4k.hdr @",
                           "lib|beach: HDRIs/Beach/beach_4k.hdr @"};
        QTest::newRow("touching one group of a family")
            << QStringList{"HDRIs/Alps/alps_4k.hdr", "HDRIs/Alps/alps_preview.jpg",
                           "HDRIs/Beach/beach_2k.hdr", "HDRIs/Beach/beach_4k.exr",
                           "HDRIs/Previews/beach.jpg"}
            << QStringList{"touch:HDRIs/Alps/alps_4k.hdr", "touch:HDRIs/Beach/beach_2k.hdr",
                           "scan"}
            << QStringList{"lib|alps: HDRIs/Alps/alps_4k.hdr HDRIs/Alps/alps_preview.jpg @ "
                           "[HDRIs/Alps/alps_preview.jpg hdri-thumbnail Explicit preview]",
                           "lib|beach: HDRIs/Beach/beach_2k.hdr HDRIs/Beach/beach_4k.exr @"};
        QTest::newRow("HDRI download's preview picture as its radiance comes and goes")
            << QStringList{"HDRIs/Alps/alps_2k.hdr", "HDRIs/Alps/alps-preview.png"}
            << QStringList{"scan", "delete:HDRIs/Alps/alps_2k.hdr", "add:HDRIs/Alps/alps_2k.hdr",
                           "touch:HDRIs/Alps/alps-preview.png"}
            << QStringList{};
        QTest::newRow("mesh folder that is an HDRI family")
            << QStringList{"Chair/chair.fbx", "Chair/Textures/chair_basecolor.png",
                           "Chair/Textures/chair_normal.png", "Chair/HDRI/studio_2k.hdr",
                           "Chair/HDRI/notes.txt"}
            << QStringList{"scan", "touch:Chair/HDRI/studio_2k.hdr", "touch:Chair/chair.fbx"}
            << QStringList{"lib/chair|chair: Chair/Textures/chair_basecolor.png "
                           "Chair/Textures/chair_normal.png Chair/chair.fbx @Chair "
                           "[Chair/Textures/chair_basecolor.png  Base Color fallback]",
                           "lib/chair|studio: Chair/HDRI/studio_2k.hdr @Chair"};
        QTest::newRow("stray HDRI keeps its group key")
            << QStringList{"HDRIs/2k/sky_2k.hdr", "HDRIs/4k/sky_4k.exr", "HDRIs/4k/stray.png"}
            << QStringList{"touch:HDRIs/2k/sky_2k.hdr", "touch:HDRIs/4k/sky_4k.exr", "scan"}
            << QStringList{"lib|sky: HDRIs/2k/sky_2k.hdr HDRIs/4k/sky_4k.exr @",
                           "lib|stray: HDRIs/4k/stray.png @"};
        QTest::newRow("HDRI family inside a mesh folder's textures")
            << QStringList{"Lamp/lamp.fbx", "Lamp/Textures/lamp_basecolor.png",
                           "Lamp/Textures/hdri/glow_1k.hdr", "Lamp/Textures/hdri/x.bin"}
            << QStringList{"scan", "touch:Lamp/Textures/hdri/glow_1k.hdr",
                           "touch:Lamp/lamp.fbx"}
            << QStringList{"lib/lamp/textures|glow: Lamp/Textures/hdri/glow_1k.hdr @Lamp/Textures",
                           "lib/lamp|lamp: Lamp/Textures/lamp_basecolor.png Lamp/lamp.fbx @Lamp "
                           "[Lamp/Textures/lamp_basecolor.png  Base Color fallback]"};
        QTest::newRow("thumbnail made ambiguous by a new group")
            // HDRI/previews is an image folder of one sky group and a preview
            // subfolder of the other's family.
            << QStringList{"HDRI/previews/sky_4k.hdr", "HDRI/previews/sky.jpg"}
            << QStringList{"add:HDRI/studio hdri/sky_1k.hdr",
                           "delete:HDRI/studio hdri/sky_1k.hdr"}
            << QStringList{};
        QTest::newRow("USD layer folder after its USD mesh is deleted")
            << QStringList{"Car/car.usdc", "Car/car.fbx", "Car/0/paint_albedo.png"}
            << QStringList{"delete:Car/car.usdc", "scan", "add:Car/car.usdc"}
            << QStringList{};
        // A file lies in the members of two mesh folders, or is an HDRI
        // thumbnail in a mesh folder: it goes to one asset, never to both.
        QTest::newRow("mesh in the USD layer folder of a USD mesh")
            << QStringList{"Usd/Props/sun.usdc", "Usd/Props/0/wood.fbx",
                           "Usd/Props/0/wood_preview.png", "Usd/Props/0/rock_normal.png"}
            << QStringList{"scan", "touch:Usd/Props/0/wood.fbx", "touch:Usd/Props/sun.usdc",
                           "touch:Usd/Props/0/rock_normal.png"}
            << QStringList{"lib/usd/props/0|wood: Usd/Props/0/rock_normal.png "
                           "Usd/Props/0/wood.fbx Usd/Props/0/wood_preview.png @Usd/Props/0 "
                           "[Usd/Props/0/wood_preview.png preview Explicit preview]",
                           "lib/usd/props|sun: Usd/Props/sun.usdc @Usd/Props"};
        QTest::newRow("mesh in a mesh folder's textures")
            << QStringList{"Chair/chair.fbx", "Chair/chair_normal.png", "Chair/Textures/lamp.fbx",
                           "Chair/Textures/lamp_basecolor.png"}
            << QStringList{"scan", "touch:Chair/Textures/lamp_basecolor.png", "touch:Chair/chair.fbx"}
            << QStringList{"lib/chair/textures|lamp: Chair/Textures/lamp.fbx "
                           "Chair/Textures/lamp_basecolor.png @Chair/Textures "
                           "[Chair/Textures/lamp_basecolor.png  Base Color fallback]",
                           "lib/chair|chair: Chair/chair.fbx Chair/chair_normal.png @Chair"};
        QTest::newRow("HDRI thumbnail beside a mesh")
            << QStringList{"HDRIs/Alps/alps_4k.hdr", "HDRIs/Alps/alps_preview.jpg",
                           "HDRIs/Alps/rock.fbx"}
            << QStringList{"scan", "touch:HDRIs/Alps/rock.fbx", "touch:HDRIs/Alps/alps_4k.hdr"}
            << QStringList{"lib/hdris/alps|rock: HDRIs/Alps/rock.fbx @HDRIs/Alps",
                           "lib|alps: HDRIs/Alps/alps_4k.hdr HDRIs/Alps/alps_preview.jpg @ "
                           "[HDRIs/Alps/alps_preview.jpg hdri-thumbnail Explicit preview]"};
        QTest::newRow("source layout whose mesh moves away from a mesh folder")
            << QStringList{"Props/table/source/table.fbx", "Props/table/textures/table_albedo.png",
                           "Props/table/wood.fbx"}
            << QStringList{"move:Props/table/source/table.fbx>Other/table.fbx", "scan",
                           "move:Other/table.fbx>Props/table/source/table.fbx", "scan"}
            << QStringList{};
        QTest::newRow("source layout whose textures folder holds no indexed file")
            << QStringList{"Props/sky/source/sky.fbx", "Props/sky/textures/notes.txt"}
            << QStringList{"move:Props/sky/textures>Props/sky/misc",
                           "move:Props/sky/misc>Props/sky/textures"}
            << QStringList{};
        // A folder stops (or starts) being a member of a mesh folder while
        // the files in it stay as they are: a map that matched none of two
        // meshes is loose, and must become an asset of its own the moment
        // its folder no longer belongs to them.
        QTest::newRow("meshes of a mesh folder deleted")
            << QStringList{"Shelf/shelf.fbx", "Shelf/board.fbx", "Shelf/Textures/wood_normal.png"}
            << QStringList{"delete:Shelf/shelf.fbx;delete:Shelf/board.fbx",
                           "add:Shelf/shelf.fbx;add:Shelf/board.fbx"}
            << QStringList{};
        QTest::newRow("meshes of a mesh folder truncated below the threshold")
            << QStringList{"Shelf/shelf.fbx", "Shelf/board.fbx", "Shelf/Textures/wood_normal.png"}
            << QStringList{"truncate:Shelf/shelf.fbx;truncate:Shelf/board.fbx",
                           "add:Shelf/shelf.fbx;add:Shelf/board.fbx"}
            << QStringList{};
        QTest::newRow("textures folder added beside source")
            << QStringList{"Props/lamp/source/lamp.fbx", "Props/lamp/source/bulb.fbx",
                           "Props/lamp/source/Textures/glass_normal.png"}
            << QStringList{"add:Props/lamp/textures/lamp_albedo.png",
                           "delete:Props/lamp/textures/lamp_albedo.png"}
            << QStringList{};
        QTest::newRow("only USD mesh beside a layer folder deleted")
            << QStringList{"Car/car.usdc", "Car/truck.fbx", "Car/0/paint_albedo.png"}
            << QStringList{"delete:Car/car.usdc", "add:Car/car.usdc"}
            << QStringList{};
        QTest::newRow("source folder renamed")
            << QStringList{"Props/lamp/source/lamp.fbx", "Props/lamp/source/bulb.fbx",
                           "Props/lamp/textures/glass_normal.png"}
            << QStringList{"move:Props/lamp/source>Props/lamp/meshes",
                           "move:Props/lamp/meshes>Props/lamp/source"}
            << QStringList{};
        QTest::newRow("mesh folder's textures folder renamed")
            << QStringList{"Shelf/shelf.fbx", "Shelf/board.fbx", "Shelf/Textures/wood_normal.png"}
            << QStringList{"move:Shelf/Textures>Shelf/Extras", "move:Shelf/Extras>Shelf/Textures"}
            << QStringList{};
        // A folder that holds no file changes no asset: an empty case
        // variant of "textures" neither takes the maps from their mesh nor,
        // removed again, leaves anything loose.
        QTest::newRow("empty case variant of a source layout's textures")
            << QStringList{"Props/lamp/source/lamp.fbx", "Props/lamp/textures/lamp_albedo.png",
                           "Props/lamp/textures/lamp_preview.jpg"}
            << QStringList{"mkdir:Props/lamp/Textures", "rmdir:Props/lamp/Textures",
                           "mkdir:Props/lamp/Textures;touch:Props/lamp/source/lamp.fbx",
                           "rmdir:Props/lamp/Textures;touch:Props/lamp/textures/lamp_preview.jpg"}
            << QStringList{"lib/props/lamp/source|lamp: Props/lamp/source/lamp.fbx "
                           "Props/lamp/textures/lamp_albedo.png Props/lamp/textures/lamp_preview.jpg "
                           "@Props/lamp [Props/lamp/textures/lamp_preview.jpg preview Explicit preview]"};
        // A map whose number is its mesh's while meshes numbered so stand
        // beside it, a UDIM tile once they are gone or too small to count.
        QTest::newRow("maps of numbered meshes as the meshes come and go")
            << QStringList{"Scans/rock_1001.obj", "Scans/rock_1002.obj",
                           "Scans/rock_1001_albedo.png", "Scans/Textures/rock_1002_albedo.png",
                           "Scans/rock_1002_1001_normal.png"}
            << QStringList{"delete:Scans/rock_1002.obj", "add:Scans/rock_1002.obj",
                           "truncate:Scans/rock_1001.obj;truncate:Scans/rock_1002.obj",
                           "add:Scans/rock_1001.obj;add:Scans/rock_1002.obj",
                           "move:Scans/Textures>Scans/Extras", "move:Scans/Extras>Scans/Textures",
                           "touch:Scans/rock_1001_albedo.png"}
            << QStringList{};
        QTest::newRow("empty case variant of a mesh folder's textures")
            << QStringList{"Chair/chair.fbx", "Chair/Textures/chair_albedo.png"}
            << QStringList{"mkdir:Chair/textures", "touch:Chair/chair.fbx", "rmdir:Chair/textures"}
            << QStringList{"lib/chair|chair: Chair/Textures/chair_albedo.png Chair/chair.fbx "
                           "@Chair [Chair/Textures/chair_albedo.png  Base Color fallback]"};
    }

    void reproductions()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, edits);
        QFETCH(QStringList, expected);
        openLibrary();
        for (const QString &file : std::as_const(files))
            QVERIFY(makeFile(file, 20000));
        QStringList before = scanState();
        QCOMPARE(before, fullScanState());
        if (!expected.isEmpty())
            QCOMPARE(before, expected);
        markEveryAsset();
        QHash<QString, QString> ids = assetIds();
        // By asset key, every file an asset of that key has held.
        QHash<QString, QSet<QString>> everHeld;
        {
            const QHash<QString, QStringList> held = filesByAsset();
            for (auto it = held.cbegin(); it != held.cend(); ++it)
                everHeld[it.key()].unite(QSet<QString>(it->cbegin(), it->cend()));
        }
        QHash<QString, QString> data;
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            data.insert(it.key(), userData(it.key()));

        for (const QString &edit : std::as_const(edits)) {
            QVERIFY2(applyEdit(edit), qPrintable(edit));
            const QStringList after = scanState();
            QCOMPARE(after, fullScanState());
            // Rows with no fixed expectation keep what the first scan made
            // wherever the edit left the tree as it was.
            if (!expected.isEmpty())
                QCOMPARE(after, expected);
            // Keys that stay from one scan to the next keep ids and user data.
            const QHash<QString, QString> idsAfter = assetIds();
            for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
                if (!idsAfter.contains(it.key()))
                    continue;
                QCOMPARE(idsAfter.value(it.key()), it.value());
                QCOMPARE(userData(it.key()), data.value(it.key()));
            }
            markEveryAsset();
            ids = idsAfter;
            for (auto it = ids.cbegin(); it != ids.cend(); ++it)
                data.insert(it.key(), userData(it.key()));
        }
        // Every edit undone (or none made): the first scan's assets again.
        if (expected.isEmpty())
            QCOMPARE(scanState(), before);
    }

    // A library written under an older grouping is listed for a regroup;
    // the next scan regroups every folder as a full scan would, every asset
    // that keeps its key keeps its id and the user's data, and the library
    // is listed no more.
    void olderGroupingIsRedoneKeepingUserData()
    {
        openLibrary();
        const QStringList files{"Usd/Props/sun.usdc", "Usd/Props/0/wood.fbx",
                                "Usd/Props/0/wood_preview.png", "Chair/chair.fbx",
                                "Chair/Textures/chair_basecolor.png", "Rock/rock_normal.png"};
        for (const QString &file : files)
            QVERIFY(makeFile(file, 20000));
        const QStringList fresh = scanState();
        const QString current = AssetAnalyzer::settingsSignature(m_settings);
        QVERIFY(m_db->foldersToRegroup(current).isEmpty());
        markEveryAsset();
        const QHash<QString, QString> ids = assetIds();
        QHash<QString, QString> data;
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            data.insert(it.key(), userData(it.key()));
        storeUnderOlderRules();
        QVERIFY(state(*m_db) != fresh);
        QCOMPARE(m_db->foldersToRegroup(current), QList<qint64>{m_folderId});

        QCOMPARE(scanState(), fullScanState());
        QCOMPARE(state(*m_db), fresh);
        QCOMPARE(column(raw(*m_db), QStringLiteral("SELECT DISTINCT settings_signature FROM files")),
                 QStringList{current});
        QVERIFY(m_db->foldersToRegroup(current).isEmpty());
        const QHash<QString, QString> idsAfter = assetIds();
        QCOMPARE(idsAfter, ids);
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            QCOMPARE(userData(it.key()), data.value(it.key()));
        // Other analysis settings are other rules: the library is listed
        // until a scan under them has regrouped it.
        Settings other = m_settings;
        other.previewNames.append(QStringLiteral("shot"));
        QCOMPARE(m_db->foldersToRegroup(AssetAnalyzer::settingsSignature(other)),
                 QList<qint64>{m_folderId});
        // A folder whose rows were all reused is marked as well (a library
        // grouped under the current rules before the marks existed).
        QSqlQuery forget(raw(*m_db));
        QVERIFY(forget.exec(QStringLiteral("DELETE FROM grouped_folders")));
        QCOMPARE(m_db->foldersToRegroup(current), QList<qint64>{m_folderId});
        QCOMPARE(scanState(), fresh);
        QVERIFY(m_db->lastScanKeys().isEmpty());
        QVERIFY(m_db->foldersToRegroup(current).isEmpty());
    }

    // A regroup that a full disk cuts short writes nothing, leaves the
    // library listed for a regroup, and is done whole once there is room.
    // (Where no disk can be mounted to fill, a file-size limit stands in
    // for it.)
    void regroupCutByAFullDiskIsTakenUpAgain()
    {
        FullDisk disk(2048);
        openLibrary(disk.mounted() ? disk.path() : QString());
        const QStringList files{"Chair/chair.fbx", "Chair/Textures/chair_basecolor.png",
                                "Chair/chair_preview.jpg", "Rock/rock_normal.png",
                                "Rock/rock_basecolor.png", "Rock/preview.jpg"};
        for (const QString &file : files)
            QVERIFY(makeFile(file, 20000));
        const QStringList fresh = scanState();
        markEveryAsset();
        const QHash<QString, QString> ids = assetIds();
        storeUnderOlderRules();
        // The log emptied, so that the regroup's first page needs room.
        QVERIFY(m_db->checkpoint());
        const QStringList aged = state(*m_db);
        QVERIFY(aged != fresh);

        QVERIFY(disk.fill());
        QStringList messages;
        const int assets = m_db->scan(m_folderId, m_settings, &messages);
        disk.release();
        QCOMPARE(assets, 0);
        QVERIFY(!messages.isEmpty());
        QCOMPARE(state(*m_db), aged);
        const QString current = AssetAnalyzer::settingsSignature(m_settings);
        QCOMPARE(m_db->foldersToRegroup(current), QList<qint64>{m_folderId});

        QCOMPARE(scanState(), fresh);
        QVERIFY(m_db->foldersToRegroup(current).isEmpty());
        QCOMPARE(assetIds(), ids);
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            QCOMPARE(userData(it.key()), QStringLiteral("favourite,tag keeper,class props,ai"));
    }

    // Numbered meshes, the maps named after them, and tiles of their own or
    // of an unnumbered mesh, added, deleted, shrunk below the size threshold
    // and touched at random: every rescan equals a full scan, and a star
    // stays with its key.
    void numberedMeshesRescanAsAFullScan()
    {
        openLibrary();
        const QStringList files{
            "Scans/rock_1001.obj", "Scans/rock_1002.obj", "Scans/rock_1003.obj",
            "Scans/rock.obj", "Scans/statue.obj", "Scans/rock_1001_albedo.png",
            "Scans/rock_1002_albedo.png", "Scans/rock_1002_1001_albedo.png",
            "Scans/rock_1002_1002_normal.png", "Scans/rock_1001_preview.jpg",
            "Scans/rock_1003.png", "Scans/statue_1001_albedo.png",
            "Scans/statue_1002_albedo.png", "Scans/Textures/rock_1003_normal.png",
            "Scans/Textures/rock_1001.png", "Scans/Maps/rock_1004_rough.png",
            "Scans/Maps/Rock_1002_Roughness_4K.png"};
        QRandomGenerator random(20261218u);
        for (const QString &file : files) {
            if (random.bounded(3) != 0)
                QVERIFY(makeFile(file, 20000));
        }
        QCOMPARE(scanState(), fullScanState());
        for (int step = 0; step < 40; ++step) {
            QStringList edits;
            for (int n = 0, count = 1 + random.bounded(3); n < count; ++n) {
                const QString &file = files.at(random.bounded(int(files.size())));
                if (!QFileInfo::exists(lib(file)))
                    edits.append(QStringLiteral("add:") + file);
                else
                    edits.append(QStringList{"delete:", "truncate:", "touch:"}.at(random.bounded(3))
                                 + file);
            }
            const QString edit = edits.join(QLatin1Char(';'));
            markEveryAsset();
            const QHash<QString, QString> ids = assetIds();
            QVERIFY2(applyEdit(edit), qPrintable(edit));
            const QStringList after = scanState();
            QVERIFY2(after == fullScanState(),
                     qPrintable(QStringLiteral("step %1: %2").arg(step).arg(edit)));
            for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
                if (assetIds().contains(it.key()))
                    QVERIFY2(userData(it.key()).startsWith(QLatin1String("favourite")),
                             qPrintable(it.key()));
            }
        }
    }

    // Random edits of a tree of every layout the grouping knows; after each
    // rescan the rows equal a full scan of the same tree, asset ids stay and
    // the user's data stays with them. Many fixed seeds run in the suite;
    // KOLVEX_RESCAN_SEEDS=N runs N more per library name,
    // KOLVEX_RESCAN_SEED=S replays one seed (the seed of a failure is printed)
    // and KOLVEX_RESCAN_SEED_RANGE=S:N runs the seeds S to S+N-1 as a replay
    // runs one, S:N:removals their runs with removals only
    // (scripts/rescan-seeds.sh spreads a long run over processes).
    void incrementalEqualsFull_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("edits");
        QTest::addColumn<bool>("removals");
        const QStringList libraries{"Lib", "source", "textures", "My HDRIs"};
        const auto replay = [&](quint32 seed, bool removalsOnly = false) {
            for (const QString &library : libraries) {
                if (!removalsOnly)
                    QTest::addRow("%s seed %u", qPrintable(library), seed)
                        << library << seed << 80 << false;
                QTest::addRow("%s seed %u with removals", qPrintable(library), seed)
                    << library << seed << 80 << true;
            }
        };
        if (qEnvironmentVariableIsSet("KOLVEX_RESCAN_SEED")) {
            replay(qEnvironmentVariable("KOLVEX_RESCAN_SEED").toUInt());
            return;
        }
        if (qEnvironmentVariableIsSet("KOLVEX_RESCAN_SEED_RANGE")) {
            const QString range = qEnvironmentVariable("KOLVEX_RESCAN_SEED_RANGE");
            const quint32 first = range.section(u':', 0, 0).toUInt();
            const quint32 count = range.section(u':', 1, 1).toUInt();
            const bool removalsOnly = range.section(u':', 2, 2) == QLatin1String("removals");
            for (quint32 n = 0; n < count; ++n)
                replay(first + n, removalsOnly);
            return;
        }
        // Seeds a long run found failing, kept: a removal whose files are
        // all gone, after a folder's case twin was removed and the rules
        // changed (900028), or with a removed HDRI group's last file
        // (900026).
        for (const quint32 seed : {900026u, 900028u}) {
            for (const QString &library : libraries)
                QTest::addRow("%s seed %u with removals", qPrintable(library), seed)
                    << library << seed << 80 << true;
        }
        // More it found, on the library they failed on: a new set under a
        // favourite's key that none of its files stood for (HDRIs 900113,
        // 900128, 900409; a mesh 901177; 900824: a favourite whose picture
        // went loose, was moved to a folder named in another case and made
        // a set again under the same key), and a rescan differing from a
        // full scan after removals (900151 and 900292 on the plain layouts,
        // 900550), or with an HDRI group's thumbnail held back in another
        // folder when its removal lets go (900484, 900789; 901051: the
        // group's last HDR deleted, its thumbnail a picture of its own;
        // 930021: a removed set's folder renamed in case only, which keeps
        // the removal; 930032: a mesh added beside pictures a removal hides,
        // whose set took the favourite hidden with one of them).
        const QList<std::pair<QString, quint32>> found{
            {"My HDRIs", 900113u}, {"My HDRIs", 900128u}, {"Lib", 900409u}, {"Lib", 900824u},
            {"Lib", 900151u},      {"Lib", 900292u},      {"My HDRIs", 900484u},
            {"My HDRIs", 900789u}, {"Lib", 901051u},      {"My HDRIs", 901177u},
            {"Lib", 930021u},      {"Lib", 930032u}};
        for (const auto &[library, seed] : found)
            QTest::addRow("%s seed %u with removals", qPrintable(library), seed)
                << library << seed << 80 << true;
        for (const QString &library : libraries)
            QTest::addRow("%s seed %u with removals", qPrintable(library), 900550u)
                << library << 900550u << 80 << true;
        const int extra = qEnvironmentVariableIntValue("KOLVEX_RESCAN_SEEDS");
        for (int l = 0; l < libraries.size(); ++l) {
            const QString &library = libraries.at(l);
            // The plain library takes the most seeds: the layouts sit below
            // it as they do in a real library.
            const int seeds = (l == 0 ? 12 : 4) + extra;
            for (int n = 0; n < seeds; ++n) {
                const quint32 seed = 20261214u + quint32(l) * 1000u + quint32(n);
                QTest::addRow("%s seed %u", qPrintable(library), seed)
                    << library << seed << 30 << false;
            }
            // The user removes assets between the edits, and the naming
            // rules change now and then.
            for (int n = 0; n < (l == 0 ? 8 : 2) + extra; ++n) {
                const quint32 seed = 20261217u + quint32(l) * 1000u + quint32(n);
                QTest::addRow("%s seed %u with removals", qPrintable(library), seed)
                    << library << seed << 30 << true;
            }
        }
    }

    void incrementalEqualsFull()
    {
        QFETCH(QString, library);
        QFETCH(quint32, seed);
        QFETCH(int, edits);
        QFETCH(bool, removals);
        m_libName = library;
        openLibrary();
        QRandomGenerator random(seed);
        const auto pick = [&random](const QStringList &list) {
            return list.at(int(random.bounded(quint32(list.size()))));
        };

        // With names whose bare-named pictures are read as their sets' only
        // beside the sets' maps (a map word, a preview word, a channel word
        // inside an id).
        const QStringList names{"sky",        "sun",      "chair",         "table",
                                "wood",       "rock",     "speed_bump",    "hero_rock",
                                "MetalPlates006"};
        // Folder names a rename or a new folder takes: the layouts' own names,
        // their case variants, and plain ones.
        const QStringList folderNames{"Textures", "textures", "TEXTURES", "Texture", "Maps",
                                      "source", "Source", "meshes", "Previews", "thumbs",
                                      "HDRIs", "Outdoor HDRI", "0", "Models", "Sky", "Chair",
                                      "misc", ".hidden"};
        const qint64 big = 20000;
        // The files of one kit of a layout for the name n, as a download or
        // an artist's folder holds them. A mesh folder holds two meshes and a
        // map that matches neither (a loose file); a source layout has case
        // variants of both its folders and a member folder of its own.
        const auto kit = [&](int kind, const QString &n) -> QList<QPair<QString, qint64>> {
            switch (kind) {
            case 0: // an HDRI family: groups by stem, thumbnails beside them
                    // or in a preview folder of the family
                return {{QStringLiteral("HDRIs/%1/%1_2k.hdr").arg(n), big},
                        {QStringLiteral("HDRIs/%1/%1_4k.exr").arg(n), big},
                        {QStringLiteral("HDRIs/%1/%1_preview.jpg").arg(n), big},
                        {QStringLiteral("HDRIs/Previews/%1.jpg").arg(n), big},
                        {QStringLiteral("Outdoor HDRI/%1_8k.hdr").arg(n), big},
                        {QStringLiteral("Previews/%1_small.jpg").arg(n), big},
                        {QStringLiteral("HDRIs/%1/props/%1.obj").arg(n), big}};
            case 1: // a mesh folder with member folders
                return {{QStringLiteral("Models/%1/%1.fbx").arg(n), big},
                        {QStringLiteral("Models/%1/%1_LOD1.fbx").arg(n), big},
                        {QStringLiteral("Models/%1/board.fbx").arg(n), big},
                        {QStringLiteral("Models/%1/Textures/%1_basecolor.png").arg(n), big},
                        {QStringLiteral("Models/%1/textures/%1_normal.png").arg(n), big},
                        {QStringLiteral("Models/%1/Maps/%1_roughness.png").arg(n), big},
                        {QStringLiteral("Models/%1/Textures/wood_normal.png").arg(n), big},
                        {QStringLiteral("Models/%1/Textures/%1_preview.png").arg(n), big},
                        {QStringLiteral("Models/%1/%1_render.jpg").arg(n), big},
                        {QStringLiteral("Models/%1/hdri/%1_1k.hdr").arg(n), big}};
            case 2: // a source layout
                return {{QStringLiteral("Props/%1/source/%1.fbx").arg(n), big},
                        {QStringLiteral("Props/%1/source/bulb.fbx").arg(n), big},
                        {QStringLiteral("Props/%1/Source/%1_lod1.fbx").arg(n), big},
                        {QStringLiteral("Props/%1/textures/%1_albedo.png").arg(n), big},
                        {QStringLiteral("Props/%1/Textures/%1_normal.png").arg(n), big},
                        {QStringLiteral("Props/%1/source/Textures/glass_normal.png").arg(n), big},
                        {QStringLiteral("Props/%1/textures/notes.txt").arg(n), 300}};
            case 3: // a texture set, UDIM tiles, a folder differing in case
                return {{QStringLiteral("Materials/%1/%1_basecolor.png").arg(n), big},
                        {QStringLiteral("Materials/%1/%1_roughness.png").arg(n), big},
                        {QStringLiteral("Materials/%1/preview.jpg").arg(n), big},
                        {QStringLiteral("Materials/%1/%1_basecolor.%2.png")
                             .arg(n)
                             .arg(1001 + random.bounded(3)),
                         big},
                        {QStringLiteral("materials/%1/%1_normal.png").arg(n), big},
                        {QStringLiteral("Materials/%1/%1_ao.png").arg(n), 100},
                        {QStringLiteral("Materials/%1/%1.png").arg(n), big}};
            case 4: // USD meshes with their layer folder "0", a mesh beside
                    // them and one in the layer folder
                return {{QStringLiteral("Usd/%1/%1.usdc").arg(n), big},
                        {QStringLiteral("Usd/%1/truck.fbx").arg(n), big},
                        {QStringLiteral("Usd/%1/0/%1_albedo.png").arg(n), big},
                        {QStringLiteral("Usd/%1/0/paint_albedo.png").arg(n), big},
                        {QStringLiteral("Usd/%1/0/wood.fbx").arg(n), big}};
            case 5: // meshes of several names in one folder
                return {{QStringLiteral("Shelf/%1.fbx").arg(n), big},
                        {QStringLiteral("Shelf/Textures/%1_normal.png").arg(n), big},
                        {QStringLiteral("Shelf/Maps/oak_basecolor.png"), big},
                        {QStringLiteral("Shelf/board.fbx"), big},
                        {QStringLiteral("Shelf/%1.png").arg(n), big}};
            default: // loose and small files; a map in the library folder
                     // itself, whose key an HDRI group of the library
                     // folder's family shares
                return {{QStringLiteral("Loose/%1_ao.png").arg(n), 100},
                        {QStringLiteral("Loose/%1_preview.jpg").arg(n), big},
                        {QStringLiteral("Loose/%1_basecolor.png").arg(n), big},
                        {QStringLiteral("Loose/%1.png").arg(n), big},
                        {QStringLiteral("%1_basecolor.png").arg(n), big}};
            }
        };
        constexpr int kKits = 7;
        const auto sidecarName = [&](const QString &n) {
            switch (random.bounded(3)) {
            case 0: return QStringLiteral("notes.txt");
            case 1: return n + QStringLiteral(".bin");
            default: return n + QStringLiteral(".mtl");
            }
        };
        const auto inFolder = [](const QString &folder, const QString &name) {
            return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
        };
        const auto isMesh = [](const QString &path) {
            return QStringList{"fbx", "obj", "usdc"}.contains(QFileInfo(path).suffix());
        };

        // One kit of each layout to start from.
        for (int k = 0; k < kKits; ++k) {
            const QString n = pick(names);
            for (const auto &[path, size] : kit(k, n)) {
                if (random.bounded(10) < 8)
                    QVERIFY(makeFile(path, size));
            }
        }
        QStringList log;
        QStringList previous = scanState();
        QCOMPARE(previous, fullScanState());
        markEveryAsset();
        QHash<QString, QString> ids = assetIds();
        // By asset key, every file an asset of that key has held.
        QHash<QString, QSet<QString>> everHeld;
        {
            const QHash<QString, QStringList> held = filesByAsset();
            for (auto it = held.cbegin(); it != held.cend(); ++it)
                everHeld[it.key()].unite(QSet<QString>(it->cbegin(), it->cend()));
        }

        // The plain account of the user's removals (see shownWithRemovals).
        Removals removed;
        // Rule sets a change of rules picks from: each splits some sets.
        const QList<Settings> rules = [] {
            QList<Settings> sets(5, AssetAnalyzer::defaultSettings());
            sets[1].channelAliases[QStringLiteral("roughness")].removeAll(QStringLiteral("rough"));
            sets[2].channelAliases[QStringLiteral("roughness")].removeAll(QStringLiteral("roughness"));
            sets[3].channelAliases[QStringLiteral("base_color")].removeAll(QStringLiteral("basecolor"));
            sets[4].previewNames.removeAll(QStringLiteral("preview"));
            return sets;
        }();

        for (int step = 0; step < edits; ++step) {
            const int removalDraw = removals ? int(random.bounded(10)) : -1;
            if (removalDraw >= 0 && removalDraw < 3 && !previous.isEmpty()) {
                // The user removes a shown asset.
                const QString line = pick(previous);
                if (!line.startsWith(QLatin1String("loose "))) {
                    const QString key = line.section(QStringLiteral(": "), 0, 0);
                    QVERIFY(m_db->removeAsset(longKey(key)));
                    removed.remove(key, filesOfLine(line));
                    removed.own.insert(key);
                    // Made again once its files are gone, the key names a
                    // new asset, with nothing the user gave the old one.
                    ids.remove(longKey(key));
                    log.append(QStringLiteral("remove ") + key);
                }
            }
            // Every asset is a favourite here: wherever its files go, the
            // asset that holds one of them after the rescan is one too.
            const QHash<QString, QStringList> heldBefore = filesByAsset();
            const QStringList files = tree();
            const QStringList dirs = folders();
            QStringList subfolders = dirs;
            subfolders.removeAll(QString());
            // Meshes and their folders, which most changes of role start from.
            QStringList meshes;
            for (const QString &file : files) {
                if (isMesh(file))
                    meshes.append(file);
            }
            QStringList meshFolders;
            for (const QString &mesh : std::as_const(meshes)) {
                const QString folder = QFileInfo(mesh).path();
                if (folder != QLatin1String(".") && !meshFolders.contains(folder))
                    meshFolders.append(folder);
            }
            QString edit;
            const int op = files.size() > 120 ? (random.bounded(2) ? 3 : 14)
                                              : int(random.bounded(20));
            // Removed files, in a fixed order: edits made on them and around
            // them are what may bring them back.
            // The removed files there now (a removal keeps those away too).
            QStringList removedFiles(removed.files.cbegin(), removed.files.cend());
            removedFiles.removeIf([this](const QString &file) { return !QFileInfo::exists(lib(file)); });
            removedFiles.sort();
            QStringList meshesNearRemoved;
            for (const QString &mesh : std::as_const(meshes)) {
                const QString folder = QFileInfo(mesh).path();
                const bool near = std::any_of(removedFiles.cbegin(), removedFiles.cend(), [&](const QString &file) {
                    return folder == QLatin1String(".") || file.startsWith(folder + QLatin1Char('/'));
                });
                if (near)
                    meshesNearRemoved.append(mesh);
            }
            if (removalDraw == 3) {
                const int set = int(random.bounded(quint32(rules.size())));
                edit = QStringLiteral("rules %1").arg(set);
                m_settings = rules.at(set);
            } else if (removalDraw == 4 && !removedFiles.isEmpty()) {
                const QString file = pick(removedFiles);
                edit = QStringLiteral("touch removed ") + file;
                QVERIFY(touch(file));
            } else if (removalDraw == 5 && !meshesNearRemoved.isEmpty()) {
                const QString mesh = pick(meshesNearRemoved);
                edit = QStringLiteral("delete mesh near removed ") + mesh;
                QVERIFY(QFile::remove(lib(mesh)));
            } else if (files.isEmpty() || op <= 1) {
                // A few files of one kit at once, as an unpacked download.
                edit = QStringLiteral("add");
                const QString n = pick(names);
                const auto files = kit(int(random.bounded(kKits)), n);
                for (int k = int(random.bounded(3)); k >= 0; --k) {
                    const auto [path, size] = files.at(int(random.bounded(quint32(files.size()))));
                    edit += QLatin1Char(' ') + path;
                    QVERIFY(makeFile(path, size));
                }
            } else if (op == 2) {
                const QString file = pick(files);
                edit = QStringLiteral("touch ") + file;
                QVERIFY(touch(file));
            } else if (op <= 4) {
                const QString file = !meshes.isEmpty() && random.bounded(2) ? pick(meshes) : pick(files);
                edit = QStringLiteral("delete ") + file;
                QVERIFY(QFile::remove(lib(file)));
            } else if (op == 5) {
                const QString file = pick(files);
                const QString folder = QFileInfo(file).path();
                const QString to = inFolder(folder == QLatin1String(".") ? QString() : folder,
                                            pick(names) + QLatin1Char('_')
                                                + pick({"4k", "basecolor", "preview", "lod1"})
                                                + QLatin1Char('.') + QFileInfo(file).suffix());
                edit = QStringLiteral("rename ") + file + QStringLiteral(" > ") + to;
                if (!QFileInfo::exists(lib(to)))
                    QVERIFY(QDir().rename(lib(file), lib(to)));
            } else if (op == 6) {
                const QString path = inFolder(pick(dirs), sidecarName(pick(names)));
                edit = QStringLiteral("sidecar ") + path;
                if (QFileInfo::exists(lib(path)))
                    QVERIFY(QFile::remove(lib(path)));
                else
                    QVERIFY(makeFile(path, 300));
            } else if (op == 7) {
                const QString file = pick(files);
                const QString to = inFolder(pick(dirs), QFileInfo(file).fileName());
                edit = QStringLiteral("move ") + file + QStringLiteral(" > ") + to;
                if (!QFileInfo::exists(lib(to)))
                    QVERIFY(QDir().rename(lib(file), lib(to)));
            } else if (op <= 9) {
                if (subfolders.isEmpty())
                    continue;
                // Most often a folder of meshes, or one beside or below it.
                QString folder = pick(subfolders);
                if (!meshFolders.isEmpty() && random.bounded(3)) {
                    const QString meshFolder = pick(meshFolders);
                    const QStringList near = subfolders.filter(
                        QRegularExpression(QStringLiteral("^%1(/[^/]+)?$")
                                               .arg(QRegularExpression::escape(
                                                   QFileInfo(meshFolder).path() == QLatin1String(".")
                                                       ? meshFolder
                                                       : QFileInfo(meshFolder).path()))));
                    if (!near.isEmpty())
                        folder = pick(near);
                }
                const QString to = QFileInfo(folder).path() + QLatin1Char('/') + pick(folderNames);
                edit = QStringLiteral("rename folder ") + folder + QStringLiteral(" > ") + to;
                if (!QFileInfo::exists(lib(to)))
                    QVERIFY(QDir().rename(lib(folder), lib(to)));
            } else if (op == 10) {
                const QString path = inFolder(pick(dirs), pick(names)
                                                  + pick({"_2k.hdr", "_preview.jpg", ".fbx",
                                                          "_normal.png", ".usdc"}));
                edit = QStringLiteral("add ") + path;
                QVERIFY(makeFile(path, big));
            } else if (op <= 12) {
                // A mesh or a map shrunk below the size threshold, or grown
                // back above it.
                const QString file = !meshes.isEmpty() && random.bounded(3) ? pick(meshes) : pick(files);
                const bool small = QFileInfo(lib(file)).size() <= m_settings.sizeThreshold;
                edit = (small ? QStringLiteral("grow ") : QStringLiteral("truncate ")) + file;
                QVERIFY(QFile::resize(lib(file), small ? big : 100));
            } else if (op == 13) {
                // An empty folder, named like a layout's own folders.
                const QString folder = inFolder(pick(dirs), pick(folderNames));
                edit = QStringLiteral("make empty folder ") + folder;
                QVERIFY(QDir().mkpath(lib(folder)));
            } else if (op == 14) {
                if (subfolders.isEmpty())
                    continue;
                const QString folder = pick(subfolders);
                edit = QStringLiteral("remove folder ") + folder;
                QVERIFY(QDir(lib(folder)).removeRecursively());
            } else if (op == 16 && !meshFolders.isEmpty()) {
                // The meshes of a folder deleted, or shrunk below the size
                // threshold, its maps kept: its member folders then belong
                // to no mesh.
                const QString folder = pick(meshFolders);
                const bool truncate = random.bounded(2);
                edit = (truncate ? QStringLiteral("truncate the meshes of ")
                                 : QStringLiteral("delete the meshes of "))
                    + folder;
                for (const QString &mesh : std::as_const(meshes)) {
                    if (QFileInfo(mesh).path() != folder)
                        continue;
                    if (truncate)
                        QVERIFY(QFile::resize(lib(mesh), 100));
                    else
                        QVERIFY(QFile::remove(lib(mesh)));
                }
            } else if (op <= 16) {
                // A folder emptied of its files, its subfolders kept: most
                // often a folder of meshes, whose member folders then
                // belong to no mesh.
                const QString folder = !meshFolders.isEmpty() && random.bounded(3)
                    ? pick(meshFolders)
                    : pick(dirs);
                edit = QStringLiteral("empty folder ") + folder;
                const QFileInfoList entries = QDir(lib(folder)).entryInfoList(QDir::Files);
                for (const QFileInfo &entry : entries)
                    QVERIFY(QFile::remove(entry.filePath()));
            } else if (op == 17) {
                // A folder moved elsewhere in the library.
                if (subfolders.isEmpty())
                    continue;
                const QString folder = pick(subfolders);
                const QString to = inFolder(pick(dirs), QFileInfo(folder).fileName());
                edit = QStringLiteral("move folder ") + folder + QStringLiteral(" > ") + to;
                if (!QFileInfo::exists(lib(to)) && !to.startsWith(folder + QLatin1Char('/')))
                    QVERIFY(QDir().rename(lib(folder), lib(to)));
            } else {
                // Only the order the folders list their entries in changes:
                // entries moved out and back (an undo, a restore from the
                // trash, an unpacked copy) list elsewhere, names, sizes and
                // times stay. A rescan must still equal a full scan.
                const QString aside = m_dir->filePath(QStringLiteral("aside"));
                QVERIFY(QDir().mkpath(aside));
                QStringList moved;
                if (op == 18) {
                    for (const QString &file : files) {
                        if (random.bounded(8) == 0)
                            moved.append(file);
                    }
                } else {
                    // A quarter of the folders, deepest first, so that no
                    // moved folder holds another.
                    QStringList deepest = subfolders;
                    std::sort(deepest.begin(), deepest.end(), [](const QString &a, const QString &b) {
                        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
                    });
                    for (const QString &folder : std::as_const(deepest)) {
                        const bool inMoved = std::any_of(moved.cbegin(), moved.cend(), [&](const QString &m) {
                            return folder.startsWith(m + QLatin1Char('/')) || m.startsWith(folder + QLatin1Char('/'));
                        });
                        if (!inMoved && random.bounded(4) == 0)
                            moved.append(folder);
                    }
                }
                edit = (op == 18 ? QStringLiteral("files out and back: ")
                                 : QStringLiteral("folders out and back: "))
                    + moved.join(QStringLiteral(", "));
                for (int n = 0; n < moved.size(); ++n)
                    QVERIFY(QDir().rename(lib(moved.at(n)), aside + QStringLiteral("/%1").arg(n)));
                for (int n = 0; n < moved.size(); ++n)
                    QVERIFY(QDir().rename(aside + QStringLiteral("/%1").arg(n), lib(moved.at(n))));
            }
            // A library folder found empty is taken for an unplugged drive
            // (its assets are kept): the tree never ends up empty.
            if (tree().isEmpty()) {
                const auto [path, size] = kit(int(random.bounded(kKits)), pick(names)).first();
                edit += QStringLiteral("; add ") + path;
                QVERIFY(makeFile(path, size));
            }
            log.append(edit);

            QStringList incremental = scanState();
            QStringList full = fullScanState();
            if (removals) {
                full = shownWithRemovals(full, removed);
                incremental = withoutLooseOf(incremental, removed.hidden);
                // What the rescan shows of the removed files, read directly.
                for (const QString &line : std::as_const(incremental)) {
                    const QStringList held = filesOfLine(line);
                    const bool allRemoved = !held.isEmpty()
                        && std::all_of(held.cbegin(), held.cend(), [&](const QString &file) {
                               return removed.files.contains(file);
                           });
                    if (allRemoved)
                        qWarning("seed %u, step %d: removed files shown: %s", seed, step,
                                 qPrintable(line));
                }
            }
            if (incremental != full) {
                qWarning("seed %u, step %d; edits so far:\n  %s", seed, step,
                         qPrintable(log.join(QStringLiteral("\n  "))));
                qWarning("before:\n  %s", qPrintable(previous.join(QStringLiteral("\n  "))));
                if (removals) {
                    QStringList records;
                    for (const QString &record :
                         column(raw(*m_db),
                                QStringLiteral("SELECT asset_key||' '||path FROM "
                                               "removed_asset_files ORDER BY 1")))
                        records.append(shortKey(record.section(u' ', 0, 0)) + u' '
                                       + relative(record.section(u' ', 1)));
                    for (const QString &key :
                         column(raw(*m_db),
                                QStringLiteral("SELECT asset_key FROM asset_exclusions WHERE "
                                               "asset_key NOT IN (SELECT asset_key FROM "
                                               "removed_asset_files) ORDER BY 1")))
                        records.append(shortKey(key) + QStringLiteral(" (no file)"));
                    qWarning("removals remembered:\n  %s",
                             qPrintable(records.join(QStringLiteral("\n  "))));
                }
                for (const QString &line : incremental) {
                    if (!full.contains(line))
                        qWarning("only incremental: %s", qPrintable(line));
                }
                for (const QString &line : full) {
                    if (!incremental.contains(line))
                        qWarning("only full:        %s", qPrintable(line));
                }
                QFAIL(qPrintable(QStringLiteral("incremental scan differs from a full scan "
                                                "(seed %1, step %2)")
                                     .arg(seed)
                                     .arg(step)));
            }
            const QHash<QString, QString> idsAfter = assetIds();
            for (auto it = idsAfter.cbegin(); it != idsAfter.cend(); ++it) {
                const auto before = ids.constFind(it.key());
                if (before == ids.constEnd())
                    continue;
                QVERIFY2(*before == it.value(),
                         qPrintable(QStringLiteral("seed %1 step %2: %3 changed its id")
                                        .arg(seed)
                                        .arg(step)
                                        .arg(it.key())));
                // A key that stayed keeps everything the user gave it.
                if (userData(it.key()) != QLatin1String("favourite,tag keeper,class props,ai"))
                    qWarning("edits so far:\n  %s", qPrintable(log.join(QStringLiteral("\n  "))));
                QVERIFY2(userData(it.key())
                             == QLatin1String("favourite,tag keeper,class props,ai"),
                         qPrintable(QStringLiteral("seed %1 step %2: %3 lost %4")
                                        .arg(seed)
                                        .arg(step)
                                        .arg(it.key(), userData(it.key()))));
            }
            {
                const QHash<QString, QStringList> heldAfter = filesByAsset();
                QHash<QString, QStringList> holders;
                for (auto it = heldAfter.cbegin(); it != heldAfter.cend(); ++it) {
                    for (const QString &path : *it)
                        holders[path].append(it.key());
                }
                const QStringList favourites =
                    column(raw(*m_db), QStringLiteral("SELECT asset_key FROM favorites"));
                for (auto it = heldBefore.cbegin(); it != heldBefore.cend(); ++it) {
                    QStringList now;
                    for (const QString &path : *it)
                        now.append(holders.value(path));
                    const bool favourite = now.isEmpty()
                        || std::any_of(now.cbegin(), now.cend(), [&](const QString &key) {
                               return favourites.contains(key);
                           });
                    QVERIFY2(favourite,
                             qPrintable(QStringLiteral("seed %1 step %2: the favourite %3 went "
                                                       "with its files to %4, not a favourite")
                                            .arg(seed)
                                            .arg(step)
                                            .arg(it.key(), now.join(QStringLiteral(", ")))));
                }
            }
            // A set new with this scan is a favourite when its key is one
            // that was starred (by the user, or by a scan that carried a
            // star there), whatever its files; otherwise only when it holds
            // a file that was in an asset before (its rows followed it) or
            // one its key held in an earlier scan (the same asset back).
            {
                const QHash<QString, QStringList> heldAfter = filesByAsset();
                QSet<QString> heldBeforeFiles;
                for (const QStringList &paths : heldBefore)
                    heldBeforeFiles.unite(QSet<QString>(paths.cbegin(), paths.cend()));
                const QStringList favourites =
                    column(raw(*m_db), QStringLiteral("SELECT asset_key FROM favorites"));
                for (auto it = heldAfter.cbegin(); it != heldAfter.cend(); ++it) {
                    // The key rule: a key the user starred is a favourite
                    // whenever an asset of it is shown.
                    QVERIFY2(!m_ownMarks.contains(it.key()) || favourites.contains(it.key()),
                             qPrintable(QStringLiteral("seed %1 step %2: %3, starred by the "
                                                       "user, is no favourite")
                                            .arg(seed)
                                            .arg(step)
                                            .arg(shortKey(it.key()))));
                    if (ids.contains(it.key()) || !favourites.contains(it.key())
                        || m_ownMarks.contains(it.key()))
                        continue;
                    const QSet<QString> own = everHeld.value(it.key());
                    const bool followed = std::any_of(it->cbegin(), it->cend(), [&](const QString &path) {
                        return heldBeforeFiles.contains(path) || own.contains(path);
                    });
                    if (!followed) {
                        qWarning("edits so far:\n  %s", qPrintable(log.join(QStringLiteral("\n  "))));
                        qWarning("before:\n  %s", qPrintable(previous.join(QStringLiteral("\n  "))));
                    }
                    QVERIFY2(followed,
                             qPrintable(QStringLiteral("seed %1 step %2: the new set %3 (%4) took "
                                                       "a favourite none of its files had")
                                            .arg(seed)
                                            .arg(step)
                                            .arg(shortKey(it.key()),
                                                 it->join(QStringLiteral(", ")))));
                }
                for (auto it = heldAfter.cbegin(); it != heldAfter.cend(); ++it)
                    everHeld[it.key()].unite(QSet<QString>(it->cbegin(), it->cend()));
            }
            // A favourite a scan carried to a key is a plain row of it: from
            // now on the key is starred as if by the user.
            for (const QString &key :
                 column(raw(*m_db), QStringLiteral("SELECT asset_key FROM favorites")))
                m_ownMarks.insert(key);
            // New assets get the same marks, so later steps check them too.
            const bool unmarked = std::any_of(idsAfter.keyBegin(), idsAfter.keyEnd(),
                                              [&](const QString &key) {
                                                  return !ids.contains(key);
                                              });
            if (unmarked)
                markEveryAsset();
            ids = assetIds();
            previous = incremental;
        }
    }
};

QTEST_GUILESS_MAIN(TestRescan)
#include "tst_rescan.moc"
