#pragma once

#include <QString>
#include <QStringList>

// One searchable string of the asset grid, split once so that re-filtering
// never tokenises again: its name tokens and those tokens joined together.
struct TokenizedText
{
    QStringList tokens;
    QString compact;
};
