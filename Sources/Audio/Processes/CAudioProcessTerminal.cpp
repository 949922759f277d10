/*
 * Runs DSP modules inside one graph node and swaps a module for a freshly configured one without a
 * jump in the sound. An update either lays the modules out again after a format change or marks
 * the modules touched by parameter changes, then updates them in place or starts a crossfade. A
 * block runs the modules of a null-terminated run list, mixes the crossfading pairs and passes the
 * buffers on to the node's outputs. The run list, the output pointers and the sole-module shortcut
 * are derived from the entries: code that changes entries sets the stale flags, and the end of
 * update rebuilds what they name. Modules taken out of use go to a spare list and are reused.
 */
#include "Audio/Processes/CAudioProcessTerminal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Audio/CAudioParamDefs.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Core/CDeferredLog.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{
// Bounds the channel numbers that get a module of their own; slots numbered outside 0 to 15 are
// passed over by layOutModules.
constexpr int32_t kSlotCount = 16;

// An entry may be null, since a module need not have a flag for each parameter index; hence the
// test before the write.
void setAllChangeFlags(CAudioModule* m, uint8_t value)
{
    for (uint8_t* flag : m->changedFlags)
        if (flag != nullptr) *flag = value;
}
} // namespace

CAudioProcessTerminalBase::~CAudioProcessTerminalBase()
{
    for (STerminalModuleEntry* e : m_entries)
        destroyEntry(e);
    for (CAudioModule* m : m_spares)
        delete m;
}

// Deletes whatever modules the entry still holds. A caller that has retired one must null its
// pointer first, or the spare list would keep a deleted module.
void CAudioProcessTerminalBase::destroyEntry(STerminalModuleEntry* entry) noexcept
{
    delete entry->current;
    delete entry->outgoing;
    qrvDelete(entry);
}

// Binds each parameter allocation to a record in m_params and leaves an empty run list; modules
// are made later, by the first update that sees a format change.
CError* CAudioProcessTerminalBase::init()
{
    m_highestAllocIndex = -1;
    m_params.clear();
    const auto& allocs = definition->paramAllocs;
    // Sized first: the subscriptions keep pointers to the records' masks.
    m_params.setCount(allocs.count());
    int32_t i = 0;
    for (auto it = allocs.begin(); it != allocs.end(); ++it, ++i)
    {
        CAudioParamAllocDef* alloc = it->value;
        SAudioModuleParamBinding& r = m_params[i];
        r.index = alloc->index;
        r.changedGroups = 0;
        r.flags = (alloc->isSmoothUpdate ? kTerminalParamSmooth : 0u) |
                  (alloc->useAllGroups ? kTerminalParamAllGroups : 0u);
        r.values = nullptr;
        bindParamAlloc(alloc, &r.values, &r.changedGroups);
        // Sizes every module's flag table in takeModule: indices 0 and 3 give a highest index of 3
        // and so four flags.
        m_highestAllocIndex = std::max(m_highestAllocIndex, alloc->index);
    }
    m_runList.clear();
    // The lone terminator is the empty list: runModules sees a count of 1 and runs nothing.
    m_runList.add(nullptr);
    m_runListStale = 0;
    updateSoleModule();
    // In seconds, as update multiplies it by the sample rate. The floor of 0.0001 gives 4.8,
    // rounded to 5 samples, at 48000 Hz.
    m_crossfadeTime = std::max(definition->getAttrDouble("xfade-length"), 0.0001);
    return nullptr;
}

// Hands the whole list of queued flags to the free list in one splice, without walking it. Queued
// flags hold addresses inside module entries (crossfadeDone), so they must not outlive a new
// layout or fire for a crossfade that has been ended.
void CAudioProcessTerminalBase::cancelTimedFlags() noexcept
{
    if (timedHead != nullptr)
    {
        timedTail->next = timedFree;
        timedFree = timedHead;
    }
    timedHead = nullptr;
    timedTail = nullptr;
    pending = 0;
}

// Takes ownership of the module for later reuse; null is accepted, so callers need not check
// whether an outgoing module exists.
void CAudioProcessTerminalBase::retire(CAudioModule* module)
{
    if (module != nullptr) m_spares.add(module);
}

// Prefers the last spare, which keeps its parameter registration and skips the set-up below.
// Either way the caller must still set group, channel, rate and inputs and then call init and a
// full update, because a spare carries the values of its former use.
CAudioModule* CAudioProcessTerminalBase::takeModule()
{
    if (!m_spares.empty())
    {
        CAudioModule* m = m_spares[m_spares.count() - 1];
        m_spares.setCount(m_spares.count() - 1);
        return m;
    }
    CAudioModule* m = newModule();
    m->owner = this;
    m->bufferPool = bufferPool;
    m->slotTable = slotTable;
    m->element = element;
    // Must come before registerParams, and relies on init having found the highest index.
    m->changedFlags.setCount(m_highestAllocIndex + 1);
    m->registerParams();
    return m;
}

// Describes the outputs as a copy of the inputs, with the node's input latency and no buffer. It
// runs before the module's init and update, so a module that differs can overwrite it there. The
// inputs must be wired already, as their source channels are read here.
void CAudioProcessTerminalBase::setDefaultOutputs(CAudioModule* m)
{
    m->outputCount = m->inputCount;
    for (uint32_t i = 0; i < m->inputCount; ++i)
    {
        const SAudioChannel* in = *m->inputs[i];
        SAudioChannel& out = m->outputs[i];
        out = SAudioChannel{};
        out.channel = in->channel;
        out.group = in->group;
        out.latency = uint32_t(inputLatency);
    }
}

// With `all`, every parameter counts as changed and the update is certain to run; otherwise it
// runs only if one is pending. Flags are cleared afterwards so that the next update sees only
// newer changes.
void CAudioProcessTerminalBase::runModuleUpdate(CAudioModule* m, bool all)
{
    if (all)
    {
        setAllChangeFlags(m, 1);
        m->fullUpdate = 1;
        m->updatePending = 1;
    }
    if (m->updatePending != 0) m->update();
    m->fullUpdate = 0;
    m->updatePending = 0;
    setAllChangeFlags(m, 0);
}

// Matches the entries to the slots of input port 0, keeping modules whose slot is still there.
// Modules it had to add are returned in `fresh` and initialised last. Crossfades must have been
// ended before, since only `current` is dealt with here.
void CAudioProcessTerminalBase::layOutModules(CArray<CAudioModule*>& fresh)
{
    SAudioPort* port = port0;
    const bool whole = definition->isTerminalWhole;
    if (!whole)
    {
        // table[c] is the group wanted on channel c, or -1. With entries for channels 0 and 1 and
        // slots now on 0 and 2, entry 0 is kept and its mark set to -1, entry 1 is dropped, and
        // the mark left at 2 makes a new entry.
        int32_t table[kSlotCount];
        int32_t position[kSlotCount];
        for (int32_t c = 0; c < kSlotCount; ++c)
            table[c] = -1;
        for (uint32_t i = 0; i < port->slotCount; ++i)
        {
            const int32_t c = port->slots[i].channel;
            if (c < 0 || c >= kSlotCount) continue;
            table[c] = int32_t(port->slots[i].group);
            position[c] = int32_t(i);
        }
        int32_t kept = 0;
        for (int32_t k = 0; k < m_entries.count(); ++k)
        {
            STerminalModuleEntry* e = m_entries[k];
            const int32_t c = e->current->channel;
            if (c < 0 || c >= kSlotCount || table[c] < 0)
            {
                retire(e->current);
                // The spare list owns the module now; without this, destroyEntry would delete it.
                e->current = nullptr;
                destroyEntry(e);
                m_runListStale = 1;
                continue;
            }
            e->current->group = uint32_t(table[c]);
            table[c] = -1;
            m_entries[kept++] = e;
        }
        m_entries.setCount(kept);
        for (int32_t c = 0; c < kSlotCount; ++c)
        {
            if (table[c] < 0) continue;
            auto* e = qrvNew<STerminalModuleEntry>();
            e->current = takeModule();
            e->current->group = uint32_t(table[c]);
            e->current->channel = c;
            m_entries.add(e);
            m_runListStale = 1;
            fresh.add(e->current);
        }
        for (STerminalModuleEntry* e : m_entries)
        {
            // Entries are in slot order: a kept one sits before any added one with a higher slot.
            e->current->inputs[0] = &port->sources[position[e->current->channel]];
            e->current->inputCount = 1;
        }
        // Kept entries first, new ones appended: bring them back into slot order.
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const STerminalModuleEntry* a, const STerminalModuleEntry* b)
                         { return a->current->channel < b->current->channel; });
    }
    else
    {
        // One module serves all slots: it is made once, has channel -1, and later layouts only
        // renew its inputs, cut off at kAudioModuleMaxInputs.
        if (m_entries.empty())
        {
            auto* e = qrvNew<STerminalModuleEntry>();
            e->current = takeModule();
            e->current->group = group;
            e->current->channel = -1;
            m_entries.add(e);
            m_runListStale = 1;
            fresh.add(e->current);
        }
        CAudioModule* m = m_entries[0]->current;
        m->inputCount = std::min<uint32_t>(port->slotCount, kAudioModuleMaxInputs);
        for (uint32_t i = 0; i < m->inputCount; ++i)
            m->inputs[i] = &port->sources[i];
    }
    for (STerminalModuleEntry* e : m_entries)
    {
        CAudioModule* m = e->current;
        m->sampleRate = inputSampleRate;
        m->inputLatency = uint32_t(inputLatency);
        setDefaultOutputs(m);
    }
    // Comes after rate, latency, inputs and default outputs are set, so that init can rely on
    // them.
    for (CAudioModule* m : fresh)
        m->init();
}

// Leaves the incoming module playing alone. The caller must take the entry out of m_crossfading
// itself.
void CAudioProcessTerminalBase::endCrossfade(STerminalModuleEntry* e)
{
    e->waitingDesign = 0;
    retire(e->outgoing);
    e->outgoing = nullptr;
    e->crossfading = 0;
    e->ramps.clear();
    // The retired module leaves the run list too, whichever path ended the crossfade.
    m_runListStale = 1;
}

// Makes the current module the outgoing one and configures a second module with the present
// parameter values to replace it. Returns true if a crossfade now runs, in which case the entry
// belongs in m_crossfading; false means the new module took over at once.
bool CAudioProcessTerminalBase::startCrossfade(STerminalModuleEntry* e)
{
    // Non-null when one crossfade follows straight on another: the module already faded out goes,
    // and the one just faded in becomes the outgoing one.
    retire(e->outgoing);
    e->outgoing = e->current;
    e->current = takeModule();
    m_outputPointersStale = 1;
    m_runListStale = 1;
    CAudioModule* out = e->outgoing;
    CAudioModule* in = e->current;
    // The change now belongs to the new module; the old one keeps running as it was.
    out->updatePending = 0;
    setAllChangeFlags(out, 0);
    in->group = out->group;
    in->channel = out->channel;
    in->sampleRate = out->sampleRate;
    in->inputLatency = out->inputLatency;
    in->inputCount = out->inputCount;
    for (uint32_t i = 0; i < out->inputCount; ++i)
        in->inputs[i] = out->inputs[i];
    setDefaultOutputs(in);
    in->init();
    // A full update, because the new or reused module has seen none of the parameter values yet.
    runModuleUpdate(in, true);

    // Mixing pairs output i of one module with output i of the other, so count, channel and group
    // must agree. Going from two outputs to one, for instance, switches hard and sends the new
    // output format.
    bool same = in->outputCount == out->outputCount;
    for (uint32_t i = 0; same && i < in->outputCount; ++i)
        same = in->outputs[i].channel == out->outputs[i].channel &&
               in->outputs[i].group == out->outputs[i].group;
    if (!same)
    {
        retire(e->outgoing);
        e->outgoing = nullptr;
        e->crossfading = 0;
        e->ramps.clear();
        m_outputsChanged = 1;
        return false;
    }
    e->crossfading = 1;
    e->crossfadeDone = 0;
    e->updateWaiting = 0;
    // One ramp per channel: while waiting they only count the channels to copy.
    e->ramps.setCount(int32_t(in->outputCount));
    if (in->isDesignPending())
    {
        // Checked again at every block until the design is in.
        e->waitingDesign = 1;
        addTimedFlag(0.0, &e->crossfadeDone);
        return true;
    }
    startFade(e);
    return true;
}

// Sets up the ramps and the two phases of the crossfade: first the old module alone until the new
// one's latency has passed, then the fade itself.
void CAudioProcessTerminalBase::startFade(STerminalModuleEntry* e)
{
    CAudioModule* out = e->outgoing;
    CAudioModule* in = e->current;
    e->waitingDesign = 0;
    e->crossfadeDone = 0;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < in->outputCount; ++i)
    {
        // The switch alters the node's latency, so the format has to be sent again in this same
        // update.
        if (in->outputs[i].latency != out->outputs[i].latency) m_outputsChanged = 1;
        largest = std::max(largest, in->outputs[i].latency);
    }
    const double n = double(m_crossfadeLength);
    const double x = std::numbers::pi / n;
    e->ramps.setCount(int32_t(in->outputCount));
    // Starts the recurrence y = 0.5 cos(n x) at n = 0, with `previous` holding the value one step
    // earlier. For a length of 4, y runs 0.5, 0.354, 0, -0.354, which makes the old module's gain
    // 1, 0.854, 0.5, 0.146.
    for (SCrossfadeRamp& r : e->ramps)
        r = SCrossfadeRamp{0.5, 0.5 * std::sin(std::numbers::pi / 2 - x), 2 * std::cos(x)};
    // The new module's output lags by its own latency, so the fade waits for it. Input latency 100
    // and largest output latency 356 give 256 samples; with a fade of 480 at 48000 Hz the flag is
    // due after 736 / 48000, about 0.0153 s.
    e->delayLeft = std::max(0, int32_t(largest) - inputLatency);
    e->fadeLeft = m_crossfadeLength;
    addTimedFlag(double(e->delayLeft + m_crossfadeLength) / inputSampleRate, &e->crossfadeDone);
}

void CAudioProcessTerminalBase::requestOutputRefresh() noexcept
{
    m_outputsChanged = 1;
    // The flag's value is not read here; queuing it with no delay brings update round at the next
    // block, where m_outputsChanged is acted on.
    addTimedFlag(0.0, &m_refreshFlag);
}

// Order matters: modules are updated first, then finished crossfades are handled, then outputs,
// run list and shortcut are rebuilt from the result.
void CAudioProcessTerminalBase::update()
{
    if (formatChanged != 0)
    {
        for (STerminalModuleEntry* e : m_crossfading)
            endCrossfade(e);
        m_crossfading.clear();
        CArray<CAudioModule*> fresh;
        layOutModules(fresh);
        m_outputsChanged = 1;
        // Dropped before any new crossfade can queue a flag, and after the old ones have been
        // ended.
        cancelTimedFlags();
        // A crossfade never lasts less than a sample: the ramp divides by its length.
        m_crossfadeLength = std::max(1, roundHalfAwayInt(inputSampleRate * m_crossfadeTime));
        for (STerminalModuleEntry* e : m_entries)
            runModuleUpdate(e->current, true);
    }
    else
    {
        bool any = false;
        // One smooth parameter among those changed makes the whole update smooth, for every module
        // with a change pending.
        bool smooth = definition->isSmoothUpdate;
        for (const SAudioModuleParamBinding& r : m_params)
        {
            if (r.changedGroups == 0) continue;
            any = true;
            if ((r.flags & kTerminalParamSmooth) != 0) smooth = true;
            if (r.index < 0 || r.index > m_highestAllocIndex) continue;
            for (STerminalModuleEntry* e : m_entries)
            {
                CAudioModule* m = e->current;
                bool affected;
                if ((r.flags & kTerminalParamAllGroups) != 0)
                    affected = true;
                else if (r.values != nullptr && r.values->isFormatSet())
                {
                    // Bit g of changedGroups stands for group g: a mask of 4 reaches only modules
                    // of group 2. Single-group values use bit 0 for all modules, and the test
                    // below keeps the shift under 32.
                    const uint32_t g = r.values->isSingleGroup() != 0 ? 0 : m->group;
                    affected = g < 32 && ((r.changedGroups >> g) & 1) != 0;
                }
                else
                    affected = (r.changedGroups & 1) != 0;
                if (!affected) continue;
                if (uint8_t* flag = m->changedFlags[r.index]) *flag = 1;
                m->updatePending = 1;
            }
        }
        if (any)
        {
            for (STerminalModuleEntry* e : m_entries)
            {
                CAudioModule* m = e->current;
                if (m->updatePending == 0) continue;
                if (!smooth)
                {
                    runModuleUpdate(m, false);
                    continue;
                }
                if (e->crossfading != 0)
                {
                    // A running crossfade is not disturbed. Further changes are only noted, and
                    // one new crossfade at its end picks them all up through a full update.
                    e->updateWaiting = 1;
                    m->updatePending = 0;
                }
                else if (startCrossfade(e))
                    m_crossfading.add(e);
            }
            // Also clears modules whose change was put off, whose flags runModuleUpdate did not
            // reset.
            for (STerminalModuleEntry* e : m_entries)
                setAllChangeFlags(e->current, 0);
        }
    }

    // Compacts m_crossfading in place: entries still fading or waiting for a design are kept,
    // finished ones leave unless a waiting update starts the next crossfade.
    int32_t kept = 0;
    for (int32_t i = 0; i < m_crossfading.count(); ++i)
    {
        STerminalModuleEntry* e = m_crossfading[i];
        if (e->crossfadeDone == 0)
        {
            m_crossfading[kept++] = e;
            continue;
        }
        if (e->waitingDesign != 0)
        {
            if (e->current->isDesignPending())
            {
                // The flag has fired, so it must be cleared and queued again to look once more at
                // the next block.
                e->crossfadeDone = 0;
                addTimedFlag(0.0, &e->crossfadeDone);
            }
            else
                startFade(e);
            m_crossfading[kept++] = e;
            continue;
        }
        if (e->updateWaiting == 0)
        {
            endCrossfade(e);
            m_runListStale = 1;
        }
        else if (startCrossfade(e))
            m_crossfading[kept++] = e;
    }
    m_crossfading.setCount(kept);

    if (m_outputsChanged != 0)
    {
        refreshOutputFormat();
        m_outputsChanged = 0;
        // refreshOutputFormat has rebuilt the pointers already.
        m_outputPointersStale = 0;
    }
    if (m_outputPointersStale != 0)
    {
        rebuildOutputPointers();
        m_outputPointersStale = 0;
    }
    if (m_runListStale != 0)
    {
        rebuildRunList();
        m_runListStale = 0;
    }
    // Last, as it reads both the crossfade list and the rebuilt run list.
    updateSoleModule();
}

// Lists the output channels of the current modules in entry order; outgoing modules are left out,
// because mixCrossfade puts its result into the current one's outputs.
void CAudioProcessTerminalBase::rebuildOutputPointers()
{
    // The publish targets were looked up from the old pointers and must be built again.
    publishValid = 0;
    m_outputPointerCount = 0;
    m_outputsRefused = 0;
    for (STerminalModuleEntry* e : m_entries)
        for (uint32_t i = 0; i < std::min(e->current->outputCount, kAudioMaxChannels); ++i)
        {
            if (m_outputPointerCount >= kAudioMaxChannels)
            {
                // The node's output table holds 32 channels; the rest are not published.
                qrvDeferredLog().postWithContext("terminal output channels over 32 refused", name);
                m_outputsRefused = 1;
                return;
            }
            m_outputPointers[m_outputPointerCount++] = &e->current->outputs[i];
        }
}

void CAudioProcessTerminalBase::refreshOutputFormat()
{
    outputSampleRate = inputSampleRate;
    rebuildOutputPointers();
    outputChannelCount = m_outputPointerCount;
    for (uint32_t i = 0; i < m_outputPointerCount; ++i)
    {
        const SAudioChannel* c = m_outputPointers[i];
        outputChannels[i] = SAudioChannel{};
        outputChannels[i].channel = c->channel;
        outputChannels[i].group = c->group;
        outputChannels[i].latency = c->latency;
    }
    sendOutputFormats();
}

// Puts each outgoing module right after its replacement, so both run while they fade.
void CAudioProcessTerminalBase::rebuildRunList()
{
    m_runList.clear();
    for (STerminalModuleEntry* e : m_entries)
    {
        m_runList.add(e->current);
        if (e->crossfading != 0 && e->outgoing != nullptr) m_runList.add(e->outgoing);
    }
    m_runList.add(nullptr);
}

// Picks the short path of runBlock for one or two modules. Three or more, or none, leave
// m_soleModule null and send the block through runModules.
void CAudioProcessTerminalBase::updateSoleModule() noexcept
{
    // The terminator is not counted. A crossfade counts as no modules, since the short path never
    // calls mixCrossfade.
    const int32_t modules = m_crossfading.empty() ? m_runList.count() - 1 : 0;
    m_soleModule = modules == 1 || modules == 2 ? m_runList[0] : nullptr;
    m_pairModule = modules == 2 ? m_runList[1] : nullptr;
    m_pairJoint = m_pairModule != nullptr && m_soleModule->hasPairForm() ? 1 : 0;
    m_earlyInput = nullptr;
    m_firstInput = m_soleModule != nullptr && m_soleModule->inputCount >= 1 ? m_soleModule->inputs[0] : nullptr;
    if (m_pairModule != nullptr && m_pairJoint == 0 && m_soleModule->inputCount >= 1)
    {
        SAudioChannel** first = m_soleModule->inputs[0];
        // Counting a null input as read leaves m_earlyInput null, so nothing is released early.
        bool read = first == nullptr;
        for (uint32_t i = 0; i < m_pairModule->inputCount && i < kAudioModuleMaxInputs; ++i)
            read = read || m_pairModule->inputs[i] == first;
        if (!read) m_earlyInput = first;
    }
}

// Builds each output channel in new buffers, cutting the block where the phase changes. With
// delayLeft 100, fadeLeft 300 and a block of 512, it copies 100 old samples, mixes 300 and copies
// 112 new ones. Both modules must have run already.
void CAudioProcessTerminalBase::mixCrossfade(STerminalModuleEntry* e)
{
    CAudioModule* cur = e->current;
    CAudioModule* old = e->outgoing;
    const uint32_t length = blockLength;
    const uint32_t channels = std::min(cur->outputCount, uint32_t(e->ramps.count()));
    double* mixed[kAudioMaxChannels];
    for (uint32_t c = 0; c < channels; ++c)
        mixed[c] = qrvAudioBufferAllocSamples(slotTable, std::max(1u, length));
    uint32_t p = 0;
    uint32_t remaining = length;
    while (remaining > 0)
    {
        uint32_t n;
        if (e->waitingDesign != 0)
        {
            // Nothing is counted down while waiting for the design: the whole block comes from the
            // old module.
            n = remaining;
            for (uint32_t c = 0; c < channels; ++c)
                std::copy_n(old->outputs[c].buffer + p, n, mixed[c] + p);
        }
        else if (e->delayLeft > 0)
        {
            n = std::min(remaining, uint32_t(e->delayLeft));
            e->delayLeft -= int32_t(n);
            for (uint32_t c = 0; c < channels; ++c)
                std::copy_n(old->outputs[c].buffer + p, n, mixed[c] + p);
        }
        else if (e->fadeLeft > 0)
        {
            n = std::min(remaining, uint32_t(e->fadeLeft));
            e->fadeLeft -= int32_t(n);
            for (uint32_t c = 0; c < channels; ++c)
            {
                // A reference, so that the ramp goes on in the next block where this one stopped.
                SCrossfadeRamp& r = e->ramps[int32_t(c)];
                const double* a = old->outputs[c].buffer + p;
                const double* b = cur->outputs[c].buffer + p;
                double* o = mixed[c] + p;
                for (uint32_t s = 0; s < n; ++s)
                {
                    // The two gains add up to 1 at every sample, so a signal equal in both modules
                    // passes unchanged.
                    o[s] = (0.5 + r.y) * a[s] + (0.5 - r.y) * b[s];
                    const double next = r.k * r.y - r.previous;
                    r.previous = r.y;
                    r.y = next;
                }
            }
        }
        else
        {
            n = remaining;
            for (uint32_t c = 0; c < channels; ++c)
                std::copy_n(cur->outputs[c].buffer + p, n, mixed[c] + p);
        }
        p += n;
        remaining -= n;
    }
    for (uint32_t c = 0; c < channels; ++c)
    {
        qrvAudioBufferRelease(reinterpret_cast<void**>(&old->outputs[c].buffer));
        qrvAudioBufferRelease(reinterpret_cast<void**>(&cur->outputs[c].buffer));
        // The mix takes the place of the current module's buffer, where the output pointers look
        // for it.
        cur->outputs[c].buffer = mixed[c];
    }
}

void CAudioProcessTerminalBase::publishAllOutputs()
{
    // The node's output channels are the modules' channels in the same order (refreshOutputFormat).
    const uint32_t n = std::min(m_outputPointerCount, outputChannelCount);
    for (uint32_t i = 0; i < n; ++i)
    {
        outputChannels[i].buffer = m_outputPointers[i]->buffer;
        // The buffer reference moves to the node's channel; clearing it here keeps the module from
        // holding it too, and lets the loop below release only what was not handed over.
        m_outputPointers[i]->buffer = nullptr;
    }
    // Channels refused by the node's table go back at once.
    if (m_outputsRefused != 0)
        for (STerminalModuleEntry* e : m_entries)
            for (uint32_t i = 0; i < std::min(e->current->outputCount, kAudioMaxChannels); ++i)
            {
                double*& buffer = e->current->outputs[i].buffer;
                if (buffer != nullptr) qrvAudioBufferRelease(buffer);
                buffer = nullptr;
            }
    storeOutputsByIndex();
}

void CAudioProcessTerminalBase::process()
{
    runBlock();
}

// The general path for a block. Input buffers are released at the end even when there was no
// module to run.
void CAudioProcessTerminalBase::runModules()
{
    if (m_runList.count() > 1)
    {
        for (CAudioModule* const* m = m_runList.data(); *m != nullptr; ++m)
        {
            (*m)->blockLength = blockLength;
            // Neighbours run together where their class has a two-channel pass.
            if (m[1] != nullptr)
            {
                // Set before the joint pass is tried, as processPair works on both modules. If it
                // declines, this module runs alone and the neighbour gets its own turn.
                m[1]->blockLength = blockLength;
                if ((*m)->processPair(*m[1]))
                {
                    ++m;
                    continue;
                }
            }
            (*m)->process();
        }
        for (STerminalModuleEntry* e : m_crossfading)
            mixCrossfade(e);
        publishOutputs();
    }
    releaseBuffers();
}

// Clears the modules' running state and cuts crossfades short in favour of the incoming modules.
void CAudioProcessTerminalBase::reset()
{
    CAudioProcessBase::reset();
    cancelTimedFlags();
    for (STerminalModuleEntry* e : m_entries)
        e->current->reset();
    const bool ended = !m_crossfading.empty();
    for (STerminalModuleEntry* e : m_crossfading)
        endCrossfade(e);
    m_crossfading.clear();
    // The run list may still name outgoing modules that are spares now, so it is rebuilt here
    // rather than left to the next update.
    if (m_runListStale != 0 || ended)
    {
        rebuildRunList();
        m_runListStale = 0;
    }
    updateSoleModule();
}

} // namespace qrv
