/*
 * Routes channels between input and output slots as a parameter says, averaging those that meet in
 * one output. update builds a table of output records from the routing and grouping values, splits
 * it into two lists and announces the formats; process then walks the lists, sharing a buffer
 * where an output has one source and mixing where it has more. A record's position in the table is
 * also its index in outputChannels, so both have to be rebuilt together. When a block would only
 * move buffers, handOnList says so, and handOnTarget and takeBackHandOn work from the same table.
 */
#include "Audio/Processes/CModRouter.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{
/// Group 0, element e of the storage, when group 0 holds it.
bool routingAt(const CAudioParamStorage* s, int32_t e, double* value) noexcept
{
    // False leaves value untouched, which callers use to skip the channel or to take a default.
    if (s == nullptr || !s->isFormatSet() || s->getGroupCount() < 1 || s->getElementCount(0) <= e)
        return false;
    const double* v = s->getGroupValues(0);
    if (v == nullptr) return false;
    *value = v[e * std::max(1, s->getElementSize())];
    return true;
}

/// Group 0, element e of the storage, else its default element e, else 0.
double groupingAt(const CAudioParamStorage* s, int32_t e) noexcept
{
    // Needs a storage that is not null, since the defaults are read from it when group 0 lacks the
    // element; buildTable checks this before the call.
    double v = 0.0;
    if (routingAt(s, e, &v)) return v;
    const int32_t size = std::max(1, s->getElementSize());
    if (e < s->getDefaultElementCount()) return s->getDefaultValues()[e * size];
    return 0.0;
}
} // namespace

CError* CModRouter::init()
{
    isOutput = definition != nullptr && definition->getAttrBool("is-output") ? 1 : 0;
    const CString& countsName =
        definition != nullptr ? definition->getAttrString("channel-counts-param") : qrvEmptyString;
    channelCountsParam = nullptr;
    if (!countsName.isEmpty() && context != nullptr && context->collector != nullptr)
    {
        channelCountsParam = context->collector->getParamRemapped(countsName);
        // No count is negative, so -1 makes the first update write every group, the empty ones
        // included.
        std::fill(std::begin(lastChannelCounts), std::end(lastChannelCounts), -1);
    }
    return nullptr;
}

void CModRouter::registerParams()
{
    bindParam(0, &routing, &routingMask);
    bindParam(1, &grouping, &groupingMask);
}

void CModRouter::buildTable() noexcept
{
    channelCount = 0;
    singleList = nullptr;
    multiList = nullptr;
    if (routing == nullptr || !routing->isFormatSet()) return;
    if (!isOutput)
    {
        // Here the routing is indexed by input channel and holds the output channel counted from
        // 1; lower values mean not routed. With values 1, 2, 1 for inputs 0 to 2, inputs 0 and 2
        // meet in output 0 and input 1 goes to output 1.
        for (uint32_t k = 0; k < port0->slotCount; ++k)
        {
            const int32_t n = port0->slots[k].channel;
            double value = 0.0;
            if (n < 0 || !routingAt(routing, n, &value)) continue;
            const int64_t r = roundHalfAway64(value);
            // Internal channels are the slots 0 to 15 of the output port; beyond is not routed.
            if (r < 1 || r > int64_t(kAudioMaxSlots)) continue;
            const auto c = uint32_t(r - 1);
            SRouterChannel* record = nullptr;
            for (int32_t i = 0; i < channelCount; ++i)
                if (channels[i].channel == c) record = &channels[i];
            if (record != nullptr)
            {
                record->sources[record->sourceCount++] = &port0->sources[k];
                continue;
            }
            if (channelCount == int32_t(kAudioMaxSlots)) continue;
            record = &channels[channelCount++];
            *record = SRouterChannel{};
            record->channel = c;
            record->sourceCount = 1;
            // Stores the address of the slot's source pointer, not the pointer itself, so each
            // block sees the current source, or null when there is none.
            record->sources[0] = &port0->sources[k];
        }
    }
    else
    {
        // The other direction: indexed by host output, holding the internal channel counted from
        // 1. Values 1, 1 send channel 0 to outputs 0 and 1, so a source can serve several outputs
        // but each output has exactly one.
        const int32_t elements = routing->getGroupCount() >= 1 ? routing->getElementCount(0) : 0;
        // Host outputs are the slots 0 to 15 of the output port.
        for (int32_t e = 0; e < elements && e < int32_t(kAudioMaxSlots); ++e)
        {
            double value = 0.0;
            if (!routingAt(routing, e, &value)) continue;
            const int64_t r = roundHalfAway64(value);
            if (r < 1) continue;
            uint32_t k = 0;
            while (k < port0->slotCount && int64_t(port0->slots[k].channel) != r - 1)
                ++k;
            // No input slot carries this channel, so the host output gets no record.
            if (k == port0->slotCount) continue;
            SRouterChannel* record = &channels[channelCount++];
            *record = SRouterChannel{};
            record->channel = uint32_t(e);
            record->sourceCount = 1;
            record->sources[0] = &port0->sources[k];
        }
    }
    // The tails point at the link to fill next, so records are appended in table order without a
    // search.
    SRouterChannel** singleTail = &singleList;
    SRouterChannel** multiTail = &multiList;
    for (int32_t i = 0; i < channelCount; ++i)
    {
        SRouterChannel& record = channels[i];
        // An average: two sources count 0.5 each.
        record.gain = 1.0 / double(record.sourceCount);
        const bool hasGroups = grouping != nullptr && grouping->isFormatSet();
        const int64_t g = hasGroups ? roundHalfAway64(groupingAt(grouping, int32_t(record.channel))) : 0;
        record.group = uint32_t(std::clamp<int64_t>(g, 0, 0xffff));
        // A reference, so that moving it on below advances the tail of the chosen list.
        SRouterChannel**& tail = record.sourceCount == 1 ? singleTail : multiTail;
        *tail = &record;
        tail = &record.next;
    }
}

void CModRouter::update()
{
    buildTable();
    outputSampleRate = inputSampleRate;
    int32_t counts[kGroups] = {};
    if (channelCount == 0)
    {
        // With nothing routed, one channel is still announced, in group 0, and process fills it
        // with silence.
        outputChannels[0] = SAudioChannel{};
        outputChannels[0].latency = uint32_t(inputLatency);
        outputChannelCount = 1;
        counts[0] = 1;
    }
    else
    {
        for (int32_t i = 0; i < channelCount; ++i)
        {
            outputChannels[i] = SAudioChannel{};
            outputChannels[i].channel = int32_t(channels[i].channel);
            outputChannels[i].group = channels[i].group;
            outputChannels[i].latency = uint32_t(inputLatency);
            // Groups from kGroups on keep their channels but are not counted.
            if (channels[i].group < uint32_t(kGroups)) ++counts[channels[i].group];
        }
        outputChannelCount = uint32_t(channelCount);
    }
    if (channelCountsParam != nullptr)
    {
        // Only on change: the write takes the parameter's lock.
        for (int32_t g = 0; g < kGroups; ++g)
        {
            if (counts[g] == lastChannelCounts[g]) continue;
            lastChannelCounts[g] = counts[g];
            channelCountsParam->setValueSingle(uint32_t(g), this, nullptr, double(counts[g]));
        }
    }
    sendOutputFormats();
}

void CModRouter::process()
{
    processBlock();
    const uint32_t n = blockLength;
    if (channelCount == 0)
    {
        double* silent = qrvAudioBufferAllocSamples(slotTable, std::max(1u, n));
        if (silent != nullptr) std::fill(silent, silent + n, 0.0);
        outputChannels[0].buffer = silent;
    }
    for (SRouterChannel* r = singleList; r != nullptr; r = r->next)
    {
        double* buffer = *r->sources[0] != nullptr ? (*r->sources[0])->buffer : nullptr;
        if (buffer == nullptr) continue;
        // The output shares the input's buffer without a copy. The extra reference keeps it alive
        // when releaseBuffers lets the input's go.
        ++qrvAudioBufferRefCount(buffer);
        outputChannels[r - channels].buffer = buffer;
    }
    for (SRouterChannel* r = multiList; r != nullptr; r = r->next)
    {
        double* out = qrvAudioBufferAllocSamples(slotTable, std::max(1u, n));
        if (out == nullptr) continue;
        // Runs of four as slot gathering does: the running sum is the first of the next run.
        const double* run[4];
        int32_t held = 0;
        for (uint32_t s = 0; s < r->sourceCount; ++s)
        {
            const SAudioChannel* source = *r->sources[s];
            if (source == nullptr || source->buffer == nullptr) continue;
            if (held == 4)
            {
                // With six sources, the first four are summed into out at gain 1; then out and the
                // last two are mixed at 1/6. The gain is applied in the final mix alone, so each
                // source is scaled once. out is source and destination there, which
                // qrvAudioMixScaled has to allow.
                qrvAudioMixScaled(out, run, 4, n, 1.0);
                run[0] = out;
                held = 1;
            }
            run[held++] = source->buffer;
        }
        if (held == 0)
            std::fill(out, out + n, 0.0);
        else
            qrvAudioMixScaled(out, run, held, n, r->gain);
        outputChannels[r - channels].buffer = out;
    }
    storeOutputs();
    releaseBuffers();
}

CAudioProcessBase* const* CModRouter::handOnList() noexcept
{
    // An empty, null-terminated run list: the hand-on is possible and there are no children to
    // run. A null return instead means that process has to do the block.
    static CAudioProcessBase* const nothing[1] = {nullptr};
    SAudioLink* link = firstInputLink;
    // Silence and mixing both need new samples, so a router without channels or with a record in
    // multiList cannot hand on.
    if (link == nullptr || moreInputLinks != 0 || inputChangeCounter != 0 || pending != 0 ||
        gatherList != nullptr || blockExtras != 0 || channelCount == 0 || multiList != nullptr ||
        outputLinkCount != 1 || !publishTargetsCurrent() || publishRecord != outputRecords[0] ||
        publishCount != outputChannelCount)
        return nullptr;
    // Each channel of the link feeds one output, and each reaches the output record.
    uint32_t taken = 0;
    for (const SRouterChannel* r = singleList; r != nullptr; r = r->next)
    {
        const SAudioChannel* source = *r->sources[0];
        if (source == nullptr) return nullptr;
        // The source must lie in this link's channel array, and its bit in taken must be free: a
        // moved buffer can go to one output only. Two outputs fed by the same channel therefore
        // end the hand-on.
        const ptrdiff_t c = source - link->format.channels;
        if (c < 0 || c >= ptrdiff_t(link->format.channelCount) || (taken & (1u << c)) != 0 ||
            outputTarget(r) == nullptr)
            return nullptr;
        taken |= 1u << c;
    }
    return nothing;
}

SAudioChannel* CModRouter::outputTarget(const SRouterChannel* r) const noexcept
{
    const SAudioChannel* from = &outputChannels[r - channels];
    const SAudioPublishTarget* end = publishTargets + kAudioMaxChannels;
    // The entries in use sit at the end of the array: with publishCount 2, the last two are
    // searched.
    for (const SAudioPublishTarget* t = end - publishCount; t != end; ++t)
        if (t->from == from) return t->to;
    return nullptr;
}

SAudioChannel* CModRouter::handOnTarget(const SAudioChannel* source) const noexcept
{
    for (const SRouterChannel* r = singleList; r != nullptr; r = r->next)
        if (*r->sources[0] == source) return outputTarget(r);
    return nullptr;
}

void CModRouter::takeBackHandOn() noexcept
{
    // Relies on the checks in handOnList: sources and targets are not tested for null here, so the
    // table and the links must be unchanged since it agreed.
    for (const SRouterChannel* r = singleList; r != nullptr; r = r->next)
    {
        SAudioChannel* source = *r->sources[0];
        SAudioChannel* target = outputTarget(r);
        // The link's channel drops what it holds before it takes the buffer back. Clearing the
        // target moves ownership, so the reference count stays as it is.
        qrvAudioChannelRelease(*source);
        source->buffer = target->buffer;
        target->buffer = nullptr;
    }
    firstInputLink->blockLength = publishRecord->blockLength;
}

CAudioProcessBase* CModRouterDef::newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*,
                                             uint32_t, uint32_t)
{
    return new (std::nothrow) CModRouter();
}

} // namespace qrv
