/*
 * Drives the Sketchfab provider through sign-in, profile lookup and model download against a local
 * HTTPS server. A sign-in opens an authorization page, which the tests only record; they take the
 * state from its address and post a token with it to the provider's loopback port. The token then
 * goes with the profile and download-link requests, and a usable link becomes a task in the
 * download manager. init() builds network, manager and provider anew for each test and resets the
 * default routes, while the server itself lives for the whole run.
 */
#include "online/DownloadManager.h"
#include "online/OnlineNetworkService.h"
#include "online/sketchfab/SketchfabProvider.h"

#include "FakeHttpsServer.h"
#include "OnlineTestEnvironment.h"
#include "TestZipWriter.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using Response = FakeHttpsServer::Response;

namespace {

// Stands for the website in the addresses the provider opens. Nothing is fetched from it, since
// the opener set in configure() only records.
const QUrl site(QStringLiteral("https://sketchfab.test"));
const QString notConfigured = QStringLiteral("Sketchfab authentication is not configured.");
const QString connected = QStringLiteral("Sketchfab connected.");
const QString inBrowser = QStringLiteral("Complete Sketchfab connection in your browser.");
const QString noGltf = QStringLiteral("Sketchfab does not offer a glTF archive for this model.");
const QString notDownloadable = QStringLiteral("This Sketchfab model is not downloadable.");

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Posts a form to the loopback port as the relay page would; the answer.
QByteArray postToken(quint16 port, const QByteArray &body)
{
    // Connects by hand instead of through the network service, so that the raw answer can be
    // compared byte for byte.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "<no connection>";
    socket.write("POST /callback/token HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                 + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // The callback server runs on this same thread, so the event loop has to turn for it to
    // accept, read and answer. The loop ends when the server closes the connection, or after five
    // seconds.
    while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        answer += socket.readAll();
    }
    // Picks up bytes that arrived together with the close, after the last read in the loop.
    return answer + socket.readAll();
}

} // namespace

class TestSketchfabAccount : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shippedBuildIsNotConfigured();
    void authorizationPage();
    void secondSignInWhileWaiting();
    void timeoutClosesThePortAndSpendsTheState();
    void fullSignInFillsTheUser();
    void stateIsSingleUse();
    void rejectedPostKeepsWaiting();
    void credentialsStayOnTheirOrigin_data();
    void credentialsStayOnTheirOrigin();
    void signOutAndLoginFileAtStart();
    void validOAuthState_data();
    void validOAuthState();
    void nothingToDownload_data();
    void nothingToDownload();
    void downloadFailures_data();
    void downloadFailures();
    void downloadQueuesAndExtractsTheArchive();
    void refusalSignsInOnceThenReports();
    void recordIsTakenWhenTheDownloadIsAsked_data();
    void recordIsTakenWhenTheDownloadIsAsked();

private:
    // Kept out of init(), so that shippedBuildIsNotConfigured() meets the provider without a
    // client ID.
    void configure();
    // Signs in with token through the loopback port; the profile answer is
    // whatever /v3/me is routed to.
    void signIn(const QByteArray &token);
    void listModel(const QString &uid, bool downloadable = true);
    // Needs at least one opened page. With several it gives the state of the latest, the one the
    // waiting sign-in expects.
    QString openedState() const
    {
        return QUrlQuery(opened.last()).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    }

    QTemporaryDir home;
    std::unique_ptr<QTemporaryDir> root;
    FakeHttpsServer server;
    QList<QUrl> opened;
    std::unique_ptr<OnlineNetworkService> network;
    std::unique_ptr<DownloadManager> downloads;
    // Refers to the network and the manager above, so it is declared last and destroyed first.
    std::unique_ptr<SketchfabProvider> provider;
};

void TestSketchfabAccount::initTestCase()
{
    OnlineTestEnvironment::isolateHome(home);
    // On Linux QStandardPaths takes the cache and data folders from these variables, so a value
    // inherited from the user's session has to be replaced.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + "/cache"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    OnlineTestEnvironment::startTrustedServer(server);
}

void TestSketchfabAccount::init()
{
    // Removes a login file or download index left by the test before, which the new objects would
    // otherwise read when they are made.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // The server outlives the tests, so requests counted earlier would spoil the exact counts
    // checked later.
    server.clearRequests();
    // The display name is empty on purpose: the user shown must then come from the username. Tests
    // that need another profile route this path again.
    server.route(QStringLiteral("/v3/me"), Response::json(json({{"uid", "u1"}, {"username", "ann"}, {"displayName", ""}})));
    // By default no model has a download link, so a test that wants one has to route its own
    // answer.
    server.route(QStringLiteral("/v3/models/abc123/download"), Response::withStatus(404));
    opened.clear();
    network = std::make_unique<OnlineNetworkService>();
    downloads = std::make_unique<DownloadManager>();
    downloads->setDownloadRoot(root->path());
    provider = std::make_unique<SketchfabProvider>(*network, *downloads, nullptr, server.url("/"), site);
}

void TestSketchfabAccount::cleanup()
{
    // Taken down in the reverse order of init(), since the provider uses the other two.
    provider.reset();
    downloads.reset();
    network.reset();
}

void TestSketchfabAccount::configure()
{
    // The blanks around the ID are deliberate: authorizationPage() expects "client-1" without
    // them.
    provider->setClientId(QStringLiteral("  client-1  "));
    // Port 0 lets the system pick a free port, so a port in use on the machine does not disturb
    // the tests. listeningPort() tells which one it became.
    provider->setCallbackPort(0);
    provider->setUrlOpener([this](const QUrl &url) { opened.append(url); });
}

void TestSketchfabAccount::signIn(const QByteArray &token)
{
    // Counted from the current size, because a test may sign in more than once.
    const int before = opened.size();
    provider->connectAccount();
    QCOMPARE(opened.size(), before + 1);
    // The state can go into the form as it is: it consists of letters, digits, "-" and "_", none
    // of which needs encoding.
    QCOMPARE(postToken(provider->listeningPort(), "access_token=" + token + "&token_type=bearer&state=" + openedState().toLatin1()),
             SketchfabCallbackServer::answerBytes(SketchfabCallbackServer::Answer::TokenAccepted));
    // Holds as soon as the token is accepted. The user name comes later, with the profile answer,
    // so tests wait for it separately.
    QCOMPARE(provider->status(), connected);
}

// Lists one model as a search would and selects it. The name, creator, licence and source address
// come back in recordIsTakenWhenTheDownloadIsAsked().
void TestSketchfabAccount::listModel(const QString &uid, bool downloadable)
{
    SketchfabAsset asset;
    asset.uid = uid;
    asset.name = "Chair " + uid;
    asset.sourceUrl = "https://sketchfab.test/3d-models/" + uid;
    asset.creatorName = QStringLiteral("Ann");
    asset.license = QStringLiteral("CC Attribution");
    asset.downloadable = downloadable;
    provider->addSearchAsset(asset);
    provider->selectAsset(uid);
}

void TestSketchfabAccount::shippedBuildIsNotConfigured()
{
    QVERIFY(SketchfabProvider::shippedClientId().trimmed().isEmpty());
    // Set even though there is no client ID, so that a page opened by mistake would be recorded
    // here and not reach a real browser.
    provider->setUrlOpener([this](const QUrl &url) { opened.append(url); });
    provider->connectAccount();
    QCOMPARE(provider->status(), notConfigured);
    // Port 0 means that nothing is listening.
    QCOMPARE(provider->listeningPort(), quint16(0));
    QVERIFY(opened.isEmpty());
    QVERIFY(!provider->isSignInTimerActive());
    QVERIFY(!provider->isSignInWaiting());

    // A download without a token waits for a sign-in that cannot happen.
    listModel(QStringLiteral("abc123"));
    provider->downloadSelected();
    // The model stays pending although the sign-in failed, so the wish to download it is kept.
    QCOMPARE(provider->pendingDownload(), QStringLiteral("abc123"));
    QCOMPARE(provider->status(), notConfigured);
    QVERIFY(opened.isEmpty());
    // Without a token not even the link request may go out.
    QCOMPARE(server.requests().size(), 0);
}

void TestSketchfabAccount::authorizationPage()
{
    configure();
    QSignalSpy status(provider.get(), &SketchfabProvider::statusChanged);
    provider->connectAccount();
    QCOMPARE(provider->status(), inBrowser);
    QCOMPARE(opened.size(), 1);
    const QUrl url = opened.first();
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.host(), site.host());
    QCOMPARE(url.path(), QStringLiteral("/oauth2/authorize/"));
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // Exactly four items, in a fixed order. One more or one in another place would break the
    // checks by index below.
    QCOMPARE(items.size(), 4);
    QCOMPARE(items.at(0), qMakePair(QStringLiteral("response_type"), QStringLiteral("token")));
    QCOMPARE(items.at(1), qMakePair(QStringLiteral("client_id"), QStringLiteral("client-1")));
    const quint16 port = provider->listeningPort();
    QVERIFY(port != 0);
    // The port in the address must be the one really listening. With port 0 requested it is known
    // only after listening has begun.
    QCOMPARE(items.at(2), qMakePair(QStringLiteral("redirect_uri"),
                                    QStringLiteral("http://127.0.0.1:%1/callback").arg(port)));
    QCOMPARE(items.at(3).first, QStringLiteral("state"));
    // The redirect URI travels encoded: its ":" and "/" never split the query.
    QVERIFY(url.toString(QUrl::FullyEncoded).contains("redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
    const QString state = items.at(3).second;
    QCOMPARE(state.size(), 43);
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(state).hasMatch());
    QVERIFY(provider->isSignInTimerActive());
}

void TestSketchfabAccount::secondSignInWhileWaiting()
{
    configure();
    provider->connectAccount();
    const QString state = openedState();
    const quint16 port = provider->listeningPort();
    // The second attempt is refused while the first one still waits. It must not open a page,
    // change the port or stop the timer, or the page already in the browser would lead nowhere.
    provider->connectAccount();
    QCOMPARE(provider->status(), QStringLiteral("Sketchfab callback port is unavailable."));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(provider->listeningPort(), port);
    QVERIFY(provider->isSignInTimerActive());
    // The first sign-in still completes.
    QCOMPARE(postToken(port, "access_token=t1&state=" + state.toLatin1()),
             SketchfabCallbackServer::answerBytes(SketchfabCallbackServer::Answer::TokenAccepted));
    QVERIFY(provider->isConnected());

    // Another program holding the port.
    SketchfabProvider other(*network, *downloads, nullptr, server.url("/"), site);
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost));
    other.setClientId(QStringLiteral("c"));
    other.setCallbackPort(squatter.serverPort());
    int otherOpened = 0;
    other.setUrlOpener([&otherOpened](const QUrl &) { ++otherOpened; });
    other.connectAccount();
    QCOMPARE(other.status(), QStringLiteral("Sketchfab callback port is unavailable."));
    QCOMPARE(otherOpened, 0);
    // Listening failed, so no sign-in began and there is nothing to time out.
    QVERIFY(!other.isSignInTimerActive());
}

void TestSketchfabAccount::timeoutClosesThePortAndSpendsTheState()
{
    configure();
    // Set before connecting, and short, so that the sign-in runs out within the test.
    provider->setSignInTimeout(150);
    provider->connectAccount();
    const QString first = openedState();
    const quint16 port = provider->listeningPort();
    QTRY_COMPARE(provider->status(), QStringLiteral("Sketchfab connection timed out."));
    QCOMPARE(provider->listeningPort(), quint16(0));
    QVERIFY(!provider->isSignInWaiting());
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    // The connection must be refused: the port is really closed and not just reported as 0.
    QVERIFY(!late.waitForConnected(2000));

    // The old state is worth nothing, a new sign-in draws a new one.
    provider->finishOAuth(QStringLiteral("tok"), first);
    QVERIFY(!provider->isConnected());
    // Back to the normal time, so that the second sign-in does not run out while it is being
    // checked.
    provider->setSignInTimeout(SketchfabProvider::signInTimeoutMs);
    provider->connectAccount();
    QVERIFY(openedState() != first);
    // Tried again while a new sign-in waits: the old state must not pass as the answer to the new
    // one.
    provider->finishOAuth(QStringLiteral("tok"), first);
    QVERIFY(!provider->isConnected());
}

void TestSketchfabAccount::fullSignInFillsTheUser()
{
    configure();
    QSignalSpy auth(provider.get(), &SketchfabProvider::authChanged);
    signIn("tok-1");
    QVERIFY(provider->isConnected());
    QCOMPARE(provider->listeningPort(), quint16(0));
    QVERIFY(!provider->isSignInTimerActive());
    // One signal for the token, before the profile has arrived; the second, checked below, comes
    // with the user name.
    QCOMPARE(auth.size(), 1);
    QTRY_COMPARE(provider->connectedUser(), QStringLiteral("ann"));
    QCOMPARE(auth.size(), 2);
    QCOMPARE(server.lastRequest().path, QStringLiteral("/v3/me"));
    QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));

    // The display name wins when there is one; signed in, connect does nothing.
    provider->disconnectAccount();
    // Routed before the second sign-in, since accepting the token is what sends the profile
    // request.
    server.route(QStringLiteral("/v3/me"), Response::json(json({{"uid", "u1"}, {"username", "ann"}, {"displayName", "Ann B"}})));
    signIn("tok-2");
    QTRY_COMPARE(provider->connectedUser(), QStringLiteral("Ann B"));
    provider->connectAccount();
    // Two pages for the two signIn() calls; the extra connectAccount() added none.
    QCOMPARE(opened.size(), 2);
    QCOMPARE(provider->status(), connected);
}

void TestSketchfabAccount::stateIsSingleUse()
{
    configure();
    provider->connectAccount();
    const QString state = openedState();
    provider->finishOAuth(QStringLiteral("tok-1"), state);
    QVERIFY(provider->isConnected());
    // Signed out first, so that isConnected() shows whether the second use of the state had any
    // effect.
    provider->disconnectAccount();
    provider->finishOAuth(QStringLiteral("tok-2"), state);
    QVERIFY(!provider->isConnected());

    // Over the wire: a connection opened before the sign-in finished is still
    // served, and the same state on it is refused.
    provider->connectAccount();
    const quint16 port = provider->listeningPort();
    // Built now, while the sign-in waits, and sent twice without change: once through postToken()
    // and once on the early connection.
    const QByteArray form = "access_token=tok-3&state=" + openedState().toLatin1();
    QTcpSocket early;
    // Has to connect before the token is accepted, since the port stops listening then. A
    // connection already made outlives that.
    early.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(early.waitForConnected(5000));
    QCOMPARE(postToken(port, form), SketchfabCallbackServer::answerBytes(SketchfabCallbackServer::Answer::TokenAccepted));
    provider->disconnectAccount();
    early.write("POST /callback/token HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                + "\r\nContent-Length: " + QByteArray::number(form.size()) + "\r\n\r\n" + form);
    QByteArray answer;
    // The expression is evaluated again on every try, so the answer is gathered piece by piece
    // until its last words are there.
    QTRY_VERIFY((answer += early.readAll()).endsWith("Sketchfab connection was rejected."));
    QVERIFY(!provider->isConnected());
    QCOMPARE(provider->status(), QStringLiteral("Sketchfab connection was rejected."));
}

void TestSketchfabAccount::rejectedPostKeepsWaiting()
{
    configure();
    provider->connectAccount();
    const quint16 port = provider->listeningPort();
    const QByteArray rejected = SketchfabCallbackServer::answerBytes(SketchfabCallbackServer::Answer::TokenRejected);
    // The length of a real state but the wrong value, so the refusal comes from the value and not
    // from the form.
    QCOMPARE(postToken(port, "access_token=t&state=" + QByteArray(43, 'A')), rejected);
    QCOMPARE(provider->status(), QStringLiteral("Sketchfab connection was rejected."));
    // The right state with an empty token is refused without spending the state: the same state is
    // accepted at the end.
    QCOMPARE(postToken(port, "access_token=&state=" + openedState().toLatin1()), rejected);
    QVERIFY(!provider->isConnected());
    // Refusals do not stop the clock or close the port, so the real answer from the browser can
    // still arrive.
    QVERIFY(provider->isSignInTimerActive());
    QCOMPARE(postToken(port, "access_token=t&state=" + openedState().toLatin1()),
             SketchfabCallbackServer::answerBytes(SketchfabCallbackServer::Answer::TokenAccepted));
    QVERIFY(provider->isConnected());
}

void TestSketchfabAccount::credentialsStayOnTheirOrigin_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("profile") << "/v3/me";
    QTest::newRow("download links") << "/v3/models/abc123/download";
}

void TestSketchfabAccount::credentialsStayOnTheirOrigin()
{
    QFETCH(QString, path);
    // The redirect leads to another host name, so it leaves the origin the token belongs to.
    server.route(path, Response::redirect(server.otherHostUrl(QStringLiteral("/elsewhere"))));
    // This answer would do as a profile and as download links alike. If it were believed, the user
    // name would change or a task would be queued, and the checks below would show it.
    server.route(QStringLiteral("/elsewhere"), Response::json(json({{"username", "mallory"},
        {"gltf", QJsonObject{{"url", server.url("/zip").toString()}}}})));
    configure();
    listModel(QStringLiteral("abc123"));
    signIn("secret-token");
    provider->downloadSelected();
    // Both rows end here for different reasons: in one the redirect is not accepted, in the other
    // the links path still has its default 404.
    QTRY_VERIFY(provider->status().startsWith(QStringLiteral("Sketchfab download could not start: ")));
    QTRY_COMPARE(server.requestCount(QStringLiteral("/v3/me")), 1);
    // The checks below are about things that must not happen, so a late answer gets time to arrive
    // first.
    QTest::qWait(200);
    // In the profile row the user stays empty; in the other row the profile is answered normally
    // and gives "ann".
    QCOMPARE(provider->connectedUser(), path == QLatin1String("/v3/me") ? QString() : QStringLiteral("ann"));
    // A redirect that is not accepted does not count as a refused token, so the account stays
    // signed in.
    QVERIFY(provider->isConnected());
    for (const FakeHttpsServer::Request &request : server.requests()) {
        if (request.path == QLatin1String("/elsewhere"))
            QVERIFY(!request.hasHeader("Authorization"));
    }
    QCOMPARE(downloads->rowCount(), 0);
}

void TestSketchfabAccount::signOutAndLoginFileAtStart()
{
    QSignalSpy auth(provider.get(), &SketchfabProvider::authChanged);
    // Signing out while signed out still reports and signals once.
    provider->disconnectAccount();
    QCOMPARE(provider->status(), QStringLiteral("Sketchfab disconnected."));
    QCOMPARE(auth.size(), 1);

    // A login file this platform cannot read: start signed out, report a failed clear.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(QDir().mkpath(dir));
    QFile file(dir + "/sketchfab-auth.dat");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"accessToken\":\"old\",\"user\":\"x\"}");
    file.close();
    // The file is written before this line, because the provider looks for a saved login when it
    // is made.
    provider = std::make_unique<SketchfabProvider>(*network, *downloads, nullptr, server.url("/"), site);
    QVERIFY(!provider->isConnected());
    QCOMPARE(provider->connectedUser(), QString());
}

void TestSketchfabAccount::validOAuthState_data()
{
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("received");
    QTest::addColumn<bool>("valid");
    // Equal but empty is not valid: an empty expected state means that no sign-in is waiting, and
    // a callback without a state must not match it.
    QTest::newRow("both empty") << "" << "" << false;
    QTest::newRow("equal") << "abcDEF-_1" << "abcDEF-_1" << true;
    QTest::newRow("one differs") << "abcDEF-_1" << "abcDEF-_2" << false;
    // A matching beginning is not enough; the whole length counts.
    QTest::newRow("prefix") << "abcDEF-_1" << "abcDEF" << false;
    QTest::newRow("case") << "abc" << "ABC" << false;
}

void TestSketchfabAccount::validOAuthState()
{
    QFETCH(QString, expected);
    QFETCH(QString, received);
    QFETCH(bool, valid);
    QCOMPARE(SketchfabProvider::validOAuthState(expected, received), valid);
}

void TestSketchfabAccount::nothingToDownload_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("downloadable");
    QTest::addColumn<QString>("selected");
    QTest::newRow("nothing selected") << "abc123" << true << "";
    QTest::newRow("not listed") << "abc123" << true << "zzz999";
    QTest::newRow("not downloadable") << "abc123" << false << "abc123";
    // Listed and downloadable, yet refused for its characters. The uid becomes part of the request
    // path and of the folder under Meshes/sketchfab, so a dot or a slash may not get in.
    QTest::newRow("uid with a dot") << "abc.123" << true << "abc.123";
    QTest::newRow("uid with a slash") << "a/../b" << true << "a/../b";
}

void TestSketchfabAccount::nothingToDownload()
{
    QFETCH(QString, uid);
    QFETCH(bool, downloadable);
    QFETCH(QString, selected);
    configure();
    provider->finishOAuth(QStringLiteral("x"), QString()); // no sign-in waits: ignored
    listModel(uid, downloadable);
    // Replaces the selection that listModel() just made; in the first two rows it then points at
    // no listed model.
    provider->selectAsset(selected);
    provider->downloadSelected();
    QCOMPARE(provider->status(), notDownloadable);
    QCOMPARE(provider->pendingDownload(), QString());
    // The refusal comes before the sign-in: nobody is sent to the browser for a model that cannot
    // be downloaded anyway.
    QVERIFY(opened.isEmpty());
    QCOMPARE(server.requests().size(), 0);
}

void TestSketchfabAccount::downloadFailures_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("status");
    // The links answer is valid, but its address is not https, which counts as having no archive
    // at all.
    QTest::newRow("plain http") << json({{"gltf", QJsonObject{{"url", "http://files.test/a.zip"}}}}) << 200 << noGltf;
    QTest::newRow("no gltf") << json({{"usdz", QJsonObject{{"url", "https://files.test/a.zip"}}}}) << 200 << noGltf;
    // An address given directly instead of inside an object is treated as absent, not as an error
    // of its own.
    QTest::newRow("gltf not an object") << json({{"gltf", "https://files.test/a.zip"}}) << 200 << noGltf;
    QTest::newRow("not found") << QByteArray("{}") << 404
                               << QStringLiteral("Sketchfab download could not start: The item was not found.");
}

void TestSketchfabAccount::downloadFailures()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, httpStatus);
    QFETCH(QString, status);
    server.route(QStringLiteral("/v3/models/abc123/download"), Response::json(answer, httpStatus));
    configure();
    listModel(QStringLiteral("abc123"));
    // Signed in beforehand, so that downloadSelected() asks for the links at once.
    signIn("tok");
    provider->downloadSelected();
    QTRY_COMPARE(provider->status(), status);
    // A failed start keeps the model pending, in contrast to a queued one, which clears it.
    QCOMPARE(provider->pendingDownload(), QStringLiteral("abc123"));
    QCOMPARE(downloads->rowCount(), 0);
    // A 404 speaks about the model and not about the token, so the sign-in is kept;
    // refusalSignsInOnceThenReports() covers the 403, which drops it.
    QVERIFY(provider->isConnected());
}

void TestSketchfabAccount::downloadQueuesAndExtractsTheArchive()
{
    TestZipWriter zip;
    zip.add("scene.gltf", "{\"asset\":{\"version\":\"2.0\"}}");
    zip.add("textures/a.png", "png");
    const QString zipPath = root->path() + "/source.zip";
    QVERIFY(zip.write(zipPath));
    QFile zipFile(zipPath);
    QVERIFY(zipFile.open(QIODevice::ReadOnly));
    Response archive;
    archive.body = zipFile.readAll();
    archive.header("Content-Type", "application/zip");
    server.route(QStringLiteral("/files/abc123.zip"), archive);
    // Two formats are offered and only the glTF archive is routed, so picking the other one could
    // not complete. The address carries a query, which the download has to pass on while the route
    // matches the path alone.
    server.route(QStringLiteral("/v3/models/abc123/download"), Response::json(json({
        {"gltf", QJsonObject{{"url", server.url("/files/abc123.zip?sig=1").toString()}, {"size", archive.body.size()}, {"expires", 300}}},
        {"usdz", QJsonObject{{"url", server.url("/files/abc123.usdz").toString()}, {"size", 1}, {"expires", 300}}}})));

    configure();
    listModel(QStringLiteral("abc123"));
    QSignalSpy variants(provider.get(), &SketchfabProvider::variantsChanged);
    QSignalSpy completed(downloads.get(), &DownloadManager::taskCompleted);
    // Without a token the download waits for the sign-in and then goes on.
    provider->downloadSelected();
    QCOMPARE(provider->status(), inBrowser);
    QCOMPARE(provider->pendingDownload(), QStringLiteral("abc123"));
    QCOMPARE(postToken(provider->listeningPort(), "access_token=tok&state=" + openedState().toLatin1()),
             SketchfabCallbackServer::answerBytes(SketchfabCallbackServer::Answer::TokenAccepted));
    // The signal marks the moment the task is queued; the pending model is cleared by then.
    QTRY_COMPARE(variants.size(), 1);
    QCOMPARE(provider->pendingDownload(), QString());
    QCOMPARE(server.requestCount(QStringLiteral("/v3/models/abc123/download")), 1);
    // The token goes with the link request only. The archive lies on the same server here, and
    // still its request must carry no token.
    for (const FakeHttpsServer::Request &request : server.requests()) {
        if (request.path == QLatin1String("/v3/models/abc123/download"))
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
        if (request.path == QLatin1String("/files/abc123.zip"))
            QVERIFY(!request.hasHeader("Authorization"));
    }
    QCOMPARE(downloads->rowCount(), 1);
    const QModelIndex row = downloads->index(0);
    QCOMPARE(downloads->data(row, DownloadManager::LabelRole).toString(), QStringLiteral("Chair abc123"));
    const int taskId = downloads->data(row, DownloadManager::TaskIdRole).toInt();
    QVERIFY(downloads->taskById(taskId));
    // Looked up by its ID on every try instead of through a kept pointer. The generous limit
    // covers the transfer and the extraction.
    QTRY_COMPARE_WITH_TIMEOUT(downloads->taskById(taskId)->state, QStringLiteral("completed"), 20000);
    const QString folder = root->path() + "/Meshes/sketchfab/abc123";
    QVERIFY(QFile::exists(folder + "/scene.gltf"));
    QVERIFY(QFile::exists(folder + "/textures/a.png"));
    // Beyond the extracted files, the manager itself has to know the variant under the same three
    // keys.
    QVERIFY(downloads->isDownloaded(QStringLiteral("abc123"), QStringLiteral("gltf"), QStringLiteral("sketchfab")));
}

void TestSketchfabAccount::refusalSignsInOnceThenReports()
{
    server.route(QStringLiteral("/v3/models/abc123/download"), Response::json("{}", 403));
    configure();
    listModel(QStringLiteral("abc123"));
    signIn("tok-1");
    // Attached after the first sign-in, so that its signals are not counted.
    QSignalSpy auth(provider.get(), &SketchfabProvider::authChanged);
    provider->downloadSelected();
    // The refusal drops the token and signs in again; the model stays pending.
    QTRY_COMPARE(provider->status(), inBrowser);
    QVERIFY(!provider->isConnected());
    // One page for signIn() and one opened by the provider itself after the refusal.
    QCOMPARE(opened.size(), 2);
    QCOMPARE(provider->pendingDownload(), QStringLiteral("abc123"));
    QCOMPARE(auth.size(), 0);
    // Refused again after the new sign-in: reported, no third sign-in.
    QCOMPARE(postToken(provider->listeningPort(), "access_token=tok-2&state=" + openedState().toLatin1()),
             SketchfabCallbackServer::answerBytes(SketchfabCallbackServer::Answer::TokenAccepted));
    QTRY_VERIFY(provider->status().startsWith(QStringLiteral("Sketchfab download could not start: ")));
    QCOMPARE(opened.size(), 2);
    // The second token is kept although it was refused too. Dropping it would start a sign-in
    // again and again for a model this account may not download.
    QVERIFY(provider->isConnected());
    QCOMPARE(provider->pendingDownload(), QStringLiteral("abc123"));
    // One link request per token.
    QCOMPARE(server.requestCount(QStringLiteral("/v3/models/abc123/download")), 2);
}

void TestSketchfabAccount::recordIsTakenWhenTheDownloadIsAsked_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("row gone before the links answer") << true;
    QTest::newRow("row gone during the sign-in") << false;
}

// The links answer (or the sign-in) may come after a new search dropped the
// model's row: the task still carries the name, licence and creator the
// user saw when asking, so the attribution reaches the manifest.
void TestSketchfabAccount::recordIsTakenWhenTheDownloadIsAsked()
{
    QFETCH(bool, signedIn);
    // Holding the links answer opens a gap between asking and queueing in which the row can be
    // removed.
    server.route(QStringLiteral("/v3/models/abc123/download"),
                 Response::heldUntilReleased(Response::json(json(
                     {{"gltf", QJsonObject{{"url", server.url("/files/abc123.zip").toString()}}}}))));
    // The archive never arrives, so the task stays unfinished while its record is read.
    server.route(QStringLiteral("/files/abc123.zip"), Response::hangForever());
    configure();
    listModel(QStringLiteral("abc123"));
    if (signedIn)
        signIn("tok");
    provider->downloadSelected();
    // Empties the list as a new search would. From here on the details can only come from what was
    // noted when the download was asked for.
    provider->searchModel()->setAssets({});
    if (signedIn) {
        // The request has to have reached the server before releaseHeld(), or there would be no
        // held answer to release.
        QTRY_COMPARE(server.requestCount(QStringLiteral("/v3/models/abc123/download")), 1);
    } else {
        QCOMPARE(provider->status(), inBrowser);
        QCOMPARE(postToken(provider->listeningPort(), "access_token=tok&state=" + openedState().toLatin1()),
                 SketchfabCallbackServer::answerBytes(SketchfabCallbackServer::Answer::TokenAccepted));
        QTRY_COMPARE(server.requestCount(QStringLiteral("/v3/models/abc123/download")), 1);
    }
    server.releaseHeld();
    QTRY_COMPARE(downloads->rowCount(), 1);
    const QModelIndex row = downloads->index(0);
    QCOMPARE(downloads->data(row, DownloadManager::LabelRole).toString(), QStringLiteral("Chair abc123"));
    const DownloadManager::Task *task =
        downloads->taskById(downloads->data(row, DownloadManager::TaskIdRole).toInt());
    QVERIFY(task);
    QCOMPARE(task->variant.metadata.value("license").toString(), QStringLiteral("CC Attribution"));
    QCOMPARE(task->variant.metadata.value("creator").toString(), QStringLiteral("Ann"));
    QCOMPARE(task->variant.metadata.value("sourceUrl").toString(),
             QStringLiteral("https://sketchfab.test/3d-models/abc123"));
    QCOMPARE(provider->pendingDownload(), QString());
    // Ends the transfer that would otherwise hang, before cleanup() takes the manager down.
    downloads->cancel(task->taskId);
}

QTEST_GUILESS_MAIN(TestSketchfabAccount)
#include "tst_sketchfabaccount.moc"
