#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A statement on SQLite's own handle that takes its values a row at a time
// and runs once per `rowsPerRun` rows: an INSERT of many rows per execution
// opens its cursors and finds its place in each table once, not once per row,
// which is most of what a one-row insert costs beyond the row itself.
//
// Values are kept until the run, then bound without copying: a null text as
// NULL, other texts as text, numbers as 64-bit integers (as Qt binds them).
// Error texts read as Qt's own for the same failure.
class SqliteRowStatement
{
public:
    // The values of up to one run's rows, kept for the run. Holds no SQLite
    // state: another thread may fill one while the statement runs another.
    class Rows
    {
    public:
        Rows(int columns, int rows);

        // The values of one row, in column order.
        void add(qint64 value);
        void add(const QString &text);
        // Whole rows added so far.
        int count() const { return int(m_filled / m_columns); }
        bool isFull() const { return m_filled == qsizetype(m_values.size()); }
        void clear();

    private:
        friend class SqliteRowStatement;
        enum class Kind : quint8 { Null, Number, Ascii, Utf16 };
        struct Value
        {
            Kind kind = Kind::Null;
            qint64 number = 0; // or the text's offset in m_bytes
            qint64 size = 0;   // the text's size in bytes
        };

        int m_columns;
        std::vector<Value> m_values;
        qsizetype m_filled = 0;
        // The rows' texts one after another, narrowed to one byte a unit
        // where they are ASCII (the same bytes in UTF-8), else as they are in
        // UTF-16; bound where they lie once the run starts.
        std::vector<char> m_bytes;
        size_t m_used = 0;
    };

    // A statement of one row per run: `sql` as written, `columns` values.
    SqliteRowStatement(sqlite3 *db, QByteArray sql, int columns);
    // An INSERT of `rowsPerRun` rows per run: `insertHead` ends in VALUES and
    // gets the rows' placeholders appended. Fewer rows than that (the last
    // ones) run through a one-row statement of the same head.
    SqliteRowStatement(sqlite3 *db, QByteArray insertHead, int columns, int rowsPerRun);
    ~SqliteRowStatement();
    SqliteRowStatement(const SqliteRowStatement &) = delete;
    SqliteRowStatement &operator=(const SqliteRowStatement &) = delete;

    bool prepare(QString *error);

    // Rows sized for this statement's runs.
    Rows makeRows() const { return Rows(m_columns, m_rowsPerRun); }
    int rowsPerRun() const { return m_rowsPerRun; }
    // Runs the whole rows of `rows` (a full run at once, fewer one by one)
    // and empties it.
    bool run(Rows &rows, QString *error);

    // The values of one row, in column order, then endRow().
    void add(qint64 value) { m_rows.add(value); }
    void add(const QString &text) { m_rows.add(text); }
    // Ends a row; runs the statement once `rowsPerRun` rows are waiting.
    bool endRow(QString *error);
    // Runs the rows still waiting.
    bool flush(QString *error);
    // Lets go of the prepared statements (before a commit).
    void finish();

    // `head` (ending in VALUES) followed by `rows` placeholder groups of
    // `columns` values each.
    static QByteArray rowsStatement(const QByteArray &head, int columns, int rows);

private:
    bool prepareOne(sqlite3_stmt **statement, const QByteArray &sql, QString *error);
    bool step(sqlite3_stmt *statement, const Rows &rows, qsizetype first, int count,
              QString *error);
    QString failure(const char *what) const;

    sqlite3 *m_db;
    QByteArray m_sql;    // the statement of a full run
    QByteArray m_oneRow; // the statement of one row; empty when runs are one row
    int m_columns;
    int m_rowsPerRun;
    sqlite3_stmt *m_statement = nullptr;
    sqlite3_stmt *m_oneRowStatement = nullptr;
    Rows m_rows;
};
