#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// What an OBJ file says about its materials, without its geometry: the file
// with every vertex statement dropped and each run of faces, lines or points
// cut to one element over three fixed vertices. The mesh importer reads that
// stand-in exactly as it reads the file (the same material libraries, groups
// and objects, the same material per mesh) in a small fraction of the time.
// A file the reader cannot place with certainty (a backslash, which the
// importer reads as a line continuation; NUL or form feed) has no outline:
// it is read whole.
struct ObjMaterialOutline
{
    QByteArray standIn;
    // A `usemtl DefaultMaterial` statement: the file names a material as the
    // importer names its stand-in for "no material".
    bool namesDefaultMaterial = false;
    // Faces, lines or points before any `usemtl`: meshes without a material.
    bool hasElementsWithoutMaterial = false;

    static std::optional<ObjMaterialOutline> fromText(QByteArrayView text);
};
