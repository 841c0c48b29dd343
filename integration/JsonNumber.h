#pragma once

#include <QJsonValue>
#include <QtGlobal>

namespace Integration::JsonNumber {

// A JSON number that is a whole number within the 64-bit range; anything
// else reads as 0.
qint64 wholeNumber(const QJsonValue &value);
// A JSON number (truncated) or base-10 numeric text; anything else, and a
// number outside the 64-bit range, reads as 0.
qint64 toInt64(const QJsonValue &value);

} // namespace Integration::JsonNumber
