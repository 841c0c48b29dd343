// Helper for tst_scaninterrupt: scans one library folder of a database in a
// process of its own, so the test can kill it part-way.
// Usage: kolvex_scanworker <database file> <folder id>
#include "library/AssetAnalyzer.h"
#include "library/Database.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.size() != 3) {
        out << "usage: kolvex_scanworker <database> <folder id>\n";
        return 2;
    }
    Database db(args.at(1));
    QString error;
    if (!db.open(&error)) {
        out << "open failed: " << error << '\n';
        return 1;
    }
    // A small page cache makes the write transaction spill pages into the
    // write-ahead log long before it commits, so a kill can land mid-write.
    if (!db.exec(QStringLiteral("PRAGMA cache_size=16"), &error)) {
        out << "pragma failed: " << error << '\n';
        return 1;
    }
    out << "scanning" << Qt::endl;
    QStringList messages;
    const int count = db.scan(args.at(2).toLongLong(), AssetAnalyzer::defaultSettings(), &messages);
    for (const QString &message : messages)
        out << "message: " << message << '\n';
    out << "scanned " << count << Qt::endl;
    return messages.isEmpty() ? 0 : 1;
}
