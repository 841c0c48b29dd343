#include "library/EndpointSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList capturedWarnings;

void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        capturedWarnings.append(message);
}

// Collects the warnings logged while it lives.
class WarningCapture
{
public:
    WarningCapture()
    {
        capturedWarnings.clear();
        m_previous = qInstallMessageHandler(captureWarnings);
    }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous = nullptr;
};

const QUrl builtInApi(QStringLiteral("https://catalog.placeholder.invalid/api/v2"));
const QString builtInHost = QStringLiteral("catalog.placeholder.invalid");

} // namespace

class TestEndpointSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // The settings file as a user edits it: INI text with a group.
    QString writeSettings(const QByteArray &text)
    {
        const QString path = m_dir.filePath(QStringLiteral("endpoints.conf"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(text);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    }

    // A value, as the user wrote it, and the address the program then uses.
    void apiBase_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QUrl>("expected");
        QTest::addColumn<bool>("warned");

        const QUrl example(QStringLiteral("https://catalog.example.com/api/v2"));
        QTest::newRow("absent") << QByteArray() << builtInApi << false;
        QTest::newRow("blank") << QByteArray("catalogApiBase=\"  \"") << builtInApi << false;
        QTest::newRow("https") << QByteArray("catalogApiBase=https://catalog.example.com/api/v2")
                               << example << false;
        QTest::newRow("https with blanks and a port")
            << QByteArray("catalogApiBase=\" https://catalog.example.com:8443/api/v2 \"")
            << QUrl(QStringLiteral("https://catalog.example.com:8443/api/v2")) << false;
        QTest::newRow("upper-case scheme")
            << QByteArray("catalogApiBase=HTTPS://catalog.example.com/api/v2") << example << false;
        QTest::newRow("http") << QByteArray("catalogApiBase=http://catalog.example.com/api/v2")
                              << builtInApi << true;
        QTest::newRow("user and password")
            << QByteArray("catalogApiBase=https://me:secret@catalog.example.com/api/v2")
            << builtInApi << true;
        QTest::newRow("user name only")
            << QByteArray("catalogApiBase=https://me@catalog.example.com/api/v2") << builtInApi
            << true;
        QTest::newRow("query") << QByteArray("catalogApiBase=https://catalog.example.com/api?key=1")
                               << builtInApi << true;
        QTest::newRow("fragment") << QByteArray("catalogApiBase=https://catalog.example.com/api#x")
                                  << builtInApi << true;
        QTest::newRow("no host") << QByteArray("catalogApiBase=https:///api/v2") << builtInApi
                                 << true;
        QTest::newRow("other scheme") << QByteArray("catalogApiBase=ftp://catalog.example.com/")
                                      << builtInApi << true;
        QTest::newRow("garbage") << QByteArray("catalogApiBase=not an address at all")
                                 << builtInApi << true;
        QTest::newRow("a list") << QByteArray("catalogApiBase=https://a.example.com, https://b.example.com")
                                << builtInApi << true;
    }

    void apiBase()
    {
        QFETCH(QByteArray, line);
        QFETCH(QUrl, expected);
        QFETCH(bool, warned);

        QSettings settings(writeSettings("[endpoints]\n" + line + "\n"), QSettings::IniFormat);
        WarningCapture capture;
        QCOMPARE(EndpointSettings::url(EndpointSettings::catalogApiBaseKey(), builtInApi, &settings),
                 expected);
        QCOMPARE(capturedWarnings.size(), warned ? 1 : 0);
        if (warned) {
            QVERIFY2(capturedWarnings.first().contains(QLatin1String("endpoints/catalogApiBase")),
                     qPrintable(capturedWarnings.first()));
            // The refused value may carry a password: it is never logged.
            QVERIFY(!capturedWarnings.first().contains(QLatin1String("secret")));
            QVERIFY(!capturedWarnings.first().contains(QLatin1String("example.com")));
        }
    }

    void siteHost_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warned");

        const QString example = QStringLiteral("catalog.example.com");
        QTest::newRow("absent") << QByteArray() << builtInHost << false;
        QTest::newRow("bare host") << QByteArray("catalogSiteHost=catalog.example.com") << example
                                   << false;
        QTest::newRow("bare host in capitals")
            << QByteArray("catalogSiteHost=Catalog.Example.COM") << example << false;
        QTest::newRow("https address") << QByteArray("catalogSiteHost=https://catalog.example.com")
                                       << example << false;
        QTest::newRow("https address with slash")
            << QByteArray("catalogSiteHost=https://catalog.example.com/") << example << false;
        QTest::newRow("http address") << QByteArray("catalogSiteHost=http://catalog.example.com")
                                      << builtInHost << true;
        QTest::newRow("a path") << QByteArray("catalogSiteHost=https://catalog.example.com/go")
                                << builtInHost << true;
        QTest::newRow("a port") << QByteArray("catalogSiteHost=catalog.example.com:8443")
                                << builtInHost << true;
        QTest::newRow("user name") << QByteArray("catalogSiteHost=me@catalog.example.com")
                                   << builtInHost << true;
        QTest::newRow("blank inside") << QByteArray("catalogSiteHost=catalog example.com")
                                      << builtInHost << true;
    }

    void siteHost()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        QFETCH(bool, warned);

        QSettings settings(writeSettings("[endpoints]\n" + line + "\n"), QSettings::IniFormat);
        WarningCapture capture;
        QCOMPARE(EndpointSettings::host(EndpointSettings::catalogSiteHostKey(), builtInHost,
                                        &settings),
                 expected);
        QCOMPARE(capturedWarnings.size(), warned ? 1 : 0);
        if (warned)
            QVERIFY(capturedWarnings.first().contains(QLatin1String("endpoints/catalogSiteHost")));
    }

    // Without a settings object the program's own settings file is read.
    void readsTheApplicationSettings()
    {
        const QString path = QSettings().fileName();
        QVERIFY(path.startsWith(m_dir.path()));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[endpoints]\nannouncementFeed=https://news.example.com/feed.json\n"
                   "catalogApiBase=http://catalog.example.com/api/v2\n");
        file.close();

        WarningCapture capture;
        QCOMPARE(EndpointSettings::url(EndpointSettings::announcementFeedKey(), QUrl()),
                 QUrl(QStringLiteral("https://news.example.com/feed.json")));
        QCOMPARE(EndpointSettings::url(EndpointSettings::catalogApiBaseKey(), builtInApi),
                 builtInApi);
        QCOMPARE(capturedWarnings.size(), 1);
        QVERIFY(QFile::remove(path));
    }
};

QTEST_GUILESS_MAIN(TestEndpointSettings)
#include "tst_endpointsettings.moc"
