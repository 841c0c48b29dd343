#include "preview/MeshImportWorker.h"

#include "preview/MeshImporter.h"
#include "preview/PreviewSceneCodec.h"

#include <QByteArray>
#include <QString>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool readAll(int fd, void *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, static_cast<char *>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool writeAll(int fd, const void *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, static_cast<const char *>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The processor-time cap counts from now: the soft limit is this process's time so far
// plus the allowance (SIGXCPU when it passes).
void startCpuAllowance(rlim_t seconds)
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
    rlimit limit{};
    ::getrlimit(RLIMIT_CPU, &limit);
    rlim_t soft = used + seconds;
    if (limit.rlim_max != RLIM_INFINITY && soft > limit.rlim_max)
        soft = limit.rlim_max;
    limit.rlim_cur = soft;
    ::setrlimit(RLIMIT_CPU, &limit);
}

// The first Assimp import in a process pays its start-up; a warm worker has paid it
// before its first request arrives.
void warmUp()
{
    static const char triangle[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    Assimp::Importer importer;
    importer.ReadFileFromMemory(triangle, sizeof(triangle) - 1, 0x409, "obj");
}

} // namespace

int MeshImportWorker::run(int argc, char **argv)
{
    if (argc != 4 || std::strcmp(argv[1], modeArgument) != 0) {
        std::fprintf(stderr, "%s is started by Kolvex to import meshes; it is not run by hand.\n",
                     executableName);
        return 2;
    }
    const long long memoryBytes = std::atoll(argv[2]);
    const long long cpuSeconds = std::atoll(argv[3]);
    if (memoryBytes <= 0 || cpuSeconds <= 0)
        return 2;

    // A crash must not leave a core file of up to the memory cap behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const rlimit memory{rlim_t(memoryBytes), rlim_t(memoryBytes)};
    if (::setrlimit(RLIMIT_AS, &memory) != 0)
        return 3;
    std::signal(SIGPIPE, SIG_DFL);

    warmUp();

    for (;;) {
        quint32 header[2] = {};
        if (!readAll(STDIN_FILENO, header, sizeof(header)))
            return 0; // the application closed the connection
        if (header[0] != requestMagic || header[1] == 0 || header[1] > maxPathBytes)
            return 4;
        QByteArray path(qsizetype(header[1]), Qt::Uninitialized);
        if (!readAll(STDIN_FILENO, path.data(), size_t(path.size())))
            return 4;

        if (!writeAll(STDOUT_FILENO, &acceptedByte, 1))
            return 5;
        startCpuAllowance(rlim_t(cpuSeconds));
        const QByteArray reply = PreviewSceneCodec::encode(MeshImporter::loadInProcess(QString::fromUtf8(path)));
        const quint32 magic = replyMagic;
        const quint64 size = quint64(reply.size());
        if (!writeAll(STDOUT_FILENO, &magic, sizeof(magic)) || !writeAll(STDOUT_FILENO, &size, sizeof(size))
            || !writeAll(STDOUT_FILENO, reply.constData(), size_t(reply.size())))
            return 5;
    }
}
