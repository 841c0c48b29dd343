#pragma once

#include "app/ChooserLooks.h"

#include <QAbstractListModel>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

// The listing behind the window's own folder chooser (FolderChooserDialog),
// used where the desktop offers no native folder dialog. The user edits one
// path text; the folder it names is the one the chooser adds (`chosenFolder`),
// never a highlighted row. The rows are the subfolders of the folder up to
// the text's last "/", narrowed to the names that begin with what follows it,
// so the list completes what is being typed.
//
// With a file filter set (`fileFilter`, a name filter such as
// "Images (*.png *.jpg)", matched ignoring case) the rows also hold the
// folder's files that match it, after its subfolders, and the text names the
// file the chooser takes (`chosenFile`); without one it lists folders only.
//
// A folder is read on a worker thread (a slow or very large folder, or one on
// a share that stopped answering, never stalls the window); its names are
// kept, so typing more of a name filters them without reading the folder
// again. What the text names is answered from that listing when it can be,
// else looked at on a worker too (`checking` meanwhile): nothing here touches
// the file system on the GUI thread, and the model never waits for a worker,
// not even when it goes. The workers are the chooser's own (ChooserLooks):
// one look at a time per mount, a superseded one dropped before it starts,
// so a silent share holds neither another chooser nor a folder elsewhere. A
// listing or a look for a text that has changed since is dropped. GUI
// thread. Registered in the "Kolvex" module by the application entry.
class FolderChooserModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString chosenFolder READ chosenFolder NOTIFY chosenChanged)
    Q_PROPERTY(QString fileFilter READ fileFilter WRITE setFileFilter NOTIFY fileFilterChanged)
    Q_PROPERTY(QString chosenFile READ chosenFile NOTIFY chosenChanged)
    // What the text names is being looked at: the chosen folder or file is
    // not known yet.
    Q_PROPERTY(bool checking READ checking NOTIFY chosenChanged)
    Q_PROPERTY(QString listedFolder READ listedFolder NOTIFY listingChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY listingChanged)
    Q_PROPERTY(bool unreadable READ unreadable NOTIFY listingChanged)
    Q_PROPERTY(bool truncated READ truncated NOTIFY listingChanged)
    Q_PROPERTY(int count READ count NOTIFY listingChanged)
    Q_PROPERTY(int maxRows READ maxRows CONSTANT)
    Q_PROPERTY(bool platformDialogAvailable READ platformDialogAvailable CONSTANT)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        PathRole,
        IsFileRole,
    };

    // What the text names, for telling the user why it cannot be taken.
    enum PathKind {
        NoPath,
        FolderPath,
        MatchingFile,
        OtherFile,
    };
    Q_ENUM(PathKind)

    // Rows (folders and files together) shown at most; a longer listing says so and narrows as the user types.
    static constexpr int MaxRows = 2000;
    // Entries read from one folder at most, so a pathological folder is bounded.
    static constexpr int MaxEntriesRead = 200000;

    explicit FolderChooserModel(QObject *parent = nullptr);
    ~FolderChooserModel() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    // The clean absolute path of the existing folder the text names; empty
    // when it names none, or while that is being looked at.
    QString chosenFolder() const;
    QString fileFilter() const { return m_fileFilter; }
    void setFileFilter(const QString &filter);
    // The clean absolute path of the existing regular file matching the
    // filter that the text names; empty when it names none or no filter is
    // set, or while that is being looked at.
    QString chosenFile() const;
    // NoPath while it is being looked at.
    Q_INVOKABLE PathKind pathKind() const { return m_pathKind; }
    bool checking() const { return m_checking; }
    // The patterns of a name filter: those in its last parentheses, else the
    // whole text, split at blanks.
    static QStringList filterPatterns(const QString &filter);
    QString listedFolder() const { return m_listedFolder; }
    bool loading() const { return m_loading; }
    bool unreadable() const { return m_unreadable; }
    bool truncated() const { return m_truncated; }
    int count() const { return int(m_rows.size()); }
    int maxRows() const { return MaxRows; }
    // True where the platform's theme brings a native folder dialog, which
    // the window then uses instead.
    bool platformDialogAvailable() const;

    // The text completed as far as the matching names agree: one match
    // becomes its folder followed by "/", or its file.
    Q_INVOKABLE QString completion() const;
    // Texts that lead into a row's folder (or name its file), and up from the folder the text
    // is in (the root stays the root).
    Q_INVOKABLE QString textForRow(int row) const;
    Q_INVOKABLE QString parentText() const;
    // Reads the listed folder again (its contents may have changed since).
    Q_INVOKABLE void refresh();
    Q_INVOKABLE QUrl urlOf(const QString &folder) const;

    // The home folder followed by "/": where the chooser starts.
    Q_INVOKABLE static QString homeText();
    // "~" and "~/..." expanded; a relative text is taken from the home folder.
    static QString expanded(const QString &text);
    // The folder a text lists and the part after its last "/".
    static QString folderPart(const QString &text);
    static QString namePart(const QString &text);
    static bool naturalLess(const QString &a, const QString &b);

    // Replaces how a path is looked at on the worker (tests hold it as a
    // share that stops answering would); empty restores the file system's
    // answer. Set before the text.
    using PathProbe = std::function<PathKind(const QString &path,
                                             const QList<QRegularExpression> &patterns)>;
    void setPathProbe(PathProbe probe) { m_pathProbe = std::move(probe); }
    // Runs on the worker before a folder is listed (tests hold it there).
    using ListingProbe = std::function<void(const QString &folder)>;
    void setListingProbe(ListingProbe probe) { m_listingProbe = std::move(probe); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void textChanged();
    void listingChanged();
    void fileFilterChanged();
    void chosenChanged();

private:
    struct Listing;
    // On the listing thread: every subfolder name of `folder` and the names
    // of its files matching `patterns` (none when empty), each sorted.
    // Stops early, with an empty listing, once `wanted` is false: a folder
    // the text has left frees its thread for the next.
    static Listing readFolder(const QString &folder, const QList<QRegularExpression> &patterns,
                              const std::function<bool()> &wanted = {});
    static bool matchesAny(const QList<QRegularExpression> &patterns, const QString &name);
    // On the worker: what the path is.
    static PathKind examine(const QString &path, const QList<QRegularExpression> &patterns);
    // What the text names: from the listing when it holds the answer, else
    // looked at on the worker.
    void checkPath();
    bool answerFromListing(PathKind *kind) const;
    void setPathKind(PathKind kind, bool checking);
    void startListing(const QString &folder);
    void finishListing(quint64 generation, const Listing &listing);
    void applyFilter();

    QString m_text;
    QString m_listedFolder;
    QStringList m_names; // every subfolder of the listed folder, sorted
    QStringList m_files; // its files matching the filter, sorted
    QStringList m_rows;  // the names shown: folders, then files
    int m_folderRows = 0;
    QString m_fileFilter;
    QList<QRegularExpression> m_patterns;
    bool m_loading = false;
    bool m_unreadable = false;
    bool m_truncated = false;
    quint64 m_generation = 0;
    // The listing wanted now, read by the listing threads.
    std::shared_ptr<std::atomic<quint64>> m_wantedListing =
        std::make_shared<std::atomic<quint64>>(0);
    PathKind m_pathKind = NoPath;
    bool m_checking = false;
    quint64 m_checkGeneration = 0;
    PathProbe m_pathProbe;
    ListingProbe m_listingProbe;
    ChooserLooks m_listingLooks;
    ChooserLooks m_pathLooks;
};
