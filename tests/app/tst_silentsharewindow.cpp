// Runs the real program, with its real window, on an X server of the test's
// own, over a library whose folder is a share that never answers: not a
// listing, not a look at one of its names. The user scrolls the grid,
// selects cards (the inspector follows), searches, and opens Quick Search
// and a result's preview, all through the X server's own input. Meanwhile
// the window's thread is sampled from /proc: it must never wait in the
// kernel on the share. Then × ends the window and a relaunch opens the
// library, its window as free of the share as the first.
#include "ChildProcess.h"
#include "PrivateXServer.h"
#include "SilentShare.h"
#include "X11TestClient.h"
#include "library/AssetAnalyzer.h"
#include "library/Database.h"
#include "tests/library/support/TestLibraryFiles.h"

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

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    return TestLibraryFiles::writeBytes(path, bytes);
}

// The library counts files above 10 KiB only: pictures are noisy enough to
// stay above it, meshes are padded.
bool writePicture(const QString &path, const QColor &colour)
{
    return TestLibraryFiles::writePicture(path, colour, QSize(192, 192), 32);
}

QByteArray meshBytes()
{
    return TestLibraryFiles::cubeMesh();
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
        ChildProcess::start(process, environment, QStringLiteral(KOLVEX_PROGRAM));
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

// Pixels of the screen whose colour is near `colour` (the pictures are that
// colour with noise): how much of the pictures is drawn.
int picturePixels(const QImage &screen, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < screen.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if (std::abs(qRed(line[x]) - colour.red()) <= 40
                && std::abs(qGreen(line[x]) - colour.green()) <= 40
                && std::abs(qBlue(line[x]) - colour.blue()) <= 40)
                ++count;
        }
    }
    return count;
}

// The lines in which the program said a picture's share is not answering.
QStringList refusals(const QString &output)
{
    QStringList lines;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String(" is not answering; the picture is not read.")))
            lines << line;
    }
    return lines;
}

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
        QProcessEnvironment env = ChildProcess::environmentInHome(home);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("DISPLAY"), m_xServer.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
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

    // The whole screen as the user sees it, kept beside the test's output
    // when KOLVEX_SCREENSHOTS names a folder.
    QImage screenshot(const QString &name = QString()) const
    {
        xcb_connection_t *connection = m_input->connection();
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, m_input->root()), nullptr);
        if (!geometry)
            return {};
        const int width = geometry->width;
        const int height = geometry->height;
        free(geometry);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_input->root(), 0, 0,
                          uint16_t(width), uint16_t(height), ~0u),
            nullptr);
        if (!reply)
            return {};
        QImage image;
        if (xcb_get_image_data_length(reply) >= width * height * 4)
            image = QImage(xcb_get_image_data(reply), width, height, width * 4, QImage::Format_RGB32).copy();
        free(reply);
        const QString folder = qEnvironmentVariable("KOLVEX_SCREENSHOTS");
        if (!folder.isEmpty() && !name.isEmpty() && !image.isNull())
            image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        return image;
    }

    // Mesh assets with their renders, `count` of them named `stem`_N, each
    // render of `colour`.
    static bool writeAssets(const QString &root, const QString &stem, int count, const QColor &colour)
    {
        bool written = true;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("%1_%2").arg(stem).arg(i, 2, 10, QLatin1Char('0'));
            const QString folder = root + QStringLiteral("/Models/") + name + QLatin1Char('/');
            written = written && writeBytes(folder + name + QStringLiteral(".obj"), meshBytes())
                      && writePicture(folder + name + QStringLiteral("_render.jpg"), colour);
        }
        return written;
    }

    // A library database in `home` holding `folders`, scanned.
    static bool writeDatabase(const QString &home, const QStringList &folders, QString *error)
    {
        const QString data = home + QStringLiteral("/.local/share/Kolvex/Kolvex");
        if (!QDir().mkpath(data))
            return false;
        Database database(data + QStringLiteral("/kolvex.sqlite3"));
        if (!database.open(error))
            return false;
        for (const QString &path : folders) {
            const qint64 folder = database.addFolder(path, error);
            if (folder <= 0)
                return false;
            database.scan(folder, AssetAnalyzer::defaultSettings());
        }
        return !database.assets().isEmpty();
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

    // A library folder that is a link to a share ("~/Assets" → the share's
    // folder) beside a folder of the local disk: the share stops answering.
    // Its cards are refused, named by the share's mount; every local card
    // shows its picture, and no picture is ever refused as the local disk's.
    void linkedSilentShareLeavesLocalPicturesAlone()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString local = home.filePath(QStringLiteral("local"));
        const QString mountPoint = home.filePath(QStringLiteral("mnt/nas"));
        const QString assets = home.filePath(QStringLiteral("Assets"));
        const QColor localColour(60, 170, 70);
        QVERIFY(writeAssets(local, QStringLiteral("alpha"), 6, localColour));
        QVERIFY(writeAssets(mountPoint + QStringLiteral("/Assets"), QStringLiteral("brick"), 6,
                            QColor(170, 60, 50)));
        QVERIFY(QFile::link(mountPoint + QStringLiteral("/Assets"), assets));
        QString why;
        QVERIFY2(writeDatabase(home.path(), {local, assets}, &why), qPrintable(why));

        SilentShare share;
        share.holdLooks();
        QVERIFY2(share.mount(mountPoint, &why), qPrintable(why));
        Window window;
        auto cleanUp = qScopeGuard([&] {
            share.release();
            window.stop();
        });
        window.start(environmentIn(home.path()));
        QTRY_VERIFY2_WITH_TIMEOUT(window.output.contains(QStringLiteral("GUI snapshot applied")),
                                  qPrintable(window.report()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowGeometry().width() > 800, 30000);
        // The share's cards are asked for, held, then refused as the share's.
        QTRY_VERIFY2_WITH_TIMEOUT(share.heldLooks() > 0, qPrintable(window.report()), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(!refusals(window.output).isEmpty(), qPrintable(window.report()), 30000);
        // Every local card drawn, while the share stays silent.
        const int cardArea = 100 * 100;
        QTRY_VERIFY2_WITH_TIMEOUT(picturePixels(screenshot(), localColour) > 6 * cardArea / 2,
                                  qPrintable(window.report()), 30000);
        // Scrolling and selecting asks again; nothing local is refused.
        const QRect area = mainWindowGeometry();
        m_input->movePointer(area.left() + area.width() * 45 / 100, area.top() + area.height() * 40 / 100);
        for (const quint8 button : {5, 5, 4, 4, 1}) {
            m_input->click(button);
            QTest::qWait(200);
        }
        // The local cards drawn again, however long the redraw takes.
        QTRY_VERIFY2_WITH_TIMEOUT(picturePixels(screenshot(), localColour) > 6 * cardArea / 2,
                                  qPrintable(window.report()), 30000);
        screenshot(QStringLiteral("linked-silent-share"));
        const QStringList refused = refusals(window.output);
        QVERIFY(!refused.isEmpty());
        for (const QString &line : refused)
            QVERIFY2(line.contains(mountPoint + QLatin1String(" is not answering")), qPrintable(line));
        QVERIFY2(window.held == 0, qPrintable(window.report()));
    }

    // A share that answers nothing for 8 s after the window asks (a server
    // spinning up its disks), one that answers every call with an I/O error
    // for 8 s (a soft network mount whose server is away), and ones that
    // answer every call only after 0.5 s or 1.5 s (under the 2 s a call
    // the README states): without a scan, each card of it shows its
    // picture.
    void slowShareShowsItsPictures_data()
    {
        QTest::addColumn<int>("wakeAfter"); // ms; 0: awake from the start
        QTest::addColumn<int>("failFor");   // ms of I/O errors from the start
        QTest::addColumn<int>("delay");     // ms a call
        QTest::newRow("wakes after 8 s") << 8000 << 0 << 0;
        QTest::newRow("I/O errors for 8 s") << 0 << 8000 << 0;
        QTest::newRow("0.5 s a call") << 0 << 0 << 500;
        QTest::newRow("1.5 s a call") << 0 << 0 << 1500;
    }

    void slowShareShowsItsPictures()
    {
        QFETCH(int, wakeAfter);
        QFETCH(int, failFor);
        QFETCH(int, delay);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString library = home.filePath(QStringLiteral("nas"));
        const QString backing = home.filePath(QStringLiteral("backing"));
        const QColor colour(170, 60, 50);
        QVERIFY(writeAssets(library, QStringLiteral("brick"), 12, colour));
        QString why;
        QVERIFY2(writeDatabase(home.path(), {library}, &why), qPrintable(why));
        // The same files, from now on served by the share.
        QVERIFY(QDir().rename(library, backing));
        QVERIFY(QDir().mkpath(library));
        SilentShare share;
        share.serveFrom(backing);
        if (wakeAfter > 0)
            share.sleep();
        if (failFor > 0)
            share.failWith(EIO);
        share.answerAfter(std::chrono::milliseconds(delay));
        QVERIFY2(share.mount(library, &why), qPrintable(why));
        Window window;
        auto cleanUp = qScopeGuard([&] {
            share.release();
            window.stop();
        });
        window.start(environmentIn(home.path()));
        QTRY_VERIFY2_WITH_TIMEOUT(window.output.contains(QStringLiteral("GUI snapshot applied")),
                                  qPrintable(window.report()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowGeometry().width() > 800, 30000);
        const int cardArea = 100 * 100;
        if (wakeAfter > 0) {
            QElapsedTimer asleep;
            asleep.start();
            // Asked for while asleep: refused, the placeholders show.
            QTRY_VERIFY2_WITH_TIMEOUT(!refusals(window.output).isEmpty(), qPrintable(window.report()), 30000);
            screenshot(QStringLiteral("share-asleep"));
            QVERIFY2(picturePixels(screenshot(), colour) < cardArea, qPrintable(window.report()));
            QTest::qWait(int(std::max<qint64>(0, wakeAfter - asleep.elapsed())));
            share.wake();
        }
        if (failFor > 0) {
            QElapsedTimer failing;
            failing.start();
            // Asked for while failing: the placeholders show.
            QTRY_VERIFY2_WITH_TIMEOUT(share.failed() > 0, qPrintable(window.report()), 30000);
            QTest::qWait(1000);
            screenshot(QStringLiteral("share-failing"));
            QVERIFY2(picturePixels(screenshot(), colour) < cardArea, qPrintable(window.report()));
            QTest::qWait(int(std::max<qint64>(0, failFor - failing.elapsed())));
            share.failWith(0);
        }
        // Every card on the screen shows its picture (at least 8 of them).
        QTRY_VERIFY2_WITH_TIMEOUT(picturePixels(screenshot(), colour) > 8 * cardArea / 2,
                                  qPrintable(window.report()), 60000);
        screenshot(wakeAfter > 0   ? QStringLiteral("share-awake")
                   : failFor > 0 ? QStringLiteral("share-recovered")
                                 : QStringLiteral("share-slow-%1").arg(delay));
        if (wakeAfter == 0 && failFor == 0)
            QVERIFY2(refusals(window.output).isEmpty(), qPrintable(window.report()));
        QVERIFY2(window.held == 0, qPrintable(window.report()));
    }
};

QTEST_GUILESS_MAIN(TestSilentShareWindow)
#include "tst_silentsharewindow.moc"
