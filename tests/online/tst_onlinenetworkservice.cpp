/*
 * Runs OnlineNetworkService against local HTTPS test servers and checks what callers can rely on:
 * ids, callback timing, error kinds, limits, headers, log lines and downloads. The start helpers
 * launch a request and record its callbacks in a shared Outcome, which the tests then wait on
 * while the event loop runs. initTestCase must come first, since it sets up certificate trust, the
 * routes and the message handler. The servers and the captured log are shared by the tests, and
 * init empties the recorded requests and log lines before each test function or data row.
 */
#include "online/OnlineNetworkService.h"

#include "FakeHttpsServer.h"
#include "TestCertificates.h"

#include <QBuffer>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {

// Log lines of the default category, caught while a test runs.
QStringList capturedLog;
// Null until initTestCase has stored the handler it replaced. captureMessages reads it, and
// cleanupTestCase puts it back.
QtMessageHandler previousHandler = nullptr;

// Keeps info messages for the log tests and passes messages of every type on to the replaced
// handler. The forwarding matters: QTest::ignoreMessage works inside Qt Test's own handler, so
// swallowing warnings here would break downloadIntoUnwritableDevices.
void captureMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtInfoMsg)
        capturedLog.append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

// Result of one request. The callbacks hold it through a shared_ptr, so it stays valid even if a
// failed check makes the test function return early. Counting calls instead of setting a flag
// exposes a callback that runs twice.
struct Outcome
{
    int calls = 0;
    bool success = false;
    OnlineError error;
    QJsonDocument json;
    QByteArray bytes;
    QUrl url;
    // downloadFile
    QString downloadError;
    // -1 means no download callback has run. A refused download reports 0 for both status and id,
    // so 0 could not serve as the unset value.
    int status = -1;
    qint64 id = -1;
};

using OutcomePtr = std::shared_ptr<Outcome>;

// Failure half shared by the JSON, bytes and resolve helpers. It leaves success at its default of
// false, so a failure shows as one call without success.
OnlineNetworkService::ErrorCallback recordError(const OutcomePtr &outcome)
{
    return [outcome](const OnlineError &error) {
        ++outcome->calls;
        outcome->error = error;
    };
}

// Returns the id from getJson unchanged, so tests can compare it and pass it to cancel. Of the
// helpers, this is the one that can send caller headers.
qint64 startJson(OnlineNetworkService &service, const QUrl &url, const OutcomePtr &outcome,
                 const OnlineNetworkService::Headers &headers = {})
{
    return service.getJson(
        url,
        [outcome](const QJsonDocument &document) {
            ++outcome->calls;
            outcome->success = true;
            outcome->json = document;
        },
        recordError(outcome), headers);
}

qint64 startBytes(OnlineNetworkService &service, const QUrl &url, const OutcomePtr &outcome)
{
    return service.getBytes(
        url,
        [outcome](const QByteArray &bytes) {
            ++outcome->calls;
            outcome->success = true;
            outcome->bytes = bytes;
        },
        recordError(outcome));
}

qint64 startResolve(OnlineNetworkService &service, const QUrl &url, const OutcomePtr &outcome)
{
    return service.resolveUrl(
        url,
        [outcome](const QUrl &resolved) {
            ++outcome->calls;
            outcome->success = true;
            outcome->url = resolved;
        },
        recordError(outcome));
}

// Downloads have a single callback for both results, so success is derived from an empty error
// text. The target stays the caller's: it must be open for writing and must outlive the transfer.
qint64 startDownload(OnlineNetworkService &service, const QUrl &url, QIODevice *target,
                     const OutcomePtr &outcome)
{
    return service.downloadFile(url, target,
                                [outcome](const QString &error, int status, qint64 id) {
                                    ++outcome->calls;
                                    outcome->success = error.isEmpty();
                                    outcome->downloadError = error;
                                    outcome->status = status;
                                    outcome->id = id;
                                });
}

} // namespace

class TestOnlineNetworkService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void requests_data();
    void requests();
    void refusedRequests_data();
    void refusedRequests();
    void idsCountFromOne();
    void cancelCallsBackBeforeReturning();
    void destroyedServiceCallsNothing();
    void callbacksMayRestartCancelOrDeleteTheService();
    void headersAsTheServerSawThem();
    void logLinesHideQueryAndShowFinalUrl();
    void downloads_data();
    void downloads();
    void downloadIntoUnwritableDevices();

private:
    FakeHttpsServer server;
    // Its certificate is not meant to be accepted, which lets the "untrusted server" row fail
    // before any HTTP status exists.
    FakeHttpsServer untrustedServer{FakeHttpsServer::Untrusted};
};

// Prepares certificates, servers and routes once for the whole run. If a check fails here, Qt Test
// skips the test functions, so they need not check the servers again.
void TestOnlineNetworkService::initTestCase()
{
    const TestCertificates &certificates = TestCertificates::instance();
    QVERIFY2(certificates.isValid(), qPrintable(certificates.error()));
    // Done before any request is made, so the test CA is already in place at the first TLS
    // handshake.
    TestCertificates::trustTestCa();
    QVERIFY2(server.listen(), qPrintable(server.errorString()));
    QVERIFY2(untrustedServer.listen(), qPrintable(untrustedServer.errorString()));
    server.installStandardRoutes();
    untrustedServer.installStandardRoutes();

    server.route(QStringLiteral("/secret-json"), FakeHttpsServer::Response::json("{}"));
    server.route(QStringLiteral("/redirect/other-host-json"), [this](const auto &) {
        return FakeHttpsServer::Response::redirect(server.otherHostUrl(QStringLiteral("/json")));
    });
    server.route(QStringLiteral("/redirect/file"),
                 FakeHttpsServer::Response::redirect(QUrl(QStringLiteral("file:///etc/passwd"))));
    server.route(QStringLiteral("/redirect/javascript"),
                 FakeHttpsServer::Response::redirect(QUrl(QStringLiteral("javascript:alert(1)"))));
    server.route(QStringLiteral("/html-page"),
                 FakeHttpsServer::Response::text("<!DOCTYPE html><html><body>Sign in</body></html>"));
    // 400,000 bytes in which every opening bracket has its closing one. The syntax is correct, so
    // the nesting depth is what makes the parser refuse it.
    server.route(QStringLiteral("/deep-json"),
                 FakeHttpsServer::Response::json(QByteArray(200000, '[') + QByteArray(200000, ']')));
    // 40 MiB once unpacked, but sent compressed. The limit therefore has to hold for the unpacked
    // data and not just for the bytes on the wire.
    FakeHttpsServer::Response gzipBomb = FakeHttpsServer::Response::large(40LL * 1024 * 1024);
    gzipBomb.gzip = true;
    server.route(QStringLiteral("/gzip-oversized"), gzipBomb);
    // 20 chunks 60 ms apart: 1.2 s in total, never 600 ms silent.
    server.route(QStringLiteral("/trickle-long"),
                 FakeHttpsServer::Response::trickle(QByteArray(20 * 8, 'a'), 8, 60));
    // 64 bytes in chunks of 8, 20 ms apart, with a stop of 1500 ms after 32 bytes, that is after
    // four chunks. The stop is well past the 600 ms idle bound used in downloads_data, while the
    // normal gaps are far below it.
    FakeHttpsServer::Response paused =
        FakeHttpsServer::Response::trickle(QByteArray(64, 'p'), 8, 20);
    paused.pauseAfterBytes = 32;
    paused.pauseMs = 1500;
    server.route(QStringLiteral("/trickle-pause"), paused);
    // Without a declared length the end of the body is marked by the connection closing, so the
    // service must accept that close as a normal end and not as a broken transfer.
    FakeHttpsServer::Response closeDelimited = FakeHttpsServer::Response::large(300 * 1024);
    closeDelimited.declaredLength = FakeHttpsServer::Response::noLength;
    server.route(QStringLiteral("/no-length"), closeDelimited);
    FakeHttpsServer::Response chunked = FakeHttpsServer::Response::large(200 * 1024);
    chunked.chunked = true;
    server.route(QStringLiteral("/chunked"), chunked);

    // Installed last, once the setup checks have passed. The returned handler is the one
    // captureMessages forwards to.
    previousHandler = qInstallMessageHandler(captureMessages);
}

// Qt Test calls this before each test function and also before each data row. The absolute figures
// given to requestCount and the whole-list log comparisons depend on it.
void TestOnlineNetworkService::init()
{
    capturedLog.clear();
    server.clearRequests();
}

void TestOnlineNetworkService::cleanupTestCase()
{
    // Put back so that later messages no longer pass through captureMessages.
    qInstallMessageHandler(previousHandler);
}

// Each row names an operation, a route and the expected end. Kinds are written as numbers: 0 is
// Offline, 1 Timeout, 2 RateLimited, 3 NotFound, 4 Unavailable and 5 InvalidResponse. The order of
// the values must match the order of the columns, because they are streamed by position.
void TestOnlineNetworkService::requests_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("untrusted");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("callerHeader");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("kind");
    // A prefix and not the full text, because a detail such as the JSON parser's own message may
    // follow it.
    QTest::addColumn<QString>("messageStart");
    QTest::addColumn<int>("status");

    const int bound = OnlineNetworkService::defaultRequestTimeoutMs;
    // Placeholder for rows that succeed. requests() returns before comparing the kind in that
    // case, so the value is not checked.
    const int ok = -1;
    QTest::newRow("json") << "json" << false << "/json" << false << bound << true << ok << "" << 0;
    QTest::newRow("json gzip") << "json" << false << "/gzip-json" << false << bound << true << ok
                               << "" << 0;
    QTest::newRow("bytes") << "bytes" << false << "/large" << false << bound << true << ok << ""
                           << 0;
    QTest::newRow("invalid json") << "json" << false << "/invalid-json" << false << bound << false
                                  << 5 << "Provider returned invalid JSON: " << 200;
    // An empty body is not a JSON document, so this fails, while the next row fetches the same
    // route as bytes and succeeds. The operation decides, not the response.
    QTest::newRow("empty json") << "json" << false << "/empty" << false << bound << false << 5
                                << "Provider returned invalid JSON: " << 200;
    QTest::newRow("empty bytes") << "bytes" << false << "/empty" << false << bound << true << ok
                                 << "" << 0;
    QTest::newRow("404") << "json" << false << "/status/404" << false << bound << false << 3 << ""
                         << 404;
    QTest::newRow("429") << "json" << false << "/status/429" << false << bound << false << 2 << ""
                         << 429;
    QTest::newRow("500") << "bytes" << false << "/status/500" << false << bound << false << 4
                         << "" << 500;
    QTest::newRow("503") << "resolve" << false << "/status/503" << false << bound << false << 4
                         << "" << 503;
    // The request bound is cut to 300 ms so the row ends quickly. No response has arrived by then,
    // hence status 0.
    QTest::newRow("hang past the bound") << "json" << false << "/hang" << false << 300 << false
                                         << 1 << "Request timed out." << 0;
    QTest::newRow("headers never end") << "json" << false << "/endless-headers" << false << 300
                                       << false << 1 << "Request timed out." << 0;
    // The request bound covers the whole transfer. The body needs 20 x 60 ms = 1200 ms, so it is
    // cut off at 300 ms although data keeps coming. The headers had already arrived, so the status
    // is 200 and not 0.
    QTest::newRow("trickle past the total bound") << "bytes" << false << "/trickle-long" << false
                                                  << 300 << false << 1 << "Request timed out."
                                                  << 200;
    // A refused redirect reports the status of the redirect response itself, 302, since the target
    // is not fetched. The two rows after this one expect the same for other schemes.
    QTest::newRow("redirect to http") << "json" << false << "/redirect/http" << false << bound
                                      << false << 5 << "" << 302;
    QTest::newRow("redirect to file:") << "bytes" << false << "/redirect/file" << false << bound
                                       << false << 5 << "" << 302;
    QTest::newRow("redirect to javascript:") << "json" << false << "/redirect/javascript" << false
                                             << bound << false << 5 << "" << 302;
    QTest::newRow("HTML page for JSON") << "json" << false << "/html-page" << false << bound
                                        << false << 5 << "Provider returned invalid JSON: " << 200;
    QTest::newRow("JSON nested 200,000 deep") << "json" << false << "/deep-json" << false << bound
                                              << false << 5 << "Provider returned invalid JSON: "
                                              << 200;
    QTest::newRow("redirect loop") << "bytes" << false << "/redirect/loop" << false << bound
                                   << false << 5 << "" << 302;
    QTest::newRow("same host redirect") << "json" << false << "/redirect/same" << false << bound
                                        << true << ok << "" << 0;
    // A caller header does not block a redirect that stays on the same host. The "other host
    // redirect, caller header" row below shows where the line is drawn.
    QTest::newRow("same host redirect, caller header")
        << "json" << false << "/redirect/same" << true << bound << true << ok << "" << 0;
    QTest::newRow("other host redirect") << "json" << false << "/redirect/other-host" << false
                                         << bound << true << ok << "" << 0;
    // The same redirect succeeds in the row above without a caller header. With one it is refused,
    // because the header could carry a credential to another host.
    QTest::newRow("other host redirect, caller header")
        << "json" << false << "/redirect/other-host" << true << bound << false << 5
        << "Redirect to another origin refused." << 302;
    QTest::newRow("declared oversized body") << "bytes" << false << "/oversized" << false << bound
                                             << false << 5
                                             << "Provider response exceeded the size limit."
                                             << 200;
    // This body has no end, so the size has to be checked while data arrives. A check made after
    // the last byte would not run, and the row would end as a time-out of kind 1 instead of 5.
    QTest::newRow("endless body") << "json" << false << "/endless" << false << bound << false << 5
                                  << "Provider response exceeded the size limit." << 200;
    // Qt's own ratio check or the size cap stops it, whichever comes first.
    QTest::newRow("gzip bomb") << "bytes" << false << "/gzip-oversized" << false << bound << false
                               << 5 << "" << 200;
    // Headers arrived here, so the broken body counts as an invalid response with status 200. In
    // the "connection dropped" row there is no response at all, which gives Offline with status 0.
    QTest::newRow("short body") << "bytes" << false << "/short-body" << false << bound << false
                                << 5 << "" << 200;
    QTest::newRow("garbage status line") << "json" << false << "/garbage-status" << false << bound
                                         << false << 0 << "" << 0;
    QTest::newRow("connection dropped") << "bytes" << false << "/drop" << false << bound << false
                                        << 0 << "" << 0;
    // The handshake fails before HTTP starts, so there is no status and the kind is Offline, as
    // with a dropped connection.
    QTest::newRow("untrusted server") << "json" << true << "/json" << false << bound << false << 0
                                      << "" << 0;
}

// Starts one request, waits for its callback and compares the result with the row. A new service
// per row keeps the expected id at 1 and the time-out separate from other rows.
void TestOnlineNetworkService::requests()
{
    QFETCH(QString, operation);
    QFETCH(bool, untrusted);
    QFETCH(QString, path);
    QFETCH(bool, callerHeader);
    QFETCH(int, timeoutMs);
    QFETCH(bool, success);
    QFETCH(int, kind);
    QFETCH(QString, messageStart);
    QFETCH(int, status);

    OnlineNetworkService service;
    service.setRequestTimeout(timeoutMs);
    const QUrl url = (untrusted ? untrustedServer : server).url(path);
    auto outcome = std::make_shared<Outcome>();
    qint64 id = 0;
    // The caller header reaches the service through the JSON helper alone. A row with callerHeader
    // set must therefore use "json", or the flag has no effect.
    if (operation == QLatin1String("json"))
        id = startJson(service, url, outcome,
                       callerHeader ? OnlineNetworkService::Headers{{"Authorization", "Token t"}}
                                    : OnlineNetworkService::Headers{});
    else if (operation == QLatin1String("bytes"))
        id = startBytes(service, url, outcome);
    else
        id = startResolve(service, url, outcome);
    QCOMPARE(id, 1);
    QCOMPARE(outcome->calls, 0); // never before returning

    // Runs the event loop until the callback arrives. 20 seconds is an upper limit for slow
    // machines; the wait ends as soon as the count is 1.
    QTRY_COMPARE_WITH_TIMEOUT(outcome->calls, 1, 20000);
    QCOMPARE(outcome->success, success);
    // Rows that succeed stop here, so their kind, message start and status are not compared.
    if (success) {
        if (operation == QLatin1String("json"))
            QVERIFY(!outcome->json.isNull());
        return;
    }
    QVERIFY2(outcome->error.message.startsWith(messageStart), qPrintable(outcome->error.message));
    QVERIFY(!outcome->error.message.isEmpty());
    QCOMPARE(outcome->error.kind, kind);
    QCOMPARE(outcome->error.httpStatus, status);
}

void TestOnlineNetworkService::refusedRequests_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::newRow("http") << QUrl(QStringLiteral("http://127.0.0.1/json"));
    QTest::newRow("empty") << QUrl();
    // The scheme is https, but the URL is invalid: the host contains a space, and port 99999 is
    // above the maximum of 65535.
    QTest::newRow("invalid") << QUrl(QStringLiteral("https://exa mple.com:99999/"));
    QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://127.0.0.1/file"));
}

// A refused URL reverses the timing of an accepted one: the error callback runs inside the call,
// and the id returned is 0. Callers must have the state their callback uses ready before they
// start a request.
void TestOnlineNetworkService::refusedRequests()
{
    QFETCH(QUrl, url);
    OnlineNetworkService service;

    for (const QString operation : {"json", "bytes", "resolve"}) {
        auto outcome = std::make_shared<Outcome>();
        const qint64 id = operation == QLatin1String("json")    ? startJson(service, url, outcome)
                        : operation == QLatin1String("bytes")   ? startBytes(service, url, outcome)
                                                                : startResolve(service, url, outcome);
        QCOMPARE(id, 0);
        QCOMPARE(outcome->calls, 1); // before returning
        QCOMPARE(outcome->error.kind, int(OnlineError::InvalidResponse));
        QCOMPARE(outcome->error.message, QStringLiteral("Only HTTPS provider URLs are allowed."));
        QCOMPARE(outcome->error.httpStatus, 0);
    }
    auto download = std::make_shared<Outcome>();
    // Open and writable, so the URL is left as the reason for the refusal.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QCOMPARE(startDownload(service, url, &buffer, download), 0);
    QCOMPARE(download->calls, 1);
    QCOMPARE(download->downloadError, QStringLiteral("Invalid secure download URL."));
    QCOMPARE(download->status, 0);
    QCOMPARE(download->id, 0);
    QVERIFY(capturedLog.isEmpty());

    // Refusals took no id, and the capital scheme is HTTPS.
    QString upper = server.url(QStringLiteral("/json")).toString();
    // Swaps the five letters of "https" for capitals. Schemes are case-insensitive, so this must
    // be accepted. The id is 1 although four calls were refused before it.
    upper.replace(0, 5, QStringLiteral("HTTPS"));
    auto accepted = std::make_shared<Outcome>();
    QCOMPARE(startJson(service, QUrl(upper), accepted), 1);
    QTRY_COMPARE(accepted->calls, 1);
    QVERIFY(accepted->success);
}

// JSON, bytes, resolve and download requests draw from one counter, so an id identifies a request
// within its service whatever its type. Another service starts again at 1.
void TestOnlineNetworkService::idsCountFromOne()
{
    OnlineNetworkService service;
    auto a = std::make_shared<Outcome>();
    auto b = std::make_shared<Outcome>();
    auto c = std::make_shared<Outcome>();
    auto d = std::make_shared<Outcome>();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QCOMPARE(startBytes(service, server.url(QStringLiteral("/json")), a), 1);
    QCOMPARE(startJson(service, server.url(QStringLiteral("/json")), b), 2);
    QCOMPARE(startDownload(service, server.url(QStringLiteral("/json")), &buffer, c), 3);
    QCOMPARE(startResolve(service, server.url(QStringLiteral("/json")), d), 4);
    // The four requests run side by side and may finish in any order, so the test waits for the
    // whole group.
    QTRY_VERIFY(a->calls == 1 && b->calls == 1 && c->calls == 1 && d->calls == 1);
    QCOMPARE(c->id, 3);
    QVERIFY(a->success && b->success && c->success && d->success);
}

// cancel reports the failure from inside the call, without waiting for the event loop. Unknown,
// finished and already cancelled ids are ignored.
void TestOnlineNetworkService::cancelCallsBackBeforeReturning()
{
    OnlineNetworkService service;
    auto hanging = std::make_shared<Outcome>();
    const qint64 id = startJson(service, server.url(QStringLiteral("/hang")), hanging);
    // Waits until the server has the request, so that cancel acts on one that is really in flight.
    QTRY_COMPARE(server.requestCount(QStringLiteral("/hang")), 1);

    service.cancel(0);
    // The id is 1 here, so 101 has not been given out. Neither this call nor the one with 0 may
    // touch the waiting request.
    service.cancel(id + 100);
    QCOMPARE(hanging->calls, 0);

    service.cancel(id);
    QCOMPARE(hanging->calls, 1);
    // A cancelled request arrives as Offline with status 0, so a caller cannot tell it from a lost
    // connection by kind and status.
    QCOMPARE(hanging->error.kind, int(OnlineError::Offline));
    QCOMPARE(hanging->error.httpStatus, 0);
    QVERIFY(!hanging->error.message.isEmpty());

    // A finished id is ignored, and so is a second cancel.
    service.cancel(id);
    auto done = std::make_shared<Outcome>();
    const qint64 doneId = startBytes(service, server.url(QStringLiteral("/json")), done);
    QTRY_COMPARE(done->calls, 1);
    service.cancel(doneId);

    // A download cancelled before any response gets the network layer's text, status 0.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    auto download = std::make_shared<Outcome>();
    const qint64 downloadId =
        startDownload(service, server.url(QStringLiteral("/hang")), &buffer, download);
    // The count includes the first /hang request of this test, so 2 means the download has
    // arrived.
    QTRY_COMPARE(server.requestCount(QStringLiteral("/hang")), 2);
    service.cancel(downloadId);
    QCOMPARE(download->calls, 1);
    QVERIFY(!download->downloadError.isEmpty());
    QCOMPARE(download->status, 0);
    QCOMPARE(download->id, downloadId);

    // The event loop has run since the first two requests ended, so a late or repeated callback
    // would show as a count above 1.
    QCOMPARE(hanging->calls, 1);
    QCOMPARE(done->calls, 1);
    QCOMPARE(download->calls, 1);
}

// Destroying a service drops its outstanding requests silently, unlike cancel, which reports them.
// Code that waits for a callback must not count on one once the service is gone.
void TestOnlineNetworkService::destroyedServiceCallsNothing()
{
    auto hanging = std::make_shared<Outcome>();
    auto trickling = std::make_shared<Outcome>();
    auto downloading = std::make_shared<Outcome>();
    // Declared outside the inner block so that it outlives the service that writes into it.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        OnlineNetworkService service;
        startJson(service, server.url(QStringLiteral("/hang")), hanging);
        startBytes(service, server.url(QStringLiteral("/trickle")), trickling);
        startDownload(service, server.url(QStringLiteral("/trickle-long")), &buffer, downloading);
        // Each of the three requests must have reached the server before the block ends, or the
        // destructor would not meet them in flight.
        QTRY_VERIFY(server.requestCount(QStringLiteral("/trickle-long")) == 1
                    && server.requestCount(QStringLiteral("/trickle")) == 1
                    && server.requestCount(QStringLiteral("/hang")) == 1);
    }
    // The server keeps answering; a later round trip shows nothing came back.
    OnlineNetworkService other;
    // The marker request hangs and fails after 400 ms. Until then the event loop runs, which gives
    // a stray callback of the destroyed service time to show up.
    other.setRequestTimeout(400);
    auto marker = std::make_shared<Outcome>();
    startJson(other, server.url(QStringLiteral("/hang")), marker);
    QTRY_COMPARE_WITH_TIMEOUT(marker->calls, 1, 5000);
    QVERIFY(!marker->success);
    QCOMPARE(hanging->calls, 0);
    QCOMPARE(trickling->calls, 0);
    QCOMPARE(downloading->calls, 0);
}

// Callbacks may call back into the service or delete it. The service must therefore not touch its
// own members after a callback unless it knows it still exists.
void TestOnlineNetworkService::callbacksMayRestartCancelOrDeleteTheService()
{
    // A failure callback that deletes the service while other requests are
    // outstanding: no crash, and no callback for the others.
    auto *service = new OnlineNetworkService;
    // Becomes null when the service is deleted, which is how the test notices the deletion without
    // touching a dangling pointer.
    QPointer<OnlineNetworkService> guard(service);
    int deletingCalls = 0;
    auto other = std::make_shared<Outcome>();
    service->getJson(
        server.url(QStringLiteral("/status/404")), [](const QJsonDocument &) {},
        [&](const OnlineError &) {
            ++deletingCalls;
            delete guard.data();
        });
    startJson(*service, server.url(QStringLiteral("/hang")), other);
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(deletingCalls, 1);

    // Deleted from inside cancel's synchronous callback.
    service = new OnlineNetworkService;
    guard = service;
    const qint64 id = service->getBytes(
        server.url(QStringLiteral("/hang")), [](const QByteArray &) {},
        [&](const OnlineError &) { delete guard.data(); });
    QTRY_COMPARE(server.requestCount(QStringLiteral("/hang")), 2);
    // The callback deletes the service while cancel is still on the stack, so cancel has to return
    // without using the object again. No event loop runs before the next check, which shows the
    // deletion happened inside the call.
    service->cancel(id);
    QVERIFY(guard.isNull());

    // A callback that cancels another request and starts a new one.
    OnlineNetworkService survivor;
    auto victim = std::make_shared<Outcome>();
    auto follow = std::make_shared<Outcome>();
    const qint64 victimId = startJson(survivor, server.url(QStringLiteral("/hang")), victim);
    survivor.getJson(
        server.url(QStringLiteral("/json")),
        [&](const QJsonDocument &) {
            // This cancel runs the victim's error callback at once, nested inside the success
            // callback of another request. The new request is then started from the same place, so
            // the service's bookkeeping must allow changes during a callback.
            survivor.cancel(victimId);
            startBytes(survivor, server.url(QStringLiteral("/json")), follow);
        },
        [](const OnlineError &) {});
    QTRY_COMPARE(follow->calls, 1);
    QCOMPARE(victim->calls, 1);
    QVERIFY(follow->success);
    // Checked last, because the event loop has run several times since the first service was
    // deleted with this request outstanding.
    QCOMPARE(other->calls, 0);
}

// Reads the requests as recorded by the server, so it checks what was really sent, including
// anything the network layer adds or changes.
void TestOnlineNetworkService::headersAsTheServerSawThem()
{
    OnlineNetworkService service;
    QCOMPARE(service.userAgent(), QStringLiteral("Kolvex/0.1 (Kolvex)"));

    auto plain = std::make_shared<Outcome>();
    startJson(service, server.url(QStringLiteral("/json")), plain);
    QTRY_COMPARE(plain->calls, 1);
    FakeHttpsServer::Request seen = server.lastRequest();
    QCOMPARE(seen.method, QByteArray("GET"));
    QCOMPARE(seen.header("User-Agent"), QByteArray("Kolvex/0.1 (Kolvex)"));
    QCOMPARE(seen.header("Accept"), QByteArray("application/json"));

    auto custom = std::make_shared<Outcome>();
    // A caller's Accept replaces the default instead of being added to it. A name given twice is
    // sent once with the last value, here "two". The query must arrive still encoded, with %20
    // kept.
    startJson(service, server.url(QStringLiteral("/json?page=2&q=a%20b")), custom,
              {{"Accept", "application/vnd.test+json"}, {"X-Token", "one"}, {"X-Token", "two"}});
    QTRY_COMPARE(custom->calls, 1);
    seen = server.lastRequest();
    QCOMPARE(seen.query, QStringLiteral("page=2&q=a%20b"));
    QCOMPARE(seen.headerCount("Accept"), 1);
    QCOMPARE(seen.header("Accept"), QByteArray("application/vnd.test+json"));
    QCOMPARE(seen.headerCount("X-Token"), 1);
    QCOMPARE(seen.header("X-Token"), QByteArray("two"));

    auto resolve = std::make_shared<Outcome>();
    startResolve(service, server.url(QStringLiteral("/json")), resolve);
    QTRY_COMPARE(resolve->calls, 1);
    seen = server.lastRequest();
    // Resolving needs just the final address, so HEAD is used and no body is transferred.
    QCOMPARE(seen.method, QByteArray("HEAD"));
    QCOMPARE(seen.header("User-Agent"), QByteArray("Kolvex/0.1 (Kolvex)"));
    QVERIFY(seen.header("Accept") != "application/json");

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    auto download = std::make_shared<Outcome>();
    startDownload(service, server.url(QStringLiteral("/gzip-json")), &buffer, download);
    QTRY_COMPARE(download->calls, 1);
    seen = server.lastRequest();
    // Asking for identity makes the server send the body unpacked, so the file on disk matches
    // what was served. The route would otherwise compress it, and the check on the first bytes
    // below would see gzip data.
    QCOMPARE(seen.header("Accept-Encoding"), QByteArray("identity"));
    QCOMPARE(seen.header("User-Agent"), QByteArray("Kolvex/0.1 (Kolvex)"));
    QVERIFY(download->success);
    QVERIFY(buffer.data().startsWith("{\"compressed\":true"));

    // A credential never reaches another host.
    auto guarded = std::make_shared<Outcome>();
    // Earlier parts of this test fetched /json, so the record must be emptied before a count of 0
    // can mean that the redirect was not followed.
    server.clearRequests();
    startJson(service, server.url(QStringLiteral("/redirect/other-host")), guarded,
              {{"Authorization", "Bearer secret"}});
    QTRY_COMPARE(guarded->calls, 1);
    QCOMPARE(server.requestCount(QStringLiteral("/json")), 0);
}

// Compares the complete list of captured lines, so an extra info message fails the test just as a
// missing one does. The space after each equals sign belongs to the expected text, as QDebug puts
// one between streamed items.
void TestOnlineNetworkService::logLinesHideQueryAndShowFinalUrl()
{
    OnlineNetworkService service;
    auto json = std::make_shared<Outcome>();
    // The query holds a token and the URL has a fragment. Neither may appear in the log, so both
    // lines are expected to show the bare address.
    startJson(service, server.url(QStringLiteral("/json?token=secret#frag")), json);
    QTRY_COMPARE(json->calls, 1);
    const QString base = server.url(QStringLiteral("/json")).toString();
    QCOMPARE(capturedLog,
             QStringList({QStringLiteral("Online request start endpoint= ") + base,
                          QStringLiteral("Online request end endpoint= ") + base
                              + QStringLiteral(" status= 200")}));

    capturedLog.clear();
    auto resolved = std::make_shared<Outcome>();
    startResolve(service, server.url(QStringLiteral("/redirect/same")), resolved);
    QTRY_COMPARE(resolved->calls, 1);
    QCOMPARE(resolved->url, server.url(QStringLiteral("/json")));
    // The start line shows the address asked for and the end line the one reached after the
    // redirect.
    QCOMPARE(capturedLog,
             QStringList({QStringLiteral("Online URL resolve start endpoint= ")
                              + server.url(QStringLiteral("/redirect/same")).toString(),
                          QStringLiteral("Online URL resolve end endpoint= ") + base
                              + QStringLiteral(" status= 200")}));

    capturedLog.clear();
    auto bytes = std::make_shared<Outcome>();
    startBytes(service, server.url(QStringLiteral("/status/404")), bytes);
    QTRY_COMPARE(bytes->calls, 1);
    const QString notFound = server.url(QStringLiteral("/status/404")).toString();
    // A failed request still logs its end line, with the error status, so start and end stay
    // paired.
    QCOMPARE(capturedLog,
             QStringList({QStringLiteral("Online bytes request start endpoint= ") + notFound,
                          QStringLiteral("Online bytes request end endpoint= ") + notFound
                              + QStringLiteral(" status= 404")}));

    // Downloads log nothing.
    capturedLog.clear();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    auto download = std::make_shared<Outcome>();
    startDownload(service, server.url(QStringLiteral("/json")), &buffer, download);
    QTRY_COMPARE(download->calls, 1);
    QVERIFY(capturedLog.isEmpty());
}

void TestOnlineNetworkService::downloads_data()
{
    QTest::addColumn<QString>("path");
    // Longest silence allowed, not a limit on the whole transfer as in requests_data.
    QTest::addColumn<int>("idleMs");
    QTest::addColumn<QString>("error"); // empty: success; "*": any network text
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("bytes");

    const int bound = OnlineNetworkService::defaultDownloadIdleTimeoutMs;
    QTest::newRow("sized body") << "/large" << bound << "" << 200 << qint64(1024 * 1024);
    QTest::newRow("no Content-Length") << "/no-length" << bound << "" << 200
                                       << qint64(300 * 1024);
    QTest::newRow("chunked") << "/chunked" << bound << "" << 200 << qint64(200 * 1024);
    // -1 is a placeholder: downloads() compares the size for successful rows alone.
    QTest::newRow("short body") << "/short-body" << bound << "*" << 200 << qint64(-1);
    QTest::newRow("404") << "/status/404" << bound << "*" << 404 << qint64(-1);
    // Takes 1200 ms in total, twice the bound, but the gaps are 60 ms, so the idle timer keeps
    // restarting. All 20 x 8 = 160 bytes must arrive.
    QTest::newRow("long but never silent") << "/trickle-long" << 600 << "" << 200
                                           << qint64(20 * 8);
    // The 1500 ms pause exceeds the 600 ms bound. The headers came before it, so the failure still
    // carries status 200.
    QTest::newRow("one pause past the bound") << "/trickle-pause" << 600 << "*" << 200
                                              << qint64(-1);
    // The idle bound also covers the wait for the first response. Nothing arrived within 300 ms,
    // so the status stays 0.
    QTest::newRow("stalled before answering") << "/hang" << 300 << "*" << 0 << qint64(-1);
}

// Downloads into a memory buffer and compares the status on success and failure alike, since a
// transfer can fail after a 200.
void TestOnlineNetworkService::downloads()
{
    QFETCH(QString, path);
    QFETCH(int, idleMs);
    QFETCH(QString, error);
    QFETCH(int, status);
    QFETCH(qint64, bytes);

    OnlineNetworkService service;
    service.setDownloadIdleTimeout(idleMs);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    auto outcome = std::make_shared<Outcome>();
    const qint64 id = startDownload(service, server.url(path), &buffer, outcome);
    QCOMPARE(id, 1);
    QTRY_COMPARE_WITH_TIMEOUT(outcome->calls, 1, 20000);
    QCOMPARE(outcome->id, id);
    QCOMPARE(outcome->status, status);
    if (error.isEmpty()) {
        QVERIFY2(outcome->success, qPrintable(outcome->downloadError));
        // The size proves that the whole body was written, which matters most for rows where no
        // length was declared.
        QCOMPARE(buffer.size(), bytes);
    } else if (error == QLatin1String("*")) {
        QVERIFY(!outcome->downloadError.isEmpty());
    } else {
        QCOMPARE(outcome->downloadError, error);
    }
    QVERIFY(buffer.isOpen()); // the service never closes the caller's device
}

// Covers a missing device, which is refused at once, and a read-only one, which is accepted and
// fails when the first data is written.
void TestOnlineNetworkService::downloadIntoUnwritableDevices()
{
    OnlineNetworkService service;

    auto nullDevice = std::make_shared<Outcome>();
    // A null target gets the same text, status and id as a refused URL, and its callback also runs
    // before the call returns.
    QCOMPARE(startDownload(service, server.url(QStringLiteral("/json")), nullptr, nullDevice), 0);
    QCOMPARE(nullDevice->calls, 1);
    QCOMPARE(nullDevice->downloadError, QStringLiteral("Invalid secure download URL."));
    QCOMPARE(nullDevice->status, 0);
    QCOMPARE(nullDevice->id, 0);

    // The buffer works directly on this array, so comparing it at the end shows whether anything
    // was written.
    QByteArray content("existing");
    QBuffer readOnly(&content);
    readOnly.open(QIODevice::ReadOnly);
    auto outcome = std::make_shared<Outcome>();
    // QIODevice warns when a read-only device is written to. Qt Test expects that warning from
    // here on and fails the test if it does not appear, so this must come before the download
    // starts.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ReadOnly device"));
    const qint64 id = startDownload(service, server.url(QStringLiteral("/large")), &readOnly, outcome);
    QCOMPARE(id, 1); // the refused download took no id
    QTRY_COMPARE(outcome->calls, 1);
    // The write error is put in front of the device's own text, so the start is compared and the
    // rest left open.
    QVERIFY2(outcome->downloadError.startsWith(QStringLiteral("Download write failed: ")),
             qPrintable(outcome->downloadError));
    QCOMPARE(content, QByteArray("existing"));

    // writeDownloadChunk on its own.
    qint64 counter = 5;
    QString text;
    QVERIFY(!writeDownloadChunk(nullptr, "abc", &counter, &text));
    QCOMPARE(text, QStringLiteral("Short write while saving download."));
    QCOMPARE(counter, 5);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QVERIFY(writeDownloadChunk(&sink, "abc", &counter, &text));
    // An empty chunk counts as success, and the error text argument may be left out.
    QVERIFY(writeDownloadChunk(&sink, QByteArray(), &counter));
    QCOMPARE(counter, 8);
    QCOMPARE(sink.data(), QByteArray("abc"));
}

// Supplies main with a QCoreApplication, whose event loop the network requests need, and no GUI.
// The .moc include after it is required because the Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestOnlineNetworkService)
#include "tst_onlinenetworkservice.moc"
