// Runs the real program, with its real window, on an X server of the test's
// own, over a library whose folder is a share that never answers: not a
// listing, not a look at one of its names. The user scrolls the grid,
// selects cards (the inspector follows), searches, and opens Quick Search
// and a result's preview, all through the X server's own input. Meanwhile
// the window's thread is sampled from /proc: it must never wait in the
// kernel on the share. Then × ends the window and a relaunch opens the
// library, its window as free of the share as the first.
#include "PrivateXServer.h"
#include "SilentShare.h"
#include "X11TestClient.h"
#include "library/AssetAnalyzer.h"
#include "library/Database.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <csignal>
#include <memory>

namespace {

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The library counts files above 10 KiB only: pictures are noisy enough to
// stay above it, meshes are padded.
bool writePicture(const QString &path, const QColor &colour)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(192, 192, QImage::Format_RGB32);
    quint32 noise = 2463534242u;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int jitter = int(noise % 64) - 32;
            image.setPixelColor(x, y, QColor(qBound(0, colour.red() + jitter, 255),
                                             qBound(0, colour.green() + jitter, 255),
                                             qBound(0, colour.blue() + jitter, 255)));
        }
    }
    return image.save(path);
}

QByteArray meshBytes()
{
    QByteArray bytes("o cube\nv -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
                     "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                     "f 1 2 3 4\nf 5 8 7 6\nf 1 5 6 2\nf 2 6 7 3\nf 3 7 8 4\nf 5 1 4 8\n");
    while (bytes.size() < 12 * 1024)
        bytes += "# padding line of the generated test mesh\n";
    return bytes;
}

// Flat Radiance HDR, above the library's 10 KiB.
QByteArray hdrBytes()
{
    QByteArray bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 64 +X 64\n");
    bytes += QByteArray(64 * 64 * 4, '\x80');
    return bytes;
}

// What the process's main thread waits on in the kernel: its kernel stack
// (readable to root), else its wait channel.
QString kernelWait(qint64 pid)
{
    QFile stack(QStringLiteral("/proc/%1/task/%1/stack").arg(pid));
    if (stack.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromLatin1(stack.readAll());
        if (!text.isEmpty())
            return text;
    }
    QFile channel(QStringLiteral("/proc/%1/task/%1/wchan").arg(pid));
    if (channel.open(QIODevice::ReadOnly))
        return QString::fromLatin1(channel.readAll());
    return {};
}

bool waitsOnTheShare(const QString &wait)
{
    return wait.contains(QLatin1String("fuse")) || wait.contains(QLatin1String("request_wait_answer"));
}

// The program's window and its main thread, sampled every 50 ms while the
// test's event loop runs.
struct Window
{
    QProcess process;
    QString output;
    QTimer sampler;
    int samples = 0;
    int held = 0;
    QString firstHeld;

    void start(const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process,
                         [this] { output += QString::fromUtf8(process.readAll()); });
        sampler.setInterval(50);
        QObject::connect(&sampler, &QTimer::timeout, &sampler, [this] {
            if (process.state() != QProcess::Running)
                return;
            const QString wait = kernelWait(process.processId());
            ++samples;
            if (waitsOnTheShare(wait)) {
                if (held++ == 0)
                    firstHeld = wait;
            }
        });
        process.start(QStringLiteral(KOLVEX_PROGRAM));
        sampler.start();
    }

    void stop()
    {
        sampler.stop();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(20000);
        }
    }

    QString report() const
    {
        return QStringLiteral("%1 of %2 samples held by the share; first:\n%3\noutput:\n%4")
            .arg(held)
            .arg(samples)
            .arg(firstHeld, output.right(4000));
    }
};

} // namespace

class TestSilentShareWindow : public QObject
{
    Q_OBJECT

private:
    PrivateXServer m_xServer{QStringLiteral("1600x1000x24")};
    std::unique_ptr<X11TestClient> m_input;

    void type(std::initializer_list<quint32> keysyms)
    {
        QList<quint8> keycodes;
        for (const quint32 keysym : keysyms)
            keycodes << m_input->keycode(keysym);
        m_input->type(keycodes);
        QTest::qWait(150);
    }

    void typeText(const QString &text)
    {
        for (const QChar c : text)
            type({quint32(c.toLatin1())});
    }

    // The widest window shown on the screen (the main window; Quick Search
    // is smaller): its place and size.
    QRect mainWindowGeometry() const
    {
        xcb_connection_t *connection = m_input->connection();
        QRect widest;
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, m_input->root()), nullptr);
        if (!tree)
            return widest;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!viewable)
                continue;
            xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(
                connection, xcb_get_geometry(connection, children[i]), nullptr);
            if (geometry && geometry->width > widest.width())
                widest = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
            free(geometry);
        }
        free(tree);
        return widest;
    }

    QProcessEnvironment environmentIn(const QString &home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("DISPLAY"), m_xServer.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        const QString runtime = home + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        return env;
    }

    // Every kind of asset, each with a picture the window shows: meshes
    // with their renders (enough rows to scroll), texture sets, HDRIs with
    // their previews and loose pictures.
    static bool writeLibrary(const QString &root)
    {
        bool written = true;
        for (int i = 0; i < 48; ++i) {
            const QString name = QStringLiteral("brick_%1").arg(i, 5, 10, QLatin1Char('0'));
            const QString folder = root + QStringLiteral("/Models/Brick_%1/").arg(i, 5, 10, QLatin1Char('0'));
            written = written && writeBytes(folder + name + QStringLiteral(".obj"), meshBytes())
                      && writePicture(folder + name + QStringLiteral("_render.jpg"),
                                      QColor(150, 60 + i, 50));
        }
        for (const QString &set : {QStringLiteral("oak"), QStringLiteral("slate")}) {
            const QString folder = root + QStringLiteral("/Textures/") + set + QLatin1Char('/');
            written = written && writePicture(folder + set + QStringLiteral("_albedo.png"), Qt::darkYellow)
                      && writePicture(folder + set + QStringLiteral("_normal.png"), QColor(128, 128, 255))
                      && writePicture(folder + set + QStringLiteral("_roughness.png"), Qt::gray);
        }
        for (const QString &sky : {QStringLiteral("sunset_sky_4k"), QStringLiteral("overcast_field_2k")}) {
            const QString folder = root + QStringLiteral("/HDRI/") + sky + QLatin1Char('/');
            written = written && writeBytes(folder + sky + QStringLiteral(".hdr"), hdrBytes())
                      && writePicture(folder + sky + QStringLiteral("_preview.jpg"), Qt::darkCyan);
        }
        written = written && writePicture(root + QStringLiteral("/Pictures/moodboard_photo.jpg"), Qt::darkGreen)
                  && writePicture(root + QStringLiteral("/Pictures/reference_wall.png"), Qt::darkRed);
        return written;
    }

private slots:
    void initTestCase()
    {
        QString why;
        if (!SilentShare::available(&why))
            QSKIP(qPrintable(QStringLiteral("No share can be mounted here: %1").arg(why)));
        // Wide enough for the window's own title bar, × included.
        QVERIFY2(m_xServer.start(), qPrintable(m_xServer.error()));
        m_input = std::make_unique<X11TestClient>(m_xServer.display());
        QVERIFY(m_input->isConnected());
    }

    void windowKeepsAnsweringWhileItsShareIsSilent()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString library = home.filePath(QStringLiteral("library"));
        QVERIFY(writeLibrary(library));
        {
            const QString data = home.filePath(QStringLiteral(".local/share/Kolvex/Kolvex"));
            QVERIFY(QDir().mkpath(data));
            Database database(data + QStringLiteral("/kolvex.sqlite3"));
            QString error;
            QVERIFY2(database.open(&error), qPrintable(error));
            const qint64 folder = database.addFolder(library, &error);
            QVERIFY2(folder > 0, qPrintable(error));
            database.scan(folder, AssetAnalyzer::defaultSettings());
            // The meshes, the texture sets and the HDRIs at least.
            QStringList names;
            for (const AssetSummary &asset : database.assets())
                names << asset.name + QLatin1Char('@') + asset.folder;
            QVERIFY2(names.size() >= 52, qPrintable(names.join(QLatin1Char(' '))));
        }
        const QProcessEnvironment environment = environmentIn(home.path());

        // From here on nothing of the library answers.
        SilentShare share;
        share.holdLooks();
        QString why;
        QVERIFY2(share.mount(library, &why), qPrintable(why));

        Window first;
        Window second;
        auto cleanUp = qScopeGuard([&] {
            share.release();
            first.stop();
            second.stop();
        });
        first.start(environment);
        QTRY_VERIFY2_WITH_TIMEOUT(first.output.contains(QStringLiteral("GUI snapshot applied")),
                                  qPrintable(first.report()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowGeometry().width() > 800, 30000);
        const QRect window = mainWindowGeometry();
        // The grid's pictures are asked for once it has drawn its cards.
        QTRY_VERIFY2_WITH_TIMEOUT(share.heldLooks() > 0, qPrintable(first.report()), 30000);

        // Scroll the grid, then select cards: a click, then the arrow keys
        // (the inspector follows each selection).
        const QPoint grid = window.topLeft() + QPoint(window.width() * 45 / 100, window.height() * 40 / 100);
        m_input->movePointer(grid.x(), grid.y());
        for (int step = 0; step < 8; ++step) {
            m_input->click(5);
            QTest::qWait(120);
        }
        for (int step = 0; step < 4; ++step) {
            m_input->click(4);
            QTest::qWait(120);
        }
        m_input->click(1);
        QTest::qWait(300);
        for (const quint32 key : {XK_Right, XK_Right, XK_Down, XK_Right, XK_Down, XK_Left}) {
            type({key});
            QTest::qWait(250);
        }
        // A search shows the library's matches with their pictures.
        typeText(QStringLiteral("oak"));
        QTest::qWait(800);
        type({XK_Escape});
        QTest::qWait(300);

        // Quick Search: a search, its results' pictures, a result's preview.
        type({XK_Super_L, XK_Alt_L, XK_space});
        QTest::qWait(800);
        typeText(QStringLiteral("brick"));
        QTest::qWait(1000);
        type({XK_Down});
        type({XK_Return});
        QTest::qWait(1500);
        type({XK_Escape});
        QTest::qWait(300);
        type({XK_Escape});
        QTest::qWait(500);

        QVERIFY2(first.process.state() == QProcess::Running, qPrintable(first.report()));
        QVERIFY2(first.samples > 50, qPrintable(first.report()));
        QVERIFY2(first.held == 0, qPrintable(first.report()));
        qInfo("%d samples of the window's thread; %d looks held by the share", first.samples,
              share.heldLooks());

        // × ends the window; a relaunch opens the library and its window is
        // as free of the share.
        m_input->movePointer(window.right() - 22, window.top() + 14);
        QTest::qWait(200);
        m_input->click(1);
        // It may stay a while (a read of the share held in the kernel), but
        // it has let go of the library: the relaunch is not refused.
        [[maybe_unused]] const bool ended =
            QTest::qWaitFor([&] { return first.process.state() == QProcess::NotRunning; }, 15000);
        QVERIFY2(first.held == 0, qPrintable(first.report()));

        second.start(environment);
        QTRY_VERIFY2_WITH_TIMEOUT(second.output.contains(QStringLiteral("GUI snapshot applied"))
                                      || second.process.state() == QProcess::NotRunning,
                                  qPrintable(second.report()), 60000);
        QVERIFY2(!second.output.contains(QStringLiteral("another instance")), qPrintable(second.report()));
        QVERIFY2(second.process.state() == QProcess::Running, qPrintable(second.report()));
        m_input->movePointer(grid.x(), grid.y());
        for (int step = 0; step < 6; ++step) {
            m_input->click(5);
            QTest::qWait(150);
        }
        m_input->click(1);
        QTest::qWait(1500);
        QVERIFY2(second.held == 0, qPrintable(second.report()));
    }
};

QTEST_GUILESS_MAIN(TestSilentShareWindow)
#include "tst_silentsharewindow.moc"
