#pragma once

#include <QString>

// The five texts AppController::aiTaggingStatus takes, and the only ones.
namespace AiStatus {

inline QString disabled() { return QStringLiteral("Disabled"); }
inline QString upToDate() { return QStringLiteral("Up to date"); }
inline QString unavailable() { return QStringLiteral("Local AI unavailable"); }
inline QString waitingForThumbnails() { return QStringLiteral("Waiting for thumbnails"); }
inline QString tagging() { return QStringLiteral("Tagging in background"); }

} // namespace AiStatus
