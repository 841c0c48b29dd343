/*
 * Builds the TLS settings anew from Qt's default configuration on each call, so CAs added to the
 * process-wide list reach configurations built afterwards, not those already handed out.
 */
#include "online/OnlineTlsConfiguration.h"

namespace {

QList<QSslCertificate> &testCaCertificates()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

} // namespace

QSslConfiguration OnlineTlsConfiguration::configuration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!testCaCertificates().isEmpty())
        config.addCaCertificates(testCaCertificates());
    return config;
}

void OnlineTlsConfiguration::addTestCaCertificates(const QList<QSslCertificate> &certificates)
{
    testCaCertificates().append(certificates);
}
