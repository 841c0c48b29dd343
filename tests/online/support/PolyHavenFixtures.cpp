/*
 * Builds JSON answers and registers the files they name as routes on a FakeHttpsServer. Nearly
 * everything goes through FakeApi::file(), which serves the bytes and returns a record with their
 * address, size and MD5; the asset builders nest such records and merge them into one object. The
 * builders only return that object: it becomes reachable once the caller passes it to setFiles().
 * Record addresses contain the server's port, so the server has to be listening before any file is
 * added.
 */
#include "PolyHavenFixtures.h"

#include "TestPictures.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace PolyHavenFixtures {

QJsonObject record(const QString &url, qint64 size, const QString &md5)
{
    return QJsonObject{{"url", url}, {"md5", md5}, {"size", size}};
}

QJsonObject withInclude(QJsonObject file, const QJsonObject &include)
{
    // file is a by-value copy, so the caller's record stays without companions; an include already
    // in it is replaced.
    file.insert("include", include);
    return file;
}

QJsonObject nest(const QString &a, const QString &b, const QString &c, const QJsonObject &leaf)
{
    return QJsonObject{{a, QJsonObject{{b, QJsonObject{{c, leaf}}}}}};
}

void merge(QJsonObject &into, const QJsonObject &from)
{
    for (auto it = from.constBegin(); it != from.constEnd(); ++it) {
        // Recursion needs an object on both sides. Merging {"Diffuse":{"2k":{"png":r}}} into
        // {"Diffuse":{"2k":{"jpg":q}}} descends through Diffuse and 2k and ends with jpg and png
        // side by side; a plain insert would lose jpg.
        if (into.value(it.key()).isObject() && it.value().isObject()) {
            QJsonObject inner = into.value(it.key()).toObject();
            merge(inner, it.value().toObject());
            // toObject() returned a copy, so the merged object has to be put back under its key.
            into.insert(it.key(), inner);
        } else {
            into.insert(it.key(), it.value());
        }
    }
}

FakeHttpsServer::Response binary(const QByteArray &bytes, const QByteArray &contentType)
{
    FakeHttpsServer::Response response;
    response.body = bytes;
    response.header("Content-Type", contentType);
    return response;
}

// Keeps a reference, so the server must outlive this object.
FakeApi::FakeApi(FakeHttpsServer &server)
    : server(server)
{
}

QUrl FakeApi::apiBase() const
{
    return server.url(QStringLiteral("/api"));
}

QJsonObject FakeApi::file(const QString &assetId, const QString &name, const QByteArray &bytes)
{
    // The path is also the key of served; bytesOf() and corruptFile() build it the same way, so
    // the three patterns have to change together.
    const QString path = QStringLiteral("/dl/%1/%2").arg(assetId, name);
    served.insert(path, bytes);
    server.route(path, binary(bytes, "application/octet-stream"));
    return record(server.url(path).toString(), bytes.size(),
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
}

QJsonObject FakeApi::corruptFile(const QString &assetId, const QString &name, const QByteArray &bytes)
{
    // The record is made from the true bytes first; registering the path again below changes what
    // is served but not the MD5 already promised.
    const QJsonObject promised = file(assetId, name, bytes);
    // Same length, other bytes: only the MD5 can tell.
    QByteArray other = bytes;
    // Flipping one bit guarantees a different byte, for example 'a' (0x61) becomes 'A' (0x41).
    // bytes must hold at least one byte.
    other[0] = char(other.at(0) ^ 0x20);
    const QString path = QStringLiteral("/dl/%1/%2").arg(assetId, name);
    served.insert(path, other);
    server.route(path, binary(other, "application/octet-stream"));
    return promised;
}

QByteArray FakeApi::bytesOf(const QString &assetId, const QString &name) const
{
    // After corruptFile() this gives the altered bytes, since it reports what is served, not what
    // the record promises.
    return served.value(QStringLiteral("/dl/%1/%2").arg(assetId, name));
}

void FakeApi::setInfo(const QString &assetId, const QString &name, int type, const QString &thumbnailUrl)
{
    // Only name, type and thumbnail_url follow the arguments; the other fields are the same for
    // every asset.
    const QJsonObject info{{"name", name},
                           {"type", type},
                           {"authors", QJsonObject{{"Rob Tuytel", "All"}}},
                           {"categories", QJsonArray{"natural"}},
                           {"tags", QJsonArray{"stone"}},
                           {"max_resolution", QJsonArray{4096, 2048}},
                           {"thumbnail_url", thumbnailUrl}};
    server.route(QStringLiteral("/api/info/") + assetId,
                 FakeHttpsServer::Response::json(QJsonDocument(info).toJson(QJsonDocument::Compact)));
}

void FakeApi::setFiles(const QString &assetId, const QJsonObject &answer)
{
    setFilesResponse(assetId, FakeHttpsServer::Response::json(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
}

void FakeApi::setFilesResponse(const QString &assetId, const FakeHttpsServer::Response &response)
{
    // Takes any scripted response, so a test can answer with an error status or a broken body
    // where setFiles() sends valid JSON.
    server.route(QStringLiteral("/api/files/") + assetId, response);
}

QString FakeApi::thumbnail(const QString &assetId)
{
    const QString path = QStringLiteral("/thumbs/%1.png").arg(assetId);
    // Not entered in served, so bytesOf() doesn't know thumbnails.
    server.route(path, binary(TestPictures::encoded("PNG"), "image/png"));
    return server.url(path).toString();
}

QJsonObject FakeApi::textureSet(const QString &id, const QStringList &resolutions)
{
    QJsonObject answer;
    // The first of each pair is the role key in the JSON, the second the part used in the file
    // name: Diffuse at 2k for id rock gives rock_diff_2k.jpg.
    const QList<QPair<QString, QString>> maps = {{"Diffuse", "diff"}, {"Rough", "rough"}, {"nor_gl", "nor_gl"}};
    for (const QString &res : resolutions) {
        for (const auto &map : maps) {
            for (const QString format : {"jpg", "png"}) {
                const QString name = QStringLiteral("%1_%2_%3.%4").arg(id, map.second, res, format);
                // The content derives from the file name, so each file has its own bytes and MD5;
                // rock_diff_2k.jpg is 16 characters, hence 48 bytes.
                merge(answer, nest(map.first, res, format, file(id, name, name.toUtf8().repeated(3))));
            }
        }
        const QString disp = QStringLiteral("%1_disp_%2.exr").arg(id, res);
        merge(answer, nest("Displacement", res, "exr", file(id, disp, disp.toUtf8())));
        const QString blend = QStringLiteral("%1_%2.blend").arg(id, res);
        const QString diffuse = QStringLiteral("%1_diff_%2.jpg").arg(id, res);
        // The companion is the jpg diffuse of the same resolution, registered a second time at the
        // same path. Its bytes must stay equal to those made in the loop above, or the MD5 in the
        // Diffuse record would no longer match what is served.
        merge(answer, nest("blend", res, "blend",
                           withInclude(file(id, blend, blend.toUtf8()),
                                       {{"textures/" + diffuse, file(id, diffuse, diffuse.toUtf8().repeated(3))}})));
    }
    return answer;
}

QJsonObject FakeApi::hdri(const QString &id, const QStringList &resolutions)
{
    QJsonObject answer;
    for (const QString &res : resolutions) {
        for (const QString format : {"hdr", "exr"}) {
            const QString name = QStringLiteral("%1_%2.%3").arg(id, res, format);
            merge(answer, nest("hdri", res, format, file(id, name, name.toUtf8().repeated(5))));
        }
    }
    // This record sits directly under its key, with no resolution or format level, and is present
    // even when resolutions is empty.
    answer.insert("tonemapped", file(id, id + "_tonemapped.jpg", "tonemapped"));
    return answer;
}

QJsonObject FakeApi::model(const QString &id, const QStringList &resolutions)
{
    QJsonObject answer;
    for (const QString &res : resolutions) {
        const QString diffuse = QStringLiteral("%1_diff_%2.jpg").arg(id, res);
        // One record is reused by the gltf and fbx companions and by the Diffuse map, so all three
        // name the same address and MD5.
        const QJsonObject diffuseRecord = file(id, diffuse, diffuse.toUtf8());
        const QString binName = QStringLiteral("%1_%2.bin").arg(id, res);
        const QJsonObject bin = file(id, binName, binName.toUtf8());
        // The include keys are relative paths: the map belongs in a textures folder, the bin
        // beside the gltf. The gltf body is the same at each resolution, so those records differ
        // in url but share size and MD5.
        merge(answer, nest("gltf", res, "gltf",
                           withInclude(file(id, QStringLiteral("%1_%2.gltf").arg(id, res), "{}"),
                                       {{"textures/" + diffuse, diffuseRecord}, {binName, bin}})));
        merge(answer, nest("fbx", res, "fbx",
                           withInclude(file(id, QStringLiteral("%1_%2.fbx").arg(id, res), "fbx"),
                                       {{"textures/" + diffuse, diffuseRecord}})));
        merge(answer, nest("blend", res, "blend",
                           file(id, QStringLiteral("%1_%2.blend").arg(id, res), "blend")));
        merge(answer, nest("Diffuse", res, "jpg", diffuseRecord));
        const QString diffusePng = QStringLiteral("%1_diff_%2.png").arg(id, res);
        merge(answer, nest("Diffuse", res, "png", file(id, diffusePng, diffusePng.toUtf8())));
        const QString rough = QStringLiteral("%1_rough_%2.jpg").arg(id, res);
        merge(answer, nest("Rough", res, "jpg", file(id, rough, rough.toUtf8())));
    }
    return answer;
}

} // namespace PolyHavenFixtures
