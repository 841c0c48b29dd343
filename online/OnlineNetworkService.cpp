/*
 * Sends HTTPS requests through one QNetworkAccessManager and reports their results by callback.
 * getJson(), getBytes() and resolveUrl() share startRequest(), which gathers the body in a
 * RequestState until finishRequest() picks the success or the error callback; downloadFile()
 * writes to the caller's device as data arrives. Running replies are kept by request id so that
 * cancel() can find them. A refused URL calls back before the method returns, and the returned id
 * is 0. Results of finished replies go through deliver(), which lets a callback delete the
 * service.
 */
#include "online/OnlineNetworkService.h"

#include "online/OnlineTlsConfiguration.h"

#include <QIODevice>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

const QString userAgentText = QStringLiteral("Kolvex/0.1 (Kolvex)");

// Qt drains the socket into the reply only this far ahead of our reads, so a
// body that never ends cannot pile up in memory.
constexpr qint64 replyReadBufferBytes = 1024 * 1024;

// Signed links carry secrets in their query; logs keep scheme, host and path.
QString loggedUrl(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // A missing port counts as 443, so an https URL with ":443" and the same one without a port
    // have one origin, while ":8443" is another.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(443) == b.port(443);
}

int replyStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

bool isHttpsUrl(const QUrl &url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool writeDownloadChunk(QIODevice *device, const QByteArray &data, qint64 *bytesWritten,
                        QString *error)
{
    // A missing device counts as a write of -1 bytes, which equals no data size, so it fails with
    // the fixed text. A partial write fails too and leaves *bytesWritten as it was: the count is a
    // running total over chunks written in full.
    const qint64 written = device ? device->write(data) : -1;
    if (written == data.size()) {
        if (bytesWritten)
            *bytesWritten += written;
        return true;
    }
    if (error) {
        const QString deviceError = device ? device->errorString() : QString();
        *error = deviceError.isEmpty() ? QStringLiteral("Short write while saving download.")
                                       : deviceError;
    }
    return false;
}

// What the handlers of one reply share, held by shared_ptr in their lambdas. The flags are set
// before abort(), because abort() emits finished and finishRequest() then reads them to learn the
// cause.
struct OnlineNetworkService::RequestState
{
    QByteArray body;
    bool tooLarge = false;
    bool redirectRefused = false;
    bool timedOut = false;
};

// The manager gets no parent. As a child it would be deleted together with this object, even while
// one of its replies is still emitting finished; the destructor has to choose the moment instead.
OnlineNetworkService::OnlineNetworkService(QObject *parent)
    : QObject(parent)
    , networkManager(new QNetworkAccessManager)
{
}

OnlineNetworkService::~OnlineNetworkService()
{
    // No callback may run for a request that outlives the service.
    for (const QPointer<QNetworkReply> &reply : std::as_const(replies)) {
        if (reply)
            reply->disconnect(this);
    }
    // Destroyed from inside a callback, the reply that called it is still
    // emitting finished: its manager must outlive that emission.
    if (callbackDepth > 0)
        networkManager->deleteLater();
    else
        delete networkManager;
}

QString OnlineNetworkService::userAgent() const
{
    return userAgentText;
}

void OnlineNetworkService::setRequestTimeout(int milliseconds)
{
    // Zero or a negative value becomes 1 ms. The value is read when a request starts, so requests
    // already running keep their old limit.
    requestTimeoutMs = qMax(1, milliseconds);
}

void OnlineNetworkService::setDownloadIdleTimeout(int milliseconds)
{
    downloadIdleTimeoutMs = qMax(1, milliseconds);
}

QNetworkRequest OnlineNetworkService::buildRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http, so a request that starts on HTTPS
    // stays on it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgentText);
    request.setSslConfiguration(OnlineTlsConfiguration::configuration());
    return request;
}

void OnlineNetworkService::deliver(const std::function<void()> &call)
{
    // The callback may delete this object, and the counter with it, so the decrement needs the
    // guard. A depth is counted rather than a flag because a callback can run an event loop in
    // which another reply finishes: the depth goes to 2 and back to 1, and the destructor still
    // sees that a callback is active.
    QPointer<OnlineNetworkService> self(this);
    ++callbackDepth;
    call();
    if (self)
        --callbackDepth;
}

qint64 OnlineNetworkService::getJson(const QUrl &url, JsonCallback onSuccess,
                                     ErrorCallback onError, const Headers &headers)
{
    return startRequest(
        Operation::Json, url, headers,
        [onSuccess = std::move(onSuccess), onError](const QByteArray &body, const QUrl &,
                                                     int status) {
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
            // An empty body is not valid JSON either, so a 200 reply without content ends in
            // onError, with 200 as its httpStatus.
            if (parseError.error != QJsonParseError::NoError || document.isNull()) {
                onError({OnlineError::InvalidResponse,
                         QStringLiteral("Provider returned invalid JSON: %1")
                             .arg(parseError.errorString()),
                         status});
                return;
            }
            onSuccess(document);
        },
        onError);
}

qint64 OnlineNetworkService::getBytes(const QUrl &url, BytesCallback onSuccess,
                                      ErrorCallback onError)
{
    return startRequest(
        Operation::Bytes, url, {},
        [onSuccess = std::move(onSuccess)](const QByteArray &body, const QUrl &, int) {
            onSuccess(body);
        },
        std::move(onError));
}

qint64 OnlineNetworkService::resolveUrl(const QUrl &url, UrlCallback onResolved,
                                        ErrorCallback onError)
{
    // The request is a HEAD, so no content is fetched. The manager follows the redirects itself,
    // and the reply's URL at the end is the resolved address.
    return startRequest(
        Operation::Resolve, url, {},
        [onResolved = std::move(onResolved)](const QByteArray &, const QUrl &finalUrl, int) {
            onResolved(finalUrl);
        },
        std::move(onError));
}

qint64 OnlineNetworkService::startRequest(
    Operation operation, const QUrl &url, const Headers &headers,
    std::function<void(const QByteArray &, const QUrl &, int)> onDone, ErrorCallback onError)
{
    if (!isHttpsUrl(url)) {
        onError({OnlineError::InvalidResponse,
                 QStringLiteral("Only HTTPS provider URLs are allowed."), 0});
        return 0;
    }

    QNetworkRequest request = buildRequest(url);
    if (operation == Operation::Json) {
        request.setRawHeader("Accept", "application/json");
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
    }

    const qint64 id = nextRequestId++;
    const char *startText = operation == Operation::Json  ? "Online request start endpoint="
                          : operation == Operation::Bytes ? "Online bytes request start endpoint="
                                                          : "Online URL resolve start endpoint=";
    qInfo().noquote() << startText << loggedUrl(url);

    QNetworkReply *reply = operation == Operation::Resolve ? networkManager->head(request)
                                                           : networkManager->get(request);
    replies.insert(id, reply);
    reply->setReadBufferSize(replyReadBufferBytes);

    auto state = std::make_shared<RequestState>();

    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    // Aborting reads as a cancelled request; the flag keeps the real cause.
    connect(timer, &QTimer::timeout, reply, [reply, state] {
        state->timedOut = true;
        reply->abort();
    });
    // Started once and not restarted by incoming data, so it limits the whole request, redirects
    // included. downloadFile() restarts its timer instead.
    timer->start(requestTimeoutMs);

    if (!headers.isEmpty()) {
        // Caller headers (credentials) must not travel to another host.
        connect(reply, &QNetworkReply::redirected, this, [reply, state, url](const QUrl &next) {
            // Each hop is compared with the URL first asked for, not with the hop before it.
            if (!sameOrigin(url, next)) {
                state->redirectRefused = true;
                reply->abort();
            }
        });
    }

    // A HEAD reply may declare the length of a body it does not carry. Checking it here would
    // refuse to resolve a link just because its file is large.
    if (operation != Operation::Resolve) {
        connect(reply, &QNetworkReply::metaDataChanged, this, [reply, state] {
            bool ok = false;
            const qint64 declared = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
            // This stops an oversized reply before its body is read. Without a usable
            // Content-Length ok stays false, and the count kept in readyRead enforces the limit.
            if (ok && declared > maxResponseBytes && !state->tooLarge) {
                state->tooLarge = true;
                reply->abort();
            }
        });
        connect(reply, &QNetworkReply::readyRead, this, [reply, state] {
            if (state->tooLarge)
                return;
            state->body += reply->readAll();
            if (state->body.size() > maxResponseBytes) {
                state->tooLarge = true;
                state->body.clear();
                reply->abort();
            }
        });
    }

    connect(reply, &QNetworkReply::finished, this,
            [this, operation, id, reply, state, onDone = std::move(onDone), onError] {
                finishRequest(operation, id, reply, state, onDone, onError);
            });
    return id;
}

void OnlineNetworkService::finishRequest(
    Operation operation, qint64 id, QNetworkReply *reply, const std::shared_ptr<RequestState> &state,
    const std::function<void(const QByteArray &, const QUrl &, int)> &onDone,
    const ErrorCallback &onError)
{
    replies.remove(id);
    const int status = replyStatus(reply);
    const QUrl finalUrl = reply->url();
    const char *endText = operation == Operation::Json  ? "Online request end endpoint="
                        : operation == Operation::Bytes ? "Online bytes request end endpoint="
                                                        : "Online URL resolve end endpoint=";
    qInfo().noquote() << endText << loggedUrl(finalUrl) << "status=" << status;

    OnlineError error;
    bool failed = true;
    QByteArray body;
    // The flags come before reply->error(), since an abort from this class also leaves an error on
    // the reply, and that one would hide the real cause.
    if (state->tooLarge) {
        error = {OnlineError::InvalidResponse,
                 QStringLiteral("Provider response exceeded the size limit."), status};
    } else if (state->timedOut) {
        error = {OnlineError::Timeout, QStringLiteral("Request timed out."), status};
    } else if (state->redirectRefused) {
        const QString text = QStringLiteral("Redirect to another origin refused.");
        error = {classifyError(status, text), text, status};
    } else if (reply->error() != QNetworkReply::NoError) {
        const QString text = reply->errorString();
        error = {classifyError(status, text), text, status};
    } else if (status < 400) {
        failed = false;
        if (operation != Operation::Resolve) {
            // Bytes that arrived after the last readyRead are still in the reply. They can push
            // the total over the limit, so the size is checked once more.
            body = state->body + reply->readAll();
            if (body.size() > maxResponseBytes) {
                failed = true;
                body.clear();
                error = {OnlineError::InvalidResponse,
                         QStringLiteral("Provider response exceeded the size limit."), status};
            }
        }
    } else {
        error = {classifyError(status, QStringLiteral("HTTP error")),
                 QStringLiteral("HTTP %1").arg(status), status};
    }
    state->body.clear();

    // Released before the callback: the callback may delete this service.
    reply->deleteLater();
    if (failed)
        deliver([&] { onError(error); });
    else
        deliver([&] { onDone(body, finalUrl, status); });
}

// target stays the caller's: it must be open for writing and outlive the request, as the handlers
// keep the bare pointer and do not close it. onFinished gets an empty error text on success. After
// a failure, the bytes already written remain in target.
qint64 OnlineNetworkService::downloadFile(const QUrl &url, QIODevice *target,
                                          DownloadCallback onFinished)
{
    if (!target || !isHttpsUrl(url)) {
        onFinished(QStringLiteral("Invalid secure download URL."), 0, 0);
        return 0;
    }

    QNetworkRequest request = buildRequest(url);
    // Compressed transfer would make Content-Length describe other bytes
    // than the ones written.
    request.setRawHeader("Accept-Encoding", "identity");

    const qint64 id = nextRequestId++;
    QNetworkReply *reply = networkManager->get(request);
    replies.insert(id, reply);
    reply->setReadBufferSize(replyReadBufferBytes);

    auto state = std::make_shared<WriteState>();

    // Bounded by silence rather than length, so a big file on a slow line
    // completes while a stalled one fails.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    timer->start(downloadIdleTimeoutMs);

    auto writeAvailable = [reply, target, state] {
        const QByteArray data = reply->readAll();
        // After a failed write, later data is read and dropped, so nothing is appended behind the
        // gap.
        if (!state->writeError.isEmpty() || data.isEmpty())
            return;
        QString error;
        if (!writeDownloadChunk(target, data, &state->bytesWritten, &error)) {
            state->writeError = error;
            reply->abort();
        }
    };

    connect(reply, &QNetworkReply::readyRead, this, [reply, timer, writeAvailable] {
        // The last readyRead can come when the reply is already done. Restarting the timer then
        // would leave it running on a finished request.
        if (reply->isRunning())
            timer->start();
        writeAvailable();
    });

    connect(reply, &QNetworkReply::finished, this,
            [this, id, reply, state, writeAvailable, onFinished = std::move(onFinished)] {
                replies.remove(id);
                // The unread rest has to be written before the size check below, or a complete
                // file would look too short.
                if (reply->error() == QNetworkReply::NoError)
                    writeAvailable();
                const int status = replyStatus(reply);
                bool hasLength = false;
                const qint64 length =
                    reply->rawHeader("Content-Length").trimmed().toLongLong(&hasLength);

                QString error;
                // The write error goes first because it caused the abort that the reply reports.
                // The length check comes last: with 1000 bytes declared and 990 written the
                // download fails, though the network saw no error. Without a Content-Length there
                // is nothing to compare.
                if (!state->writeError.isEmpty())
                    error = QStringLiteral("Download write failed: %1").arg(state->writeError);
                else if (reply->error() != QNetworkReply::NoError && !reply->errorString().isEmpty())
                    error = reply->errorString();
                else if (status >= 400)
                    error = QStringLiteral("HTTP %1").arg(status);
                else if (hasLength && length >= 0 && length != state->bytesWritten)
                    error = QStringLiteral("Downloaded size did not match Content-Length.");

                reply->deleteLater();
                deliver([&] { onFinished(error, status, id); });
            });
    return id;
}

void OnlineNetworkService::cancel(qint64 requestId)
{
    // An unknown or finished id yields a null pointer and nothing happens. The pointer is copied
    // because abort() runs the finished handler, which removes the map entry. That handler also
    // calls back, so the caller still hears of a cancelled request.
    const QPointer<QNetworkReply> reply = replies.value(requestId);
    if (reply)
        reply->abort();
}
