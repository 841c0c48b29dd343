#pragma once

#include <QtGlobal>

#include <cstddef>

// Large transient memory (a whole compressed picture, a whole inflated one) whose pages are
// put in place in one step, as huge pages where the system offers them, before anything is
// written. Faulting such a buffer in 4 KiB at a time as it is first written can cost several
// times the work that fills it (some virtual machines take a trip to the host per page).
// Null when the memory cannot be had. Released when the buffer dies.
class PreviewScratchBuffer
{
public:
    // `threads` put the pages in place side by side, slice by slice.
    explicit PreviewScratchBuffer(size_t size, int threads = 1);
    PreviewScratchBuffer(const PreviewScratchBuffer &) = delete;
    PreviewScratchBuffer &operator=(const PreviewScratchBuffer &) = delete;
    ~PreviewScratchBuffer();

    uchar *data() const { return m_data; }
    size_t size() const { return m_size; }
    void reset();

private:
    void *m_mapping = nullptr;
    size_t m_mappingSize = 0;
    uchar *m_data = nullptr;
    size_t m_size = 0;
};
