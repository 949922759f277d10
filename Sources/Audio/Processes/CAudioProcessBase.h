#pragma once
// Base of every node of the audio process graph: input ports with the link records that feed them,
// output links and output format, link delay lines, parameter bindings and filters, and the block
// preparation of the inputs (gathering).
#include <cstdint>

#include "Audio/Filters/CDSPModDelay.h"
#include "Core/CArray.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioBufferPool;
class CAudioEnv;
class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamFilter;
class CAudioParamFilterDef;
class CAudioParamStorage;
class CAudioProcessBase;
class CAudioProcessDefBase;
class CAudioVizCollector;
class CError;
struct SParamSubscription;

constexpr uint32_t kAudioMaxSlots = 16;
constexpr uint32_t kAudioMaxChannels = 32;
constexpr int32_t kAudioMaxOutputLinks = 17;

/// The per-instance record every node keeps; owned by the instance.
struct SAudioProcessContext
{
    CAudioEnv* env = nullptr;
    CAudioBufferPool* pool = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioVizCollector* vizCollector = nullptr;
    /// Counts the updates of the graph's nodes, so that a container can tell a block in which
    /// something may have become skippable (or stopped being so) from a stable one.
    uint32_t updates = 0;
};

/// A channel: in a node's outputs (channel = slot | port << 4), in a link format (channel = slot,
/// count = source port) and in an input port slot (channel = slot or -1 when free, count = sources).
struct SAudioChannel
{
    int32_t channel = 0;
    uint32_t group = 0;
    uint32_t latency = 0;
    int32_t count = 0;
    SAudioChannel* next = nullptr;
    double* buffer = nullptr;
};

/// Gives the channel's buffer, if any, back to the pool and leaves the channel empty.
inline void qrvAudioChannelRelease(SAudioChannel& channel) noexcept
{
    if (channel.buffer != nullptr) qrvAudioBufferRelease(channel.buffer);
    channel.buffer = nullptr;
}

struct SAudioLink;

/// The format part of a link record.
struct CAudioPortFormat
{
    // The fields read every block (count, first channels) come first, next to the record's block
    // length, so that a one-channel link costs one cache line per block.
    /// The input-change counter of the link's target.
    uint32_t* changeCounter = nullptr;
    uint32_t channelCount = 0;
    /// Counts the changes that update stored, so that a producer can tell its cached targets current.
    uint32_t version = 0;
    SAudioChannel channels[kAudioMaxChannels];
    double sampleRate = 1.0;
    /// By channel number (slot | source port << 4); entries of vanished channels keep their value.
    SAudioChannel* index[kAudioMaxChannels] = {};

    /// Stores the channels and rate when they differ from the stored ones and counts a change at the
    /// target. More than 32 channels, or a channel number outside 0..31, is refused with a deferred
    /// log line (the format is left as it was) and gives false, as does an unchanged format.
    static bool update(CAudioPortFormat* format, const SAudioChannel* channels, uint32_t count,
                       double sampleRate) noexcept;
    /// The same for a link record's format.
    static bool update(SAudioLink* record, const SAudioChannel* channels, uint32_t count,
                       double sampleRate) noexcept;
};

struct SAudioLinkDelay;

/// A link record: owned by one input port of the target, written by the producer every block.
struct SAudioLink
{
    uint32_t sourcePort = 0;
    uint32_t blockLength = 0;
    CAudioPortFormat format;
    /// Owned delay lines, one per delayed channel.
    CArray<SAudioLinkDelay*> delays;

    ~SAudioLink();
};

/// A pass-through link of an input port: the port's slots go on to the target's record.
struct SAudioPassLink
{
    CAudioProcessBase* target;
    uint32_t targetPort;
    SAudioLink* record;
};

/// An input port (pooled).
struct SAudioPort
{
    int32_t number = 0;
    // The count and the first sources, which blocks read, share a line.
    uint32_t slotCount = 0;
    uint32_t changeCounter = 0;
    /// Per used slot: the link's channel (one source) or the slot itself (several).
    SAudioChannel* sources[kAudioMaxSlots] = {};
    SAudioChannel slots[kAudioMaxSlots];
    /// Owned link records, in the order they were added.
    CArray<SAudioLink*> links;
    CArray<SAudioPassLink> passLinks;

    SAudioPort() noexcept;
    ~SAudioPort();
};

struct SAudioOutputLink
{
    CAudioProcessBase* target;
    uint32_t targetPort;
    uint32_t sourcePort;
};

/// Entry of the pass-through list: the target record and the port whose slots it receives, with
/// the record's format version its routes were resolved from and how many routes it has.
struct SAudioPassEntry
{
    SAudioLink* record;
    SAudioPort* port;
    uint32_t version;
    uint16_t routeCount;
    /// The entry is the last of its port and the node gives up its inputs right after processBlock:
    /// the buffers move to the target instead of gaining a reference that the node then drops.
    uint8_t moves;
};

/// A pass-through slot resolved: the port's channel source and the target record's channel that
/// takes its buffer.
struct SAudioPassRoute
{
    SAudioChannel* source;
    SAudioChannel* target;
};

/// An output channel of a node and the channel of its one output link record that takes its buffer.
struct SAudioPublishTarget
{
    SAudioChannel* from;
    SAudioChannel* to;
};

/// A flag set to 1 after some seconds of audio.
struct SAudioTimedFlag
{
    double seconds;
    uint8_t* flag;
    SAudioTimedFlag* next;
};

/// A delayed channel of a link record (pooled).
struct SAudioLinkDelay
{
    uint32_t channel = 0;
    uint32_t group = 0;
    SAudioChannel* record = nullptr;
    CDSPModDelay delay;
};

/// Input-combination modes of gather slots.
enum : int32_t
{
    kAudioComboSum = 0,
    kAudioComboAvg = 1,
    kAudioComboMax = 2,
};

/// Base of the graph's nodes. Not an object-tree object; named by its definition and its owner.
///
/// Threads: construction, wiring, disconnection, destruction and processing of one graph run on one
/// thread at a time (the initialising thread at start-up, the audio thread afterwards). No locks;
/// per block no system allocation. The parameter collector sets `pending` and the subscriptions'
/// masks with plain stores while it applies pending changes on the same thread.
class CAudioProcessBase : public CQrvMemAllocator
{
public:
    CAudioProcessBase();
    ~CAudioProcessBase() override;
    CAudioProcessBase(const CAudioProcessBase&) = delete;
    CAudioProcessBase& operator=(const CAudioProcessBase&) = delete;

    virtual CError* init();
    /// Empties every link delay line.
    virtual void reset();
    /// Recomputes settings and output channels (called by runUpdate).
    virtual void update();
    /// Derived nodes: processBlock, work, write outputs, releaseBuffers.
    virtual void process();
    /// Removes every output link, forgets the output processes, removes every pass-through link.
    virtual void disconnect();
    /// Binds parameter values with bindParam.
    virtual void registerParams();

    // Wiring.
    /// The port with that number, appended (16 free slots) when missing; null when out of memory.
    SAudioPort* getInputPort(int32_t number) noexcept;
    /// A new link record on the target's port; null when out of memory.
    static SAudioLink* addInputLink(CAudioProcessBase* target, int32_t port, uint32_t sourcePort) noexcept;
    /// False when refused: the 17 output link records are in use (logged) or memory ran out.
    bool connectOutput(CAudioProcessBase* target, uint32_t targetPort, uint32_t sourcePort) noexcept;
    void disconnectOutput(CAudioProcessBase* target, uint32_t targetPort, uint32_t sourcePort) noexcept;
    void addPassThrough(int32_t port, CAudioProcessBase* target, uint32_t targetPort) noexcept;
    void removePassThrough(int32_t port, CAudioProcessBase* target, uint32_t targetPort) noexcept;
    void addOutputProcess(CAudioProcessBase* process) noexcept;
    void removeOutputProcess(CAudioProcessBase* process) noexcept;

    // Parameters.
    void bindParam(int32_t allocIndex, CAudioParamStorage** values, uint32_t* mask);
    void bindParamAlloc(CAudioParamAllocDef* alloc, CAudioParamStorage** values, uint32_t* mask);
    void bindParamByName(const CString& fullName, CAudioParamStorage** values, uint32_t* mask, bool allGroups,
                         bool allElements);
    CError* addParamFilter(CAudioParamFilterDef* filterDef, const CString& suffix, CAudioProcessDefBase* def);
    /// Each result points at an entry of the port's sources (null when nothing matches). One
    /// request: same channel and group, else the last slot of the same group. Several: each the
    /// first slot with the same channel and group.
    void findInputChannels(SAudioChannel** results[], const SAudioChannel* const requests[], int32_t count,
                           int32_t port) noexcept;

    // Blocks.
    /// First call of every process: block length, format pass, update, delays, gathering, pass-through.
    void processBlock() noexcept;
    /// Last call of every process: drops the node's references to its input buffers.
    void releaseBuffers() noexcept;
    /// releaseBuffers for a composite right after its processBlock: nothing to do when the
    /// pass-through moved every input buffer on.
    void releaseBuffersAfterPass() noexcept
    {
        if ((blockExtras & kBlockPassMovesAll) == 0) releaseBuffers();
    }
    /// The format pass; true when something changed that the node must react to.
    bool updatePortFormats() noexcept;
    void runUpdate() noexcept;
    /// The flag becomes 1 after `seconds` of audio (0 or less: at the next update). Audio thread.
    void addTimedFlag(double seconds, uint8_t* flag) noexcept;
    void updateLinkDelays(bool recreate) noexcept;
    void runLinkDelay(SAudioLinkDelay* record) noexcept;

    // The output side of own-output nodes.
    /// Sends the output channels, count and rate to every output link record.
    void sendOutputFormats() noexcept;
    /// The output takes input port 0's rate and channels (their channel, group and latency) and
    /// sends them on: for nodes whose output has the shape of their input.
    void passInputFormats() noexcept;
    /// Hands the buffer of every output channel (one reference held by the node each) to every
    /// output link record, with the block length; without links the buffers are released. With one
    /// link, through the publish targets.
    void storeOutputs() noexcept;
    /// storeOutputs looking each channel up in every link's format: any number of links.
    void storeOutputsByIndex() noexcept;

    // Hand-on: a parent may skip a node whose block would only pass the buffers of its one link on
    // to one record, the producer publishing straight into that record instead.
    /// What runs in the node's place while it is skipped (null-terminated, possibly empty), or null
    /// when its block does more than hand its one link on now.
    virtual CAudioProcessBase* const* handOnList() noexcept { return nullptr; }
    /// The channel of handOnRecord() that a channel of the one link's buffer goes to (null: none).
    virtual SAudioChannel* handOnTarget(const SAudioChannel* source) const noexcept;
    /// The record the hand-on fills.
    virtual SAudioLink* handOnRecord() const noexcept { return passList[0].record; }
    /// Moves the buffers back from handOnRecord() to the one link, when a parent that had them handed
    /// straight on runs the node after all.
    virtual void takeBackHandOn() noexcept;
    /// Points the publish targets, built on `node`'s one link, through the node's hand-on and sets
    /// node->handOnProducer. False, with nothing changed, when some target would go nowhere.
    bool publishThrough(CAudioProcessBase* node) noexcept;
    /// The same for a composite whose pass-through entry fills `node`'s one link: its routes take
    /// the node's hand-on, the publish record and flag keep it (one such node per composite).
    bool passThroughTo(CAudioProcessBase* node) noexcept;
    /// Undoes publishThrough or passThroughTo: the publish targets or the pass list are built
    /// afresh for the node's own links.
    void dropHandOn() noexcept
    {
        publishValid = 0;
        if (ownOutput == 0) rebuildPassList();
    }
    /// The producer still publishes into `record` past this skipped node and the node has no format
    /// pass or update due.
    bool handOnHolds(const SAudioLink* record) const noexcept
    {
        return handOnProducer->publishValid != 0 && handOnProducer->publishRecord == record &&
               inputChangeCounter == 0 && pending == 0;
    }
    /// Ends the skip: the buffers published into `record` this block come back to the one link and
    /// the producer publishes into that link again.
    void endHandOn(SAudioLink* record) noexcept;

    const CString& getName() const noexcept;

    /// Bits of blockExtras.
    static constexpr uint8_t kBlockDelays = 1;
    static constexpr uint8_t kBlockPass = 2;
    /// With kBlockPass: the routes move every buffer of the node's one input link on, so a composite
    /// has nothing to release after processBlock. Set when the routes are resolved; any rebuild of
    /// the lists clears it until they are resolved again.
    static constexpr uint8_t kBlockPassMovesAll = 4;

    // Fields (read by derived nodes, containers and modules). Those that every node reads every block
    // (processBlock, storeOutputs, releaseBuffers) come first, so that they share few cache lines.
    uint32_t blockLength = 0;
    uint32_t inputChangeCounter = 1;
    uint8_t pending = 0;
    uint8_t ownOutput = 1;
    uint8_t formatChanged = 0;
    uint8_t paramsForced = 0;
    /// At most kAudioMaxOutputLinks; 16 bits leave room for blockExtras in the first cache line.
    int16_t outputLinkCount = 0;
    /// kBlockDelays: link delays are listed, processBlock takes its full path. kBlockPass:
    /// pass-through entries are listed, handed on after the length when nothing else is due. Kept by
    /// the two lists' builders, so that a block need not read their counts.
    uint8_t blockExtras = 0;
    /// The node is a terminal host: a container runs its block through the terminal's own entry
    /// rather than the virtual process (set once, by the terminal).
    uint8_t terminalNode = 0;
    SAudioChannel* gatherList = nullptr;
    /// The first entry of inputLinkList (null without links), here in the first cache line, and
    /// whether more follow: a block of a one-link node reads nothing of the list itself.
    SAudioLink* firstInputLink = nullptr;
    /// Counts the changes of the output links (connectOutput, disconnectOutput).
    uint32_t outputWiring = 0;
    uint8_t moreInputLinks = 0;
    // The pass-through flags fill the first line's last bytes, so that a composite's block finds
    // them there rather than behind the routes' inline storage.
    /// The pool could not hold every route: blocks look each channel up.
    uint8_t passRoutesShort = 0;
    /// The pass list changed: the next block resolves the routes. Not at once, since a port's sources
    /// may still point into a link record that a disconnect has just freed.
    uint8_t passRoutesStale = 0;
    /// Set by composite nodes that call releaseBuffers right after processBlock and read none of
    /// their inputs in between: the last pass-through entry of each port moves its buffers on.
    uint8_t passMoves = 0;
    /// The routes of the pass-through list, entry by entry, kept beside the fields above so that a
    /// block does not walk port, source and target index to find each channel.
    CArray<SAudioPassRoute> passRoutes;
    /// Every link record of every port, null-terminated.
    CArray<SAudioLink*> inputLinkList;
    /// Null-terminated.
    CArray<SAudioLinkDelay*> linkDelayList;
    /// Null-terminated (record null).
    CArray<SAudioPassEntry> passList;
    SAudioLink* outputRecords[kAudioMaxOutputLinks] = {};
    uint32_t outputChannelCount = 0;
    int32_t outputLinkCountMinusOne = -1;
    CAudioBufferPool* bufferPool = nullptr;
    SAudioBufferSlot* slotTable = nullptr;
    const CString* name = nullptr;
    CAudioProcessDefBase* definition = nullptr;
    SAudioProcessContext* context = nullptr;
    uint32_t group = 0;
    uint32_t element = 0;
    CArray<SAudioPort*> inputPorts;
    SAudioPort* port0 = nullptr;
    double inputSampleRate = 1.0;
    int32_t inputLatency = 0;
    /// The definition's input combination, taken when the gather list is built, so that a gathering
    /// block does not read the definition.
    int32_t gatherMode = kAudioComboSum;
    CArray<CAudioProcessBase*> outputProcesses;
    CArray<SAudioOutputLink> outputLinks;
    double outputSampleRate = 44100.0;
    CArray<SAudioChannel*> gatherSources;
    SParamSubscription* subscriptions = nullptr;
    CStringList claimedNames;
    CArray<CAudioParamFilter*> filters;
    CArray<SAudioTimedFlag*> timedFlagChunks;
    SAudioTimedFlag* timedFree = nullptr;
    SAudioTimedFlag* timedHead = nullptr;
    SAudioTimedFlag* timedTail = nullptr;
    CArray<uint32_t*> localMasks;
    SAudioChannel outputChannels[kAudioMaxChannels];
    /// With one output link: where each output buffer goes, looked up when something changed rather
    /// than every block. Kept while the wiring and the record's format are those it was built from
    /// and no output format was sent since. The targets fill the end of the table (the first at
    /// publishTargetsBegin()) and the state comes last, so that a block's few targets, the state and
    /// the first fields of a derived node (a terminal's modules) lie in one run of bytes.
    SAudioPublishTarget publishTargets[kAudioMaxChannels] = {};
    SAudioLink* publishRecord = nullptr;
    uint32_t publishCount = 0;
    uint32_t publishWiring = 0;
    uint32_t publishVersion = 0;
    uint8_t publishValid = 0;
    /// While a parent skips this node: the node whose publish targets point past it. A change of
    /// the node's output wiring drops those targets, so that nothing is published into a record
    /// that went with it.
    CAudioProcessBase* handOnProducer = nullptr;

protected:
    /// processBlock when the block needs more than its length: a first block, a format change, an
    /// update, link delays, gathering or pass-through.
    void processBlockFull() noexcept;
    void rebuildInputLinkList() noexcept;
    static void releaseLinkBuffers(SAudioLink* record) noexcept;
    void rebuildPassList() noexcept;
    /// The publish targets on the record for `count` channels numbered as outputChannels: the buffers
    /// come from `from` (null: from outputChannels).
    void rebuildPublishTargets(SAudioLink* record, SAudioChannel* const* from, uint32_t count) noexcept;
    /// The first of the publishCount targets at the end of publishTargets.
    SAudioPublishTarget* publishTargetsBegin() noexcept { return publishTargets + (kAudioMaxChannels - publishCount); }
    /// The publish targets were built for the current wiring and the record's current format.
    bool publishTargetsCurrent() const noexcept
    {
        // The wiring first: a record dropped by a disconnect is not read.
        return publishValid != 0 && publishWiring == outputWiring &&
               publishVersion == publishRecord->format.version;
    }
    /// Hands each target's buffer on to its channel of the publish record, with the block length.
    void publishToTargets() noexcept;
    /// Looks up the pass-through routes of every entry of the pass-through list.
    void resolvePassRoutes() noexcept;
    /// The resolved routes move the buffer of every channel of the one input link.
    bool passMovesEverything() const noexcept;
    /// A block of the node would only move its one link's buffers to `child`'s port-0 record
    /// through its one pass-through entry: no format pass, update, delay or gathering due.
    bool handsOnlyTo(const CAudioProcessBase* child) const noexcept;
    /// blockExtras from the counts of the link delay and pass-through lists.
    void updateBlockExtras() noexcept
    {
        blockExtras =
            uint8_t((linkDelayList.count() > 1 ? kBlockDelays : 0) | (passList.count() > 1 ? kBlockPass : 0));
    }
    /// Destroys the record when it is among the port's links; counts a change at the target.
    static void dropInputLink(CAudioProcessBase* target, uint32_t targetPort, SAudioLink* record) noexcept;
    int32_t comboMode() const noexcept;
    void gatherSlot(SAudioChannel* slot, SAudioChannel* const* sources, int32_t n, int32_t mode) noexcept;
    /// Hands the slots of pass-through ports on to their target records.
    void passThrough() noexcept;
    /// passThrough through the ports and the targets' indexes rather than the routes, from entry e on.
    void passThroughByIndex(const SAudioPassEntry* e) noexcept;
};

// Run every block by every node: kept in line with the callers.

inline void CAudioProcessBase::processBlock() noexcept
{
    // Most blocks of most nodes only take the length of their first link; a composite's also hand
    // its pass-through ports on, here rather than through the full path.
    SAudioLink* first = firstInputLink;
    const uint8_t extras = blockExtras;
    if (first == nullptr || inputChangeCounter != 0 || pending != 0 || (extras & kBlockDelays) != 0 ||
        gatherList != nullptr) [[unlikely]]
    {
        processBlockFull();
        return;
    }
    blockLength = first->blockLength;
    if (extras != 0) passThrough();
}

inline void CAudioProcessBase::releaseBuffers() noexcept
{
    for (SAudioChannel* slot = gatherList; slot != nullptr; slot = slot->next)
        qrvAudioChannelRelease(*slot);
    SAudioLink* first = firstInputLink;
    if (first == nullptr) return;
    releaseLinkBuffers(first);
    if (moreInputLinks != 0) [[unlikely]]
        for (SAudioLink* const* r = inputLinkList.data() + 1; *r != nullptr; ++r)
            releaseLinkBuffers(*r);
}

inline void CAudioProcessBase::releaseLinkBuffers(SAudioLink* record) noexcept
{
    CAudioPortFormat& format = record->format;
    for (uint32_t c = 0; c < format.channelCount; ++c)
        qrvAudioChannelRelease(format.channels[c]);
}

inline void CAudioProcessBase::publishToTargets() noexcept
{
    publishRecord->blockLength = blockLength;
    for (const SAudioPublishTarget* t = publishTargetsBegin(); t != publishTargets + kAudioMaxChannels; ++t)
    {
        const SAudioPublishTarget& p = *t;
        double* buffer = p.from->buffer;
        p.from->buffer = nullptr;
        if (buffer == nullptr) continue;
        if (p.to == nullptr)
        {
            qrvAudioBufferRelease(buffer);
            continue;
        }
        if (p.to->buffer != nullptr) qrvAudioBufferRelease(p.to->buffer);
        p.to->buffer = buffer;
    }
}

inline void CAudioProcessBase::storeOutputs() noexcept
{
    if (!publishTargetsCurrent()) [[unlikely]]
    {
        SAudioLink* record = outputRecords[0];
        if (outputLinkCount != 1 || record == nullptr)
        {
            storeOutputsByIndex();
            return;
        }
        rebuildPublishTargets(record, nullptr, outputChannelCount);
    }
    publishToTargets();
}

} // namespace qrv
