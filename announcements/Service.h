#pragma once

#include "announcements/Feed.h"
#include "announcements/Item.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QSettings;

namespace Announcements {

class Model;

// The announcements subsystem's one long-lived object: fetches the maker's
// feed at most once a day, keeps the last accepted copy with the read and
// presentation state in the settings group "announcements", feeds the inbox
// model and raises a rate-limited toast for notices not presented yet.
// Published to QML as "announcementService". GUI thread only: the timers,
// the reply and the QML calls all run there.
//
// Service.cpp holds the state and the fetch, ServicePresentation.cpp the
// inbox refresh, the toast and the read state.
class Service : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel *model READ model CONSTANT)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY changed)
    Q_PROPERTY(bool toastVisible READ toastVisible NOTIFY changed)
    Q_PROPERTY(QString toastTitle READ toastTitle NOTIFY changed)
    Q_PROPERTY(QString toastBody READ toastBody NOTIFY changed)
    Q_PROPERTY(bool toastCritical READ toastCritical NOTIFY changed)
    Q_PROPERTY(bool feedUnreachable READ feedUnreachable NOTIFY changed)
    Q_PROPERTY(bool feedConfigured READ feedConfigured CONSTANT)

public:
    // The collaborators; an empty or null member takes its default.
    struct Dependencies
    {
        // Null: start() makes one owned by the service.
        QNetworkAccessManager *networkManager = nullptr;
        // Null: start() makes the application's own settings store.
        QSettings *settings = nullptr;
        // Empty: the current UTC time.
        std::function<QDateTime()> clock;
        // Hours of the normal toast window for (lowest, highest); empty: 60
        // plus a random 0..24 from the system generator.
        std::function<int(int, int)> randomInt;
        // Empty: Policy::platformName().
        QString platform;
        // Empty: Policy::currentVersion().
        QString installedVersion;
        // Empty: defaultFeedUrl().
        QString feedUrl;
        // Period of the update timer; start() clamps it to 1..3600000.
        int updateIntervalMs = 60000;
        // Opens a link, true when it did; empty: the desktop's URL handler.
        std::function<bool(const QUrl &)> openUrl;
    };

    static constexpr qint64 FetchIntervalSeconds = 86400;
    static constexpr int RequestTimeoutMs = 10000;
    static constexpr int MaxRedirects = 3;
    static constexpr int ToastDismissMs = 10000;
    static constexpr int ToastBodyLength = 280;
    static constexpr int DigestTitleLength = 100;

    // The maker's host is not known to this project: the placeholder under
    // ".invalid" never resolves, so an unconfigured build fetches nothing.
    static QString defaultFeedUrl();

    explicit Service(QObject *parent = nullptr);
    Service(Dependencies dependencies, QObject *parent = nullptr);
    ~Service() override;

    // Loads the state, refreshes the inbox, fetches when due, else shows
    // what is pending, and starts the update timer. Runs once.
    Q_INVOKABLE void start();
    // Hides the toast; what it showed stays presented, nothing is read.
    Q_INVOKABLE void dismissToast();
    Q_INVOKABLE void markRead(const QString &id);
    // Persists and announces even when nothing was unread.
    Q_INVOKABLE void markAllRead();
    // Opens the item's action link, else its details link, when it is a
    // safe https URL; the item is read once the opener succeeded.
    Q_INVOKABLE void openAction(const QString &id);

    QAbstractItemModel *model() const;
    int unreadCount() const;
    bool toastVisible() const { return m_toastVisible; }
    QString toastTitle() const { return m_toastTitle; }
    QString toastBody() const { return m_toastBody; }
    bool toastCritical() const { return m_toastCritical; }
    // The last fetch ended without a usable feed (unreachable, refused or
    // malformed) and none has succeeded since: an empty inbox then says so
    // rather than that nothing is new.
    bool feedUnreachable() const;
    // The feed's address is one a fetch can use: HTTPS, and not the built-in
    // placeholder on the reserved ".invalid" domain, which names no feed.
    bool feedConfigured() const;

    // Whether toasts may be shown (the main window is visible and not
    // minimised). Becoming true after start refreshes and shows what waits.
    void setPresentationAllowed(bool allowed);
    bool presentationAllowed() const { return m_presentationAllowed; }

    // The update timer's work: fetch when due, else refresh and consider a
    // toast. Public so a host or a test can run a tick at once.
    void periodicUpdate();

    bool isStarted() const { return m_started; }
    bool fetchInFlight() const { return m_fetchInFlight; }
    const Feed &cachedFeed() const { return m_cachedFeed; }
    const Model &inbox() const { return *m_model; }

    // Tests only: shortens the request's transfer timeout (the whole fetch
    // is bounded at twice this).
    void setRequestTimeoutForTesting(int milliseconds);

    // The cached copy of a feed as compact JSON. URLs are written fully
    // encoded: the copy is read back in strict mode, where a URL in Qt's
    // readable form (a raw blank, say) would refuse the whole document.
    static QByteArray feedToJson(const Feed &feed);
    // Shortened to `length` UTF-16 units ending in "...", never splitting a
    // surrogate pair (one unit less then); unchanged when it fits.
    static QString clipText(const QString &text, int length);

signals:
    void changed();

private:
    QDateTime now() const;
    QString platform() const;
    QString installedVersion() const;
    QString feedUrl() const;

    void loadState();
    void persistState();
    bool beginFetchIfDue();
    void finishFetch(QNetworkReply *reply);
    void applyFeed(const Feed &feed, bool fetched);

    void refreshModel();
    void showPending(bool firstFeed);
    void scheduleNextNormalWindow(const QDateTime &from);
    void appendSurfaced(const QString &id);

    Dependencies m_dependencies;
    Model *m_model = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    QSettings *m_settings = nullptr;
    QPointer<QNetworkReply> m_reply;
    int m_requestTimeoutMs = RequestTimeoutMs;

    bool m_started = false;
    bool m_presentationAllowed = true;
    bool m_fetchInFlight = false;
    bool m_warnedUnsafeFeedUrl = false;

    Feed m_cachedFeed;
    QStringList m_readIds;
    QStringList m_surfacedIds;
    QStringList m_toastIds;
    bool m_firstFeedInitialized = false;

    QDateTime m_lastFetchAttemptAt;
    QDateTime m_lastSuccessfulFetchAt;
    QDateTime m_lastToastShownAt;
    QDateTime m_nextEligibleToastAt;

    bool m_toastVisible = false;
    bool m_toastCritical = false;
    QString m_toastTitle;
    QString m_toastBody;

    QTimer m_dismissTimer;
    QTimer m_updateTimer;
};

} // namespace Announcements
