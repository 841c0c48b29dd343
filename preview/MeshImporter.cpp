#include "preview/MeshImporter.h"

#include "preview/MeshContentSniffer.h"
#include "preview/MeshImportIOSystem.h"
#include "preview/MeshImportWorkerPool.h"
#include "preview/ObjMaterialOutline.h"

#include <QDir>
#include <QFileInfo>

#include <assimp/BaseImporter.h>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <set>
#include <string>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr unsigned int importFlags =
    aiProcess_CalcTangentSpace | aiProcess_Triangulate | aiProcess_ValidateDataStructure;
static_assert(importFlags == 0x409);

PreviewScene failedScene(const QString &error)
{
    PreviewScene scene;
    scene.error = error;
    return scene;
}

bool isFinite(const aiVector3D &v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float lengthSquared(const aiVector3D &v)
{
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

QString fromAiString(const aiString &text)
{
    return QString::fromUtf8(text.C_Str(), int(text.length));
}

// The file name of an embedded texture path: the part after the last slash or backslash.
const char *shortFileName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const char *backslash = std::strrchr(path, '\\');
    const char *last = slash > backslash ? slash : backslash;
    return last ? last + 1 : path;
}

const aiTexture *findEmbeddedTexture(const aiScene &scene, const char *path)
{
    if (!scene.mTextures || scene.mNumTextures == 0)
        return nullptr;
    if (path[0] == '*' && path[1] != '\0') {
        bool digitsOnly = true;
        for (const char *p = path + 1; *p; ++p)
            digitsOnly = digitsOnly && *p >= '0' && *p <= '9';
        if (digitsOnly) {
            bool ok = false;
            const qulonglong index = QByteArray(path + 1).toULongLong(&ok);
            if (ok && index < scene.mNumTextures)
                return scene.mTextures[index];
            return nullptr;
        }
    }
    const char *name = shortFileName(path);
    for (unsigned int i = 0; i < scene.mNumTextures; ++i) {
        const aiTexture *texture = scene.mTextures[i];
        if (texture && std::strcmp(shortFileName(texture->mFilename.C_Str()), name) == 0)
            return texture;
    }
    return nullptr;
}

PreviewTextureRef readTextureSlot(const aiScene &scene, const aiMaterial *material,
                                  aiTextureType type, const QDir &meshFolder)
{
    PreviewTextureRef ref;
    aiString rawPath;
    unsigned int uvIndex = 0;
    if (aiGetMaterialTexture(material, type, 0, &rawPath, nullptr, &uvIndex) != AI_SUCCESS)
        return ref;

    QString path = fromAiString(rawPath);
    // Embedded references ("*N") stay as they are: resolving them against any folder
    // would turn them into file names that do not exist.
    if (!path.isEmpty() && QDir::isRelativePath(path) && !path.startsWith(QLatin1Char('*')))
        path = QDir::cleanPath(meshFolder.absoluteFilePath(path));
    ref.path = path;
    ref.uvIndex = qint32(qMin<unsigned int>(uvIndex, unsigned(std::numeric_limits<qint32>::max())));
    ref.channel = -1;

    if (const aiTexture *texture = findEmbeddedTexture(scene, rawPath.C_Str());
        texture && texture->pcData) {
        if (texture->mHeight == 0) {
            ref.compressed = true;
            ref.embeddedSize = QSize(-1, -1);
            ref.data = QByteArray(reinterpret_cast<const char *>(texture->pcData),
                                  qsizetype(texture->mWidth));
        } else {
            const qint64 bytes = qint64(texture->mWidth) * qint64(texture->mHeight) * 4;
            if (texture->mWidth <= unsigned(std::numeric_limits<int>::max())
                && texture->mHeight <= unsigned(std::numeric_limits<int>::max())) {
                ref.compressed = false;
                ref.embeddedSize = QSize(int(texture->mWidth), int(texture->mHeight));
                ref.data = QByteArray(reinterpret_cast<const char *>(texture->pcData), qsizetype(bytes));
            }
        }
    }
    return ref;
}

bool isSameImage(const PreviewTextureRef &a, const PreviewTextureRef &b)
{
    return !a.isEmpty() && a.path == b.path && a.data == b.data && a.embeddedSize == b.embeddedSize
        && a.compressed == b.compressed && a.uvIndex == b.uvIndex;
}

bool readFactor(const aiMaterial *material, const char *key, unsigned int type, unsigned int index,
                float *value)
{
    ai_real read = 0;
    unsigned int count = 1;
    if (aiGetMaterialFloatArray(material, key, type, index, &read, &count) != AI_SUCCESS || count < 1)
        return false;
    if (!std::isfinite(read) || !(read < 1))
        return false;
    *value = float(read);
    return true;
}

// Assimp's FBX stand-in for "no material": a diffuse colour, then the name,
// and nothing else; a material converted from the file is named first.
bool isFbxStandIn(const aiMaterial &material)
{
    return material.mNumProperties == 2 && material.mProperties
           && material.mProperties[0]->mKey == aiString(std::string("$clr.diffuse"))
           && material.mProperties[1]->mKey == aiString(std::string("?mat.name"));
}

PreviewMaterial readMaterial(const aiScene &scene, const aiMaterial *material, const QString &extension,
                             const QDir &meshFolder)
{
    PreviewMaterial result;
    if (!material)
        return result;

    aiString name;
    if (aiGetMaterialString(material, AI_MATKEY_NAME, &name) == AI_SUCCESS)
        result.name = fromAiString(name);
    // The importer's name for the material of meshes the file gives none.
    // Its FBX reader keeps that stand-in apart from a material the file
    // names so: the stand-in alone is made of its colour and then its name.
    // (An OBJ's reading tells them apart by its statements.)
    if (result.name == QLatin1String(AI_DEFAULT_MATERIAL_NAME)) {
        const bool standIn = extension != QLatin1String("fbx") || isFbxStandIn(*material);
        result.standsIn = standIn;
        result.namedByFile = !standIn;
    }

    aiColor4D color;
    bool haveColor = aiGetMaterialColor(material, AI_MATKEY_BASE_COLOR, &color) == AI_SUCCESS;
    if (!haveColor)
        haveColor = aiGetMaterialColor(material, AI_MATKEY_COLOR_DIFFUSE, &color) == AI_SUCCESS;
    if (haveColor && std::isfinite(color.r) && std::isfinite(color.g) && std::isfinite(color.b)
        && std::isfinite(color.a)) {
        result.baseColorFactor = QVector4D(color.r, color.g, color.b, color.a);
    }

    // Only glTF states these factors reliably; a factor of 1 is the format's default and
    // says nothing about the material.
    const bool gltf = extension == QLatin1String("gltf") || extension == QLatin1String("glb");
    if (gltf) {
        result.roughnessFactorExplicit =
            readFactor(material, AI_MATKEY_ROUGHNESS_FACTOR, &result.roughnessFactor);
        result.metallicFactorExplicit =
            readFactor(material, AI_MATKEY_METALLIC_FACTOR, &result.metallicFactor);
    }

    result.baseColorTexture = readTextureSlot(scene, material, aiTextureType_BASE_COLOR, meshFolder);
    if (result.baseColorTexture.isEmpty())
        result.baseColorTexture = readTextureSlot(scene, material, aiTextureType_DIFFUSE, meshFolder);
    result.normalTexture = readTextureSlot(scene, material, aiTextureType_NORMALS, meshFolder);
    result.roughnessTexture =
        readTextureSlot(scene, material, aiTextureType_DIFFUSE_ROUGHNESS, meshFolder);
    result.metallicTexture = readTextureSlot(scene, material, aiTextureType_METALNESS, meshFolder);
    const bool usd = extension == QLatin1String("usd") || extension == QLatin1String("usda")
        || extension == QLatin1String("usdc") || extension == QLatin1String("usdz");
    result.occlusionTexture = readTextureSlot(
        scene, material, usd ? aiTextureType_LIGHTMAP : aiTextureType_AMBIENT_OCCLUSION, meshFolder);
    // glTF has no light maps: this Assimp files a glTF occlusion texture under that type.
    if (gltf && result.occlusionTexture.isEmpty())
        result.occlusionTexture = readTextureSlot(scene, material, aiTextureType_LIGHTMAP, meshFolder);

    const PreviewTextureRef packed = readTextureSlot(scene, material, aiTextureType_UNKNOWN, meshFolder);
    if (gltf && !packed.isEmpty()) {
        // This Assimp also files glTF's packed metallic-roughness image, whole, under the
        // metalness and roughness types; glTF puts roughness in green, metalness in blue.
        if (isSameImage(result.roughnessTexture, packed) && result.roughnessTexture.channel < 0)
            result.roughnessTexture.channel = 1;
        if (isSameImage(result.metallicTexture, packed) && result.metallicTexture.channel < 0)
            result.metallicTexture.channel = 2;
    }
    // An untyped image is taken as a packed metallic-roughness map: green carries
    // roughness, blue metalness.
    if (!packed.isEmpty()) {
        if (result.roughnessTexture.isEmpty()) {
            result.roughnessTexture = packed;
            result.roughnessTexture.channel = 1;
        }
        if (result.metallicTexture.isEmpty()) {
            result.metallicTexture = packed;
            result.metallicTexture.channel = 2;
        }
    }
    return result;
}

PreviewMeshResource readMesh(const aiMesh *mesh, qsizetype materialCount)
{
    PreviewMeshResource result;
    if (!mesh)
        return result;
    const unsigned int vertexCount = mesh->mVertices ? mesh->mNumVertices : 0;
    result.hasNormals = mesh->mNormals && vertexCount > 0;
    result.hasUvs = mesh->mTextureCoords[0] && vertexCount > 0;
    result.materialIndex =
        mesh->mMaterialIndex < quint64(materialCount) ? qint32(mesh->mMaterialIndex) : -1;
    result.vertices.reserve(vertexCount);

    // File tangents are used only when every vertex has a sound frame.
    bool tangentsPossible = mesh->mTangents && mesh->mBitangents && vertexCount > 0 && result.hasNormals;
    std::vector<QVector4D> tangents;
    if (tangentsPossible)
        tangents.reserve(vertexCount);

    bool boundsStarted = false;
    for (unsigned int i = 0; i < vertexCount; ++i) {
        PreviewVertex vertex;
        const aiVector3D &p = mesh->mVertices[i];
        vertex.position = QVector3D(p.x, p.y, p.z);
        // A non-finite position cannot be placed; keeping it out of the box keeps the
        // rest of the mesh fittable.
        if (isFinite(p)) {
            if (!boundsStarted) {
                result.bounds.min = result.bounds.max = vertex.position;
                result.bounds.valid = true;
                boundsStarted = true;
            } else {
                result.bounds.min = QVector3D(qMin(result.bounds.min.x(), p.x),
                                              qMin(result.bounds.min.y(), p.y),
                                              qMin(result.bounds.min.z(), p.z));
                result.bounds.max = QVector3D(qMax(result.bounds.max.x(), p.x),
                                              qMax(result.bounds.max.y(), p.y),
                                              qMax(result.bounds.max.z(), p.z));
            }
        }
        if (result.hasNormals) {
            const aiVector3D &n = mesh->mNormals[i];
            vertex.normal = QVector3D(n.x, n.y, n.z);
        }
        if (result.hasUvs) {
            const aiVector3D &uv = mesh->mTextureCoords[0][i];
            vertex.uv = QVector2D(uv.x, 1.0f - uv.y);
        }
        if (tangentsPossible) {
            const aiVector3D &t = mesh->mTangents[i];
            const aiVector3D &b = mesh->mBitangents[i];
            const aiVector3D &n = mesh->mNormals[i];
            if (isFinite(t) && isFinite(b) && isFinite(n) && lengthSquared(t) > 1e-6f
                && lengthSquared(b) > 1e-6f && lengthSquared(n) > 1e-6f) {
                const QVector3D normal = QVector3D(n.x, n.y, n.z) / std::sqrt(lengthSquared(n));
                const QVector3D tangent(t.x, t.y, t.z);
                const float handedness =
                    QVector3D::dotProduct(QVector3D::crossProduct(normal, tangent), QVector3D(b.x, b.y, b.z));
                tangents.emplace_back(t.x, t.y, t.z, handedness < 0 ? -1.0f : 1.0f);
            } else {
                tangentsPossible = false;
                tangents.clear();
            }
        }
        result.vertices.append(vertex);
    }

    if (mesh->mFaces) {
        for (unsigned int f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace &face = mesh->mFaces[f];
            if (face.mNumIndices < 3 || !face.mIndices)
                continue;
            for (unsigned int m = 0; m + 2 < face.mNumIndices; ++m) {
                const unsigned int a = face.mIndices[0];
                const unsigned int b = face.mIndices[m + 1];
                const unsigned int c = face.mIndices[m + 2];
                if (a >= vertexCount || b >= vertexCount || c >= vertexCount)
                    continue;
                result.indices.append(a);
                result.indices.append(b);
                result.indices.append(c);
            }
        }
    }

    if (!result.hasNormals) {
        for (PreviewVertex &vertex : result.vertices)
            vertex.normal = QVector3D(0.0f, 1.0f, 0.0f);
    }

    if (tangentsPossible && tangents.size() == size_t(result.vertices.size())) {
        for (qsizetype i = 0; i < result.vertices.size(); ++i)
            result.vertices[i].tangent = tangents[size_t(i)];
        result.tangentSource = PreviewTangentSource::Imported;
    }
    return result;
}

QMatrix4x4 toMatrix(const aiMatrix4x4 &m)
{
    // Both are row-major as written; QMatrix4x4's element constructor takes rows.
    return QMatrix4x4(m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4, m.d1,
                      m.d2, m.d3, m.d4);
}

void collectInstances(const aiScene &source, PreviewScene &scene)
{
    if (!source.mRootNode)
        return;
    // An explicit stack: a deep hierarchy in a hostile file must not exhaust the call stack.
    std::vector<std::pair<const aiNode *, QMatrix4x4>> pending;
    pending.emplace_back(source.mRootNode, QMatrix4x4());
    while (!pending.empty()) {
        auto [node, parentWorld] = std::move(pending.back());
        pending.pop_back();
        const QMatrix4x4 world = parentWorld * toMatrix(node->mTransformation);
        if (node->mMeshes) {
            for (unsigned int i = 0; i < node->mNumMeshes; ++i) {
                const unsigned int meshIndex = node->mMeshes[i];
                if (meshIndex >= quint64(scene.meshes.size()))
                    continue;
                scene.instances.append(PreviewMeshInstance{qint32(meshIndex), world});
            }
        }
        if (node->mChildren) {
            // Pushed in reverse so that children are visited in the file's order.
            for (unsigned int i = node->mNumChildren; i > 0; --i) {
                if (const aiNode *child = node->mChildren[i - 1])
                    pending.emplace_back(child, world);
            }
        }
    }
}

} // namespace

const QSet<QString> &meshImportExtensions()
{
    static const QSet<QString> extensions{
        QStringLiteral("obj"),  QStringLiteral("fbx"),  QStringLiteral("gltf"), QStringLiteral("glb"),
        QStringLiteral("usd"),  QStringLiteral("usda"), QStringLiteral("usdc"), QStringLiteral("usdz"),
    };
    return extensions;
}

PreviewScene MeshImporter::fromAssimpScene(const aiScene &source, const QString &absolutePath)
{
    const QFileInfo info(absolutePath);
    const QString extension = info.suffix().toLower();
    const QDir meshFolder = info.absoluteDir();

    PreviewScene scene;
    const unsigned int materialCount = source.mMaterials ? source.mNumMaterials : 0;
    scene.materials.reserve(materialCount);
    for (unsigned int i = 0; i < materialCount; ++i)
        scene.materials.append(readMaterial(source, source.mMaterials[i], extension, meshFolder));
    if (scene.materials.isEmpty())
        scene.materials.append(PreviewMaterial());

    const unsigned int meshCount = source.mMeshes ? source.mNumMeshes : 0;
    scene.meshes.reserve(meshCount);
    for (unsigned int i = 0; i < meshCount; ++i)
        scene.meshes.append(readMesh(source.mMeshes[i], scene.materials.size()));

    collectInstances(source, scene);
    normalizePreviewSceneBounds(scene);
    return scene;
}

namespace {

// Only the readers of the accepted formats stay registered: the others would claim
// files by content when their own format's reader refuses them.
void keepAcceptedReaders(Assimp::Importer &importer)
{
    static const std::set<std::string> accepted{"obj", "fbx", "gltf", "glb"};
    std::vector<Assimp::BaseImporter *> others;
    for (size_t i = 0; i < importer.GetImporterCount(); ++i) {
        const aiImporterDesc *info = importer.GetImporterInfo(i);
        bool keep = false;
        if (info && info->mFileExtensions) {
            const QList<QByteArray> extensions = QByteArray(info->mFileExtensions).split(' ');
            for (const QByteArray &extension : extensions)
                keep = keep || accepted.count(extension.toLower().toStdString()) > 0;
        }
        if (!keep)
            others.push_back(importer.GetImporter(i));
    }
    for (Assimp::BaseImporter *reader : others) {
        // Unregistering hands the reader back to its owner.
        if (importer.UnregisterLoader(reader) == AI_SUCCESS)
            delete reader;
    }
}

// The checks that come before any byte of the file is read.
std::optional<QString> refusal(const QFileInfo &info, QString &extension)
{
    extension = info.suffix().toLower();
    if (extension.isEmpty())
        return QStringLiteral("No native preview importer is available for files without an extension.");
    if (!meshImportExtensions().contains(extension)) {
        return QStringLiteral("No native preview importer is available for .%1 files.").arg(extension);
    }
    if (!info.isFile())
        return QStringLiteral("Unable to open mesh file.");
    if (info.size() >= MeshImporter::maxFileBytes)
        return QStringLiteral("3D preview is limited to files smaller than 100 MB.");
    return std::nullopt;
}

// The file access of an outline import: the OBJ itself is its outline, from
// memory; its material libraries are opened as for a whole import.
class OutlineIOSystem : public MeshImportIOSystem
{
public:
    OutlineIOSystem(QByteArray path, const QByteArray &outline)
        : m_path(std::move(path)), m_outline(outline)
    {
    }

    bool Exists(const char *file) const override
    {
        return (file && m_path == file) || MeshImportIOSystem::Exists(file);
    }

    Assimp::IOStream *Open(const char *file, const char *mode = "rb") override
    {
        if (file && m_path == file)
            return new Assimp::MemoryIOStream(reinterpret_cast<const uint8_t *>(m_outline.constData()),
                                              size_t(m_outline.size()));
        return MeshImportIOSystem::Open(file, mode);
    }

private:
    const QByteArray m_path;
    const QByteArray &m_outline;
};

// Parses the file (or what `outline` stands for it) with the accepted readers.
PreviewScene importWithAssimp(const QString &absolutePath, const QByteArray *outline)
{
    static const QString outOfMemory = QStringLiteral("the file needs more memory than a preview may use.");
    try {
        // The path goes to Assimp exactly as the file system spells it.
        const QByteArray path = absolutePath.toUtf8();
        Assimp::Importer importer;
        keepAcceptedReaders(importer);
        if (outline)
            importer.SetIOHandler(new OutlineIOSystem(path, *outline));
        else
            importer.SetIOHandler(new MeshImportIOSystem);
        const aiScene *source = importer.ReadFile(path.constData(), importFlags);
        if (!source) {
            QString reason = QString::fromUtf8(importer.GetErrorString());
            // Assimp reports a failed allocation by the exception's own name.
            if (reason == QLatin1String("std::bad_alloc"))
                reason = outOfMemory;
            return failedScene(QStringLiteral("Unable to import mesh file: %1").arg(reason));
        }
        return MeshImporter::fromAssimpScene(*source, absolutePath);
    } catch (const std::bad_alloc &) {
        return failedScene(QStringLiteral("Unable to import mesh file: %1")
                               .arg(outOfMemory));
    } catch (const std::exception &exception) {
        // Assimp's importers can throw past ReadFile; no caller of a preview import
        // expects an exception.
        return failedScene(QStringLiteral("Unable to import mesh file: %1")
                               .arg(QString::fromUtf8(exception.what())));
    } catch (...) {
        return failedScene(QStringLiteral("Unable to import mesh file: %1")
                               .arg(QStringLiteral("unknown error")));
    }
}

// The whole file, read as the importer's own stream reads it (regular files only).
std::optional<QByteArray> readWhole(const QString &absolutePath)
{
    MeshImportIOSystem files;
    std::unique_ptr<Assimp::IOStream> stream(files.Open(absolutePath.toUtf8().constData()));
    if (!stream || stream->FileSize() >= size_t(MeshImporter::maxFileBytes))
        return std::nullopt;
    QByteArray bytes(qsizetype(stream->FileSize()), Qt::Uninitialized);
    if (stream->Read(bytes.data(), 1, size_t(bytes.size())) != size_t(bytes.size()))
        return std::nullopt;
    return bytes;
}

} // namespace

PreviewScene MeshImporter::load(const QString &path)
{
    const QFileInfo info(path);
    QString extension;
    if (const std::optional<QString> error = refusal(info, extension))
        return failedScene(*error);
    // A hostile file can crash, hang or exhaust the process that parses it; that
    // process is a confined worker, never this one.
    return MeshImportWorkerPool::instance().import(info.absoluteFilePath());
}

PreviewScene MeshImporter::loadInProcess(const QString &path)
{
    const QFileInfo info(path);
    QString extension;
    if (const std::optional<QString> error = refusal(info, extension))
        return failedScene(*error);

    const QString absolutePath = info.absoluteFilePath();
    const QString contentError = MeshContentSniffer::mismatch(absolutePath, extension);
    if (!contentError.isEmpty())
        return failedScene(QStringLiteral("Unable to import mesh file: %1").arg(contentError));
    return importWithAssimp(absolutePath, nullptr);
}

PreviewScene MeshImporter::loadMaterials(const QString &path)
{
    const QFileInfo info(path);
    QString extension;
    if (const std::optional<QString> error = refusal(info, extension))
        return failedScene(*error);
    return MeshImportWorkerPool::instance().import(info.absoluteFilePath(),
                                                   MeshImportWorkerPool::Reading::Materials);
}

PreviewScene MeshImporter::loadMaterialsInProcess(const QString &path)
{
    const QFileInfo info(path);
    QString extension;
    if (const std::optional<QString> error = refusal(info, extension))
        return failedScene(*error);
    if (extension != QLatin1String("obj"))
        return loadInProcess(path);

    const QString absolutePath = info.absoluteFilePath();
    const QString contentError = MeshContentSniffer::mismatch(absolutePath, extension);
    if (!contentError.isEmpty())
        return failedScene(QStringLiteral("Unable to import mesh file: %1").arg(contentError));
    const std::optional<QByteArray> text = readWhole(absolutePath);
    if (!text)
        return importWithAssimp(absolutePath, nullptr);
    const std::optional<ObjMaterialOutline> outline = ObjMaterialOutline::fromText(*text);
    const ObjMaterialOutline::Uses uses = outline ? outline->uses : ObjMaterialOutline::usesOf(*text);
    // Without a `usemtl` Blender makes no material, whatever libraries the
    // file names (the importer gives the faces a library's last material):
    // its meshes are the stand-in's, one face of it.
    static const QByteArray bare = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    PreviewScene scene = importWithAssimp(absolutePath, !uses.namesAnyMaterial ? &bare
                                                        : outline              ? &outline->standIn
                                                                               : nullptr);
    // The importer merges a material the file names "DefaultMaterial" with its
    // stand-in; the statements tell which of the two the file has.
    for (PreviewMaterial &material : scene.materials) {
        if (material.name != QLatin1String(AI_DEFAULT_MATERIAL_NAME))
            continue;
        material.namedByFile = uses.namesDefaultMaterial;
        material.standsIn = uses.hasElementsWithoutMaterial;
    }
    return scene;
}
