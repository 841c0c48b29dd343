/*
 * Queues entries in memory and writes them in that order through minizip. Each entry's flags
 * choose its method, raw mode, origin and zip64.
 */
#include "TestZipWriter.h"

#include <QFile>

#include <minizip/zip.h>
#include <zlib.h>

// The reference points into the list, so set the entry up at once: the next add may move it.
TestZipWriter::Entry &TestZipWriter::add(const QByteArray &name, const QByteArray &data)
{
    Entry entry;
    entry.name = name;
    entry.data = data;
    entries.append(entry);
    return entries.last();
}

bool TestZipWriter::write(const QString &path) const
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const Entry &entry : entries) {
        zip_fileinfo info {};
        // The Unix mode belongs in the upper 16 bits, and readers look at it when the high byte of
        // madeBy is 3.
        info.external_fa = entry.mode ? uLong(entry.mode) << 16 : 0;
        const uLong madeBy = entry.mode ? (3u << 8) | 20 : 20;
        // Folder entries are stored: deflating nothing still makes bytes.
        const int method = entry.deflate && !entry.name.endsWith('/') ? Z_DEFLATED : 0;
        if (zipOpenNewFileInZip4_64(zip, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                    method ? Z_DEFAULT_COMPRESSION : 0, entry.raw ? 1 : 0, -MAX_WBITS,
                                    DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0,
                                    entry.zip64 || entry.declaredSize > 0xffffffffLL ? 1 : 0)
            != ZIP_OK) {
            // A failed open ends the loop, but the archive is still closed below, which also frees
            // the handle.
            ok = false;
            break;
        }
        if (!entry.data.isEmpty()
            && zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())) != ZIP_OK)
            ok = false;
        // Raw entries close with the declared size and checksum instead of computed ones.
        const int closed = entry.raw ? zipCloseFileInZipRaw64(zip, ZPOS64_T(entry.declaredSize), entry.declaredCrc)
                                     : zipCloseFileInZip(zip);
        if (closed != ZIP_OK)
            ok = false;
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        ok = false;
    return ok;
}
