#pragma once

#include <assimp/IOSystem.hpp>

// The file access Assimp gets during a preview import: it opens regular files for
// reading only and never blocks on opening. A mesh from the internet can name a FIFO,
// a device or a directory as its material library, buffer or texture; those are
// reported as missing instead of hanging or flooding the import. Used on the import
// worker's one thread.
class MeshImportIOSystem : public Assimp::IOSystem
{
public:
    bool Exists(const char *file) const override;
    char getOsSeparator() const override;
    Assimp::IOStream *Open(const char *file, const char *mode = "rb") override;
    void Close(Assimp::IOStream *stream) override;
};
