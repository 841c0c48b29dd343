/*
 * Completes a typed path: the text is split at its last "/", the folder before it is read on a
 * worker thread, and the part after it narrows the names kept from that reading into rows. Each
 * new text goes through startListing or applyFilter, then through checkPath, which settles what
 * the text names from the listing or by a stat on a worker. Workers post results back to the GUI
 * thread, where two counters, one for listings and one for looks, drop those the text has outrun.
 */
#include "app/FolderChooserModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

// Whether the platform brings a folder dialog of its own is known only to its
// theme plugin, which Qt does not expose publicly (6.4 through 6.9).
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

// What one reading brings back. The worker fills it and the posted call carries a copy, so the two
// threads share no list that either one changes.
struct FolderChooserModel::Listing
{
    QString folder;
    QStringList names;
    QStringList files;
    // Set when opendir fails, so that an empty folder can be told from one that could not be
    // opened.
    bool unreadable = false;
};

bool FolderChooserModel::matchesAny(const QList<QRegularExpression> &patterns, const QString &name)
{
    // With no patterns this is false, so without a filter no file ever counts as matching.
    return std::any_of(patterns.begin(), patterns.end(),
                       [&name](const QRegularExpression &pattern) { return pattern.match(name).hasMatch(); });
}

FolderChooserModel::Listing FolderChooserModel::readFolder(const QString &folder,
                                                           const QList<QRegularExpression> &patterns,
                                                           const std::function<bool()> &wanted)
{
    Listing listing;
    listing.folder = folder;
    const QByteArray encoded = QFile::encodeName(folder);
    DIR *dir = ::opendir(encoded.constData());
    if (!dir) {
        listing.unreadable = true;
        return listing;
    }
    // The separator is added once, outside the loop; the root already ends with "/" and stays as
    // it is.
    QByteArray base = encoded;
    if (!base.endsWith('/'))
        base += '/';
    int read = 0;
    while (const dirent *entry = ::readdir(dir)) {
        // The count includes "." and ".." and entries that are left out below, so it bounds the
        // work done and not the names found.
        if (++read > MaxEntriesRead)
            break;
        // Asked at entries 256, 512 and so on, which keeps the check cheap while a long reading
        // still ends soon after the text has moved to another folder.
        if (wanted && read % 256 == 0 && !wanted()) {
            ::closedir(dir);
            // The empty result is not shown as an empty folder: the generation that made `wanted`
            // false also makes finishListing drop it.
            return Listing{folder, {}, {}, false};
        }
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        bool isFile = entry->d_type == DT_REG;
        // A link to a folder is offered as that folder, as a file manager
        // does, and a link to a file as that file.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            // stat follows the link, where d_type describes the link itself. A link whose target
            // is gone fails here and is neither folder nor file. File systems that leave d_type
            // unknown take this path for each entry.
            const bool found = ::stat((base + name).constData(), &info) == 0;
            isFolder = found && S_ISDIR(info.st_mode);
            isFile = found && S_ISREG(info.st_mode);
        }
        if (isFolder) {
            listing.names.append(QFile::decodeName(name));
        } else if (isFile && !patterns.isEmpty()) {
            const QString decoded = QFile::decodeName(name);
            if (matchesAny(patterns, decoded))
                listing.files.append(decoded);
        }
    }
    ::closedir(dir);
    // answerFromListing searches both lists by halves with naturalLess, so they must be sorted by
    // that same function.
    std::sort(listing.names.begin(), listing.names.end(), naturalLess);
    std::sort(listing.files.begin(), listing.files.end(), naturalLess);
    return listing;
}

// Letters ignoring case, runs of digits by their value ("scan 9" before
// "scan 10"), as file managers order names; QCollator does so only outside
// the C locale.
bool FolderChooserModel::naturalLess(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            qsizetype startA = i;
            qsizetype startB = j;
            // Leading zeros do not change the value. The last digit is kept even if it is a zero,
            // so "000" compares as "0" and not as an empty run.
            while (startA + 1 < endA && a.at(startA) == QLatin1Char('0'))
                ++startA;
            while (startB + 1 < endB && b.at(startB) == QLatin1Char('0'))
                ++startB;
            const qsizetype lengthA = endA - startA;
            const qsizetype lengthB = endB - startB;
            // Without leading zeros the longer run is the larger number: "9" has length 1 and "10"
            // length 2, so 9 comes first. No run is converted to an integer, so a very long one
            // cannot overflow.
            if (lengthA != lengthB)
                return lengthA < lengthB;
            const int order = QStringView(a).mid(startA, lengthA).compare(QStringView(b).mid(startB, lengthB));
            if (order != 0)
                return order < 0;
            i = endA;
            j = endB;
            continue;
        }
        const QChar left = a.at(i).toCaseFolded();
        const QChar right = b.at(j).toCaseFolded();
        if (left != right)
            return left < right;
        ++i;
        ++j;
    }
    // One name ran out while all before was equal: the one with nothing left comes first, "scan"
    // before "scan 2".
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    // Names equal but for case or leading zeros still need a fixed order: "scan 09" comes before
    // "scan 9". Only identical names compare as equal, which lets the binary search stand for an
    // exact match.
    return a < b;
}

namespace {

// Lower-case typing matches any case; a capital letter asks for that case.
Qt::CaseSensitivity caseFor(const QString &prefix)
{
    return std::any_of(prefix.begin(), prefix.end(), [](QChar c) { return c.isUpper(); })
               ? Qt::CaseSensitive
               : Qt::CaseInsensitive;
}

bool matches(const QString &name, const QString &prefix)
{
    // Hidden entries only when the typed name asks for them.
    if (name.startsWith(QLatin1Char('.')) && !prefix.startsWith(QLatin1Char('.')))
        return false;
    return name.startsWith(prefix, caseFor(prefix));
}

} // namespace

FolderChooserModel::FolderChooserModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Results still on their way find the model gone and are dropped.
FolderChooserModel::~FolderChooserModel()
{
    // A listing under way stops at its next entries.
    m_wantedListing->store(0);
}

void FolderChooserModel::setText(const QString &text)
{
    if (text == m_text)
        return;
    // Stored before the calls below, since applyFilter and checkPath read the text from the
    // member.
    m_text = text;
    const QString folder = folderPart(text);
    // While the folder part stays the same, typing only filters the names already held; a reading
    // starts when it differs.
    if (folder != m_listedFolder)
        startListing(folder);
    else
        applyFilter();
    emit textChanged();
    checkPath();
}

QString FolderChooserModel::chosenFolder() const
{
    if (m_pathKind != FolderPath)
        return QString();
    // Worked out from the text without asking the file system: with the home folder /home/u,
    // "~/Music/" gives /home/u/Music.
    return QDir::cleanPath(QFileInfo(expanded(m_text)).absoluteFilePath());
}

void FolderChooserModel::setFileFilter(const QString &filter)
{
    if (filter == m_fileFilter)
        return;
    m_fileFilter = filter;
    m_patterns.clear();
    for (const QString &pattern : filterPatterns(filter))
        m_patterns.append(QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive));
    // The names held were picked with the old patterns while reading, so files the new filter
    // would admit are not among them and the folder has to be read again.
    if (!m_listedFolder.isEmpty())
        startListing(m_listedFolder);
    emit fileFilterChanged();
    emit textChanged();
    checkPath();
}

QStringList FolderChooserModel::filterPatterns(const QString &filter)
{
    QString patterns = filter;
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    if (open >= 0) {
        const qsizetype close = filter.indexOf(QLatin1Char(')'), open);
        // For "Images (*.png *.jpg)" the parentheses stand at 7 and 19, so 11 characters are
        // taken: "*.png *.jpg". Without a closing one, the rest of the text is taken.
        patterns = filter.mid(open + 1, close < 0 ? -1 : close - open - 1);
    }
    return patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

FolderChooserModel::PathKind FolderChooserModel::examine(const QString &path,
                                                         const QList<QRegularExpression> &patterns)
{
    // stat follows links, so a link to a folder counts as a folder here just as it does in
    // readFolder.
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return NoPath;
    if (S_ISDIR(info.st_mode))
        return FolderPath;
    if (S_ISREG(info.st_mode) && matchesAny(patterns, QFileInfo(path).fileName()))
        return MatchingFile;
    return OtherFile;
}

// Returns whether the answer is known without the file system; `kind` is written only then.
bool FolderChooserModel::answerFromListing(PathKind *kind) const
{
    if (expanded(m_text).isEmpty()) {
        *kind = NoPath;
        return true;
    }
    // Names from a reading that is under way, failed or belongs to another folder prove nothing
    // about this text. A folder that cannot be listed may still exist, which the worker's stat can
    // tell.
    if (m_loading || m_unreadable || m_listedFolder.isEmpty()
        || folderPart(m_text) != m_listedFolder)
        return false;
    const QString name = namePart(m_text);
    // The listed folder itself: it was read, so it is one.
    if (name.isEmpty()) {
        *kind = FolderPath;
        return true;
    }
    if (std::binary_search(m_names.cbegin(), m_names.cend(), name, naturalLess)) {
        *kind = FolderPath;
        return true;
    }
    if (std::binary_search(m_files.cbegin(), m_files.cend(), name, naturalLess)) {
        *kind = MatchingFile;
        return true;
    }
    // Anything else (a file the filter leaves out, a pipe, a name gone
    // since the listing) is looked at.
    return false;
}

void FolderChooserModel::checkPath()
{
    // Raised even when the listing answers at once, so that a look started for an earlier text
    // cannot overwrite the new answer.
    const quint64 generation = ++m_checkGeneration;
    PathKind kind = NoPath;
    if (answerFromListing(&kind)) {
        setPathKind(kind, false);
        return;
    }
    // Clears the former kind first, so chosenFolder and chosenFile are empty until the look is
    // done.
    setPathKind(NoPath, true);
    QPointer<FolderChooserModel> self(this);
    const QString path = expanded(m_text);
    // The worker gets copies of the path, patterns and probe and never reads the model's members.
    m_pathLooks.run(QDir::cleanPath(path), [self, generation, path, patterns = m_patterns,
                                            probe = m_pathProbe] {
        const PathKind found = probe ? probe(path, patterns) : examine(path, patterns);
        // Posted to the application object because the model may be gone by now. The QPointer is
        // tested and followed only in the posted call, on the thread where the model lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, found] {
                if (self && generation == self->m_checkGeneration)
                    self->setPathKind(found, false);
            },
            Qt::QueuedConnection);
    });
}

void FolderChooserModel::setPathKind(PathKind kind, bool checking)
{
    if (kind == m_pathKind && checking == m_checking)
        return;
    m_pathKind = kind;
    m_checking = checking;
    emit chosenChanged();
}

QString FolderChooserModel::chosenFile() const
{
    if (m_pathKind != MatchingFile)
        return QString();
    return QDir::cleanPath(QFileInfo(expanded(m_text)).absoluteFilePath());
}

bool FolderChooserModel::platformDialogAvailable() const
{
    if (QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs))
        return false;
    const QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    return theme && theme->usePlatformNativeDialog(QPlatformTheme::FileDialog);
}

QString FolderChooserModel::completion() const
{
    const QString prefix = namePart(m_text);
    QStringList found;
    for (const QString &name : m_names) {
        if (matches(name, prefix))
            found.append(name);
    }
    // Folders are collected first, so this count tells whether a single match is a folder and gets
    // a "/" added.
    const qsizetype folders = found.size();
    for (const QString &name : m_files) {
        if (matches(name, prefix))
            found.append(name);
    }
    if (found.isEmpty())
        return m_text;
    // Cut from the text as typed, so completing "~/Mu" keeps its "~/" and does not spell out the
    // home folder.
    const QString lead = m_text.left(m_text.lastIndexOf(QLatin1Char('/')) + 1);
    if (found.size() == 1)
        return lead + found.constFirst() + (folders == 1 ? QStringLiteral("/") : QString());
    // The longest start every match shares exactly; shorter than what is
    // typed (names differing in case) leaves the text alone.
    QString common = found.constFirst();
    // With "ph" typed and the names "Photos 2023" and "Photos 2024", the shared start shrinks to
    // "Photos 202", which is longer than the typed part and replaces it.
    for (const QString &name : std::as_const(found)) {
        qsizetype same = 0;
        while (same < common.size() && same < name.size() && common.at(same) == name.at(same))
            ++same;
        common.truncate(same);
    }
    return common.size() > prefix.size() ? lead + common : m_text;
}

QString FolderChooserModel::textForRow(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return m_text;
    const QString path = QDir(m_listedFolder).filePath(m_rows.at(row));
    // The "/" makes the folder itself the one listed once this becomes the text; a file's path
    // goes without it, so its folder stays listed.
    return row >= m_folderRows ? path : path + QLatin1Char('/');
}

QString FolderChooserModel::parentText() const
{
    // A folder the text names goes first, then the listed one: "/a/b" naming a folder leads to
    // "/a/", and so does "/a/b/x" when x is none.
    QString current = chosenFolder();
    if (current.isEmpty())
        current = m_listedFolder;
    if (current.isEmpty())
        return homeText();
    QDir dir(current);
    if (!dir.cdUp())
        return current.endsWith(QLatin1Char('/')) ? current : current + QLatin1Char('/');
    const QString parent = dir.absolutePath();
    return parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
}

void FolderChooserModel::refresh()
{
    // Goes straight to startListing, since setText does nothing for an unchanged text.
    startListing(folderPart(m_text));
}

QUrl FolderChooserModel::urlOf(const QString &folder) const
{
    return folder.isEmpty() ? QUrl() : QUrl::fromLocalFile(folder);
}

QString FolderChooserModel::homeText()
{
    const QString home = QDir::homePath();
    return home.endsWith(QLatin1Char('/')) ? home : home + QLatin1Char('/');
}

QString FolderChooserModel::expanded(const QString &text)
{
    if (text.isEmpty())
        return QString();
    if (text == QLatin1String("~"))
        return QDir::homePath();
    if (text.startsWith(QLatin1String("~/")))
        return QDir::homePath() + text.mid(1);
    // QDir counts a leading "~" as relative, so both home forms must be handled before this.
    // "~x/y" is no home form and becomes a folder named "~x" inside the home folder.
    if (QDir::isRelativePath(text))
        return QDir::homePath() + QLatin1Char('/') + text;
    return text;
}

QString FolderChooserModel::folderPart(const QString &text)
{
    const QString path = expanded(text);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    // "/a/b" gives "/a" and "/a/b/" gives "/a/b". A bare "~" expands without a final "/", so it
    // lists the folder that holds the home folder.
    return QDir::cleanPath(path.left(slash + 1));
}

QString FolderChooserModel::namePart(const QString &text)
{
    const QString path = expanded(text);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void FolderChooserModel::startListing(const QString &folder)
{
    // Counting starts at 1, so the 0 stored by the destructor matches no reading and stops
    // whichever one is running.
    const quint64 generation = ++m_generation;
    beginResetModel();
    // The old names go at once, inside the reset, so rows of the former folder are never joined to
    // the new folder's path.
    m_listedFolder = folder;
    m_names.clear();
    m_files.clear();
    m_rows.clear();
    m_folderRows = 0;
    m_truncated = false;
    m_unreadable = false;
    m_loading = !folder.isEmpty();
    endResetModel();
    emit listingChanged();
    if (folder.isEmpty())
        return;
    m_wantedListing->store(generation);
    QPointer<FolderChooserModel> self(this);
    // The wanted number is held through a shared pointer, so the worker can go on reading it after
    // the model is destroyed.
    m_listingLooks.run(folder, [self, folder, generation, patterns = m_patterns,
                                probe = m_listingProbe, wanted = m_wantedListing] {
        if (probe)
            probe(folder);
        const Listing listing =
            readFolder(folder, patterns, [&] { return wanted->load() == generation; });
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, listing, generation] {
                if (self)
                    self->finishListing(generation, listing);
            },
            Qt::QueuedConnection);
    });
}

void FolderChooserModel::finishListing(quint64 generation, const Listing &listing)
{
    // The folder alone would not do: after leaving a folder and coming back, or after a new
    // filter, an older reading of the same folder may still arrive.
    if (generation != m_generation || listing.folder != m_listedFolder)
        return;
    m_names = listing.names;
    m_files = listing.files;
    m_unreadable = listing.unreadable;
    // Set before applyFilter, whose signal tells listeners to read the loading and unreadable
    // state again.
    m_loading = false;
    applyFilter();
    // The listing may answer what a look still under way would.
    PathKind kind = NoPath;
    if (m_checking && answerFromListing(&kind)) {
        // Makes the look still under way outdated, so its later answer is ignored.
        ++m_checkGeneration;
        setPathKind(kind, false);
    }
}

void FolderChooserModel::applyFilter()
{
    QString prefix = namePart(m_text);
    // A text naming one of the files (a click on its row) keeps the whole
    // folder listed, so the rows stay in place while the user picks.
    if (m_files.contains(prefix))
        prefix = prefix.startsWith(QLatin1Char('.')) ? QStringLiteral(".") : QString();
    QStringList rows;
    int folderRows = 0;
    bool truncated = false;
    for (const QStringList *names : {&m_names, &m_files}) {
        for (const QString &name : *names) {
            if (!matches(name, prefix))
                continue;
            // Tested only once another name matches, so exactly 2000 matches are not called
            // truncated. With 1999 folders and 3 files, one file is shown and the flag is set.
            if (rows.size() == MaxRows) {
                truncated = true;
                break;
            }
            rows.append(name);
        }
        if (names == &m_names)
            folderRows = int(rows.size());
    }
    // Equal rows cause no reset, so a view keeps its place while typing changes nothing.
    if (rows != m_rows || folderRows != m_folderRows) {
        beginResetModel();
        m_rows = rows;
        m_folderRows = folderRows;
        endResetModel();
    }
    m_truncated = truncated;
    // Sent even when the rows are unchanged, since the loading, unreadable or truncated state may
    // differ.
    emit listingChanged();
}

int FolderChooserModel::rowCount(const QModelIndex &parent) const
{
    // A row has no children: a list model answers 0 for any valid parent.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FolderChooserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const QString &name = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return name;
    case PathRole:
        return QDir(m_listedFolder).filePath(name);
    case IsFileRole:
        // Rows hold folders first, so the position alone tells a file from a folder.
        return index.row() >= m_folderRows;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> FolderChooserModel::roleNames() const
{
    return {{NameRole, QByteArrayLiteral("name")},
            {PathRole, QByteArrayLiteral("path")},
            {IsFileRole, QByteArrayLiteral("isFile")}};
}
