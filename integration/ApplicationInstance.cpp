#include "integration/ApplicationInstance.h"

namespace Integration {

QString ApplicationInstance::displayName() const
{
    const QString document =
        blendFile.trimmed().isEmpty() ? QStringLiteral("Untitled") : blendFile;
    return QStringLiteral("Blender \u2014 %1").arg(document);
}

} // namespace Integration
