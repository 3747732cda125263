#pragma once
// Writes that fail part-way, as on a full disk: while a FileSizeLimit lives, no file of this
// process grows past the given size. A write that reaches the limit stores what fits and then
// fails (EFBIG); SIGXFSZ is ignored meanwhile so the process goes on. The old limit and signal
// action come back at the end.

#include <csignal>
#include <cstdint>

#include <sys/resource.h>

#include <gtest/gtest.h>

class FileSizeLimit
{
public:
    explicit FileSizeLimit(std::int64_t bytes)
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        m_signalSaved = sigaction(SIGXFSZ, &ignore, &m_oldAction) == 0;
        m_limitSaved = getrlimit(RLIMIT_FSIZE, &m_oldLimit) == 0;
        rlimit limit = m_oldLimit;
        limit.rlim_cur = rlim_t(bytes);
        m_active = m_signalSaved && m_limitSaved && setrlimit(RLIMIT_FSIZE, &limit) == 0;
        EXPECT_TRUE(m_active) << "the file size limit could not be set";
    }
    ~FileSizeLimit()
    {
        if (m_limitSaved)
            setrlimit(RLIMIT_FSIZE, &m_oldLimit);
        if (m_signalSaved)
            sigaction(SIGXFSZ, &m_oldAction, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool Active() const { return m_active; }

private:
    struct sigaction m_oldAction = {};
    rlimit m_oldLimit = {};
    bool m_signalSaved = false;
    bool m_limitSaved = false;
    bool m_active = false;
};
