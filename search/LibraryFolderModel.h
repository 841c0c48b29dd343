#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPair>
#include <QString>

// The folder list of the library sidebar: one row per library folder with its
// id, display name and full path, in the order the caller gives them.
class LibraryFolderModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        FolderIdRole = Qt::UserRole + 1,
        FolderNameRole,
        FolderPathRole,
    };

    explicit LibraryFolderModel(QObject *parent = nullptr);
    ~LibraryFolderModel() override;

    void setFolders(const QList<QPair<qint64, QString>> &folders);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<QPair<qint64, QString>> m_folders;
};
