#include "library/SqliteHandle.h"
#include "library/SqliteRowStatement.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

const QString kConnection = QStringLiteral("rowstatement");

// One row's values: a number and texts of every kind the scan binds.
struct Row
{
    qint64 number;
    QString a;
    QString b;
};

// Texts that take each way through the binding: null, empty, ASCII short and
// past the eight units narrowed at a time, non-ASCII at the front, inside
// the first eight units, past them and in the tail, a surrogate pair, and a
// text long enough to grow the buffer while a run's rows are gathered.
const QList<QString> &texts()
{
    static const QList<QString> values{
        QString(),
        QStringLiteral(""),
        QStringLiteral("png"),
        QStringLiteral("/library/Materials/Wood/Wood_00001_BaseColor_2K.png"),
        QStringLiteral("é"),
        QStringLiteral("abcé"),
        QStringLiteral("abcdefghijklmnopé"),
        QStringLiteral("abcdefghijklmnopqrsé"),
        QStringLiteral("/library/木材/wood.png"),
        QStringLiteral("stone_\U0001F600_normal.png"),
        QStringLiteral("\u00ff\u0100"),
        QString(QStringLiteral("long/").repeated(3000)) + QStringLiteral("ü"),
        QString(QStringLiteral("ascii").repeated(4000)),
    };
    return values;
}

QList<Row> rows(int count)
{
    QList<Row> result;
    const QList<QString> &values = texts();
    for (int i = 0; i < count; ++i) {
        const qint64 number = i % 3 == 0 ? -1 : i % 3 == 1 ? qint64(1) << 40 : i;
        result.append({number, values.at(i % values.size()),
                       values.at((i * 7 + 3) % values.size())});
    }
    return result;
}

} // namespace

class TestSqliteRowStatement : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QSqlDatabase db() const { return QSqlDatabase::database(kConnection, false); }

    bool exec(const QString &sql) const
    {
        QSqlQuery query(db());
        if (!query.exec(sql)) {
            qWarning() << sql << query.lastError();
            return false;
        }
        return true;
    }

    // Every row of a table as SQLite holds it: type and bytes of each value.
    QStringList stored(const QString &table) const
    {
        QStringList result;
        QSqlQuery query(db());
        if (!query.exec(QStringLiteral("SELECT rowid,typeof(n),n,typeof(a),hex(a),typeof(b),"
                                       "hex(b) FROM %1 ORDER BY rowid")
                            .arg(table)))
            return {QStringLiteral("query failed: ") + query.lastError().text()};
        while (query.next()) {
            QStringList columns;
            for (int c = 0; c < 7; ++c)
                columns.append(query.value(c).toString());
            result.append(columns.join(QLatin1Char(' ')));
        }
        return result;
    }

    // The same rows through Qt's own binding, one statement per row: what
    // the rows written through the handle must equal.
    bool insertThroughQt(const QList<Row> &values) const
    {
        QSqlQuery insert(db());
        if (!insert.prepare(QStringLiteral("INSERT INTO expected(n,a,b) VALUES(?,?,?)")))
            return false;
        for (const Row &row : values) {
            insert.bindValue(0, row.number);
            insert.bindValue(1, row.a);
            insert.bindValue(2, row.b);
            if (!insert.exec())
                return false;
        }
        return true;
    }

private slots:
    void init()
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        connection.setDatabaseName(m_dir.filePath(QStringLiteral("rows.sqlite3")));
        QVERIFY(connection.open());
        QVERIFY(sqliteHandle(db()));
        for (const QString &table : {QStringLiteral("actual"), QStringLiteral("expected")}) {
            QVERIFY(exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table)));
            QVERIFY(exec(QStringLiteral("CREATE TABLE %1(n INTEGER,a TEXT,b TEXT)").arg(table)));
        }
    }

    void cleanup()
    {
        {
            QSqlDatabase connection = db();
            connection.close();
        }
        QSqlDatabase::removeDatabase(kConnection);
    }

    // Rows run many at a time, the rows left over one at a time: either way
    // each value is stored as Qt's binding stores it, and the rows in order.
    void rowsEqualQtsBinding_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("rowsPerRun");
        QTest::newRow("none") << 0 << 4;
        QTest::newRow("fewer than a run") << 3 << 4;
        QTest::newRow("one full run") << 4 << 4;
        QTest::newRow("runs and leftovers") << 39 << 4;
        QTest::newRow("one row a run") << 27 << 1;
        QTest::newRow("every text in one run") << 30 << 50;
    }

    void rowsEqualQtsBinding()
    {
        QFETCH(int, rows);
        QFETCH(int, rowsPerRun);
        const QList<Row> values = ::rows(rows);
        QVERIFY(insertThroughQt(values));
        SqliteRowStatement insert(sqliteHandle(db()), "INSERT INTO actual(n,a,b) VALUES", 3,
                                  rowsPerRun);
        QString error;
        QVERIFY2(insert.prepare(&error), qPrintable(error));
        for (const Row &row : values) {
            insert.add(row.number);
            insert.add(row.a);
            insert.add(row.b);
            QVERIFY2(insert.endRow(&error), qPrintable(error));
        }
        QVERIFY2(insert.flush(&error), qPrintable(error));
        // A second flush has nothing left to write.
        QVERIFY2(insert.flush(&error), qPrintable(error));
        insert.finish();
        const QStringList expected = stored(QStringLiteral("expected"));
        QCOMPARE(expected.size(), rows);
        QCOMPARE(stored(QStringLiteral("actual")), expected);
    }

    // A statement written whole (an update) runs once per row.
    void wholeStatementRunsPerRow()
    {
        QVERIFY(exec(QStringLiteral("INSERT INTO actual(n,a,b) VALUES(1,'x','y'),(2,'x','y')")));
        SqliteRowStatement update(sqliteHandle(db()), "UPDATE actual SET a=?,b=? WHERE n=?", 3);
        QString error;
        QVERIFY2(update.prepare(&error), qPrintable(error));
        // An empty text as the very first value stays an empty text, before
        // the texts' buffer has ever been grown.
        update.add(QStringLiteral(""));
        update.add(QString());
        update.add(qint64(1));
        QVERIFY2(update.endRow(&error), qPrintable(error));
        QCOMPARE(sqlite3_changes(sqliteHandle(db())), 1);
        update.add(QStringLiteral("é"));
        update.add(QString());
        update.add(qint64(2));
        QVERIFY2(update.endRow(&error), qPrintable(error));
        QCOMPARE(sqlite3_changes(sqliteHandle(db())), 1);
        update.finish();
        QCOMPARE(stored(QStringLiteral("actual")),
                 (QStringList{QStringLiteral("1 integer 1 text  null "),
                              QStringLiteral("2 integer 2 text C3A9 null ")}));
    }

    // A failing row fails its run, in a full run as in the leftovers, with
    // SQLite's reason and Qt's wording; the rows of the runs before it stay
    // written (the caller's transaction decides what becomes of them).
    void failureReportsSqlitesReason_data()
    {
        QTest::addColumn<int>("duplicateRow");
        QTest::addColumn<int>("rowsWritten");
        QTest::newRow("in a full run") << 5 << 4;
        QTest::newRow("in the leftovers") << 9 << 9;
    }

    void failureReportsSqlitesReason()
    {
        QFETCH(int, duplicateRow);
        QFETCH(int, rowsWritten);
        QVERIFY(exec(QStringLiteral("CREATE UNIQUE INDEX actual_n ON actual(n)")));
        SqliteRowStatement insert(sqliteHandle(db()), "INSERT INTO actual(n,a,b) VALUES", 3, 4);
        QString error;
        QVERIFY2(insert.prepare(&error), qPrintable(error));
        bool ok = true;
        for (int i = 0; i < 11 && ok; ++i) {
            insert.add(qint64(i == duplicateRow ? 1000 : 1000 + i));
            insert.add(QStringLiteral("a"));
            insert.add(QStringLiteral("b"));
            ok = insert.endRow(&error);
        }
        if (ok)
            ok = insert.flush(&error);
        QVERIFY(!ok);
        QVERIFY2(error.contains(QLatin1String("UNIQUE constraint failed")), qPrintable(error));
        QVERIFY2(error.endsWith(QLatin1String("Unable to fetch row")), qPrintable(error));
        insert.finish();
        QCOMPARE(stored(QStringLiteral("actual")).size(), rowsWritten);
    }

    void prepareFailureReportsSqlitesReason()
    {
        SqliteRowStatement insert(sqliteHandle(db()), "INSERT INTO missing(n) VALUES", 1, 8);
        QString error;
        QVERIFY(!insert.prepare(&error));
        QVERIFY2(error.contains(QLatin1String("no such table: missing")), qPrintable(error));
        QVERIFY2(error.endsWith(QLatin1String("Unable to execute statement")), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestSqliteRowStatement)
#include "tst_sqliterowstatement.moc"
