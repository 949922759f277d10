#pragma once
// Lock primitives of the platform layer: the unfair try-lock and the lock-free LIFO of free blocks.
#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qrv::plat
{

inline void cpuRelax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

/// The system's "unfair lock": a 32-bit word taken by exchange. Callers that must never sleep use
/// tryLock in a loop and do other work between tries; lock() spins with a pause hint.
/// Any thread; not recursive.
class CUnfairLock
{
public:
    bool tryLock() noexcept { return m_word.exchange(1, std::memory_order_acquire) == 0; }
    void lock() noexcept
    {
        while (!tryLock())
        {
            while (m_word.load(std::memory_order_relaxed) != 0)
                cpuRelax();
        }
    }
    void unlock() noexcept { m_word.store(0, std::memory_order_release); }
    bool isLocked() const noexcept { return m_word.load(std::memory_order_relaxed) != 0; }

private:
    std::atomic<uint32_t> m_word{0};
};

/// Lock-free last-in-first-out list whose link lives in the first 8 bytes of each element.
/// The head pairs the pointer with a generation counter that every exchange advances, so a block
/// popped and pushed again by another thread between our read and our exchange is detected.
/// Elements must stay readable while the list is in use (pool chunks are never unmapped).
/// Any thread, concurrently.
class alignas(16) CLockFreeStack
{
public:
    constexpr CLockFreeStack() noexcept = default;

    void push(void* block) noexcept
    {
        // Pushing swaps the pointer half alone: every pop advances the generation, so a pop that read
        // the head before this push still fails its exchange.
        void* head = __atomic_load_n(&m_head.ptr, __ATOMIC_RELAXED);
        do
        {
            *static_cast<void**>(block) = head;
        } while (!__atomic_compare_exchange_n(&m_head.ptr, &head, block, true, __ATOMIC_RELEASE,
                                              __ATOMIC_RELAXED));
    }

    /// Pushes a chain already linked from first to last with one exchange.
    void pushChain(void* first, void* last) noexcept
    {
        void* head = __atomic_load_n(&m_head.ptr, __ATOMIC_RELAXED);
        do
        {
            *static_cast<void**>(last) = head;
        } while (!__atomic_compare_exchange_n(&m_head.ptr, &head, first, true, __ATOMIC_RELEASE,
                                              __ATOMIC_RELAXED));
    }

    void* pop() noexcept
    {
        Head old = load();
        for (;;)
        {
            if (old.ptr == nullptr) return nullptr;
            void* link = readLink(old.ptr);
            Head next{link, old.gen + 1};
            if (exchange(old, next))
            {
                // The next pop reads the new head's link: start that miss now, while the caller
                // works on this block (a list refilled by a tree's teardown is scattered).
                __builtin_prefetch(link, 1);
                return old.ptr;
            }
        }
    }

    void* peek() const noexcept { return __atomic_load_n(&m_head.ptr, __ATOMIC_ACQUIRE); }

    /// Not thread-safe: for set-up and teardown only.
    void reset() noexcept { m_head = Head{}; }

private:
    using u128 = unsigned __int128;

    struct Head
    {
        void* ptr = nullptr;
        uint64_t gen = 0;
    };

    // The link of a block that another thread may have popped meanwhile and be writing: its new
    // owner's stores are plain, so the read races with them by design. The exchange in pop fails
    // then (the generation moved on) and the value read is dropped, so the read alone is kept out
    // of ThreadSanitizer; the head's exchanges stay checked and carry the ordering.
    __attribute__((no_sanitize("thread"))) static void* readLink(void* block) noexcept
    {
        return __atomic_load_n(static_cast<void**>(block), __ATOMIC_RELAXED);
    }

    static u128 pack(const Head& h) noexcept
    {
        return (u128(h.gen) << 64) | u128(reinterpret_cast<uintptr_t>(h.ptr));
    }
    static Head unpack(u128 v) noexcept
    {
        return Head{reinterpret_cast<void*>(uintptr_t(uint64_t(v))), uint64_t(v >> 64)};
    }

    Head load() const noexcept
    {
        Head h;
        h.gen = __atomic_load_n(&m_head.gen, __ATOMIC_ACQUIRE);
        h.ptr = __atomic_load_n(&m_head.ptr, __ATOMIC_ACQUIRE);
        return h;
    }

    // On failure `expected` receives the current head.
    bool exchange(Head& expected, const Head& desired) noexcept
    {
        const u128 exp = pack(expected);
        const u128 prev = __sync_val_compare_and_swap(reinterpret_cast<u128*>(&m_head), exp, pack(desired));
        if (prev == exp) return true;
        expected = unpack(prev);
        return false;
    }

    alignas(16) Head m_head;
};

} // namespace qrv::plat
