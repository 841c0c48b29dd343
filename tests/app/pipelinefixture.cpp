// Adds one library folder through the controller and kills its own process
// (SIGKILL: no clean-up of any kind) when the scan pipeline reaches the step
// named on the command line. Started in a child process by
// tst_interruptedpipeline, which then starts the application again on the
// same library. With "--start" in place of a folder it adds none: it starts
// as the application does, and the scans the start queues run.
//
//   kolvex_pipelinefixture FOLDER|--start STEP
//
// Exit code 3 when the pipeline ended without reaching STEP.
#include "app/AppController.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    if (argc < 3) {
        std::fprintf(stderr, "usage: kolvex_pipelinefixture FOLDER STEP\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString step = QString::fromLocal8Bit(argv[2]);

    AppController controller;
    controller.setPipelineProbe([step](const QString &reached) {
        if (reached == step)
            std::raise(SIGKILL);
    });
    const bool start = folder == QLatin1String("--start");
    if (start)
        controller.startAsyncBootstrap();
    else
        controller.addLibraryFolder(QUrl::fromLocalFile(folder));
    // At a start the scans are queued a turn after the library is shown:
    // the pipeline has ended once it has been idle for a while after that.
    int idleTicks = 0;
    QTimer settled;
    QObject::connect(&settled, &QTimer::timeout, &app, [&controller, &idleTicks, start] {
        const bool idle = !controller.scanning() && (!start || controller.bootstrapApplied());
        idleTicks = idle ? idleTicks + 1 : 0;
        if (idleTicks > (start ? 10 : 0))
            QCoreApplication::exit(3);
    });
    settled.start(20);
    return app.exec();
}
