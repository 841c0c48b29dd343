#pragma once

#include "online/OnlineProviderInfo.h"

#include <QString>
#include <QtGlobal>

// What a browsable online provider offers to a host that drives providers
// generically. Implementations are QObjects (listed first among their bases)
// that report results through their own signals; every operation returns at
// once and answers arrive later on the GUI thread. GUI thread only.
class IAssetProvider
{
public:
    virtual ~IAssetProvider() = default;

    // The provider's constant self-description; no side effect.
    virtual OnlineProviderInfo providerInfo() const = 0;
    // First load of the browse data (cached data may show at once).
    virtual void initialize() = 0;
    // (Re)loads the browsable asset list.
    virtual void browse() = 0;
    // Selects the asset and loads its details, then its variants.
    virtual void assetDetails(const QString &assetId) = 0;
    // Loads the downloadable variants of the asset.
    virtual void variants(const QString &assetId) = 0;
    // Cancels one outstanding request by the id the network service gave it.
    virtual void cancelRequest(qint64 requestId) = 0;

protected:
    IAssetProvider() = default;
    IAssetProvider(const IAssetProvider &) = default;
    IAssetProvider &operator=(const IAssetProvider &) = default;
};
