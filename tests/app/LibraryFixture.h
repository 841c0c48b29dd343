#pragma once

// A small real library for the controller tests: a temporary HOME (the
// controller's database lives under it in QStandardPaths test mode) and a
// generated folder tree scanned into the library database.

#include "LogCapture.h"
#include "app/AppController.h"
#include "app/TaxonomySynchronization.h"
#include "library/AssetAnalyzer.h"
#include "library/Database.h"
#include "library/Taxonomy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

struct LibraryFixture
{
    std::unique_ptr<QTemporaryDir> home;

    static void initApplication()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    }

    // A fresh home, so the library and the settings start empty.
    bool makeHome()
    {
        home = std::make_unique<QTemporaryDir>();
        if (!home->isValid())
            return false;
        qputenv("HOME", home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home->path() + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home->path() + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (home->path() + QStringLiteral("/.cache")).toLocal8Bit());
        // QSettings keeps the first store path it computed; point it at this home.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           home->path() + QStringLiteral("/.config"));
        return true;
    }

    QString libraryPath(const QString &name = QStringLiteral("Lib")) const
    {
        return home->filePath(name);
    }

    static bool writeFile(const QString &path, qint64 size = 20000)
    {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'x')) == size;
    }

    // A texture set of rocks, a chair mesh with two LODs and textures, and an
    // HDRI of a sunset sky.
    bool writeTree(const QString &root) const
    {
        const QStringList files{
            QStringLiteral("Rock/rock_wall_BaseColor_2K.png"),
            QStringLiteral("Rock/rock_wall_Normal_2K.png"),
            QStringLiteral("Rock/rock_wall_ARM_2K.png"),
            QStringLiteral("Chair/wooden_chair_LOD0.fbx"),
            QStringLiteral("Chair/wooden_chair_LOD1.fbx"),
            QStringLiteral("Sky/sunset_sky_4k.hdr"),
        };
        for (const QString &file : files) {
            if (!writeFile(root + QLatin1Char('/') + file))
                return false;
        }
        return true;
    }

    // Adds and scans `root` through its own connection; with `classify` the
    // assets get their derived tags and classifications as after a scan batch.
    static bool scanInto(const QString &root, bool classify = true, QSet<QString> *keys = nullptr)
    {
        Database database(AppController::databasePath());
        QString error;
        if (!database.open(&error)) {
            qWarning() << error;
            return false;
        }
        // As the controller's scan worker does: waits for a write lock
        // (the start-up upkeep of a controller under test) rather than fail.
        database.setBusyTimeout(AppController::kWorkerBusyTimeoutMs);
        const qint64 folderId = database.addFolder(root, &error);
        if (folderId == 0) {
            qWarning() << error;
            return false;
        }
        QStringList messages;
        database.scan(folderId, AssetAnalyzer::defaultSettings(), &messages);
        if (!messages.isEmpty())
            qWarning() << messages;
        QSet<QString> all;
        for (const AssetSummary &asset : database.assets())
            all.insert(asset.key);
        if (keys)
            *keys = all;
        if (!classify)
            return true;
        const Taxonomy taxonomy = Taxonomy::load(QStringLiteral(":/config/taxonomy.json"));
        QStringList syncMessages;
        if (!synchronizeTaxonomyForKeys(database, taxonomy, all, &syncMessages)) {
            qWarning() << syncMessages;
            return false;
        }
        return true;
    }

    static bool execOnLibrary(const QString &sql, const QVariantList &values = {})
    {
        Database database(AppController::databasePath());
        if (!database.open())
            return false;
        QSqlQuery query(QSqlDatabase::database(database.connectionName(), false));
        query.prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        return query.exec();
    }

    // The number the library answers `sql` (a count) with; -1 when it
    // cannot be read.
    static int countOnLibrary(const QString &sql, const QVariantList &values = {})
    {
        Database database(AppController::databasePath());
        if (!database.open())
            return -1;
        QSqlQuery query(QSqlDatabase::database(database.connectionName(), false));
        if (!query.prepare(sql))
            return -1;
        for (const QVariant &value : values)
            query.addBindValue(value);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }

    // Whether the asset `key` is a favourite (1) or not (0) in the library.
    static int favouritesOf(const QString &key)
    {
        return countOnLibrary(QStringLiteral("SELECT COUNT(*) FROM favorites WHERE asset_key=?"),
                              {key});
    }

    // How many of the asset `key`'s tags named `normalized` the user gave.
    static int userTagsOf(const QString &key, const QString &normalized)
    {
        return countOnLibrary(QStringLiteral("SELECT COUNT(*) FROM asset_tags JOIN tags ON "
                                             "tags.id=asset_tags.tag_id WHERE asset_key=? AND "
                                             "source='user' AND normalized_name=?"),
                              {key, normalized});
    }

    static AssetSummary assetNamed(const QList<AssetSummary> &assets, const QString &fragment)
    {
        for (const AssetSummary &asset : assets) {
            if (asset.name.contains(fragment, Qt::CaseInsensitive))
                return asset;
        }
        return {};
    }
};

// Collects the start-up trace lines logged while it lives.
class TraceCapture : public LogCapture
{
public:
    TraceCapture() : LogCapture(QStringLiteral("[Startup]")) {}
};
