#pragma once

// TestZipWriter: builds ZIP archives for extraction tests with minizip's
// writer, honest or hostile. An entry is stored or deflated normally, or in
// raw mode, where the central directory declares whatever size and CRC-32
// the test gives (lying headers, bombs without the bytes).
//
//     TestZipWriter zip;
//     zip.add("maps/a.png", bytes);                      // deflated
//     zip.add("x", bytes).stored();                       // stored
//     zip.add("big", "tiny").declare(2147483648LL, 0);    // raw, lying
//     zip.add("link", "target").unixMode(0120777);        // a symlink entry
//     QVERIFY(zip.write(path));

#include <QByteArray>
#include <QList>
#include <QString>

class TestZipWriter
{
public:
    struct Entry
    {
        QByteArray name;
        QByteArray data;
        bool deflate = true;
        bool raw = false;
        qint64 declaredSize = -1;
        quint32 declaredCrc = 0;
        quint32 mode = 0; // Unix mode; 0 leaves the entry DOS-made
        bool zip64 = false;

        Entry &stored() { deflate = false; return *this; }
        Entry &declare(qint64 size, quint32 crc) { raw = true; deflate = false; declaredSize = size; declaredCrc = crc; return *this; }
        Entry &unixMode(quint32 value) { mode = value; return *this; }
        Entry &forceZip64() { zip64 = true; return *this; }
    };

    Entry &add(const QByteArray &name, const QByteArray &data = QByteArray());
    bool write(const QString &path) const;

    QList<Entry> entries;
};
