#pragma once

#include "online/OnlineEndpoints.h"
#include "online/OnlineNetworkService.h"
#include "online/sketchfab/SecureLocalStateStore.h"
#include "online/sketchfab/SketchfabAsset.h"
#include "online/sketchfab/SketchfabCallbackServer.h"
#include "online/sketchfab/SketchfabSearchModel.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class DownloadManager;
struct OnlineError;

// What the query cache holds for one query: its first page's accepted
// records, that page's next-page URL and when it was written (ms since the
// Unix epoch; 0 when there is no cache).
struct SketchfabCachedQuery
{
    QList<SketchfabAsset> assets;
    QString nextUrl;
    qint64 timestampMs = 0;
};

// Searches Sketchfab for free, downloadable models and lists them in its
// search model; remembers the first page of every query on disk (shown at
// once, and without a request while younger than twelve hours); selects a
// model, caches its thumbnail and describes it for the inspector. It also
// holds the user's sign-in (the browser's token comes back through a
// loopback server; the token stays in memory and goes out only as the
// "Authorization" header of "/v3/me" and the download links, which the
// network service keeps on their origin) and the model download.
//
// Answers are strangers' JSON: every field is type-checked and only HTTPS
// URLs are kept. A next-page URL is followed only on the API origin, so the
// server cannot send the client to another host. Every answer carries the
// search generation it was asked under; a newer query, a cancelled search or
// the provider's end makes it harmless, and callbacks never reach a provider
// that is gone.
//
// GUI thread only. Two instances may share the cache folder and login file.
class SketchfabProvider : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>; // ms since the Unix epoch

    // A cache entry at most this old (ms) is fresh: shown without a request.
    static constexpr qint64 freshCacheMs = 43199999;
    static constexpr int searchDebounceMs = 300;
    static constexpr int signInTimeoutMs = 300000;
    static constexpr quint16 defaultCallbackPort = 37957;
    // Opens the authorization page; QDesktopServices::openUrl unless a test
    // replaces it.
    using UrlOpener = std::function<void(const QUrl &)>;

    // The OAuth client id this build ships with: none, so every sign-in
    // stops with "Sketchfab authentication is not configured.".
    static QString shippedClientId();

    SketchfabProvider(OnlineNetworkService &network, DownloadManager &downloads,
                      QObject *parent = nullptr,
                      const QUrl &apiBase = OnlineEndpoints::sketchfabApiBase(),
                      const QUrl &siteBase = OnlineEndpoints::sketchfabSiteBase());
    ~SketchfabProvider() override;

    SketchfabSearchModel *searchModel() { return &model; }
    const SketchfabSearchModel *searchModel() const { return &model; }
    QString status() const { return m_status; }
    QString query() const { return m_query; }
    QString nextPageUrl() const { return nextUrl; }
    QString selectedUid() const { return m_selectedUid; }
    bool isConnected() const { return !accessToken.isEmpty(); }
    QString connectedUser() const { return m_connectedUser; }
    bool isSearching() const { return searchRequestId != 0; }
    // The debounce runs: a first-page request follows unless the query changes.
    bool isSearchScheduled() const { return searchTimer.isActive(); }
    QUrl apiBase() const { return m_apiBase; }
    QUrl siteBase() const { return m_siteBase; }

    // Sign-in configuration, for tests and configured builds: the client id
    // (trimmed before use), the loopback port (0 takes a free one, and the
    // redirect URI then carries it) and the URL opener (null restores the
    // platform's).
    void setClientId(const QString &clientId) { m_clientId = clientId; }
    void setCallbackPort(quint16 port) { callbackPort = port; }
    void setUrlOpener(UrlOpener opener) { urlOpener = std::move(opener); }
    // Tests shorten the sign-in's time-out.
    void setSignInTimeout(int ms) { oauthTimer.setInterval(ms); }
    // The port the loopback server listens on (0 when it does not).
    quint16 listeningPort() const
    {
        return callbackServer.isListening() ? callbackServer.port() : quint16(0);
    }
    bool isSignInWaiting() const { return !oauthState.isEmpty(); }
    bool isSignInTimerActive() const { return oauthTimer.isActive(); }
    QString pendingDownload() const { return pendingDownloadUid; }

    // Sign-in.
    // Starts a sign-in unless a token is held.
    void connectAccount();
    // Forgets the token and user and clears the login file.
    void disconnectAccount();
    // Opens the port, draws a new state and sends the browser to Sketchfab.
    void beginOAuth();
    // A token posted to the loopback port; taken only with the waiting state.
    void finishOAuth(const QString &token, const QString &state);
    // Equal texts; false when expected is empty. Compared by digest, so the
    // time taken does not tell how much of a guess was right.
    static bool validOAuthState(const QString &expected, const QString &received);

    // Download.
    // Downloads the selected model's glTF archive, signing in first when no
    // token is held.
    void downloadSelected();
    // Asks for the pending model's links. A refusal (401/403) signs in again
    // unless retried is set, so a second refusal is reported.
    void beginDownload(bool retried);
    // The answer's HTTPS "gltf" "url"; empty (and error set) when none.
    static QString gltfDownloadUrl(const QJsonObject &answer, QString *error);
    // "<uid>-gltf.zip" for a uid of letters and digits; empty otherwise.
    static QString archiveFileName(const QString &uid);

    // Tests run the cache's clock by hand; null restores the system clock.
    void setClock(Clock clock);
    qint64 now() const;

    // Records (pure).
    // One search result object as a record; siteBase makes the model page
    // of a result that names none.
    static SketchfabAsset normalizeAsset(const QJsonObject &result,
                                         const QUrl &siteBase = OnlineEndpoints::sketchfabSiteBase());
    // Listed at all: uid, name, downloadable and an HTTPS model page.
    static bool acceptsAsset(const SketchfabAsset &asset);
    // The accepted records of one search page, in page order.
    static QList<SketchfabAsset> normalizeSearch(const QJsonObject &page,
                                                 const QUrl &siteBase = OnlineEndpoints::sketchfabSiteBase());
    // The record's form in the query cache, and back.
    static QJsonObject toJson(const SketchfabAsset &asset);
    static SketchfabAsset fromJson(const QJsonObject &object);

    // Search.
    // Shows the cached first page of the trimmed text at once and searches
    // after the debounce unless the cache is fresh; texts under two
    // characters empty the rows. The same text again only emits modelChanged.
    void setQuery(const QString &text);
    // Asks for the next page of the current query, when there is one and no
    // request is in flight; its new rows are appended.
    void fetchNextPage();
    // Drops the search in flight; rows, next page and status stay.
    void cancelCurrentSearch();

    // Selection and thumbnails.
    void selectAsset(const QString &uid);
    void requestThumbnail(const QString &uid);
    // Lists a record handed over from elsewhere (a Quick Search result),
    // unless its uid is empty or already listed.
    void addSearchAsset(const SketchfabAsset &asset);
    // Sixteen keys describing the selected model (empty values when no row has it).
    QVariantMap selectedDetails() const;

    // The query cache ("sketchfab-search" in the cache folder), one file per
    // case-folded query.
    QString cachePath(const QString &query) const;
    SketchfabCachedQuery cachedQuery(const QString &query) const;
    void saveCachedQuery(const QString &query, const QList<SketchfabAsset> &assets,
                         const QString &nextUrl) const;

    // The first page's request: "/v3/search" on the API origin.
    QUrl searchUrl(const QString &query) const;
    // True for a next-page URL that may be followed: HTTPS on the API origin.
    bool isFollowablePageUrl(const QUrl &url) const;

signals:
    void modelChanged();
    void selectionChanged();
    void statusChanged();
    // Every status set, changed or not: a repeated outcome of the user's own
    // action (a second "Connect") is news to them all the same.
    void statusReported();
    void authChanged();
    void thumbnailSourceChanged(const QString &uid, const QString &source);
    void variantsChanged();
    // The current search's request failed; status() holds the failure. The
    // searches also feed the main and online searches of other sources,
    // whose users would otherwise never learn of it.
    void searchFailed();

private:
    void setStatus(const QString &text);
    void startSearch();
    void issueSearch(const QString &query, const QUrl &url, quint64 generation, bool append);
    void applySearchPage(const QJsonObject &page, quint64 generation, bool append);
    void onSearchFailed(quint64 generation, const OnlineError &error);
    void setUpAccount();
    void onSignInTimeout();
    void loadAuth();
    void saveAuth();
    void fetchProfile();
    QString redirectUri() const;
    OnlineNetworkService::Headers bearerHeaders() const;

    OnlineNetworkService &network;
    DownloadManager &downloads;
    SketchfabSearchModel model;
    std::unique_ptr<SecureLocalStateStore> authStore;
    QTimer searchTimer;
    // Sign-in state: the loopback server and the sign-in's time-out.
    SketchfabCallbackServer callbackServer;
    QTimer oauthTimer;
    QString m_clientId = shippedClientId();
    quint16 callbackPort = defaultCallbackPort;
    UrlOpener urlOpener;
    bool resumeAfterSignIn = false;
    QString m_query;
    QString nextUrl;
    QString m_selectedUid;
    QString accessToken;
    QString m_connectedUser;
    QString oauthState;
    QString pendingDownloadUid;
    // The pending model's record as it was when the download was asked for:
    // by the time its links answer (or a sign-in ends) a new search may have
    // dropped its row, and the manifest must still name its licence and
    // creator.
    SketchfabAsset pendingDownloadRecord;
    QString m_status;
    quint64 searchGeneration = 0;
    qint64 searchRequestId = 0;

    QUrl m_apiBase;
    QUrl m_siteBase;
    Clock clock;
};
