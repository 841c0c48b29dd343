#pragma once

// An X "server" that misbehaves on purpose, on a display number of its own
// (its socket where X clients look for it): it takes every connection and
// then, by its manner, never answers, refuses the client, or greets it with
// a screen and then answers no request or hangs up; or it refuses the first
// client that speaks and passes every later one on to a real server (a
// working display that turned one client away). It serves from a thread of its own,
// so a client in another process (the program under test) meets it while
// the test waits for that process.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>
#include <vector>

class FakeXServer
{
public:
    enum class Manner {
        Silent,          // takes the connection, never writes a byte
        Refuses,         // answers the client's greeting with a refusal
        GreetsThenStalls, // answers the greeting, then no request
        GreetsThenHangsUp, // answers the greeting, then closes the connection
        RefusesOnce,       // refuses the first client, relays the others
    };

    // `relayTo`: the display RefusesOnce passes clients on to (":N").
    explicit FakeXServer(Manner manner, const QString &relayTo = QString());
    ~FakeXServer();
    FakeXServer(const FakeXServer &) = delete;
    FakeXServer &operator=(const FakeXServer &) = delete;

    bool isListening() const { return m_listener >= 0; }
    QString error() const { return m_error; }
    // ":N", for DISPLAY or xcb_connect.
    QString display() const { return m_display; }
    // How many clients it has taken so far.
    int clientsTaken() const { return m_taken.load(); }
    // How many it refused, and passed on.
    int clientsRefused() const { return m_refused.load(); }
    int clientsRelayed() const { return m_relayed.load(); }

private:
    void serve();
    void answer(int client);
    void relay(int client, const QByteArray &spoken);

    Manner m_manner;
    int m_listener = -1;
    QString m_socketPath;
    QString m_display;
    QString m_error;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_taken{0};
    std::atomic<int> m_refused{0};
    std::atomic<int> m_relayed{0};
    QString m_relayTo;
    std::vector<int> m_clients; // kept open, unanswered, until the end
    std::vector<std::thread> m_relays;
    std::thread m_thread;
};
