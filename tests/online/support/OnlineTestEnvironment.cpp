/*
 * Gives a test a private home folder and a listening server whose CA is trusted; within each
 * function a failed check returns at once, so the steps after it don't run.
 */
#include "OnlineTestEnvironment.h"

#include "TestCertificates.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>

namespace OnlineTestEnvironment {

void isolateHome(const QTemporaryDir &home)
{
    QVERIFY(home.isValid());
    qputenv("HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
}

void startTrustedServer(FakeHttpsServer &server)
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    TestCertificates::trustTestCa();
    QVERIFY2(server.listen(), qPrintable(server.errorString()));
}

} // namespace OnlineTestEnvironment
