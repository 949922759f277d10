#include "Audio/DCDAW/CDCDAWRunners.h"

#include "Audio/Processes/CAudioBufferPool.h"
#include "Core/CMemPool.h"

namespace qrv
{

bool qrvDCDAWRunFrame(CAudioBufferPool* context, const CDCDAWRoutine* record, uint32_t count,
                      const double* sampleRate, void* const* buffers, uint32_t bufferCount) noexcept
{
    CDCDAWCallFrame* frame = qrvAudioBufferPoolTakeFrame(context);
    if (frame == nullptr) return false;
    if (bufferCount > uint32_t(CDCDAWCallFrame::kBufferArgs)) bufferCount = CDCDAWCallFrame::kBufferArgs;
    frame->record = record;
    frame->count = count;
    if (sampleRate != nullptr) frame->sampleRate = *sampleRate;
    for (uint32_t k = 0; k < bufferCount; ++k)
    {
        void* data = buffers[k];
        if (data != nullptr) ++qrvAudioBufferRefCount(data);
        frame->references[k] = data;
        frame->arguments[k] = data;
    }
    record->routine(frame);
    // What was taken above, not the record's count: a record that names fewer buffers than its
    // runner hands over would otherwise leave references behind.
    for (uint32_t k = 0; k < bufferCount; ++k)
        if (frame->references[k] != nullptr) qrvAudioBufferRelease(frame->references[k]);
    qrvAudioBufferPoolGiveFrame(context, frame);
    return true;
}

} // namespace qrv
