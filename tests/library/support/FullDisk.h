#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <csignal>

#include <sys/mount.h>
#include <sys/resource.h>

// A folder whose disk a test can fill: a small tmpfs mounted on a temporary
// folder (CI runs as root, which may mount one). Where mounting is not
// allowed, mounted() is false and fill() makes writes fail another way: a
// file-size limit on the process, so any file grown past a few bytes fails
// to write as it would on a full disk (with "File too large" rather than
// "No space left on device").
class FullDisk
{
public:
    explicit FullDisk(int kib = 256)
    {
        const QByteArray options = "size=" + QByteArray::number(kib) + "k";
        m_mounted = m_dir.isValid()
                    && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0,
                               options.constData())
                           == 0;
    }
    ~FullDisk()
    {
        release();
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }

    // Takes what room is left; writes fail from now on.
    bool fill()
    {
        if (!m_mounted) {
            if (m_limited)
                return true;
            std::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &m_savedLimit);
            rlimit tight = m_savedLimit;
            tight.rlim_cur = 16;
            m_limited = ::setrlimit(RLIMIT_FSIZE, &tight) == 0;
            return m_limited;
        }
        QFile filler(QDir(m_dir.path()).filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        return true;
    }

    // Gives the room back.
    void release()
    {
        if (m_limited) {
            ::setrlimit(RLIMIT_FSIZE, &m_savedLimit);
            m_limited = false;
        }
        if (m_mounted)
            QFile::remove(QDir(m_dir.path()).filePath(QStringLiteral("filler")));
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    bool m_limited = false;
    rlimit m_savedLimit{};
};
