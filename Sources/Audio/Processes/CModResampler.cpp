/*
 * Changes the sample rate by powers of two with a chain of child processes that is rebuilt while
 * it runs. CModProcessSeq holds the children, keeps them wired in signal order and runs them from
 * a flat list that is rebuilt after each insertion or removal. On top of it the resampler turns
 * its two parameters into a number of stages and adds or drops children until the count fits,
 * using the definitions its init looked up. The interpolator and decimator do the sample work,
 * announcing a new rate and latency in update and handing on blocks of another length in process.
 */
#include "Audio/Processes/CModResampler.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Filters/CDSPModDelay.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioChildProcess.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Core/CError.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{
/// Hands the output channels' buffers on with the given block length (which differs from the
/// input's when the rate changes).
void storeWithLength(CAudioProcessBase* node, uint32_t length) noexcept
{
    // storeOutputs takes no length of its own, so blockLength is swapped for the call and holds
    // the input's length again on return.
    const uint32_t input = node->blockLength;
    node->blockLength = length;
    node->storeOutputs();
    node->blockLength = input;
}

constexpr uint32_t kDecimatorDelayBlock = 512;
} // namespace

// ---- Sequence ----

CModProcessSeq::CModProcessSeq() noexcept
{
    ownOutput = 0;
    passMoves = 1;
    // The terminator alone is a valid empty list: process and handOnList can read the first entry
    // before there is a child.
    m_runList.add(nullptr);
}

CModProcessSeq::~CModProcessSeq()
{
    // A process goes before its record, because it keeps a pointer to the record's name. Retired
    // records have no process left.
    for (int32_t i = children.count() - 1; i >= 0; --i)
    {
        delete children[i]->process;
        qrvDelete(children[i]);
    }
    for (SSeqChild* record : m_retired)
        qrvDelete(record);
}

CAudioProcessBase* CModProcessSeq::liveNeighbour(int32_t index, int32_t step) const noexcept
{
    // In a list of A, a child without process, and B, the neighbour before B is A. The entry at
    // index itself is not looked at.
    for (int32_t i = index + step; i >= 0 && i < children.count(); i += step)
        if (children[i]->process != nullptr) return children[i]->process;
    return nullptr;
}

void CModProcessSeq::rebuildRunList() noexcept
{
    m_runList.clear();
    m_runListShort = 0;
    for (SSeqChild* record : children)
        if (record->process != nullptr && !m_runList.add(record->process)) m_runListShort = 1;
    // The terminator counts as well: a list without it has no end for qrvRunChildList to stop at,
    // so process must walk the records instead.
    if (!m_runList.add(nullptr)) m_runListShort = 1;
}

void CModProcessSeq::insertChild(int32_t index, const char* name, CAudioProcessDefBase* definition) noexcept
{
    index = std::clamp(index, 0, children.count());
    SSeqChild* record = nullptr;
    if (!m_retired.empty())
    {
        record = m_retired[m_retired.count() - 1];
        m_retired.removeAt(m_retired.count() - 1);
    }
    else
    {
        record = qrvNew<SSeqChild>();
    }
    if (record == nullptr) return;
    // Grows the list first, then shifts: inserting R at 1 into A, B gives A, B, R, then A, B, B,
    // then A, R, B. If it cannot grow, the record goes back to the retired ones and the chain is
    // unchanged.
    if (!children.add(record))
    {
        m_retired.add(record);
        return;
    }
    for (int32_t i = children.count() - 1; i > index; --i)
        children[i] = children[i - 1];
    children[index] = record;

    // The name has to be complete before the child is made, since the child keeps a pointer to it.
    // The running number tells children of the same kind apart, as in modFilter1 and modFilter3.
    record->name = qrvStringConcatC(qrvStringConcatC(getName(), "."), name);
    if (numberChildren != 0)
        record->name = qrvStringConcat(record->name, qrvStringFromInt64(int64_t(counter++)));
    if (definition == nullptr)
        qrvAudioPostError(QRV_ERROR(nullptr, record->name, CString("No stage definition.")));
    record->process =
        qrvAudioMakeChild(definition, &record->name, context, group, element, slotTable, false, false);
    // A child that did not start stays out of the chain.
    if (record->process == nullptr) return;

    // Cuts the link the new child replaces, then joins it on both sides. Between A and B, A to B
    // becomes A to child to B. At the front, the sequence's input moves from the old first child
    // to the new one; in an empty chain the child takes both the input and the outputs.
    CAudioProcessBase* child = record->process;
    CAudioProcessBase* before = liveNeighbour(index, -1);
    CAudioProcessBase* after = liveNeighbour(index, 1);
    if (before == nullptr && after != nullptr)
        removePassThrough(0, after, 0);
    else if (before != nullptr && after != nullptr)
        before->disconnectOutput(after, 0, 0);
    if (before != nullptr)
        before->connectOutput(child, 0, 0);
    else
        addPassThrough(0, child, 0);
    if (after != nullptr)
    {
        child->connectOutput(after, 0, 0);
    }
    else
    {
        // The new last child takes the sequence's outputs before the old one lets them go, so the
        // outputs never fall back to the sequence's input in between.
        addOutputProcess(child);
        if (before != nullptr) removeOutputProcess(before);
    }
    rebuildRunList();
}

void CModProcessSeq::removeChild(int32_t index) noexcept
{
    if (index < 0 || index >= children.count()) return;
    SSeqChild* record = children[index];
    // A record without a process was never wired, so it only leaves the list. Otherwise the
    // neighbours are joined across the gap, or the next child takes over the sequence's input.
    if (CAudioProcessBase* child = record->process)
    {
        CAudioProcessBase* before = liveNeighbour(index, -1);
        CAudioProcessBase* after = liveNeighbour(index, 1);
        if (before != nullptr)
        {
            before->disconnectOutput(child, 0, 0);
            if (after != nullptr) before->connectOutput(after, 0, 0);
        }
        else
        {
            removePassThrough(0, child, 0);
            if (after != nullptr) addPassThrough(0, after, 0);
        }
        if (after == nullptr)
        {
            // As in insertChild, the new last child takes the outputs before the old one lets them
            // go.
            if (before != nullptr) addOutputProcess(before);
            removeOutputProcess(child);
        }
        child->disconnect();
        delete child;
        record->process = nullptr;
    }
    children.removeAt(index);
    // Cleared only now that the child which pointed to this name is deleted.
    record->name = CString();
    // Kept for the next insertChild, which then needs no new record; freed if the list cannot take
    // it.
    if (!m_retired.add(record)) qrvDelete(record);
    rebuildRunList();
}

void CModProcessSeq::reset()
{
    CAudioProcessBase::reset();
    for (SSeqChild* record : children)
        if (record->process != nullptr) record->process->reset();
}

void CModProcessSeq::process()
{
    // The sequence's own block passes its input to the first child, so it comes before the
    // children.
    processBlock();
    releaseBuffersAfterPass();
    if (m_runListShort == 0) [[likely]]
    {
        qrvRunChildList(m_runList.data());
        return;
    }
    for (SSeqChild* record : children)
        if (record->process != nullptr) qrvRunChildBlock(record->process);
}

CAudioProcessBase* const* CModProcessSeq::handOnList() noexcept
{
    // A short list may lack children or its end, so it must not be given out; the caller then has
    // to use process.
    if (m_runListShort != 0 || !handsOnlyTo(m_runList[0])) return nullptr;
    return m_runList.data();
}

void CModProcessSeq::disconnect()
{
    for (SSeqChild* record : children)
        if (record->process != nullptr) record->process->disconnect();
    CAudioProcessBase::disconnect();
}

// ---- Resampler ----

CError* CModResampler::init()
{
    isUpsampler = definition != nullptr && definition->getAttrBool("is-upsampler") ? 1 : 0;
    if (definition == nullptr) return nullptr;
    // Only the first definition depends on the direction. All four are looked up either way, so
    // one that is missing fails init for both.
    const char* paths[4] = {
        isUpsampler ? "shared::audio.modUpsamplerInterpolator" : "shared::audio.modDownsamplerDecimator",
        "shared::audio.modUpsamplerFilterSteep", "shared::audio.modDownsamplerFilterSteep",
        "shared::audio.modResamplerFilterSoft"};
    for (int i = 0; i < 4; ++i)
    {
        if (CError* e = definition->findObjectChecked(&stageDefs[i], CString(paths[i])))
            return QRV_PASS_ERROR(e, getName());
    }
    return nullptr;
}

void CModResampler::registerParams()
{
    bindParam(0, &mode, &modeMask);
    bindParam(1, &hostMode, &hostModeMask);
}

int32_t CModResampler::stagesFor(double modeValue, bool hasMode, double hostValue, bool hasHostMode) noexcept
{
    // A set mode wins unless the host's value is negative: mode 4 gives 3 stages, but with host -2
    // it gives 2. In Auto (0) the host's magnitude counts, so host 2 also gives 2. Without a mode
    // 1X is assumed, which a negative host value still overrides.
    const int64_t h = hasHostMode ? roundHalfAway64(hostValue) : 0;
    const int64_t m = hasMode ? roundHalfAway64(modeValue) : 1;
    const int64_t stages = m != 0 && h >= 0 ? m - 1 : (h < 0 ? -h : h);
    // Values outside the parameters' ranges are held to 1X..8X.
    return int32_t(std::clamp<int64_t>(stages, 0, 3));
}

void CModResampler::update()
{
    const bool hasMode = mode != nullptr && mode->isFormatSet();
    const bool hasHost = hostMode != nullptr && hostMode->isFormatSet();
    // Two children per stage, so at most six here, which fit the run list's inline space together
    // with its terminator.
    const int32_t target = 2 * stagesFor(hasMode ? mode->readValue(0, 0) : 0.0, hasMode,
                                         hasHost ? hostMode->readValue(0, 0) : 0.0, hasHost);
    // Counts records rather than processes, so a child that could not start is not tried again on
    // each update.
    while (children.count() > target)
        removeChild(isUpsampler ? children.count() - 1 : 0);
    while (children.count() < target)
    {
        const int32_t c = children.count();
        if (isUpsampler)
        {
            // The first stage, at the low-rate end, gets the steep filter and later ones the soft.
            // Two upsampler stages run interpolator, steep, interpolator, soft.
            insertChild(c, "modInterpInterp", stageDefs[0]);
            insertChild(c + 1, "modFilter", c == 0 ? stageDefs[1] : stageDefs[3]);
        }
        else
        {
            // Both go in at the front, the filter last, so it ends up before its decimator. Two
            // stages run soft, decimator, steep, decimator.
            insertChild(0, "modInterpDecim", stageDefs[0]);
            insertChild(0, "modFilter", c == 0 ? stageDefs[2] : stageDefs[3]);
        }
        // Nothing could be added; without this the loop would not end.
        if (children.count() == c) break;
    }
}

// ---- Interpolator ----

void CModInterpolator::update()
{
    if (formatChanged == 0) return;
    outputSampleRate = 2.0 * inputSampleRate;
    outputChannelCount = port0->slotCount;
    for (uint32_t k = 0; k < port0->slotCount; ++k)
    {
        outputChannels[k] = SAudioChannel{};
        outputChannels[k].channel = port0->slots[k].channel;
        outputChannels[k].group = port0->slots[k].group;
        // Latency counts samples, so the same time takes twice as many at the doubled rate: 100
        // becomes 200.
        outputChannels[k].latency = 2 * uint32_t(inputLatency);
    }
    sendOutputFormats();
}

void CModInterpolator::process()
{
    processBlock();
    const uint32_t n = blockLength;
    for (uint32_t k = 0; k < outputChannelCount && k < port0->slotCount; ++k)
    {
        const SAudioChannel* source = port0->sources[k];
        if (source == nullptr || source->buffer == nullptr) continue;
        // A block of zero samples still asks for one, so the request is never empty.
        double* out = qrvAudioBufferAllocSamples(slotTable, std::max(1u, 2 * n));
        if (out == nullptr) continue;
        const double* in = source->buffer;
        // Indices as size_t: 32-bit ones that could wrap keep the loop from being vectorised.
        for (size_t i = 0; i < n; ++i)
        {
            // The zeros between the samples halve the signal's level once filtered; the factor 2
            // makes up for it. Input a, b becomes 2a, 0, 2b, 0.
            out[2 * i] = 2.0 * in[i];
            out[2 * i + 1] = 0.0;
        }
        outputChannels[k].buffer = out;
    }
    storeWithLength(this, 2 * n);
    releaseBuffers();
}

// ---- Decimator ----

CModDecimator::~CModDecimator()
{
    // Covers lines beyond delayCount too, which are kept while out of use.
    for (CDSPModDelay* line : delays)
        delete line;
}

void CModDecimator::reset()
{
    CAudioProcessBase::reset();
    for (uint32_t k = 0; k < delayCount; ++k)
        delays[int32_t(k)]->reset();
}

void CModDecimator::update()
{
    if (formatChanged == 0) return;
    const uint32_t latency = uint32_t(inputLatency);
    outputSampleRate = 0.5 * inputSampleRate;
    outputChannelCount = port0->slotCount;
    for (uint32_t k = 0; k < port0->slotCount; ++k)
    {
        outputChannels[k] = SAudioChannel{};
        outputChannels[k].channel = port0->slots[k].channel;
        outputChannels[k].group = port0->slots[k].group;
        // Latency 4 becomes 2. Latency 5 becomes 3, which is exact because process first delays by
        // one sample: (5 + 1) / 2.
        outputChannels[k].latency = (latency + 1) / 2;
    }
    sendOutputFormats();

    // Lines out of use give their blocks back; the objects stay for the next odd latency.
    for (uint32_t k = 0; k < delayCount; ++k)
        delays[int32_t(k)]->reset();
    // Counted up again below, one line at a time, so it covers only lines that are set up. An even
    // latency leaves it at 0 and process takes the direct path.
    delayCount = 0;
    if ((latency & 1) == 0) return;
    // 0.015 of the input rate in samples: 720 at 48000.
    const auto crossfade = uint32_t(std::max<int64_t>(0, roundHalfAway64(0.015 * inputSampleRate)));
    for (uint32_t k = 0; k < port0->slotCount; ++k)
    {
        if (int32_t(k) == delays.count())
        {
            auto* line = new (std::nothrow) CDSPModDelay();
            if (line == nullptr) break;
            if (!delays.add(line))
            {
                delete line;
                break;
            }
        }
        CDSPModDelay* line = delays[int32_t(k)];
        line->init(slotTable, kDecimatorDelayBlock, crossfade, false, 0);
        line->setDelay(1, 0.5);
        ++delayCount;
    }
}

void CModDecimator::process()
{
    processBlock();
    const uint32_t n = blockLength;
    const uint32_t h = n / 2;
    const bool delayed = delayCount != 0;
    for (uint32_t k = 0; k < outputChannelCount && k < port0->slotCount; ++k)
    {
        const SAudioChannel* source = port0->sources[k];
        if (source == nullptr || source->buffer == nullptr) continue;
        const double* in = source->buffer;
        double* out = nullptr;
        if (delayed && k < delayCount)
        {
            // Room for the whole block, because the delay line writes all n samples before every
            // second one is kept.
            out = qrvAudioBufferAllocSamples(slotTable, std::max(1u, n));
            if (out == nullptr) continue;
            delays[int32_t(k)]->process(in, out, n);
            // Compacting in place works because the read position 2i is never behind the write
            // position i.
            for (uint32_t i = 0; i < h; ++i)
                out[i] = out[2 * i];
        }
        else
        {
            out = qrvAudioBufferAllocSamples(slotTable, std::max(1u, h));
            if (out == nullptr) continue;
            // Reads from the input without writing to it: of eight samples, 0, 2, 4 and 6 are
            // kept.
            for (uint32_t i = 0; i < h; ++i)
                out[i] = in[2 * i];
        }
        outputChannels[k].buffer = out;
    }
    storeWithLength(this, h);
    releaseBuffers();
}

// ---- Definitions ----

CAudioProcessBase* CModResamplerDef::newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*,
                                                uint32_t, uint32_t)
{
    auto* process = new (std::nothrow) CModResampler();
    // Set before any update can insert children, since stages repeat the same two child names.
    if (process != nullptr) process->numberChildren = 1;
    return process;
}

CAudioProcessBase* CModInterpolatorDef::newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*,
                                                   uint32_t, uint32_t)
{
    return new (std::nothrow) CModInterpolator();
}

CAudioProcessBase* CModDecimatorDef::newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*,
                                                uint32_t, uint32_t)
{
    return new (std::nothrow) CModDecimator();
}

} // namespace qrv
