#include "library/Database.h"
#include "library/FileRowEncoder.h"
#include "library/SqliteHandle.h"

#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A file record with every column distinct per row, some texts null or
// empty, some not ASCII.
IndexedFile fileNumber(int i)
{
    IndexedFile file;
    file.folder = QStringLiteral("/lib/folder%1").arg(i / 9);
    file.name = (i % 11 == 0 ? QStringLiteral("näme%1.png") : QStringLiteral("name%1.png")).arg(i);
    file.path = file.folder + QLatin1Char('/') + file.name;
    file.extension = QStringLiteral("png");
    file.type = i % 3 ? QStringLiteral("Texture") : QStringLiteral("Mesh");
    file.channel = i % 4 ? QString() : QStringLiteral("Base Color");
    file.alias = i % 5 ? QStringLiteral("") : QStringLiteral("albedo");
    file.previewAlias = i % 7 ? QString() : QStringLiteral("preview");
    file.packed = i % 2 ? QString() : QStringLiteral("ARM");
    file.packedChannels = i % 2 ? QString() : QStringLiteral("R: AO · G: Roughness");
    file.normalVariant = i % 6 ? QString() : QStringLiteral("GL");
    file.lod = i % 3 - 1;
    file.udim = i % 2 ? -1 : 1001 + i % 4;
    file.size = 4096 + i;
    file.assetKey = QStringLiteral("/lib/folder%1|asset%2").arg(i / 9).arg(i / 3);
    file.modified = 1700000000000 + i;
    file.settingsSignature = QStringLiteral("sig");
    return file;
}

// One stored row as text, NULL told apart from an empty text.
QString rowText(const QSqlQuery &query, int columns)
{
    QStringList values;
    for (int c = 0; c < columns; ++c) {
        const QVariant value = query.value(c);
        values.append(value.isNull() ? QStringLiteral("<null>") : value.toString());
    }
    return values.join(QLatin1Char('|'));
}

} // namespace

class TestFileRowEncoder : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Database> m_db;

    QSqlDatabase connection() const { return QSqlDatabase::database(m_db->connectionName()); }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_db = std::make_unique<Database>(m_dir->filePath(QStringLiteral("kolvex.sqlite3")));
        QString error;
        QVERIFY2(m_db->open(&error), qPrintable(error));
    }

    void cleanup()
    {
        m_db.reset();
        m_dir.reset();
    }

    // The rows come in the files' order, ids counted up from the first,
    // whether the files fill no run, part of one, whole runs, or far more
    // runs than are encoded ahead; stored, each equals the same row inserted
    // through Qt.
    void rowsInOrderWithTheirIds_data()
    {
        QTest::addColumn<int>("files");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("part of a run") << 7;
        QTest::newRow("one run") << 50;
        QTest::newRow("a run and one") << 51;
        QTest::newRow("many runs") << 5003;
    }

    void rowsInOrderWithTheirIds()
    {
        QFETCH(int, files);
        const qint64 firstId = 1000;
        const qint64 folderId = 7;
        QList<IndexedFile> records;
        for (int i = 0; i < files; ++i)
            records.append(fileNumber(i));
        std::vector<const IndexedFile *> ordered;
        for (const IndexedFile &file : std::as_const(records))
            ordered.push_back(&file);

        QSqlDatabase db = connection();
        QVERIFY(db.transaction());
        QString error;
        {
            SqliteRowStatement insert(sqliteHandle(db), FileRowEncoder::insertHead(),
                                      FileRowEncoder::kColumns, 50);
            QVERIFY2(insert.prepare(&error), qPrintable(error));
            FileRowEncoder encoder(std::move(ordered), firstId, folderId, insert);
            int runs = 0;
            while (SqliteRowStatement::Rows *rows = encoder.next()) {
                QVERIFY(rows->count() == 50 || rows->count() == files % 50);
                const bool ran = insert.run(*rows, &error);
                encoder.done(rows);
                QVERIFY2(ran, qPrintable(error));
                ++runs;
            }
            QCOMPARE(runs, files / 50 + (files % 50 || files == 0 ? 1 : 0));
            QVERIFY(!encoder.next());
        }
        // The same rows through Qt's binding, one by one, ids shifted.
        {
            QSqlQuery insert(db);
            QVERIFY(insert.prepare(QString::fromLatin1(FileRowEncoder::insertHead())
                                   + QStringLiteral("(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")));
            for (int i = 0; i < files; ++i) {
                const IndexedFile &f = records.at(i);
                const QVariantList values{
                    firstId + files + 1000 + i, folderId, f.path, f.name, f.folder, f.extension,
                    f.type, f.channel, f.alias, f.previewAlias, f.packed, f.packedChannels,
                    f.normalVariant, f.lod, f.udim, f.size, f.assetKey, f.modified,
                    f.settingsSignature};
                for (int v = 0; v < values.size(); ++v)
                    insert.bindValue(v, values.at(v));
                QVERIFY(insert.exec());
            }
        }
        QVERIFY(db.commit());

        const QString columns = QStringLiteral(
            "folder_id,path,name,folder,ext,type,channel,alias,preview_alias,packed,"
            "packed_channels,normal_variant,lod,udim,size,key,modified,settings_signature");
        // Qt's rows start this far above the encoded ones.
        const qint64 shift = firstId + files + 1000;
        QSqlQuery encoded(db);
        QVERIFY(encoded.prepare(
            QStringLiteral("SELECT id,%1 FROM files WHERE id<? ORDER BY id").arg(columns)));
        encoded.addBindValue(shift);
        QVERIFY(encoded.exec());
        QSqlQuery expected(db);
        QVERIFY(expected.prepare(
            QStringLiteral("SELECT id,%1 FROM files WHERE id>=? ORDER BY id").arg(columns)));
        expected.addBindValue(shift);
        QVERIFY(expected.exec());
        for (int i = 0; i < files; ++i) {
            QVERIFY(encoded.next());
            QVERIFY(expected.next());
            QCOMPARE(encoded.value(0).toLongLong(), firstId + i);
            QCOMPARE(rowText(encoded, 19).section(QLatin1Char('|'), 1),
                     rowText(expected, 19).section(QLatin1Char('|'), 1));
        }
        QVERIFY(!encoded.next());
        QVERIFY(!expected.next());
    }

    // A writer that stops early (its run failed) ends the encoder without
    // waiting for the rest, whether the encoder is ahead or not.
    void stoppingEarlyEndsTheEncoder_data()
    {
        QTest::addColumn<int>("runsTaken");
        QTest::newRow("before the first run") << 0;
        QTest::newRow("after a few runs") << 3;
        QTest::newRow("after more runs than wait ahead") << 60;
    }

    void stoppingEarlyEndsTheEncoder()
    {
        QFETCH(int, runsTaken);
        QList<IndexedFile> records;
        for (int i = 0; i < 20000; ++i)
            records.append(fileNumber(i));
        std::vector<const IndexedFile *> ordered;
        for (const IndexedFile &file : std::as_const(records))
            ordered.push_back(&file);
        SqliteRowStatement statement(sqliteHandle(connection()), FileRowEncoder::insertHead(),
                                     FileRowEncoder::kColumns, 50);
        FileRowEncoder encoder(std::move(ordered), 1, 1, statement);
        for (int i = 0; i < runsTaken; ++i) {
            SqliteRowStatement::Rows *rows = encoder.next();
            QVERIFY(rows);
            QCOMPARE(rows->count(), 50);
            encoder.done(rows);
        }
    }
};

QTEST_GUILESS_MAIN(TestFileRowEncoder)
#include "tst_filerowencoder.moc"
