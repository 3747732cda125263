#include "data/ValueArena.h"

#include <cstdint>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t kAlign = 16;

#if defined(__linux__)
// Pages made ready per call: small enough that a stop is heard at once.
constexpr std::size_t kReadyStep = std::size_t(1) << 20;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#endif

} // namespace

std::shared_ptr<CValueArena> CValueArena::Make(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
#if defined(__linux__)
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t size = (bytes + page - 1) / page * page;
    void *base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
#else
    const std::size_t size = (bytes + kAlign - 1) / kAlign * kAlign;
    void *base = ::operator new(size, std::align_val_t(kAlign), std::nothrow);
    if (!base)
        return nullptr;
#endif
    return std::shared_ptr<CValueArena>(new CValueArena(static_cast<std::byte *>(base), size));
}

CValueArena::CValueArena(std::byte *base, std::size_t size) : m_base(base), m_size(size) {}

CValueArena::~CValueArena()
{
    StopReadying();
#if defined(__linux__)
    munmap(m_base, m_size);
#else
    ::operator delete(m_base, std::align_val_t(kAlign));
#endif
}

void *CValueArena::Take(std::size_t bytes)
{
    if (bytes > m_size)
        return nullptr;
    const std::size_t need = (bytes + kAlign - 1) / kAlign * kAlign;
    std::size_t used = m_used.load(std::memory_order_relaxed);
    do {
        if (need > m_size - used)
            return nullptr;
    } while (!m_used.compare_exchange_weak(used, used + need, std::memory_order_relaxed));
    return m_base + used;
}

bool CValueArena::Holds(const void *p) const
{
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto base = reinterpret_cast<std::uintptr_t>(m_base);
    return at >= base && at - base < m_size;
}

void CValueArena::StartReadying()
{
#if defined(__linux__)
    if (m_readying.joinable())
        return;
    m_stop.store(false);
    try {
        m_readying = std::thread([this] {
            for (std::size_t at = 0; at < m_size && !m_stop.load(std::memory_order_relaxed); at += kReadyStep) {
                const std::size_t n = m_size - at < kReadyStep ? m_size - at : kReadyStep;
                // Only the kernel's pages are made: what the writer has put there stays.
                if (madvise(m_base + at, n, MADV_POPULATE_WRITE) != 0)
                    return;
            }
        });
    } catch (const std::system_error &) {
        // Without a thread the writer meets the pages itself.
    }
#endif
}

void CValueArena::StopReadying()
{
    m_stop.store(true);
    if (m_readying.joinable())
        m_readying.join();
}
