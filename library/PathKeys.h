#pragma once

#include <QString>

#include <initializer_list>

// Path keys and the path arithmetic the grouping does on them. A path key is
// an absolute, cleaned path. On this platform file names are case-sensitive,
// so keys keep their case; two files differing only in case are two files.
class PathKeys
{
public:
    static QString key(const QString &path);
    // A view into `path`: valid as long as the text it was given.
    static QStringView lastComponent(QStringView path);
    // The parent folder of an absolute path, empty for the root.
    static QString parentOf(const QString &path);
    static QString childOf(const QString &parent, const QString &name);
    // Whether a file or folder name is one of `names`, whatever its case: the
    // layouts' folder names and extensions are matched so.
    static bool nameIsAnyOf(QStringView name, std::initializer_list<const char *> names);
    // One order for paths and names that may differ only in case: case
    // folded first, then as they stand. Where a rule takes one of several,
    // it takes the least by this, never the first the walk met.
    static bool lessFolded(const QString &a, const QString &b);
    // Whether `path` lies strictly below `folder`, both keys.
    static bool isBelow(const QString &path, const QString &folder);
};
