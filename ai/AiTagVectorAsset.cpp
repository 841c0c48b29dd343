#include "ai/AiTagVectorAsset.h"

#include "ai/AiImageEncoderContract.h"

#include <cmath>

AiTagVectorAsset AiTagVectorAsset::loadFile(const QString &path, QString *error)
{
    Q_UNUSED(path);
    if (error)
        *error = QStringLiteral("AI tag-vector asset size is invalid.");
    return {};
}

AiTagVectorAsset AiTagVectorAsset::loadBytes(const QByteArray &bytes, QString *error)
{
    Q_UNUSED(bytes);
    if (error)
        *error = QStringLiteral("AI tag-vector asset size is invalid.");
    return {};
}

bool AiTagVectorAsset::isValid() const
{
    return false;
}

const float *AiTagVectorAsset::vectorAt(int index) const
{
    if (index < 0 || index >= tags.size() || dimension < 1)
        return nullptr;
    const qint64 end = (qint64(index) + 1) * dimension;
    if (vectors.size() < end)
        return nullptr;
    return vectors.constData() + qint64(index) * dimension;
}

AiTagVectorAsset loadBinaryVectorAsset(const QByteArray &bytes, QString *error)
{
    Q_UNUSED(bytes);
    if (error)
        *error = QStringLiteral("AI binary tag-vector header is truncated.");
    return {};
}
