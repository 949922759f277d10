// Block preparation of a node's inputs: the format pass, updates, link delays, gathering of slots
// fed by several sources, and the hand-on of pass-through ports.
#include <algorithm>
#include <cmath>

#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/CAudioParamCollector.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{
constexpr uint32_t kLinkDelayBlockSize = 1024;

inline bool sumsTwoInPlace(SAudioChannel* slot, SAudioChannel* const* sources, uint32_t length,
                           int32_t mode) noexcept;
} // namespace

int32_t CAudioProcessBase::comboMode() const noexcept
{
    return definition != nullptr ? definition->inputComboMode : kAudioComboSum;
}

void CAudioProcessBase::processBlockFull() noexcept
{
    SAudioLink* first = firstInputLink;
    if (first == nullptr)
    {
        // Nothing feeds the node: no block to prepare.
        blockLength = 0;
        return;
    }
    blockLength = first->blockLength;
    if (inputChangeCounter != 0 && updatePortFormats())
    {
        formatChanged = 1;
        paramsForced = 1;
        runUpdate();
    }
    else if (pending)
    {
        runUpdate();
    }
    // The lists are null-terminated; their counts (held in the node) spare a look at an empty list.
    if (linkDelayList.count() > 1)
        for (SAudioLinkDelay* const* d = linkDelayList.data(); *d != nullptr; ++d)
            runLinkDelay(*d);

    if (gatherList != nullptr)
    {
        int32_t end = gatherSources.count();
        const int32_t mode = gatherMode;
        for (SAudioChannel* slot = gatherList; slot != nullptr; slot = slot->next)
        {
            const int32_t n = slot->count;
            end -= n;
            SAudioChannel* const* sources = gatherSources.data() + end;
            if (n == 2 && mode != kAudioComboMax && sumsTwoInPlace(slot, sources, blockLength, mode))
                [[likely]]
            {
                // The later source's buffer holds the sum; the earlier one goes back at once.
                qrvAudioChannelRelease(*sources[0]);
                continue;
            }
            gatherSlot(slot, sources, n, mode);
            // The slot holds the combination now: the sources go back to the pool at once rather
            // than at releaseBuffers, so that the node's own outputs can reuse them while in cache.
            for (int32_t s = 0; s < n; ++s)
                qrvAudioChannelRelease(*sources[s]);
        }
    }

    if (passList.count() > 1) passThrough();
}

void CAudioProcessBase::passThrough() noexcept
{
    // The routes stand while the targets' formats are those they were resolved from; the ports'
    // sources only change in the format pass, which rebuilds the pass list.
    if (passRoutesStale != 0) [[unlikely]]
        resolvePassRoutes();
    const SAudioPassEntry* e = passList.data();
    const SAudioPassRoute* route = passRoutes.data();
    for (;;)
    {
        if (passRoutesShort != 0) [[unlikely]]
        {
            passThroughByIndex(e);
            return;
        }
        for (; e->record != nullptr; ++e)
        {
            SAudioLink* record = e->record;
            // Each target's version is checked as its routes come up. A changed one has the routes
            // resolved afresh and the hand-on goes on from that entry: the entries before it have
            // had their buffers (moved ones are gone from their sources).
            if (record->format.version != e->version) [[unlikely]]
                break;
            const SAudioPassRoute* end = route + e->routeCount;
            if (e->moves != 0)
            {
                for (; route != end; ++route)
                {
                    SAudioChannel* target = route->target;
                    SAudioChannel* source = route->source;
                    double* buffer = source->buffer;
                    if (target->buffer != nullptr) qrvAudioBufferRelease(target->buffer);
                    source->buffer = nullptr;
                    target->buffer = buffer;
                }
            }
            else
            {
                for (; route != end; ++route)
                {
                    SAudioChannel* target = route->target;
                    double* buffer = route->source->buffer;
                    if (target->buffer != nullptr) qrvAudioBufferRelease(target->buffer);
                    if (buffer != nullptr) ++qrvAudioBufferRefCount(buffer);
                    target->buffer = buffer;
                }
            }
            record->blockLength = blockLength;
        }
        if (e->record == nullptr) [[likely]]
            return;
        const ptrdiff_t at = e - passList.data();
        resolvePassRoutes();
        e = passList.data() + at;
        route = passRoutes.data();
        for (const SAudioPassEntry* p = passList.data(); p != e; ++p)
            route += p->routeCount;
    }
}

void CAudioProcessBase::passThroughByIndex(const SAudioPassEntry* e) noexcept
{
    for (; e->record != nullptr; ++e)
    {
        SAudioLink* record = e->record;
        for (uint32_t k = 0; k < e->port->slotCount; ++k)
        {
            SAudioChannel* source = e->port->sources[k];
            SAudioChannel* target = record->format.index[source->channel & 31];
            if (target == nullptr) continue;
            if (target->buffer != nullptr) qrvAudioBufferRelease(target->buffer);
            if (source->buffer != nullptr) ++qrvAudioBufferRefCount(source->buffer);
            target->buffer = source->buffer;
        }
        record->blockLength = blockLength;
    }
}

namespace
{
/// The sum of count (2 to 4) sources, times scale unless Unit: x 1.0 leaves a sum's bits as they are
/// (an arithmetic result is never a signalling NaN, and one that flushing made no subnormal stays
/// so), so the plain sum of slot gathering spares the multiply.
template <bool Unit>
inline void mixSum(double* out, const double* const* sources, int32_t count, uint32_t length,
                   double scale) noexcept
{
    auto scaled = [scale](double x) { return Unit ? x : x * scale; };
    switch (count)
    {
    case 2:
        for (uint32_t i = 0; i < length; ++i)
            out[i] = scaled(sources[0][i] + sources[1][i]);
        break;
    case 3:
        for (uint32_t i = 0; i < length; ++i)
            out[i] = scaled(sources[0][i] + sources[1][i] + sources[2][i]);
        break;
    default:
        for (uint32_t i = 0; i < length; ++i)
            out[i] = scaled((sources[0][i] + sources[1][i]) + (sources[2][i] + sources[3][i]));
        break;
    }
}
} // namespace

void qrvAudioMixScaled(double* out, const double* const* sources, int32_t count, uint32_t length,
                       double scale) noexcept
{
    // Each output sample is written after all of its inputs are read, so out may be sources[0].
    if (count == 1)
    {
        for (uint32_t i = 0; i < length; ++i)
            out[i] = sources[0][i] * scale;
    }
    else if (count < 2 || count > 4)
        std::fill(out, out + length, 0.0);
    else if (scale == 1.0)
        mixSum<true>(out, sources, count, length, scale);
    else
        mixSum<false>(out, sources, count, length, scale);
}

namespace
{
/// A source buffer that only its link holds and that fits the block may take the sum in place.
inline bool takesSumInPlace(const double* buffer, uint32_t length) noexcept
{
    return buffer != nullptr && qrvAudioBufferRefCount(const_cast<double*>(buffer)) == 1 &&
           qrvAudioBufferCapacity(buffer) >= length * uint32_t(sizeof(double));
}

/// A slot's usual case, two sources summed (or averaged) into the later one's buffer where its link
/// alone holds it: the buffer, the order of the additions and the scale that gatherSlot would take.
/// False, with nothing done, otherwise.
inline bool sumsTwoInPlace(SAudioChannel* slot, SAudioChannel* const* sources, uint32_t length,
                           int32_t mode) noexcept
{
    double* second = sources[1]->buffer;
    const double* first = sources[0]->buffer;
    if (first == nullptr || !takesSumInPlace(second, length)) return false;
    sources[1]->buffer = nullptr;
    slot->buffer = second;
    const double* run[2] = {second, first};
    if (mode == kAudioComboAvg)
        mixSum<false>(second, run, 2, length, 0.5);
    else
        mixSum<true>(second, run, 2, length, 1.0);
    return true;
}
} // namespace

void CAudioProcessBase::gatherSlot(SAudioChannel* slot, SAudioChannel* const* sources, int32_t n,
                                   int32_t mode) noexcept
{
    const uint32_t length = blockLength;
    if (mode == kAudioComboMax)
    {
        double* out = qrvAudioBufferAllocSamples(slotTable, length);
        slot->buffer = out;
        if (out == nullptr) return;
        // Sources are met from the last to the first.
        bool started = false;
        for (int32_t s = n - 1; s >= 0; --s)
        {
            const double* in = sources[s]->buffer;
            if (in == nullptr) continue;
            if (!started)
                std::copy(in, in + length, out);
            else
                for (uint32_t i = 0; i < length; ++i)
                    out[i] = std::max(out[i], in[i]);
            started = true;
        }
        if (!started) std::fill(out, out + length, 0.0);
        return;
    }
    const double scale = mode == kAudioComboAvg ? 1.0 / double(n) : 1.0;
    // The sum goes into the buffer of the first source met when its link alone holds it (the mix
    // writes each sample after reading it); the link gives it up, so that it is not released twice.
    // Of two sources either may take it: a sum of two does not depend on their order.
    int32_t top = n - 1;
    while (top >= 0 && sources[top]->buffer == nullptr)
        --top;
    double* out = nullptr;
    int32_t taken = -1;
    if (top >= 0 && takesSumInPlace(sources[top]->buffer, length))
        taken = top;
    else if (n == 2 && top == 1 && takesSumInPlace(sources[0]->buffer, length))
        taken = 0;
    if (taken >= 0)
    {
        out = sources[taken]->buffer;
        sources[taken]->buffer = nullptr;
    }
    else
    {
        out = qrvAudioBufferAllocSamples(slotTable, length);
    }
    slot->buffer = out;
    if (out == nullptr) return;
    if (taken == 0 && top == 1)
    {
        const double* run[2] = {out, sources[1]->buffer};
        qrvAudioMixScaled(out, run, 2, length, scale);
        return;
    }
    const double* run[4];
    int32_t held = 0;
    for (int32_t s = top; s >= 0; --s)
    {
        const double* in = s == taken ? out : sources[s]->buffer;
        if (in == nullptr) continue;
        if (held == 4)
        {
            qrvAudioMixScaled(out, run, 4, length, 1.0);
            run[0] = out;
            held = 1;
        }
        run[held++] = in;
    }
    if (held == 0)
        std::fill(out, out + length, 0.0);
    else
        qrvAudioMixScaled(out, run, held, length, scale);
}

bool CAudioProcessBase::updatePortFormats() noexcept
{
    inputChangeCounter = 0;
    const double oldRate = inputSampleRate;
    const int32_t oldLatency = inputLatency;
    inputLatency = 0;
    gatherList = nullptr;
    gatherSources.clear();
    gatherMode = comboMode();
    bool changed = false;
    bool rateTaken = false;

    for (int32_t i = 0; i < inputPorts.count();)
    {
        SAudioPort* p = inputPorts[i];
        if (p->number != 0 && p->links.empty() && p->passLinks.empty())
        {
            qrvDelete(p);
            inputPorts.removeAt(i);
            changed = true;
            continue;
        }
        SAudioChannel* first[kAudioMaxSlots] = {};
        int32_t counts[kAudioMaxSlots] = {};
        for (SAudioLink* record : p->links)
        {
            if (!rateTaken)
            {
                inputSampleRate = record->format.sampleRate;
                rateTaken = true;
            }
            for (uint32_t c = 0; c < record->format.channelCount; ++c)
            {
                SAudioChannel* ch = &record->format.channels[c];
                if (ch->count != int32_t(record->sourcePort)) continue;
                const int32_t slot = ch->channel & 15;
                if (counts[slot]++ == 0) first[slot] = ch;
                inputLatency = std::max(inputLatency, int32_t(ch->latency));
            }
        }
        uint32_t k = 0;
        for (int32_t s = 0; s < int32_t(kAudioMaxSlots); ++s)
        {
            if (counts[s] == 0) continue;
            SAudioChannel& slot = p->slots[k];
            if (slot.channel != s || slot.group != first[s]->group)
            {
                ++p->changeCounter;
                changed = true;
            }
            slot.channel = s;
            slot.group = first[s]->group;
            slot.count = counts[s];
            if (counts[s] == 1)
            {
                p->sources[k] = first[s];
            }
            else
            {
                p->sources[k] = &slot;
                slot.next = gatherList;
                gatherList = &slot;
                for (SAudioLink* record : p->links)
                    for (uint32_t c = 0; c < record->format.channelCount; ++c)
                    {
                        SAudioChannel* ch = &record->format.channels[c];
                        if (ch->count == int32_t(record->sourcePort) && (ch->channel & 15) == s)
                            gatherSources.add(ch);
                    }
            }
            ++k;
        }
        if (k != p->slotCount)
        {
            for (uint32_t j = k; j < p->slotCount; ++j)
            {
                p->slots[j].channel = -1;
                p->sources[j] = nullptr;
            }
            ++p->changeCounter;
            changed = true;
        }
        p->slotCount = k;
        ++i;
    }

    const bool rateChanged = inputSampleRate != oldRate;
    const bool latencyChanged = inputLatency != oldLatency;
    for (SAudioPort* p : inputPorts)
        for (uint32_t k = 0; k < p->slotCount; ++k)
            p->slots[k].latency = uint32_t(inputLatency);
    for (SAudioPort* p : inputPorts)
    {
        if (!rateChanged && !latencyChanged && p->changeCounter == 0) continue;
        p->changeCounter = 0;
        for (const SAudioPassLink& pass : p->passLinks)
            CAudioPortFormat::update(pass.record, p->slots, p->slotCount, inputSampleRate);
    }
    rebuildPassList();
    if (rateChanged)
    {
        updateLinkDelays(true);
        return true;
    }
    updateLinkDelays(false);
    return changed || latencyChanged;
}

void CAudioProcessBase::runUpdate() noexcept
{
    if (paramsForced)
    {
        for (SParamSubscription* s = subscriptions; s != nullptr; s = s->link)
            if (s->groupMask != nullptr) *s->groupMask = ~0u;
        for (uint32_t* mask : localMasks)
            if (mask != nullptr) *mask = ~0u;
    }
    const double elapsed = inputSampleRate > 0.0 ? double(blockLength) / inputSampleRate : 0.0;
    SAudioTimedFlag* previous = nullptr;
    for (SAudioTimedFlag* e = timedHead; e != nullptr;)
    {
        SAudioTimedFlag* next = e->next;
        if (e->seconds <= 0.0)
        {
            *e->flag = 1;
            if (previous != nullptr)
                previous->next = next;
            else
                timedHead = next;
            if (timedTail == e) timedTail = previous;
            e->next = timedFree;
            timedFree = e;
        }
        else
        {
            e->seconds -= elapsed;
            previous = e;
        }
        e = next;
    }
    update();
    if (context != nullptr) ++context->updates;
    if (paramsForced)
    {
        paramsForced = 0;
        for (uint32_t* mask : localMasks)
            if (mask != nullptr) *mask = 0;
    }
    for (SParamSubscription* s = subscriptions; s != nullptr; s = s->link)
        if (s->groupMask != nullptr) *s->groupMask = 0;
    formatChanged = 0;
    pending = timedHead != nullptr ? 1 : 0;
}

void CAudioProcessBase::addTimedFlag(double seconds, uint8_t* flag) noexcept
{
    if (timedFree == nullptr)
    {
        constexpr int kChunk = 32;
        auto* chunk = static_cast<SAudioTimedFlag*>(qrvMemAlloc(sizeof(SAudioTimedFlag) * kChunk));
        if (chunk == nullptr) return;
        if (!timedFlagChunks.add(chunk))
        {
            qrvMemFree(chunk);
            return;
        }
        for (int i = 0; i < kChunk; ++i)
            chunk[i].next = i + 1 < kChunk ? &chunk[i + 1] : nullptr;
        timedFree = chunk;
    }
    SAudioTimedFlag* e = timedFree;
    timedFree = e->next;
    e->seconds = seconds;
    e->flag = flag;
    e->next = nullptr;
    if (timedTail != nullptr)
        timedTail->next = e;
    else
        timedHead = e;
    timedTail = e;
    pending = 1;
}

void CAudioProcessBase::updateLinkDelays(bool recreate) noexcept
{
    const uint32_t n = uint32_t(std::max<int64_t>(0, roundHalfAway64(0.015 * inputSampleRate)));
    const bool prime = definition != nullptr && definition->isCompInput != 0;
    linkDelayList.clear();
    for (SAudioPort* p : inputPorts)
    {
        for (SAudioLink* record : p->links)
        {
            int32_t k = 0;
            for (uint32_t c = 0; c < record->format.channelCount; ++c)
            {
                SAudioChannel* ch = &record->format.channels[c];
                if (ch->count != int32_t(record->sourcePort) || int32_t(ch->latency) >= inputLatency)
                    continue;
                const uint32_t need = uint32_t(inputLatency - int32_t(ch->latency));
                if (k >= record->delays.count() && !record->delays.setCount(k + 1)) break;
                SAudioLinkDelay*& d = record->delays[k];
                if (d == nullptr || recreate)
                {
                    SAudioLinkDelay* made = qrvNew<SAudioLinkDelay>();
                    if (made == nullptr) break;
                    made->delay.init(slotTable, kLinkDelayBlockSize, n, prime, n);
                    qrvDelete(d);
                    d = made;
                }
                else if (d->channel != uint32_t(ch->channel) || d->group != ch->group)
                {
                    d->delay.reset();
                }
                d->channel = uint32_t(ch->channel);
                d->group = ch->group;
                d->record = ch;
                d->delay.setDelay(need, 0.5);
                linkDelayList.add(d);
                ++k;
            }
            while (record->delays.count() > k)
            {
                qrvDelete(record->delays[record->delays.count() - 1]);
                record->delays.setCount(record->delays.count() - 1);
            }
        }
    }
    linkDelayList.add(nullptr);
    updateBlockExtras();
}

void CAudioProcessBase::runLinkDelay(SAudioLinkDelay* record) noexcept
{
    double* buffer = record->record->buffer;
    if (buffer == nullptr) return;
    if (qrvAudioBufferRefCount(buffer) == 1)
    {
        record->delay.process(buffer, buffer, blockLength);
        return;
    }
    double* delayed = qrvAudioBufferAllocSamples(slotTable, blockLength);
    if (delayed == nullptr) return;
    record->delay.process(buffer, delayed, blockLength);
    qrvAudioBufferRelease(buffer);
    record->record->buffer = delayed;
}

} // namespace qrv
