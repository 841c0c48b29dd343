#pragma once

#include "announcements/Item.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QStringList>

namespace Announcements {

// The inbox: the items in force and the update offer, at most 50 rows in
// inbox order (update offer, then critical, then newest, then by id), with
// each row's read state. A refresh that brings the same rows keeps them, so
// the view keeps its delegates and scroll position; a change of read state
// only announces the unread role. GUI thread only.
class Model : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1, // 257
        TitleRole,
        BodyRole,
        PublishedAtRole,
        UnreadRole, // 261
        ActionLabelRole,
        PriorityRole,
        UpdateAvailableRole, // 264
    };

    static constexpr int MaxRows = 50;

    explicit Model(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Sorts, keeps the first 50 and resets unless every row stays equal.
    void setItems(QList<Item> items, const QStringList &readIds);
    // Stores the ids and announces the unread role of every row.
    void setReadIds(const QStringList &ids);

    int unreadCount() const;
    const QList<Item> &items() const { return m_items; }
    // The row of the first item with exactly that id, or -1.
    int indexOfId(const QString &id) const;

    // The inbox order: a strict weak order for a stable sort.
    static bool inboxLess(const Item &a, const Item &b);

private:
    QList<Item> m_items;
    QStringList m_readIds;
};

} // namespace Announcements
