#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// What an OBJ file says about its materials, without its geometry, as
// Blender's OBJ importer reads it: a send to Blender binds the asset's maps
// to the materials Blender makes, so where the mesh importer's reading and
// Blender's differ (an indented statement, faces that no `usemtl` names,
// which the importer gives the material library's last material), Blender's
// is the one followed.
//
// The outline is a stand-in the mesh importer reads in place of the file:
// the file's `mtllib` statements first, and for each material Blender gives faces,
// lines or points (none: the importer's stand-in "DefaultMaterial"), one
// `usemtl` and one element of each kind over three fixed vertices. Its size
// follows the number of materials, not of statements or runs: the same
// materials with the same maps, used by the meshes, in a small fraction of a
// whole import. A file the importer and Blender may read otherwise in a way
// the outline cannot place (a backslash joining lines, NUL, form feed, a
// lone CR, an element or statement in any but the plain form), or whose
// outline would keep more than maxKeptStatements, has none: it is read whole.
struct ObjMaterialOutline
{
    // How Blender's import uses materials, read from any OBJ.
    struct Uses
    {
        // A `usemtl DefaultMaterial` statement: the file names a material as
        // the importer names its stand-in for "no material".
        bool namesDefaultMaterial = false;
        // Faces, lines or points before any `usemtl`: meshes Blender gives no
        // material.
        bool hasElementsWithoutMaterial = false;
        // Any `usemtl` at all: without one Blender makes no material.
        bool namesAnyMaterial = false;
    };

    QByteArray standIn;
    Uses uses;
    // The statements the stand-in holds besides its three vertices.
    qsizetype keptStatements = 0;

    static constexpr qsizetype maxKeptStatements = 100000;

    // Reads the statements as Blender does: lines end at LF alone, a line
    // whose backslash is followed by blanks only is joined to the next, every
    // byte up to " " before a statement and after its keyword is a blank, and
    // a material's name is the rest, trimmed of space, tab, CR and LF.
    static Uses usesOf(QByteArrayView text);
    static std::optional<ObjMaterialOutline> fromText(QByteArrayView text);
};
