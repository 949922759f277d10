/*
 * Runs stacked copies of the definition's process. Each group found on port 0 has a grid of
 * copies: its layers are connected in series, and its columns are parallel chains, one per channel
 * in a channel stack and a single one otherwise. update() takes the wiring down, adjusts groups,
 * layers and columns, and lets wire() connect the result. process() hands the input buffers by
 * reference to the first copy of each chain through a route table, then runs the block list. Where
 * a first copy has a hand-on child, its routes can lead straight to that child's input and the
 * copy is skipped.
 */
#include "Audio/Processes/CAudioProcessStack.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioChildProcess.h"
#include "Audio/Processes/CAudioProcess.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Core/CDeferredLog.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{
using CLayer = CArray<CAudioProcessBase*>;

} // namespace

CAudioProcessBase* qrvMakeStackProcess()
{
    return new (std::nothrow) CAudioProcessStack();
}

CAudioProcessStack::CAudioProcessStack() noexcept
{
    ownOutput = 0;
    m_runList.add(nullptr);
    m_blockList.add(nullptr);
    // Loops over the routes stop at a null record, so the table needs this end entry even when it
    // is otherwise empty.
    m_inputRoutes.add(SInputRoute{nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr});
}

CAudioProcessStack::~CAudioProcessStack()
{
    // The groups own their layers and the layers own the copies; the outputs, chain links and run
    // lists only point at them.
    for (SStackGroup* stack : m_groups)
    {
        for (CLayer* layer : stack->layers)
        {
            for (CAudioProcessBase* p : *layer)
                delete p;
            qrvDelete(layer);
        }
        delete stack;
    }
}

CError* CAudioProcessStack::init()
{
    if (CError* error = CAudioProcessBase::init()) return error;
    // Every group's stack reads its own layer count, so the binding covers all groups.
    if (!definition->stackParam.isEmpty())
        bindParamByName(qrvResolveDottedName(definition->stackParam, getName()), &m_layerValues, &m_layerMask,
                        true, false);
    m_runList.clear();
    m_runList.add(nullptr);
    m_blockList.assign(m_runList);
    m_inputRoutes.clear();
    m_inputRoutes.add(SInputRoute{nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr});
    return nullptr;
}

// The layer is passed as the element, so copies in the same layer get the same group and element
// whatever their column.
CAudioProcessBase* CAudioProcessStack::makeCopy(SStackGroup* stack, int32_t layer)
{
    return qrvAudioMakeChild(definition, name, context, stack->group, uint32_t(layer), slotTable, true,
                             false);
}

// Collects column j from the first layer up, without gaps: if the second of three layers has no
// copy, out holds the first and third and the result is 2. out needs room for one entry per layer;
// kMaxLayers is enough because updateLayers() clamps to it.
int32_t CAudioProcessStack::column(SStackGroup* stack, int32_t j, CAudioProcessBase** out) const noexcept
{
    int32_t n = 0;
    for (CLayer* layer : stack->layers)
        if (j < layer->count() && (*layer)[j] != nullptr) out[n++] = (*layer)[j];
    return n;
}

// Has to run while the copies are still alive, since these lists hold plain pointers to copies
// that update() may destroy next. Chain links are stored as pairs, source then target, hence the
// step of 2.
void CAudioProcessStack::unwire()
{
    for (CAudioProcessBase* p : m_outputs)
        removeOutputProcess(p);
    m_outputs.clear();
    for (int32_t i = 0; i + 1 < m_chainLinks.count(); i += 2)
        m_chainLinks[i]->disconnectOutput(m_chainLinks[i + 1], 0, 0);
    m_chainLinks.clear();
    for (const SWire& w : m_wires)
        dropInputLink(w.target, uint32_t(w.port), w.record);
    m_wires.clear();
    m_inputRoutes.clear();
    m_inputRoutes.add(SInputRoute{nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr});
}

// Each input port of a chain goes to its first copy, output 0 of a copy goes to input 0 of the
// next, and the last copy becomes an output of the container. With channels 0 and 1 on one port, a
// channel stack gets two columns with one route each, another stack one column with one record and
// two routes. Expects the lists as unwire() leaves them.
void CAudioProcessStack::wire()
{
    CAudioProcessBase* chain[kMaxLayers];
    for (SStackGroup* stack : m_groups)
    {
        for (int32_t j = 0; j < stack->copiesPerLayer; ++j)
        {
            // A copy that could not be made is left out of its chain.
            const int32_t n = column(stack, j, chain);
            if (n == 0) continue;
            for (const SStackPortRoute& route : stack->routes)
            {
                SAudioChannel channels[kAudioMaxSlots];
                SAudioChannel* const* sources[kAudioMaxSlots];
                int32_t count = 0;
                for (int32_t i = 0; i < route.slotCount; ++i)
                {
                    const int32_t slot = route.slots[i];
                    // Column j of a channel stack takes only the channel it was made for; a port
                    // without that channel ends with a count of 0 and gets no link.
                    if (definition->isChannelStack && stack->copyChannel[j] != slot) continue;
                    for (uint32_t k = 0; k < route.port->slotCount; ++k)
                    {
                        const SAudioChannel& s = route.port->slots[k];
                        if (s.channel != slot || s.group != stack->group) continue;
                        channels[count] = SAudioChannel{};
                        channels[count].channel = slot;
                        channels[count].group = stack->group;
                        channels[count].latency = uint32_t(std::max(inputLatency, 0));
                        // This is the address of the port's source entry, not its present value,
                        // so process() reads whatever source is set there in each block.
                        sources[count] = &route.port->sources[k];
                        ++count;
                        break;
                    }
                }
                if (count == 0) continue;
                SAudioLink* record = addInputLink(chain[0], route.portNumber, 0);
                if (record == nullptr || !m_wires.add(SWire{chain[0], route.portNumber, record}))
                {
                    // A link that m_wires can't hold is dropped at once, because unwire() would
                    // not find it later.
                    if (record != nullptr) dropInputLink(chain[0], uint32_t(route.portNumber), record);
                    continue;
                }
                CAudioPortFormat::update(record, channels, uint32_t(count), inputSampleRate);
                // The route table keeps its null end.
                m_inputRoutes.removeAt(m_inputRoutes.count() - 1);
                // The routes of one record are added side by side, which skipCopies() and
                // unskipCopy() rely on. They read the record's version and index, so its format is
                // updated first.
                for (int32_t i = 0; i < count; ++i)
                    m_inputRoutes.add(
                        SInputRoute{record, sources[i], channels[i].channel, record->format.version,
                                    record->format.index[channels[i].channel & 31], nullptr, record});
                m_inputRoutes.add(SInputRoute{nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr});
            }
            for (int32_t i = 0; i + 1 < n; ++i)
                if (chain[i]->connectOutput(chain[i + 1], 0, 0))
                {
                    m_chainLinks.add(chain[i]);
                    m_chainLinks.add(chain[i + 1]);
                }
            addOutputProcess(chain[n - 1]);
            m_outputs.add(chain[n - 1]);
        }
    }
    // Within a group the list goes layer by layer, so a copy runs after the one that feeds it.
    // Skipping changes only the block list; the run list keeps all copies.
    m_runList.clear();
    for (SStackGroup* stack : m_groups)
        for (CLayer* layer : stack->layers)
            for (CAudioProcessBase* p : *layer)
                if (p != nullptr) m_runList.add(p);
    m_runList.add(nullptr);
    m_blockList.assign(m_runList);
    // The new copies build their children in their first block; they are skipped after it.
    m_skipCheck = 1;
}

// Looks only at the first copies of the chains, as only they are fed through routes. The flag is
// cleared first, so this runs once until wire() or unskipCopy() asks for it again.
void CAudioProcessStack::skipCopies() noexcept
{
    m_skipCheck = 0;
    for (const SWire& w : m_wires)
    {
        auto* copy = dynamic_cast<CAudioProcess*>(w.target);
        CAudioProcessBase* child =
            copy != nullptr && copy->firstInputLink == w.record ? copy->handOnChild() : nullptr;
        if (child == nullptr) continue;
        SInputRoute* first = m_inputRoutes.data();
        while (first->record != nullptr && first->home != w.record)
            ++first;
        SInputRoute* end = first;
        // All routes of the record are checked before one is changed. A single route that is
        // already skipped or has no counterpart in the hand-on record leaves the copy running.
        bool routed = first->record != nullptr;
        for (; end->record != nullptr && end->home == w.record; ++end)
            if (end->skipped != nullptr ||
                (end->target != nullptr && copy->handOnTarget(end->target) == nullptr))
                routed = false;
        if (!routed) continue;
        SAudioLink* record = copy->handOnRecord();
        for (SInputRoute* r = first; r != end; ++r)
        {
            // home is left as it was, so that unskipCopy() can return to the copy's own record.
            r->record = record;
            r->version = record->format.version;
            r->target = r->target != nullptr ? copy->handOnTarget(r->target) : nullptr;
            r->skipped = copy;
        }
        for (CAudioProcessBase*& p : m_blockList)
            if (p == copy) p = child;
    }
}

// from has to be the first route of the skipped copy; the callers scan from the front and so meet
// that one first. Version and target are read again from the home record, whose format may have
// changed in the meantime. The cast holds because skipCopies() stores only CAudioProcess copies.
void CAudioProcessStack::unskipCopy(SInputRoute* from) noexcept
{
    CAudioProcessBase* copy = from->skipped;
    for (SInputRoute* r = from; r->record != nullptr && r->skipped == copy; ++r)
    {
        r->record = r->home;
        r->version = r->home->format.version;
        r->target = r->home->format.index[r->slot & 31];
        r->skipped = nullptr;
    }
    auto* container = static_cast<CAudioProcess*>(copy);
    for (CAudioProcessBase*& p : m_blockList)
        if (p == container->getSequence()[0]) p = copy;
    m_skipCheck = 1;
}

// A null from makeCopy() is added as well: it holds the place, so that a column has the same index
// in each layer, and column() leaves it out.
void CAudioProcessStack::addCopyColumn(SStackGroup* stack)
{
    for (int32_t k = 0; k < stack->layers.count(); ++k)
    {
        CAudioProcessBase* p = makeCopy(stack, k);
        if (!stack->layers[k]->add(p)) qrvAudioDestroyChild(p);
    }
    ++stack->copiesPerLayer;
}

// Later columns move down by one and both maps follow. With channels 0, 1 and 2 in columns 0, 1
// and 2, removing column 1 sets channelCopy[2] to 1 and makes copyChannel start with 0, 2. The
// caller clears the entry of the removed channel.
void CAudioProcessStack::removeCopyColumn(SStackGroup* stack, int32_t copy)
{
    for (CLayer* layer : stack->layers)
    {
        if (copy >= layer->count()) continue;
        qrvAudioDestroyChild((*layer)[copy]);
        layer->removeAt(copy);
    }
    --stack->copiesPerLayer;
    for (int32_t s = 0; s < int32_t(kAudioMaxSlots); ++s)
        if (stack->channelCopy[s] > copy) --stack->channelCopy[s];
    for (int32_t c = copy; c + 1 < int32_t(kAudioMaxSlots); ++c)
        stack->copyChannel[c] = stack->copyChannel[c + 1];
}

// channelRefs counts the ports that carry a channel, channelCount the sum over all ports. A
// channel stack keeps a column while its channel has a reference; another stack keeps its single
// column while channelCount is above 0. Channel 3 on ports 0 and 1 has one column in a channel
// stack, which stays when port 1 goes.
void CAudioProcessStack::updateRoutes(SStackGroup* stack)
{
    const bool perChannel = definition->isChannelStack != 0;
    for (SStackPortRoute& route : stack->routes)
        route.seen = 0;
    for (SAudioPort* port : inputPorts)
    {
        SStackPortRoute* route = nullptr;
        for (SStackPortRoute& r : stack->routes)
            if (r.portNumber == port->number) route = &r;
        if (route == nullptr)
        {
            route = stack->routes.add();
            if (route == nullptr) continue;
            *route = SStackPortRoute{};
            route->portNumber = port->number;
        }
        route->port = port;
        route->seen = 1;
        bool present[kAudioMaxSlots] = {};
        for (uint32_t i = 0; i < port->slotCount; ++i)
        {
            const SAudioChannel& s = port->slots[i];
            if (s.channel < 0 || s.group != stack->group) continue;
            if (s.channel < int32_t(kAudioMaxSlots)) present[s.channel] = true;
        }
        // Channels gone from the port.
        for (int32_t i = route->slotCount - 1; i >= 0; --i)
        {
            const int32_t slot = route->slots[i];
            if (present[slot]) continue;
            for (int32_t k = i; k + 1 < route->slotCount; ++k)
                route->slots[k] = route->slots[k + 1];
            --route->slotCount;
            --stack->channelCount;
            // Removal comes before addition: if the only port changes from channel 0 to channel 1,
            // the count drops to 0 and the column is destroyed and made anew, even outside a
            // channel stack.
            if (--stack->channelRefs[slot] == 0 && (perChannel || stack->channelCount == 0))
                removeCopyColumn(stack, stack->channelCopy[slot]);
            if (stack->channelRefs[slot] == 0) stack->channelCopy[slot] = -1;
        }
        // Channels new on the port, in ascending slot order.
        for (int32_t slot = 0; slot < int32_t(kAudioMaxSlots); ++slot)
        {
            if (!present[slot]) continue;
            bool known = false;
            for (int32_t i = 0; i < route->slotCount; ++i)
                known = known || route->slots[i] == slot;
            if (known) continue;
            route->slots[route->slotCount++] = slot;
            ++stack->channelCount;
            if (stack->channelRefs[slot]++ == 0)
            {
                if (perChannel || stack->channelCount == 1)
                {
                    // The new column's index is the present copiesPerLayer, so both maps are set
                    // before addCopyColumn() raises it.
                    stack->copyChannel[stack->copiesPerLayer] = slot;
                    stack->channelCopy[slot] = stack->copiesPerLayer;
                    addCopyColumn(stack);
                }
                else
                {
                    stack->channelCopy[slot] = 0;
                }
            }
        }
    }
    for (int32_t i = stack->routes.count() - 1; i >= 0; --i)
    {
        if (stack->routes[i].seen != 0) continue;
        // A vanished port takes its channels with it.
        SStackPortRoute gone = stack->routes[i];
        stack->routes.removeAt(i);
        for (int32_t k = 0; k < gone.slotCount; ++k)
        {
            const int32_t slot = gone.slots[k];
            --stack->channelCount;
            if (--stack->channelRefs[slot] == 0 && (perChannel || stack->channelCount == 0))
                removeCopyColumn(stack, stack->channelCopy[slot]);
            if (stack->channelRefs[slot] == 0) stack->channelCopy[slot] = -1;
        }
    }
}

// Without a set parameter there is one layer; values below 0 become 0, which leaves the group
// without copies or output. A new layer gets a copy for each existing column, so the layers of a
// new group stay empty until updateRoutes() adds columns. Shrinking takes layers from the top and
// leaves the lower copies alone.
void CAudioProcessStack::updateLayers(SStackGroup* stack)
{
    int32_t count = 1;
    if (m_layerValues != nullptr && m_layerValues->isFormatSet())
        count = roundHalfAwaySaturated(m_layerValues->getValue(stack->group, 0));
    count = std::clamp(count, 0, kMaxLayers);
    while (stack->layers.count() < count)
    {
        CLayer* layer = qrvNew<CLayer>();
        if (layer == nullptr) break;
        if (!stack->layers.add(layer))
        {
            qrvDelete(layer);
            break;
        }
        const int32_t k = stack->layers.count() - 1;
        for (int32_t j = 0; j < stack->copiesPerLayer; ++j)
        {
            CAudioProcessBase* p = makeCopy(stack, k);
            if (!layer->add(p)) qrvAudioDestroyChild(p);
        }
    }
    while (stack->layers.count() > count)
    {
        CLayer* layer = stack->layers[stack->layers.count() - 1];
        for (CAudioProcessBase* p : *layer)
            qrvAudioDestroyChild(p);
        qrvDelete(layer);
        stack->layers.removeAt(stack->layers.count() - 1);
    }
}

void CAudioProcessStack::destroyGroup(SStackGroup* stack)
{
    for (CLayer* layer : stack->layers)
    {
        for (CAudioProcessBase* p : *layer)
            qrvAudioDestroyChild(p);
        qrvDelete(layer);
    }
    delete stack;
}

void CAudioProcessStack::update()
{
    if (formatChanged == 0 && m_layerMask == 0) return;
    // The wiring is taken down and made again from the new layout; the copies themselves stay.
    unwire();

    // One bit per group, from port 0 alone: groups 0 and 2 give 5. Without channels on port 0 the
    // mask is 0 and all groups are destroyed.
    uint32_t groups = 0;
    bool refused = false;
    if (port0 != nullptr)
        for (uint32_t i = 0; i < port0->slotCount; ++i)
        {
            const SAudioChannel& s = port0->slots[i];
            if (s.channel < 0) continue;
            // The bound on the group also keeps the shift below within the 32 bits of the mask.
            if (s.group >= 32 || s.channel >= int32_t(kAudioMaxSlots))
            {
                refused = true;
                continue;
            }
            groups |= 1u << s.group;
        }
    if (refused)
        qrvDeferredLog().postWithContext("stack input: groups from 32 and slots from 16 on are ignored",
                                         name);

    for (int32_t i = m_groups.count() - 1; i >= 0; --i)
    {
        if ((groups & (1u << m_groups[i]->group)) != 0) continue;
        destroyGroup(m_groups[i]);
        m_groups.removeAt(i);
    }
    for (uint32_t g = 0; g < 32; ++g)
    {
        if ((groups & (1u << g)) == 0) continue;
        int32_t at = 0;
        while (at < m_groups.count() && m_groups[at]->group < g)
            ++at;
        if (at < m_groups.count() && m_groups[at]->group == g) continue;
        auto* stack = new (std::nothrow) SStackGroup();
        if (stack == nullptr) continue;
        stack->group = g;
        for (int32_t& c : stack->channelCopy)
            c = -1;
        if (!m_groups.add(stack))
        {
            delete stack;
            continue;
        }
        // Keeps the groups in ascending order. Adding group 2 to 0, 3 gives 0, 3, 2 at first; with
        // at being 1, group 3 moves up and the result is 0, 2, 3.
        for (int32_t k = m_groups.count() - 1; k > at; --k)
            m_groups[k] = m_groups[k - 1];
        m_groups[at] = stack;
    }
    for (SStackGroup* stack : m_groups)
    {
        updateLayers(stack);
        updateRoutes(stack);
    }
    wire();
}

void CAudioProcessStack::process()
{
    processBlock();
    for (SInputRoute* r = m_inputRoutes.data(); r->record != nullptr; ++r)
    {
        // A skipped copy that has a format pass or an update due runs again, from this block on.
        if (r->skipped != nullptr && (r->skipped->inputChangeCounter != 0 || r->skipped->pending != 0))
            [[unlikely]]
            unskipCopy(r);
        // The records are this node's own or a skipped copy's hand-on record, alive while their
        // routes are listed.
        if (r->record->format.version != r->version) [[unlikely]]
        {
            r->target = r->record->format.index[r->slot & 31];
            r->version = r->record->format.version;
        }
        SAudioChannel* target = r->target;
        if (target != nullptr)
        {
            double* buffer = *r->source != nullptr ? (*r->source)->buffer : nullptr;
            // The buffer is shared, not copied: the target gives up its previous buffer and the
            // count of the new one rises by one. Without a source or buffer the target is left
            // with null.
            if (target->buffer != nullptr) qrvAudioBufferRelease(target->buffer);
            if (buffer != nullptr) ++qrvAudioBufferRefCount(buffer);
            target->buffer = buffer;
        }
        r->record->blockLength = blockLength;
    }
    // Comes after the loop, when the targets have taken their own references, and before the
    // copies run.
    releaseBuffers();
    qrvRunChildList(m_blockList.data());
    if (m_skipCheck != 0) [[unlikely]]
        skipCopies();
}

// Walks the run list and not the block list, so skipped copies are reset too.
void CAudioProcessStack::reset()
{
    CAudioProcessBase::reset();
    for (CAudioProcessBase* const* p = m_runList.data(); *p != nullptr; ++p)
        (*p)->reset();
}

void CAudioProcessStack::disconnect()
{
    // The copies drop the records that skipping routes write into.
    for (SInputRoute* r = m_inputRoutes.data(); r->record != nullptr; ++r)
        if (r->skipped != nullptr) unskipCopy(r);
    // unskipCopy() has just asked for a new skip check; clearing the flag keeps the next block
    // from skipping the copies again.
    m_skipCheck = 0;
    for (CAudioProcessBase* const* p = m_runList.data(); *p != nullptr; ++p)
        (*p)->disconnect();
    CAudioProcessBase::disconnect();
}

} // namespace qrv
