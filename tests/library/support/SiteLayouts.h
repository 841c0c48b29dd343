/*
 * Pairs fixed lists of file paths with the assets expected from them, and turns an actual result
 * into the same text so that the two can be compared as plain strings. siteLayouts() supplies the
 * cases, and siteFileSize() supplies a size for any path in them. On the result side,
 * siteReading() reduces one file's fields to a short label, and siteAssetLine() joins those labels
 * with relative paths into one line per asset. The functions keep no state between calls, but the
 * text format is shared: a change in siteReading() or siteAssetLine() must be matched in the
 * expected lines of the table.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>

// Texture sets and models laid out and named as asset sites and tools
// deliver them, with the assets they must give: one asset per set, whatever
// words the set's own name holds.
//
// An asset is one line: its name, "@" its folder (relative to the library),
// its preview in brackets (relative to the folder), then each of its files
// (relative to the folder, sorted) with what it is: its packed layout, else
// its channel, else its preview alias, else its type ("-" for an image that
// is none of these), and "#" its UDIM tile when it has one.
struct SiteLayout
{
    // A bare pointer that owns nothing. The table fills it from string literals, which live as
    // long as the program, so copies of the struct stay valid; a name taken from a temporary
    // string would dangle.
    const char *name;
    // Paths are relative to the library root, use forward slashes and stand in no particular
    // order. The list also holds files that no asset line mentions, such as the manifest JSON
    // files, the .mtlx file and the tone-mapped JPG of the environment, so a path missing from the
    // asset lines is itself part of what is expected.
    QStringList files;
    // Where a layout gives several assets, the lines go by folder and then by name, not by the
    // text of the whole line: in the models layout "metal chest" of Models/Chest and the two
    // assets of Models/Shelf come before "hero shield" of Models/Sword. An order-sensitive
    // comparison needs the actual lines in that same order, or both lists sorted alike.
    QStringList assets;
};

// Every file is above the size threshold but the USD material.
inline qint64 siteFileSize(const QString &path)
{
    // The match is on the exact lower-case ending, so a path ending in ".USDA" would get 20000.
    // The small size does not mean the file is left out: Bricks059_1K-PNG.usda gets 100 and is
    // still expected as "Material". The reverse holds too, as the manifests and the .mtlx file get
    // 20000 and are expected in no asset.
    return path.endsWith(QLatin1String(".usda")) ? 100 : 20000;
}

// What a file is, as the asset lines say it.
inline QString siteReading(const QString &type, const QString &channel, const QString &packed,
                           const QString &previewAlias, qint64 udim)
{
    // A negative udim stands for no tile and gives an empty suffix, so the returns below can
    // append it without a test of their own. For example, 1001 gives "#1001" and -1 gives nothing;
    // 0 would count as a tile and give "#0".
    const QString tile = udim >= 0 ? QStringLiteral("#%1").arg(udim) : QString();
    if (!packed.isEmpty())
        return packed + tile;
    // The packed layout is tested before this, so a file that carries both a packed layout and a
    // channel is named by the layout, as in "ARM". With no packed layout, the channel "Base Color"
    // and tile 1002 give "Base Color#1002".
    if (!channel.isEmpty())
        return channel + tile;
    // Coming after the channel, the alias names only pictures that have no channel:
    // metal_plate-preview.png reads "preview" and hero_rock.png reads "hero". A colour map that
    // serves as the preview still reads "Base Color"; that it is the preview shows in the brackets
    // of the asset line.
    if (!previewAlias.isEmpty())
        return previewAlias + tile;
    // Reached when the packed layout, channel and alias are all empty. The type "Texture" becomes
    // "-", which is how the table marks maps such as vbqkbdw_4K_Bump.jpg. Other types are written
    // as they are, so a model reads "Mesh" and an environment picture "HDRI", although the latter
    // is an image file too.
    return (type == QLatin1String("Texture") ? QStringLiteral("-") : type) + tile;
}

// One asset as a line; `folder`, `preview` and the files' paths absolute,
// each file with its reading.
inline QString siteAssetLine(const QString &root, const QString &name, const QString &folder,
                             const QString &preview, QList<std::pair<QString, QString>> files)
{
    // Cuts a leading folder off a path. It is used with two different bases: the library root for
    // the asset's folder, and the asset's folder for the preview and the files. Mixing them up
    // would still give readable lines, but none that match the table.
    const auto below = [](const QString &base, const QString &path) {
        // The added slash makes the match end at a folder boundary: base "/lib/rock" must not
        // shorten "/lib/rocks/a.png". For the same reason a base must come without a trailing
        // slash, since "/lib/" would give the prefix "/lib//", which ordinary paths do not start
        // with.
        const QString prefix = base + QLatin1Char('/');
        // A path outside the base is returned whole, so a misplaced file shows up in the line as
        // an absolute path instead of being hidden. A path equal to the base is also returned
        // whole, because it lacks the slash; an asset whose folder is the library root itself
        // would therefore show the absolute root after "@". An empty path stays empty.
        return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
    };
    // The list was passed by value, so rewriting the paths in place leaves the caller's list as it
    // was. Files in subfolders keep the rest of their path: with folder "/lib/Props/Shelf",
    // "/lib/Props/Shelf/Textures/a.png" becomes "Textures/a.png".
    for (auto &file : files)
        file.first = below(folder, file.first);
    // Makes the line independent of the order in which the files arrive. Pairs compare by path
    // first and by reading only for equal paths. QString's order is by character code and
    // case-sensitive, so capitals come before "_" and "_" before small letters:
    // "Textures/metal_shelf_BaseColor.png" precedes "metal_shelf.fbx", and "vbqkbdw_4K_AO.jpg"
    // precedes "vbqkbdw_4K_Albedo.jpg". Expected lines must be written in this order, not in a
    // dictionary's.
    std::sort(files.begin(), files.end());
    // With root "/lib", name "cliff", folder "/lib/Textures/cliff" and preview
    // "/lib/Textures/cliff/cliff_1001_diff_4k.jpg", this gives "cliff @Textures/cliff
    // [cliff_1001_diff_4k.jpg]". An asset without a preview passes an empty string and gets "[]",
    // as "speed bump" does in the table. All three values go into one arg() call, so a "%1" inside
    // a name or path is not taken for a placeholder.
    QString line = QStringLiteral("%1 @%2 [%3]").arg(name, below(root, folder), below(folder, preview));
    // Each file adds a space, its path, "=" and its reading. Nothing is escaped, and readings such
    // as "Base Color" hold spaces themselves, so a line is fit for comparing as a whole but cannot
    // be split back into files at the spaces. std::as_const keeps the loop from detaching the
    // list.
    for (const auto &[path, reading] : std::as_const(files))
        line += QLatin1Char(' ') + path + QLatin1Char('=') + reading;
    // There is no trailing space or line break, and an asset without files ends right after the
    // "]". Expected strings must end the same way to compare equal.
    return line;
}

// Builds the whole table anew on each call and returns it by value, so a caller should keep the
// result while it holds references into it. No two layouts list the same path, though some share a
// parent folder such as Textures or Models. Many cases come in contrasting pairs: "1001" is part
// of the name in rock_1001_albedo.png, which stands beside rock_1001.obj, but a tile in
// cliff_1001_diff_4k.jpg, expected as "Base Color#1001".
inline QList<SiteLayout> siteLayouts()
{
    // Each entry is a title, then the files, then the expected lines; both lists have the same
    // type, so swapping them would still compile. Neighbouring literals without a comma are
    // joined, which is how long lines are wrapped: the break must keep its space, as in "Base "
    // "Color", and a lost comma would silently merge two paths or two assets. The same picture can
    // read differently by place: Bricks059.png is the preview and "folder-name" in the package's
    // own folder, but "-" among flat files, where the colour map is the preview instead.
    return {
        {"Poly Haven set with a channel word in its name",
         {"Materials/polyhaven/metal_plate/metal_plate_diff_1k.jpg",
          "Materials/polyhaven/metal_plate/metal_plate_nor_gl_1k.exr",
          "Materials/polyhaven/metal_plate/metal_plate_rough_1k.jpg",
          "Materials/polyhaven/metal_plate/metal_plate_metal_1k.jpg",
          "Materials/polyhaven/metal_plate/metal_plate_ao_1k.jpg",
          "Materials/polyhaven/metal_plate/metal_plate-preview.png",
          "Materials/polyhaven/metal_plate/manifest-1k_all_all.json"},
         {"metal plate @Materials/polyhaven/metal_plate [metal_plate-preview.png] "
          "metal_plate-preview.png=preview metal_plate_ao_1k.jpg=Ambient Occlusion "
          "metal_plate_diff_1k.jpg=Base Color metal_plate_metal_1k.jpg=Metallic "
          "metal_plate_nor_gl_1k.exr=Normal metal_plate_rough_1k.jpg=Roughness"}},
        {"Poly Haven set with a packed map and a channel word in its name",
         {"Textures/rough_wood/rough_wood_diff_1k.jpg", "Textures/rough_wood/rough_wood_nor_gl_1k.jpg",
          "Textures/rough_wood/rough_wood_rough_1k.jpg", "Textures/rough_wood/rough_wood_arm_1k.jpg",
          "Textures/rough_wood/rough_wood_disp_1k.png"},
         {"rough wood @Textures/rough_wood [rough_wood_diff_1k.jpg] rough_wood_arm_1k.jpg=ARM "
          "rough_wood_diff_1k.jpg=Base Color rough_wood_disp_1k.png=Height "
          "rough_wood_nor_gl_1k.jpg=Normal rough_wood_rough_1k.jpg=Roughness"}},
        {"Poly Haven sets side by side in one folder",
         {"Textures/flat/rusty_metal_02_diff_1k.jpg", "Textures/flat/rusty_metal_02_nor_gl_1k.jpg",
          "Textures/flat/rusty_metal_02_rough_1k.jpg", "Textures/flat/gloss_tiles_diff_1k.jpg",
          "Textures/flat/gloss_tiles_rough_1k.jpg", "Textures/flat/height_field_diff_1k.jpg",
          "Textures/flat/height_field_nor_gl_1k.jpg", "Textures/flat/color_grid_diff_1k.jpg",
          "Textures/flat/color_grid_rough_1k.jpg", "Textures/flat/mask_stone_diff_1k.jpg",
          "Textures/flat/mask_stone_ao_1k.jpg", "Textures/flat/red_bricks_diff_1k.jpg",
          "Textures/flat/red_bricks_rough_1k.jpg"},
         {"color grid @Textures/flat [color_grid_diff_1k.jpg] color_grid_diff_1k.jpg=Base Color "
          "color_grid_rough_1k.jpg=Roughness",
          "gloss tiles @Textures/flat [gloss_tiles_diff_1k.jpg] gloss_tiles_diff_1k.jpg=Base Color "
          "gloss_tiles_rough_1k.jpg=Roughness",
          "height field @Textures/flat [height_field_diff_1k.jpg] height_field_diff_1k.jpg=Base "
          "Color height_field_nor_gl_1k.jpg=Normal",
          "mask stone @Textures/flat [mask_stone_diff_1k.jpg] mask_stone_ao_1k.jpg=Ambient "
          "Occlusion mask_stone_diff_1k.jpg=Base Color",
          "red bricks @Textures/flat [red_bricks_diff_1k.jpg] red_bricks_diff_1k.jpg=Base Color "
          "red_bricks_rough_1k.jpg=Roughness",
          "rusty metal 02 @Textures/flat [rusty_metal_02_diff_1k.jpg] rusty_metal_02_diff_1k.jpg=Base "
          "Color rusty_metal_02_nor_gl_1k.jpg=Normal rusty_metal_02_rough_1k.jpg=Roughness"}},
        {"Poly Haven model with its textures folder",
         {"Meshes/polyhaven/metal_tool_chest/metal_tool_chest_2k.fbx",
          "Meshes/polyhaven/metal_tool_chest/textures/metal_tool_chest_diff_2k.jpg",
          "Meshes/polyhaven/metal_tool_chest/textures/metal_tool_chest_nor_gl_2k.jpg",
          "Meshes/polyhaven/metal_tool_chest/textures/metal_tool_chest_arm_2k.jpg",
          "Meshes/polyhaven/metal_tool_chest/metal_tool_chest-preview.png"},
         {"metal tool chest 2k @Meshes/polyhaven/metal_tool_chest [metal_tool_chest-preview.png] "
          "metal_tool_chest-preview.png=preview metal_tool_chest_2k.fbx=Mesh "
          "textures/metal_tool_chest_arm_2k.jpg=ARM textures/metal_tool_chest_diff_2k.jpg=Base "
          "Color textures/metal_tool_chest_nor_gl_2k.jpg=Normal"}},
        {"ambientCG package unpacked into its own folder",
         {"Downloads/Bricks059_1K-PNG/Bricks059_1K-PNG_Color.png",
          "Downloads/Bricks059_1K-PNG/Bricks059_1K-PNG_NormalGL.png",
          "Downloads/Bricks059_1K-PNG/Bricks059_1K-PNG_NormalDX.png",
          "Downloads/Bricks059_1K-PNG/Bricks059_1K-PNG_Roughness.png",
          "Downloads/Bricks059_1K-PNG/Bricks059_1K-PNG_AmbientOcclusion.png",
          "Downloads/Bricks059_1K-PNG/Bricks059_1K-PNG_Displacement.png",
          "Downloads/Bricks059_1K-PNG/Bricks059.png",
          "Downloads/Bricks059_1K-PNG/Bricks059_1K-PNG.usda",
          "Downloads/Bricks059_1K-PNG/Bricks059_1K-PNG.mtlx"},
         {"bricks059 @Downloads/Bricks059_1K-PNG [Bricks059.png] Bricks059.png=folder-name "
          "Bricks059_1K-PNG.usda=Material Bricks059_1K-PNG_AmbientOcclusion.png=Ambient Occlusion "
          "Bricks059_1K-PNG_Color.png=Base Color Bricks059_1K-PNG_Displacement.png=Height "
          "Bricks059_1K-PNG_NormalDX.png=Normal Bricks059_1K-PNG_NormalGL.png=Normal "
          "Bricks059_1K-PNG_Roughness.png=Roughness"}},
        {"ambientCG package as the application downloads it",
         {"Materials/ambientcg/MetalPlates006/MetalPlates006_2K-JPG_Color.jpg",
          "Materials/ambientcg/MetalPlates006/MetalPlates006_2K-JPG_Metalness.jpg",
          "Materials/ambientcg/MetalPlates006/MetalPlates006_2K-JPG_NormalGL.jpg",
          "Materials/ambientcg/MetalPlates006/MetalPlates006_2K-JPG_Roughness.jpg",
          "Materials/ambientcg/MetalPlates006/MetalPlates006.png",
          "Materials/ambientcg/MetalPlates006/manifest-2k_jpg_zip.json"},
         {"metal plates006 @Materials/ambientcg/MetalPlates006 [MetalPlates006.png] "
          "MetalPlates006.png=folder-name MetalPlates006_2K-JPG_Color.jpg=Base Color "
          "MetalPlates006_2K-JPG_Metalness.jpg=Metallic MetalPlates006_2K-JPG_NormalGL.jpg=Normal "
          "MetalPlates006_2K-JPG_Roughness.jpg=Roughness"}},
        {"ambientCG environment as the application downloads it",
         {"HDRIs/ambientcg/DaySkyHDRI019A/DaySkyHDRI019A_1K-HDR.exr",
          "HDRIs/ambientcg/DaySkyHDRI019A/DaySkyHDRI019A_1K-TONEMAPPED.jpg",
          "HDRIs/ambientcg/DaySkyHDRI019A/DaySkyHDRI019A.png"},
         {"day sky hdri019a @HDRIs/ambientcg [] DaySkyHDRI019A/DaySkyHDRI019A.png=HDRI "
          "DaySkyHDRI019A/DaySkyHDRI019A_1K-HDR.exr=HDRI"}},
        {"Megascans surface with maps no channel stands for",
         {"Megascans/Surfaces/vbqkbdw/vbqkbdw_4K_Albedo.jpg",
          "Megascans/Surfaces/vbqkbdw/vbqkbdw_4K_AO.jpg",
          "Megascans/Surfaces/vbqkbdw/vbqkbdw_4K_Bump.jpg",
          "Megascans/Surfaces/vbqkbdw/vbqkbdw_4K_Cavity.jpg",
          "Megascans/Surfaces/vbqkbdw/vbqkbdw_4K_Displacement.exr",
          "Megascans/Surfaces/vbqkbdw/vbqkbdw_4K_Gloss.jpg",
          "Megascans/Surfaces/vbqkbdw/vbqkbdw_4K_Normal.jpg",
          "Megascans/Surfaces/vbqkbdw/vbqkbdw_4K_Roughness.jpg",
          "Megascans/Surfaces/vbqkbdw/vbqkbdw_4K_Specular.jpg",
          "Megascans/Surfaces/vbqkbdw/vbqkbdw_Preview.png",
          "Megascans/Surfaces/vbqkbdw/vbqkbdw.json"},
         {"vbqkbdw @Megascans/Surfaces/vbqkbdw [vbqkbdw_Preview.png] vbqkbdw_4K_AO.jpg=Ambient "
          "Occlusion vbqkbdw_4K_Albedo.jpg=Base Color vbqkbdw_4K_Bump.jpg=- vbqkbdw_4K_Cavity.jpg=- "
          "vbqkbdw_4K_Displacement.exr=Height vbqkbdw_4K_Gloss.jpg=Glossiness "
          "vbqkbdw_4K_Normal.jpg=Normal vbqkbdw_4K_Roughness.jpg=Roughness "
          "vbqkbdw_4K_Specular.jpg=Specular vbqkbdw_Preview.png=preview"}},
        {"Megascans 3D asset with levels of detail",
         {"Megascans/3D/rock_xdfkbgm/xdfkbgm_LOD0.fbx", "Megascans/3D/rock_xdfkbgm/xdfkbgm_LOD1.fbx",
          "Megascans/3D/rock_xdfkbgm/xdfkbgm_4K_Albedo.jpg",
          "Megascans/3D/rock_xdfkbgm/xdfkbgm_4K_Normal_LOD0.jpg",
          "Megascans/3D/rock_xdfkbgm/xdfkbgm_4K_Roughness.jpg",
          "Megascans/3D/rock_xdfkbgm/xdfkbgm_Preview.png"},
         {"xdfkbgm @Megascans/3D/rock_xdfkbgm [xdfkbgm_Preview.png] xdfkbgm_4K_Albedo.jpg=Base "
          "Color xdfkbgm_4K_Normal_LOD0.jpg=Normal xdfkbgm_4K_Roughness.jpg=Roughness "
          "xdfkbgm_LOD0.fbx=Mesh xdfkbgm_LOD1.fbx=Mesh xdfkbgm_Preview.png=preview"}},
        {"Substance export of one texture set",
         {"Bakes/MetalPlate_BaseColor.png", "Bakes/MetalPlate_Metallic.png",
          "Bakes/MetalPlate_Roughness.png", "Bakes/MetalPlate_Normal_OpenGL.png",
          "Bakes/MetalPlate_Height.png", "Bakes/MetalPlate_AO.png", "Bakes/MetalPlate_Emission.png"},
         {"metal plate @Bakes [MetalPlate_BaseColor.png] MetalPlate_AO.png=Ambient Occlusion "
          "MetalPlate_BaseColor.png=Base Color MetalPlate_Emission.png=Emissive "
          "MetalPlate_Height.png=Height MetalPlate_Metallic.png=Metallic "
          "MetalPlate_Normal_OpenGL.png=Normal MetalPlate_Roughness.png=Roughness"}},
        {"two meshes with their bakes in one textures folder",
         {"Props/Shelf/metal_shelf.fbx", "Props/Shelf/wood_crate.fbx",
          "Props/Shelf/Textures/metal_shelf_BaseColor.png",
          "Props/Shelf/Textures/metal_shelf_Metallic.png",
          "Props/Shelf/Textures/metal_shelf_Roughness.png",
          "Props/Shelf/Textures/metal_shelf_Normal.png",
          "Props/Shelf/Textures/wood_crate_BaseColor.png", "Props/Shelf/Textures/wood_crate_Height.png"},
         {"metal shelf @Props/Shelf [Textures/metal_shelf_BaseColor.png] "
          "Textures/metal_shelf_BaseColor.png=Base Color Textures/metal_shelf_Metallic.png=Metallic "
          "Textures/metal_shelf_Normal.png=Normal Textures/metal_shelf_Roughness.png=Roughness "
          "metal_shelf.fbx=Mesh",
          "wood crate @Props/Shelf [Textures/wood_crate_BaseColor.png] "
          "Textures/wood_crate_BaseColor.png=Base Color Textures/wood_crate_Height.png=Height "
          "wood_crate.fbx=Mesh"}},
        {"a generated set named after a channel",
         {"Materials/Metal/Metal_00002/Metal_00002_BaseColor_4K.png",
          "Materials/Metal/Metal_00002/Metal_00002_Normal_GL_4K.png",
          "Materials/Metal/Metal_00002/Metal_00002_Roughness_4K.png",
          "Materials/Metal/Metal_00002/Metal_00002_Metallic_4K.png",
          "Materials/Metal/Metal_00002/Metal_00002_AO_4K.png",
          "Materials/Metal/Metal_00002/Metal_00002_Height_4K.png",
          "Materials/Metal/Metal_00002/Metal_00002_ARM_4K.png",
          "Materials/Metal/Metal_00002/Metal_00002_preview.jpg"},
         {"metal 00002 @Materials/Metal/Metal_00002 [Metal_00002_preview.jpg] "
          "Metal_00002_AO_4K.png=Ambient Occlusion Metal_00002_ARM_4K.png=ARM "
          "Metal_00002_BaseColor_4K.png=Base Color Metal_00002_Height_4K.png=Height "
          "Metal_00002_Metallic_4K.png=Metallic Metal_00002_Normal_GL_4K.png=Normal "
          "Metal_00002_Roughness_4K.png=Roughness Metal_00002_preview.jpg=preview"}},
        {"sets named with a map word no channel stands for, with their bare-named pictures",
         {"Textures/decals/speed_bump.png", "Textures/decals/speed_bump_normal.png",
          "Textures/decals/speed_bump_roughness.png", "Textures/decals/peach_fuzz.jpg",
          "Textures/decals/peach_fuzz_diff_1k.jpg", "Textures/decals/peach_fuzz_nor_gl_1k.jpg",
          "Textures/decals/cavity_wall.png", "Textures/decals/cavity_wall_diff_1k.jpg",
          "Textures/decals/cavity_wall_rough_1k.jpg"},
         {"cavity wall @Textures/decals [cavity_wall_diff_1k.jpg] cavity_wall.png=- "
          "cavity_wall_diff_1k.jpg=Base Color cavity_wall_rough_1k.jpg=Roughness",
          "peach fuzz @Textures/decals [peach_fuzz_diff_1k.jpg] peach_fuzz.jpg=- "
          "peach_fuzz_diff_1k.jpg=Base Color peach_fuzz_nor_gl_1k.jpg=Normal",
          "speed bump @Textures/decals [] speed_bump.png=- speed_bump_normal.png=Normal "
          "speed_bump_roughness.png=Roughness"}},
        {"sets named with a preview word side by side, with their pictures",
         {"Textures/props/hero_rock.png", "Textures/props/hero_rock_diff_1k.jpg",
          "Textures/props/hero_rock_roughness_1k.jpg", "Textures/props/cover_stone.jpg",
          "Textures/props/cover_stone_diff_1k.jpg", "Textures/props/cover_stone_nor_gl_1k.jpg",
          "Textures/props/moss_render.png", "Textures/props/moss_render_diff_1k.jpg",
          "Textures/props/moss_render_rough_1k.jpg", "Textures/props/red_bricks_diff_1k.jpg",
          "Textures/props/red_bricks_rough_1k.jpg", "Textures/props/red_bricks_render.jpg"},
         {"cover stone @Textures/props [cover_stone.jpg] cover_stone.jpg=cover "
          "cover_stone_diff_1k.jpg=Base Color cover_stone_nor_gl_1k.jpg=Normal",
          "hero rock @Textures/props [hero_rock.png] hero_rock.png=hero "
          "hero_rock_diff_1k.jpg=Base Color hero_rock_roughness_1k.jpg=Roughness",
          "moss render @Textures/props [moss_render.png] moss_render.png=render "
          "moss_render_diff_1k.jpg=Base Color moss_render_rough_1k.jpg=Roughness",
          "red bricks @Textures/props [red_bricks_render.jpg] red_bricks_diff_1k.jpg=Base Color "
          "red_bricks_render.jpg=render red_bricks_rough_1k.jpg=Roughness"}},
        {"ambientCG packages extracted flat, their ids holding a channel word",
         {"Downloads/ambientcg/MetalPlates006.png",
          "Downloads/ambientcg/MetalPlates006_1K-PNG_Color.png",
          "Downloads/ambientcg/MetalPlates006_1K-PNG_Metalness.png",
          "Downloads/ambientcg/MetalPlates006_1K-PNG_NormalGL.png",
          "Downloads/ambientcg/MetalPlates006_1K-PNG_Roughness.png",
          "Downloads/ambientcg/MetalPlates006_1K-PNG.usda",
          "Downloads/ambientcg/RoughConcrete001.png",
          "Downloads/ambientcg/RoughConcrete001_1K-PNG_Color.png",
          "Downloads/ambientcg/RoughConcrete001_1K-PNG_NormalGL.png",
          "Downloads/ambientcg/RoughConcrete001_1K-PNG_Roughness.png",
          "Downloads/ambientcg/OpacityTest01.png",
          "Downloads/ambientcg/OpacityTest01_1K-PNG_Color.png",
          "Downloads/ambientcg/OpacityTest01_1K-PNG_Opacity.png",
          "Downloads/ambientcg/Bricks059.png", "Downloads/ambientcg/Bricks059_1K-PNG_Color.png",
          "Downloads/ambientcg/Bricks059_1K-PNG_Roughness.png"},
         {"bricks059 @Downloads/ambientcg [Bricks059_1K-PNG_Color.png] Bricks059.png=- "
          "Bricks059_1K-PNG_Color.png=Base Color Bricks059_1K-PNG_Roughness.png=Roughness",
          "metal plates006 @Downloads/ambientcg [MetalPlates006_1K-PNG_Color.png] "
          "MetalPlates006.png=- MetalPlates006_1K-PNG.usda=Material "
          "MetalPlates006_1K-PNG_Color.png=Base Color MetalPlates006_1K-PNG_Metalness.png=Metallic "
          "MetalPlates006_1K-PNG_NormalGL.png=Normal MetalPlates006_1K-PNG_Roughness.png=Roughness",
          "opacity test01 @Downloads/ambientcg [OpacityTest01_1K-PNG_Color.png] "
          "OpacityTest01.png=- OpacityTest01_1K-PNG_Color.png=Base Color "
          "OpacityTest01_1K-PNG_Opacity.png=Opacity",
          "rough concrete001 @Downloads/ambientcg [RoughConcrete001_1K-PNG_Color.png] "
          "RoughConcrete001.png=- RoughConcrete001_1K-PNG_Color.png=Base Color "
          "RoughConcrete001_1K-PNG_NormalGL.png=Normal "
          "RoughConcrete001_1K-PNG_Roughness.png=Roughness"}},
        {"sets whose names differ by a map word, side by side",
         {"Textures/walls/brick_wall_diff_1k.jpg", "Textures/walls/brick_wall_rough_1k.jpg",
          "Textures/walls/brick_wall_rough_diff_1k.jpg",
          "Textures/walls/brick_wall_rough_nor_gl_1k.jpg", "Textures/walls/stone_diff_1k.jpg",
          "Textures/walls/stone_rough_1k.jpg", "Textures/walls/metal_stone_diff_1k.jpg",
          "Textures/walls/metal_stone_rough_1k.jpg", "Textures/walls/metal_stone.png"},
         {"brick wall @Textures/walls [brick_wall_diff_1k.jpg] brick_wall_diff_1k.jpg=Base Color "
          "brick_wall_rough_1k.jpg=Roughness",
          "brick wall rough @Textures/walls [brick_wall_rough_diff_1k.jpg] "
          "brick_wall_rough_diff_1k.jpg=Base Color brick_wall_rough_nor_gl_1k.jpg=Normal",
          "metal stone @Textures/walls [metal_stone_diff_1k.jpg] metal_stone.png=- "
          "metal_stone_diff_1k.jpg=Base Color metal_stone_rough_1k.jpg=Roughness",
          "stone @Textures/walls [stone_diff_1k.jpg] stone_diff_1k.jpg=Base Color "
          "stone_rough_1k.jpg=Roughness"}},
        {"models with pictures named as they are, a map or preview word in the name",
         {"Models/Shelf/metal_shelf.fbx", "Models/Shelf/wood_crate.fbx",
          "Models/Shelf/metal_shelf.png", "Models/Shelf/Textures/metal_shelf_BaseColor.png",
          "Models/Shelf/Textures/wood_crate_BaseColor.png", "Models/Sword/hero_sword.fbx",
          "Models/Sword/hero_shield.fbx", "Models/Sword/hero_sword.png",
          "Models/Sword/hero_shield_diff_1k.jpg", "Models/Chest/metal_chest.fbx",
          "Models/Chest/metal_chest.png"},
         {"metal chest @Models/Chest [] metal_chest.fbx=Mesh metal_chest.png=-",
          "metal shelf @Models/Shelf [Textures/metal_shelf_BaseColor.png] "
          "Textures/metal_shelf_BaseColor.png=Base Color metal_shelf.fbx=Mesh metal_shelf.png=-",
          "wood crate @Models/Shelf [Textures/wood_crate_BaseColor.png] "
          "Textures/wood_crate_BaseColor.png=Base Color wood_crate.fbx=Mesh",
          "hero shield @Models/Sword [hero_shield_diff_1k.jpg] hero_shield.fbx=Mesh "
          "hero_shield_diff_1k.jpg=Base Color",
          "hero sword @Models/Sword [hero_sword.png] hero_sword.fbx=Mesh hero_sword.png=hero"}},
        {"numbered scans side by side, each with its maps",
         {"Scans/rock_1001.obj", "Scans/rock_1002.obj", "Scans/rock_1003.obj",
          "Scans/rock_1001_albedo.png", "Scans/rock_1002_albedo.png", "Scans/rock_1003_albedo.png",
          "Scans/Textures/Rock_1002_Normal_4K.png", "Scans/rock_1003_preview.jpg"},
         {"rock 1001 @Scans [rock_1001_albedo.png] rock_1001.obj=Mesh "
          "rock_1001_albedo.png=Base Color",
          "rock 1002 @Scans [rock_1002_albedo.png] Textures/Rock_1002_Normal_4K.png=Normal "
          "rock_1002.obj=Mesh rock_1002_albedo.png=Base Color",
          "rock 1003 @Scans [rock_1003_preview.jpg] rock_1003.obj=Mesh "
          "rock_1003_albedo.png=Base Color rock_1003_preview.jpg=preview"}},
        {"numbered props in one folder, one with UDIM tiles of its own",
         {"Props/Numbered/prop_01001.fbx", "Props/Numbered/prop_01002.fbx",
          "Props/Numbered/prop_00017.fbx", "Props/Numbered/prop_01001_1001_diff.png",
          "Props/Numbered/prop_01001_1002_diff.png", "Props/Numbered/prop_01002_diff.png",
          "Props/Numbered/prop_00017_1001_diff.png"},
         {"prop 00017 @Props/Numbered [prop_00017_1001_diff.png] prop_00017.fbx=Mesh "
          "prop_00017_1001_diff.png=Base Color#1001",
          "prop 01001 @Props/Numbered [prop_01001_1001_diff.png] prop_01001.fbx=Mesh "
          "prop_01001_1001_diff.png=Base Color#1001 prop_01001_1002_diff.png=Base Color#1002",
          "prop 01002 @Props/Numbered [prop_01002_diff.png] prop_01002.fbx=Mesh "
          "prop_01002_diff.png=Base Color"}},
        {"a model beside another with UDIM tiles in its textures folder",
         {"Models/Statue/statue.obj", "Models/Statue/plinth.obj",
          "Models/Statue/Textures/statue_1001_albedo.png",
          "Models/Statue/Textures/statue_1002_albedo.png",
          "Models/Statue/Textures/statue_1001_normal.png",
          "Models/Statue/Textures/statue_1002_normal.png",
          "Models/Statue/Textures/plinth_albedo.png"},
         {"plinth @Models/Statue [Textures/plinth_albedo.png] Textures/plinth_albedo.png=Base "
          "Color plinth.obj=Mesh",
          "statue @Models/Statue [Textures/statue_1001_albedo.png] "
          "Textures/statue_1001_albedo.png=Base Color#1001 "
          "Textures/statue_1001_normal.png=Normal#1001 "
          "Textures/statue_1002_albedo.png=Base Color#1002 "
          "Textures/statue_1002_normal.png=Normal#1002 statue.obj=Mesh"}},
        {"a texture set in UDIM tiles",
         {"Textures/cliff/cliff_1001_diff_4k.jpg", "Textures/cliff/cliff_1002_diff_4k.jpg",
          "Textures/cliff/cliff_1003_diff_4k.jpg", "Textures/cliff/cliff_1001_nor_gl_4k.jpg",
          "Textures/cliff/cliff_1002_nor_gl_4k.jpg", "Textures/cliff/cliff_1003_nor_gl_4k.jpg"},
         {"cliff @Textures/cliff [cliff_1001_diff_4k.jpg] cliff_1001_diff_4k.jpg=Base Color#1001 "
          "cliff_1001_nor_gl_4k.jpg=Normal#1001 cliff_1002_diff_4k.jpg=Base Color#1002 "
          "cliff_1002_nor_gl_4k.jpg=Normal#1002 cliff_1003_diff_4k.jpg=Base Color#1003 "
          "cliff_1003_nor_gl_4k.jpg=Normal#1003"}},
    };
}
