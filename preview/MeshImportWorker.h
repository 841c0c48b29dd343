#pragma once

#include <QtGlobal>

// The child side of confined mesh import: the whole program of the small
// "kolvex-meshimport" executable built beside the application. It caps its own address
// space, then answers import requests on its standard input/output, one at a time and
// each under a fresh processor-time cap, until the application closes the connection.
// A file that crashes or exhausts it ends this process only. Single-threaded.
class MeshImportWorker
{
public:
    MeshImportWorker() = delete;

    // argv: program, "--mesh-import-worker", memory cap in bytes, CPU seconds per import.
    static int run(int argc, char **argv);

    static constexpr const char *executableName = "kolvex-meshimport";
    static constexpr const char *modeArgument = "--mesh-import-worker";

    // Request: magic, path length, UTF-8 absolute path. The magic asks for the whole
    // scene, or for its materials only (MeshImporter::loadMaterialsInProcess).
    static constexpr quint32 requestMagic = 0x4b4d4951;           // "KMIQ"
    static constexpr quint32 materialsRequestMagic = 0x4b4d494d;  // "KMIM"
    static constexpr quint32 maxPathBytes = 65536;
    // Sent as soon as a request is read, so that the application can tell a worker that
    // died before taking the request (retried elsewhere) from one that died on it.
    static constexpr char acceptedByte = 'A';
    // Reply: magic and payload length (quint64), carrying the descriptor of a memory file
    // that holds the PreviewSceneCodec bytes. A large scene then crosses in one copy
    // instead of a few hundred socket round trips, each a wake-up on a busy machine.
    static constexpr quint32 replyMagic = 0x4b4d4952;    // "KMIR"
};
