/*
 * Connects the nodes of the audio graph, describes the channels that travel between them and hands
 * finished buffers on by pointer. A producer's connectOutput creates a link record inside an input
 * port of the target; the producer keeps a pointer to it and writes format, block length and
 * buffers into it, while the target's port owns it. A node without an output of its own forwards
 * its links to its output processes or, lacking those, passes port 0 through. Changes are
 * signalled by counters: inputChangeCounter sends the target's next block down the full path, and
 * format versions and outputWiring tell when cached publish targets or routes no longer fit. A
 * skipped node's producer can be pointed straight at the record behind it, and wiring changes undo
 * that first. Parameter bindings end up as collector subscriptions or as pointers to default
 * values.
 */
#include "Audio/Processes/CAudioProcessBase.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDefs.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Core/CDeferredLog.h"
#include "Core/CError.h"

namespace qrv
{

namespace
{
/// What a binding to a parameter that nothing declares reads: no groups, so the defaults' fallback.
CAudioParamStorage& emptyStorage()
{
    // A single instance is shared by all undeclared bindings and handed out non-const, so a write
    // through one of them would be seen by the rest.
    static CAudioParamStorage storage;
    return storage;
}
} // namespace

// Works in three passes: validate, compare, store. Nothing is written before the first two have
// finished, which is why a refused or unchanged format leaves version and counter alone.
bool CAudioPortFormat::update(CAudioPortFormat* format, const SAudioChannel* channels, uint32_t count,
                              double sampleRate) noexcept
{
    if (count > kAudioMaxChannels)
    {
        qrvDeferredLog().postf("format of %u channels refused: at most %u fit", count, kAudioMaxChannels);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        // The number later serves as a subscript into the 32-entry index, so both ends of the
        // range are checked here; the sign test has to come before the cast.
        if (channels[i].channel < 0 || uint32_t(channels[i].channel) >= kAudioMaxChannels)
        {
            qrvDeferredLog().postf("format with channel number %i refused: numbers stop at %u",
                                   channels[i].channel, kAudioMaxChannels - 1);
            return false;
        }
    }
    bool same = sampleRate == format->sampleRate && count == format->channelCount;
    for (uint32_t i = 0; same && i < count; ++i)
    {
        // Incoming numbers are packed and stored ones are split, so the comparison unpacks first:
        // 18 means slot 2 of source port 1 and is stored as channel 2, count 1.
        const SAudioChannel& stored = format->channels[i];
        same = stored.channel == (channels[i].channel & 15) && stored.count == (channels[i].channel >> 4) &&
               stored.group == channels[i].group && stored.latency == channels[i].latency;
    }
    if (same) return false;
    // The version informs producers that cache pointers into this format, the counter informs the
    // target node. Both move only on a real difference, so sending the same format repeatedly
    // triggers no update.
    ++format->version;
    if (format->changeCounter != nullptr) ++*format->changeCounter;
    format->sampleRate = sampleRate;
    format->channelCount = count;
    for (uint32_t i = 0; i < count; ++i)
    {
        SAudioChannel& stored = format->channels[i];
        stored.channel = channels[i].channel & 15;
        stored.count = channels[i].channel >> 4;
        stored.group = channels[i].group;
        stored.latency = channels[i].latency;
        // The index is keyed by the packed number and points into this format's own channels
        // array, so a copied format would still point into the one it was copied from.
        format->index[channels[i].channel] = &stored;
    }
    return true;
}

bool CAudioPortFormat::update(SAudioLink* record, const SAudioChannel* channels, uint32_t count,
                              double sampleRate) noexcept
{
    return update(&record->format, channels, count, sampleRate);
}

SAudioLink::~SAudioLink()
{
    // The delay lines belong to the record and go with it, so a node's linkDelayList must not be
    // walked with entries of a destroyed link.
    for (SAudioLinkDelay* delay : delays)
        qrvDelete(delay);
}

SAudioPort::SAudioPort() noexcept
{
    // Slot number 0 is valid, so a free slot needs -1 rather than the default 0.
    for (SAudioChannel& slot : slots)
        slot.channel = -1;
}

SAudioPort::~SAudioPort()
{
    // Only the records feeding this port are owned. Those named in passLinks live in the target's
    // port and are left to it.
    for (SAudioLink* link : links)
        qrvDelete(link);
}

CAudioProcessBase::CAudioProcessBase()
{
    // These lists are walked up to a null entry instead of by count, so they must hold their
    // terminator from the start. A count of 1 therefore means empty.
    inputLinkList.add(nullptr);
    linkDelayList.add(nullptr);
    passList.add(SAudioPassEntry{nullptr, nullptr, 0, 0, 0});
    // Port 0 is created up front because pass-through and passInputFormats use it directly; it
    // stays null when memory runs out.
    port0 = getInputPort(0);
    if (port0 != nullptr) ++port0->changeCounter;
}

CAudioProcessBase::~CAudioProcessBase()
{
    CAudioParamCollector* collector = context != nullptr ? context->collector : nullptr;
    for (SParamSubscription* s = subscriptions; s != nullptr;)
    {
        // The next pointer is read before unsubscribe, so that the walk does not depend on the
        // subscription after it was given back.
        SParamSubscription* next = s->link;
        if (collector != nullptr) collector->unsubscribe(s);
        s = next;
    }
    subscriptions = nullptr;
    if (collector != nullptr)
        for (const CString* claimed : claimedNames)
            collector->releaseRemap(*claimed);
    for (SAudioTimedFlag* chunk : timedFlagChunks)
        qrvMemFree(chunk);
    for (CAudioParamFilter* filter : filters)
        delete filter;
    // This frees the link records that producers still hold in outputRecords, so producers have to
    // be disconnected before the node is destroyed.
    for (SAudioPort* port : inputPorts)
        qrvDelete(port);
}

CError* CAudioProcessBase::init()
{
    return nullptr;
}

void CAudioProcessBase::reset()
{
    for (SAudioLinkDelay* const* d = linkDelayList.data(); *d != nullptr; ++d)
        (*d)->delay.reset();
}

void CAudioProcessBase::update() {}

void CAudioProcessBase::process() {}

void CAudioProcessBase::registerParams() {}

const CString& CAudioProcessBase::getName() const noexcept
{
    return name != nullptr ? *name : qrvEmptyString;
}

// Ports are found by number, not by position, and appended on first use. The new port is owned by
// inputPorts, so it is deleted here if the list cannot take it.
SAudioPort* CAudioProcessBase::getInputPort(int32_t number) noexcept
{
    for (SAudioPort* port : inputPorts)
        if (port->number == number) return port;
    SAudioPort* port = qrvNew<SAudioPort>();
    if (port == nullptr) return nullptr;
    port->number = number;
    if (!inputPorts.add(port))
    {
        qrvDelete(port);
        return nullptr;
    }
    return port;
}

// Flattens the links of the ports into one list, in port order and then in the order they were
// added, and refreshes the two shortcuts that processBlock and releaseBuffers read instead of the
// list.
void CAudioProcessBase::rebuildInputLinkList() noexcept
{
    inputLinkList.clear();
    for (SAudioPort* port : inputPorts)
        for (SAudioLink* link : port->links)
            inputLinkList.add(link);
    inputLinkList.add(nullptr);
    firstInputLink = inputLinkList.count() > 0 ? inputLinkList[0] : nullptr;
    // The count includes the terminator: one link gives 2, two links give 3, so only above 2 is
    // there more than the first.
    moreInputLinks = inputLinkList.count() > 2 ? 1 : 0;
    // The flag was proven for the previous set of links; left set, releaseBuffersAfterPass could
    // skip a buffer arriving on a new link.
    blockExtras &= uint8_t(~kBlockPassMovesAll);
}

// Lists the pass-through links port by port from passLinks, which keep the original records. That
// makes it also the way back after passThroughTo has redirected an entry.
void CAudioProcessBase::rebuildPassList() noexcept
{
    passList.clear();
    for (SAudioPort* port : inputPorts)
    {
        // With three pass-through links on a port and passMoves set, entries 0 and 1 share the
        // buffers and entry 2 takes them over; moving any earlier would leave nothing for the
        // later ones.
        const int32_t last = port->passLinks.count() - 1;
        for (int32_t j = 0; j <= last; ++j)
        {
            // Each port's entries are listed together: the last one is the last use of its sources.
            const uint8_t moves = passMoves != 0 && j == last ? 1 : 0;
            passList.add(SAudioPassEntry{port->passLinks[j].record, port, 0, 0, moves});
        }
    }
    passList.add(SAudioPassEntry{nullptr, nullptr, 0, 0, 0});
    passRoutes.clear();
    passRoutesStale = 1;
    // A composite's routes through a skipped node are gone with them.
    if (ownOutput == 0) publishValid = 0;
    updateBlockExtras();
}

// Turns each list entry into a run of source and target pairs. The runs lie one after another in
// passRoutes, and routeCount is the only thing that separates them.
void CAudioProcessBase::resolvePassRoutes() noexcept
{
    passRoutes.clear();
    passRoutesShort = 0;
    passRoutesStale = 0;
    for (SAudioPassEntry* e = passList.data(); e->record != nullptr; ++e)
    {
        SAudioLink* record = e->record;
        uint32_t count = 0;
        for (uint32_t k = 0; k < e->port->slotCount; ++k)
        {
            SAudioChannel* source = e->port->sources[k];
            // The mask keeps the subscript inside the 32-entry index. A null result means the
            // target has no such channel, and the slot then gets no route.
            SAudioChannel* target = record->format.index[source->channel & 31];
            if (target == nullptr) continue;
            // Counting goes on after a failed add, so routeCount matches the stored routes only
            // while passRoutesShort is 0. Code that walks the runs has to test that flag first.
            if (!passRoutes.add(SAudioPassRoute{source, target})) passRoutesShort = 1;
            ++count;
        }
        e->version = record->format.version;
        e->routeCount = uint16_t(count);
    }
    // Comes last because passMovesEverything reads the routes and counts just written; the other
    // bits are kept as they were.
    blockExtras =
        uint8_t((blockExtras & ~kBlockPassMovesAll) | (passMovesEverything() ? kBlockPassMovesAll : 0));
}

bool CAudioProcessBase::passMovesEverything() const noexcept
{
    // Each channel of each link is the source of a moving route or is gathered (the gathering gives
    // its buffer back), and each gathered slot is the source of a moving route; a channel of another
    // source port, or a channel or slot no route takes, keeps a buffer for releaseBuffers.
    if (passRoutesShort != 0 || firstInputLink == nullptr) return false;
    // The route pointer carries on from entry to entry, so runs of entries that do not move must
    // be stepped over as well, not skipped.
    auto moved = [this](const SAudioChannel* source)
    {
        const SAudioPassRoute* route = passRoutes.data();
        for (const SAudioPassEntry* e = passList.data(); e->record != nullptr; ++e)
            for (const SAudioPassRoute* end = route + e->routeCount; route != end; ++route)
                if (e->moves != 0 && route->source == source) return true;
        return false;
    };
    auto gathered = [this](const SAudioChannel* source)
    {
        for (const SAudioChannel* s : gatherSources)
            if (s == source) return true;
        return false;
    };
    // With two channels on a link and a route for only one of them, the other fails both tests and
    // the answer is false, so the node still calls releaseBuffers.
    for (SAudioLink* const* r = inputLinkList.data(); r != nullptr && *r != nullptr; ++r)
    {
        const CAudioPortFormat& format = (*r)->format;
        if (format.channelCount > kAudioMaxChannels) return false;
        for (uint32_t c = 0; c < format.channelCount; ++c)
            if (!moved(&format.channels[c]) && !gathered(&format.channels[c])) return false;
    }
    for (const SAudioChannel* slot = gatherList; slot != nullptr; slot = slot->next)
        if (!moved(slot)) return false;
    return true;
}

// Rules out everything that would give the block other work. The exact match on blockExtras
// excludes link delays, and a list count of 2 stands for one entry plus the terminator.
bool CAudioProcessBase::handsOnlyTo(const CAudioProcessBase* child) const noexcept
{
    if (child == nullptr || firstInputLink == nullptr || moreInputLinks != 0 || inputChangeCounter != 0 ||
        pending != 0 || gatherList != nullptr || passRoutesStale != 0 || passRoutesShort != 0 ||
        blockExtras != (kBlockPass | kBlockPassMovesAll) || passList.count() != 2)
        return false;
    const SAudioPassEntry& pass = passList[0];
    // The record does not name its target, but addInputLink stored the address of the target's
    // change counter in it, so comparing that address identifies the child.
    return pass.port == port0 && pass.record->format.version == pass.version &&
           pass.record->format.changeCounter == &child->inputChangeCounter;
}

SAudioChannel* CAudioProcessBase::handOnTarget(const SAudioChannel* source) const noexcept
{
    for (const SAudioPassRoute& route : passRoutes)
        if (route.source == source) return route.target;
    return nullptr;
}

// Reverses the hand-on route by route. References move with the pointers, so no count changes;
// whatever the source still held is released first, or its reference would be lost.
void CAudioProcessBase::takeBackHandOn() noexcept
{
    SAudioLink* record = handOnRecord();
    for (const SAudioPassRoute& route : passRoutes)
    {
        qrvAudioChannelRelease(*route.source);
        route.source->buffer = route.target->buffer;
        route.target->buffer = nullptr;
    }
    // The producer wrote the length only into the record further on, while processBlock reads it
    // from the first input link.
    firstInputLink->blockLength = record->blockLength;
}

// Requires that this node's only output is the node's first link and that the targets are current,
// since they are translated from that link's channels to the channels behind the node.
bool CAudioProcessBase::publishThrough(CAudioProcessBase* node) noexcept
{
    SAudioLink* home = node->firstInputLink;
    if (home == nullptr || outputLinkCount != 1 || outputRecords[0] != home || !publishTargetsCurrent() ||
        publishRecord != home)
        return false;
    SAudioPublishTarget* const end = publishTargets + kAudioMaxChannels;
    // All targets are checked before the first is changed, so a failure cannot leave some pointing
    // at the old record and some at the new one. Targets that were already null stay so, and their
    // buffers are released when publishing.
    for (SAudioPublishTarget* t = publishTargetsBegin(); t != end; ++t)
        if (t->to != nullptr && node->handOnTarget(t->to) == nullptr) return false;
    SAudioLink* record = node->handOnRecord();
    for (SAudioPublishTarget* t = publishTargetsBegin(); t != end; ++t)
        if (t->to != nullptr) t->to = node->handOnTarget(t->to);
    publishRecord = record;
    // publishTargetsCurrent compares against publishRecord, so the version must now be that of the
    // new record; the old one would make the next storeOutputs rebuild the targets.
    publishVersion = record->format.version;
    node->handOnProducer = this;
    return true;
}

void CAudioProcessBase::endHandOn(SAudioLink* record) noexcept
{
    CAudioProcessBase* producer = handOnProducer;
    if (producer == nullptr) return;
    // Buffers are fetched back only if the producer still publishes into this very record;
    // otherwise they never went there. The test has to precede dropHandOn, which clears
    // publishValid.
    if (producer->publishValid != 0 && producer->publishRecord == record) takeBackHandOn();
    handOnProducer = nullptr;
    producer->dropHandOn();
}

// The counterpart of publishThrough for a composite, which has routes instead of publish targets.
// publishValid doubles as the mark that a hand-on exists, so a second one is refused.
bool CAudioProcessBase::passThroughTo(CAudioProcessBase* node) noexcept
{
    SAudioLink* home = node->firstInputLink;
    if (home == nullptr || publishValid != 0 || passRoutesStale != 0 || passRoutesShort != 0) return false;
    SAudioPassRoute* route = passRoutes.data();
    // The route pointer advances by each entry's routeCount, so that at the matching entry it
    // stands on that entry's first route.
    for (SAudioPassEntry* e = passList.data(); e->record != nullptr; route += e->routeCount, ++e)
    {
        if (e->record != home) continue;
        // Routes resolved against an older format of the link may miss channels, so they are not
        // translated.
        if (e->version != home->format.version) return false;
        for (uint32_t k = 0; k < e->routeCount; ++k)
            if (node->handOnTarget(route[k].target) == nullptr) return false;
        SAudioLink* record = node->handOnRecord();
        for (uint32_t k = 0; k < e->routeCount; ++k)
            route[k].target = node->handOnTarget(route[k].target);
        // Only the list entry is redirected. The port's passLinks keep the node's own record, from
        // which dropHandOn rebuilds the list.
        e->record = record;
        e->version = record->format.version;
        publishRecord = record;
        publishValid = 1;
        node->handOnProducer = this;
        return true;
    }
    return false;
}

SAudioLink* CAudioProcessBase::addInputLink(CAudioProcessBase* target, int32_t port,
                                            uint32_t sourcePort) noexcept
{
    SAudioPort* p = target->getInputPort(port);
    if (p == nullptr) return nullptr;
    SAudioLink* record = qrvNew<SAudioLink>();
    if (record == nullptr) return nullptr;
    record->sourcePort = sourcePort;
    // Set before any format is stored, so that the first update already counts a change at the
    // target.
    record->format.changeCounter = &target->inputChangeCounter;
    // Ownership passes to the port with a successful add; until then the record has to be deleted
    // here.
    if (!p->links.add(record))
    {
        qrvDelete(record);
        return nullptr;
    }
    ++target->inputChangeCounter;
    target->rebuildInputLinkList();
    return record;
}

// Looks the record up by pointer among the port's links, so one that is not there is never
// dereferenced. getInputPort appends the port if it is missing.
void CAudioProcessBase::dropInputLink(CAudioProcessBase* target, uint32_t targetPort,
                                      SAudioLink* record) noexcept
{
    SAudioPort* p = target->getInputPort(int32_t(targetPort));
    if (p == nullptr) return;
    for (int32_t i = 0; i < p->links.count(); ++i)
    {
        if (p->links[i] != record) continue;
        qrvDelete(record);
        p->links.removeAt(i);
        ++target->inputChangeCounter;
        // Needed at once: inputLinkList and firstInputLink may still point at the record just
        // deleted.
        target->rebuildInputLinkList();
        return;
    }
}

// Keeps the link in outputLinks in all cases, then realises it in one of three ways: a record of
// its own, forwarding to the output processes, or a pass-through of port 0.
bool CAudioProcessBase::connectOutput(CAudioProcessBase* target, uint32_t targetPort,
                                      uint32_t sourcePort) noexcept
{
    ++outputWiring;
    // A producer publishing past this node relies on the present wiring, so its redirected targets
    // are dropped before anything changes.
    if (handOnProducer != nullptr) handOnProducer->dropHandOn();
    // The limit applies to nodes with their own output because only they fill the fixed
    // outputRecords array.
    if (ownOutput && outputLinks.count() >= kAudioMaxOutputLinks)
    {
        qrvDeferredLog().postWithContext("output link refused: a node feeds at most 17 links", name);
        return false;
    }
    if (!outputLinks.add(SAudioOutputLink{target, targetPort, sourcePort})) return false;
    const int32_t i = outputLinks.count() - 1;
    if (ownOutput)
    {
        SAudioLink* record = addInputLink(target, int32_t(targetPort), sourcePort);
        if (record == nullptr)
        {
            outputLinks.removeAt(i);
            return false;
        }
        // outputRecords runs parallel to outputLinks: entry i of one belongs to entry i of the
        // other, which disconnectOutput relies on.
        outputRecords[i] = record;
        // The current format goes out immediately, so the target knows the channels without
        // waiting for the next sendOutputFormats.
        CAudioPortFormat::update(record, outputChannels, outputChannelCount, outputSampleRate);
    }
    else if (!outputProcesses.empty())
    {
        for (CAudioProcessBase* process : outputProcesses)
            process->connectOutput(target, targetPort, sourcePort);
    }
    else
    {
        addPassThrough(0, target, targetPort);
    }
    outputLinkCount = int16_t(outputLinks.count());
    outputLinkCountMinusOne = outputLinkCount - 1;
    return true;
}

void CAudioProcessBase::disconnectOutput(CAudioProcessBase* target, uint32_t targetPort,
                                         uint32_t sourcePort) noexcept
{
    ++outputWiring;
    if (handOnProducer != nullptr) handOnProducer->dropHandOn();
    int32_t i = 0;
    // All three values must match and only the first match is removed, so a link that was
    // connected twice needs two calls.
    while (i < outputLinks.count() &&
           !(outputLinks[i].target == target && outputLinks[i].targetPort == targetPort &&
             outputLinks[i].sourcePort == sourcePort))
        ++i;
    if (i == outputLinks.count()) return;
    outputLinks.removeAt(i);
    outputLinkCount = int16_t(outputLinks.count());
    outputLinkCountMinusOne = outputLinkCount - 1;
    if (ownOutput)
    {
        SAudioLink* record = outputRecords[i];
        // Closes the gap so that the records stay in step with outputLinks. Removing link 1 of
        // three moves record 2 to place 1; the dropped record was saved beforehand.
        for (int32_t j = i; j + 1 < kAudioMaxOutputLinks; ++j)
            outputRecords[j] = outputRecords[j + 1];
        outputRecords[kAudioMaxOutputLinks - 1] = nullptr;
        dropInputLink(target, targetPort, record);
    }
    else if (!outputProcesses.empty())
    {
        for (CAudioProcessBase* process : outputProcesses)
            process->disconnectOutput(target, targetPort, sourcePort);
    }
    else
    {
        removePassThrough(0, target, targetPort);
    }
}

void CAudioProcessBase::addPassThrough(int32_t port, CAudioProcessBase* target, uint32_t targetPort) noexcept
{
    SAudioPort* p = getInputPort(port);
    if (p == nullptr) return;
    SAudioLink* record = addInputLink(target, int32_t(targetPort), 0);
    if (record == nullptr) return;
    // If the link cannot be remembered, its record is taken off the target again, since
    // removePassThrough could never find it.
    if (!p->passLinks.add(SAudioPassLink{target, targetPort, record}))
    {
        dropInputLink(target, targetPort, record);
        return;
    }
    // The target receives the port's slots as its channels, with the rate of this node's input.
    CAudioPortFormat::update(record, p->slots, p->slotCount, inputSampleRate);
    rebuildPassList();
}

void CAudioProcessBase::removePassThrough(int32_t port, CAudioProcessBase* target,
                                          uint32_t targetPort) noexcept
{
    SAudioPort* p = nullptr;
    // Searches without getInputPort, so that removing from a port that does not exist does not
    // create it.
    for (SAudioPort* candidate : inputPorts)
        if (candidate->number == port) p = candidate;
    if (p == nullptr) return;
    int32_t j = 0;
    while (j < p->passLinks.count() &&
           !(p->passLinks[j].target == target && p->passLinks[j].targetPort == targetPort))
        ++j;
    if (j == p->passLinks.count()) return;
    dropInputLink(target, targetPort, p->passLinks[j].record);
    p->passLinks.removeAt(j);
    // An additional port left without inputs and without pass-through counts as an input change,
    // which sends the next block through processBlockFull.
    if (p->number != 0 && p->links.empty() && p->passLinks.empty()) ++inputChangeCounter;
    rebuildPassList();
}

// The first output process replaces the default pass-through of port 0, so existing links are
// taken off that port before being connected to the process. Later processes are connected in
// addition.
void CAudioProcessBase::addOutputProcess(CAudioProcessBase* process) noexcept
{
    if (!outputProcesses.add(process)) return;
    const bool first = outputProcesses.count() == 1;
    for (const SAudioOutputLink& link : outputLinks)
    {
        if (first) removePassThrough(0, link.target, link.targetPort);
        process->connectOutput(link.target, link.targetPort, link.sourcePort);
    }
}

void CAudioProcessBase::removeOutputProcess(CAudioProcessBase* process) noexcept
{
    int32_t i = 0;
    while (i < outputProcesses.count() && outputProcesses[i] != process)
        ++i;
    if (i == outputProcesses.count()) return;
    for (const SAudioOutputLink& link : outputLinks)
        process->disconnectOutput(link.target, link.targetPort, link.sourcePort);
    outputProcesses.removeAt(i);
    // Once the last output process is gone, the links would have no source, so the pass-through of
    // port 0 is set up again for each.
    if (outputProcesses.empty())
        for (const SAudioOutputLink& link : outputLinks)
            addPassThrough(0, link.target, link.targetPort);
}

void CAudioProcessBase::disconnect()
{
    while (!outputLinks.empty())
    {
        // Taken by value because disconnectOutput removes the entry from the list. Each round
        // shortens the list by one, which ends the loop.
        const SAudioOutputLink link = outputLinks[0];
        disconnectOutput(link.target, link.targetPort, link.sourcePort);
    }
    // Cleared only after the links, since disconnectOutput forwards to these processes while they
    // are listed.
    outputProcesses.clear();
    for (SAudioPort* port : inputPorts)
    {
        // Catches pass-through links set up directly with addPassThrough, which have no entry in
        // outputLinks. The node's own input links stay; removing them is up to their producers.
        for (const SAudioPassLink& pass : port->passLinks)
            dropInputLink(pass.target, pass.targetPort, pass.record);
        port->passLinks.clear();
    }
    passList.clear();
    passList.add(SAudioPassEntry{nullptr, nullptr, 0, 0, 0});
    passRoutes.clear();
    updateBlockExtras();
}

// Without a definition or a matching allocation, neither values nor mask is touched, so callers
// have to initialise their pointer.
void CAudioProcessBase::bindParam(int32_t allocIndex, CAudioParamStorage** values, uint32_t* mask)
{
    if (definition == nullptr) return;
    auto* node = definition->paramAllocs.find(allocIndex);
    if (node == nullptr) return;
    bindParamAlloc(node->value, values, mask);
}

void CAudioProcessBase::bindParamAlloc(CAudioParamAllocDef* alloc, CAudioParamStorage** values,
                                       uint32_t* mask)
{
    CAudioParamCollector* collector = context != nullptr ? context->collector : nullptr;
    // The key is the node's name, a dot and the parameter's name: node "a" with parameter "b"
    // looks for "a.b".
    CString full = qrvStringConcat(qrvStringConcatC(getName(), "."), alloc->paramName);
    if (collector == nullptr || !collector->isRemapped(full))
    {
        CAudioParamDef* declared =
            definition != nullptr ? dynamic_cast<CAudioParamDef*>(definition->findChild(alloc->paramName))
                                  : nullptr;
        // Subscribing takes a collector and a parameter that is remapped or declared global. The
        // rest read the declared defaults, or the empty storage when nothing is declared, and get
        // no subscription.
        if (declared == nullptr || !declared->info.isGlobal || collector == nullptr)
        {
            localMasks.add(mask);
            *values = declared != nullptr ? &declared->info.defValues : &emptyStorage();
            return;
        }
    }
    CAudioParam* param = collector->getParamRemapped(full);
    if (param == nullptr) return;
    // The collector receives the address of pending, through which a change reaches processBlock.
    // A group or element of -1 stands for all of them.
    SParamSubscription* s =
        collector->subscribe(param, values, &pending, mask, alloc->useAllGroups ? -1 : int32_t(group),
                             alloc->useAllElements ? -1 : int32_t(element));
    if (s == nullptr) return;
    // Pushed onto the front of the node's own chain, which the destructor walks to unsubscribe.
    s->link = subscriptions;
    subscriptions = s;
}

// Takes a complete name and has no fallback to declared defaults: if the collector or the
// parameter is missing, values keeps what it held.
void CAudioProcessBase::bindParamByName(const CString& fullName, CAudioParamStorage** values, uint32_t* mask,
                                        bool allGroups, bool allElements)
{
    CAudioParamCollector* collector = context != nullptr ? context->collector : nullptr;
    if (collector == nullptr) return;
    CAudioParam* param = collector->getParamRemapped(fullName);
    if (param == nullptr) return;
    SParamSubscription* s = collector->subscribe(
        param, values, &pending, mask, allGroups ? -1 : int32_t(group), allElements ? -1 : int32_t(element));
    if (s == nullptr) return;
    s->link = subscriptions;
    subscriptions = s;
}

CError* CAudioProcessBase::addParamFilter(CAudioParamFilterDef* filterDef, const CString& suffix,
                                          CAudioProcessDefBase* def)
{
    (void)def;
    CAudioParamFilter* filter = filterDef->newFilter();
    if (filter == nullptr) return QRV_ERROR(nullptr, getName(), CString("Out of memory."));
    // No dot is inserted here, unlike in bindParamAlloc, so a suffix has to bring its own
    // separator.
    const CString base = suffix.isEmpty() ? getName() : qrvStringConcat(getName(), suffix);
    CStringList sources;
    CStringList destinations;
    for (const CString* n : filterDef->getSourceNames())
        qrvStringListAdd(sources, qrvResolveDottedName(*n, base));
    for (const CString* n : filterDef->getDestinationNames())
        qrvStringListAdd(destinations, qrvResolveDottedName(*n, base));
    CError* error =
        filter->init(filterDef, context != nullptr ? context->collector : nullptr, sources, destinations);
    // The filter is not yet in the list at this point, so the destructor would not delete it; this
    // path has to.
    if (error != nullptr)
    {
        delete filter;
        return QRV_PASS_ERROR(error, getName());
    }
    // Attached only after a successful init, then handed to the list that owns it until the
    // destructor runs.
    filter->attach();
    filters.add(filter);
    return nullptr;
}

// Returns addresses of entries in the port's sources array rather than the channels, so a caller
// sees the current source even after an entry is replaced.
void CAudioProcessBase::findInputChannels(SAudioChannel** results[], const SAudioChannel* const requests[],
                                          int32_t count, int32_t port) noexcept
{
    SAudioPort* p = nullptr;
    for (SAudioPort* candidate : inputPorts)
        if (candidate->number == port) p = candidate;
    for (int32_t r = 0; r < count; ++r)
    {
        results[r] = nullptr;
        if (p == nullptr) continue;
        const SAudioChannel& want = *requests[r];
        if (count == 1)
        {
            for (uint32_t k = 0; k < p->slotCount; ++k)
            {
                if (p->slots[k].group != want.group) continue;
                // Each slot of the group overwrites the result and an exact match stops the
                // search. With channels 0, 1 and 2 in the group, a request for 1 gives slot 1, a
                // request for 7 ends on the last.
                results[r] = &p->sources[k];
                if (p->slots[k].channel == want.channel) break;
            }
        }
        else
        {
            // With several requests only exact matches count; there is no fallback to the group,
            // so a missing channel stays null.
            for (uint32_t k = 0; k < p->slotCount; ++k)
            {
                if (p->slots[k].group == want.group && p->slots[k].channel == want.channel)
                {
                    results[r] = &p->sources[k];
                    break;
                }
            }
        }
    }
}

void CAudioProcessBase::rebuildPublishTargets(SAudioLink* record, SAudioChannel* const* from,
                                              uint32_t count) noexcept
{
    // What storeOutputsByIndex would look up in the link's format for each channel.
    publishCount = count;
    // publishCount must be set before this call, which derives the start from it: two targets
    // occupy entries 30 and 31 of the table.
    SAudioPublishTarget* targets = publishTargetsBegin();
    for (uint32_t i = 0; i < count; ++i)
    {
        // The cast turns a negative number into a very large one, so the single bound check below
        // covers both ends.
        const uint32_t number = uint32_t(outputChannels[i].channel);
        targets[i].from = from != nullptr ? from[i] : &outputChannels[i];
        targets[i].to = number < kAudioMaxChannels ? record->format.index[number] : nullptr;
    }
    // Records what the targets were built from; publishTargetsCurrent compares wiring and version
    // with these values before each use.
    publishRecord = record;
    publishWiring = outputWiring;
    publishVersion = record->format.version;
    publishValid = 1;
}

void CAudioProcessBase::storeOutputsByIndex() noexcept
{
    const int32_t links = outputLinkCount;
    const uint32_t count = outputChannelCount;
    // Nobody takes the buffers, so the node's references are given back here; otherwise they would
    // never return to the pool.
    if (links == 0)
    {
        for (uint32_t c = 0; c < count; ++c)
        {
            SAudioChannel& out = outputChannels[c];
            if (out.buffer != nullptr) qrvAudioBufferRelease(out.buffer);
            out.buffer = nullptr;
        }
        return;
    }
    const uint32_t length = blockLength;
    for (int32_t i = 0; i < links; ++i)
    {
        SAudioLink* record = outputRecords[i];
        if (record != nullptr) record->blockLength = length;
    }
    for (uint32_t c = 0; c < count; ++c)
    {
        SAudioChannel& out = outputChannels[c];
        // The node holds one reference and passes it on. With three links the count rises from 1
        // to 3; if one link lacks the channel it releases its share, leaving 2 for the two
        // targets.
        double* buffer = out.buffer;
        out.buffer = nullptr;
        if (buffer == nullptr) continue;
        // One reference per link; links that cannot take the channel give theirs back.
        qrvAudioBufferRefCount(buffer) += links - 1;
        const uint32_t number = uint32_t(out.channel);
        for (int32_t i = 0; i < links; ++i)
        {
            SAudioLink* record = outputRecords[i];
            SAudioChannel* target =
                record != nullptr && number < kAudioMaxChannels ? record->format.index[number] : nullptr;
            if (target == nullptr)
            {
                qrvAudioBufferRelease(buffer);
                continue;
            }
            // A buffer the target has not consumed is released before being overwritten, or its
            // reference would be lost.
            if (target->buffer != nullptr) qrvAudioBufferRelease(target->buffer);
            target->buffer = buffer;
        }
    }
}

// Has to follow any change of the output channels or rate. Records whose format is unchanged are
// left alone by update, so their targets see no change.
void CAudioProcessBase::sendOutputFormats() noexcept
{
    // The channels may have been renumbered even where no record's format changes.
    publishValid = 0;
    for (int32_t i = 0; i < outputLinkCount; ++i)
        if (outputRecords[i] != nullptr)
            CAudioPortFormat::update(outputRecords[i], outputChannels, outputChannelCount, outputSampleRate);
}

// Needs port 0 to exist. Its at most 16 slots always fit the 32 output channels.
void CAudioProcessBase::passInputFormats() noexcept
{
    outputSampleRate = inputSampleRate;
    outputChannelCount = port0->slotCount;
    for (uint32_t i = 0; i < port0->slotCount; ++i)
    {
        // Resets the whole entry, including the buffer pointer without a release, so this must run
        // while the outputs hold no buffers, as is the case after storeOutputs.
        outputChannels[i] = SAudioChannel{};
        outputChannels[i].channel = port0->slots[i].channel;
        outputChannels[i].group = port0->slots[i].group;
        outputChannels[i].latency = port0->slots[i].latency;
    }
    sendOutputFormats();
}

} // namespace qrv
