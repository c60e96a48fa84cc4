#pragma once

#include <csignal>
#include <cstdint>

#include <sys/resource.h>

// A limit on the size of every file this process writes, with SIGXFSZ
// ignored so that a write past it fails instead of ending the process; both
// are put back when it goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(int64_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = m_saved;
        small.rlim_cur = static_cast<rlim_t>(bytes);
        m_ok = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return m_ok; }

private:
    struct rlimit m_saved;
    void (*m_handler)(int);
    bool m_ok = false;
};
