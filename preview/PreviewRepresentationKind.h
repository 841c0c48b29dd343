#pragma once

#include <QMetaType>
#include <QtGlobal>

// Where a finished thumbnail comes from.
enum class PreviewRepresentationKind : quint8 {
    None = 0,       // no thumbnail image
    Thumbnail = 1,  // a file in the thumbnail cache
};

Q_DECLARE_METATYPE(PreviewRepresentationKind)
