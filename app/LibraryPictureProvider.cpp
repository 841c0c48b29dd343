#include "app/LibraryPictureProvider.h"

#include "app/LibraryPictureReads.h"
#include "library/LibraryPictureUrl.h"

#include <QDir>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <mutex>

namespace {

// Larger requests are brought to this: a card or a preview never needs more.
constexpr int kMaxSide = 4096;

// One picture on its way. The engine deletes it after finished(), or when it
// goes away itself; the read may answer later (a share that comes back), so
// what the read holds is the link, which forgets the response at its end.
class Response : public QQuickImageResponse
{
public:
    Response(std::shared_ptr<LibraryPictureReads> reads, const QString &path, const QString &version,
             int maxSide)
        : m_reads(std::move(reads)), m_link(std::make_shared<Link>())
    {
        m_link->response = this;
        if (path.isEmpty()) {
            deliver(m_link, {QImage(), QStringLiteral("Not a library picture.")});
            return;
        }
        m_id = m_reads->read(
            path, maxSide,
            [link = m_link](const LibraryPictureReads::Answer &answer) { deliver(link, answer); },
            version);
    }

    ~Response() override
    {
        {
            const std::lock_guard lock(m_link->mutex);
            m_link->response = nullptr;
        }
        if (m_id != 0)
            m_reads->cancel(m_id);
    }

    QQuickTextureFactory *textureFactory() const override
    {
        const std::lock_guard lock(m_link->mutex);
        return m_answer.image.isNull() ? nullptr
                                       : QQuickTextureFactory::textureFactoryForImage(m_answer.image);
    }

    QString errorString() const override
    {
        const std::lock_guard lock(m_link->mutex);
        return m_answer.error;
    }

    void cancel() override
    {
        // A cancelled response still owes its finished(); a read already
        // answering gives it.
        if (m_id != 0 && m_reads->cancel(m_id))
            deliver(m_link, {QImage(), QStringLiteral("Cancelled.")});
    }

private:
    struct Link
    {
        std::mutex mutex;
        Response *response = nullptr;
        bool answered = false;
    };

    // From any thread, at most once. finished() goes out on the response's
    // own thread, after the engine has connected to it (a read of a share
    // known as silent answers inside the constructor).
    static void deliver(const std::shared_ptr<Link> &link, const LibraryPictureReads::Answer &answer)
    {
        const std::lock_guard lock(link->mutex);
        Response *response = link->response;
        if (!response || link->answered)
            return;
        link->answered = true;
        response->m_answer = answer;
        QMetaObject::invokeMethod(
            response, [response] { emit response->finished(); }, Qt::QueuedConnection);
    }

    std::shared_ptr<LibraryPictureReads> m_reads;
    std::shared_ptr<Link> m_link;
    quint64 m_id = 0;
    LibraryPictureReads::Answer m_answer; // under m_link->mutex
};

} // namespace

LibraryPictureProvider::LibraryPictureProvider()
    : LibraryPictureProvider(std::make_shared<LibraryPictureReads>())
{
}

LibraryPictureProvider::LibraryPictureProvider(std::shared_ptr<LibraryPictureReads> reads)
    : m_reads(std::move(reads))
{
}

LibraryPictureProvider::~LibraryPictureProvider() = default;

QQuickImageResponse *LibraryPictureProvider::requestImageResponse(const QString &id,
                                                                  const QSize &requestedSize)
{
    // Both sides asked: the picture fits inside them, as a QML image's
    // sourceSize would have it.
    int side = std::max(requestedSize.width(), requestedSize.height());
    if (side <= 0)
        side = kDefaultSide;
    return new Response(m_reads, pathForId(id), versionForId(id), std::min(side, kMaxSide));
}

QString LibraryPictureProvider::pathForId(const QString &id)
{
    if (id.isEmpty())
        return {};
    QUrl url(QStringLiteral("file:///") + id);
    if (!url.isValid() || !url.isLocalFile() || url.hasFragment())
        return {};
    // A "?" of a file's name is written "%3F" in its URL: the retry numbers a
    // released picture's address carries, and the version, are never part of
    // the name.
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("retry"));
    query.removeAllQueryItems(QStringLiteral("again"));
    // The version an address may carry only tells the engine's cache apart
    // from an older look of the file; the file is read as it is now.
    if (!query.isEmpty() && !LibraryPictureUrl::isVersion(query.toString()))
        return {};
    url.setQuery(QString());
    const QString path = url.toLocalFile();
    return QDir::isAbsolutePath(path) ? path : QString();
}

QString LibraryPictureProvider::versionForId(const QString &id)
{
    if (pathForId(id).isEmpty())
        return {};
    return QUrlQuery(QUrl(QStringLiteral("file:///") + id)).queryItemValue(QStringLiteral("v"));
}
