#pragma once

// Poly Haven "/files/<id>" answers in the real shapes, for the provider
// tests: the JSON pieces (a file record, a record with companion files,
// nesting under role / resolution / format, merging) and a FakeApi that
// serves whole assets from a FakeHttpsServer with true MD5s, so a download
// of them runs end to end.
//
// Shapes:
//   texture set  {"Diffuse": {"2k": {"jpg": record, "png": record}}, ...,
//                 "blend": {"2k": {"blend": record with "include"}}, ...}
//   HDRI         {"hdri": {"2k": {"hdr": record, "exr": record}},
//                 "tonemapped": record}
//   model        {"gltf": {"2k": {"gltf": record with "include"}}, "fbx": ...,
//                 "Diffuse": {"2k": {"jpg": record}}}
// where record is {"url", "md5", "size"}.

#include "FakeHttpsServer.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace PolyHavenFixtures {

QJsonObject record(const QString &url, qint64 size = 100, const QString &md5 = QStringLiteral("m"));
QJsonObject withInclude(QJsonObject file, const QJsonObject &include);
// {a: {b: {c: leaf}}}
QJsonObject nest(const QString &a, const QString &b, const QString &c, const QJsonObject &leaf);
// Deep merge of objects; other values of from replace those of into.
void merge(QJsonObject &into, const QJsonObject &from);
// A 200 answer with exactly one Content-Type.
FakeHttpsServer::Response binary(const QByteArray &bytes, const QByteArray &contentType);

// Serves assets of the Poly Haven API under "/api" ("/api/info/<id>",
// "/api/files/<id>") and their files under "/dl/<id>/...", every file with
// its own bytes and their true MD5.
class FakeApi
{
public:
    explicit FakeApi(FakeHttpsServer &server);

    QUrl apiBase() const;

    // Serves the bytes at "/dl/<id>/<name>" and returns its record.
    QJsonObject file(const QString &assetId, const QString &name, const QByteArray &bytes);
    // Serves other bytes of the same length than the record's MD5 promises.
    QJsonObject corruptFile(const QString &assetId, const QString &name, const QByteArray &bytes);
    // The bytes served at "/dl/<id>/<name>" (empty when none).
    QByteArray bytesOf(const QString &assetId, const QString &name) const;

    // "/api/info/<id>": type 0 HDRI, 1 texture, 2 model; thumbnail as given.
    void setInfo(const QString &assetId, const QString &name, int type,
                 const QString &thumbnailUrl = QString());
    void setFiles(const QString &assetId, const QJsonObject &answer);
    void setFilesResponse(const QString &assetId, const FakeHttpsServer::Response &response);
    // A small PNG at "/thumbs/<id>.png"; its https address.
    QString thumbnail(const QString &assetId);

    // Texture set: Diffuse, Rough and nor_gl in jpg and png, Displacement in
    // exr, and a blend file naming the 2k diffuse as companion, per resolution.
    QJsonObject textureSet(const QString &assetId, const QStringList &resolutions = {"1k", "2k", "4k"});
    // HDRI: hdr and exr per resolution, plus a tonemapped jpg.
    QJsonObject hdri(const QString &assetId, const QStringList &resolutions = {"1k", "2k", "4k"});
    // Model: gltf (with a bin and a map as companions), fbx (with the map)
    // and blend per resolution, and the Diffuse and Rough maps in jpg and png.
    QJsonObject model(const QString &assetId, const QStringList &resolutions = {"1k", "2k", "4k"});

private:
    FakeHttpsServer &server;
    QHash<QString, QByteArray> served;
};

} // namespace PolyHavenFixtures
