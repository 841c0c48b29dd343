/*
 * Gives Assimp streams over regular files. Open() checks the mode and the opened descriptor, takes
 * the file size once from fstat() and hands both to a stream, which owns the descriptor until
 * Close() deletes it. Reads and seeks work on the stream's own position and that recorded size, so
 * bytes appended to the file later are not seen.
 */
#include "preview/MeshImportIOSystem.h"

#include <assimp/IOStream.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A read-only stream over a descriptor that is known to be a regular file.
class RegularFileStream : public Assimp::IOStream
{
public:
    RegularFileStream(int fd, size_t size) : m_fd(fd), m_size(size) {}
    ~RegularFileStream() override { ::close(m_fd); }

    size_t Read(void *buffer, size_t size, size_t count) override
    {
        if (size == 0 || count == 0 || m_position >= m_size)
            return 0;
        // Whole elements only, as fread would deliver them.
        const size_t available = m_size - m_position;
        // Dividing instead of multiplying keeps size * count from overflowing. With 10 bytes left,
        // size 4 and count 3, count drops to 2 and 8 bytes are read.
        if (count > available / size)
            count = available / size;
        const size_t wanted = size * count;
        size_t done = 0;
        while (done < wanted) {
            const ssize_t n = ::pread(m_fd, static_cast<char *>(buffer) + done, wanted - done,
                                      off_t(m_position + done));
            if (n < 0 && errno == EINTR)
                continue;
            // An error or an early end of file, as when the file shrank after opening, ends the
            // loop. The position still moves past the bytes that arrived, but a partial element is
            // left out of the returned count.
            if (n <= 0)
                break;
            done += size_t(n);
        }
        m_position += done;
        return done / size;
    }

    size_t Write(const void *, size_t, size_t) override { return 0; }

    // Keeps m_position at or below m_size, which the subtractions here and in Read() rely on. A
    // failed seek leaves the position alone.
    aiReturn Seek(size_t offset, aiOrigin origin) override
    {
        size_t target = 0;
        switch (origin) {
        case aiOrigin_SET:
            target = offset;
            break;
        case aiOrigin_CUR:
            if (offset > m_size - m_position)
                return aiReturn_FAILURE;
            target = m_position + offset;
            break;
        // The offset counts back from the end: in a 100-byte file, 10 leads to position 90.
        case aiOrigin_END:
            if (offset > m_size)
                return aiReturn_FAILURE;
            target = m_size - offset;
            break;
        default:
            return aiReturn_FAILURE;
        }
        if (target > m_size)
            return aiReturn_FAILURE;
        m_position = target;
        return aiReturn_SUCCESS;
    }

    size_t Tell() const override { return m_position; }
    size_t FileSize() const override { return m_size; }
    void Flush() override {}

private:
    int m_fd;
    size_t m_size;
    size_t m_position = 0;
};

bool isReadMode(const char *mode)
{
    // A null mode is refused too.
    return mode && std::strchr(mode, 'w') == nullptr && std::strchr(mode, 'a') == nullptr
        && std::strchr(mode, '+') == nullptr;
}

} // namespace

bool MeshImportIOSystem::Exists(const char *file) const
{
    struct stat info;
    return file && ::stat(file, &info) == 0 && S_ISREG(info.st_mode);
}

char MeshImportIOSystem::getOsSeparator() const
{
    return '/';
}

Assimp::IOStream *MeshImportIOSystem::Open(const char *file, const char *mode)
{
    if (!file || !*file || !isReadMode(mode))
        return nullptr;
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; the type is
    // then checked on the opened descriptor, so a swap after a path check cannot slip by.
    const int fd = ::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return nullptr;
    }
    return new RegularFileStream(fd, size_t(info.st_size));
}

void MeshImportIOSystem::Close(Assimp::IOStream *stream)
{
    delete stream;
}
