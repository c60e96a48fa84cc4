#pragma once

// Makes a file of the test's own unreadable for this thread, as chmod 000
// does for an ordinary user. Root reads such a file anyway, through its
// capability to pass over file modes; while this object lives, the calling
// thread works without that capability (and without the one to search
// folders), so the open fails for root too. The mode and the capabilities
// are put back when it goes.
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

namespace ulmitest {

class ReadDenied
{
public:
    explicit ReadDenied(const QString &path) : m_path(QFile::encodeName(path))
    {
        struct stat st;
        if (::stat(m_path.constData(), &st) != 0 || ::chmod(m_path.constData(), 0) != 0)
            return;
        m_mode = st.st_mode & 07777;
        m_chmodded = true;
#ifdef __linux__
        if (::geteuid() == 0) {
            m_header.version = _LINUX_CAPABILITY_VERSION_3;
            m_header.pid = 0;
            if (::syscall(SYS_capget, &m_header, m_saved) != 0)
                return;
            __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
            lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
        }
#endif
    }
    ~ReadDenied()
    {
#ifdef __linux__
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
#endif
        if (m_chmodded)
            ::chmod(m_path.constData(), m_mode);
    }
    ReadDenied(const ReadDenied &) = delete;
    ReadDenied &operator=(const ReadDenied &) = delete;

private:
    QByteArray m_path;
    mode_t m_mode = 0;
    bool m_chmodded = false;
#ifdef __linux__
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
#endif
};

} // namespace ulmitest
