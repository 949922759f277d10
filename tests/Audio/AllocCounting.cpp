/*
 * The pools' hook and the replaced global operator new feed one atomic counter, which grows only
 * while the calling thread carries the audio-thread mark. The replaced operator counts whether or
 * not the hook is installed, so a reading is meaningful only after the start call has zeroed the
 * counter.
 */
#include "AllocCounting.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "Audio/CAudioThreadMark.h"
#include "Core/CMemPool.h"

namespace
{
std::atomic<uint64_t> g_audioThreadAllocs{0};

void countSystemAlloc(uint64_t)
{
    if (qrv::qrvIsAudioThread()) g_audioThreadAllocs.fetch_add(1);
}
} // namespace

namespace qrvtest
{

void startCountingAudioThreadAllocs()
{
    qrv::qrvMemSetSystemAllocHook(countSystemAlloc);
    g_audioThreadAllocs.store(0);
}

void stopCountingAudioThreadAllocs()
{
    qrv::qrvMemSetSystemAllocHook(nullptr);
}

uint64_t audioThreadAllocs()
{
    return g_audioThreadAllocs.load();
}

} // namespace qrvtest

// The sanitizers bring their own operator new; there the pools' hook counts alone.
#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t n)
{
    if (qrv::qrvIsAudioThread()) g_audioThreadAllocs.fetch_add(1);
    // malloc(0) may return null, which would pass for exhausted memory here, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#endif
