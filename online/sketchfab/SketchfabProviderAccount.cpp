// The sign-in and the model download of SketchfabProvider.

#include "online/DownloadManager.h"
#include "online/OnlineAssetVariant.h"
#include "online/OnlineError.h"
#include "online/sketchfab/SketchfabProvider.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

// Signs the user in through the browser and turns the selected model into a queued archive
// download. beginOAuth opens the authorization page and waits on a local callback server;
// finishOAuth takes the token that comes back, stores it and asks for the profile name. The token
// in memory is what every request here carries, and the stored login is a copy of it. A chosen
// model waits in the pending uid and record, so a download asked for while signed out, or refused
// by the server, goes on once a sign-in finishes.
QString notConfiguredStatus()
{
    return QStringLiteral("Sketchfab authentication is not configured.");
}

// 32 bytes of the system's secure generator: a state nobody can predict.
QString newOAuthState()
{
    // fillRange counts quint32 values, not bytes: 8 of 4 bytes each fill the 32 exactly, so the
    // two numbers must change together. The text is 43 characters of letters, digits, '-' and '_',
    // since the one padding sign is left out.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 8);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Joins a path to a base that may have a path of its own, with or without closing slashes: "/api/"
// and "/v3/me" give "/api/v3/me". The path must begin with a slash. A null query or fragment
// removes that part altogether, so nothing of the base's own leaks into the request.
QUrl withPath(const QUrl &base, const QString &path)
{
    QString prefix = base.path();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    QUrl url = base;
    url.setPath(prefix + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace

QString SketchfabProvider::shippedClientId()
{
    return QString();
}

// Must run once, before the first sign-in: a second run would connect each handler again.
void SketchfabProvider::setUpAccount()
{
    oauthTimer.setSingleShot(true);
    oauthTimer.setInterval(signInTimeoutMs);
    connect(&oauthTimer, &QTimer::timeout, this, &SketchfabProvider::onSignInTimeout);
    // The check reads oauthState at the time of each call, so it follows every new sign-in and
    // refuses everything once the state is cleared.
    callbackServer.setStateCheck([this](const QString &state) { return validOAuthState(oauthState, state); });
    connect(&callbackServer, &SketchfabCallbackServer::tokenReceived, this, &SketchfabProvider::finishOAuth);
    connect(&callbackServer, &SketchfabCallbackServer::tokenRejected, this,
            [this] { setStatus(QStringLiteral("Sketchfab connection was rejected.")); });
}

QString SketchfabProvider::redirectUri() const
{
    return QStringLiteral("http://127.0.0.1:%1/callback").arg(callbackServer.port());
}

// Built from the token held at the moment of the call, so a request keeps the token it began with
// even if the account changes while it runs.
OnlineNetworkService::Headers SketchfabProvider::bearerHeaders() const
{
    return {{QByteArrayLiteral("Authorization"), "Bearer " + accessToken.toUtf8()}};
}

void SketchfabProvider::connectAccount()
{
    if (accessToken.isEmpty())
        beginOAuth();
}

void SketchfabProvider::beginOAuth()
{
    const QString clientId = m_clientId.trimmed();
    if (clientId.isEmpty()) {
        setStatus(notConfiguredStatus());
        return;
    }
    // Fails while an earlier sign-in listens: that one keeps its state and time-out.
    if (!callbackServer.listen(callbackPort)) {
        setStatus(QStringLiteral("Sketchfab callback port is unavailable."));
        return;
    }
    oauthState = newOAuthState();

    QUrl url = withPath(m_siteBase, QStringLiteral("/oauth2/authorize/"));
    QUrlQuery query;
    // Values are encoded before QUrlQuery sees them, because it would leave a '+' or '&' inside
    // one as it stands and the server would read a space or a new item. The ':' of the redirect
    // address goes out as %3A.
    const auto item = [&query](const QString &name, const QString &value) {
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    item(QStringLiteral("response_type"), QStringLiteral("token"));
    item(QStringLiteral("client_id"), clientId);
    // Reads the server's port, so it has to come after the successful listen.
    item(QStringLiteral("redirect_uri"), redirectUri());
    item(QStringLiteral("state"), oauthState);
    url.setQuery(query);

    oauthTimer.start();
    if (urlOpener)
        urlOpener(url);
    else
        QDesktopServices::openUrl(url);
    setStatus(QStringLiteral("Complete Sketchfab connection in your browser."));
}

// Closing the server frees the port for the next attempt, and clearing the state makes a token
// that still arrives fail validOAuthState.
void SketchfabProvider::onSignInTimeout()
{
    callbackServer.close();
    oauthState.clear();
    setStatus(QStringLiteral("Sketchfab connection timed out."));
}

bool SketchfabProvider::validOAuthState(const QString &expected, const QString &received)
{
    // An empty expected state means no sign-in is under way, and then nothing matches, not even an
    // empty received one.
    if (expected.isEmpty() || expected.size() != received.size())
        return false;
    return QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256)
        == QCryptographicHash::hash(received.toUtf8(), QCryptographicHash::Sha256);
}

void SketchfabProvider::finishOAuth(const QString &token, const QString &state)
{
    // A wrong token or state changes nothing: the server, timer and state stay, so the genuine
    // answer can still arrive before the time-out.
    if (token.isEmpty() || !validOAuthState(oauthState, state))
        return;
    oauthTimer.stop();
    callbackServer.close();
    oauthState.clear(); // single use: a replayed post finds nothing to match
    // Set before the calls below, since saveAuth, fetchProfile and beginDownload each return at
    // once without a token. The user name saved here is the one held so far; fetchProfile saves
    // again when it learns the current one.
    accessToken = token;
    saveAuth();
    setStatus(QStringLiteral("Sketchfab connected."));
    emit authChanged();
    fetchProfile();
    // A sign-in that a refusal started resumes with the refusal noted, so a
    // token the server keeps refusing is reported instead of signing in again.
    const bool retried = std::exchange(resumeAfterSignIn, false);
    if (!pendingDownloadUid.isEmpty())
        beginDownload(retried);
}

void SketchfabProvider::fetchProfile()
{
    if (accessToken.isEmpty())
        return;
    QPointer<SketchfabProvider> self(this);
    const QString token = accessToken;
    network.getJson(
        withPath(m_apiBase, QStringLiteral("/v3/me")),
        [self, token](const QJsonDocument &answer) {
            // A profile of a token signed out or replaced meanwhile is not ours.
            if (!self || self->accessToken != token)
                return;
            const QJsonObject me = answer.object();
            QString user = me.value(QStringLiteral("displayName")).toString();
            if (user.isEmpty())
                user = me.value(QStringLiteral("username")).toString();
            self->m_connectedUser = user;
            self->saveAuth();
            emit self->authChanged();
        },
        [](const OnlineError &) {}, bearerHeaders());
}

// Without a token nothing is written, so signing out has to go through the store's clear. A failed
// save is not reported, and the token in memory keeps working for this run. authenticatedAt is the
// time of the save, so the later save from fetchProfile moves it on.
void SketchfabProvider::saveAuth()
{
    if (accessToken.isEmpty())
        return;
    const QJsonObject login{
        {QStringLiteral("accessToken"), accessToken},
        {QStringLiteral("user"), m_connectedUser},
        {QStringLiteral("authenticatedAt"),
         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))},
    };
    authStore->save(login, nullptr);
}

void SketchfabProvider::loadAuth()
{
    QJsonObject login;
    // A failed load leaves both fields as they were; a loaded object without these keys empties
    // them, which means signed out.
    if (!authStore->load(&login, nullptr))
        return;
    accessToken = login.value(QStringLiteral("accessToken")).toString();
    m_connectedUser = login.value(QStringLiteral("user")).toString();
}

void SketchfabProvider::disconnectAccount()
{
    // The login in memory goes first, so the provider is signed out for this run even when the
    // stored copy cannot be removed and the status reports a failure.
    accessToken.clear();
    m_connectedUser.clear();
    QString error;
    const bool cleared = authStore->clear(&error);
    setStatus(!cleared || !error.isEmpty() ? QStringLiteral("Sketchfab disconnect failed.")
                                           : QStringLiteral("Sketchfab disconnected."));
    emit authChanged();
}

// The uid becomes part of a file name, so one with a slash, a dot or an inner space yields an
// empty name, which downloadSelected takes as not downloadable. "abc123" gives "abc123-gltf.zip".
QString SketchfabProvider::archiveFileName(const QString &uid)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]+$"));
    return plain.match(uid).hasMatch() ? uid + QStringLiteral("-gltf.zip") : QString();
}

void SketchfabProvider::downloadSelected()
{
    const SketchfabAsset asset = model.asset(m_selectedUid);
    if (m_selectedUid.isEmpty() || asset.uid.isEmpty() || !asset.downloadable
        || archiveFileName(asset.uid).isEmpty()) {
        setStatus(QStringLiteral("This Sketchfab model is not downloadable."));
        return;
    }
    pendingDownloadUid = m_selectedUid;
    // A copy, because the model's rows may be replaced by another search before the sign-in and
    // the download answer are through; the name, creator and license must still be at hand then.
    pendingDownloadRecord = asset;
    // A new request by the user gets its own single retry, whatever an earlier refusal left noted.
    resumeAfterSignIn = false;
    if (!accessToken.isEmpty())
        beginDownload(false);
    else
        beginOAuth();
}

QString SketchfabProvider::gltfDownloadUrl(const QJsonObject &answer, QString *error)
{
    const QString url = answer.value(QStringLiteral("gltf")).toObject().value(QStringLiteral("url")).toString();
    if (isSketchfabHttpsText(url))
        return url;
    if (error)
        *error = QStringLiteral("Sketchfab does not offer a glTF archive for this model.");
    return QString();
}

void SketchfabProvider::beginDownload(bool retried)
{
    const QString uid = pendingDownloadUid;
    if (uid.isEmpty() || accessToken.isEmpty())
        return;
    const SketchfabAsset asset =
        pendingDownloadRecord.uid == uid ? pendingDownloadRecord : model.asset(uid);
    const QUrl url = withPath(m_apiBase, QStringLiteral("/v3/models/%1/download")
                                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(uid))));
    // The answer may come after the provider is gone, so the handlers hold a guarded pointer and
    // test it first. uid and asset are captured by value for the same reason: the pending fields
    // may name another model by then.
    QPointer<SketchfabProvider> self(this);
    network.getJson(
        url,
        [self, uid, asset](const QJsonDocument &answer) {
            if (!self)
                return;
            QString error;
            const QString archiveUrl = gltfDownloadUrl(answer.object(), &error);
            if (archiveUrl.isEmpty()) {
                self->setStatus(error);
                return;
            }
            OnlineAssetVariant variant;
            variant.assetId = uid;
            variant.identity = QStringLiteral("gltf");
            variant.format = QStringLiteral("gltf");
            variant.role = QStringLiteral("model");
            variant.url = archiveUrl;
            variant.path = archiveFileName(uid);
            variant.size = -1;
            variant.metadata = {
                {QStringLiteral("providerId"), QStringLiteral("sketchfab")},
                {QStringLiteral("providerName"), QStringLiteral("Sketchfab")},
                {QStringLiteral("assetType"), QStringLiteral("model")},
                {QStringLiteral("archive"), true},
                {QStringLiteral("sourceUrl"), asset.sourceUrl},
                {QStringLiteral("license"), asset.license},
                {QStringLiteral("licenseUrl"), asset.licenseUrl},
                {QStringLiteral("creator"), asset.creatorName},
                {QStringLiteral("creatorUrl"), asset.creatorUrl},
            };
            self->downloads.enqueue(variant, asset.name);
            // If the user chose another model while this request ran, the pending fields belong to
            // that one and stay.
            if (self->pendingDownloadUid == uid) {
                self->pendingDownloadUid.clear();
                self->pendingDownloadRecord = SketchfabAsset();
            }
            emit self->variantsChanged();
        },
        [self, retried](const OnlineError &error) {
            if (!self)
                return;
            // The first refusal drops the token here and in the store and signs in again. The
            // pending uid is kept, so finishOAuth calls beginDownload with retried true, and a
            // second 401 or 403 falls through to the status below.
            if ((error.httpStatus == 401 || error.httpStatus == 403) && !retried) {
                self->accessToken.clear();
                self->authStore->clear(nullptr);
                self->resumeAfterSignIn = true;
                self->beginOAuth();
                return;
            }
            self->setStatus(QStringLiteral("Sketchfab download could not start: %1")
                                .arg(error.neutralUserMessage()));
        },
        bearerHeaders());
}
