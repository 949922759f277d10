#include "Audio/Processes/CModNode.h"

#include <new>

#include "Audio/CAudioEnv.h"

namespace qrv
{

void CModNode::update()
{
    if (formatChanged != 0) passInputFormats();
}

void CModNode::process()
{
    processBlock();
    // The slots' buffers go on by reference: one more for the node's own hand-over, which
    // storeOutputs spreads over the links (or drops when there are none).
    for (uint32_t i = 0; i < outputChannelCount && i < port0->slotCount; ++i)
    {
        double* buffer = port0->sources[i] != nullptr ? port0->sources[i]->buffer : nullptr;
        if (buffer != nullptr) ++qrvAudioBufferRefCount(buffer);
        outputChannels[i].buffer = buffer;
    }
    storeOutputs();
    releaseBuffers();
}

void CModOutput::update()
{
    if (formatChanged == 0 || context == nullptr || context->env == nullptr) return;
    context->env->latency = uint32_t(inputLatency);
}

CAudioProcessBase* CModNodeDef::newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*,
                                           uint32_t, uint32_t)
{
    return new (std::nothrow) CModNode();
}

CAudioProcessBase* CModOutputDef::newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*,
                                             uint32_t, uint32_t)
{
    return new (std::nothrow) CModOutput();
}

} // namespace qrv
