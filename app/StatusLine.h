#pragma once

#include <QString>

#include <chrono>
#include <optional>

// The library status line the window shows, with the one rule that decides
// what replaces what: a failure (something meant to happen did not: a scan,
// a write, a folder that cannot be read), or a notice that must be read whole
// as much (what a restore put back and carried), stays for its reading time,
// and a routine text (a count, a confirmation, "complete") offered meanwhile
// waits behind it; only the latest waiting one is shown once the time is
// over. A failure or notice offered while another is held is added below it,
// so neither is cut short. Routine texts replace routine texts at once.
//
// Every text offered is said when it is offered, also when it equals the
// last one: the window has blanked that one since, and a refusal or a
// failure that happens again (a tag refused twice, a rescan failing on the
// same full disk) must not look like a click that did nothing.
//
// Holds no clock: the owner starts a timer for holdTime() whenever offer()
// says a hold began, and calls release() when it runs out. GUI thread.
class StatusLine
{
public:
    enum class Kind { Routine, Notice, Failure };

    struct Outcome
    {
        bool announce = false;    // text() is to be said (again)
        bool holdStarted = false; // a failure's time (re)starts now
    };

    // A held text grows by at most this many lines; the oldest go first.
    static constexpr int kMaxHeldLines = 12;

    Outcome offer(const QString &text, Kind kind);
    // The held failure's time is over: the waiting routine text, if any,
    // takes its place. True when it is to be said.
    bool release();

    const QString &text() const { return m_text; }
    bool holding() const { return m_holding; }
    std::optional<QString> waiting() const { return m_waiting; }

    // How long a failure stays: the time the window shows a text for (3 s
    // for a short one, about 60 ms more per further character, at most
    // 15 s), so that it is read whole before anything replaces it.
    static std::chrono::milliseconds holdTime(const QString &text);

private:
    QString m_text;
    bool m_holding = false;
    std::optional<QString> m_waiting;
};
