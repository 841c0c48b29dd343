#include "library/AssetAnalyzer.h"

#include "library/ImageResolutionCache.h"
#include "library/MapWordReader.h"
#include "library/Taxonomy.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QImageReader>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace {

const QString kHdri = QStringLiteral("HDRI");
const QString kMesh = QStringLiteral("Mesh");
const QString kTexture = QStringLiteral("Texture");
const QString kArchive = QStringLiteral("Archive");
const QString kMaterial = QStringLiteral("Material");

bool isSeparator(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return !((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'));
    return !c.isLetterOrNumber();
}

bool isUpperLetter(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u >= 'A' && u <= 'Z';
    return c.category() == QChar::Letter_Uppercase;
}

bool isLowerLetter(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u >= 'a' && u <= 'z';
    return c.category() == QChar::Letter_Lowercase;
}

// Simple (one-to-one) lower-case mapping of one BMP character. QChar::toLower
// leaves U+0130 (capital I with dot above) unchanged because its full mapping
// has two characters; its simple mapping is "i". Supplementary characters
// have no such special case.
QChar lowerChar(QChar c)
{
    return c.unicode() == 0x0130 ? QChar(u'i') : c.toLower();
}

// Simple (one-to-one) case mapping per code point, so keys never change length
// the way QString::toLower's special casing can.
QString simpleLower(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(c, text.at(i + 1)));
            result.append(QChar::highSurrogate(lower));
            result.append(QChar::lowSurrogate(lower));
            ++i;
        } else {
            result.append(lowerChar(c));
        }
    }
    return result;
}

// Base-10 signed 64-bit integer of ASCII digits; empty text and overflow do not parse.
bool parseInteger(QStringView text, qint64 *value)
{
    if (text.isEmpty())
        return false;
    qint64 result = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < '0' || u > '9')
            return false;
        const int digit = u - '0';
        if (result > (std::numeric_limits<qint64>::max() - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

bool isInteger(QStringView text)
{
    qint64 ignored = 0;
    return parseInteger(text, &ignored);
}

const QHash<QString, QString> &channelLabels()
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("base_color"), QStringLiteral("Base Color")},
        {QStringLiteral("roughness"), QStringLiteral("Roughness")},
        {QStringLiteral("metallic"), QStringLiteral("Metallic")},
        {QStringLiteral("normal"), QStringLiteral("Normal")},
        {QStringLiteral("ambient_occlusion"), QStringLiteral("Ambient Occlusion")},
        {QStringLiteral("height"), QStringLiteral("Height")},
        {QStringLiteral("opacity"), QStringLiteral("Opacity")},
        {QStringLiteral("emissive"), QStringLiteral("Emissive")},
        {QStringLiteral("specular"), QStringLiteral("Specular")},
        {QStringLiteral("glossiness"), QStringLiteral("Glossiness")},
    };
    return labels;
}

const QHash<QString, QString> &resolutionLabels()
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("1k"), QStringLiteral("1k")},   {QStringLiteral("1024"), QStringLiteral("1k")},
        {QStringLiteral("2k"), QStringLiteral("2k")},   {QStringLiteral("2048"), QStringLiteral("2k")},
        {QStringLiteral("4k"), QStringLiteral("4k")},   {QStringLiteral("4096"), QStringLiteral("4k")},
        {QStringLiteral("8k"), QStringLiteral("8k")},   {QStringLiteral("8192"), QStringLiteral("8k")},
        {QStringLiteral("16k"), QStringLiteral("16k")},
    };
    return labels;
}

// One name's tokens and which of them a rule has taken.
struct NameTokens
{
    QStringList tokens;
    QVarLengthArray<bool, 32> taken = QVarLengthArray<bool, 32>(tokens.size(), false);

    void consume(qsizetype index) { taken[index] = true; }
    void consumeAll() { std::fill(taken.begin(), taken.end(), true); }
};

bool isResolutionWord(const QString &token)
{
    return resolutionLabels().contains(token);
}

// The record's fields for the word that says what the image is.
void takeMapWord(const MapWordReader::Reading &word, const Settings &settings, IndexedFile *result)
{
    switch (word.kind) {
    case MapWordReader::Kind::Packed: {
        const PackedMapRule &rule = settings.packedMaps.value(word.key);
        result->packed = word.key;
        result->packedChannels = QStringLiteral("R: %1 \u00B7 G: %2 \u00B7 B: %3")
                                     .arg(AssetAnalyzer::channelLabel(rule.red),
                                          AssetAnalyzer::channelLabel(rule.green),
                                          AssetAnalyzer::channelLabel(rule.blue));
        break;
    }
    case MapWordReader::Kind::Channel:
        result->channel = AssetAnalyzer::channelLabel(word.key);
        result->alias = word.alias;
        break;
    case MapWordReader::Kind::Preview:
        result->previewAlias = word.alias;
        break;
    case MapWordReader::Kind::UnnamedMap:
    case MapWordReader::Kind::None:
        break;
    }
}

// The normal-map convention that the `count` tokens from `first` name, if
// they name one: "gl", "dx", "opengl", "directx", and "OpenGL" and "DirectX"
// as the tokeniser splits them.
QString conventionOf(const QStringList &tokens, qsizetype first, qsizetype count)
{
    if (first < 0 || first + count > tokens.size())
        return {};
    const QString &a = tokens.at(first);
    if (count == 1) {
        if (a == QLatin1String("gl") || a == QLatin1String("opengl"))
            return QStringLiteral("GL");
        if (a == QLatin1String("dx") || a == QLatin1String("directx"))
            return QStringLiteral("DX");
        return {};
    }
    const QString &b = tokens.at(first + 1);
    if (a == QLatin1String("open") && b == QLatin1String("gl"))
        return QStringLiteral("GL");
    if (a == QLatin1String("direct") && b == QLatin1String("x"))
        return QStringLiteral("DX");
    return {};
}

// A normal map's convention: in its alias ("nor_gl", "NormalDX"), else in a
// word right before or after the alias's tokens, which the key then loses.
void readNormalConvention(const QList<int> &wordIndices, NameTokens *name, IndexedFile *result)
{
    const QString joined = AssetAnalyzer::tokens(result->alias).join(QString());
    if (joined.endsWith(QLatin1String("dx"))) {
        result->normalVariant = QStringLiteral("DX");
        return;
    }
    if (joined.endsWith(QLatin1String("gl"))) {
        result->normalVariant = QStringLiteral("GL");
        return;
    }
    const auto take = [name, result](qsizetype first, qsizetype count) {
        const QString convention = conventionOf(name->tokens, first, count);
        if (convention.isEmpty())
            return false;
        result->normalVariant = convention;
        for (qsizetype i = first; i < first + count; ++i)
            name->consume(i);
        return true;
    };
    // A later finding overwrites an earlier one.
    for (int k : wordIndices) {
        if (!take(k - 1, 1))
            take(k - 2, 2);
        if (!take(k + 1, 1))
            take(k + 1, 2);
    }
}

bool isTileNumber(const QString &token, qint64 *number)
{
    return parseInteger(token, number) && *number >= 1001 && *number <= 1999;
}

// Which of a name's numbers from 1001 to 1999 are UDIM tiles.
enum class TileWords { All, LastOnly, None };

// Words that say which copy of a map or mesh a file is: level of detail,
// UDIM tile, resolution with the format word a package writes after it
// ("1K-PNG"), where `resolutions` says the file's kind has them. A later
// token overwrites `lod` and `udim`.
void readVersionWords(TileWords tiles, bool resolutions, NameTokens *name, IndexedFile *result)
{
    const QStringList &tokens = name->tokens;
    qsizetype lastTile = -1;
    if (tiles == TileWords::LastOnly) {
        qint64 number = 0;
        for (qsizetype i = tokens.size() - 1; i >= 0 && lastTile < 0; --i) {
            if (isTileNumber(tokens.at(i), &number))
                lastTile = i;
        }
    }
    for (int i = 0; i < tokens.size(); ++i) {
        const QString &token = tokens.at(i);
        qint64 number = 0;
        if (token.startsWith(QLatin1String("lod"))
            && parseInteger(QStringView(token).mid(3), &number)) {
            result->lod = number;
            name->consume(i);
        } else if (token == QLatin1String("lod") && i + 1 < tokens.size()
                   && parseInteger(tokens.at(i + 1), &number)) {
            result->lod = number;
            name->consume(i);
            name->consume(i + 1);
        }
        if ((tiles == TileWords::All || (tiles == TileWords::LastOnly && i == lastTile))
            && isTileNumber(token, &number)) {
            result->udim = number;
            name->consume(i);
        }
        if (resolutions && isResolutionWord(token)) {
            name->consume(i);
            if (i + 1 < tokens.size() && MapWordReader::isFormatWord(tokens.at(i + 1)))
                name->consume(i + 1);
        }
    }
}

// Whether an image is named as the picture of its folder: its name is the
// folder's ("Wood/wood.jpg"), or the folder's less the resolution and format
// words of a package ("Bricks059_1K-PNG/Bricks059.png").
bool namedLikeItsFolder(const QString &baseName, const QStringList &nameTokens,
                        QStringView folderName)
{
    if (folderName.isEmpty())
        return false;
    if (folderName.compare(baseName, Qt::CaseInsensitive) == 0)
        return true;
    const QStringList folderTokens = AssetAnalyzer::tokens(folderName.toString());
    QStringList kept;
    for (qsizetype i = 0; i < folderTokens.size(); ++i) {
        if (isResolutionWord(folderTokens.at(i))) {
            if (i + 1 < folderTokens.size() && MapWordReader::isFormatWord(folderTokens.at(i + 1)))
                ++i;
            continue;
        }
        kept.append(folderTokens.at(i));
    }
    return kept.size() < folderTokens.size() && !kept.isEmpty() && kept == nameTokens;
}

// "Material_01": a material's numbered preview picture.
bool isMaterialNumberName(const QStringList &nameTokens)
{
    return nameTokens.size() == 2 && nameTokens.at(0) == QLatin1String("material")
           && isInteger(nameTokens.at(1));
}

// A UDIM tile is a texture's: the number in a mesh's, material's, archive's
// or environment's name is its own ("rock_1001.obj", "prop_01001.fbx"), and
// so is the number of a material's numbered preview ("Material_1001.png").
TileWords tileWordsOf(const QString &type, const QStringList &nameTokens)
{
    return type == kTexture && !isMaterialNumberName(nameTokens) ? TileWords::All
                                                                 : TileWords::None;
}

// A resolution word says which copy of a picture a file is (a map's, an
// environment's, and a package's material or archive named after its
// maps). In a mesh's name it is the name's own ("prop_2048.fbx" beside
// "prop.fbx" is another mesh).
bool readsResolutions(const QString &type)
{
    return type != kMesh;
}

// The folder, "|" and the words left of the name (its whole base name when
// none is).
QString assetKeyOf(const QString &folder, const QString &baseName, const QStringList &remaining)
{
    // Files of one folder come one after another: its lower-cased path is
    // made once per folder and thread, not once per file.
    thread_local QString lastFolder;
    thread_local QString lastFolderLowered;
    if (!lastFolder.isSharedWith(folder) && lastFolder != folder) {
        lastFolder = folder;
        lastFolderLowered = simpleLower(folder);
    }
    return lastFolderLowered + QLatin1Char('|')
           + (remaining.isEmpty() ? simpleLower(baseName) : remaining.join(QLatin1Char('_')));
}

// The parts of the settings that analysis needs in prepared form. Building
// them costs far more than analysing one name, and a scan analyses thousands
// of files with one settings value, so each thread keeps the last one.
struct PreparedRules
{
    Settings settings;
    QString signature;
    MapWordReader words;
};

const PreparedRules &preparedRules(const Settings &settings)
{
    thread_local std::optional<PreparedRules> cache;
    if (cache && cache->settings == settings)
        return *cache;
    cache.reset();
    cache.emplace(PreparedRules{settings, AssetAnalyzer::settingsSignature(settings),
                                MapWordReader(settings)});
    return *cache;
}

int hdriExtensionRank(const QString &extension)
{
    if (extension == QLatin1String("hdr"))
        return 0;
    if (extension == QLatin1String("exr"))
        return 1;
    return 2;
}

int hdriResolutionRank(const IndexedFile &file)
{
    int rank = 0;
    for (const QString &label : AssetAnalyzer::resolutionTokens(file.name)) {
        if (label == QLatin1String("16k"))
            rank = std::max(rank, 16);
        else if (label == QLatin1String("8k"))
            rank = std::max(rank, 8);
        else if (label == QLatin1String("4k"))
            rank = std::max(rank, 4);
        else if (label == QLatin1String("2k"))
            rank = std::max(rank, 2);
        else if (label == QLatin1String("1k"))
            rank = std::max(rank, 1);
    }
    return rank;
}

} // namespace

Settings AssetAnalyzer::defaultSettings()
{
    Settings settings;
    QMap<QString, QStringList> &channels = settings.channelAliases;
    channels.insert(QStringLiteral("base_color"),
                    {QStringLiteral("basecolor"), QStringLiteral("base_color"),
                     QStringLiteral("albedo"), QStringLiteral("diffuse"), QStringLiteral("diff"),
                     QStringLiteral("dif"), QStringLiteral("color"), QStringLiteral("col")});
    channels.insert(QStringLiteral("roughness"),
                    {QStringLiteral("roughness"), QStringLiteral("rough"), QStringLiteral("rgh")});
    channels.insert(QStringLiteral("metallic"),
                    {QStringLiteral("metallic"), QStringLiteral("metalness"),
                     QStringLiteral("metal"), QStringLiteral("met")});
    channels.insert(QStringLiteral("normal"),
                    {QStringLiteral("normal"), QStringLiteral("normalgl"),
                     QStringLiteral("normaldx"), QStringLiteral("normal_gl"),
                     QStringLiteral("normal_dx"), QStringLiteral("nor"), QStringLiteral("nor_gl"),
                     QStringLiteral("nor_dx"), QStringLiteral("nrm")});
    channels.insert(QStringLiteral("ambient_occlusion"),
                    {QStringLiteral("ambientocclusion"), QStringLiteral("ambient_occlusion"),
                     QStringLiteral("occlusion"), QStringLiteral("ao")});
    channels.insert(QStringLiteral("height"),
                    {QStringLiteral("height"), QStringLiteral("displacement"),
                     QStringLiteral("displacementmap"), QStringLiteral("disp")});
    channels.insert(QStringLiteral("opacity"),
                    {QStringLiteral("opacity"), QStringLiteral("alpha"),
                     QStringLiteral("transparency"), QStringLiteral("transparent"),
                     QStringLiteral("mask")});
    channels.insert(QStringLiteral("emissive"),
                    {QStringLiteral("emissive"), QStringLiteral("emission"),
                     QStringLiteral("emit")});
    channels.insert(QStringLiteral("specular"),
                    {QStringLiteral("specular"), QStringLiteral("spec")});
    channels.insert(QStringLiteral("glossiness"),
                    {QStringLiteral("glossiness"), QStringLiteral("gloss")});

    const QString ao = QStringLiteral("ambient_occlusion");
    const QString roughness = QStringLiteral("roughness");
    const QString metallic = QStringLiteral("metallic");
    settings.packedMaps.insert(QStringLiteral("ARM"),
                               PackedMapRule{{QStringLiteral("arm")}, ao, roughness, metallic});
    settings.packedMaps.insert(QStringLiteral("ORM"),
                               PackedMapRule{{QStringLiteral("orm")}, ao, roughness, metallic});
    settings.packedMaps.insert(QStringLiteral("RMA"),
                               PackedMapRule{{QStringLiteral("rma")}, roughness, metallic, ao});
    settings.packedMaps.insert(QStringLiteral("MRA"),
                               PackedMapRule{{QStringLiteral("mra")}, metallic, roughness, ao});
    return settings;
}

QStringList AssetAnalyzer::tokens(const QString &text)
{
    // Lower-case once into one buffer and cut the tokens out of it: this runs
    // for every name of a 100,000-asset library, so no per-character appends.
    QString lowered(text.size(), Qt::Uninitialized);
    QStringList result;
    qsizetype start = -1;
    QChar previous;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (isSeparator(c)) {
            if (start >= 0)
                result.append(lowered.mid(start, i - start));
            start = -1;
            continue;
        }
        if (start >= 0 && isUpperLetter(c) && isLowerLetter(previous)) {
            result.append(lowered.mid(start, i - start));
            start = i;
        }
        if (start < 0)
            start = i;
        lowered[i] = lowerChar(c);
        previous = c;
    }
    if (start >= 0)
        result.append(lowered.mid(start, text.size() - start));
    return result;
}

IndexedFile AssetAnalyzer::analyze(const QFileInfo &file, const Settings &settings)
{
    const QDateTime modified = file.lastModified();
    return analyze(file, file.size(), modified.isValid() ? modified.toMSecsSinceEpoch() : 0,
                   settings);
}

IndexedFile AssetAnalyzer::analyze(const QFileInfo &file, qint64 size, qint64 modified,
                                   const Settings &settings)
{
    return analyzeName(file.absoluteFilePath(), file.fileName(), file.absolutePath(), size,
                       modified, settings);
}

IndexedFile AssetAnalyzer::analyze(const QString &path, const QString &folder, qint64 size,
                                   qint64 modified, const Settings &settings)
{
    return analyzeName(path, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), folder, size,
                       modified, settings);
}

namespace {

// One file's reading, with the numbers of its name that `tiles` says are
// UDIM tiles read so where the file may have tiles at all.
IndexedFile readName(const QString &path, const QString &name, const QString &folder,
                     qint64 size, qint64 modified, const Settings &settings, TileWords tiles)
{
    IndexedFile result;
    result.path = path;
    result.name = name;
    result.folder = folder;
    // The suffix is what follows the name's last dot, the base name what
    // precedes it.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    result.extension = simpleLower(dot < 0 ? QString() : name.mid(dot + 1));
    result.size = size;
    result.modified = modified;

    // An environment image is recognised by any ancestor folder named like
    // one; the word holds no separator, so searching the whole folder path
    // finds exactly the folders whose name contains it.
    bool hdri = false;
    if (result.extension == QLatin1String("hdr") || result.extension == QLatin1String("exr")
        || result.extension == QLatin1String("png"))
        hdri = result.folder.contains(QLatin1String("hdri"), Qt::CaseInsensitive);
    if (hdri)
        result.type = kHdri;
    else if (settings.meshExtensions.contains(result.extension))
        result.type = kMesh;
    else if (settings.imageExtensions.contains(result.extension))
        result.type = kTexture;
    else if (settings.archiveExtensions.contains(result.extension))
        result.type = kArchive;
    else
        return {};

    if ((result.extension == QLatin1String("usda") || result.extension == QLatin1String("usdc"))
        && result.size < settings.sizeThreshold)
        result.type = kMaterial;

    const PreparedRules &rules = preparedRules(settings);
    result.settingsSignature = rules.signature;

    const QString baseName = dot < 0 ? name : name.left(dot);
    const QStringView folderName =
        QStringView(result.folder).mid(result.folder.lastIndexOf(QLatin1Char('/')) + 1);
    NameTokens parts{AssetAnalyzer::tokens(baseName)};
    const QStringList &nameTokens = parts.tokens;

    // Only an image is a map or a preview: the name of a mesh, material,
    // archive or environment is all the asset's own ("metal_chair.fbx").
    const bool isTexture = result.type == kTexture;
    const bool materialNumberName = isMaterialNumberName(nameTokens);
    if (isTexture) {
        const MapWordReader::Reading word = rules.words.read(nameTokens);
        // A picture named after its folder is its folder's preview, unless
        // its name ends in a map's word ("Albedo/albedo.jpg"); a map word
        // inside the name is the asset's ("MetalPlates006/MetalPlates006.png").
        const bool folderPicture = word.kind != MapWordReader::Kind::Preview
                                   && !materialNumberName && !(word.namesAMap() && word.inPlace)
                                   && namedLikeItsFolder(baseName, nameTokens, folderName);
        if (!folderPicture) {
            takeMapWord(word, settings, &result);
            for (int index : word.tokenIndices)
                parts.consume(index);
        }
        if (word.kind != MapWordReader::Kind::Preview && materialNumberName) {
            result.previewAlias = QStringLiteral("material-number");
            parts.consumeAll();
        } else if (folderPicture) {
            result.previewAlias = QStringLiteral("folder-name");
            parts.consumeAll();
        }
        if (result.channel == QLatin1String("Normal"))
            readNormalConvention(word.tokenIndices, &parts, &result);
    }
    result.isPreview = !result.previewAlias.isEmpty();
    readVersionWords(tileWordsOf(result.type, nameTokens) == TileWords::None ? TileWords::None
                                                                              : tiles,
                     readsResolutions(result.type), &parts, &result);

    QStringList remaining;
    for (int i = 0; i < nameTokens.size(); ++i) {
        if (!parts.taken[i])
            remaining.append(nameTokens.at(i));
    }

    // A mesh called "scene" says nothing about its asset; its folder does.
    if (result.type == kMesh && baseName.compare(QLatin1String("scene"), Qt::CaseInsensitive) == 0) {
        const QStringList folderTokens = AssetAnalyzer::tokens(folderName.toString());
        if (!folderTokens.isEmpty())
            remaining = folderTokens;
    }

    result.assetKey = assetKeyOf(result.folder, baseName, remaining);
    return result;
}

} // namespace

IndexedFile AssetAnalyzer::analyzeName(const QString &path, const QString &name,
                                       const QString &folder, qint64 size, qint64 modified,
                                       const Settings &settings)
{
    return readName(path, name, folder, size, modified, settings, TileWords::All);
}

QList<IndexedFile> AssetAnalyzer::numberedReadings(const IndexedFile &file,
                                                   const Settings &settings)
{
    if (file.udim < 0)
        return {};
    QList<IndexedFile> readings;
    for (const TileWords tiles : {TileWords::None, TileWords::LastOnly}) {
        IndexedFile reading = readName(file.path, file.name, file.folder, file.size,
                                       file.modified, settings, tiles);
        if (reading.assetKey == file.assetKey)
            continue;
        if (!readings.isEmpty() && readings.constLast().assetKey == reading.assetKey)
            continue;
        readings.append(std::move(reading));
    }
    return readings;
}

QString AssetAnalyzer::bareNameKey(const IndexedFile &file)
{
    const qsizetype dot = file.name.lastIndexOf(QLatin1Char('.'));
    const QString baseName = dot < 0 ? file.name : file.name.left(dot);
    NameTokens parts{tokens(baseName)};
    IndexedFile versions;
    readVersionWords(tileWordsOf(file.type, parts.tokens), readsResolutions(file.type), &parts,
                     &versions);
    QStringList remaining;
    for (int i = 0; i < parts.tokens.size(); ++i) {
        if (!parts.taken[i])
            remaining.append(parts.tokens.at(i));
    }
    return assetKeyOf(file.folder, baseName, remaining);
}

QString AssetAnalyzer::settingsSignature(const Settings &settings)
{
    const QChar unit(0x1F);
    QStringList lines;
    for (auto it = settings.channelAliases.cbegin(); it != settings.channelAliases.cend(); ++it)
        lines.append(QStringLiteral("channel:") + it.key() + QLatin1Char('=') + it.value().join(unit));
    lines.append(QStringLiteral("previews=") + settings.previewNames.join(unit));
    lines.append(QStringLiteral("preview-folder-name-v2"));
    lines.append(QStringLiteral("preview-material-number-v1"));
    lines.append(QStringLiteral("grouping-usd-layer-zero-v2"));
    lines.append(QStringLiteral("scene-mesh-folder-name-v1"));
    lines.append(QStringLiteral("hdri-family-v5"));
    // Grouping that takes no account of the order folders list their files
    // in: libraries grouped before it are grouped once more.
    lines.append(QStringLiteral("grouping-listing-order-free-v1"));
    // Names read as asset sites write them: of the words that say what an
    // image is, the one nearest the end counts; only images have them; a
    // package's format word goes with its resolution. Libraries read before
    // are read and grouped once more.
    lines.append(QStringLiteral("map-word-last-v1"));
    // Layouts read from the folders' indexed files alone: a subfolder that
    // holds none (empty, or only files the library does not index) neither
    // joins a mesh folder nor makes a source layout.
    lines.append(QStringLiteral("grouping-folders-with-files-v1"));
    // A set's picture named without a map word joins its maps whatever
    // words the set's name holds ("speed_bump.png", ambientCG's
    // "MetalPlates006.png" unpacked flat), and names no map itself.
    lines.append(QStringLiteral("grouping-set-bare-name-v1"));
    // Only a texture has UDIM tiles: numbered meshes ("rock_1001.obj",
    // "rock_1002.obj") are assets of their own, each with its maps.
    lines.append(QStringLiteral("udim-textures-only-v1"));
    // Only a texture or an environment has resolution words: meshes named
    // apart by one ("prop.fbx", "prop_2048.fbx") are assets of their own.
    lines.append(QStringLiteral("resolution-pictures-only-v1"));
    for (auto it = settings.packedMaps.cbegin(); it != settings.packedMaps.cend(); ++it) {
        const PackedMapRule &rule = it.value();
        lines.append(QStringLiteral("packed:") + it.key() + QLatin1Char('=')
                     + rule.aliases.join(unit) + QLatin1Char('|') + rule.red + QLatin1Char('|')
                     + rule.green + QLatin1Char('|') + rule.blue);
    }
    lines.append(QStringLiteral("meshes=") + settings.meshExtensions.join(unit));
    lines.append(QStringLiteral("images=") + settings.imageExtensions.join(unit));
    lines.append(QStringLiteral("archives=") + settings.archiveExtensions.join(unit));
    lines.append(QStringLiteral("lod=") + settings.lodPatterns.join(unit));
    lines.append(QStringLiteral("ignored=") + settings.ignoredTokens.join(unit));
    lines.append(QStringLiteral("threshold=") + QString::number(settings.sizeThreshold));

    const QByteArray text = lines.join(QChar(0x1E)).toUtf8();
    return QString::fromLatin1(
        QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}

QString AssetAnalyzer::channelLabel(const QString &key)
{
    return channelLabels().value(key, key);
}

QString AssetAnalyzer::resolutionLabel(const QString &token)
{
    return resolutionLabels().value(token);
}

QStringList AssetAnalyzer::resolutionTokens(const QString &text)
{
    QStringList result;
    for (const QString &token : tokens(text)) {
        const QString label = resolutionLabels().value(token);
        if (!label.isEmpty() && !result.contains(label))
            result.append(label);
    }
    return result;
}

QStringList AssetAnalyzer::resolutionTokens(const QFileInfo &file)
{
    const QString label = ImageResolutionCache::headerLabel(file.absoluteFilePath());
    if (!label.isEmpty())
        return {label};
    return resolutionTokens(file.fileName());
}

QStringList AssetAnalyzer::semanticTags(const QString &text, const Taxonomy &taxonomy)
{
    return taxonomy.tagsForFilename(text);
}

QStringList AssetAnalyzer::semanticTags(const QFileInfo &file, const Taxonomy &taxonomy)
{
    return taxonomy.tagsForFilename(file.completeBaseName());
}

IndexedFile AssetAnalyzer::preferredHdriRepresentation(const QList<IndexedFile> &files)
{
    struct Candidate
    {
        const IndexedFile *file;
        int extensionRank;
        int resolutionRank;
        QString foldedPath;
    };
    const auto less = [](const Candidate &a, const Candidate &b) {
        if (a.extensionRank != b.extensionRank)
            return a.extensionRank < b.extensionRank;
        if (a.resolutionRank != b.resolutionRank)
            return a.resolutionRank > b.resolutionRank;
        if (a.foldedPath != b.foldedPath)
            return a.foldedPath < b.foldedPath;
        return a.file->path < b.file->path;
    };

    std::optional<Candidate> best;
    for (const IndexedFile &file : files) {
        if (file.type != kHdri)
            continue;
        const QString extension = file.extension.toLower();
        if (extension != QLatin1String("hdr") && extension != QLatin1String("exr")
            && extension != QLatin1String("png"))
            continue;
        Candidate candidate{&file, hdriExtensionRank(extension), hdriResolutionRank(file),
                            file.path.toCaseFolded()};
        if (!best || less(candidate, *best))
            best = std::move(candidate);
    }
    return best ? *best->file : IndexedFile{};
}

bool AssetAnalyzer::isQualifyingMesh(const IndexedFile &file, const Settings &settings)
{
    return file.type == kMesh && file.size > settings.sizeThreshold;
}
