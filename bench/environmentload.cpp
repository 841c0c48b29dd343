// Times a custom lighting environment in the preview viewports the way the main
// window meets it at start-up: two items (the inspector's and Quick Search's) are
// given the same HDRI. Each round runs, interleaved:
//   gui-thread  the environment decoded and prefiltered on the GUI thread once per
//               item (PreviewViewport::loadEnvironment, what the items once did);
//   first-start a new store with an empty disk cache, as at the first start;
//   next-start  a new store over the disk cache the first start left, as at every
//               later start;
//   no-hdri     both items set to the default environment (the floor);
//   idle        nothing at all for 2.5 s: the stalls the machine alone causes.
// For each it prints the time the two setters took, the longest stall of the GUI
// thread from just before the setters until both items hold the environment (the
// largest gap of a 1 ms timer, less its period), and that time itself. The three
// ways must give the same lighting (coefficients and the prefiltered chain);
// a difference exits with status 1.
//
//   kolvex_bench_environmentload [HDRI] [--rounds N]
//
// Without HDRI a 2048 x 1024 Radiance file (a sky gradient and a sun) is made.
// Caches go to a temporary folder; the real home is not touched.

#include "preview/PreviewEnvironmentLoader.h"
#include "preview/viewport/PreviewEnvironmentStore.h"
#include "preview/viewport/PreviewViewport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

QTextStream out(stdout);

struct Figures
{
    double setterMs = 0;
    double stallMs = 0;
    double readyMs = 0;
    // When the longest stall ended, from just before the setters.
    double stallEndMs = 0;
};

QByteArray makeSky(int width, int height)
{
    QByteArray bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    bytes += QStringLiteral("-Y %1 +X %2\n").arg(height).arg(width).toLatin1();
    bytes.reserve(bytes.size() + qsizetype(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float t = float(y) / float(height);
            const bool sun = std::abs(x - width / 3) < 12 && std::abs(y - height / 4) < 12;
            float r = sun ? 40.0f : 0.4f + 0.6f * (1.0f - t);
            float g = sun ? 36.0f : 0.5f + 0.4f * (1.0f - t);
            float b = sun ? 30.0f : 0.9f - 0.6f * t;
            const float largest = std::max({r, g, b});
            int exponent = 0;
            const float mantissa = std::frexp(largest, &exponent) * 256.0f / largest;
            bytes += char(std::min(255, int(r * mantissa)));
            bytes += char(std::min(255, int(g * mantissa)));
            bytes += char(std::min(255, int(b * mantissa)));
            bytes += char(exponent + 128);
        }
    }
    return bytes;
}

// Runs the event loop from just before `act` until `done` holds, with a 1 ms timer
// whose largest gap is the longest the GUI thread was held.
template <typename Act, typename Done>
Figures measure(Act act, Done done)
{
    Figures figures;
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 largestGap = 0;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now - lastTick > largestGap) {
            largestGap = now - lastTick;
            figures.stallEndMs = double(now) / 1e6;
        }
        lastTick = now;
        if (done())
            loop.quit();
    });
    // The first tick is from before the setters, so their time counts as a gap.
    QTimer::singleShot(0, &loop, [&] {
        ticker.start();
        clock.start();
        lastTick = 0;
        act();
        figures.setterMs = double(clock.nsecsElapsed()) / 1e6;
        if (done()) {
            largestGap = std::max(largestGap, clock.nsecsElapsed());
            loop.quit();
        }
    });
    loop.exec();
    figures.readyMs = double(clock.nsecsElapsed()) / 1e6;
    figures.stallMs = std::max(0.0, double(largestGap) / 1e6 - 1.0);
    return figures;
}

bool sameLighting(const PreviewEnvironmentPointer &a, const PreviewEnvironmentPointer &b)
{
    if (!a || !b || a->irradianceSh != b->irradianceSh || a->prefiltered.size() != b->prefiltered.size())
        return false;
    for (qsizetype i = 0; i < a->prefiltered.size(); ++i) {
        if (a->prefiltered.at(i).radiance != b->prefiltered.at(i).radiance)
            return false;
    }
    return true;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    QGuiApplication app(argc, argv);
    QString hdri;
    int rounds = 5;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args.at(++i).toInt());
        else
            hdri = args.at(i);
    }
    if (hdri.isEmpty()) {
        hdri = home.filePath(QStringLiteral("sky-2048x1024.hdr"));
        QFile file(hdri);
        if (!file.open(QIODevice::WriteOnly) || file.write(makeSky(2048, 1024)) < 0)
            return 2;
    }
    // Built before any round, as the items' constructors do at start-up.
    PreviewEnvironmentLoader::defaultEnvironment();

    const QStringList ways = {QStringLiteral("idle"), QStringLiteral("no-hdri"),
                              QStringLiteral("gui-thread"), QStringLiteral("first-start"),
                              QStringLiteral("next-start")};
    QMap<QString, QList<double>> setter, stall, ready;
    bool same = true;
    for (int round = 0; round < rounds; ++round) {
        const QString cache = home.filePath(QStringLiteral("store%1").arg(round));
        for (const QString &way : ways) {
            Figures figures;
            PreviewEnvironmentPointer lit;
            if (way == QLatin1String("idle")) {
                QElapsedTimer idle;
                figures = measure([&] { idle.start(); }, [&] { return idle.elapsed() >= 2500; });
            } else if (way == QLatin1String("gui-thread")) {
                PreviewEnvironmentPointer second;
                figures = measure(
                    [&] {
                        QString error;
                        lit = PreviewViewport::loadEnvironment(hdri, &error);
                        second = PreviewViewport::loadEnvironment(hdri, &error);
                    },
                    [] { return true; });
            } else {
                PreviewEnvironmentStore store(cache);
                PreviewViewport inspector;
                PreviewViewport quickSearch;
                inspector.setEnvironmentStore(&store);
                quickSearch.setEnvironmentStore(&store);
                const QString path = way == QLatin1String("no-hdri") ? QString() : hdri;
                figures = measure(
                    [&] {
                        inspector.setHdriPath(path);
                        quickSearch.setHdriPath(path);
                    },
                    [&] { return !inspector.environmentLoading() && !quickSearch.environmentLoading(); });
                lit = inspector.snapshot().environment;
                if (quickSearch.snapshot().environment != lit || !inspector.hdriError().isEmpty())
                    same = false;
                if (way == QLatin1String("next-start") && store.diskHitCount() != 1)
                    same = false;
                if (way == QLatin1String("first-start") && store.decodeCount() != 1)
                    same = false;
            }
            static PreviewEnvironmentPointer reference;
            if (way == QLatin1String("gui-thread") && !reference)
                reference = lit;
            if (way != QLatin1String("no-hdri") && way != QLatin1String("idle") && reference
                && !sameLighting(reference, lit))
                same = false;
            setter[way] << figures.setterMs;
            stall[way] << figures.stallMs;
            ready[way] << figures.readyMs;
            out << QStringLiteral("round %1 %2: setters %3 ms, longest GUI stall %4 ms (ended at %6 ms), "
                                  "ready after %5 ms\n")
                       .arg(round + 1)
                       .arg(way, -11)
                       .arg(figures.setterMs, 0, 'f', 2)
                       .arg(figures.stallMs, 0, 'f', 1)
                       .arg(figures.readyMs, 0, 'f', 1)
                       .arg(figures.stallEndMs, 0, 'f', 1);
            out.flush();
        }
    }
    out << QStringLiteral("\nmedians over %1 rounds (%2):\n").arg(rounds).arg(QFileInfo(hdri).fileName());
    for (const QString &way : ways)
        out << QStringLiteral("  %1 setters %2 ms, longest GUI stall %3 ms, ready after %4 ms\n")
                   .arg(way, -11)
                   .arg(median(setter[way]), 0, 'f', 2)
                   .arg(median(stall[way]), 0, 'f', 1)
                   .arg(median(ready[way]), 0, 'f', 1);
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        out << "load average: " << loadavg.readAll();
    if (!same) {
        out << "the ways gave different lighting or did not load as expected\n";
        return 1;
    }
    return 0;
}
