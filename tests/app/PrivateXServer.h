#pragma once

// An X server of the test's own (Xvfb on a free display): global key grabs
// and the lock keys' state are server-wide, so the hotkey tests must not share
// a display with tests running beside them. start() comes before the
// QApplication; the server stops with this object.
//
// A test file uses KOLVEX_PRIVATE_X_TEST_MAIN(TestClass) instead of
// QTEST_MAIN: the application then runs on the xcb platform of its own server.

#include <QProcess>
#include <QString>

#include <memory>
#include <utility>

class PrivateXServer
{
public:
    // `screen` is Xvfb's screen 0: width x height x depth.
    explicit PrivateXServer(QString screen = QStringLiteral("1280x1024x24"))
        : m_screen(std::move(screen))
    {
    }
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    // Starts Xvfb with its screen and waits until it accepts clients. False
    // with error().
    bool start();
    // Kills the server (as if it crashed) and waits for it to end.
    void kill();
    // ":N", for DISPLAY or xcb_connect.
    QString display() const { return m_display; }
    // The server's process (to pause it, say); 0 when none runs.
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    QString error() const { return m_error; }

private:
    QString m_screen;
    std::unique_ptr<QProcess> m_process;
    QString m_display;
    QString m_error;
};

#define KOLVEX_PRIVATE_X_TEST_MAIN(TestObject)                                                     \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        PrivateXServer server;                                                                     \
        if (!server.start()) {                                                                     \
            qCritical("%s", qPrintable(server.error()));                                           \
            return 1;                                                                              \
        }                                                                                          \
        qputenv("DISPLAY", server.display().toLocal8Bit());                                        \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                         \
        QApplication app(argc, argv);                                                              \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
