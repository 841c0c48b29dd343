#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// The library file's tables and the one-time steps that bring a file written
// by an earlier version to this version's layout.
//
// `PRAGMA user_version` says which layout a file has. A file below
// `kVersion` (every file written before the version was kept, a new file,
// a daily copy put back) is upgraded in one transaction whose last write is
// the version: a first open stopped at any point (a full disk, a kill, the
// file held by another program) leaves the file as it was, and the next open
// runs the whole upgrade again. Every step is safe to run twice. A file at
// `kVersion` only has missing tables and columns added, which writes nothing
// when none is missing.
class SchemaUpgrade
{
public:
    // 1: every removal that remembers its files is a plain one, no per-file
    // record of marks, removed files remembered while absent.
    static constexpr int kVersion = 1;

    struct Outcome
    {
        bool ok = true;
        // The file was below kVersion and is upgraded now.
        bool upgraded = false;
        // The version the file had.
        int fromVersion = 0;
        // On failure: the statement's own failure (a busy lock, a full disk,
        // a damaged file tell themselves here) and its text.
        QSqlError failure;
        QString text;
    };

    // The connection is open, outside any transaction, with its pragmas set.
    static Outcome run(QSqlDatabase &connection);

    // The version a file has, -1 when it cannot be read.
    static int versionOf(QSqlDatabase &connection);
};
