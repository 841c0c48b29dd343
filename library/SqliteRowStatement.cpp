#include "library/SqliteRowStatement.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

#include <sqlite3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Copies `size` UTF-16 units to one byte each and says whether all of them
// were ASCII, in which case `narrow` holds the text's UTF-8.
bool narrowAscii(const char16_t *units, qsizetype size, char *narrow)
{
    char16_t any = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight units at a time: a bound row carries a few hundred of them.
    __m128i anyWide = _mm_setzero_si128();
    for (; i + 8 <= size; i += 8) {
        const __m128i wide = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        anyWide = _mm_or_si128(anyWide, wide);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(narrow + i), _mm_packus_epi16(wide, wide));
    }
    alignas(16) char16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), anyWide);
    for (char16_t lane : lanes)
        any |= lane;
#endif
    for (; i < size; ++i) {
        any |= units[i];
        narrow[i] = char(units[i]);
    }
    return any < 0x80;
}

} // namespace

SqliteRowStatement::Rows::Rows(int columns, int rows)
    : m_columns(columns)
    , m_values(size_t(columns) * size_t(rows))
{
}

void SqliteRowStatement::Rows::add(qint64 value)
{
    Value &slot = m_values[size_t(m_filled++)];
    slot.kind = Kind::Number;
    slot.number = value;
}

void SqliteRowStatement::Rows::add(const QString &text)
{
    Value &slot = m_values[size_t(m_filled++)];
    if (text.isNull()) {
        slot.kind = Kind::Null;
        return;
    }
    // One buffer for every text of the rows: no allocation per value once it
    // has grown, and no conversion inside SQLite.
    const qsizetype size = text.size();
    const size_t offset = m_used;
    const size_t room = offset + size_t(size) * sizeof(char16_t);
    if (room > m_bytes.size())
        m_bytes.resize(std::max(room, 2 * m_bytes.size()));
    char *const at = m_bytes.data() + offset;
    // constData(), not utf16(): a text made from a literal has no writable
    // copy, and utf16() would make one, for every bound value.
    const auto *units = reinterpret_cast<const char16_t *>(text.constData());
    slot.number = qint64(offset);
    if (narrowAscii(units, size, at)) {
        slot.kind = Kind::Ascii;
        slot.size = size;
        m_used = offset + size_t(size);
    } else {
        slot.kind = Kind::Utf16;
        slot.size = size * qsizetype(sizeof(char16_t));
        std::memcpy(at, units, size_t(slot.size));
        m_used = room;
    }
}

void SqliteRowStatement::Rows::clear()
{
    m_filled = 0;
    m_used = 0;
}

SqliteRowStatement::SqliteRowStatement(sqlite3 *db, QByteArray sql, int columns)
    : m_db(db)
    , m_sql(std::move(sql))
    , m_columns(columns)
    , m_rowsPerRun(1)
    , m_rows(columns, 1)
{
}

SqliteRowStatement::SqliteRowStatement(sqlite3 *db, QByteArray insertHead, int columns,
                                       int rowsPerRun)
    : m_db(db)
    , m_sql(rowsStatement(insertHead, columns, rowsPerRun))
    , m_oneRow(rowsPerRun > 1 ? rowsStatement(insertHead, columns, 1) : QByteArray())
    , m_columns(columns)
    , m_rowsPerRun(rowsPerRun)
    , m_rows(columns, rowsPerRun)
{
}

SqliteRowStatement::~SqliteRowStatement()
{
    finish();
}

QByteArray SqliteRowStatement::rowsStatement(const QByteArray &head, int columns, int rows)
{
    QByteArray row("(?");
    for (int c = 1; c < columns; ++c)
        row.append(",?");
    row.append(')');
    QByteArray sql = head;
    sql.reserve(head.size() + rows * (row.size() + 1));
    for (int r = 0; r < rows; ++r) {
        if (r)
            sql.append(',');
        sql.append(row);
    }
    return sql;
}

bool SqliteRowStatement::prepareOne(sqlite3_stmt **statement, const QByteArray &sql,
                                    QString *error)
{
    if (sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), statement, nullptr)
        == SQLITE_OK)
        return true;
    *error = failure("Unable to execute statement");
    return false;
}

bool SqliteRowStatement::prepare(QString *error)
{
    return prepareOne(&m_statement, m_sql, error);
}

bool SqliteRowStatement::endRow(QString *error)
{
    return !m_rows.isFull() || run(m_rows, error);
}

bool SqliteRowStatement::flush(QString *error)
{
    return run(m_rows, error);
}

bool SqliteRowStatement::run(Rows &rows, QString *error)
{
    const int count = rows.count();
    bool ok = true;
    if (count == m_rowsPerRun) {
        ok = step(m_statement, rows, 0, count, error);
    } else if (count > 0) {
        ok = m_oneRowStatement || prepareOne(&m_oneRowStatement, m_oneRow, error);
        // The rows' texts stay where they are until the last one has run.
        for (int r = 0; ok && r < count; ++r)
            ok = step(m_oneRowStatement, rows, qsizetype(r) * m_columns, 1, error);
    }
    rows.clear();
    return ok;
}

bool SqliteRowStatement::step(sqlite3_stmt *statement, const Rows &rows, qsizetype first,
                              int count, QString *error)
{
    // A buffer never grown has no data at all, and SQLite binds a null
    // pointer as NULL: empty texts point at an empty string instead.
    const char *const bytes = rows.m_bytes.empty() ? "" : rows.m_bytes.data();
    const Rows::Value *const values = rows.m_values.data() + first;
    const int bound = count * m_columns;
    for (int i = 0; i < bound; ++i) {
        const Rows::Value &value = values[i];
        switch (value.kind) {
        case Rows::Kind::Null:
            sqlite3_bind_null(statement, i + 1);
            break;
        case Rows::Kind::Number:
            sqlite3_bind_int64(statement, i + 1, value.number);
            break;
        case Rows::Kind::Ascii:
            sqlite3_bind_text(statement, i + 1, bytes + value.number, int(value.size),
                              SQLITE_STATIC);
            break;
        case Rows::Kind::Utf16:
            sqlite3_bind_text16(statement, i + 1, bytes + value.number, int(value.size),
                                SQLITE_STATIC);
            break;
        }
    }
    const int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (result == SQLITE_DONE || result == SQLITE_ROW)
        return true;
    *error = failure("Unable to fetch row");
    return false;
}

void SqliteRowStatement::finish()
{
    sqlite3_finalize(m_statement);
    sqlite3_finalize(m_oneRowStatement);
    m_statement = nullptr;
    m_oneRowStatement = nullptr;
}

QString SqliteRowStatement::failure(const char *what) const
{
    return QString::fromUtf8(sqlite3_errmsg(m_db)) + QLatin1Char(' ')
        + QCoreApplication::translate("QSQLiteResult", what);
}
