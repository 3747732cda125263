#pragma once
// One piece of memory for the values of all the records a decoder fills: each record's values
// are carved from it instead of asked of the allocator one record at a time, and the system's
// pages for all of them can be made ready on a second thread while the decoder writes.

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

class CValueArena
{
public:
    // Room for `bytes`; null when the system has none. The room goes back to the system whole
    // when the last holder of the arena lets it go.
    static std::shared_ptr<CValueArena> Make(std::size_t bytes);
    ~CValueArena();
    CValueArena(const CValueArena &) = delete;
    CValueArena &operator=(const CValueArena &) = delete;

    // `bytes` of the room, 16-byte aligned; null when not that much is left.
    void *Take(std::size_t bytes);
    bool Holds(const void *p) const;
    std::size_t Size() const { return m_size; }

    // Has the system's pages for the room made ready from its start on, on a thread of its own,
    // so that the writer meets pages that are there. Its content is not touched. StopReadying
    // ends that thread (also done by the destructor); nothing happens where the system cannot
    // do it.
    void StartReadying();
    void StopReadying();
    // How far the writer has got, in bytes of the room: the pages are made ready only a little
    // ahead of it, so that they do not add to the program's peak long before they are written.
    void Reached(std::size_t bytes) { m_reached.store(bytes, std::memory_order_relaxed); }

private:
    CValueArena(std::byte *base, std::size_t size);

    std::byte *m_base = nullptr;
    std::size_t m_size = 0;
    std::atomic<std::size_t> m_used{0};
    std::atomic<std::size_t> m_reached{0};
    std::atomic<bool> m_stop{false};
    std::thread m_readying;
};

// An allocator whose resize leaves new elements as they are (values about to be written in
// place are not written twice) and that takes its room from an arena when it has one. A copy
// of a container gets room of its own: only the decoder's containers share an arena.
template <class T>
struct ValueAllocator
{
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using propagate_on_container_copy_assignment = std::false_type;
    using is_always_equal = std::false_type;

    std::shared_ptr<CValueArena> arena;

    ValueAllocator() = default;
    explicit ValueAllocator(std::shared_ptr<CValueArena> from) noexcept : arena(std::move(from)) {}
    template <class U>
    ValueAllocator(const ValueAllocator<U> &other) noexcept : arena(other.arena)
    {
    }

    T *allocate(std::size_t n)
    {
        if (arena) {
            if (void *p = arena->Take(n * sizeof(T)))
                return static_cast<T *>(p);
        }
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T *p, std::size_t n) noexcept
    {
        // Room from the arena goes back with the arena.
        if (arena && arena->Holds(p))
            return;
        std::allocator<T>().deallocate(p, n);
    }
    ValueAllocator select_on_container_copy_construction() const { return ValueAllocator(); }

    template <class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const ValueAllocator &a, const ValueAllocator &b) noexcept
    {
        return a.arena == b.arena;
    }
};
