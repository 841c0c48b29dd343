/*
 * Indexes held rows by id and lets freshly read rows share their equal texts.
 */
#include "library/HeldAssetRows.h"

HeldAssetRows::HeldAssetRows(QList<AssetSummary> rows)
    : m_rows(std::move(rows))
{
    m_positions.reserve(m_rows.size());
    // Inserting replaces an earlier entry, so going backwards leaves the first row of a repeated
    // id.
    for (qsizetype position = m_rows.size() - 1; position >= 0; --position)
        m_positions.insert(m_rows.at(position).id, position);
}

const AssetSummary *HeldAssetRows::find(qint64 id) const
{
    const auto found = m_positions.constFind(id);
    return found == m_positions.cend() ? nullptr : &m_rows.at(*found);
}

void HeldAssetRows::shareTexts(AssetSummary &row) const
{
    const AssetSummary *held = find(row.id);
    if (!held)
        return;
    // Assigning an equal QString drops the row's own buffer for the held one.
    share(row.key, held->key);
    share(row.name, held->name);
    share(row.folder, held->folder);
    share(row.preview, held->preview);
    share(row.previewAlias, held->previewAlias);
    share(row.previewSource, held->previewSource);
}
