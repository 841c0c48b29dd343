/*
 * Drives BlenderIntegration and IntegrationManager against real registration files and loopback
 * sockets, with no Blender involved. A test writes a registration into the folder under
 * XDG_STATE_HOME and builds the integration, which scans at once; a file written later is seen at
 * a refresh or the next timed rescan. For a send, the registration carries the port of a
 * ScriptedPeer, and the outcome is read from a QSignalSpy on sendFinished. init gives each test
 * and each data row a new state folder.
 */
#include "integration/BlenderIntegration.h"
#include "integration/IntegrationManager.h"
#include "integration/RegistrationFolderTrust.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using Integration::ApplicationInstance;
using Integration::AssetImportPayload;
using Integration::BlenderIntegration;
using Integration::IntegrationManager;
using Integration::IntegrationResult;

namespace {

// A stand-in for the Blender add-on: reads the request line, then writes its
// scripted chunks one event-loop turn apart and optionally hangs up.
class ScriptedPeer : public QObject
{
public:
    // Both settings are read while answering, so they must be in place before the client's request
    // arrives. With no chunks and closeAfter set, the peer hangs up as soon as it has the request;
    // with closeAfter false it stays connected and silent.
    QList<QByteArray> chunks;
    bool closeAfter = false;
    QByteArray request;
    bool closedByApp = false; // the app ended the connection

    ScriptedPeer()
    {
        // Port 0 lets the system pick a free one. The server listens once the constructor returns,
        // so port() can go straight into a registration.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::disconnected, this, [this] {
                // disconnected comes whichever end closed, so m_hungUp tells the two apart.
                closedByApp = !m_hungUp;
            });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                request += socket->readAll();
                // TCP may deliver the request in pieces, so the answer waits for the line feed
                // that ends it. m_answered keeps later data from starting the script again.
                if (request.endsWith('\n') && !m_answered) {
                    m_answered = true;
                    writeNext(socket, 0);
                }
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    // Sends one chunk and books the next through the event loop, so the client has a chance to
    // read them apart. An index past the end finishes the script; an empty script gets there on
    // the first call.
    void writeNext(QTcpSocket *socket, int index)
    {
        if (index >= chunks.size()) {
            if (closeAfter) {
                // Set before the call, because disconnected can be emitted from within
                // disconnectFromHost.
                m_hungUp = true;
                socket->disconnectFromHost();
            }
            return;
        }
        socket->write(chunks.at(index));
        socket->flush();
        // With the socket as context the timer dies with it, so the lambda cannot run on a deleted
        // socket.
        QTimer::singleShot(20, socket, [this, socket, index] { writeNext(socket, index + 1); });
    }

    QTcpServer m_server;
    bool m_answered = false;
    bool m_hungUp = false;
};

} // namespace

class TestBlenderIntegration : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_state;
    QString m_folder;
    QString m_mesh;

    // Builds a complete registration. The default time is taken anew at each call, so without a
    // fourth argument it is fresh. The id it will be listed under is made of pid and session: 9
    // and "s" give blender-9-s.
    static QJsonObject registration(qint64 pid, const QString &session, qint64 port,
                                    qint64 updatedAt = QDateTime::currentMSecsSinceEpoch())
    {
        return QJsonObject{{"protocol", 1},           {"integration", "blender"},
                           {"pid", pid},              {"session_id", session},
                           {"port", port},            {"blender_version", "4.1.0"},
                           {"blend_file", "/p/a.blend"}, {"updated_at", updatedAt}};
    }

    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(QDir(m_folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    void writeRegistration(const QString &name, const QJsonObject &object)
    {
        writeFile(name, QJsonDocument(object).toJson());
    }

    // Keeps the order of the list, so comparing the result checks the sorting as well.
    static QStringList ids(const QList<ApplicationInstance> &instances)
    {
        QStringList list;
        for (const ApplicationInstance &instance : instances)
            list.append(instance.id);
        return list;
    }

    // A mesh payload that passes validation, as m_mesh exists. Calls give equal contents, so a
    // test can build a second one to compare with what was sent.
    AssetImportPayload meshPayload() const
    {
        AssetImportPayload payload;
        payload.assetId = 7;
        payload.displayName = QStringLiteral("Chair");
        payload.primaryMeshPath = m_mesh;
        payload.meshFormat = QStringLiteral("fbx");
        payload.meshPaths = {m_mesh};
        return payload;
    }

private slots:
    // Called by Qt Test before each test function and data row, so no registration carries over
    // from one to the next.
    void init()
    {
        m_state = std::make_unique<QTemporaryDir>();
        QVERIFY(m_state->isValid());
        // BlenderIntegration finds its folder through this variable, so it must be set before one
        // is built. Setting it here also undoes what registrationFolder does to it.
        qputenv("XDG_STATE_HOME", m_state->path().toLocal8Bit());
        m_folder = m_state->filePath(QStringLiteral("Kolvex/dcc_instances"));
        QVERIFY(QDir().mkpath(m_folder));
        // mkpath follows the umask; 0700 is set outright because the folder's mode decides whether
        // it is read at all.
        QVERIFY(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner
                                                    | QFile::ExeOwner));
        m_mesh = m_state->filePath(QStringLiteral("chair.fbx"));
        QFile mesh(m_mesh);
        QVERIFY(mesh.open(QIODevice::WriteOnly));
        mesh.write("fbx");
    }

    void registrationFolder()
    {
        QCOMPARE(BlenderIntegration::registrationDirectory(), m_folder);
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", "/home/someone");
        // The base directory must be absolute: an empty or relative value counts as unset and
        // gives way to .local/state under HOME.
        for (const char *value : {"", "relative/state"}) {
            qputenv("XDG_STATE_HOME", value);
            QCOMPARE(BlenderIntegration::registrationDirectory(),
                     QStringLiteral("/home/someone/.local/state/Kolvex/dcc_instances"));
        }
        // HOME is put back by hand, as init resets XDG_STATE_HOME alone.
        qputenv("HOME", home);
    }

    void parseRegistration_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        // Takes the object by value, so a row's change does not reach good. Undefined stands for
        // removing the key, which the last row uses.
        const auto json = [](QJsonObject object, const char *key, const QJsonValue &value) {
            if (value.isUndefined())
                object.remove(QLatin1String(key));
            else
                object.insert(QLatin1String(key), value);
            return QJsonDocument(object).toJson();
        };
        // Updated at 1000 ms after the epoch, long stale, and still parsed: freshness is judged
        // elsewhere, by isFresh.
        const QJsonObject good = registration(10, QStringLiteral("s1"), 5000, 1000);
        const QString invalid = QStringLiteral("Invalid Blender registration JSON.");
        const QString protocol = QStringLiteral("Unsupported Blender registration protocol.");
        const QString identity =
            QStringLiteral("Blender registration is missing required identity fields.");

        QTest::newRow("good") << json(good, "pid", 10) << "";
        // A pid may come as text, while a port as text is refused further down.
        QTest::newRow("numeric text pid") << json(good, "pid", "10") << "";
        QTest::newRow("not JSON") << QByteArray("{\"protocol\":") << invalid;
        QTest::newRow("array") << QByteArray("[1]") << invalid;
        QTest::newRow("protocol 2") << json(good, "protocol", 2) << protocol;
        QTest::newRow("protocol 1.5") << json(good, "protocol", 1.5) << protocol;
        QTest::newRow("Blender in capitals") << json(good, "integration", "Blender") << protocol;
        QTest::newRow("pid 0") << json(good, "pid", 0) << identity;
        QTest::newRow("empty session") << json(good, "session_id", "") << identity;
        QTest::newRow("port 0") << json(good, "port", 0) << identity;
        // Cast to 16 bits, 70000 would become 70000 - 65536 = 4464 and look like a good port, so
        // the range has to be checked first.
        QTest::newRow("port 70000 does not wrap") << json(good, "port", 70000) << identity;
        QTest::newRow("port -1") << json(good, "port", -1) << identity;
        QTest::newRow("port as text") << json(good, "port", "5000") << identity;
        QTest::newRow("port 65535") << json(good, "port", 65535) << "";
        QTest::newRow("no updated_at") << json(good, "updated_at", QJsonValue::Undefined)
                                       << identity;
    }

    void parseRegistration()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        ApplicationInstance instance;
        instance.id = QStringLiteral("untouched");
        QString text;
        QCOMPARE(BlenderIntegration::parseRegistration(bytes, &instance, &text), error.isEmpty());
        QCOMPARE(text, error);
        if (error.isEmpty()) {
            QCOMPARE(instance.id, QStringLiteral("blender-10-s1"));
            QCOMPARE(instance.integration, QStringLiteral("blender"));
            QCOMPARE(instance.pid, 10);
            QVERIFY(instance.port == 5000 || instance.port == 65535);
            QCOMPARE(instance.blenderVersion, QStringLiteral("4.1.0"));
            QCOMPARE(instance.blendFile, QStringLiteral("/p/a.blend"));
            QCOMPARE(instance.updatedAt, 1000);
        } else {
            QCOMPARE(instance.id, QStringLiteral("untouched"));
        }
    }

    void freshnessAndNames()
    {
        // The first argument is the time of the registration, the second is now. An age of 115000
        // - 100000 = 15000 ms is still fresh and one more is not; a time ahead by 175000 - 115000
        // = 60000 ms is accepted and one more is not. Both limits are inclusive.
        QVERIFY(BlenderIntegration::isFresh(100000, 115000));
        QVERIFY(!BlenderIntegration::isFresh(100000, 115001));
        // A clock somewhat ahead is tolerated, but not a time that would
        // keep the registration fresh for ever.
        QVERIFY(BlenderIntegration::isFresh(175000, 115000));
        QVERIFY(!BlenderIntegration::isFresh(175001, 115000));

        ApplicationInstance instance;
        // No file and a file name of blanks both read as Untitled; otherwise the path is shown
        // whole, not just its last part.
        QCOMPARE(instance.displayName(), QStringLiteral("Blender \u2014 Untitled"));
        instance.blendFile = QStringLiteral("   ");
        QCOMPARE(instance.displayName(), QStringLiteral("Blender \u2014 Untitled"));
        instance.blendFile = QStringLiteral("/work/a b.blend");
        QCOMPARE(instance.displayName(), QStringLiteral("Blender \u2014 /work/a b.blend"));

        const IntegrationResult result;
        QVERIFY(!result.accepted && !result.success);
        QVERIFY(result.error.isEmpty() && result.warnings.isEmpty() && result.message.isEmpty());
    }

    // Only fresh, well-formed, regular, small files are listed, sorted by id
    // as text, and the list is there as soon as the object is.
    void discoveryListsOnlyFreshSafeFiles()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Pids 9 and 10 show the text order: blender-10-s comes before blender-9-s because '1'
        // sorts before '9'.
        writeRegistration(QStringLiteral("blender-a.json"), registration(9, "s", 5001));
        writeRegistration(QStringLiteral("blender-b.json"), registration(10, "s", 5002));
        // Exactly at the tolerated lead when written; the clock moves on before the scan, which
        // brings it inside the limit.
        writeRegistration(QStringLiteral("blender-future.json"),
                          registration(11, "s", 5003, now + 60000));
        writeRegistration(QStringLiteral("blender-stale.json"),
                          registration(12, "s", 5004, now - 15001));
        writeRegistration(QStringLiteral("blender-far-future.json"),
                          registration(16, "s", 5008, now + 3600000));
        writeFile(QStringLiteral("blender-bad.json"), "{not json");
        // A good registration under a name that lacks the blender- start, so the name alone keeps
        // it out.
        writeRegistration(QStringLiteral("other-13.json"), registration(13, "s", 5005));
        // Valid JSON padded past 64 KiB.
        writeFile(QStringLiteral("blender-big.json"),
                  QJsonDocument(registration(14, "s", 5006)).toJson()
                      + QByteArray(64 * 1024, ' '));
        // A link to a valid registration elsewhere.
        const QString outside = m_state->filePath(QStringLiteral("elsewhere.json"));
        QFile out(outside);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(registration(15, "s", 5007)).toJson());
        out.close();
        QVERIFY(QFile::link(outside, QDir(m_folder).filePath(QStringLiteral("blender-link.json"))));
        QVERIFY(QDir(m_folder).mkdir(QStringLiteral("blender-dir.json")));
        // Opening a FIFO for reading waits for a writer, so a scan that opened it in the plain way
        // would hang here instead of failing.
        QVERIFY(::mkfifo(QFile::encodeName(QDir(m_folder).filePath("blender-fifo.json")), 0600)
                == 0);

        BlenderIntegration blender;
        QCOMPARE(ids(blender.instances()),
                 (QStringList{"blender-10-s", "blender-11-s", "blender-9-s"}));
        QCOMPARE(blender.instances().at(0).port, 5002);
        QCOMPARE(blender.integrationId(), QStringLiteral("blender"));
        QCOMPARE(blender.displayName(), QStringLiteral("Blender"));
    }

    // A stale registration of a process that still runs is a Blender that
    // is busy or hung; one whose process has ended, or a fresh one, is not.
    void silentRegistrationIsToldFromAnEndedOne()
    {
        const qint64 stale = QDateTime::currentMSecsSinceEpoch() - 30000;
        // A shell that says its own process id and ends (waited for).
        QProcess ended;
        ended.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
        // The wait also reaps the child. A process that has ended but was not reaped still holds
        // its id and could pass for a running one.
        QVERIFY(ended.waitForFinished());
        const qint64 endedPid = ended.readAllStandardOutput().trimmed().toLongLong();
        QVERIFY(endedPid > 0);
        writeRegistration(QStringLiteral("blender-ended.json"),
                          registration(endedPid, "s", 5001, stale));
        {
            BlenderIntegration blender;
            QVERIFY(blender.instances().isEmpty());
            QVERIFY(!blender.registeredButSilent());
        }
        // The test's own pid is certain to be running. The ended registration stays in the folder,
        // so one live process among the stale ones is enough.
        writeRegistration(QStringLiteral("blender-busy.json"),
                          registration(qint64(::getpid()), "s", 5002, stale));
        BlenderIntegration blender;
        QVERIFY(blender.instances().isEmpty());
        QVERIFY(blender.registeredButSilent());
        // Attached after construction, so the first scan is not counted and the totals below start
        // at zero.
        QSignalSpy changed(&blender, &BlenderIntegration::instancesChanged);
        // Answering again: listed, and no longer silent.
        writeRegistration(QStringLiteral("blender-busy.json"),
                          registration(qint64(::getpid()), "s", 5002));
        blender.refreshInstances();
        QCOMPARE(blender.instances().size(), 1);
        QVERIFY(!blender.registeredButSilent());
        QCOMPARE(changed.count(), 1);
        // Gone quiet again: the change is announced, so the hint follows.
        writeRegistration(QStringLiteral("blender-busy.json"),
                          registration(qint64(::getpid()), "s", 5002, stale));
        blender.refreshInstances();
        QVERIFY(blender.instances().isEmpty());
        QVERIFY(blender.registeredButSilent());
        QCOMPARE(changed.count(), 2);
    }

    void untrustedFolderIsIgnored()
    {
        writeRegistration(QStringLiteral("blender-a.json"), registration(9, "s", 5001));
        // This is 0707: everyone outside the group may write, which is enough to have the folder
        // ignored.
        QVERIFY(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner
                                                    | QFile::ExeOwner | QFile::WriteOther
                                                    | QFile::ReadOther | QFile::ExeOther));
        {
            BlenderIntegration blender;
            QVERIFY(blender.instances().isEmpty());
        }
        // Back to 0700, so that the owner is the one thing wrong in the second half.
        QVERIFY(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner
                                                    | QFile::ExeOwner));
        if (::geteuid() != 0)
            QSKIP("changing the folder's owner needs root (CI runs as root)");
        // Root can still read the folder after giving it away, so the empty list comes from the
        // ownership check and not from a failed read.
        QVERIFY(::chown(QFile::encodeName(m_folder).constData(), 65534, 65534) == 0);
        BlenderIntegration blender;
        QVERIFY(blender.instances().isEmpty());
    }

    // A folder made with default permissions under a umask of 002 is 0775
    // with the user's private group: readable. Write access for any other
    // group or for everyone is not.
    void registrationFolderModes_data()
    {
        // privateGroup says which group the folder is given to; listed is the expected result. The
        // group matters when it has write access: 0755 is read with either group, 0775 with the
        // private one, and write access for others rules the folder out even with the private
        // group.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("privateGroup");
        QTest::addColumn<bool>("listed");
        QTest::newRow("0700") << 0700 << true << true;
        QTest::newRow("0755") << 0755 << true << true;
        QTest::newRow("0775, the user's private group") << 0775 << true << true;
        QTest::newRow("0755, another group") << 0755 << false << true;
        QTest::newRow("0775, another group") << 0775 << false << false;
        QTest::newRow("0777, the user's private group") << 0777 << true << false;
        QTest::newRow("0757") << 0757 << true << false;
    }

    void registrationFolderModes()
    {
        QFETCH(int, mode);
        QFETCH(bool, privateGroup);
        QFETCH(bool, listed);
        using Integration::RegistrationFolderTrust;
        const QString user = RegistrationFolderTrust::userName(::geteuid());
        // The user's private group, and a group that is not: root's own group
        // and "nogroup" on a Debian system, where the tests run as root.
        gid_t own = ::getegid();
        const std::optional<RegistrationFolderTrust::Group> ownGroup =
            RegistrationFolderTrust::lookUpGroup(own);
        // lookUpGroup may find nothing, so the optional is tested first. Without a private primary
        // group the rows that expect one would test something else, so the test stops here.
        QVERIFY2(ownGroup && RegistrationFolderTrust::isPrivateGroupOf(*ownGroup, user),
                 "the test user's primary group must be a private group");
        // Starting at own marks that no other group has been found yet; the check after the loop
        // relies on it.
        gid_t other = own;
        if (::geteuid() == 0) {
            other = 65534;
        } else {
            // The first getgroups call, with size 0, returns how many groups there are; the second
            // fills the list made to that size.
            QList<gid_t> groups(::getgroups(0, nullptr));
            ::getgroups(int(groups.size()), groups.data());
            for (gid_t candidate : groups) {
                const auto group = RegistrationFolderTrust::lookUpGroup(candidate);
                // A user who is not root may give a folder only to a group they belong to, so the
                // candidates come from the user's own groups. If several fit, the last is used.
                if (candidate != own && group && !RegistrationFolderTrust::isPrivateGroupOf(*group, user))
                    other = candidate;
            }
            if (other == own)
                QSKIP("the test user belongs to no shared group (CI runs as root)");
        }
        const QByteArray folder = QFile::encodeName(m_folder);
        QVERIFY(::chown(folder.constData(), ::geteuid(), privateGroup ? own : other) == 0);
        QVERIFY(::chmod(folder.constData(), mode_t(mode)) == 0);
        writeRegistration(QStringLiteral("blender-a.json"), registration(9, "s", 5001));

        BlenderIntegration blender;
        QCOMPARE(ids(blender.instances()), listed ? QStringList{"blender-9-s"} : QStringList());
    }

    // A group is private when its name is exactly the user's, no one else is listed as a member
    // and it is no one else's primary group. Being empty is fine: the user does not have to appear
    // in either list. The refused rows break one condition at a time, with ada as the user; the
    // last one shows that case counts.
    void privateGroupRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QStringList>("primaryUsers");
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("named after the user, the user's primary group")
            << "ada" << QStringList() << QStringList{"ada"} << true;
        QTest::newRow("named after the user, nobody in it") << "ada" << QStringList() << QStringList() << true;
        QTest::newRow("the user listed as its member") << "ada" << QStringList{"ada"} << QStringList() << true;
        QTest::newRow("another member listed") << "ada" << QStringList{"ada", "bob"} << QStringList{"ada"} << false;
        QTest::newRow("another user's primary group") << "ada" << QStringList() << QStringList{"ada", "bob"} << false;
        QTest::newRow("another name") << "staff" << QStringList() << QStringList{"ada"} << false;
        QTest::newRow("a name differing in case") << "Ada" << QStringList() << QStringList{"ada"} << false;
    }

    void privateGroupRule()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, members);
        QFETCH(QStringList, primaryUsers);
        QFETCH(bool, isPrivate);
        using Integration::RegistrationFolderTrust;
        const RegistrationFolderTrust::Group group{name, members, primaryUsers};
        QCOMPARE(RegistrationFolderTrust::isPrivateGroupOf(group, QStringLiteral("ada")), isPrivate);
        // Group write hangs on that rule; without it the group does not matter.
        QCOMPARE(RegistrationFolderTrust::isTrusted(0775 | S_IFDIR, 1000, 1000, QStringLiteral("ada"), group),
                 isPrivate);
        QVERIFY(RegistrationFolderTrust::isTrusted(0755 | S_IFDIR, 1000, 1000, QStringLiteral("ada"), group));
        // The two ids, 1001 and 1000, differ: a folder that belongs to someone else is refused
        // even without group write.
        QVERIFY(!RegistrationFolderTrust::isTrusted(0755 | S_IFDIR, 1001, 1000, QStringLiteral("ada"), group));
        // A group that could not be looked up counts as not private, so group write is refused.
        QVERIFY(!RegistrationFolderTrust::isTrusted(0775 | S_IFDIR, 1000, 1000, QStringLiteral("ada"),
                                                    std::nullopt));
    }

    void rescanAnnouncesOnlyVisibleChanges()
    {
        writeRegistration(QStringLiteral("blender-a.json"), registration(9, "s", 5001));
        BlenderIntegration blender;
        QSignalSpy changed(&blender, &BlenderIntegration::instancesChanged);

        // The add-on's heartbeat and a version change: nothing to announce,
        // but the list carries the new time and port.
        QJsonObject object = registration(9, "s", 5009);
        object.insert(QStringLiteral("blender_version"), QStringLiteral("4.2.0"));
        writeRegistration(QStringLiteral("blender-a.json"), object);
        // Same pid and session mean the same id, and the blend file is unchanged too, so what the
        // user sees is the same.
        blender.refreshInstances();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(blender.instances().at(0).port, 5009);

        // The blend file is part of displayName, so this change is visible and announced.
        object.insert(QStringLiteral("blend_file"), QStringLiteral("/p/b.blend"));
        writeRegistration(QStringLiteral("blender-a.json"), object);
        blender.refreshInstances();
        QCOMPARE(changed.count(), 1);

        // A new pid makes a new id. The old entry goes and the new one comes in one scan, which is
        // one signal and not two.
        object.insert(QStringLiteral("pid"), 8);
        writeRegistration(QStringLiteral("blender-a.json"), object);
        blender.refreshInstances();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(ids(blender.instances()), QStringList{"blender-8-s"});

        QVERIFY(QFile::remove(QDir(m_folder).filePath(QStringLiteral("blender-a.json"))));
        blender.refreshInstances();
        QCOMPARE(changed.count(), 3);
        QVERIFY(blender.instances().isEmpty());

        // The timer rescans on its own.
        writeRegistration(QStringLiteral("blender-c.json"), registration(3, "t", 5001));
        // Nothing calls refreshInstances here. The wait allows one full interval plus two seconds
        // of slack, and ends as soon as the signal comes.
        QVERIFY(changed.wait(BlenderIntegration::kRescanIntervalMs + 2000));
        QCOMPARE(ids(blender.instances()), QStringList{"blender-3-t"});
    }

    void protocol_data()
    {
        // A row gives what the peer writes and the whole result expected from it. With closeAfter
        // false the peer stays connected, so the client itself has to recognise that the exchange
        // is over.
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("error"); // "*" : any of the two closing texts
        QTest::addColumn<QString>("warnings");
        QTest::addColumn<QString>("message");

        const QByteArray accepted = "{\"protocol\":1,\"status\":\"accepted\"}\n";
        // The 3 in the warnings is not a string; it is dropped and the rest joined, giving "a; b".
        const QByteArray completed =
            "{\"protocol\":1,\"status\":\"completed\",\"message\":\"Imported Chair.\","
            "\"warnings\":[\"a\",\"b\",3]}\n";
        const QString malformed = QStringLiteral("Malformed response from Blender.");

        QTest::newRow("accepted then completed, one write")
            << QList<QByteArray>{accepted + completed} << false << true << true << ""
            << "a; b" << "Imported Chair.";
        // completed implies accepted, so accepted is true even though the peer skipped that line.
        QTest::newRow("completed without accepted")
            << QList<QByteArray>{"{\"protocol\":1,\"status\":\"completed\"}\n"} << false << true
            << true << "" << "" << "";
        // On its own the second line would count as malformed. It arrives in the same write as the
        // outcome, so reading on would spoil a success.
        QTest::newRow("completed, then a further line is never read")
            << QList<QByteArray>{completed + "garbage\n"} << true << true << true << ""
            << "a; b" << "Imported Chair.";
        QTest::newRow("failed after accepted")
            << QList<QByteArray>{accepted, "{\"protocol\":1,\"status\":\"failed\",\"error\":\"No "
                                           "such file.\"}\n"}
            << false << true << false << "No such file." << "" << "";
        QTest::newRow("failed without error")
            << QList<QByteArray>{"{\"protocol\":1,\"status\":\"failed\"}\n"} << false << false
            << false << "Blender import failed." << "" << "";
        QTest::newRow("line split across writes")
            << QList<QByteArray>{"{\"protocol\":1,\"sta", "tus\":\"completed\"}\n"} << false
            << true << true << "" << "" << "";
        QTest::newRow("CR LF") << QList<QByteArray>{"{\"protocol\":1,\"status\":\"completed\"}\r\n"}
                               << false << true << true << "" << "" << "";
        // An empty line is not skipped: it ends the send as malformed, after an acceptance that
        // stays on record.
        QTest::newRow("empty line") << QList<QByteArray>{accepted + "\n"} << false << true
                                    << false << malformed << "" << "";
        QTest::newRow("not an object") << QList<QByteArray>{"[1]\n"} << false << false << false
                                       << malformed << "" << "";
        QTest::newRow("no protocol")
            << QList<QByteArray>{"{\"status\":\"completed\"}\n"} << false << false << false
            << "Blender responded with an unsupported protocol." << "" << "";
        QTest::newRow("unknown status")
            << QList<QByteArray>{"{\"protocol\":1,\"status\":\"Completed\"}\n"} << false << false
            << false << "Unknown response status from Blender." << "" << "";
        // The peer neither ends the line nor closes, so the outcome has to come from a bound on
        // how much is buffered; without one the client would go on collecting.
        QTest::newRow("2 MiB without a line feed")
            << QList<QByteArray>{QByteArray(1024 * 1024, 'x'), QByteArray(1024 * 1024, 'y')}
            << false << false << false << malformed << "" << "";
    }

    // One outcome per send, whatever the peer says.
    void protocol()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, closeAfter);
        QFETCH(bool, accepted);
        QFETCH(bool, success);
        QFETCH(QString, error);
        QFETCH(QString, warnings);
        QFETCH(QString, message);

        ScriptedPeer peer;
        peer.chunks = chunks;
        peer.closeAfter = closeAfter;
        writeRegistration(QStringLiteral("blender-a.json"), registration(9, "s", peer.port()));
        BlenderIntegration blender;
        QSignalSpy finished(&blender, &BlenderIntegration::sendFinished);

        blender.sendToInstance(QStringLiteral("blender-9-s"), meshPayload());
        // A send that gets as far as the socket must not report inside the call; its outcome comes
        // later through the event loop. Refusals known beforehand behave differently, see
        // refusalsArriveInsideTheCall.
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(10000));
        QVERIFY(!finished.wait(200)); // and only one
        QCOMPARE(finished.count(), 1);

        QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("blender-9-s"));
        const auto result = finished.at(0).at(1).value<IntegrationResult>();
        QCOMPARE(result.assetId, meshPayload().assetId); // whose outcome it is
        QCOMPARE(result.accepted, accepted);
        QCOMPARE(result.success, success);
        QCOMPARE(result.error, error);
        QCOMPARE(result.warnings, warnings);
        QCOMPARE(result.message, message);

        // The peer got exactly the one request line.
        QCOMPARE(peer.request, BlenderIntegration::requestLine(meshPayload()));
        QVERIFY(peer.request.startsWith("{\"asset\":{"));
        // QJsonObject writes its keys sorted, hence asset, command, protocol. A line feed inside a
        // string would be written as an escape, so the one at the end is the only one and can mark
        // the end of the request.
        QVERIFY(peer.request.endsWith(",\"command\":\"import_asset\",\"protocol\":1}\n"));
        QCOMPARE(peer.request.count('\n'), 1);
    }

    void closedConnectionSaysWhatBecameOfTheAsset_data()
    {
        // Three things decide the text: whether the peer accepted, whether the process is still
        // running once the connection closes, and whether an outcome came before the close. A
        // process that has ended gives the same text before and after the acceptance.
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("blenderQuit"); // its process has ended when the connection closes
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("error");
        const QByteArray accepted = "{\"protocol\":1,\"status\":\"accepted\"}\n";
        const QString quit = QStringLiteral("Blender quit during the send; nothing was imported.");
        QTest::newRow("closed before starting") << QList<QByteArray>{} << false << false
                                                << "Blender closed the connection before it "
                                                   "started the import; nothing was imported.";
        QTest::newRow("closed while importing")
            << QList<QByteArray>{accepted} << false << false
            << "Blender closed the connection during the import without saying how it ended; "
               "look in Blender's scene for what arrived.";
        QTest::newRow("quit before starting") << QList<QByteArray>{} << true << false << quit;
        QTest::newRow("quit while importing") << QList<QByteArray>{accepted} << true << false
                                              << quit;
        // The process has ended here too, but the completed line was received before the close and
        // takes precedence.
        QTest::newRow("an outcome that came with the close counts")
            << QList<QByteArray>{accepted + "{\"protocol\":1,\"status\":\"completed\"}\n"}
            << true << true << "";
    }

    // Blender ending the connection after it was made is no failure to
    // connect: the outcome says so, and what became of the asset.
    void closedConnectionSaysWhatBecameOfTheAsset()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, blenderQuit);
        QFETCH(bool, success);
        QFETCH(QString, error);
        // The test's own process, certain to be running, stands for a Blender that closed the
        // connection but did not quit.
        qint64 pid = QCoreApplication::applicationPid();
        if (blenderQuit) {
            // A process that has ended and been waited for.
            QProcess ended;
            ended.start(QStringLiteral("true"), {});
            QVERIFY(ended.waitForStarted());
            // Must be read before waitForFinished, since QProcess gives 0 once the process has
            // ended.
            pid = ended.processId();
            QVERIFY(ended.waitForFinished());
        }
        ScriptedPeer peer;
        peer.chunks = chunks;
        peer.closeAfter = true;
        writeRegistration(QStringLiteral("blender-a.json"), registration(pid, "s", peer.port()));
        BlenderIntegration blender;
        QSignalSpy finished(&blender, &BlenderIntegration::sendFinished);
        blender.sendToInstance(QStringLiteral("blender-%1-s").arg(pid), meshPayload());
        QVERIFY(finished.wait(10000));
        QVERIFY(!finished.wait(200));
        QCOMPARE(finished.count(), 1);
        const auto result = finished.at(0).at(1).value<IntegrationResult>();
        QCOMPARE(result.success, success);
        QCOMPARE(result.error, error);
        QCOMPARE(result.assetId, meshPayload().assetId);
    }

    void silenceEndsAtTheLimit_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("error");
        // Blender never read the request: it drops it once it sees the app gone.
        QTest::newRow("nothing") << QList<QByteArray>{}
                                 << "Blender did not finish the import in time. Blender was busy "
                                    "and did not start it; nothing was imported.";
        QTest::newRow("accepted, then nothing")
            << QList<QByteArray>{"{\"protocol\":1,\"status\":\"accepted\"}\n"}
            << "Blender did not finish the import in time. It is still importing the asset, "
               "which may yet appear in the scene.";
    }

    // At the limit the app says what became of the asset, and closes the
    // connection: that is how the add-on learns that the app gave up.
    void silenceEndsAtTheLimit()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, error);
        ScriptedPeer peer; // reads the request, says what it is given, then nothing
        peer.chunks = chunks;
        writeRegistration(QStringLiteral("blender-a.json"), registration(9, "s", peer.port()));
        BlenderIntegration blender;
        // Shortens the limit to 300 ms, before the send that it governs.
        blender.setRequestTimeoutForTesting(300);
        QSignalSpy finished(&blender, &BlenderIntegration::sendFinished);
        blender.sendToInstance(QStringLiteral("blender-9-s"), meshPayload());
        QVERIFY(finished.wait(5000));
        QVERIFY(!finished.wait(200));
        QCOMPARE(finished.count(), 1);
        const auto result = finished.at(0).at(1).value<IntegrationResult>();
        QCOMPARE(result.error, error);
        // accepted is false even in the row where the peer did accept, unlike a failure reported
        // by the peer in protocol, which keeps it true. Here the error text alone tells whether
        // the import had begun.
        QVERIFY(!result.accepted);
        QCOMPARE(result.assetId, meshPayload().assetId);
        // The close reaches the peer through the event loop, so it is polled for. closeAfter is
        // false here, so the peer did not hang up itself.
        QTRY_VERIFY(peer.closedByApp);
    }

    void refusedPort()
    {
        // A port that was free a moment ago: the server binds it and is destroyed at the end of
        // the block, so nothing listens there and the connection is refused.
        quint16 port = 0;
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            port = closed.serverPort();
        }
        writeRegistration(QStringLiteral("blender-a.json"), registration(9, "s", port));
        BlenderIntegration blender;
        QSignalSpy finished(&blender, &BlenderIntegration::sendFinished);
        blender.sendToInstance(QStringLiteral("blender-9-s"), meshPayload());
        QVERIFY(finished.wait(10000));
        QVERIFY(!finished.wait(200));
        QCOMPARE(finished.count(), 1);
        const auto result = finished.at(0).at(1).value<IntegrationResult>();
        // The prefix is 30 characters long, so a longer text means that a reason follows. The
        // wording of the reason is left open.
        QVERIFY2(result.error.startsWith(QLatin1String("Could not connect to Blender: "))
                     && result.error.size() > 30,
                 qPrintable(result.error));
        QVERIFY(!result.success);
    }

    // Refusals known at once arrive inside the call.
    void refusalsArriveInsideTheCall()
    {
        // No registration is written, so blender-9-s does not exist in either send. The first
        // still reports the mesh, which shows that the payload is checked before the instance is
        // looked up.
        BlenderIntegration blender;
        QSignalSpy finished(&blender, &BlenderIntegration::sendFinished);
        AssetImportPayload vanished = meshPayload();
        vanished.primaryMeshPath = m_state->filePath(QStringLiteral("gone.fbx"));
        vanished.meshPaths.clear();
        blender.sendToInstance(QStringLiteral("blender-9-s"), vanished);
        // Counted with no wait in between: the signal is emitted before sendToInstance returns, so
        // a caller has to connect first.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(1).value<IntegrationResult>().error,
                 QStringLiteral("The primary mesh file no longer exists."));
        QCOMPARE(finished.at(0).at(1).value<IntegrationResult>().assetId, vanished.assetId);
        blender.sendToInstance(QStringLiteral("blender-9-s"), meshPayload());
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.at(1).at(1).value<IntegrationResult>().error,
                 QStringLiteral("Blender instance is no longer available."));
    }

    void destroyedMidSendEndsQuietly()
    {
        // Given no chunks, the peer takes the request and does not answer, which keeps the send
        // open.
        ScriptedPeer peer;
        writeRegistration(QStringLiteral("blender-a.json"), registration(9, "s", peer.port()));
        auto blender = std::make_unique<BlenderIntegration>();
        QSignalSpy finished(blender.get(), &BlenderIntegration::sendFinished);
        blender->sendToInstance(QStringLiteral("blender-9-s"), meshPayload());
        // Waits until the request has arrived, so the object is destroyed with a connection in use
        // and not before it was made.
        QTRY_VERIFY(!peer.request.isEmpty());
        blender.reset();
        // The spy outlives its sender and can still be read; an abandoned send emits nothing while
        // the object is torn down.
        QCOMPARE(finished.count(), 0);
    }

    void managerRoutesById()
    {
        IntegrationManager manager;
        QSignalSpy finished(&manager, &IntegrationManager::sendFinished);
        QSignalSpy changed(&manager, &IntegrationManager::instancesChanged);

        // Integration ids are matched exactly: Blender is the display name, not the id, and is
        // unknown. The refusal comes inside the call, with the two ids as they were given and the
        // payload's asset id.
        manager.send(QStringLiteral("Blender"), QStringLiteral("x"), meshPayload());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("Blender"));
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("x"));
        QCOMPARE(finished.at(0).at(2).value<IntegrationResult>().error,
                 QStringLiteral("Unknown external application integration."));
        QCOMPARE(finished.at(0).at(2).value<IntegrationResult>().assetId, meshPayload().assetId);

        // A known id goes on to the integration, whose refusal comes back through the manager's
        // signal with the integration id put in front.
        manager.send(QStringLiteral("blender"), QStringLiteral("blender-1-gone"), meshPayload());
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.at(1).at(0).toString(), QStringLiteral("blender"));
        QCOMPARE(finished.at(1).at(1).toString(), QStringLiteral("blender-1-gone"));
        QCOMPARE(finished.at(1).at(2).value<IntegrationResult>().error,
                 QStringLiteral("Blender instance is no longer available."));

        QVERIFY(manager.instances(QString()).isEmpty());
        QVERIFY(!manager.supports(QString(), meshPayload()));
        QVERIFY(manager.supports(QStringLiteral("blender"), meshPayload()));

        writeRegistration(QStringLiteral("blender-a.json"), registration(9, "s", 5001));
        manager.refresh();
        // One visible change in one refresh gives one signal, with the id of the integration that
        // changed.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("blender"));
        QCOMPARE(ids(manager.instances(QStringLiteral("blender"))), QStringList{"blender-9-s"});
        QVERIFY(manager.instances(QStringLiteral("Blender")).isEmpty());
    }
};

// The QCoreApplication behind this macro provides the event loop that the sockets and timers need,
// and no display is required.
QTEST_GUILESS_MAIN(TestBlenderIntegration)
#include "tst_blenderintegration.moc"
