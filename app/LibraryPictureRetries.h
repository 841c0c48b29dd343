#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class LibraryPictureReads;
class QJSEngine;
class QQmlEngine;

// What the views need to know of library pictures beyond the picture: the
// address a picture is asked for under, which changes once a share that did
// not answer answers again (an image keeps its failure for as long as its
// address stays, so this is how the views learn to ask again), and whether a
// failure was the picture's own (undecodable) or only its share's silence.
// One per engine, over the reads of the engine's "librarypictures" provider;
// GUI thread, and it touches no file.
class LibraryPictureRetries : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Rises whenever pictures were released for another try.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    // Rises whenever failed pictures too many to remember by name may read
    // now: every view showing a failed library picture asks for it again
    // (LibraryPictureAgain).
    Q_PROPERTY(int everyFailed READ everyFailed NOTIFY everyFailedChanged)

public:
    explicit LibraryPictureRetries(std::shared_ptr<LibraryPictureReads> reads,
                                   QObject *parent = nullptr);
    ~LibraryPictureRetries() override;

    static LibraryPictureRetries *create(QQmlEngine *engine, QJSEngine *);

    int revision() const { return m_revision; }
    int everyFailed() const { return m_everyFailed; }

    // What follows the path in the address of the picture `id` names ("" for
    // a picture never released for another try).
    Q_INVOKABLE QString retryQuery(const QString &id) const;
    // Whether the picture `id` names failed by its content (it is not read
    // again in vain) rather than by its share or its absence.
    Q_INVOKABLE bool undecodable(const QString &id) const;
    // Whether the picture `id` names is left broken: its own reads kept
    // failing while other files of its disk read well. It is read again at
    // the next scan, or once its file changes.
    Q_INVOKABLE bool unreadable(const QString &id) const;
    // Every picture that failed for another reason than its content is asked
    // for again (a finished scan: the user rescans to see the library anew).
    Q_INVOKABLE void askAgain();

signals:
    void revisionChanged();
    void everyFailedChanged();

private:
    struct Link;
    std::shared_ptr<LibraryPictureReads> m_reads;
    std::shared_ptr<Link> m_link;
    quint64 m_listener = 0;
    int m_revision = 0;
    int m_everyFailed = 0;
};
