/*
 * Makes PreviewViewport creatable from QML under whatever module URI and version the caller passes
 * in.
 */
#include "preview/viewport/PreviewViewportRegistration.h"

#include "preview/viewport/PreviewViewport.h"

#include <QtQml/qqml.h>

void registerPreviewViewportType(const char *uri, int versionMajor, int versionMinor)
{
    qmlRegisterType<PreviewViewport>(uri, versionMajor, versionMinor, "PreviewViewport");
}
