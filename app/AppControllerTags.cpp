// User tags on the selected asset and their suggestions. An edit touches one
// asset, so only that asset's grid row and tags are brought up to date; the
// library is not reloaded, and every other row (and its generated thumbnail)
// stays as it is.
#include "app/AppController.h"

#include "app/LibraryEdits.h"
#include "app/TaxonomySynchronization.h"
#include "library/EditLimits.h"
#include "library/ShownText.h"

#include <QSet>

#include <atomic>
#include <memory>

bool AppController::addUserTag(const QString &tag)
{
    return editSelectedAssetTag(tag, &Database::addUserTag);
}

void AppController::removeUserTag(const QString &tag)
{
    editSelectedAssetTag(tag, &Database::removeUserTag);
}

QString AppController::storedUserTag(const QString &assetKey, const QString &shown) const
{
    QString cutMatch;
    for (const TagValue &stored : m_database.tagsForAsset(assetKey)) {
        if (stored.source.compare(QLatin1String("user"), Qt::CaseInsensitive) != 0)
            continue;
        if (stored.name.trimmed().compare(shown, Qt::CaseInsensitive) == 0)
            return shown;
        // Compared as mergedTags shows it: cut, then trimmed by the caller.
        if (cutMatch.isEmpty() && stored.name.size() > ShownText::kMaxTagLength
            && ShownText::boundedTag(stored.name).trimmed().compare(shown, Qt::CaseInsensitive) == 0)
            cutMatch = stored.name.trimmed();
    }
    return cutMatch.isEmpty() ? shown : cutMatch;
}

bool AppController::editSelectedAssetTag(const QString &tag, TagWrite write)
{
    QString trimmed = tag.trimmed();
    if (m_selectedAssetId == 0 || trimmed.isEmpty())
        return true;
    const AssetSummary asset = m_assetsModel.assetById(m_selectedAssetId);
    if (asset.id == 0)
        return true;
    if (refuseLibraryEdit())
        return false;
    const bool adding = write == &Database::addUserTag;
    // Refused here, where it was typed, rather than when the write fails.
    const QString refusal = EditLimits::tagRefusal(trimmed);
    if (adding && !refusal.isEmpty()) {
        setStatus(refusal, StatusKind::Failure);
        return false;
    }
    // The chip of a tag stored past the limit shows it cut: the removal
    // takes the whole stored tag off, not the text shown.
    if (!adding && trimmed.endsWith(QChar(ShownText::kCutMark)))
        trimmed = storedUserTag(asset.key, trimmed);
    // The tag and the classifications it leads to are written together: at
    // once, or after another connection's write lock frees. Both steps can
    // run again whole.
    auto tagged = std::make_shared<std::atomic<bool>>(false);
    LibraryEdits::Edit edit = LibraryEdits::userTag(asset.key, trimmed, write == &Database::addUserTag,
                                                    m_taxonomy, tagged);
    m_libraryWrites.submit(
        std::move(edit.write),
        [this, assetId = asset.id, tagged](bool saved, const QString &error) {
            if (!saved)
                setStatus(writeFailure(tagged->load() ? QStringLiteral("The tag's classifications "
                                                                       "could not be saved")
                                                      : QStringLiteral("The tag could not be saved"),
                                       error),
                          StatusKind::Failure);
            if (!tagged->load())
                return;
            // A library read or a maintenance pass running now may have read
            // the asset before this edit was saved; it shows the asset again
            // when it lands.
            m_tagEditSerials.insert(assetId, ++m_tagEditSerial);
            const AssetSummary current = m_assetsModel.assetById(assetId);
            if (current.id != 0)
                applyTagEdit(current);
        },
        std::move(edit.record));
    return true;
}

void AppController::showAssetMetadata(const AssetSummary &asset)
{
    // The same rows, in the same order, as a whole-library load reads.
    QStringList tagNames;
    for (const TagValue &tag : m_database.tagsForAsset(asset.key))
        tagNames.append(tag.name);
    QStringList memberships;
    for (const AssetClassification &row : m_database.classificationsForAsset(asset.key))
        memberships.append(row.taxonomyPath);

    m_assetsModel.applyAssetMetadata(asset.id, tagNames, memberships);
    if (tagNames.isEmpty())
        m_tagsByAssetId.remove(asset.id);
    else
        m_tagsByAssetId.insert(asset.id, tagNames);
}

bool AppController::reapplyTagEditsSince(quint64 serial)
{
    bool any = false;
    for (auto edit = m_tagEditSerials.cbegin(); edit != m_tagEditSerials.cend(); ++edit) {
        if (edit.value() <= serial)
            continue;
        const AssetSummary asset = m_assetsModel.assetById(edit.key());
        if (asset.id == 0)
            continue;
        showAssetMetadata(asset);
        any = true;
    }
    return any;
}

void AppController::applyTagEdit(const AssetSummary &asset)
{
    showAssetMetadata(asset);
    if (asset.id == m_selectedAssetId)
        selectAsset(asset.id);
    updateSearchIndex();
    if (!m_collectionTechnicalClass.isEmpty())
        emit collectionChanged();
}

QStringList AppController::autocompleteTags(const QString &text) const
{
    if (m_selectedAssetId == 0)
        return {};
    const AssetSummary asset = m_assetsModel.assetById(m_selectedAssetId);
    if (asset.id == 0)
        return {};
    QSet<QString> own;
    for (const TagValue &tag : m_database.tagsForAsset(asset.key)) {
        // Past the limit a tag is never suggested: not folded on every key.
        if (tag.name.size() <= EditLimits::kMaxTagLength)
            own.insert(tag.name.toCaseFolded());
    }
    QStringList suggestions;
    for (const QString &name : m_database.tagsMatching(text.trimmed(), kTagSuggestionLimit)) {
        // A tag stored past the limit could not be given again (and would
        // be laid out whole in the suggestions): it is not offered.
        if (!EditLimits::tagRefusal(name).isEmpty())
            continue;
        if (!own.contains(name.toCaseFolded()))
            suggestions.append(name);
    }
    return suggestions;
}
