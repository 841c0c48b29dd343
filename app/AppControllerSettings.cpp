/*
 * Keeps the user's layout preferences and the analyzer, preview and start-up settings, and handles
 * saving, restoring and cancelling them. Layout values are clamped and written to QSettings as
 * soon as they change, while the setters for m_settings change memory only, until saveSettings
 * hands the record to AppSettings. beginSettingsEdit takes a copy that cancelSettingsEdit puts
 * back, telling the download, provider and shortcut services again about values that differ. A new
 * HDRI path starts an asynchronous load, and only the answer to the newest check is taken.
 */
#include "app/AppController.h"

#include "library/AppSettings.h"
#include "library/AssetAnalyzer.h"
#include "preview/viewport/PreviewEnvironmentStore.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace {

const QString kInspectorWidthKey = QStringLiteral("ui/inspectorWidth");
// Marks that the one-time change of the default width has been made.
const QString kInspectorMigratedKey = QStringLiteral("ui/inspectorWidthDefaultMigrated");
const QString kSidebarCollapsedKey = QStringLiteral("ui/sidebarCollapsed");
const QString kGridCardWidthKey = QStringLiteral("ui/gridCardWidth");

// Both stored and newly set widths are clamped to these limits, so the members stay within them.
constexpr int kInspectorWidthMin = 280;
constexpr int kInspectorWidthMax = 560;
constexpr int kInspectorWidthDefault = 442;
constexpr int kGridCardWidthMin = 140;
constexpr int kGridCardWidthMax = 320;
constexpr int kGridCardWidthDefault = 188;
constexpr int kThresholdMinMb = 5;
constexpr int kThresholdMaxMb = 50;
constexpr qint64 kBytesPerMb = 1048576;

// A hand-edited or foreign store may hold any type: what is not a number
// reads as the default.
int readInt(const QSettings &store, const QString &key, int fallback)
{
    const QVariant value = store.value(key);
    if (!value.isValid())
        return fallback;
    // A text store returns numbers as strings: "300" converts to 300, while "wide" leaves ok false
    // and gives the fallback.
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? number : fallback;
}

bool readBool(const QSettings &store, const QString &key, bool fallback)
{
    const QVariant value = store.value(key);
    if (!value.isValid())
        return fallback;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Text stores return booleans as words. QVariant's own conversion would take nearly any
    // non-empty string as true, so only the known words count and anything else gives the
    // fallback.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

void writeKey(const QString &key, const QVariant &value)
{
    QSettings store;
    store.setValue(key, value);
}

} // namespace

// Sets the members without emitting change signals, so a view that has already read them will not
// hear of the new values.
void AppController::readLayoutPreferences()
{
    QSettings store;
    // Earlier builds stored 280 or 340 as their default width; those users
    // get the current default once, a width they chose themselves stays.
    if (!readBool(store, kInspectorMigratedKey, false)) {
        // The fallback 0 matches neither old default, so a missing width is not written here.
        const int stored = readInt(store, kInspectorWidthKey, 0);
        if (stored == 280 || stored == 340)
            store.setValue(kInspectorWidthKey, kInspectorWidthDefault);
        // Set even when no width was replaced. Otherwise a user who later picks 340 would be moved
        // to 442 at the next start.
        store.setValue(kInspectorMigratedKey, true);
    }
    // A stored 900 is used as 560; the store itself is not corrected.
    m_inspectorWidth = std::clamp(readInt(store, kInspectorWidthKey, kInspectorWidthDefault),
                                  kInspectorWidthMin, kInspectorWidthMax);
    m_sidebarCollapsed = readBool(store, kSidebarCollapsedKey, false);
    m_gridCardWidth = std::clamp(readInt(store, kGridCardWidthKey, kGridCardWidthDefault),
                                 kGridCardWidthMin, kGridCardWidthMax);
}

void AppController::setInspectorWidth(int width)
{
    // Clamped before the comparison: at 560, a request for 700 becomes 560 again and neither
    // writes nor signals.
    width = std::clamp(width, kInspectorWidthMin, kInspectorWidthMax);
    if (width == m_inspectorWidth)
        return;
    m_inspectorWidth = width;
    writeKey(kInspectorWidthKey, width);
    emit inspectorWidthChanged();
}

void AppController::setSidebarCollapsed(bool collapsed)
{
    if (collapsed == m_sidebarCollapsed)
        return;
    m_sidebarCollapsed = collapsed;
    writeKey(kSidebarCollapsedKey, collapsed);
    emit sidebarCollapsedChanged();
}

// Stored at once, even during a settings edit, which is why cancelSettingsEdit has to set the old
// width back through this setter.
void AppController::setGridCardWidth(int width)
{
    width = std::clamp(width, kGridCardWidthMin, kGridCardWidthMax);
    if (width == m_gridCardWidth)
        return;
    m_gridCardWidth = width;
    writeKey(kGridCardWidthKey, width);
    emit gridCardWidthChanged();
}

// Splits a comma list into trimmed names without repeats, ignoring case. The first spelling and
// the order are kept: "Normal, nrm,,NORMAL" gives Normal and nrm.
QStringList AppController::parseAliases(const QString &text)
{
    QStringList aliases;
    const QStringList pieces = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        const QString alias = piece.trimmed();
        // A piece of blanks only passes the split's empty check and is caught here after trimming.
        if (alias.isEmpty() || aliases.contains(alias, Qt::CaseInsensitive))
            continue;
        aliases.append(alias);
    }
    return aliases;
}

QString AppController::channelAliasesText(const QString &channel) const
{
    return m_settings.channelAliases.value(channel).join(QStringLiteral(", "));
}

void AppController::setChannelAliasesText(const QString &channel, const QString &text)
{
    const auto it = m_settings.channelAliases.find(channel);
    // Only channels already in the settings can be edited; an unknown name is ignored and no entry
    // is made for it.
    if (it == m_settings.channelAliases.end())
        return;
    it.value() = parseAliases(text);
    emit settingsChanged();
}

QString AppController::previewAliasesText() const
{
    return m_settings.previewNames.join(QStringLiteral(", "));
}

void AppController::setPreviewAliasesText(const QString &text)
{
    m_settings.previewNames = parseAliases(text);
    emit settingsChanged();
}

// Writes the form setPackedMappingText reads back: aliases, a bar, then the red, green and blue
// names, as in "orm, mask | ao, rough, metal".
QString AppController::packedMappingText(const QString &mapping) const
{
    const PackedMapRule rule = m_settings.packedMaps.value(mapping);
    return rule.aliases.join(QStringLiteral(", ")) + QStringLiteral(" | ") + rule.red
        + QStringLiteral(", ") + rule.green + QStringLiteral(", ") + rule.blue;
}

void AppController::setPackedMappingText(const QString &mapping, const QString &text)
{
    const auto it = m_settings.packedMaps.find(mapping);
    if (it == m_settings.packedMaps.end())
        return;
    const QStringList parts = text.split(QLatin1Char('|'));
    // Starts from the stored rule, so whatever the text does not supply is kept. "orm | ao, rough"
    // replaces the aliases but names two channels, so the old three remain; a text without a bar
    // changes the aliases alone.
    PackedMapRule rule = it.value();
    rule.aliases = parseAliases(parts.value(0));
    // A channel part that is not exactly three names keeps the old channels.
    if (parts.size() > 1) {
        const QStringList channels = parts.at(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (channels.size() == 3) {
            rule.red = channels.at(0).trimmed();
            rule.green = channels.at(1).trimmed();
            rule.blue = channels.at(2).trimmed();
        }
    }
    it.value() = rule;
    emit settingsChanged();
}

QString AppController::hdriPathFromText(const QString &text) const
{
    QString path = text.trimmed();
    // A local file's URL (a file chooser's answer, or one pasted) is kept as
    // the path it names.
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(path);
        if (url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty())
            path = url.toLocalFile();
    }
    // As a shell reads it: "~" alone or before a slash is the home folder.
    if (path == QLatin1String("~"))
        path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    return path;
}

void AppController::setHdriPath(const QString &path)
{
    const QString normalized = hdriPathFromText(path);
    // Compared after normalizing, so the same file written as a URL or with "~" starts no new
    // check.
    if (normalized == m_settings.hdriPath)
        return;
    m_settings.hdriPath = normalized;
    emit hdriPathChanged();
    emit settingsChanged();
    checkHdriPath();
}

void AppController::checkHdriPath()
{
    PreviewEnvironmentStore &store = PreviewEnvironmentStore::shared();
    // Only the newest path is waited for; an older one nobody else asked for
    // is not loaded.
    store.withdraw(this);
    // Counted up for an empty path too, so the answer to an earlier check no longer matches and is
    // ignored.
    const quint64 check = ++m_hdriChecks;
    setHdriError(QString());
    const QString path = m_settings.hdriPath;
    m_hdriChecking = !path.isEmpty();
    if (!m_hdriChecking) {
        m_hdriErrorToStatus = false;
        return;
    }
    // The same load the previews ask for: it is done once for both.
    store.request(path, this, [this, check](const PreviewEnvironmentStore::Result &result) {
        if (check != m_hdriChecks)
            return;
        // Must be lowered before tellHdriError, which stays silent while a check is running.
        m_hdriChecking = false;
        setHdriError(result.error);
        tellHdriError();
    });
}

void AppController::setHdriError(const QString &error)
{
    if (error == m_hdriError)
        return;
    m_hdriError = error;
    emit hdriErrorChanged();
}

// Reports a failure once per save. saveSettings raises the flag and calls this; if the load is
// still running, its callback calls again. The flag is dropped even when there is no error, so a
// later path change is not reported in the status by itself.
void AppController::tellHdriError()
{
    if (!m_hdriErrorToStatus || m_hdriChecking)
        return;
    m_hdriErrorToStatus = false;
    if (!m_hdriError.isEmpty())
        setStatus(m_hdriError, StatusKind::Failure);
}

int AppController::previewAutoLoadThresholdMb() const
{
    // Whole megabytes, rounded down. A stored value outside 5 to 50 is only shown clamped, not
    // changed.
    const qint64 mb = m_settings.autoLoadThresholdBytes / kBytesPerMb;
    return int(std::clamp<qint64>(mb, kThresholdMinMb, kThresholdMaxMb));
}

void AppController::setPreviewAutoLoadThresholdMb(int mb)
{
    // A request for 80 is held to 50 and stored as 52428800 bytes.
    const qint64 bytes = qint64(std::clamp(mb, kThresholdMinMb, kThresholdMaxMb)) * kBytesPerMb;
    if (bytes == m_settings.autoLoadThresholdBytes)
        return;
    m_settings.autoLoadThresholdBytes = bytes;
    emit settingsChanged();
    // The selected asset's details say whether its preview loads by itself.
    if (m_selectedAssetId != 0)
        selectAsset(m_selectedAssetId);
}

void AppController::setRescanOnOpen(bool enabled)
{
    if (enabled == m_settings.rescanOnOpen)
        return;
    m_settings.rescanOnOpen = enabled;
    emit rescanOnOpenChanged();
}

void AppController::saveSettings()
{
    // The copy is dropped before the save is tried, so a later cancel does nothing, even if
    // writing failed.
    m_settingsBeforeEdit.reset();
    QString error;
    const bool saved = AppSettings::save(m_settings, &error);
    emit settingsChanged();
    // The changes hold for this run either way; the user must know they
    // will not come back at the next start.
    setStatus(saved ? QStringLiteral("Settings saved.")
                    : error + QStringLiteral(" The changes hold until the application quits."),
              saved ? StatusKind::Routine : StatusKind::Failure);
    // A saved HDRI path that cannot light the previews is said, now or when
    // its look answers.
    m_hdriErrorToStatus = !m_settings.hdriPath.isEmpty();
    // Called after the save message, so an HDRI failure already known replaces it in the status.
    tellHdriError();
}

void AppController::restoreDefaultSettings()
{
    // Both are read before the record is replaced: the rescan choice is carried over, the old path
    // only shows whether the HDRI must be checked again.
    const bool rescanOnOpen = m_settings.rescanOnOpen;
    const QString hdriPath = m_settings.hdriPath;

    m_settings = AssetAnalyzer::defaultSettings();
    m_settings.rescanOnOpen = rescanOnOpen;
    m_settings.defaultDownloadLocation = defaultDownloadRoot();
    m_settings.preferredImageFormat = QStringLiteral("jpg");
    // These services are told directly, since replacing the record does not reach them. Nothing is
    // saved here, and the copy from beginSettingsEdit is untouched, so a cancel can still undo the
    // restore.
    m_downloads.setDownloadRoot(m_settings.defaultDownloadLocation);
    m_polyHaven.setPreferredImageFormat(m_settings.preferredImageFormat);
    m_ambientCg.setPreferredImageFormat(m_settings.preferredImageFormat);
    setQuickSearchShortcut(m_settings.quickSearchShortcut);

    if (m_settings.hdriPath != hdriPath) {
        emit hdriPathChanged();
        checkHdriPath();
    }
    emit settingsChanged();
    setStatus(QStringLiteral("Default analyzer settings restored."));
}

void AppController::beginSettingsEdit()
{
    m_settingsBeforeEdit = m_settings;
    // The card width is not part of m_settings and needs its own copy.
    m_gridCardWidthBeforeEdit = m_gridCardWidth;
}

void AppController::cancelSettingsEdit()
{
    if (!m_settingsBeforeEdit)
        return;
    // Copied out first, because the reset on the next line destroys the held value.
    const Settings kept = *m_settingsBeforeEdit;
    m_settingsBeforeEdit.reset();
    setGridCardWidth(m_gridCardWidthBeforeEdit);

    const Settings edited = m_settings;
    // Put back before any service or signal is reached, so that slots reading the settings see the
    // kept values.
    m_settings = kept;
    if (edited.defaultDownloadLocation != kept.defaultDownloadLocation)
        m_downloads.setDownloadRoot(kept.defaultDownloadLocation);
    if (edited.preferredImageFormat != kept.preferredImageFormat) {
        m_polyHaven.setPreferredImageFormat(kept.preferredImageFormat);
        m_ambientCg.setPreferredImageFormat(kept.preferredImageFormat);
    }
    // The service may hold a shortcut the record never took (one refused or
    // without a backend): it goes back to the kept one as well.
    if (m_hotkeyService.shortcut() != kept.quickSearchShortcut
        || edited.quickSearchShortcut != kept.quickSearchShortcut)
        setQuickSearchShortcut(kept.quickSearchShortcut);
    if (edited.hdriPath != kept.hdriPath) {
        emit hdriPathChanged();
        checkHdriPath();
    }
    if (edited.rescanOnOpen != kept.rescanOnOpen)
        emit rescanOnOpenChanged();
    // Nothing in the record differed, though the card width or the service's shortcut may still
    // have been put back above.
    if (edited == m_settings)
        return;
    emit settingsChanged();
    // As in setPreviewAutoLoadThresholdMb, the selected asset's details depend on the threshold
    // and are built again.
    if (edited.autoLoadThresholdBytes != kept.autoLoadThresholdBytes && m_selectedAssetId != 0)
        selectAsset(m_selectedAssetId);
}
