#pragma once

// Registers PreviewViewport as a QML element. The application calls this once,
// before its QML engine loads the first view, with the URI and major version of
// its own QML module (the element is then `PreviewViewport` in `import Kolvex`).
void registerPreviewViewportType(const char *uri = "Kolvex", int versionMajor = 1,
                                 int versionMinor = 0);
