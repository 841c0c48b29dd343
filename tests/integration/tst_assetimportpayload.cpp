/*
 * Checks the payload that describes an asset for import: isValid judges it, toJson writes it and
 * fromJson reads it back. The _data slots fill tables whose rows Qt Test hands one at a time to
 * the slot of the same name. Validity depends on files on disk, so touch makes real ones in one
 * temporary folder that lives as long as the test object. The error texts are compared word for
 * word, so a change of wording in the payload has to be made here too.
 */
#include "integration/AssetImportPayload.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using Integration::AssetImportMaterial;
using Integration::AssetImportPayload;

class TestAssetImportPayload : public QObject
{
    Q_OBJECT

private:
    // Shared by the slots and not emptied between them, so a file one slot makes is still there
    // for the next. The names for a vanished file, gone.fbx and gone.hdr, must therefore not be
    // passed to touch.
    QTemporaryDir m_dir;

    // Creates the file, or truncates one left by an earlier row, and returns its full path. A
    // failure ends the run through qFatal, since QVERIFY returns without a value and cannot be
    // used in a function that returns a string.
    QString touch(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write fixture %s", qPrintable(path));
        file.write("x");
        return path;
    }

private slots:
    // Qt Test runs this first and skips the other slots if it fails, so they can rely on the
    // folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void validation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("primary");   // file name in the fixture folder, "" blank
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("meshPaths");
        QTest::addColumn<int>("materials");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("error"); // empty: valid

        const QString noMesh = QStringLiteral("A primary mesh path is required.");
        const QString gone = QStringLiteral("The primary mesh file no longer exists.");
        const QString format =
            QStringLiteral("This mesh format is not supported by the Blender integration.");
        const QString noMaterial = QStringLiteral("A material description is required.");
        const QString noImage = QStringLiteral("The environment image file no longer exists.");
        const QString unsupported = QStringLiteral("Unsupported integration operation.");

        QTest::newRow("mesh") << "mesh" << "chair.fbx" << "" << QStringList() << 0 << "" << "";
        QTest::newRow("blanks around Mesh") << " Mesh " << "chair.fbx" << "" << QStringList() << 0
                                            << "" << "";
        QTest::newRow("empty operation is mesh") << "" << "chair.fbx" << "" << QStringList() << 0
                                                 << "" << "";
        QTest::newRow("no mesh") << "mesh" << "" << "" << QStringList() << 0 << "" << noMesh;
        // The primary path is only blanks, so the first entry of meshPaths stands in for it and
        // chair.fbx is what gets checked.
        QTest::newRow("blank primary, first mesh path")
            << "mesh" << "  " << "" << QStringList{QStringLiteral("chair.fbx")} << 0 << ""
            << "";
        QTest::newRow("vanished mesh") << "mesh" << "gone.fbx" << "" << QStringList() << 0 << ""
                                       << gone;
        // chair.xyz has a suffix outside the set, yet FBX in the format field makes it valid; the
        // field is matched without regard to case.
        QTest::newRow("format field wins over suffix")
            << "mesh" << "chair.xyz" << "FBX" << QStringList() << 0 << "" << "";
        // chair.xyz exists, so the row gets past the check for the file and fails on the format.
        QTest::newRow("suffix outside the set") << "mesh" << "chair.xyz" << "" << QStringList()
                                                << 0 << "" << format;
        QTest::newRow("MATERIAL with one") << "MATERIAL" << "" << "" << QStringList() << 1 << ""
                                           << "";
        QTest::newRow("material without any") << "material" << "" << "" << QStringList() << 0
                                              << "" << noMaterial;
        QTest::newRow("environment") << "environment" << "" << "" << QStringList() << 0
                                     << "sky.hdr" << "";
        QTest::newRow("environment without path") << "environment" << "" << "" << QStringList()
                                                  << 0 << "" << noImage;
        QTest::newRow("environment vanished") << "environment" << "" << "" << QStringList() << 0
                                              << "gone.hdr" << noImage;
        // The row has both an existing mesh and a material, so the operation alone is what is
        // refused.
        QTest::newRow("texture") << "texture" << "chair.fbx" << "" << QStringList() << 1 << ""
                                 << unsupported;
    }

    void validation()
    {
        QFETCH(QString, operation);
        QFETCH(QString, primary);
        QFETCH(QString, format);
        QFETCH(QStringList, meshPaths);
        QFETCH(int, materials);
        QFETCH(QString, environment);
        QFETCH(QString, error);
        touch(QStringLiteral("chair.fbx"));
        touch(QStringLiteral("chair.xyz"));
        touch(QStringLiteral("sky.hdr"));

        AssetImportPayload payload;
        payload.operation = operation;
        // A blank name goes in as it stands. Joined to the folder it would become a non-blank
        // path, and the rows for a blank primary would test a missing file instead.
        payload.primaryMeshPath = primary.trimmed().isEmpty() ? primary : m_dir.filePath(primary);
        payload.meshFormat = format;
        for (const QString &name : meshPaths)
            payload.meshPaths.append(m_dir.filePath(name));
        for (int i = 0; i < materials; ++i)
            payload.materials.append(AssetImportMaterial{});
        if (!environment.isEmpty())
            payload.environmentPath = m_dir.filePath(environment);

        // A preset text shows whether isValid writes to the string: on success it must leave it
        // alone, not clear it.
        QString text = QStringLiteral("untouched");
        QCOMPARE(payload.isValid(&text), error.isEmpty());
        QCOMPARE(text, error.isEmpty() ? QStringLiteral("untouched") : error);
        QCOMPARE(payload.operation, operation); // validation never rewrites the field
        // The error pointer is optional, and the verdict is the same without it.
        QCOMPARE(payload.isValid(nullptr), error.isEmpty());
    }

    void meshEntries()
    {
        // toJson does not look at the disk: these paths are not created, and the entries are still
        // written.
        AssetImportPayload payload;
        payload.primaryMeshPath = QStringLiteral("/a/Chair.FBX");
        payload.meshFormat = QStringLiteral("FBX");
        payload.lod = 2;

        // No mesh paths: one entry for the primary mesh.
        QJsonObject json = payload.toJson();
        QJsonArray meshes = json.value(QStringLiteral("meshes")).toArray();
        QCOMPARE(meshes.size(), 1);
        // The entry carries the format in lower case, while mesh_format keeps the field as it was
        // set.
        QCOMPARE(meshes.at(0).toObject().value(QStringLiteral("format")).toString(),
                 QStringLiteral("fbx"));
        QCOMPARE(json.value(QStringLiteral("mesh_format")).toString(), QStringLiteral("FBX"));
        QCOMPARE(json.value(QStringLiteral("materials")).toArray(), QJsonArray());

        // A blank entry is skipped; others take their own suffix.
        payload.meshPaths = {QStringLiteral(" "), QStringLiteral("/a/Chair.FBX"),
                             QStringLiteral("/a/chair_lod1.OBJ"), QStringLiteral("/a/noext")};
        meshes = payload.toJson().value(QStringLiteral("meshes")).toArray();
        // Four paths less the blank one leave three. The second gets obj from its suffix and the
        // third an empty format, although meshFormat still says FBX; the payload's one lod goes to
        // all three.
        QCOMPARE(meshes.size(), 3);
        QCOMPARE(meshes.at(1).toObject().value(QStringLiteral("format")).toString(),
                 QStringLiteral("obj"));
        QCOMPARE(meshes.at(2).toObject().value(QStringLiteral("format")).toString(), QString());
        for (const QJsonValue &mesh : meshes)
            QCOMPARE(mesh.toObject().value(QStringLiteral("lod")).toInteger(), 2);

        // A blank primary path is written blank.
        payload.primaryMeshPath = QStringLiteral("  ");
        // No fallback to the first mesh path happens on writing, although isValid accepts one.
        QCOMPARE(payload.toJson().value(QStringLiteral("primary_mesh_path")).toString(),
                 QStringLiteral("  "));
    }

    void keysPerOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("keys");
        // QJsonObject::keys returns the keys sorted, so the lists here must be in alphabetical
        // order for the comparison to hold.
        const QStringList common{"asset_id", "asset_type", "display_name", "operation", "provider"};
        QTest::newRow("mesh") << "mesh"
                              << QStringList{"asset_id", "asset_type", "display_name", "lod",
                                             "materials", "mesh_format", "meshes", "operation",
                                             "primary_mesh_path", "provider"};
        QTest::newRow("material") << " Material" << QStringList{"asset_id", "asset_type",
                                                                "display_name", "materials",
                                                                "operation", "provider"};
        QTest::newRow("environment")
            << "environment"
            << QStringList{"asset_id", "asset_type", "display_name", "environment", "operation",
                           "provider"};
        // An operation outside the three known ones still gives an object, with just the shared
        // keys.
        QTest::newRow("other") << "texture" << common;
    }

    void keysPerOperation()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, keys);
        AssetImportPayload payload;
        payload.operation = operation;
        payload.assetId = 42;
        const QJsonObject json = payload.toJson();
        QCOMPARE(json.keys(), keys);
        QCOMPARE(json.value(QStringLiteral("operation")).toString(),
                 operation.trimmed().toLower());
        // The id travels as a JSON string; the round trip below shows why.
        QCOMPARE(json.value(QStringLiteral("asset_id")), QJsonValue(QStringLiteral("42")));
    }

    void roundTripKeepsEveryField()
    {
        AssetImportPayload payload;
        payload.operation = QStringLiteral("Mesh");
        // This is 2^53 + 1. A double would round it to 9007199254740992, so the comparison after
        // reading fails if the id passes through one on the way.
        payload.assetId = 9007199254740993LL; // not exact as a double
        payload.displayName = QStringLiteral("Chair \u00e9");
        payload.assetType = QStringLiteral("Mesh");
        payload.provider = QStringLiteral("local");
        // Has to exist, since fromJson refuses a payload that is not valid and a mesh needs its
        // primary file.
        payload.primaryMeshPath = touch(QStringLiteral("chair.fbx"));
        payload.meshFormat = QStringLiteral("fbx");
        payload.lod = 1;
        payload.meshPaths = {payload.primaryMeshPath};
        AssetImportMaterial material{QStringLiteral("Chair"), QStringLiteral("asset_group"), 0.75,
                                     {}};
        material.textures.append({QStringLiteral("Normal"), QStringLiteral("/t/n.png"),
                                  QStringLiteral("GL")});
        // An empty texture and an empty material must survive as entries, which is why both counts
        // below are two.
        material.textures.append(Integration::AssetImportTexture{});
        payload.materials = {material, AssetImportMaterial{}};

        // Through the text form, as the peer sees it.
        const QByteArray text = QJsonDocument(payload.toJson()).toJson(QJsonDocument::Compact);
        AssetImportPayload read;
        QString error;
        QVERIFY2(AssetImportPayload::fromJson(QJsonDocument::fromJson(text).object(), &read,
                                              &error),
                 qPrintable(error));
        // The one field that comes back different: toJson writes the operation normalised, so Mesh
        // returns as mesh.
        QCOMPARE(read.operation, QStringLiteral("mesh"));
        QCOMPARE(read.assetId, payload.assetId);
        QCOMPARE(read.displayName, payload.displayName);
        QCOMPARE(read.assetType, payload.assetType);
        QCOMPARE(read.provider, payload.provider);
        QCOMPARE(read.primaryMeshPath, payload.primaryMeshPath);
        QCOMPARE(read.meshFormat, payload.meshFormat);
        QCOMPARE(read.lod, payload.lod);
        QCOMPARE(read.meshPaths, payload.meshPaths);
        QCOMPARE(read.materials.size(), 2);
        QCOMPARE(read.materials.at(0).name, material.name);
        QCOMPARE(read.materials.at(0).bindingState, material.bindingState);
        QCOMPARE(read.materials.at(0).confidence, 0.75);
        QCOMPARE(read.materials.at(0).textures.size(), 2);
        QCOMPARE(read.materials.at(0).textures.at(0).role, QStringLiteral("Normal"));
        QCOMPARE(read.materials.at(0).textures.at(0).path, QStringLiteral("/t/n.png"));
        QCOMPARE(read.materials.at(0).textures.at(0).normalConvention, QStringLiteral("GL"));
    }

    void readingRules()
    {
        const QString mesh = touch(QStringLiteral("chair.fbx"));
        AssetImportPayload read;

        // A numeric asset id is not the string form; no "lod" reads 0.
        QJsonObject object{{"asset_id", 42}, {"primary_mesh_path", mesh}};
        // No operation is given, which counts as mesh. The odd id does not refuse the read; it
        // only becomes 0.
        QVERIFY(AssetImportPayload::fromJson(object, &read));
        QCOMPARE(read.assetId, 0);
        QCOMPARE(read.lod, 0);
        object.insert(QStringLiteral("asset_id"), QStringLiteral("not a number"));
        QVERIFY(AssetImportPayload::fromJson(object, &read));
        QCOMPARE(read.assetId, 0);

        // The first mesh with a path fills the blanks, its lod replaces -1.
        const QJsonObject fromMeshes{
            {"lod", -1},
            {"meshes", QJsonArray{QJsonObject{{"path", ""}, {"format", "obj"}, {"lod", 5}},
                                  QJsonObject{{"path", mesh}, {"format", "FBX"}, {"lod", 2}},
                                  QJsonObject{{"path", "/b.obj"}, {"lod", 3}}}}};
        // The first entry has an empty path, so it is passed over together with its obj and lod 5.
        // The second supplies path, FBX and lod 2; the third adds its path to meshPaths and
        // nothing else.
        QVERIFY(AssetImportPayload::fromJson(fromMeshes, &read));
        QCOMPARE(read.lod, 2);
        QCOMPARE(read.primaryMeshPath, mesh);
        QCOMPARE(read.meshFormat, QStringLiteral("FBX"));
        QCOMPARE(read.meshPaths, (QStringList{mesh, QStringLiteral("/b.obj")}));

        // A refused read leaves the output alone.
        AssetImportPayload kept;
        kept.displayName = QStringLiteral("kept");
        QString error;
        QVERIFY(!AssetImportPayload::fromJson(QJsonObject{{"operation", "material"}}, &kept,
                                              &error));
        QCOMPARE(error, QStringLiteral("A material description is required."));
        QCOMPARE(kept.displayName, QStringLiteral("kept"));

        // The object was accepted just above, so the null output is the reason for the refusal.
        QVERIFY(!AssetImportPayload::fromJson(object, nullptr, &error));
        QCOMPARE(error, QStringLiteral("No payload output was supplied."));
    }
};

QTEST_GUILESS_MAIN(TestAssetImportPayload)
#include "tst_assetimportpayload.moc"
