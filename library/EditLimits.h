#pragma once

#include <QString>

// How long a user's tag and the asset key an edit names may be. A tag is
// indexed for search and shown whole in the inspector: one pasted by mistake,
// or read from a damaged kept edit, would cost every start and every view of
// it. Past these the library refuses the edit for good, whether it comes from
// the tag field or from a kept line.
//
// A scan's keys (a folder path and a name) stay far below the key bound.
class EditLimits
{
public:
    static constexpr qsizetype kMaxTagLength = 1024;
    static constexpr qsizetype kMaxAssetKeyLength = 16384;

    // Why the tag (as it is stored: trimmed) cannot be added; empty when it can.
    static QString tagRefusal(const QString &tag)
    {
        if (tag.trimmed().size() <= kMaxTagLength)
            return {};
        return QStringLiteral("A tag can be at most %1 characters long.").arg(kMaxTagLength);
    }

    // Why an edit naming this asset key cannot be written; empty when it can.
    static QString assetKeyRefusal(const QString &key)
    {
        if (key.size() <= kMaxAssetKeyLength)
            return {};
        return QStringLiteral("An asset key can be at most %1 characters long.")
            .arg(kMaxAssetKeyLength);
    }
};
