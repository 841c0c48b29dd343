/*
 * Keeps the sorted inbox rows beside a separate list of read ids and serves both to a view by
 * role. An item carries no read flag: data() and unreadCount() each look its id up in that list.
 * setItems() installs new rows and ids together, and hands over to setReadIds() when only the ids
 * differ.
 */
#include "announcements/Model.h"

#include <algorithm>

namespace Announcements {

Model::Model(QObject *parent)
    : QAbstractListModel(parent)
{
}

int Model::rowCount(const QModelIndex &parent) const
{
    // Rows of a flat list have no children, so a valid parent must give 0.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant Model::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() < 0 || index.row() >= m_items.size())
        return {};
    const Item &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return item.title;
    case ItemIdRole:
        return item.id;
    case BodyRole:
        return item.body;
    case PublishedAtRole:
        return item.publishedAt;
    case UnreadRole:
        return !m_readIds.contains(item.id);
    case ActionLabelRole:
        return item.actionLabel;
    case PriorityRole:
        return item.priority;
    case UpdateAvailableRole:
        return item.updateAvailable;
    default:
        return {};
    }
}

QHash<int, QByteArray> Model::roleNames() const
{
    return {
        {ItemIdRole, QByteArrayLiteral("itemId")},
        {TitleRole, QByteArrayLiteral("title")},
        {BodyRole, QByteArrayLiteral("body")},
        {PublishedAtRole, QByteArrayLiteral("publishedAt")},
        {UnreadRole, QByteArrayLiteral("unread")},
        {ActionLabelRole, QByteArrayLiteral("actionLabel")},
        {PriorityRole, QByteArrayLiteral("priority")},
        {UpdateAvailableRole, QByteArrayLiteral("updateAvailable")},
    };
}

bool Model::inboxLess(const Item &a, const Item &b)
{
    // Each test decides only when the two sides differ, so a later key matters only on a tie. The
    // final id comparison keeps equal dates from falling back to the incoming order.
    if (a.updateAvailable != b.updateAvailable)
        return a.updateAvailable;
    const bool criticalA = a.priority == QLatin1String("critical");
    const bool criticalB = b.priority == QLatin1String("critical");
    if (criticalA != criticalB)
        return criticalA;
    if (a.publishedAt != b.publishedAt)
        return a.publishedAt > b.publishedAt;
    // QString's operator< compares UTF-16 code units: capitals come first.
    return a.id < b.id;
}

void Model::setItems(QList<Item> items, const QStringList &readIds)
{
    // Sorting must come before the cut: with 60 items, the 10 that rank last go, wherever they
    // stood in the input. The stored rows had the same treatment, so the comparison below is like
    // with like.
    std::stable_sort(items.begin(), items.end(), &Model::inboxLess);
    if (items.size() > MaxRows)
        items.resize(MaxRows);

    if (items == m_items) {
        if (readIds != m_readIds)
            setReadIds(readIds);
        return;
    }

    beginResetModel();
    // Rows and ids both change inside the reset, so a view that reads again afterwards never sees
    // new rows with old read state.
    m_items = std::move(items);
    m_readIds = readIds;
    endResetModel();
}

void Model::setReadIds(const QStringList &ids)
{
    m_readIds = ids;
    // The ids are kept even without rows, but there is no row range to announce: the last row
    // would be -1.
    if (m_items.isEmpty())
        return;
    emit dataChanged(index(0, 0), index(int(m_items.size()) - 1, 0), {UnreadRole});
}

int Model::unreadCount() const
{
    return int(std::count_if(m_items.cbegin(), m_items.cend(),
                             [this](const Item &item) { return !m_readIds.contains(item.id); }));
}

int Model::indexOfId(const QString &id) const
{
    for (qsizetype row = 0; row < m_items.size(); ++row) {
        if (m_items.at(row).id == id)
            return int(row);
    }
    return -1;
}

} // namespace Announcements
