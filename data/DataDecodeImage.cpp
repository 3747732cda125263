/*
 * Keeps a session's bytes either in a vector or as a reference to a stretch of the file they came
 * from. A stretch holds a duplicated handle, a position and a fingerprint taken when the bytes
 * were first read; a later read loads the stretch again and hands bytes out only if the
 * fingerprint still matches. Images in a file share one stretch through a shared pointer, and
 * comparing them reads the file.
 */
#include "data/DataDecodeImage.h"

#include <QFileDevice>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

std::uint64_t BytesFingerprint(std::span<const std::uint8_t> bytes)
{
    // Four independent lanes of 8 bytes, so that it runs near the speed of memory.
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t lane[4] = {1, 2, 3, 4};
    const std::uint8_t *p = bytes.data();
    std::size_t n = bytes.size();
    // For 70 bytes, two rounds take 64 and the loop at the end folds in the other 6 one by one.
    while (n >= 32) {
        for (int k = 0; k < 4; ++k) {
            // Copied because p need not be aligned for 8-byte reads.
            std::uint64_t w;
            std::memcpy(&w, p + 8 * k, 8);
            lane[k] = (lane[k] ^ w) * kMul;
            lane[k] ^= lane[k] >> 29;
        }
        p += 32;
        n -= 32;
    }
    std::uint64_t h = bytes.size() * kMul;
    for (std::uint64_t l : lane)
        h = (h ^ l) * kMul;
    for (; n > 0; --n, ++p)
        h = (h ^ *p) * kMul;
    return h ^ (h >> 31);
}

std::shared_ptr<const CFileStretch> CFileStretch::Of(QIODevice *device, long long offset,
                                                     std::span<const std::uint8_t> bytes)
{
#ifdef Q_OS_UNIX
    auto *file = qobject_cast<QFileDevice *>(device);
    if (!file || file->isSequential() || file->handle() < 0 || offset < 0)
        return nullptr;
    // The duplicate shares its file position with the device's handle, so Read uses pread, which
    // neither uses nor moves it.
    const int handle = fcntl(file->handle(), F_DUPFD_CLOEXEC, 0);
    if (handle < 0)
        return nullptr;
    std::shared_ptr<CFileStretch> stretch(new CFileStretch());
    stretch->m_handle = handle;
    stretch->m_offset = offset;
    stretch->m_size = bytes.size();
    // Taken from the caller's bytes, not from the file: if they differ from what lies at offset,
    // every later Read fails.
    stretch->m_fingerprint = BytesFingerprint(bytes);
    return stretch;
#else
    (void)device;
    (void)offset;
    (void)bytes;
    return nullptr;
#endif
}

CFileStretch::~CFileStretch()
{
#ifdef Q_OS_UNIX
    if (m_handle >= 0)
        ::close(m_handle);
#endif
}

bool CFileStretch::Read(std::size_t from, std::size_t n, std::uint8_t *out) const
{
#ifdef Q_OS_UNIX
    // Subtracting avoids overflow in from + n: with 100 bytes, from 90 and n 20, 20 > 10 is
    // refused.
    if (from > m_size || n > m_size - from)
        return false;
    // The whole stretch is read, so that its fingerprint can be checked.
    std::vector<std::uint8_t> all(m_size);
    std::size_t got = 0;
    while (got < m_size) {
        const ssize_t r = ::pread(m_handle, all.data() + got, m_size - got, off_t(m_offset + (long long)got));
        // Zero means the file now ends before the stretch does.
        if (r <= 0)
            return false;
        got += std::size_t(r);
    }
    if (BytesFingerprint(all) != m_fingerprint)
        return false;
    std::copy_n(all.begin() + std::ptrdiff_t(from), n, out);
    return true;
#else
    (void)from;
    (void)n;
    (void)out;
    return false;
#endif
}

CSessionImage &CSessionImage::operator=(std::vector<std::uint8_t> bytes)
{
    m_bytes = std::move(bytes);
    m_file.reset();
    m_from = m_held = m_size = 0;
    return *this;
}

CSessionImage CSessionImage::InFile(std::shared_ptr<const CFileStretch> file, std::size_t from, std::size_t held,
                                    std::size_t size)
{
    CSessionImage image;
    if (!file)
        return image;
    image.m_file = std::move(file);
    image.m_from = from;
    image.m_held = std::min(held, size);
    image.m_size = size;
    return image;
}

bool CSessionImage::Read(std::vector<std::uint8_t> &out) const
{
    out.clear();
    if (!m_file) {
        out = m_bytes;
        return true;
    }
    // The zeros stay as padding past the held bytes: held 1000 and size 1024 leave 24 of them.
    out.assign(m_size, 0);
    if (!m_file->Read(m_from, m_held, out.data())) {
        out.clear();
        return false;
    }
    return true;
}

bool operator==(const CSessionImage &a, const CSessionImage &b)
{
    std::vector<std::uint8_t> bytes;
    // An image whose file has changed equals nothing, not even itself.
    return b.Read(bytes) && a == bytes;
}

bool operator==(const CSessionImage &a, const std::vector<std::uint8_t> &b)
{
    if (a.InMemory())
        return a.m_bytes == b;
    std::vector<std::uint8_t> bytes;
    return a.Read(bytes) && bytes == b;
}
