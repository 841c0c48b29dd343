#include "integration/AssetImportPayload.h"

#include "integration/JsonNumber.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

namespace Integration {

namespace {

const QString kMesh = QStringLiteral("mesh");
const QString kMaterial = QStringLiteral("material");
const QString kEnvironment = QStringLiteral("environment");

QString lowerSuffix(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QString stringOf(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

} // namespace

bool AssetImportPayload::isAcceptedMeshFormat(const QString &format)
{
    // Built once, thread-safely, on first use.
    static const QSet<QString> formats{
        QStringLiteral("fbx"),  QStringLiteral("obj"),  QStringLiteral("gltf"),
        QStringLiteral("glb"),  QStringLiteral("usd"),  QStringLiteral("usda"),
        QStringLiteral("usdc"), QStringLiteral("usdz"),
    };
    return formats.contains(format.toLower());
}

QString AssetImportPayload::normalizedOperation() const
{
    const QString normalized = operation.trimmed().toLower();
    return normalized.isEmpty() ? kMesh : normalized;
}

QJsonObject AssetImportPayload::toJson() const
{
    const QString op = normalizedOperation();
    QJsonObject object;
    object.insert(QStringLiteral("operation"), op);
    object.insert(QStringLiteral("asset_id"), QString::number(assetId));
    object.insert(QStringLiteral("display_name"), displayName);
    object.insert(QStringLiteral("asset_type"), assetType);
    object.insert(QStringLiteral("provider"), provider);

    if (op == kMesh) {
        object.insert(QStringLiteral("primary_mesh_path"), primaryMeshPath);
        object.insert(QStringLiteral("mesh_format"), meshFormat);
        object.insert(QStringLiteral("lod"), lod);
        const QStringList sources = meshPaths.isEmpty() ? QStringList{primaryMeshPath} : meshPaths;
        QJsonArray meshes;
        for (const QString &path : sources) {
            if (path.trimmed().isEmpty())
                continue;
            const QString format = path == primaryMeshPath && !meshFormat.isEmpty()
                                       ? meshFormat.toLower()
                                       : lowerSuffix(path);
            meshes.append(QJsonObject{{QStringLiteral("path"), path},
                                      {QStringLiteral("format"), format},
                                      {QStringLiteral("lod"), lod}});
        }
        object.insert(QStringLiteral("meshes"), meshes);
    }
    if (op == kMesh || op == kMaterial) {
        QJsonArray list;
        for (const AssetImportMaterial &material : materials) {
            QJsonArray textures;
            for (const AssetImportTexture &texture : material.textures)
                textures.append(QJsonObject{
                    {QStringLiteral("role"), texture.role},
                    {QStringLiteral("path"), texture.path},
                    {QStringLiteral("normal_convention"), texture.normalConvention}});
            list.append(QJsonObject{{QStringLiteral("name"), material.name},
                                    {QStringLiteral("binding_state"), material.bindingState},
                                    {QStringLiteral("confidence"), material.confidence},
                                    {QStringLiteral("textures"), textures}});
        }
        object.insert(QStringLiteral("materials"), list);
    }
    if (op == kEnvironment)
        object.insert(QStringLiteral("environment"),
                      QJsonObject{{QStringLiteral("path"), environmentPath},
                                  {QStringLiteral("format"), environmentFormat}});
    return object;
}

bool AssetImportPayload::isValid(QString *error, const FileCheck &isFile) const
{
    const auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const auto fileThere = [&isFile](const QString &path) {
        return isFile ? isFile(path) : QFileInfo(path).isFile();
    };

    const QString op = normalizedOperation();
    if (op == kMesh) {
        QString mesh = primaryMeshPath;
        if (mesh.trimmed().isEmpty() && !meshPaths.isEmpty())
            mesh = meshPaths.first();
        if (mesh.trimmed().isEmpty())
            return refuse(QStringLiteral("A primary mesh path is required."));
        if (!fileThere(mesh))
            return refuse(QStringLiteral("The primary mesh file no longer exists."));
        const QString format = meshFormat.isEmpty() ? lowerSuffix(mesh) : meshFormat.toLower();
        if (!isAcceptedMeshFormat(format))
            return refuse(
                QStringLiteral("This mesh format is not supported by the Blender integration."));
        return true;
    }
    if (op == kMaterial) {
        if (materials.isEmpty())
            return refuse(QStringLiteral("A material description is required."));
        return true;
    }
    if (op == kEnvironment) {
        if (environmentPath.trimmed().isEmpty() || !fileThere(environmentPath))
            return refuse(QStringLiteral("The environment image file no longer exists."));
        return true;
    }
    return refuse(QStringLiteral("Unsupported integration operation."));
}

bool AssetImportPayload::fromJson(const QJsonObject &object, AssetImportPayload *out,
                                  QString *error)
{
    if (!out) {
        if (error)
            *error = QStringLiteral("No payload output was supplied.");
        return false;
    }

    AssetImportPayload payload;
    payload.operation = stringOf(object, QStringLiteral("operation")).trimmed().toLower();
    if (payload.operation.isEmpty())
        payload.operation = kMesh;
    const QJsonValue assetId = object.value(QStringLiteral("asset_id"));
    payload.assetId = assetId.isString() ? JsonNumber::toInt64(assetId) : 0;
    payload.displayName = stringOf(object, QStringLiteral("display_name"));
    payload.assetType = stringOf(object, QStringLiteral("asset_type"));
    payload.provider = stringOf(object, QStringLiteral("provider"));
    payload.primaryMeshPath = stringOf(object, QStringLiteral("primary_mesh_path"));
    payload.meshFormat = stringOf(object, QStringLiteral("mesh_format"));
    payload.lod = JsonNumber::toInt64(object.value(QStringLiteral("lod")));

    const QJsonArray meshes = object.value(QStringLiteral("meshes")).toArray();
    for (const QJsonValue &value : meshes) {
        const QJsonObject mesh = value.toObject();
        const QString path = stringOf(mesh, QStringLiteral("path"));
        if (path.isEmpty())
            continue;
        payload.meshPaths.append(path);
        if (payload.primaryMeshPath.isEmpty())
            payload.primaryMeshPath = path;
        if (payload.meshFormat.isEmpty())
            payload.meshFormat = stringOf(mesh, QStringLiteral("format"));
        if (payload.lod < 0)
            payload.lod = JsonNumber::toInt64(mesh.value(QStringLiteral("lod")));
    }

    const QJsonArray materials = object.value(QStringLiteral("materials")).toArray();
    for (const QJsonValue &value : materials) {
        const QJsonObject entry = value.toObject();
        AssetImportMaterial material;
        material.name = stringOf(entry, QStringLiteral("name"));
        material.bindingState = stringOf(entry, QStringLiteral("binding_state"));
        material.confidence = entry.value(QStringLiteral("confidence")).toDouble(0.0);
        const QJsonArray textures = entry.value(QStringLiteral("textures")).toArray();
        for (const QJsonValue &textureValue : textures) {
            const QJsonObject texture = textureValue.toObject();
            material.textures.append({stringOf(texture, QStringLiteral("role")),
                                      stringOf(texture, QStringLiteral("path")),
                                      stringOf(texture, QStringLiteral("normal_convention"))});
        }
        payload.materials.append(material);
    }

    const QJsonObject environment = object.value(QStringLiteral("environment")).toObject();
    payload.environmentPath = stringOf(environment, QStringLiteral("path"));
    payload.environmentFormat = stringOf(environment, QStringLiteral("format"));

    if (!payload.isValid(error))
        return false;
    *out = std::move(payload);
    return true;
}

} // namespace Integration
