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
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

// Encodes the scene straight into a memory file and sends its descriptor with the header.
bool sendReply(const PreviewScene &scene)
{
    const qint64 size = PreviewSceneCodec::encodedSize(scene);
    // Sealed once written, so the application may map it without fearing that it
    // shrinks (SIGBUS) or changes under its reads.
    const int memory = ::memfd_create("kolvex-meshimport-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0)
        return false;
    bool written = ::ftruncate(memory, off_t(size)) == 0;
    if (written) {
        void *mapped = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
        written = mapped != MAP_FAILED;
        if (written) {
            PreviewSceneCodec::encodeInto(scene, static_cast<char *>(mapped));
            ::munmap(mapped, size_t(size));
        }
    }
    if (!written
        || ::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(memory);
        return false;
    }
    struct Header
    {
        quint32 magic;
        quint64 size;
    } __attribute__((packed)) header{MeshImportWorker::replyMagic, quint64(size)};
    iovec part{&header, sizeof(header)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr *entry = CMSG_FIRSTHDR(&message);
    entry->cmsg_level = SOL_SOCKET;
    entry->cmsg_type = SCM_RIGHTS;
    entry->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(entry), &memory, sizeof(int));
    ssize_t sent;
    do {
        sent = ::sendmsg(STDOUT_FILENO, &message, 0);
    } while (sent < 0 && errno == EINTR);
    ::close(memory);
    return sent == ssize_t(sizeof(header));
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
    // The heap is kept between imports instead of being handed back and faulted in again
    // page by page: a large mesh's import otherwise spends much of its time there.
    // Bounded, since a few warm workers wait at once.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1048576);
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1048576);
    ::mallopt(M_TOP_PAD, 16 * 1048576);

    warmUp();

    for (;;) {
        quint32 header[2] = {};
        if (!readAll(STDIN_FILENO, header, sizeof(header)))
            return 0; // the application closed the connection
        const bool materialsOnly = header[0] == materialsRequestMagic;
        if ((header[0] != requestMagic && !materialsOnly) || header[1] == 0
            || header[1] > maxPathBytes)
            return 4;
        QByteArray path(qsizetype(header[1]), Qt::Uninitialized);
        if (!readAll(STDIN_FILENO, path.data(), size_t(path.size())))
            return 4;

        if (!writeAll(STDOUT_FILENO, &acceptedByte, 1))
            return 5;
        startCpuAllowance(rlim_t(cpuSeconds));
        const QString file = QString::fromUtf8(path);
        if (!sendReply(materialsOnly ? MeshImporter::loadMaterialsInProcess(file)
                                     : MeshImporter::loadInProcess(file)))
            return 5;
    }
}
