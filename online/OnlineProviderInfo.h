#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// The fixed description a browsable online provider gives of itself.
struct OnlineProviderInfo
{
    QString id;                // lower case; also the providerId of its assets and downloads
    QString displayName;
    QString attribution;       // credit line shown with the provider's assets
    QStringList capabilities;  // "Search", "Browse", "Categories", "AssetDetails", "Variants", "Download", "LicenseMetadata"
    QStringList assetTypes;    // display names of the kinds of asset offered

    friend bool operator==(const OnlineProviderInfo &, const OnlineProviderInfo &) = default;

    // What the Poly Haven and ambientCG providers return.
    static OnlineProviderInfo polyHaven();
    static OnlineProviderInfo ambientCg();
};

Q_DECLARE_METATYPE(OnlineProviderInfo)

inline OnlineProviderInfo OnlineProviderInfo::polyHaven()
{
    return {QStringLiteral("polyhaven"),
            QStringLiteral("Poly Haven"),
            QStringLiteral("Powered by Poly Haven"),
            {QStringLiteral("Search"), QStringLiteral("Browse"), QStringLiteral("Categories"),
             QStringLiteral("AssetDetails"), QStringLiteral("Variants"), QStringLiteral("Download"),
             QStringLiteral("LicenseMetadata")},
            {QStringLiteral("Model"), QStringLiteral("Material/Texture"), QStringLiteral("HDRI")}};
}

inline OnlineProviderInfo OnlineProviderInfo::ambientCg()
{
    return {QStringLiteral("ambientcg"),
            QStringLiteral("ambientCG"),
            QStringLiteral("Powered by ambientCG"),
            {QStringLiteral("AssetDetails"), QStringLiteral("Variants"), QStringLiteral("Download"),
             QStringLiteral("LicenseMetadata")},
            {QStringLiteral("Material/Texture"), QStringLiteral("HDRI")}};
}
