#pragma once

#include <QString>
#include <QtGlobal>

namespace Integration {

// One running instance of an external application, as its integration found
// it (for Blender: one registration file). Copied out to callers.
struct ApplicationInstance
{
    QString integration; // "blender"
    QString id;          // unique per running instance
    qint64 pid = 0;
    quint16 port = 0;
    QString blenderVersion;
    QString blendFile; // may be empty
    qint64 updatedAt = 0; // milliseconds since the Unix epoch

    // "Blender — <document>", "Untitled" when no document is open.
    QString displayName() const;
};

} // namespace Integration
