#pragma once

#include <QStringView>

// Levenshtein distance between a and b when it is at most limit, otherwise
// limit + 1: search only asks whether a word is within reach, so a row of
// the table that has no cell within the limit ends the work early.
int boundedEditDistance(QStringView a, QStringView b, int limit);
