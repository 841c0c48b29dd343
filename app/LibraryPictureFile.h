#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The bytes of one picture file of the library, reached one name at a time
// from "/", each call to the system touching one name, with links followed
// as the system follows them: so whoever runs the read always knows where
// the call under way really lies (a library folder that is a link to a share
// lies on the share, not on the disk that holds the link).
//
// The file itself is read in calls that each cost a share one round trip:
// its size comes from the look at its name, and no call reads past it (a
// read past the end has a network file system ask the server for the size
// again first). Only regular files are read, at most
// PreviewImageDecoder::MaxCompressedBytes.
//
// Static; any thread. It waits on whatever file system the path leads to.
class LibraryPictureFile
{
public:
    enum class Outcome {
        Read,
        // The disk or share failed the call (an I/O error, a stale handle,
        // a connection gone): the file may read well once it answers.
        DiskFailed,
        // A name on the way is not there (the file is gone, or the share it
        // lies on is not mounted): `where` names it.
        Missing,
        // Anything else that is not the file's content (no right to read
        // it, not a regular file, too many links).
        Failed,
        // The file is there and cannot be shown (too large).
        Unshowable,
        // The caller refused a call.
        Refused,
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        QByteArray bytes;
        QString error;
        QString where; // the name the last call was about
    };

    // Asked before every call to the system with the name (as the system
    // resolves it) the call is about, and the part of `path` it stands for
    // (its text, cleaned: the folder a link was met in, while its target is
    // walked). False: the call is not made and the read ends Refused.
    using Call = std::function<bool(const QByteArray &about, const QByteArray &consumed)>;

    LibraryPictureFile() = delete;

    static Result read(const QString &path, const Call &call);

    // Whether a call's error means the disk or share failed rather than the
    // name or the file.
    static bool isDiskError(int error);
};
