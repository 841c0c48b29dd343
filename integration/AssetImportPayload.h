#pragma once

#include "integration/AssetImportMaterial.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace Integration {

// One library asset handed to an external 3D application for import: a mesh,
// a material or an environment image. A plain value; its validation and JSON
// form serve every integration. The accepted mesh formats are those the
// Blender integration imports.
struct AssetImportPayload
{
    QString operation = QStringLiteral("mesh");
    qint64 assetId = 0;
    QString displayName;
    QString assetType;
    QString provider;
    QString primaryMeshPath;
    QString meshFormat; // empty: the file's suffix stands for it
    qint64 lod = -1;    // -1: none given
    QStringList meshPaths;
    QList<AssetImportMaterial> materials;
    QString environmentPath;
    QString environmentFormat;

    // The operation trimmed and lower-cased; empty counts as "mesh".
    QString normalizedOperation() const;

    QJsonObject toJson() const;
    // Whether a file is there: a caller that must not wait for the disk
    // answers from a look taken elsewhere.
    using FileCheck = std::function<bool(const QString &path)>;

    // True when the payload can be sent for its operation; otherwise false
    // with the refusal text in *error (when given). Its mesh or environment
    // file must be a file by `isFile` (empty: the file system's answer).
    bool isValid(QString *error = nullptr, const FileCheck &isFile = {}) const;
    // Reads and validates; only a valid payload is moved into *out.
    static bool fromJson(const QJsonObject &object, AssetImportPayload *out,
                         QString *error = nullptr);

    static bool isAcceptedMeshFormat(const QString &format);
};

} // namespace Integration
