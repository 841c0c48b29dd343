#pragma once

#include <QByteArray>
#include <QString>

// Reads a small file the program keeps for itself (a provider's answer
// cache, the login file, the download index) without ever waiting: the path
// is opened non-blocking and read only when it is a regular file (a link to
// one counts), so a pipe or a device put there answers at once instead of
// holding the calling thread until something writes to it. Reads at most
// `maxBytes`; a larger file is refused unread. Any thread.
class RegularFileReader
{
public:
    enum class Result {
        Read,       // `bytes` holds the whole file
        Missing,    // nothing at the path
        NotRegular, // a folder, a pipe, a device, a socket
        TooLarge,   // more than maxBytes
        Failed,     // it could not be opened or read (`error` says why)
    };

    RegularFileReader() = delete;

    static Result read(const QString &path, qint64 maxBytes, QByteArray *bytes,
                       QString *error = nullptr);
};
