#pragma once
// Runners of DCDAW routines: a pooled call frame, one reference on every buffer argument for the
// duration of the call. The context is the instance's buffer pool. Audio thread only.
#include <cstdint>

#include "Audio/DCDAW/CDCDAWCallFrame.h"

namespace qrv
{

class CAudioBufferPool;

/// Runs `record` with `bufferCount` (at most five) buffer arguments read from `buffers`; writes the
/// sample rate when one is given. Exactly the references taken are released afterwards, whatever
/// the record's own buffer count says. False (and nothing run) when no frame could be had.
bool qrvDCDAWRunFrame(CAudioBufferPool* context, const CDCDAWRoutine* record, uint32_t count,
                      const double* sampleRate, void* const* buffers, uint32_t bufferCount) noexcept;

/// Clear routines ("c"), count 0.
template <class T0>
bool qrvDCDAWRun1(CAudioBufferPool* context, const CDCDAWRoutine* record, uint32_t count,
                  T0* const* buf0) noexcept
{
    void* const b[1] = {const_cast<void*>(static_cast<const void*>(*buf0))};
    return qrvDCDAWRunFrame(context, record, count, nullptr, b, 1);
}

/// The saturators' init routines ("i"), count 0.
template <class T0>
bool qrvDCDAWRunInit(CAudioBufferPool* context, const CDCDAWRoutine* record, uint32_t count, T0* const* buf0,
                     double sampleRate) noexcept
{
    void* const b[1] = {const_cast<void*>(static_cast<const void*>(*buf0))};
    return qrvDCDAWRunFrame(context, record, count, &sampleRate, b, 1);
}

/// Filter init and update routines ("i", "u"): count = length of the parameter block.
template <class T0, class T1>
bool qrvDCDAWRun2(CAudioBufferPool* context, const CDCDAWRoutine* record, uint32_t count, T0* const* buf0,
                  T1* const* buf1, double sampleRate) noexcept
{
    void* const b[2] = {const_cast<void*>(static_cast<const void*>(*buf0)),
                        const_cast<void*>(static_cast<const void*>(*buf1))};
    return qrvDCDAWRunFrame(context, record, count, &sampleRate, b, 2);
}

/// Process routines (no suffix, "m"): buf0 output, buf1 state block, buf2 input.
template <class T0, class T1, class T2>
bool qrvDCDAWRun3(CAudioBufferPool* context, const CDCDAWRoutine* record, uint32_t count, T0* const* buf0,
                  T1* const* buf1, T2* const* buf2) noexcept
{
    void* const b[3] = {const_cast<void*>(static_cast<const void*>(*buf0)),
                        const_cast<void*>(static_cast<const void*>(*buf1)),
                        const_cast<void*>(static_cast<const void*>(*buf2))};
    return qrvDCDAWRunFrame(context, record, count, nullptr, b, 3);
}

/// Typed access for routines: argument k of the frame.
template <class T> inline T* qrvDCDAWArg(const CDCDAWCallFrame* frame, int k) noexcept
{
    return static_cast<T*>(frame->arguments[k]);
}

} // namespace qrv
