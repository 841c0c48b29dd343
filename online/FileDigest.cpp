/*
 * Streams a file through MD5 in pieces of 1 MiB and returns the digest as hexadecimal text; each
 * early exit returns a null text, so a digest of half a file cannot pass for a result.
 */
#include "online/FileDigest.h"

#include <QCryptographicHash>
#include <QFile>

QString md5HexOfFile(const QString &path, const std::atomic_bool *cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return {};
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            return {};
        if (read == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), read));
    }
    return QString::fromLatin1(hash.result().toHex());
}
