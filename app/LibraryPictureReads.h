#pragma once

#include "app/LibraryPictureFailures.h"

#include <QImage>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Reads and decodes pictures of library files (card previews, the
// inspector's picture, Quick Search's) on threads of its own, so that no
// caller ever waits on a folder.
//
// Each mount reads on its own: a read is queued under the mount its path
// lies on, and at most kReadersPerMount of each mount's reads run at once
// (kThreads over all mounts), each mount served in turn. Mounts whose calls
// came back fast at their last read keep kFastReserve readers to
// themselves: reads of a mount seen slow (a call of it took kSlowCall or
// more, even one still under way) take only what the reserve leaves; a
// mount not read yet starts one read, to learn its pace; and while reads
// found slow once under way hold all kThreads, the fast mounts' reads still
// run, up to kFastReserve beside them. So a disk that answers fast always
// has a reader free for it, however many slow shares fill theirs. Where a path really lies is learnt on the way
// (LibraryPictureFile reaches a picture one name at a time, following links
// as the system does): a library folder that is a link to a share is then
// known to lie on the share, its read counts as the share's, and later
// pictures below it are queued there from the start.
//
// A share that stops answering holds a read's thread in the kernel, where
// nothing ends it; so those threads are never joined, and a read whose one
// call has given nothing for `heldAfter` (decoding, which only takes the
// processor, does not count) marks the mount that call waits on as not
// answering: that read, every read queued under the same mount and every
// later one that reaches it is answered at once with an error, without
// waiting there, until the share answers again: a held read comes back, or
// a read that was already under way there ends. A held thread no longer
// counts among the working ones, so other folders go on being read beside
// it; the threads are at most kThreads + kMaxHeld, and once all of those are
// held nothing more is read until one comes back. Reads queued behind
// working ones wait without a deadline: a busy folder is slow, not silent.
//
// A picture that was not read for its share's sake (answered "not
// answering", or failed by the share itself: an I/O error, a stale handle, a
// connection gone) is remembered until that share answers a call again;
// then it is released for another try: its retry number rises (retryOf),
// and the listeners are told, so that views ask for it anew. A share that
// answers with errors is asked again every few seconds, through the file of
// it that last read well (else one of its failed pictures), until it answers. A picture whose way ended at a missing name is
// released when a mount appears over that name (a share mounted again).
// askAgain() releases every picture that failed for any reason but its
// content. Pictures whose content cannot be shown (not decodable, too
// large) are remembered as such (undecodable) until they are read well.
// Past the bound of pictures remembered, the oldest failures are forgotten;
// everyFailedRound() then rises where they would have been released, for
// every view showing a failed picture to ask again. A picture that keeps
// failing by itself while its mount reads other files well (a bad sector)
// is left broken (unreadable): answered at once without a read, until
// askAgain() or until it is asked for under another version (the version an
// address carries: its file changed). (LibraryPictureFailures keeps all of
// this.)
//
// Pictures are decoded from memory by PreviewImageDecoder, no side past the
// asked-for one. Any thread; answers come on a reader thread, on the watch
// thread, or (for a path known to lie on a silent mount) inside read();
// listeners are called on those threads too, never under a lock.
class LibraryPictureReads
{
public:
    // Reads of one mount running at once.
    static constexpr int kReadersPerMount = 4;
    // Reads running at once over all mounts, held ones not counted (and
    // kFastReserve more of fast mounts while slow reads hold these).
    static constexpr int kThreads = 16;
    static constexpr int kMaxHeld = 8;
    static constexpr std::chrono::milliseconds kHeldAfter{2000};
    // Threads only mounts known to answer fast may take.
    static constexpr int kFastReserve = 4;
    // A call that takes this long or longer shows its mount slow.
    static constexpr std::chrono::milliseconds kSlowCall{250};

    struct Answer
    {
        QImage image; // null on failure
        QString error;
    };
    using Delivery = std::function<void(const Answer &)>;

    // `remembered`: failed pictures remembered in each kind, at most.
    explicit LibraryPictureReads(std::chrono::milliseconds heldAfter = kHeldAfter,
                                 int remembered = LibraryPictureFailures::kMaxRemembered);
    ~LibraryPictureReads();
    LibraryPictureReads(const LibraryPictureReads &) = delete;
    LibraryPictureReads &operator=(const LibraryPictureReads &) = delete;

    // Reads `path` no larger than `maxSide` on each side; `deliver` is called
    // exactly once unless cancel() comes first. Returns the read's id.
    // `version` is what the address said of the file's look (a broken
    // picture asked for under another one is read again).
    quint64 read(const QString &path, int maxSide, Delivery deliver,
                 const QString &version = QString());
    // Drops a read: a queued one never runs, a running one's answer is
    // dropped. True when its delivery had not begun (it never comes now).
    bool cancel(quint64 id);

    // Reader threads alive now, held ones included (never past
    // kThreads + kMaxHeld).
    int threadsAlive() const;
    // Reads held past heldAfter and not back yet.
    int heldReads() const;

    // How many times `path` has been released for another try (0: never).
    // It only rises.
    quint64 retryOf(const QString &path) const;
    // Whether the last read of `path` found content that cannot be shown.
    bool undecodable(const QString &path) const;
    // Whether `path` is left broken: its own reads kept failing.
    bool unreadable(const QString &path) const;
    // Rises whenever failed pictures too many to remember may read now:
    // every view showing a failed picture is to ask for it again.
    quint64 everyFailedRound() const;
    // Releases every picture remembered as failed for another reason than
    // its content (a Rescan: the user means every picture to be looked at).
    void askAgain();
    // `released` is called whenever pictures are released for another try.
    quint64 addRetryListener(std::function<void()> released);
    void removeRetryListener(quint64 id);

private:
    struct State;
    static void readerLoop(const std::shared_ptr<State> &state);
    static void startReaders(const std::shared_ptr<State> &state, int count);
    static void watchLoop(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
    std::thread m_watch; // never touches a file, so it is joined
};
