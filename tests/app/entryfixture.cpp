// Runs the process entry with fixture views; the case is the first argument.
// Started in a child process by tst_applicationentry.
#include "app/AppController.h"
#include "app/ApplicationEntry.h"
#include "app/ApplicationIdentity.h"
#include "app/KeptEdits.h"
#include "app/SingleInstance.h"
#include "library/Database.h"
#include "search/AssetListModel.h"
#include "library/FolderWalker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace {

// Goes with the application object, and takes a minute to (as a preview's
// import held by a share that stopped answering would).
class SlowToGo : public QObject
{
public:
    using QObject::QObject;
    ~SlowToGo() override
    {
        std::fprintf(stderr, "teardown stalls\n");
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
};

QUrl fixture(const char *name)
{
    return QUrl::fromLocalFile(QStringLiteral(KOLVEX_TEST_DATA "/") + QLatin1String(name));
}

} // namespace

int main(int argc, char *argv[])
{
    QStandardPaths::setTestModeEnabled(true);
    const QByteArray which = argc > 1 ? QByteArray(argv[1]) : QByteArray("normal");
    if (which == "paths") {
        // Where a launch in this environment keeps its lock and listens, and
        // nothing more.
        QCoreApplication application(argc, argv);
        QCoreApplication::setOrganizationName(QLatin1String(ApplicationIdentity::organisationName));
        QCoreApplication::setApplicationName(QLatin1String(ApplicationIdentity::applicationName));
        std::fprintf(stderr, "lock at %s\n", qPrintable(SingleInstance::lockPath()));
        std::fprintf(stderr, "socket at %s\n", qPrintable(SingleInstance::socketPath()));
        return 0;
    }

    ApplicationEntry::Options options;
    options.mainView = fixture("QuitAfterFirstFrame.qml");
    options.quickSearchView = fixture("QuickSearchFixture.qml");
    // No fixture reaches a feed server: the service refuses a plain URL and
    // says so, which shows that it started.
    options.announcementDependencies.feedUrl = QStringLiteral("http://127.0.0.1:9/api/announcements/v1");
    // A refused launch says why on its output instead of in a message box.
    options.instanceRefused = [](const QString &text) {
        std::fprintf(stderr, "refused: %s\n", qPrintable(text));
    };
    // Edits lost at quit are said on the output, not in a message box.
    options.editsLost = [](const QString &text) {
        std::fprintf(stderr, "edits lost: %s\n", qPrintable(text));
    };
    if (which == "noroot") {
        options.mainView = fixture("Broken.qml");
    } else if (which == "nonwindow") {
        options.mainView = fixture("ItemRoot.qml");
    } else if (which == "announcements") {
        options.mainView = fixture("QuitAfterAnnouncementsStart.qml");
    } else if (which == "raise") {
        options.mainView = fixture("HiddenUntilRaised.qml");
    } else if (which == "quickfail") {
        options.quickSearchView = fixture("Broken.qml");
    } else if (which == "endpoints") {
        // Set as a user would set them: one address taken, one refused.
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
        {
            QSettings settings;
            settings.setValue(QStringLiteral("endpoints/catalogApiBase"),
                              QStringLiteral("https://127.0.0.1:9/from-settings/api/v2"));
            settings.setValue(QStringLiteral("endpoints/catalogSiteHost"),
                              QStringLiteral("http://catalog.example.test"));
            settings.setValue(QStringLiteral("endpoints/announcementFeed"),
                              QStringLiteral("ftp://news.example.test/feed"));
        }
        // The feed's address from the settings, as the program runs.
        options.announcementDependencies.feedUrl.clear();
        options.controllerReady = [](AppController &controller) {
            std::fprintf(stderr, "catalog api=%s site=%s\n",
                         qPrintable(controller.catalog().apiBase().toString()),
                         qPrintable(controller.onlineBases().catalogSiteHost));
        };
    } else if (which == "cancelledworker") {
        // Stops at its next step once cancelled; joined at quit.
        options.controllerReady = [](AppController &controller) {
            controller.workers().start(QStringLiteral("fixture"),
                                       [](const WorkerRunner::Context &context) {
                                           while (!context.cancelled())
                                               std::this_thread::sleep_for(
                                                   std::chrono::milliseconds(10));
                                           std::fprintf(stderr, "worker stopped\n");
                                           return WorkerRunner::GuiCall([] {
                                               std::fprintf(stderr, "worker result delivered\n");
                                           });
                                       });
        };
    } else if (which == "hung") {
        // Owns the library, then hangs before its event loop ever runs: a
        // later launch gets no answer.
        options.controllerReady = [](AppController &) {
            std::fprintf(stderr, "hanging\n");
            std::this_thread::sleep_for(std::chrono::seconds(60));
        };
    } else if (which == "stalledshare") {
        // A library folder on a share that stops answering while its first
        // scan lists it; the window quits after its first frame.
        options.controllerReady = [](AppController &controller) {
            const QString share = QDir::homePath() + QStringLiteral("/share");
            QDir().mkpath(share + QStringLiteral("/Wood"));
            QFile file(share + QStringLiteral("/Wood/oak_BaseColor.png"));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(20000, 'x'));
            file.close();
            FolderWalker::setListingProbe([](const QString &) {
                std::fprintf(stderr, "listing stalls\n");
                std::this_thread::sleep_for(std::chrono::seconds(60));
            });
            controller.addLibraryFolder(QUrl::fromLocalFile(share));
        };
    } else if (which == "hungonshare") {
        // Owns the library, then its window's thread lists a share that
        // does not answer, where it waits in the kernel.
        options.controllerReady = [](AppController &) {
            // A signal it handles moves the wait to one only a kill ends.
            std::signal(SIGUSR1, [](int) {});
            std::fprintf(stderr, "hanging\n");
            QDir(qEnvironmentVariable("KOLVEX_FIXTURE_SHARE")).entryList();
        };
    } else if (which == "shareat") {
        // A library folder on the share the test serves (KOLVEX_FIXTURE_SHARE),
        // which stops answering when its first scan lists it.
        options.controllerReady = [](AppController &controller) {
            controller.addLibraryFolder(
                QUrl::fromLocalFile(qEnvironmentVariable("KOLVEX_FIXTURE_SHARE")));
        };
    } else if (which == "keptalive") {
        // A scan that ignores being cancelled, and a process that lives on a
        // while after it ended everything (as one held in the kernel does).
        options.controllerReady = [](AppController &controller) {
            controller.workers().start(QStringLiteral("fixture"),
                                       [](const WorkerRunner::Context &) {
                                           std::this_thread::sleep_for(std::chrono::seconds(20));
                                           return WorkerRunner::GuiCall();
                                       });
        };
        options.processEnding = [] {
            std::fprintf(stderr, "process kept alive\n");
            std::this_thread::sleep_for(std::chrono::seconds(20));
        };
    } else if (which == "edit") {
        // Adds a folder before the window opens: written at once when
        // nothing holds the library.
        options.controllerReady = [](AppController &controller) {
            const QString folder = QDir::homePath() + QStringLiteral("/other");
            QDir().mkpath(folder);
            controller.addLibraryFolder(QUrl::fromLocalFile(folder));
            std::fprintf(stderr, controller.libraryWrites().waiting() == 0
                                     ? "edit written at once\n"
                                     : "edit waits for the library\n");
        };
    } else if (which == "waitingedit") {
        // Another connection holds the library's write lock for as long as
        // the process lives; a folder added before the window opens waits
        // for it. The window stays until the process is told to quit.
        options.mainView = fixture("StaysWhenRaised.qml");
        options.controllerReady = [](AppController &controller) {
            auto *holder = new Database(AppController::databasePath()); // never let go
            if (!holder->open() || !holder->exec(QStringLiteral("BEGIN IMMEDIATE")))
                std::fprintf(stderr, "the write lock could not be taken\n");
            const QString folder = QDir::homePath() + QStringLiteral("/other");
            QDir().mkpath(folder);
            controller.addLibraryFolder(QUrl::fromLocalFile(folder));
            std::fprintf(stderr, "kept edits at %s\n",
                         qPrintable(KeptEdits::pathFor(AppController::databasePath())));
            std::fprintf(stderr, controller.libraryWrites().waiting() == 1
                                     ? "edit waits for the library\n"
                                     : "edit did not wait\n");
        };
    } else if (which == "stays") {
        // A first instance that stays until it is told to quit.
        options.mainView = fixture("StaysWhenRaised.qml");
    } else if (which == "keptedits") {
        // The window stays hidden, so the start is begun here: kept edits
        // are written, the grid is read. A line "star" on the input stars
        // the grid's first asset, as a click does. What the status says is
        // printed. With "box" after it, lost edits are said as a user sees
        // them (a message box).
        options.mainView = fixture("StaysWhenRaised.qml");
        if (argc > 2 && QByteArray(argv[2]) == "box")
            options.editsLost = {};
        options.controllerReady = [](AppController &controller) {
            QTimer::singleShot(0, &controller, [&controller] { controller.startAsyncBootstrap(); });
            auto *grid = static_cast<AssetListModel *>(controller.assetsModel());
            auto *ready = new QTimer(&controller);
            QObject::connect(ready, &QTimer::timeout, &controller, [&controller, grid, ready] {
                if (!controller.bootstrapApplied() || controller.libraryLoading()
                    || grid->rowCount() == 0)
                    return;
                ready->stop();
                std::fprintf(stderr, "grid ready: %s\n",
                             qPrintable(grid->asset(grid->index(0)).key));
            });
            ready->start(20);
            QObject::connect(&controller, &AppController::statusMessageChanged, &controller,
                             [&controller] {
                                 std::fprintf(stderr, "status: %s\n",
                                              qPrintable(controller.statusMessage()));
                             });
            auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &controller);
            QObject::connect(input, &QSocketNotifier::activated, &controller,
                             [&controller, grid, input] {
                char buffer[256];
                const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (got <= 0) {
                    input->setEnabled(false);
                    return;
                }
                if (!QByteArray(buffer, int(got)).contains("star") || grid->rowCount() == 0)
                    return;
                const qint64 id = grid->asset(grid->index(0)).id;
                controller.toggleFavorite(id);
                const AssetSummary shown = grid->assetById(id);
                std::fprintf(stderr, "starred %s: %s, %d waiting\n", qPrintable(shown.key),
                             shown.favorite ? "shown" : "not shown",
                             controller.libraryWrites().waiting());
            });
        };
    } else if (which == "busy") {
        // A first instance whose window's thread is mostly busy (a long
        // scan's results, a large grid): it answers launches between turns.
        options.mainView = fixture("StaysWhenRaised.qml");
        options.controllerReady = [](AppController &controller) {
            auto *busy = new QTimer(&controller);
            QObject::connect(busy, &QTimer::timeout, busy, [] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
                while (std::chrono::steady_clock::now() < until) {
                }
            });
            busy->start(20);
        };
    } else if (which == "stuckteardown") {
        options.controllerReady = [](AppController &) {
            new SlowToGo(QCoreApplication::instance());
        };
    } else if (which == "stuckworker") {
        // Ignores the cancel flag (like a scan in its write step) well past
        // the join bound.
        options.controllerReady = [](AppController &controller) {
            controller.workers().start(QStringLiteral("fixture"),
                                       [](const WorkerRunner::Context &context) {
                                           std::this_thread::sleep_for(std::chrono::seconds(20));
                                           context.post([] {
                                               std::fprintf(stderr, "worker result delivered\n");
                                           });
                                           return WorkerRunner::GuiCall();
                                       });
        };
    }
    const int code = ApplicationEntry::run(argc, argv, options);
    std::fprintf(stderr, "entry returned %d\n", code);
    return code;
}
