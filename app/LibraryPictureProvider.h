#pragma once

#include <QQuickAsyncImageProvider>
#include <QString>

#include <memory>

class LibraryPictureReads;

// Serves pictures of library files to QML as "image://librarypictures/<path>"
// (the path as it stands after "file:///" in the file's URL, with the
// version LibraryPictureUrl gives it; LibraryPictures in the views makes
// these from file URLs). A "retry" or "again" number after the path only
// tells addresses of one file apart for the views' image cache (a picture
// asked for again once its share answers); other queries than these name no
// library file. A QML image given a file URL
// has the engine look for a style variant beside the file, on the window's
// thread, before the image's own loader runs: a share that stopped
// answering held the whole window there. Through this provider nothing of
// a picture is looked at on the window's thread or on Qt's loader thread:
// the reads run on LibraryPictureReads' threads, and a share that does not
// answer is answered with an error, which the views show as their
// placeholder.
class LibraryPictureProvider : public QQuickAsyncImageProvider
{
public:
    // What a picture is brought to when the view asks for no size.
    static constexpr int kDefaultSide = 1024;

    LibraryPictureProvider();
    explicit LibraryPictureProvider(std::shared_ptr<LibraryPictureReads> reads);
    ~LibraryPictureProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id,
                                              const QSize &requestedSize) override;

    // The file an id names; empty when it names none.
    static QString pathForId(const QString &id);
    // The version of the file's look the id carries ("" for none).
    static QString versionForId(const QString &id);

    // The reads behind this provider, for what the views need to know of
    // their pictures (LibraryPictureRetries).
    std::shared_ptr<LibraryPictureReads> reads() const { return m_reads; }

private:
    std::shared_ptr<LibraryPictureReads> m_reads;
};
