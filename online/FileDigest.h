#pragma once

#include <QString>

#include <atomic>

// MD5 of a whole file as lower-case hexadecimal text, read in fixed chunks so
// memory stays flat whatever the file's size. A null text when the file
// cannot be opened or read, or when cancelled turns true between chunks.
// Any thread; the download manager runs it on a worker.
QString md5HexOfFile(const QString &path, const std::atomic_bool *cancelled = nullptr);
