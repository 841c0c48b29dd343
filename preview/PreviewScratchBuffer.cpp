/*
 * Maps anonymous private memory, hands out a huge-page-aligned block inside it and asks the kernel
 * to populate that block, in slices on several threads, before the constructor returns. m_mapping
 * and m_mappingSize record what has to be unmapped, m_data and m_size what callers may use; a zero
 * size or a failed mapping leaves all four empty.
 */
#include "preview/PreviewScratchBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr size_t HugePage = size_t(2) << 20;

} // namespace

PreviewScratchBuffer::PreviewScratchBuffer(size_t size, int threads)
{
    if (size == 0)
        return;
    // Room to start on a huge-page boundary.
    const size_t mappingSize = size + HugePage;
    void *mapping = ::mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    m_mapping = mapping;
    m_mappingSize = mappingSize;
    const auto address = reinterpret_cast<std::uintptr_t>(mapping);
    m_data = reinterpret_cast<uchar *>((address + HugePage - 1) & ~std::uintptr_t(HugePage - 1));
    m_size = size;
    // Both are hints: a kernel without them faults the pages in as they are written.
    ::madvise(m_data, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Whole huge pages per slice, so no two threads populate the same one: 10 MiB over 4 threads
    // gives 4 MiB slices, hence two helpers plus the calling thread.
    const size_t slice = ((size / size_t(std::max(1, threads))) + HugePage - 1) & ~(HugePage - 1);
    std::vector<std::thread> helpers;
    for (size_t at = slice; at < size; at += slice) {
        helpers.emplace_back([data = m_data + at, length = std::min(slice, size - at)] {
            ::madvise(data, length, MADV_POPULATE_WRITE);
        });
    }
    ::madvise(m_data, std::min(slice, size), MADV_POPULATE_WRITE);
    for (std::thread &helper : helpers)
        helper.join();
#else
    Q_UNUSED(threads);
#endif
}

PreviewScratchBuffer::~PreviewScratchBuffer()
{
    reset();
}

void PreviewScratchBuffer::reset()
{
    if (m_mapping)
        ::munmap(m_mapping, m_mappingSize);
    // Cleared so that a later call, such as the destructor's, unmaps nothing.
    m_mapping = nullptr;
    m_mappingSize = 0;
    m_data = nullptr;
    m_size = 0;
}
