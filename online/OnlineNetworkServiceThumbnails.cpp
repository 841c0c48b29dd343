// The thumbnail cache and fetch queue of OnlineNetworkService: a disk cache
// of remote preview images keyed by the SHA-256 of the caller's key, fed by
// at most six fetches at once, first in, first out.
#include "online/OnlineNetworkService.h"

#include "library/AtomicFile.h"
#include "online/OnlineThumbnailImage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

// A line per picture shown: off unless asked for
// (QT_LOGGING_RULES="kolvex.online.thumbnail.debug=true").
Q_LOGGING_CATEGORY(lcOnlineThumbnail, "kolvex.online.thumbnail", QtInfoMsg)

namespace {

// Qt drains the socket into the reply only this far ahead of our reads.
constexpr qint64 thumbnailReadBufferBytes = 1024 * 1024;

const QString sourcePrefix = QStringLiteral("image://online/");
const QString fileSuffix = QStringLiteral(".img");

QString tooLargeText()
{
    return QStringLiteral("Thumbnail exceeded the size limit of %1 bytes.")
        .arg(OnlineThumbnailImage::maxFileBytes);
}

} // namespace

struct OnlineNetworkService::ThumbnailState
{
    QByteArray body;
    QString failure; // set when the service itself ended the transfer
};

QString OnlineNetworkService::thumbnailCacheDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty())
        return {};
    return QDir(base).filePath(QStringLiteral("online-thumbnails"));
}

QString OnlineNetworkService::thumbnailId(const QString &key)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

qint64 OnlineNetworkService::cacheImage(const QString &key, const QUrl &url, ImageCallback onReady)
{
    const QString directory = thumbnailCacheDirectory();
    // Without a cache location there is nowhere to keep the file, and a
    // relative path would land in the working folder.
    if (!isHttpsUrl(url) || directory.isEmpty()) {
        deliver([&] { onReady(QString()); });
        return 0;
    }
    QDir().mkpath(directory); // a failure shows when the file is saved

    const QString id = thumbnailId(key);
    const QString path = QDir(directory).filePath(id + fileSuffix);
    if (QFileInfo(path).isFile()) {
        qCDebug(lcOnlineThumbnail).noquote() << "Online thumbnail cache hit key=" << key;
        deliver([&] { onReady(sourcePrefix + id); });
        return 0;
    }

    const auto waiting = thumbnailWaiters.find(path);
    if (waiting != thumbnailWaiters.end()) {
        waiting->append(std::move(onReady));
        return 0;
    }
    thumbnailWaiters.insert(path, QList<ImageCallback>{std::move(onReady)});
    thumbnailQueue.append({key, url, path});
    startNextImage();
    return 0;
}

void OnlineNetworkService::startNextImage()
{
    while (activeThumbnailRequests < maxActiveThumbnailRequests && !thumbnailQueue.isEmpty()) {
        const PendingThumbnail pending = thumbnailQueue.takeFirst();

        QNetworkReply *reply = networkManager->get(buildRequest(pending.url));
        ++activeThumbnailRequests;
        reply->setReadBufferSize(thumbnailReadBufferBytes);

        auto *timer = new QTimer(reply);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
        timer->start(requestTimeoutMs);

        const qint64 id = nextRequestId++;
        replies.insert(id, reply);

        auto state = std::make_shared<ThumbnailState>();
        // abort() finishes the reply inside the call, and the completion may
        // delete this service: nothing may follow it in these handlers.
        connect(reply, &QNetworkReply::metaDataChanged, this, [reply, state] {
            bool ok = false;
            const qint64 declared = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
            if (ok && declared > OnlineThumbnailImage::maxFileBytes && state->failure.isEmpty()) {
                state->failure = tooLargeText();
                reply->abort();
            }
        });
        connect(reply, &QNetworkReply::readyRead, this, [reply, state] {
            if (!state->failure.isEmpty()) {
                reply->readAll();
                return;
            }
            state->body += reply->readAll();
            if (state->body.size() > OnlineThumbnailImage::maxFileBytes) {
                state->failure = tooLargeText();
                state->body.clear();
                reply->abort();
            }
        });
        connect(reply, &QNetworkReply::finished, this, [this, id, reply, pending, state] {
            finishImage(id, reply, pending, state);
        });
    }
}

void OnlineNetworkService::finishImage(qint64 id, QNetworkReply *reply,
                                       const PendingThumbnail &pending,
                                       const std::shared_ptr<ThumbnailState> &state)
{
    replies.remove(id);
    --activeThumbnailRequests;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    QString source;
    QString errorText;
    if (!state->failure.isEmpty()) {
        errorText = state->failure;
    } else if (reply->error() != QNetworkReply::NoError) {
        errorText = reply->errorString();
    } else if (status >= 400) {
        errorText = QStringLiteral("HTTP %1").arg(status);
    } else {
        const QByteArray body = state->body + reply->readAll();
        const QString contentType = QString::fromLatin1(reply->rawHeader("Content-Type")).trimmed();
        if (body.size() > OnlineThumbnailImage::maxFileBytes) {
            errorText = tooLargeText();
        } else if (!contentType.startsWith(QLatin1String("image/"), Qt::CaseInsensitive)) {
            errorText = QStringLiteral("Response Content-Type is not an image.");
        } else if (!OnlineThumbnailImage::isAcceptable(body)) {
            // A mislabelled error page would otherwise stay in the cache for good.
            errorText = QStringLiteral("Response body is not a picture within the thumbnail bounds.");
        } else if (AtomicFile::write(pending.cacheFilePath, body, &errorText)) {
            source = sourcePrefix
                   + QFileInfo(pending.cacheFilePath).fileName().chopped(fileSuffix.size());
        }
    }
    state->body.clear();

    if (source.isEmpty())
        qWarning().noquote() << "Online thumbnail failed key=" << pending.key << "status=" << status
                             << "error=" << errorText;

    const QList<ImageCallback> callbacks = thumbnailWaiters.take(pending.cacheFilePath);
    // Released before the callbacks: one of them may delete this service.
    reply->deleteLater();
    const QPointer<OnlineNetworkService> self(this);
    for (const ImageCallback &callback : callbacks) {
        deliver([&] { callback(source); });
        if (!self)
            return;
    }
    startNextImage();
}
