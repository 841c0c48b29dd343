/*
 * Loads and saves the user's preferences through QSettings, one key per value under the groups
 * analysis, preview, ui and online. Loading starts from the analyser's defaults, lets stored
 * values replace them and repairs those that would upset a scan. Saving writes the same keys, then
 * forces the store to disk and checks the result. Key names are spelled out in both directions, so
 * a renamed key must change in both. Shortcut text passes through one normaliser either way, which
 * answers with an empty string when it refuses.
 */
#include "library/AppSettings.h"

#include "library/AssetAnalyzer.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QSettings>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>

namespace {

// The auto-load threshold is held in bytes but stored in units of this size: load multiplies by
// it, save divides.
constexpr qint64 kMiB = 1048576;
// Below this much room a failed write is put down to a full disk.
constexpr qint64 kFullDiskBytes = 1048576;
constexpr qint64 kMinAutoLoadMb = 5;
constexpr qint64 kMaxAutoLoadMb = 100;

// The channel's map key becomes the last part of the path: "base_color" gives
// "analysis/channels/base_color".
QString channelKey(const QString &channel)
{
    return QStringLiteral("analysis/channels/") + channel;
}

// Only a prefix: load and save append "/aliases", "/red", "/green" or "/blue" to it.
QString packedPrefix(const QString &rule)
{
    return QStringLiteral("analysis/packed/") + rule;
}

// Anything that is not "png" after trimming and lower-casing becomes "jpg": " PNG " gives "png",
// "tiff" gives "jpg".
QString restrictedImageFormat(const QString &text)
{
    return text.trimmed().toLower() == QLatin1String("png") ? QStringLiteral("png")
                                                           : QStringLiteral("jpg");
}

// A stored extension list as the analysis compares it (lower case, no dot);
// entries that could never match a file name are dropped, and a list left
// empty gives the defaults: a settings file damaged or edited by hand must
// not make the next rescan drop every file the list no longer names.
QStringList validExtensions(const QStringList &stored, const QStringList &defaults)
{
    // For example " .FBX", "fbx" and "tar.gz" leave just "fbx": the first is cleaned, the second
    // is then a duplicate, the third has an inner dot.
    QStringList result;
    for (const QString &entry : stored) {
        QString extension = entry.trimmed().toLower();
        while (extension.startsWith(QLatin1Char('.')))
            extension.remove(0, 1);
        // The empty test is needed because all_of is true for an empty range.
        const bool plain = !extension.isEmpty()
                           && std::all_of(extension.cbegin(), extension.cend(), [](QChar c) {
                                  return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                                         || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
                              });
        if (plain && !result.contains(extension))
            result.append(extension);
    }
    return result.isEmpty() ? defaults : result;
}

// Entries that are blank say nothing; a list with nothing else gives the defaults.
QStringList nonBlankOrDefaults(const QStringList &stored, const QStringList &defaults)
{
    QStringList result;
    for (const QString &entry : stored) {
        // Trimming serves the test alone; a kept entry retains its own spaces.
        if (!entry.trimmed().isEmpty())
            result.append(entry);
    }
    return result.isEmpty() ? defaults : result;
}

QString nonBlankOr(const QString &stored, const QString &fallback)
{
    return stored.trimmed().isEmpty() ? fallback : stored;
}

QString defaultDownloadLocation()
{
    // AppDataLocation depends on the application's organisation and name, so these must be set
    // before the first call. The folder is not created here.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("OnlineAssets"));
}

} // namespace

Settings AppSettings::load()
{
    // Each read below passes the current default as its fallback, so a missing key changes
    // nothing. Fields with no key, such as archiveExtensions and sizeThreshold, keep the
    // analyser's values.
    Settings settings = AssetAnalyzer::defaultSettings();
    const QSettings store;

    // The defaults decide which channels are asked for; a stored channel they do not name is not
    // read.
    for (auto it = settings.channelAliases.begin(); it != settings.channelAliases.end(); ++it)
        it.value() = store.value(channelKey(it.key()), it.value()).toStringList();

    settings.previewNames =
        store.value(QStringLiteral("analysis/previews"), settings.previewNames).toStringList();

    for (auto it = settings.packedMaps.begin(); it != settings.packedMaps.end(); ++it) {
        const QString prefix = packedPrefix(it.key());
        // A reference, so that the assignments below reach the map's own rule.
        PackedMapRule &rule = it.value();
        rule.aliases = store.value(prefix + QStringLiteral("/aliases"), rule.aliases).toStringList();
        // A rule without a channel in each slot cannot split a packed map.
        rule.red = nonBlankOr(store.value(prefix + QStringLiteral("/red"), rule.red).toString(),
                              rule.red);
        rule.green = nonBlankOr(
            store.value(prefix + QStringLiteral("/green"), rule.green).toString(), rule.green);
        rule.blue = nonBlankOr(store.value(prefix + QStringLiteral("/blue"), rule.blue).toString(),
                               rule.blue);
    }

    // The default is given twice: once for a missing key, once for a stored list with no usable
    // entry.
    settings.meshExtensions = validExtensions(
        store.value(QStringLiteral("analysis/meshExtensions"), settings.meshExtensions)
            .toStringList(),
        settings.meshExtensions);
    settings.imageExtensions = validExtensions(
        store.value(QStringLiteral("analysis/imageExtensions"), settings.imageExtensions)
            .toStringList(),
        settings.imageExtensions);
    settings.lodPatterns = nonBlankOrDefaults(
        store.value(QStringLiteral("analysis/lodPatterns"), settings.lodPatterns).toStringList(),
        settings.lodPatterns);

    settings.hdriPath = store.value(QStringLiteral("preview/hdriPath"), QString()).toString();

    // Text that is not a number converts to 0, which the lower bound below raises to 5.
    const qint64 thresholdMb =
        store.value(QStringLiteral("preview/autoLoadThresholdMb"), settings.autoLoadThresholdBytes / kMiB)
            .toLongLong();
    // The limits are applied before multiplying, so a huge stored number cannot overflow: 3 gives
    // 5 MiB, 250 gives 100 MiB.
    settings.autoLoadThresholdBytes = thresholdMb <= kMinAutoLoadMb
        ? kMinAutoLoadMb * kMiB
        : qMin(thresholdMb, kMaxAutoLoadMb) * kMiB;

    settings.rescanOnOpen = store.value(QStringLiteral("ui/rescanOnOpen"), false).toBool();

    const QString shortcut = normalizedQuickSearchShortcut(
        store.value(QStringLiteral("ui/quickSearchShortcut"), defaultQuickSearchShortcut())
            .toString());
    settings.quickSearchShortcut = shortcut.isEmpty() ? defaultQuickSearchShortcut() : shortcut;

    settings.defaultDownloadLocation =
        store.value(QStringLiteral("online/defaultDownloadLocation"), defaultDownloadLocation())
            .toString();
    settings.preferredImageFormat = restrictedImageFormat(
        store.value(QStringLiteral("online/preferredImageFormat"), QStringLiteral("jpg"))
            .toString());
    return settings;
}

bool AppSettings::save(const Settings &settings, QString *error)
{
    QSettings store;
    // Nothing is removed from the store: the key of a channel absent from this map keeps its old
    // value.
    for (auto it = settings.channelAliases.cbegin(); it != settings.channelAliases.cend(); ++it)
        store.setValue(channelKey(it.key()), it.value());
    store.setValue(QStringLiteral("analysis/previews"), settings.previewNames);
    for (auto it = settings.packedMaps.cbegin(); it != settings.packedMaps.cend(); ++it) {
        const QString prefix = packedPrefix(it.key());
        store.setValue(prefix + QStringLiteral("/aliases"), it.value().aliases);
        store.setValue(prefix + QStringLiteral("/red"), it.value().red);
        store.setValue(prefix + QStringLiteral("/green"), it.value().green);
        store.setValue(prefix + QStringLiteral("/blue"), it.value().blue);
    }
    store.setValue(QStringLiteral("analysis/meshExtensions"), settings.meshExtensions);
    store.setValue(QStringLiteral("analysis/imageExtensions"), settings.imageExtensions);
    store.setValue(QStringLiteral("analysis/lodPatterns"), settings.lodPatterns);
    store.setValue(QStringLiteral("preview/hdriPath"), settings.hdriPath);
    // The division drops part units: 7864320 bytes (7.5 MiB) is stored as 7. The range is not
    // enforced here but at the next load.
    store.setValue(QStringLiteral("preview/autoLoadThresholdMb"),
                   qint64(settings.autoLoadThresholdBytes / kMiB));
    store.setValue(QStringLiteral("ui/rescanOnOpen"), settings.rescanOnOpen);
    // An unusable shortcut is replaced by the default without an error; a caller that wants to
    // tell the user must test it beforehand.
    const QString shortcut = normalizedQuickSearchShortcut(settings.quickSearchShortcut);
    store.setValue(QStringLiteral("ui/quickSearchShortcut"),
                   shortcut.isEmpty() ? defaultQuickSearchShortcut() : shortcut);
    store.setValue(QStringLiteral("online/defaultDownloadLocation"),
                   settings.defaultDownloadLocation);
    store.setValue(QStringLiteral("online/preferredImageFormat"),
                   restrictedImageFormat(settings.preferredImageFormat));
    return written(store, error);
}

bool AppSettings::written(QSettings &store, QString *error)
{
    // QSettings may otherwise delay its writing, and status() would not yet reflect a failure.
    store.sync();
    // The store may say nothing of a write the disk cut short: what it left
    // must at least be whole lines.
    bool whole = store.status() == QSettings::NoError;
    if (whole && store.format() == QSettings::NativeFormat) {
        QFile file(store.fileName());
        if (file.open(QIODevice::ReadOnly)) {
            const qint64 size = file.size();
            char last = 0;
            // The size test must come first, as seek would get -1 for an empty file, which counts
            // as a failure. A file cut off in mid-line lacks the final newline.
            whole = size > 0 && file.seek(size - 1) && file.getChar(&last) && last == '\n';
        } else {
            whole = false;
        }
    }
    // On success `error` is left untouched.
    if (whole)
        return true;
    const QString folder = QFileInfo(store.fileName()).absolutePath();
    const QStorageInfo disk(folder);
    // The validity test matters: an unknown volume reports -1 bytes, which would pass for a full
    // disk. With 500 KB free the message blames the disk, with 2 MiB free it just names the file.
    const QString text = disk.isValid() && disk.bytesAvailable() < kFullDiskBytes
                             ? QStringLiteral("The settings could not be saved: the disk holding %1 "
                                              "is full.")
                                   .arg(QDir::toNativeSeparators(folder))
                             : QStringLiteral("The settings could not be saved to %1.")
                                   .arg(QDir::toNativeSeparators(store.fileName()));
    qWarning().noquote() << text;
    if (error)
        *error = text;
    return false;
}

// Must itself pass normalizedQuickSearchShortcut, since load and save fall back to it without
// checking.
QString AppSettings::defaultQuickSearchShortcut()
{
    return QStringLiteral("Meta+Alt+Space");
}

QString AppSettings::normalizedQuickSearchShortcut(const QString &text)
{
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // Empty text has no combination and "Ctrl+K, Ctrl+S" has two; both are refused.
    if (sequence.count() != 1)
        return QString();
    const QKeyCombination combination = sequence[0];
    const Qt::Key key = combination.key();
    if (key == Qt::Key_unknown || key == 0)
        return QString();
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    // Shift alone is not enough: "Shift+A" is refused, "Ctrl+Shift+A" accepted.
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return QString();
    // Writing the parsed keys out again gives different spellings one form: "alt+ctrl+k" becomes
    // "Ctrl+Alt+K".
    return QKeySequence(combination).toString(QKeySequence::PortableText);
}

bool AppSettings::isValidQuickSearchShortcut(const QString &text)
{
    // Uses the same test as save, so a shortcut reported valid here is not replaced by the default
    // there.
    return !normalizedQuickSearchShortcut(text).isEmpty();
}

QString AppSettings::quickSearchShortcutDisplayName(const QString &text)
{
    const QString normalized = normalizedQuickSearchShortcut(text);
    if (normalized.isEmpty())
        return QString();
    // Native text varies with platform and language, so it is for display; the stored form stays
    // portable.
    return QKeySequence::fromString(normalized, QKeySequence::PortableText)
        .toString(QKeySequence::NativeText);
}
