#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Root opens every folder whatever its permissions. While this lives the
// calling thread, and every thread it starts meanwhile, gives up the two
// capabilities that allow that, so permission bits stop root as they stop any
// user; the destructor takes them back. Nothing changes for other users.
class PermissionsApplyToRoot
{
public:
    PermissionsApplyToRoot()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            lowered[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        m_lowered = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    ~PermissionsApplyToRoot()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (m_lowered)
            ::syscall(SYS_capset, &header, m_saved);
    }
    PermissionsApplyToRoot(const PermissionsApplyToRoot &) = delete;
    PermissionsApplyToRoot &operator=(const PermissionsApplyToRoot &) = delete;

    bool lowered() const { return m_lowered; }

private:
    __user_cap_data_struct m_saved[2] = {};
    bool m_lowered = false;
};
