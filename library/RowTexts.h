#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <sqlite3.h>

#include <cstring>

// Texts of stored rows straight from SQLite's UTF-8, without its conversion
// to UTF-16 per value: ASCII widens in one pass, anything else decodes as
// UTF-8 as SQLite would. Texts that repeat from row to row (folders, kinds,
// channels, signatures) are looked up by their bytes and shared; one equal to
// the column's previous value is shared without hashing. NULL reads as a null
// text, as through Qt.
class RowTexts
{
public:
    // The most columns a statement read through it may have.
    static constexpr int kColumns = 17;

    explicit RowTexts(sqlite3_stmt *statement)
        : m_statement(statement)
    {
    }

    QString text(int column) const
    {
        const char *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        if (!bytes)
            return QString();
        return decode(bytes, sqlite3_column_bytes(m_statement, column));
    }

    QString shared(int column)
    {
        const char *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        if (!bytes)
            return QString();
        const int size = sqlite3_column_bytes(m_statement, column);
        if (size == 0)
            return QString(QLatin1String(""));
        Last &last = m_last[column];
        if (last.bytes.size() == size && memcmp(last.bytes.constData(), bytes, size_t(size)) == 0)
            return last.value;
        const QByteArray key = QByteArray::fromRawData(bytes, size);
        auto it = m_pool.constFind(key);
        if (it == m_pool.constEnd())
            it = m_pool.insert(QByteArray(bytes, size), decode(bytes, size));
        last.bytes = it.key();
        last.value = *it;
        return last.value;
    }

private:
    static QString decode(const char *bytes, int size)
    {
        for (int i = 0; i < size; ++i) {
            if (static_cast<unsigned char>(bytes[i]) >= 0x80)
                return QString::fromUtf8(bytes, size);
        }
        return QString::fromLatin1(bytes, size);
    }

    struct Last
    {
        QByteArray bytes;
        QString value;
    };

    sqlite3_stmt *m_statement;
    QHash<QByteArray, QString> m_pool;
    Last m_last[kColumns];
};
