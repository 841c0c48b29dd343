#pragma once

#include "library/AssetSummary.h"
#include "library/HeldAssetRows.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class Database;

// The two halves of Database::assets(), for a caller that reads them side by
// side on two connections: the asset rows without their member files' names
// and resolutions, and those by asset id; attachAssetMembers joins them into
// exactly what Database::assets() gives.
struct AssetMembers
{
    QStringList fileNames;
    QStringList resolutions;
};
// A member file as the tag derivation reads it: its name's parts.
struct MemberFileParts
{
    QString name;
    QString channel;
    QString packed;
    qint64 lod = 0;
};
using MemberFilePartsById = QHash<qint64, QList<MemberFileParts>>;
// With `held`, read texts equal to a held row's share its copy. With
// `parts`, each asset's member files are also listed there, in file-name
// order: a post-scan derivation then needs no read of its own.
QList<AssetSummary> readAssetRows(const Database &database, const HeldAssetRows &held = {});
QHash<qint64, AssetMembers> readAssetMembers(const Database &database, const HeldAssetRows &held = {},
                                             MemberFilePartsById *parts = nullptr);
void attachAssetMembers(QList<AssetSummary> &assets, QHash<qint64, AssetMembers> members);
// Examines the images of one library folder whose labels its assets take, so
// that the next read of the library shows their labels; true when a label
// changed since the last read. Waits on that folder's file system only.
// Stops between batches once `cancelled` says so.
bool checkFolderImageLabels(const Database &database, qint64 folderId,
                            const std::function<bool()> &cancelled = {});

// Resolution labels of many library images at once, each exactly what
// AssetAnalyzer::resolutionTokens(QFileInfo) gives for it. Every listing of
// the library needs them for all its textures, and reading 300,000 image
// headers on each reload took most of half a minute: here they are read on
// several threads, and the header's answer is remembered for the process,
// keyed by the path and checked against the file's identity (device, inode,
// size, modification and change times), so a reload opens only the files
// that changed since. A listing itself takes only the remembered answers
// (knownLabelsFor); each library folder's images are examined after it, by
// that folder's own check. Safe to call from any thread.
//
// The answers can also outlive the process: with a store configured, the
// cache starts from the answers saved by an earlier run (read once, on first
// use) and saveStore() writes what this run used, so a start of the
// application opens only the images that changed since the last one. The
// store is untrusted input: anything but a whole, current file is ignored.
class ImageResolutionCache
{
public:
    // The label of an image's pixel size from its header ("1k" to "16k"), or
    // empty when the file does not open, is no image or is below 1024 pixels.
    static QString headerLabel(const QString &path);

    // The process's one cache.
    static ImageResolutionCache &shared();

    // For each path, in order, the labels of the image at that path.
    QList<QStringList> labelsFor(const QStringList &paths);
    // For each path, in order, the labels its image had when last examined
    // (by this process or, through the store, an earlier run), else those of
    // its name. Never touches the images nor their folders: a library read
    // takes these, so a share that stops answering cannot hold it.
    QList<QStringList> knownLabelsFor(const QStringList &paths);
    // Examines the images as labelsFor does; true when any label differs
    // from what knownLabelsFor gave for them before.
    bool refreshLabels(const QStringList &paths);

    // How a file's identity is examined (a stat); tests put in one that
    // stalls like a share that stops answering. Null restores the stat.
    using IdentityProbe = bool (*)(const QString &path, quint64 *identity);
    static void setIdentityProbe(IdentityProbe probe);

    // Where the answers are kept between runs; empty (the default) keeps
    // them in memory only. The store is read on the next use.
    void setStorePath(const QString &path);
    QString storePath() const;
    // Writes the answers used since the store was read, when headers were
    // read since the last save; false only when a needed write failed.
    bool saveStore();

    // Headers read (cache misses) since construction; for tests.
    quint64 headerReads() const { return m_headerReads.load(); }
    // Forgets the answers in memory; the store is read again on next use.
    void clear();

private:
    struct Entry
    {
        quint64 identity = 0;
        qint8 label = 0; // index into the header labels, 0 when the header gave none
        bool used = false; // looked up or read by this process: kept by a save
    };

    // With m_mutex held.
    void loadStoreLocked();

    mutable QMutex m_mutex;
    QHash<quint64, Entry> m_entries; // by path key
    QString m_storePath;
    bool m_storeLoaded = false;
    bool m_unsaved = false; // headers read since the last save
    QMutex m_saveMutex; // one save at a time, in the order they were asked
    std::atomic<quint64> m_headerReads{0};
};
