/*
 * Codes pairs of channels into half sum and half difference, or back, and hands the other channels
 * on unchanged. update() turns the pair and bypass parameters into two lists, pairList and
 * passThrough, and the mode into a routine with its in-place twin. process() works from those
 * lists: it shares the buffers of passed slots and codes each pair, over its inputs where nothing
 * else holds them and into new buffers otherwise.
 */
#include "Audio/Processes/CModMSCoder.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{
/// A buffer that only the node's link holds and that fits the block may take its code in place.
inline bool codesInPlace(double* buffer, uint32_t n) noexcept
{
    // Capacity is in bytes: a block of 512 samples needs 4096.
    return qrvAudioBufferRefCount(buffer) == 1 && qrvAudioBufferCapacity(buffer) >= n * uint32_t(sizeof(double));
}
} // namespace

void CModMSCoder::encode(const double* a, const double* b, double* x, double* y, uint32_t n) noexcept
{
    for (uint32_t i = 0; i < n; ++i)
    {
        // This is half of a - b, and adding b makes it half of a + b. With a = 1 and b = 0.5, s is
        // 0.25, so x is 0.75 and y is 0.25.
        const double s = (b[i] - a[i]) * -0.5;
        x[i] = b[i] + s;
        y[i] = s;
    }
}

void CModMSCoder::decode(const double* a, const double* b, double* x, double* y, uint32_t n) noexcept
{
    for (uint32_t i = 0; i < n; ++i)
    {
        // Undoes encode without any scaling: 0.75 and 0.25 give back 1 and 0.5.
        x[i] = a[i] + b[i];
        y[i] = a[i] - b[i];
    }
}

// Each sample pair is read before either output sample is written, so the outputs may overwrite the
// inputs; the arithmetic is that of encode and decode.
void CModMSCoder::encodeInPlace(double* a, double* b, uint32_t n) noexcept
{
    for (uint32_t i = 0; i < n; ++i)
    {
        const double p = a[i];
        const double q = b[i];
        const double s = (q - p) * -0.5;
        a[i] = q + s;
        b[i] = s;
    }
}

void CModMSCoder::decodeInPlace(double* a, double* b, uint32_t n) noexcept
{
    for (uint32_t i = 0; i < n; ++i)
    {
        const double p = a[i];
        const double q = b[i];
        a[i] = p + q;
        b[i] = p - q;
    }
}

void CModMSCoder::registerParams()
{
    bindParam(0, &pairs, &pairsMask);
    bindParam(1, &mode, &modeMask);
    bindParam(2, &bypass, &bypassMask);
}

// Slots whose channels carry the same non-zero number form a pair. The first opens a record, the
// second completes it, and records left open are removed at the end. With the numbers 1, 0, 1 on
// slots 0 to 2, slots 0 and 2 are coded and slot 1 passes through.
void CModMSCoder::rebuildPairs() noexcept
{
    pairCount = 0;
    passCount = 0;
    const uint32_t slots = port0->slotCount;
    if (bypass != nullptr && bypass->isFormatSet() && bypass->getValue(group, element) >= 0.5)
    {
        for (uint32_t k = 0; k < slots; ++k)
            passThrough[passCount++] = k;
        return;
    }
    bool coded[kAudioMaxSlots] = {};
    const bool hasPairs = pairs != nullptr && pairs->isFormatSet() && pairs->getGroupCount() >= 1;
    const double* values = hasPairs ? pairs->getGroupValues(0) : nullptr;
    const int32_t elements = hasPairs ? pairs->getElementCount(0) : 0;
    const int32_t size = hasPairs ? std::max(1, pairs->getElementSize()) : 1;
    for (uint32_t k = 0; values != nullptr && k < slots; ++k)
    {
        const int32_t n = port0->slots[k].channel;
        if (n < 0 || elements <= n) continue;
        // The value is looked up by the slot's channel number, not by its position. 0.4 rounds to
        // 0 and leaves the channel unpaired; 1 gives pairIndex 0.
        const int64_t p = roundHalfAway64(values[n * size]);
        if (p == 0) continue;
        SMSPair* record = nullptr;
        for (uint32_t i = 0; i < pairCount; ++i)
            if (pairList[i].pairIndex == p - 1) record = &pairList[i];
        if (record != nullptr)
        {
            // A third slot with the same number is never marked as coded, so it passes through.
            if (record->secondPosition != -1) continue;
            record->secondPosition = int32_t(k);
            // The address of the source entry is kept, not the channel, so process() sees whatever
            // the entry points to at that block.
            record->secondSource = &port0->sources[k];
            record->secondNumber = uint32_t(n);
            coded[record->firstPosition] = true;
            coded[k] = true;
            continue;
        }
        record = &pairList[pairCount++];
        *record = SMSPair{};
        record->pairIndex = int32_t(std::clamp<int64_t>(p - 1, INT32_MIN, INT32_MAX));
        record->firstPosition = k;
        record->firstSource = &port0->sources[k];
        record->firstNumber = uint32_t(n);
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < pairCount; ++i)
        if (pairList[i].secondPosition != -1) pairList[kept++] = pairList[i];
    pairCount = kept;
    for (uint32_t k = 0; k < slots; ++k)
        if (!coded[k]) passThrough[passCount++] = k;
}

void CModMSCoder::update()
{
    if (formatChanged != 0) passInputFormats();
    if (pairsMask != 0 || bypassMask != 0) rebuildPairs();
    if (modeMask != 0 || routine == nullptr)
    {
        // An unset mode counts as 0, which encodes; any other rounded value decodes, so 0.4
        // encodes and 0.5 decodes.
        const int64_t m = mode != nullptr && mode->isFormatSet() ? roundHalfAway64(mode->readValue(0, 0)) : 0;
        routine = m != 0 ? decode : encode;
        inPlaceRoutine = m != 0 ? decodeInPlace : encodeInPlace;
    }
}

void CModMSCoder::process()
{
    processBlock();
    const uint32_t n = blockLength;
    for (uint32_t i = 0; i < passCount; ++i)
    {
        const uint32_t k = passThrough[i];
        if (k >= port0->slotCount || port0->sources[k] == nullptr) continue;
        double* buffer = port0->sources[k]->buffer;
        if (buffer == nullptr) continue;
        // The input link and the output now share the buffer, each with a reference; with no
        // output at this position the extra one is given back.
        ++qrvAudioBufferRefCount(buffer);
        if (k < outputChannelCount)
            outputChannels[k].buffer = buffer;
        else
            qrvAudioBufferRelease(buffer);
    }
    for (uint32_t i = 0; i < pairCount; ++i)
    {
        SMSPair& pair = pairList[i];
        SAudioChannel* a = *pair.firstSource;
        SAudioChannel* b = *pair.secondSource;
        if (a == nullptr || b == nullptr || a->buffer == nullptr || b->buffer == nullptr) continue;
        // The two must be different buffers, or the second result would overwrite the first.
        if (a->buffer != b->buffer && codesInPlace(a->buffer, n) && codesInPlace(b->buffer, n))
        {
            // Nothing else reads the two inputs: the codes overwrite them, in lines still in cache,
            // and the links give them up so that they are not released twice.
            pair.firstOutput = a->buffer;
            pair.secondOutput = b->buffer;
            a->buffer = nullptr;
            b->buffer = nullptr;
            inPlaceRoutine(pair.firstOutput, pair.secondOutput, n);
        }
        else
        {
            pair.firstOutput = qrvAudioBufferAllocSamples(slotTable, std::max(1u, n));
            pair.secondOutput = qrvAudioBufferAllocSamples(slotTable, std::max(1u, n));
            // Both buffers or neither: if one allocation fails, the other buffer is released and
            // both outputs end up null.
            if (pair.firstOutput != nullptr && pair.secondOutput != nullptr)
                routine(a->buffer, b->buffer, pair.firstOutput, pair.secondOutput, n);
            else
            {
                if (pair.firstOutput != nullptr) qrvAudioBufferRelease(pair.firstOutput);
                if (pair.secondOutput != nullptr) qrvAudioBufferRelease(pair.secondOutput);
                pair.firstOutput = pair.secondOutput = nullptr;
            }
        }
        // Output channels follow the input slots, so a slot's position is its output's.
        outputChannels[pair.firstPosition].buffer = pair.firstOutput;
        outputChannels[uint32_t(pair.secondPosition)].buffer = pair.secondOutput;
        // The output channels hold the buffers now, so the record keeps no pointer to them.
        pair.firstOutput = pair.secondOutput = nullptr;
    }
    storeOutputs();
    releaseBuffers();
}

CAudioProcessBase* CModMSCoderDef::newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*,
                                              uint32_t, uint32_t)
{
    // Gives null when memory runs out instead of throwing.
    return new (std::nothrow) CModMSCoder();
}

} // namespace qrv
