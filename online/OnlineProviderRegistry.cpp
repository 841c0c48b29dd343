/*
 * Loads a JSON array of creators into an ordered list and answers lookups against it. Loading
 * hands the parsed document to a static, lenient parser that drops bad elements one by one with a
 * warning, so only unreadable or non-JSON input fails as a whole. The lookups share one linear
 * search over enabled entries, while the slug listing walks the same entries against the catalog's
 * pairs. Both sides of a comparison go through the same trimming and case folding. Until a load
 * succeeds the list is empty and nothing is supported.
 */
#include "online/OnlineProviderRegistry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QSet>

#include <cmath>
#include <limits>

namespace {

QString creatorKey(const QString &creator)
{
    return creator.trimmed().toCaseFolded();
}

void logProblem(const QString &text)
{
    qWarning().noquote() << QStringLiteral("Online provider registry: %1").arg(text);
}

// A JSON number that is a whole number within [low, high].
bool wholeNumberIn(const QJsonValue &value, double low, double high, qint64 *result)
{
    // The range test precedes the cast because converting an out-of-range double to an integer is
    // undefined; result is written only on success.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || number < low || number > high)
        return false;
    *result = static_cast<qint64>(number);
    return true;
}

// Gives a creator one text form whether the file holds a string or a number: 42 and "42" both
// become "42". An empty result means unusable, as for 1.5, -1 or null, and parse rejects the
// element for it.
QString creatorText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().trimmed();
    qint64 number = 0;
    if (wholeNumberIn(value, 0, std::numeric_limits<qint32>::max(), &number))
        return QString::number(number);
    return {};
}

} // namespace

bool OnlineProviderRegistry::load(const QString &path, QString *error)
{
    // Cleared before anything can fail, so a failed reload leaves an empty registry rather than
    // the earlier entries. This also ends the life of pointers that findEntry returned.
    m_entries.clear();
    m_loaded = false;

    const auto fail = [error](const QString &text) {
        logProblem(text);
        if (error)
            *error = text;
        return false;
    };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Unable to open online provider registry '%1'.").arg(path));
    // Asking for one byte past the limit tells a file of exactly 4194304 bytes, which is accepted,
    // from a larger one, without reading the rest.
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    if (bytes.size() > MaxFileBytes)
        return fail(QStringLiteral("Online provider registry JSON is invalid: %1")
                        .arg(QStringLiteral("file is larger than %1 bytes").arg(MaxFileBytes)));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("Online provider registry JSON is invalid: %1").arg(parseError.errorString()));

    QStringList warnings;
    m_entries = parse(document, &warnings);
    for (const QString &warning : std::as_const(warnings))
        logProblem(warning);
    // Set even when parse accepted nothing, so loaded does not imply that there are entries.
    m_loaded = true;
    return true;
}

QList<OnlineProviderEntry> OnlineProviderRegistry::parse(const QJsonDocument &document, QStringList *warnings)
{
    const auto warn = [warnings](const QString &text) {
        if (warnings)
            warnings->append(text);
    };

    QList<OnlineProviderEntry> entries;
    if (!document.isArray()) {
        warn(QStringLiteral("root value must be an array"));
        return entries;
    }

    const QJsonArray elements = document.array();
    QSet<QString> keys;
    // Accepted entries keep file order; priority is stored but does not sort them. The index in
    // the warnings counts from 0.
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QJsonValue element = elements.at(i);
        if (!element.isObject()) {
            warn(QStringLiteral("entry %1 is not an object").arg(i));
            continue;
        }
        const QJsonObject object = element.toObject();

        const QString creator = creatorText(object.value(QLatin1String("creator")));
        const QJsonValue nameValue = object.value(QLatin1String("displayName"));
        const QString displayName = nameValue.isString() ? nameValue.toString().trimmed() : QString();
        const QJsonValue enabled = object.value(QLatin1String("enabledByDefault"));
        qint64 priority = 0;
        const bool priorityValid = wholeNumberIn(object.value(QLatin1String("priority")),
                                                 std::numeric_limits<qint32>::min(),
                                                 std::numeric_limits<qint32>::max(), &priority);
        // Presence is tested apart from the value because the two optional texts differ:
        // description may be absent but not null, whereas nativeDownload must be present and uses
        // null for "none".
        const bool hasDescription = object.contains(QLatin1String("description"));
        const QJsonValue description = object.value(QLatin1String("description"));
        const bool hasNative = object.contains(QLatin1String("nativeDownload"));
        const QJsonValue native = object.value(QLatin1String("nativeDownload"));

        if (creator.isEmpty() || displayName.isEmpty() || !enabled.isBool() || !priorityValid
            || (hasDescription && !description.isString()) || !hasNative
            || !(native.isString() || native.isNull())) {
            warn(QStringLiteral("entry %1 is malformed and was ignored").arg(i));
            continue;
        }

        const QString key = creatorKey(creator);
        // The first accepted entry wins: after "Foo", a later " foo " is dropped.
        if (keys.contains(key)) {
            warn(QStringLiteral("entry %1 duplicates creator '%2' and was ignored").arg(i).arg(creator));
            continue;
        }
        const QString nativeDownload = native.isString() ? native.toString().trimmed() : QString();
        if (native.isString() && nativeDownload.isEmpty()) {
            // Does not take the key: a later, valid twin may still be accepted.
            warn(QStringLiteral("entry %1 has an empty nativeDownload and was ignored").arg(i));
            continue;
        }

        keys.insert(key);
        OnlineProviderEntry entry;
        entry.creator = creator;
        entry.displayName = displayName;
        entry.enabledByDefault = enabled.toBool();
        entry.priority = int(priority);
        entry.nativeDownload = nativeDownload;
        entry.description = hasDescription ? description.toString().trimmed() : QString();
        entries.append(entry);
    }
    return entries;
}

// Returns the first enabled entry matching either the text or the id, so registry order decides:
// for ("foo", 42), an entry "42" listed before "foo" is the one returned. The pointer refers into
// m_entries and holds only until the next load.
const OnlineProviderEntry *OnlineProviderRegistry::findEntry(const QString &creator, qint64 externalId) const
{
    const QString key = creatorKey(creator);
    // Ids below 1 mean unknown and must not match as text, or an entry "0" would match every
    // creator without an id.
    const QString idKey = externalId >= 1 ? QString::number(externalId) : QString();
    for (const OnlineProviderEntry &entry : m_entries) {
        if (!entry.enabledByDefault)
            continue;
        const QString entryKey = creatorKey(entry.creator);
        if (entryKey == key || (!idKey.isEmpty() && entryKey == idKey))
            return &entry;
    }
    return nullptr;
}

bool OnlineProviderRegistry::isSupportedCreator(const QString &creator, qint64 externalId) const
{
    return findEntry(creator, externalId) != nullptr;
}

QString OnlineProviderRegistry::nativeDownloadForCreator(const QString &creator, qint64 externalId) const
{
    const OnlineProviderEntry *entry = findEntry(creator, externalId);
    // Empty both for an unsupported creator and for a supported one without a built-in provider;
    // isSupportedCreator tells them apart.
    return entry ? entry->nativeDownload : QString();
}

QString OnlineProviderRegistry::descriptionForCreator(const QString &creator, qint64 externalId) const
{
    const OnlineProviderEntry *entry = findEntry(creator, externalId);
    return entry ? entry->description : QString();
}

QStringList OnlineProviderRegistry::supportedCreatorSlugs(const QList<QPair<QString, qint64>> &catalogCreators,
                                                          QStringList *warnings) const
{
    QStringList result;
    for (const OnlineProviderEntry &entry : m_entries) {
        if (!entry.enabledByDefault)
            continue;
        const QString entryKey = creatorKey(entry.creator);
        const QPair<QString, qint64> *found = nullptr;
        // The first matching pair in catalog order is taken, by slug or by id.
        for (const auto &pair : catalogCreators) {
            if (creatorKey(pair.first) == entryKey
                || (pair.second >= 1 && QString::number(pair.second) == entryKey)) {
                found = &pair;
                break;
            }
        }
        // A pair matched by id may carry an empty slug; it yields no result and is warned about
        // like a missing creator.
        if (found && !found->first.isEmpty()) {
            // Entries "foo" and "42" have different keys, so parse keeps both, yet both can match
            // the pair ("foo", 42); this check lists the slug once.
            if (!result.contains(found->first, Qt::CaseInsensitive))
                result.append(found->first);
        } else if (warnings) {
            warnings->append(
                QStringLiteral("creator '%1' is not present in the Trovex creator metadata").arg(entry.creator));
        }
    }
    return result;
}
