/*
 * Creates the test certificates by running the openssl tool in a temporary folder, then loads the
 * results into memory, so nothing depends on the folder once the constructor returns. The work
 * happens on the first call of instance(), and its outcome lasts for the whole process. error_
 * carries the state: it stays empty only if every step and the final load succeeded, and
 * trustTestCa() does nothing otherwise.
 */
#include "TestCertificates.h"

#include "online/OnlineTlsConfiguration.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Returns an empty string on success, otherwise a message with the arguments, the process error
// and the tool's output.
QString runOpenssl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // Brings stderr, where openssl writes its diagnostics, into the readAll() below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is false both when the program could not be started and when it runs
    // longer than 60 seconds; the other two checks catch a crash and a non-zero exit code.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        return QStringLiteral("openssl %1 failed: %2 %3")
            .arg(arguments.join(QLatin1Char(' ')), process.errorString(),
                 QString::fromLocal8Bit(process.readAll()));
    }
    return {};
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// -nodes leaves the private key unencrypted, so openssl doesn't prompt for a passphrase and
// QSslKey can load the file without one.
const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                           QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"),
                           QStringLiteral("-nodes")};
const QString subjectAltName = QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2");

} // namespace

TestCertificates::TestCertificates()
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        error_ = QStringLiteral("cannot create a temporary folder for certificates");
        return;
    }
    const QString folder = dir.path();

    // The signing request carries no extensions, so the names and usages reach the server
    // certificate through this file.
    QFile extensions(dir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write(subjectAltName.toUtf8()
                            + "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                              "extendedKeyUsage=serverAuth\n")
            < 0) {
        error_ = QStringLiteral("cannot write the certificate extension file");
        return;
    }
    // Closing flushes the buffered text, which openssl must find complete on disk.
    extensions.close();

    // The order matters: the third step signs server.csr from the second with ca.crt and ca.key
    // from the first. The fourth stands alone and is self-signed. File names are relative to the
    // folder runOpenssl() works in.
    const QList<QStringList> steps = {
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
            + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                          QStringLiteral("-out"), QStringLiteral("ca.crt"),
                          QStringLiteral("-days"), QStringLiteral("7"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=Kolvex Test CA"),
                          QStringLiteral("-addext"),
                          QStringLiteral("basicConstraints=critical,CA:TRUE"),
                          QStringLiteral("-addext"),
                          QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ecKey
            + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                          QStringLiteral("-out"), QStringLiteral("server.csr"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
        QStringList{QStringLiteral("x509"), QStringLiteral("-req"),
                    QStringLiteral("-in"), QStringLiteral("server.csr"),
                    QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-set_serial"), QStringLiteral("2"),
                    QStringLiteral("-days"), QStringLiteral("7"),
                    QStringLiteral("-extfile"), QStringLiteral("server.ext"),
                    QStringLiteral("-out"), QStringLiteral("server.crt")},
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
            + QStringList{QStringLiteral("-keyout"), QStringLiteral("untrusted.key"),
                          QStringLiteral("-out"), QStringLiteral("untrusted.crt"),
                          QStringLiteral("-days"), QStringLiteral("7"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                          QStringLiteral("-addext"), subjectAltName},
    };
    for (const QStringList &step : steps) {
        // The first failure ends the constructor with its message kept, leaving the certificates
        // and keys null.
        error_ = runOpenssl(folder, step);
        if (!error_.isEmpty())
            return;
    }

    ca = QSslCertificate(readFile(dir.filePath(QStringLiteral("ca.crt"))), QSsl::Pem);
    server.certificate =
        QSslCertificate(readFile(dir.filePath(QStringLiteral("server.crt"))), QSsl::Pem);
    server.key = QSslKey(readFile(dir.filePath(QStringLiteral("server.key"))), QSsl::Ec, QSsl::Pem);
    untrusted.certificate =
        QSslCertificate(readFile(dir.filePath(QStringLiteral("untrusted.crt"))), QSsl::Pem);
    untrusted.key =
        QSslKey(readFile(dir.filePath(QStringLiteral("untrusted.key"))), QSsl::Ec, QSsl::Pem);
    // A file that could not be read or parsed shows up here as a null object, since readFile()
    // reports no error itself.
    if (ca.isNull() || server.certificate.isNull() || server.key.isNull()
        || untrusted.certificate.isNull() || untrusted.key.isNull())
        error_ = QStringLiteral("openssl output could not be loaded by Qt");
}

const TestCertificates &TestCertificates::instance()
{
    // Constructed once, on first use; a failed attempt is not repeated.
    static const TestCertificates certificates;
    return certificates;
}

void TestCertificates::trustTestCa()
{
    static bool trusted = false;
    const TestCertificates &certificates = instance();
    // Without valid certificates this returns silently and leaves trusted unset, so callers have
    // to check isValid() themselves.
    if (trusted || !certificates.isValid())
        return;
    OnlineTlsConfiguration::addTestCaCertificates({certificates.ca});
    trusted = true;
}
