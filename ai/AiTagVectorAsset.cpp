#include "ai/AiTagVectorAsset.h"

#include "ai/AiImageEncoderContract.h"
#include "ai/AiTagVectorJsonLoader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

QString sizeInvalid()
{
    return QStringLiteral("AI tag-vector asset size is invalid.");
}

bool thresholdInRange(float value)
{
    return std::isfinite(value) && std::fabs(value) <= 1.0f;
}

// Closes the descriptor on every way out of loadFile.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

AiTagVectorAsset AiTagVectorAsset::loadFile(const QString &path, QString *error)
{
    if (error)
        error->clear();

    // Only a regular file is read. A FIFO would block the worker until a
    // writer appeared and a device may never end, so anything else that
    // exists is refused before it is opened. A missing file falls through to
    // the open and its message.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        setError(error, sizeInvalid());
        return {};
    }

    // Non-blocking, so that a FIFO put in place after the check cannot block
    // the open; fstat below refuses it. The message is the one QFile gives.
    const Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        setError(error, QStringLiteral("Unable to open AI tag-vector asset: ") + qt_error_string(errno));
        return {};
    }
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 1
        || status.st_size > MaxFileSize) {
        setError(error, sizeInvalid());
        return {};
    }

    // At most one byte past the cap: a file that grew after the size check is
    // then refused by loadBytes instead of filling memory, and one cut short
    // while it is read fails its own checks.
    QByteArray bytes;
    bytes.resize(qsizetype(std::min<qint64>(status.st_size, MaxFileSize) + 1));
    qint64 total = 0;
    while (total < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + total, size_t(bytes.size() - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            setError(error, QStringLiteral("Unable to open AI tag-vector asset: ") + qt_error_string(errno));
            return {};
        }
        if (got == 0)
            break;
        total += got;
        if (total == bytes.size() && total <= MaxFileSize)
            bytes.resize(qsizetype(std::min<qint64>(total * 2, MaxFileSize + 1)));
    }
    bytes.truncate(qsizetype(total));
    return loadBytes(bytes, error);
}

AiTagVectorAsset AiTagVectorAsset::loadBytes(const QByteArray &bytes, QString *error)
{
    if (error)
        error->clear();
    if (bytes.isEmpty() || bytes.size() > MaxFileSize) {
        setError(error, sizeInvalid());
        return {};
    }
    if (bytes.startsWith(QByteArrayView(BinaryMagic.data(), BinaryMagic.size())))
        return loadBinaryVectorAsset(bytes, error);
    return loadJsonVectorAsset(bytes, error);
}

bool AiTagVectorAsset::isValid() const
{
    const int dim = AiImageEncoderContract::Dimension;
    if (format != FormatId || modelId != AiImageEncoderContract::ModelId || dimension != dim || tags.isEmpty()
        || tags.size() > MaxTagCount || vectors.size() != tags.size() * dim || !thresholdInRange(defaultThreshold))
        return false;
    const bool tagsSound = std::all_of(tags.cbegin(), tags.cend(), [](const Tag &tag) {
        return !tag.id.trimmed().isEmpty() && !tag.name.trimmed().isEmpty() && thresholdInRange(tag.threshold);
    });
    return tagsSound && std::all_of(vectors.cbegin(), vectors.cend(), [](float value) {
        return std::isfinite(value);
    });
}

const float *AiTagVectorAsset::vectorAt(int index) const
{
    if (index < 0 || index >= tags.size() || dimension < 1)
        return nullptr;
    if (vectors.size() < (qint64(index) + 1) * dimension)
        return nullptr;
    return vectors.constData() + qint64(index) * dimension;
}
