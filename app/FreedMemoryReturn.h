#pragma once

// Released to BackgroundRelease right after a large value: the release
// thread destroys it after that value, and then hands the freed pages back to
// the system. The workers that build a library load allocate it in their own
// malloc arenas, which keep freed pages for threads long gone: without this
// every refresh of a large library left hundreds of MiB resident.
class FreedMemoryReturn
{
public:
    FreedMemoryReturn() = default;
    FreedMemoryReturn(FreedMemoryReturn &&other) noexcept : m_armed(other.m_armed) { other.m_armed = false; }
    FreedMemoryReturn &operator=(FreedMemoryReturn &&) = delete;
    FreedMemoryReturn(const FreedMemoryReturn &) = delete;
    FreedMemoryReturn &operator=(const FreedMemoryReturn &) = delete;
    ~FreedMemoryReturn();

private:
    bool m_armed = true; // a moved-from copy returns nothing
};
