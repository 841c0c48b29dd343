#pragma once

#include "preview/PreviewScene.h"

#include <QByteArray>
#include <QString>

// The plain byte form in which an import worker hands a PreviewScene back to the
// application. Both sides run the same build on the same machine, so numbers travel in
// native byte order. Decoding trusts nothing: the worker parsed a hostile file, so every
// count is checked against the bytes left before anything is allocated, and every index
// against what it points into. Stateless; any thread.
class PreviewSceneCodec
{
public:
    PreviewSceneCodec() = delete;

    static QByteArray encode(const PreviewScene &scene);
    // The same bytes written straight into `out`, which holds encodedSize(scene) bytes.
    static qint64 encodedSize(const PreviewScene &scene);
    static void encodeInto(const PreviewScene &scene, char *out);
    // False, with `scene` untouched, when the bytes are not a well-formed scene.
    static bool decode(const QByteArray &bytes, PreviewScene &scene);
};
