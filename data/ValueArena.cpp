#include "data/ValueArena.h"

#include <chrono>
#include <cstdint>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr std::size_t kAlign = 16;
constexpr std::size_t kPage = 4096;

#if defined(__linux__)
// Pages made ready per call: small enough that a stop is heard at once.
constexpr std::size_t kReadyStep = std::size_t(1) << 20;
// How far ahead of the writer: a few milliseconds of its writing.
constexpr std::size_t kReadyAhead = std::size_t(4) << 20;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#endif

} // namespace

std::shared_ptr<CValueArena> CValueArena::Make(std::size_t bytes)
{
    if (bytes == 0 || bytes > std::size_t(1) << 40)
        return nullptr;
    // From the program's allocator, page-aligned: room it gave back before (the last session's
    // values) is used again instead of fresh pages from the system.
    const std::size_t size = (bytes + kPage - 1) / kPage * kPage;
    void *base = ::operator new(size, std::align_val_t(kPage), std::nothrow);
    if (!base)
        return nullptr;
    return std::shared_ptr<CValueArena>(new CValueArena(static_cast<std::byte *>(base), size));
}

CValueArena::CValueArena(std::byte *base, std::size_t size) : m_base(base), m_size(size) {}

CValueArena::~CValueArena()
{
    StopReadying();
    ::operator delete(m_base, std::align_val_t(kPage));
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
                while (at > m_reached.load(std::memory_order_relaxed) + kReadyAhead) {
                    if (m_stop.load(std::memory_order_relaxed))
                        return;
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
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
