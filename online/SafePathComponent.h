#pragma once

#include <QString>

// Turns an outside text (an asset id, a variant identity, a file name from a
// URL) into one file-name component that is always safe to join under a
// folder: trimmed, without control characters, "\", "/" and ".." replaced by
// "_", never "." or empty ("asset"), and at most 200 bytes of UTF-8 so that
// prefixes and suffixes such as "manifest-….json" still fit a 255-byte name.
// Pure; any thread.
QString safePathComponent(const QString &text);
