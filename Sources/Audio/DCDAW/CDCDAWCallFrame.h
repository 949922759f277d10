#pragma once
// Records of the per-sample kernels (DCDAW routines) and the pooled frames they are called with.
#include <cstdint>

namespace qrv
{

struct CDCDAWCallFrame;

/// One routine record in constant data.
struct CDCDAWRoutine
{
    void (*routine)(CDCDAWCallFrame* frame);
    uint32_t bufferCount;
    int32_t secondCount;
    const char* name;
};

/// The one argument of a routine. Frames live in the buffer pool's free list between calls.
struct CDCDAWCallFrame
{
    static constexpr int kBufferArgs = 5;

    const CDCDAWRoutine* record;
    uint32_t count;
    double sampleRate;
    void* references[kBufferArgs];
    void* arguments[kBufferArgs];
    /// Link of the pool's free list.
    CDCDAWCallFrame* next;
};

} // namespace qrv
