#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// Certificates for the local HTTPS test servers, made once per test process
// by the openssl command-line tool into a temporary folder:
//   ca        - a test CA;
//   server    - signed by ca for DNS:localhost, IP:127.0.0.1 and IP:127.0.0.2;
//   untrusted - self-signed for the same names, trusted by nobody.
// trustTestCa() adds ca to OnlineTlsConfiguration, so the online layer
// accepts `server` and rejects `untrusted`. Check isValid() (and QFAIL with
// error()) before use: openssl may be missing.
class TestCertificates
{
public:
    struct Identity
    {
        QSslCertificate certificate;
        QSslKey key;
    };

    static const TestCertificates &instance();

    // Makes the online layer trust the test CA (idempotent).
    static void trustTestCa();

    bool isValid() const { return error_.isEmpty(); }
    QString error() const { return error_; }

    QSslCertificate ca;
    Identity server;
    Identity untrusted;

private:
    TestCertificates();
    QString error_;
};
