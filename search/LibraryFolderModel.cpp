/*
 * Serves library folders to a view as a flat, read-only list. The caller hands over the whole
 * list, and data() answers from it by row, deriving the name from the path and passing texts
 * through ShownText.
 */
#include "search/LibraryFolderModel.h"

#include "library/ShownText.h"

#include <QFileInfo>

namespace {

// Derived on every call rather than stored: the list is replaced whole and
// rarely read, so keeping a second copy of each name buys nothing.
QString folderName(const QString &path)
{
    // Works on the text alone: "/a/b" gives "b", and a path ending in a slash gives an empty name.
    return QFileInfo(path).fileName();
}

} // namespace

LibraryFolderModel::LibraryFolderModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

LibraryFolderModel::~LibraryFolderModel() = default;

void LibraryFolderModel::setFolders(const QList<QPair<qint64, QString>> &folders)
{
    // The list must change between the two reset calls, or views would keep indexes into the old
    // rows.
    beginResetModel();
    m_folders = folders;
    endResetModel();
}

int LibraryFolderModel::rowCount(const QModelIndex &parent) const
{
    // A row has no children, which keeps the list flat.
    if (parent.isValid())
        return 0;
    return int(m_folders.size());
}

QVariant LibraryFolderModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.column() != 0
        || index.row() < 0 || index.row() >= m_folders.size())
        return {};
    const QPair<qint64, QString> &folder = m_folders.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case FolderNameRole:
        return ShownText::bounded(folderName(folder.second));
    case FolderIdRole:
        return QVariant::fromValue<qint64>(folder.first);
    case FolderPathRole:
        return ShownText::bounded(folder.second);
    default:
        return {};
    }
}

QHash<int, QByteArray> LibraryFolderModel::roleNames() const
{
    return {
        {FolderIdRole, QByteArrayLiteral("folderId")},
        {FolderNameRole, QByteArrayLiteral("folderName")},
        {FolderPathRole, QByteArrayLiteral("folderPath")},
    };
}
