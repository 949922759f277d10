/*
 * Runs a set of child processes as one graph and rewires them between blocks. init only lists the
 * children and binds the states; update polls those and, after a change, rebuild works out the
 * wanted links, compares them with the previous build and connects or disconnects just the
 * differences. References counted per link decide when a child process is created and destroyed.
 * buildSequence then orders the children so that sources come first, and process uses that order
 * until the next rebuild. Junction entries never run: links are followed through them to real
 * processes.
 */
#include "Audio/Processes/CAudioProcess.h"

#include <new>

#include "Audio/Processes/CAudioChildProcess.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Core/CDeferredLog.h"
#include "Core/CError.h"

namespace qrv
{

namespace
{
// Link-through chains longer than this can only come from nodes feeding each other in a ring.
constexpr int kMaxNodeDepth = 64;
} // namespace

CAudioProcessBase* CAudioProcessDef::newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*,
                                                uint32_t, uint32_t)
{
    return new (std::nothrow) CAudioProcess();
}

CAudioProcess::CAudioProcess() noexcept
{
    ownOutput = 0;
    passMoves = 1;
}

// m_bypassMap points at the same objects as m_bypassStates, so they are freed through the array
// alone.
CAudioProcess::~CAudioProcess()
{
    for (SProcessEntry* e : m_entries)
        destroyEntry(e);
    for (SLinkState* s : m_linkStates)
        qrvDelete(s);
    for (SBypassState* s : m_bypassStates)
        qrvDelete(s);
}

// For an entry dropped by a rebuild, release has already destroyed the process and left null; the
// delete matters for children that are still referenced when the container itself is destroyed.
void CAudioProcess::destroyEntry(SProcessEntry* entry) noexcept
{
    delete entry->process;
    qrvDelete(entry);
}

SProcessEntry* CAudioProcess::findEntry(const CString& name) const noexcept
{
    auto* node = m_entryMap.find(name);
    return node != nullptr ? node->value : nullptr;
}

CError* CAudioProcess::init()
{
    // The class is checked once here, and buildLinks relies on that when it uses a static_cast on
    // the same definition.
    auto* def = dynamic_cast<CAudioProcessDef*>(definition);
    if (def == nullptr)
        return QRV_ERROR(nullptr, *name,
                         CString("@qrvstr_CAudioProcess_init_ProcessDefClassInvalid Audio process def of "
                                 "invalid class supplied."));
    for (CAudioProcessDefBase* child : def->childDefs)
    {
        if (child->isPrototype) continue;
        // This makes an entry only. The child's process is created later, when applyLinks takes
        // the first reference to it.
        if (CError* e = addProcess(child, child->getName())) return QRV_PASS_ERROR(e, *name);
    }
    for (CAudioProcessLinkStateDef* ls : def->linkStateDefs)
    {
        auto* s = qrvNew<SLinkState>();
        s->holder.group = int32_t(group);
        // buildLinks switches on the link groups whose key equals last, so this starting value
        // must not be a key in use.
        s->holder.last = -99999;
        s->holder.values = nullptr;
        s->definition = ls;
        s->changeMask = 0;
        // The binding is given addresses inside the state, so each state is allocated on its own
        // and the array holds pointers; growing the array does not move it.
        bindParamByName(ls->param, &s->holder.values, &s->changeMask, false, false);
        m_linkStates.add(s);
        m_rebuildNeeded = 1;
    }
    for (CAudioProcessBypassStateDef* bs : def->bypassStateDefs)
    {
        auto* s = qrvNew<SBypassState>();
        s->holder.group = group;
        s->holder.definition = bs;
        s->holder.values = nullptr;
        s->holder.andValues = nullptr;
        s->definition = bs;
        s->changeMask = 0;
        s->andChangeMask = 0;
        // Unlike the link state's parameter above, this name is first resolved against the
        // container's own name.
        bindParamByName(qrvResolveDottedName(bs->param, *name), &s->holder.values, &s->changeMask, false,
                        false);
        // With no second parameter, andValues stays null and andChangeMask stays 0, so it never
        // triggers a rebuild in update.
        if (!bs->andParam.isEmpty())
            bindParamByName(qrvResolveDottedName(bs->andParam, *name), &s->holder.andValues,
                            &s->andChangeMask, false, false);
        m_bypassMap.set(bs->id, s);
        m_bypassStates.add(s);
        m_rebuildNeeded = 1;
    }
    return nullptr;
}

// The name must be unique within the container. A duplicate returns an error and leaves the
// existing entry as it was.
CError* CAudioProcess::addProcess(CAudioProcessDefBase* def, const CString& childName)
{
    auto* slot = m_entryMap.findOrInsert(childName);
    if (slot->value != nullptr)
        return QRV_ERROR(
            nullptr, *name,
            CString("@qrvstr_CAudioProcess_addProcess_DupeName Duplicate audio process name '%1'."),
            childName);
    auto* e = qrvNew<SProcessEntry>();
    // A child "eq" in a container named "bus" gets the full name "bus.eq"; the map key remains the
    // short name "eq", which link definitions use.
    e->fullName = qrvStringConcat(qrvStringConcatC(*name, "."), childName);
    e->node = def->tag() == "audio:modNode" ? 1 : 0;
    e->definition = def;
    slot->value = e;
    m_entries.add(e);
    m_rebuildNeeded = 1;
    return nullptr;
}

// The entry stays in the map until the rebuild, so its name cannot be added again before then. A
// second call for the same child does nothing, which keeps m_removedCount correct.
void CAudioProcess::removeProcess(const CString& childName)
{
    SProcessEntry* e = findEntry(childName);
    if (e == nullptr || e->active == 0) return;
    e->active = 0;
    ++m_removedCount;
    m_rebuildNeeded = 1;
    // The rebuild runs in update: make sure the next block calls it.
    pending = 1;
}

void CAudioProcess::update()
{
    // Polling goes on after the first change is found, because buildLinks reads the last value of
    // every link state.
    for (SLinkState* s : m_linkStates)
        if (qrvLinkStatePoll(s->holder)) m_rebuildNeeded = 1;
    for (SBypassState* s : m_bypassStates)
        if (s->changeMask != 0 || s->andChangeMask != 0) m_rebuildNeeded = 1;
    if (m_rebuildNeeded != 0)
    {
        m_rebuildNeeded = 0;
        rebuild();
    }
}

void CAudioProcess::process()
{
    processBlock();
    releaseBuffersAfterPass();
    m_blocks.run(this);
    // Children left out of the run order by a cycle are still handed buffers by their sources.
    for (CAudioProcessBase* p : m_idle)
        p->releaseBuffers();
}

// Idle children rule out the hand-on: process must release their buffers in each block, and a
// parent that skipped the container would not call it.
CAudioProcessBase* CAudioProcess::handOnChild() const noexcept
{
    if (m_sequence.count() != 1 || !m_idle.empty() || !handsOnlyTo(m_sequence[0])) return nullptr;
    return m_sequence[0];
}

CAudioProcessBase* const* CAudioProcess::handOnList() noexcept
{
    // Only element 0 is written; element 1 stays null and ends the list. The array is a member, so
    // the returned pointer outlives the call.
    m_handOn[0] = handOnChild();
    return m_handOn[0] != nullptr ? m_handOn : nullptr;
}

void CAudioProcess::reset()
{
    CAudioProcessBase::reset();
    for (CAudioProcessBase* p : m_sequence)
        p->reset();
}

void CAudioProcess::disconnect()
{
    // The skipped children's producers publish into records that the disconnects drop.
    m_blocks.unskipAll();
    for (SProcessEntry* e : m_entries)
        if (e->refCount > 0 && e->process != nullptr) e->process->disconnect();
    CAudioProcessBase::disconnect();
}

// Each record carries two counts. With prevCount 1 and count 0 the link is disconnected, with 0
// and 2 it is connected once, and with 2 and 1 it is left running untouched.
void CAudioProcess::rebuild()
{
    // The rewiring below may drop the records and children that skips rely on.
    m_blocks.unskipAll();
    for (SProcessEntry* e : m_entries)
        for (SProcessLinkRecord& r : e->inputLinks)
        {
            r.prevCount = r.count;
            r.count = 0;
        }
    for (SProcessLinkRecord& r : m_outputLinks)
    {
        r.prevCount = r.count;
        r.count = 0;
    }
    buildLinks();
    cutUnreachableInputs();
    // Junctions are left out because they have no process and take no references. The order of the
    // other entries is not critical, since applyLinks creates a missing source process on demand.
    for (auto it = m_entryMap.begin(); it != m_entryMap.end(); ++it)
        if (it->value->node == 0) applyLinks(it->value);
    applyLinks(nullptr);
    // Node lists are never applied; records the build no longer asks for go here.
    for (SProcessEntry* e : m_entries)
        if (e->node != 0)
        {
            int32_t kept = 0;
            for (int32_t i = 0; i < e->inputLinks.count(); ++i)
                if (e->inputLinks[i].count != 0) e->inputLinks[kept++] = e->inputLinks[i];
            e->inputLinks.setCount(kept);
        }
    // This must follow applyLinks and the junction cleanup, as records hold bare entry pointers
    // and would otherwise still name a deleted entry.
    if (m_removedCount > 0) removeInactiveEntries();
    buildSequence();
}

// An id without a bypass state counts as not active, so entries and links that name an unknown id
// stay in the graph.
bool CAudioProcess::isBypassStateActive(int32_t id) const
{
    auto* n = m_bypassMap.find(id);
    return n != nullptr && n->value->definition->evaluate(n->value->holder, element);
}

bool CAudioProcess::isBypassed(const SProcessEntry* entry) const
{
    return isBypassStateActive(entry->definition->bypassStateId);
}

// Returns null for a name that is unknown, removed or bypassed, and buildLinks then drops the
// whole link.
SProcessEntry* CAudioProcess::findLinkEnd(const CString& linkName) const
{
    SProcessEntry* e = findEntry(linkName);
    if (e == nullptr || e->active == 0 || isBypassed(e)) return nullptr;
    return e;
}

// A repeated request only raises the count, so two routes between the same ports make one
// connection. A record left from the previous build is revived with its prevCount intact, which
// marks it as already connected.
void CAudioProcess::addRecord(CArray<SProcessLinkRecord>& list, SProcessEntry* source, uint32_t sourcePort,
                              uint32_t destPort)
{
    for (SProcessLinkRecord& r : list)
        if (r.source == source && r.sourcePort == sourcePort && r.destPort == destPort)
        {
            ++r.count;
            return;
        }
    list.add(SProcessLinkRecord{source, sourcePort, destPort, 1, 0});
}

// Gives dest every real source that reaches the junction, directly or through further junctions.
// If A feeds junction N and N feeds B, B gets a record from A. The source port becomes 0 whatever
// the junction's record says, and container input that would reach the container output is
// dropped.
void CAudioProcess::linkThrough(SProcessEntry* node, SProcessEntry* dest, uint32_t destPort, int depth)
{
    if (depth > kMaxNodeDepth) return;
    // Indexed: the destination may be a node whose list grows while this one is read.
    for (int32_t i = 0; i < node->inputLinks.count(); ++i)
    {
        const SProcessLinkRecord r = node->inputLinks[i];
        if (r.count == 0) continue;
        if (r.source != nullptr && r.source->node != 0)
            linkThrough(r.source, dest, destPort, depth + 1);
        else if (r.source != nullptr)
            addRecord(linksOf(dest), r.source, 0, destPort);
        else if (dest != nullptr)
            addRecord(dest->inputLinks, nullptr, 0, destPort);
    }
}

// Only asks for links by raising record counts; nothing is connected here. Automatic chaining and
// link groups can both ask for the same link, which addRecord merges.
void CAudioProcess::buildLinks()
{
    auto* def = static_cast<CAudioProcessDef*>(definition);
    if (def->isAutoLinks)
    {
        CArray<SProcessEntry*> chain;
        for (SProcessEntry* e : m_entries)
            if (e->active != 0 && !e->definition->isOutOfOrder && !isBypassed(e)) chain.add(e);
        const int32_t n = chain.count();
        if (n > 0)
        {
            addRecord(chain[0]->inputLinks, nullptr, 0, 0);
            // Junction inputs are recorded first so that linkThrough finds them filled. For the
            // chain A, N, B with junction N, this loop records A into N and the next one records A
            // into B.
            for (int32_t i = 1; i < n; ++i)
                if (chain[i]->node != 0) addRecord(chain[i]->inputLinks, chain[i - 1], 0, 0);
            for (int32_t i = 1; i < n; ++i)
            {
                if (chain[i]->node != 0) continue;
                if (chain[i - 1]->node == 0)
                    addRecord(chain[i]->inputLinks, chain[i - 1], 0, 0);
                else
                    linkThrough(chain[i - 1], chain[i], 0, 0);
            }
            if (chain[n - 1]->node == 0)
                addRecord(m_outputLinks, chain[n - 1], 0, 0);
            else
                linkThrough(chain[n - 1], nullptr, 0, 0);
        }
    }

    for (auto git = def->linkGroups.begin(); git != def->linkGroups.end(); ++git)
    {
        const int32_t stateId = git->key;
        // Groups under key -1 apply in every state; other groups apply while some link state holds
        // their key.
        bool active = stateId == -1;
        for (SLinkState* s : m_linkStates)
            if (s->holder.last == stateId) active = true;
        if (!active) continue;
        // Pass 0 records the links that end in junctions and pass 1 those that end in processes or
        // the output, so the order of the link definitions does not matter when pass 1 reads
        // through a junction.
        for (int pass = 0; pass < 2; ++pass)
            for (const CAudioProcessLinkDef* link : git->value)
            {
                bool bypassed = false;
                for (int32_t id : link->bypassStateIds)
                    if (isBypassStateActive(id)) bypassed = true;
                if (bypassed) continue;
                const bool srcIsInput = link->srcName == "*";
                const bool dstIsOutput = link->dstName == "*";
                SProcessEntry* src = srcIsInput ? nullptr : findLinkEnd(link->srcName);
                SProcessEntry* dst = dstIsOutput ? nullptr : findLinkEnd(link->dstName);
                // A null src or dst also stands for the container's input or output, so the flags
                // are needed to tell that from an end that was not found.
                if ((!srcIsInput && src == nullptr) || (!dstIsOutput && dst == nullptr)) continue;
                if (pass == 0)
                {
                    if (dst != nullptr && dst->node != 0)
                        addRecord(dst->inputLinks, src, uint32_t(link->srcPort), uint32_t(link->dstPort));
                    continue;
                }
                if (dst != nullptr && dst->node != 0) continue;
                if (srcIsInput && dstIsOutput) continue;
                if (src != nullptr && src->node != 0)
                    linkThrough(src, dst, uint32_t(link->dstPort), 0);
                else
                    addRecord(linksOf(dst), src, uint32_t(link->srcPort), uint32_t(link->dstPort));
            }
    }
}

// An entry keeps its inputs only if following port 0 upstream leads to the container's input.
// Otherwise all its input counts, on every port, become 0, and applyLinks disconnects those that
// were connected.
void CAudioProcess::cutUnreachableInputs()
{
    // The walk marks what it visits so that a ring of port-0 links ends it, as a failure.
    uint32_t walk = 0;
    for (SProcessEntry* e : m_entries)
        e->sortIndex = 0;
    for (SProcessEntry* start : m_entries)
    {
        if (start->active == 0) continue;
        // Each walk has its own number, starting at 1, so marks from earlier walks need no
        // clearing and only a repeat within the same walk stops the loop.
        ++walk;
        bool reached = false;
        SProcessEntry* at = start;
        while (at != nullptr && at->sortIndex != walk)
        {
            at->sortIndex = walk;
            const SProcessLinkRecord* first = nullptr;
            // Only the first wanted record on port 0 is followed; further sources on that port do
            // not count for reachability.
            for (const SProcessLinkRecord& r : at->inputLinks)
                if (r.destPort == 0 && r.count >= 1)
                {
                    first = &r;
                    break;
                }
            if (first == nullptr) break;
            if (first->source == nullptr)
            {
                reached = true;
                break;
            }
            at = first->source;
        }
        if (!reached)
            for (SProcessLinkRecord& r : start->inputLinks)
                r.count = 0;
    }
}

// The first reference creates the process and later ones only count. After a failed creation the
// reference is kept, so there is no new attempt until the count has dropped to 0 and risen again.
void CAudioProcess::acquire(SProcessEntry* entry)
{
    if (entry == nullptr)
    {
        ++m_outputRefCount;
        return;
    }
    if (entry->refCount++ > 0) return;
    entry->failed = 0;
    // A child whose init failed stays out of the graph as well: it is not usable.
    entry->process = qrvAudioMakeChild(entry->definition, &entry->fullName, context, group, element,
                                       slotTable, false, false);
    if (entry->process == nullptr) entry->failed = 1;
}

// The last reference disconnects the process before deleting it. For the container's output, shown
// as null, there is only a counter.
void CAudioProcess::release(SProcessEntry* entry)
{
    if (entry == nullptr)
    {
        if (m_outputRefCount > 0) --m_outputRefCount;
        return;
    }
    if (entry->refCount == 0 || --entry->refCount > 0) return;
    if (entry->process != nullptr)
    {
        entry->process->disconnect();
        delete entry->process;
        entry->process = nullptr;
    }
    entry->failed = 0;
}

// Old links go before new ones are made. An entry that loses its last reference in the first loop
// is therefore destroyed, and gets a new process if a later record names it.
void CAudioProcess::applyLinks(SProcessEntry* dest)
{
    CArray<SProcessLinkRecord>& list = linksOf(dest);
    int32_t kept = 0;
    for (int32_t i = 0; i < list.count(); ++i)
    {
        SProcessLinkRecord r = list[i];
        if (r.count != 0)
        {
            list[kept++] = r;
            continue;
        }
        // The record was asked for and then cut within the same build, so it was never connected
        // and holds no references to give back.
        if (r.prevCount == 0) continue;
        CAudioProcessBase* srcProc = r.source != nullptr ? r.source->process : nullptr;
        CAudioProcessBase* dstProc = processOf(dest);
        // Links of an entry whose process could not be made were never connected.
        if (dstProc != nullptr && (r.source == nullptr || srcProc != nullptr))
        {
            if (r.source == nullptr)
                removePassThrough(r.sourcePort, dstProc, r.destPort);
            else if (dest == nullptr)
                removeOutputProcess(srcProc);
            else
                srcProc->disconnectOutput(dstProc, r.destPort, r.sourcePort);
        }
        // The references are given back after the disconnect, because release may delete either
        // process.
        if (r.source != nullptr) release(r.source);
        release(dest);
    }
    list.setCount(kept);

    for (SProcessLinkRecord& r : list)
    {
        if (r.prevCount != 0) continue;
        // Both references are taken before the check for failed processes, so that dropping the
        // record later gives back exactly what was taken.
        acquire(dest);
        if (r.source != nullptr) acquire(r.source);
        CAudioProcessBase* srcProc = r.source != nullptr ? r.source->process : nullptr;
        CAudioProcessBase* dstProc = processOf(dest);
        if (dstProc == nullptr || (r.source != nullptr && srcProc == nullptr)) continue;
        if (r.source == nullptr)
            addPassThrough(r.sourcePort, dstProc, r.destPort);
        else if (dest == nullptr)
            addOutputProcess(srcProc);
        else
            srcProc->connectOutput(dstProc, r.destPort, r.sourcePort);
    }
}

void CAudioProcess::removeInactiveEntries()
{
    int32_t kept = 0;
    for (int32_t i = 0; i < m_entries.count(); ++i)
    {
        SProcessEntry* e = m_entries[i];
        if (e->active != 0)
        {
            m_entries[kept++] = e;
            continue;
        }
        // Its own links were dropped by this rebuild; records elsewhere that name it went with it.
        for (auto it = m_entryMap.begin(); it != m_entryMap.end(); ++it)
            if (it->value == e)
            {
                m_entryMap.remove(it.node());
                break;
            }
        destroyEntry(e);
    }
    m_entries.setCount(kept);
    m_removedCount = 0;
}

// Passes over the entries until one places nothing. If A feeds B but the entries are listed B, A,
// the first pass places A, the second B, and the third ends the loop.
void CAudioProcess::buildSequence()
{
    m_sequence.clear();
    // Positions: the referenced entries in entry order, then the output. Entry order (not identity)
    // decides among processes that become ready in the same pass, so runs repeat exactly.
    CArray<SProcessEntry*> listed;
    for (SProcessEntry* e : m_entries)
        if (e->refCount > 0) listed.add(e);
    // The output counts as one more position: three referenced children and a connected output
    // make 4.
    const int32_t total = listed.count() + (m_outputRefCount > 0 ? 1 : 0);
    for (SProcessEntry* e : m_entries)
        e->sortIndex = 0;
    for (SProcessEntry* e : listed)
        e->sortIndex = 1; // listed, not done
    auto isDone = [](const SProcessEntry* s) { return s == nullptr || s->sortIndex == 2; };
    bool outputDone = m_outputRefCount == 0;
    int32_t done = 0;
    for (bool placed = true; placed;)
    {
        placed = false;
        for (SProcessEntry* e : listed)
        {
            if (e->sortIndex != 1) continue;
            bool ready = true;
            for (const SProcessLinkRecord& r : e->inputLinks)
                if (!isDone(r.source)) ready = false;
            if (!ready) continue;
            e->sortIndex = 2;
            ++done;
            placed = true;
            // A failed entry is marked done but not run, so the entries after it in the graph can
            // still be placed.
            if (e->process != nullptr) m_sequence.add(e->process);
        }
        if (!outputDone)
        {
            bool ready = true;
            for (const SProcessLinkRecord& r : m_outputLinks)
                if (!isDone(r.source)) ready = false;
            if (ready)
            {
                outputDone = true;
                ++done;
                placed = true;
            }
        }
    }
    m_idle.clear();
    // What is still at 1 is part of a ring or fed by one; process releases the buffers of these
    // children instead of running them.
    for (SProcessEntry* e : listed)
        if (e->sortIndex == 1 && e->process != nullptr) m_idle.add(e->process);
    m_blocks.build(m_sequence.data(), m_sequence.count());
    if (done < total)
    {
        if (name != nullptr && !name->isEmpty())
            qrvDeferredLog().postf("%s // %s", "process seq err", qrvStringNarrowCopy(*name).data8());
        else
            qrvDeferredLog().post("process seq err");
    }
}

} // namespace qrv
