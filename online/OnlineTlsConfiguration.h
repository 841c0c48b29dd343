#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

// The TLS settings every network owner of the online layer puts on its
// requests (the request service, the download manager). Product code only
// reads them: peers are verified against the system's CA store, and no
// certificate error is ever ignored. Tests add the CA of their local HTTPS
// server with addTestCaCertificates(); the application never calls it.
// GUI thread only.
class OnlineTlsConfiguration
{
public:
    static QSslConfiguration configuration();

    // Test hook: trusts these CAs for the rest of the process. Qt then stops
    // loading system roots on demand, which tests never need.
    static void addTestCaCertificates(const QList<QSslCertificate> &certificates);
};
