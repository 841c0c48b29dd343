// The memory of failed thumbnail imports: what it answers while the files are
// unchanged, what makes it forget, and that its cache files are read as the
// untrusted input they are (damaged, swapped or oversized entries are no answer).
#include "preview/PreviewThumbnailCache.h"
#include "preview/PreviewThumbnailFailureMemory.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using Memory = PreviewThumbnailFailureMemory;
using Stamp = PreviewThumbnailKeyMemory::Stamp;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

QString entryFile(const QByteArray &signature)
{
    return Memory::folder() + QLatin1Char('/') + QString::fromLatin1(signature.toHex())
           + QStringLiteral(".failed");
}

} // namespace

class PreviewThumbnailFailureMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid() && m_work.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
        qunsetenv("XDG_CACHE_HOME");
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    }

    void init()
    {
        QDir(PreviewThumbnailCache::cacheDirectory()).removeRecursively();
        m_mesh = m_work.filePath(QStringLiteral("crate.obj"));
        m_texture = m_work.filePath(QStringLiteral("crate_color.png"));
        QVERIFY(writeFile(m_mesh, "not a mesh\n"));
        QVERIFY(writeFile(m_texture, "texture"));
        m_signature = QByteArray(32, '\x5a');
    }

    // Remembered failures answer until one of their files changes or the import
    // would run under other limits; forgetting is for good.
    void answersWhileTheFilesStayTheSame()
    {
        QVERIFY(Memory::remember(m_signature, entry()));
        QVERIFY(Memory::folder().startsWith(PreviewThumbnailCache::cacheDirectory()));
        QCOMPARE(recalled(m_signature, m_limits), kError);
        // Another request is another entry.
        QCOMPARE(recalled(QByteArray(32, '\x11'), m_limits), kNone);

        // Larger limits may let the import through.
        MeshImportLimits larger = m_limits;
        larger.memoryBytes *= 2;
        QCOMPARE(recalled(m_signature, larger), kNone);

        // A texture touched, then the mesh rewritten: tried again each time.
        QVERIFY(setModified(m_texture, QDateTime::currentDateTimeUtc().addSecs(-3600)));
        QCOMPARE(recalled(m_signature, m_limits), kNone);
        QVERIFY(Memory::remember(m_signature, entry()));
        QCOMPARE(recalled(m_signature, m_limits), kError);
        QVERIFY(writeFile(m_mesh, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
        QCOMPARE(recalled(m_signature, m_limits), kNone);
        // A file that went away no longer matches either.
        QVERIFY(Memory::remember(m_signature, entry()));
        QVERIFY(QFile::remove(m_texture));
        QCOMPARE(recalled(m_signature, m_limits), kNone);

        QVERIFY(writeFile(m_texture, "texture"));
        QVERIFY(Memory::remember(m_signature, entry()));
        QVERIFY(Memory::forget(m_signature));
        QVERIFY(!QFileInfo::exists(entryFile(m_signature)));
        QCOMPARE(recalled(m_signature, m_limits), kNone);
        QVERIFY(Memory::forget(m_signature)); // nothing left to forget
    }

    void refusesWhatCannotBeAnEntry()
    {
        Memory::Entry empty = entry();
        empty.error.clear();
        QVERIFY(!Memory::remember(m_signature, empty));
        Memory::Entry unstamped = entry();
        unstamped.stamps.clear();
        QVERIFY(!Memory::remember(m_signature, unstamped));
        QVERIFY(!Memory::remember(QByteArray(), entry()));
        QVERIFY(!QFileInfo::exists(entryFile(m_signature)));
    }

    // Each row damages a sound entry file one way; none of them is an answer,
    // and reading them neither crashes nor hangs.
    void damagedEntriesAreNoAnswer_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("empty file") << QStringLiteral("empty");
        QTest::newRow("cut short") << QStringLiteral("truncate");
        QTest::newRow("bytes after the end") << QStringLiteral("append");
        QTest::newRow("other magic") << QStringLiteral("magic");
        QTest::newRow("other format version") << QStringLiteral("version");
        QTest::newRow("another request's entry") << QStringLiteral("signature");
        QTest::newRow("huge stamp count") << QStringLiteral("count");
        QTest::newRow("larger than any entry") << QStringLiteral("oversize");
        QTest::newRow("a folder in its place") << QStringLiteral("folder");
    }

    void damagedEntriesAreNoAnswer()
    {
        QFETCH(QString, damage);
        QVERIFY(Memory::remember(m_signature, entry()));
        const QString path = entryFile(m_signature);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        QVERIFY(bytes.size() > 16);

        if (damage == QLatin1String("empty")) {
            bytes.clear();
        } else if (damage == QLatin1String("truncate")) {
            bytes.chop(6);
        } else if (damage == QLatin1String("append")) {
            bytes.append("extra");
        } else if (damage == QLatin1String("magic")) {
            bytes[0] = char(bytes.at(0) ^ 0x55);
        } else if (damage == QLatin1String("version")) {
            bytes[7] = char(bytes.at(7) + 1);
        } else if (damage == QLatin1String("signature")) {
            // The entry written for another request, under this one's name.
            const QByteArray other(32, '\x22');
            QVERIFY(Memory::remember(other, entry()));
            QFile moved(entryFile(other));
            QVERIFY(moved.open(QIODevice::ReadOnly));
            bytes = moved.readAll();
        } else if (damage == QLatin1String("count")) {
            // Magic, version, the signature (length and bytes), the error text
            // (length and UTF-16), the three limits: then the stamp count.
            const qsizetype countAt = 4 + 4 + 4 + 32 + 4 + kError.size() * 2 + 8 + 4 + 4;
            QDataStream patch(&bytes, QIODevice::ReadWrite);
            patch.device()->seek(countAt);
            patch << quint32(0x7fffffff);
        } else if (damage == QLatin1String("oversize")) {
            bytes.append(QByteArray(int(Memory::MaxEntryBytes), 'x'));
        }
        if (damage == QLatin1String("folder")) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(writeFile(path, bytes));
        }
        QCOMPARE(recalled(m_signature, m_limits), kNone);
    }

    // Written whole or not at all: a failed write leaves the previous entry.
    void rewritesReplaceTheWholeEntry()
    {
        QVERIFY(Memory::remember(m_signature, entry()));
        Memory::Entry other = entry();
        other.error = QStringLiteral("Unable to import mesh file: the import process crashed (signal SIGSEGV).");
        QVERIFY(Memory::remember(m_signature, other));
        QCOMPARE(recalled(m_signature, m_limits), other.error);
        // No stray temporary files beside the entries.
        QCOMPARE(QDir(Memory::folder()).entryList(QDir::Files).size(), 1);
    }

private:
    // The remembered text, or kNone.
    static QString recalled(const QByteArray &signature, const MeshImportLimits &limits)
    {
        return Memory::recall(signature, limits).value_or(kNone);
    }

    Memory::Entry entry() const
    {
        return {kError, m_limits,
                {PreviewThumbnailKeyMemory::stampOf(m_mesh), PreviewThumbnailKeyMemory::stampOf(m_texture)}};
    }

    static inline const QString kNone = QStringLiteral("(nothing remembered)");
    const QString kError = QStringLiteral("Unable to import mesh file: no triangles.");
    QTemporaryDir m_home;
    QTemporaryDir m_work;
    QString m_mesh;
    QString m_texture;
    QByteArray m_signature;
    MeshImportLimits m_limits;
};

QTEST_GUILESS_MAIN(PreviewThumbnailFailureMemoryTest)
#include "tst_previewthumbnailfailurememory.moc"
