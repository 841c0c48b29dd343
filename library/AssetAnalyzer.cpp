#include "library/AssetAnalyzer.h"

#include "library/Taxonomy.h"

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

IndexedFile AssetAnalyzer::analyze(const QFileInfo &, const Settings &)
{
    return {};
}

QStringList AssetAnalyzer::tokens(const QString &)
{
    return {};
}

QString AssetAnalyzer::settingsSignature(const Settings &)
{
    return {};
}

QString AssetAnalyzer::channelLabel(const QString &key)
{
    return key;
}

QStringList AssetAnalyzer::resolutionTokens(const QString &)
{
    return {};
}

QStringList AssetAnalyzer::resolutionTokens(const QFileInfo &)
{
    return {};
}

QStringList AssetAnalyzer::semanticTags(const QString &text, const Taxonomy &taxonomy)
{
    return taxonomy.tagsForFilename(text);
}

QStringList AssetAnalyzer::semanticTags(const QFileInfo &file, const Taxonomy &taxonomy)
{
    return taxonomy.tagsForFilename(file.completeBaseName());
}

IndexedFile AssetAnalyzer::preferredHdriRepresentation(const QList<IndexedFile> &)
{
    return {};
}

bool AssetAnalyzer::isQualifyingMesh(const IndexedFile &file, const Settings &settings)
{
    return file.type == QLatin1String("Mesh") && file.size > settings.sizeThreshold;
}
