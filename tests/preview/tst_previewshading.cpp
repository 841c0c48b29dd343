/*
 * Checks the shaders and materials of the preview without a graphics device. One group of tests
 * reads the reflection data of the baked shaders and pins the bindings, block sizes and member
 * offsets that C++ code must match. The other builds small scenes by hand and asks
 * previewPbrMaterial what to draw: the scene's own material, with adjustments, or a neutral grey
 * one. That choice follows the chain from instance to mesh to material, so the helpers set just
 * the index that links one step to the next.
 */
#include "preview/PreviewShading.h"

#include <QTest>

namespace {

// Base colour, roughness and metallic all differ from the neutral material, so isNeutral can tell
// the two apart. Both factors are marked explicit, so previewPbrMaterial passes them on as they
// are.
PreviewMaterial trustedMaterial()
{
    PreviewMaterial material;
    material.bindingState = PreviewMaterialBindingState::Trusted;
    material.baseColorFactor = QVector4D(0.9f, 0.1f, 0.2f, 1.0f);
    material.roughnessFactor = 0.3f;
    material.metallicFactor = 0.7f;
    material.roughnessFactorExplicit = true;
    material.metallicFactorExplicit = true;
    return material;
}

PreviewMeshResource meshWithMaterial(int materialIndex)
{
    PreviewMeshResource mesh;
    mesh.materialIndex = materialIndex;
    return mesh;
}

PreviewMeshInstance instanceOf(int meshIndex)
{
    PreviewMeshInstance instance;
    instance.meshIndex = meshIndex;
    return instance;
}

// Exact float comparison works here, as 0.5, 0 and 1 have exact binary forms. State, name and
// textures are checked too, so a grey material that kept something of its source does not pass.
bool isNeutral(const PreviewMaterial &m)
{
    return m.baseColorFactor == QVector4D(0.5f, 0.5f, 0.5f, 1.0f) && m.roughnessFactor == 0.5f
           && m.metallicFactor == 0.0f && m.occlusionFactor == 1.0f
           && m.bindingState == PreviewMaterialBindingState::Unresolved && m.name.isEmpty()
           && m.baseColorTexture.isEmpty() && m.normalTexture.isEmpty()
           && m.roughnessTexture.isEmpty() && m.metallicTexture.isEmpty()
           && m.occlusionTexture.isEmpty();
}

} // namespace

// Lets a whole scene be a test data column, as neutralMaterialCases_data needs. It must stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(PreviewScene)

class tst_PreviewShading : public QObject
{
    Q_OBJECT

private slots:
    void bakedStagesCarryGlslAndReflection_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("fragmentOutputs");
        // The first value is a position in the shader array of the test below, so rows and array
        // must keep the same order. The 0 outputs of the vertex rows are not compared.
        QTest::newRow("pbr vertex") << 0 << int(QShader::VertexStage) << 0;
        QTest::newRow("pbr fragment") << 1 << int(QShader::FragmentStage) << 1;
        QTest::newRow("pbr readability fragment") << 2 << int(QShader::FragmentStage) << 2;
        QTest::newRow("composite vertex") << 3 << int(QShader::VertexStage) << 0;
        QTest::newRow("composite fragment") << 4 << int(QShader::FragmentStage) << 1;
    }
    void bakedStagesCarryGlslAndReflection()
    {
        QFETCH(int, which);
        QFETCH(int, stage);
        QFETCH(int, fragmentOutputs);
        const QShader shaders[5] = {previewPbrVertexShader(), previewPbrFragmentShader(),
                                    previewPbrReadabilityFragmentShader(),
                                    previewReadabilityVertexShader(),
                                    previewReadabilityFragmentShader()};
        const QShader &shader = shaders[which];
        QVERIFY(shader.isValid());
        QCOMPARE(int(shader.stage()), stage);
        // Asks for desktop GLSL 3.30 here and HLSL shader model 5.0 below. A variant that was not
        // baked comes back with empty code, which the checks catch.
        const QShaderCode glsl = shader.shader(QShaderKey(QShader::GlslShader, QShaderVersion(330)));
        QVERIFY(!glsl.shader().isEmpty());
        QCOMPARE(glsl.entryPoint(), QByteArray("main"));
        QVERIFY(!shader.shader(QShaderKey(QShader::HlslShader, QShaderVersion(50))).shader().isEmpty());

        // The OpenGL backend binds by reflection: the block and its size.
        const QShaderDescription description = shader.description();
        QVERIFY(description.isValid());
        const QList<QShaderDescription::UniformBlock> blocks = description.uniformBlocks();
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(blocks.first().binding, 0);
        // Rows 0 to 2 are the PBR stages, whose vertex and fragment shaders declare the same
        // block; rows 3 and 4 share the smaller one.
        const bool pbr = which <= 2;
        QCOMPARE(blocks.first().blockName,
                 pbr ? QByteArray("PreviewUniforms") : QByteArray("PreviewReadabilityUniforms"));
        QCOMPARE(blocks.first().size, pbr ? 384 : 160);
        if (stage == QShader::FragmentStage)
            QCOMPARE(description.outputVariables().size(), fragmentOutputs);
    }

    void pbrFragmentSamplerBindings()
    {
        const QShaderDescription description = previewPbrReadabilityFragmentShader().description();
        QHash<QByteArray, int> bindings;
        for (const QShaderDescription::InOutVariable &v : description.combinedImageSamplers())
            bindings.insert(v.name, v.binding);
        // The default of -1 makes an absent sampler fail instead of passing as binding 0, which
        // the uniform block holds.
        QCOMPARE(bindings.value("environmentMap", -1), 1);
        QCOMPARE(bindings.value("baseColorMap", -1), 2);
        QCOMPARE(bindings.value("normalMap", -1), 3);
        QCOMPARE(bindings.value("roughnessMap", -1), 4);
        QCOMPARE(bindings.value("metallicMap", -1), 5);
        QCOMPARE(bindings.value("ambientOcclusionMap", -1), 6);

        const QShaderDescription composite = previewReadabilityFragmentShader().description();
        // Cleared so that no name from the first shader can satisfy a lookup for the second.
        bindings.clear();
        for (const QShaderDescription::InOutVariable &v : composite.combinedImageSamplers())
            bindings.insert(v.name, v.binding);
        QCOMPARE(bindings.value("sceneColor", -1), 1);
        QCOMPARE(bindings.value("sceneAux", -1), 2);

        // The uniform members sit at the offsets the renderers write.
        QHash<QByteArray, int> offsets;
        for (const auto &member : description.uniformBlocks().first().members)
            offsets.insert(member.name, member.offset);
        // The first three members are 64 bytes apart, the size of a 4 x 4 float matrix. diffuseSh
        // has 144 bytes up to 336, room for nine 16-byte vectors, and the last three start 16
        // bytes apart: 368 + 16 gives the block size of 384.
        QCOMPARE(offsets.value("mvp", -1), 0);
        QCOMPARE(offsets.value("model", -1), 64);
        QCOMPARE(offsets.value("normalMatrix", -1), 128);
        QCOMPARE(offsets.value("diffuseSh", -1), 192);
        QCOMPARE(offsets.value("baseColorFactor", -1), 336);
        QCOMPARE(offsets.value("roughnessMetallicAo", -1), 352);
        QCOMPARE(offsets.value("readabilityData", -1), 368);
    }

    void textureSlots()
    {
        // These numbers must equal the shader bindings of baseColorMap and ambientOcclusionMap
        // checked above.
        QCOMPARE(previewPbrTextureBinding(PreviewTextureSemantic::BaseColor), 2);
        QCOMPARE(previewPbrTextureBinding(PreviewTextureSemantic::AmbientOcclusion), 6);

        PreviewMaterial material;
        // Each slot gets its own path, so a mixed-up slot shows in the result.
        material.baseColorTexture.path = "base";
        material.normalTexture.path = "normal";
        material.roughnessTexture.path = "rough";
        material.metallicTexture.path = "metal";
        material.occlusionTexture.path = "ao";
        QCOMPARE(previewPbrTextureRef(material, PreviewTextureSemantic::BaseColor).path, "base");
        QCOMPARE(previewPbrTextureRef(material, PreviewTextureSemantic::Normal).path, "normal");
        QCOMPARE(previewPbrTextureRef(material, PreviewTextureSemantic::Roughness).path, "rough");
        QCOMPARE(previewPbrTextureRef(material, PreviewTextureSemantic::Metallic).path, "metal");
        QCOMPARE(previewPbrTextureRef(material, PreviewTextureSemantic::AmbientOcclusion).path, "ao");
        // 7 is none of the semantics used above and falls back to the base colour slot.
        QCOMPARE(previewPbrTextureRef(material, PreviewTextureSemantic(7)).path, "base");

        QCOMPARE(previewPbrNeutralTextureColor(PreviewTextureSemantic::BaseColor), QVector4D(1, 1, 1, 1));
        // Under the usual mapping 2c - 1 this is (0, 0, 1), a normal that leaves the surface
        // direction alone.
        QCOMPARE(previewPbrNeutralTextureColor(PreviewTextureSemantic::Normal), QVector4D(0.5f, 0.5f, 1, 1));
        QCOMPARE(previewPbrNeutralTextureColor(PreviewTextureSemantic::Roughness), QVector4D(1, 1, 1, 1));
        // Black where the roughness and occlusion maps are white: the neutral metallic value is 0.
        QCOMPARE(previewPbrNeutralTextureColor(PreviewTextureSemantic::Metallic), QVector4D(0, 0, 0, 1));
        QCOMPARE(previewPbrNeutralTextureColor(PreviewTextureSemantic::AmbientOcclusion), QVector4D(1, 1, 1, 1));
        QCOMPARE(previewPbrNeutralTextureColor(PreviewTextureSemantic(9)), QVector4D(1, 1, 1, 1));
    }

    void neutralMaterialCases_data()
    {
        QTest::addColumn<PreviewScene>("scene");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("neutral");

        PreviewScene noMaterials;
        noMaterials.meshes << meshWithMaterial(-1);
        noMaterials.instances << instanceOf(0);
        // With an empty material list, index 0 is as much out of range as index 3.
        QTest::newRow("no materials, index 0") << noMaterials << 0 << true;
        QTest::newRow("no materials, index 3") << noMaterials << 3 << true;

        PreviewScene good;
        good.meshes << meshWithMaterial(0);
        good.materials << trustedMaterial() << PreviewMaterial(); // second unused, unresolved
        good.instances << instanceOf(0);
        // Only materials that parts reach are judged: instance 0 leads to mesh 0 and on to
        // material 0, which is trusted.
        QTest::newRow("unused unresolved material does not matter") << good << 0 << false;
        QTest::newRow("index of the unresolved material") << good << 1 << true;
        QTest::newRow("negative index") << good << -1 << true;
        QTest::newRow("index past the list") << good << 2 << true;

        // Without instances there is no chain to follow, so the whole list counts and unresolved
        // material 1 makes index 0 neutral as well. Making it trusted, in the next row, brings
        // material 0 back.
        PreviewScene noParts = good;
        noParts.instances.clear();
        QTest::newRow("no parts: any unresolved material is neutral") << noParts << 0 << true;
        PreviewScene noPartsAllTrusted = noParts;
        noPartsAllTrusted.materials[1] = trustedMaterial();
        QTest::newRow("no parts, all trusted") << noPartsAllTrusted << 0 << false;

        // In these last three scenes the requested material 0 stays trusted, yet one bad link
        // elsewhere makes it neutral: mesh 4 where there is one, material 9 where there are two,
        // then unresolved material 1. The fallback therefore covers the scene, not just the part
        // at fault.
        PreviewScene badMesh = good;
        badMesh.instances << instanceOf(4);
        QTest::newRow("part names a missing mesh") << badMesh << 0 << true;
        PreviewScene badMaterial = good;
        badMaterial.meshes << meshWithMaterial(9);
        badMaterial.instances << instanceOf(1);
        QTest::newRow("mesh names a missing material") << badMaterial << 0 << true;
        PreviewScene unresolvedInUse = good;
        unresolvedInUse.meshes << meshWithMaterial(1);
        unresolvedInUse.instances << instanceOf(1);
        QTest::newRow("one unresolved material in use") << unresolvedInUse << 0 << true;
    }
    void neutralMaterialCases()
    {
        QFETCH(PreviewScene, scene);
        QFETCH(int, index);
        QFETCH(bool, neutral);
        const PreviewMaterial material = previewPbrMaterial(scene, index);
        QCOMPARE(isNeutral(material), neutral);
        // A trusted material with explicit factors has to come through unchanged, not merely
        // differ from the neutral one.
        if (!neutral) {
            QCOMPARE(material.baseColorFactor, QVector4D(0.9f, 0.1f, 0.2f, 1.0f));
            QCOMPARE(material.roughnessFactor, 0.3f);
            QCOMPARE(material.metallicFactor, 0.7f);
        }
    }

    void trustedMaterialAdjustments()
    {
        PreviewScene scene;
        scene.meshes << meshWithMaterial(0);
        scene.instances << instanceOf(0);
        PreviewMaterial material = trustedMaterial();
        material.baseColorTexture.path = "/textures/base.png";
        material.baseColorTexture.uvIndex = 1;
        // Embedded bytes without a path are enough for a texture to count as present.
        material.normalTexture.data = QByteArray("png");
        // The stored 0.3 and 0.7 stay in place, so the results below show that factors not marked
        // explicit give way to defaults.
        material.roughnessFactorExplicit = false;
        material.metallicFactorExplicit = false;
        material.metallicTexture.path = "/textures/metal.png";
        scene.materials << material;

        PreviewMaterial drawn = previewPbrMaterial(scene, 0);
        // A texture of a second UV set is dropped; the factor stays.
        QVERIFY(drawn.baseColorTexture.isEmpty());
        QCOMPARE(drawn.baseColorFactor, QVector4D(0.9f, 0.1f, 0.2f, 1.0f));
        QCOMPARE(drawn.normalTexture.data, QByteArray("png"));
        // Factors the file did not give: roughness 0.5 without a texture,
        // metallic 1 with one.
        QCOMPARE(drawn.roughnessFactor, 0.5f);
        QCOMPARE(drawn.metallicFactor, 1.0f);

        // Swaps the two cases: roughness now has a texture and gets 1, metallic has none and gets
        // 0. The material drawn is a separate copy, so the scene is edited and asked again.
        scene.materials[0].roughnessTexture.path = "/textures/rough.png";
        scene.materials[0].metallicTexture = PreviewTextureRef();
        drawn = previewPbrMaterial(scene, 0);
        QCOMPARE(drawn.roughnessFactor, 1.0f);
        QCOMPARE(drawn.metallicFactor, 0.0f);

        // A roughness texture only on UV set 1 counts as absent.
        scene.materials[0].roughnessTexture.uvIndex = 1;
        // The UV check has to come before the default factor is chosen: were the texture still
        // counted, the factor would be 1.0, not 0.5.
        drawn = previewPbrMaterial(scene, 0);
        QVERIFY(drawn.roughnessTexture.isEmpty());
        QCOMPARE(drawn.roughnessFactor, 0.5f);
    }
};

// A core application is enough, since nothing here opens a window or a graphics device.
QTEST_GUILESS_MAIN(tst_PreviewShading)
#include "tst_previewshading.moc"
