#pragma once

#include "FakeHttpsServer.h"

#include <QTemporaryDir>

// The set-up most online tests open with, in their initTestCase. Failures are
// reported through QtTest (QVERIFY), so a failed step fails initTestCase and
// no test function runs.
namespace OnlineTestEnvironment {

// Points HOME at home and turns on QStandardPaths' test mode, so the
// application data and caches a test writes stay in a folder of its own.
void isolateHome(const QTemporaryDir &home);

// Makes the online layer trust the test CA and starts the server listening.
void startTrustedServer(FakeHttpsServer &server);

} // namespace OnlineTestEnvironment
