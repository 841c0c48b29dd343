#pragma once

#include "online/OnlineError.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// True when the URL is valid and its scheme is "https" (any letter case).
bool isHttpsUrl(const QUrl &url);

// Writes one received chunk of a file transfer. True when every byte went
// in; bytesWritten (when given) then grows by the chunk's size. Otherwise
// error (when given) gets the device's error text, or "Short write while
// saving download." when it has none or device is null.
bool writeDownloadChunk(QIODevice *device, const QByteArray &data,
                        qint64 *bytesWritten = nullptr, QString *error = nullptr);

// The HTTPS client of the online layer: one per run, owned by the
// application controller and lent to the catalog client and the providers.
// GUI thread only; every callback runs on it.
//
// Every request is HTTPS only, never follows a redirect to plain HTTP, sends
// the User-Agent "Kolvex/0.1 (Kolvex)", takes its TLS settings from
// OnlineTlsConfiguration and is bounded in time: JSON, bytes and resolve
// requests in total (30 s), file downloads by silence (120 s without data).
// JSON and bytes bodies are capped at maxResponseBytes.
//
// Each request ends in exactly one callback. A refused request (bad URL) is
// reported before the call returns, with id 0. Every other outcome arrives
// later from the event loop, except that cancel() runs the failure callback
// before it returns, because QNetworkReply::abort() emits finished
// synchronously; a receiver that may be gone by then guards itself with a
// QPointer. When the service is destroyed first, no callback runs. A callback
// may start or cancel requests and may delete the service.
//
// Thumbnails: cacheImage keeps each remote preview image once in a disk
// cache and answers with the QML image source "image://online/<id>" that
// OnlineThumbnailImageProvider serves. Fetches wait first in, first out; at
// most maxActiveThumbnailRequests run at once, and calls for a key whose fetch
// is pending share it. Only bodies that read as pictures within the bounds of
// OnlineThumbnailImage are stored; a cached file is never refreshed.
class OnlineNetworkService : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using JsonCallback = std::function<void(const QJsonDocument &)>;
    using BytesCallback = std::function<void(const QByteArray &)>;
    using UrlCallback = std::function<void(const QUrl &)>;
    using ErrorCallback = std::function<void(const OnlineError &)>;
    // error text (empty on success), HTTP status, request id
    using DownloadCallback = std::function<void(const QString &, int, qint64)>;
    // image source, empty when the image could not be cached
    using ImageCallback = std::function<void(const QString &)>;

    // State of one downloadFile request, shared by its reply handlers.
    struct WriteState
    {
        QString writeError;
        qint64 bytesWritten = 0;
    };

    static constexpr int defaultRequestTimeoutMs = 30000;
    static constexpr int defaultDownloadIdleTimeoutMs = 120000;
    static constexpr qint64 maxResponseBytes = 32LL * 1024 * 1024;
    static constexpr int maxActiveThumbnailRequests = 6;

    explicit OnlineNetworkService(QObject *parent = nullptr);
    ~OnlineNetworkService() override;

    // GET with Accept "application/json"; headers follow in order and a
    // repeated name keeps the last value. With caller headers only
    // same-origin redirects are followed, so credentials stay on their host.
    qint64 getJson(const QUrl &url, JsonCallback onSuccess, ErrorCallback onError,
                   const Headers &headers = {});
    qint64 getBytes(const QUrl &url, BytesCallback onSuccess, ErrorCallback onError);
    // HEAD; reports the URL reached after redirects.
    qint64 resolveUrl(const QUrl &url, UrlCallback onResolved, ErrorCallback onError);
    // Writes the body into target, which the caller opened for writing and
    // keeps alive until onFinished has run; the service never opens, seeks
    // or closes it.
    qint64 downloadFile(const QUrl &url, QIODevice *target, DownloadCallback onFinished);
    // Aborts an outstanding request; 0 and unknown or finished ids are ignored.
    void cancel(qint64 requestId);

    // Calls onReady exactly once: with the image source once the image of
    // `key` is in the cache, or with an empty text when it cannot be. A cache
    // hit and a URL that is not HTTPS answer before the call returns; fetched
    // images answer from the event loop. Equal keys share one file and one
    // fetch (the first call's URL is fetched). Returns 0: a thumbnail fetch
    // cannot be cancelled.
    qint64 cacheImage(const QString &key, const QUrl &url, ImageCallback onReady);

    // "online-thumbnails" in the writable cache location; any thread.
    static QString thumbnailCacheDirectory();
    // The cache id of a key: the SHA-256 of its UTF-8 bytes, 64 lower-case
    // hexadecimal digits. Its file is "<id>.img", its source "image://online/<id>".
    static QString thumbnailId(const QString &key);

    int activeThumbnailRequestCount() const { return activeThumbnailRequests; }
    int queuedThumbnailCount() const { return int(thumbnailQueue.size()); }

    QString userAgent() const;

    // Time-outs, adjustable so tests run them in milliseconds.
    void setRequestTimeout(int milliseconds);
    int requestTimeout() const { return requestTimeoutMs; }
    void setDownloadIdleTimeout(int milliseconds);
    int downloadIdleTimeout() const { return downloadIdleTimeoutMs; }

private:
    enum class Operation { Json, Bytes, Resolve };
    struct RequestState;

    struct PendingThumbnail
    {
        QString key;
        QUrl url;
        QString cacheFilePath;
    };
    struct ThumbnailState;

    void startNextImage();
    void finishImage(qint64 id, QNetworkReply *reply, const PendingThumbnail &pending,
                     const std::shared_ptr<ThumbnailState> &state);

    QNetworkRequest buildRequest(const QUrl &url) const;
    qint64 startRequest(Operation operation, const QUrl &url, const Headers &headers,
                        std::function<void(const QByteArray &body, const QUrl &finalUrl,
                                           int status)> onDone,
                        ErrorCallback onError);
    void finishRequest(Operation operation, qint64 id, QNetworkReply *reply,
                       const std::shared_ptr<RequestState> &state,
                       const std::function<void(const QByteArray &, const QUrl &, int)> &onDone,
                       const ErrorCallback &onError);
    void deliver(const std::function<void()> &call);

    QNetworkAccessManager *networkManager;
    QHash<qint64, QPointer<QNetworkReply>> replies;
    qint64 nextRequestId = 1;
    int requestTimeoutMs = defaultRequestTimeoutMs;
    int downloadIdleTimeoutMs = defaultDownloadIdleTimeoutMs;
    int callbackDepth = 0;

    // Cache file path -> callbacks waiting for it, in call order; an entry
    // exists exactly while its fetch is queued or running.
    QHash<QString, QList<ImageCallback>> thumbnailWaiters;
    QList<PendingThumbnail> thumbnailQueue;
    int activeThumbnailRequests = 0;
};
