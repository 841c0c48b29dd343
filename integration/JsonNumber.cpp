/*
 * Turns JSON values into qint64, with 0 for whatever cannot be read, so a caller cannot tell a
 * real 0 from a failure.
 */
#include "integration/JsonNumber.h"

#include <QString>

#include <cmath>

namespace Integration::JsonNumber {

namespace {

// Converting a double outside this range to qint64 is undefined.
bool inRange(double number)
{
    return std::isfinite(number) && number > -9.2e18 && number < 9.2e18;
}

} // namespace

qint64 wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!inRange(number) || std::trunc(number) != number)
        return 0;
    return qint64(number);
}

qint64 toInt64(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        return inRange(number) ? qint64(number) : 0;
    }
    if (value.isString()) {
        bool ok = false;
        // Text is not converted through double, so digits above 2^53 survive: "9007199254740993"
        // stays exact, while "4.2" fails to parse and gives 0.
        const qint64 number = value.toString().trimmed().toLongLong(&ok, 10);
        return ok ? number : 0;
    }
    return 0;
}

} // namespace Integration::JsonNumber
