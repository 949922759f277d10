#pragma once
// The process container ("audio:process-def" processes): a group of child processes run as one graph
// node, wired from link definitions, link states and bypass states.
#include <cstdint>

#include "Audio/Processes/CAudioBlockList.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessLinkDefs.h"
#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

struct SProcessEntry;

/// One link that the current build asked for, kept in the list of its destination.
struct SProcessLinkRecord
{
    /// Null: the container's input.
    SProcessEntry* source;
    uint32_t sourcePort;
    uint32_t destPort;
    /// How often this build asked for the link, and how often the build before did.
    uint32_t count;
    uint32_t prevCount;
};

/// One child of a container.
struct SProcessEntry
{
    CString fullName;
    uint8_t active = 1;
    /// A junction ("audio:modNode"): links run through it, it never gets a process.
    uint8_t node = 0;
    /// Set while the entry holds references but its process could not be made: its links stay
    /// unconnected and it is not run until its references drop to 0.
    uint8_t failed = 0;
    CAudioProcessDefBase* definition = nullptr;
    CAudioProcessBase* process = nullptr;
    CArray<SProcessLinkRecord> inputLinks;
    uint32_t sortIndex = 0;
    /// Connected link records that refer to the entry (as source or destination).
    uint32_t refCount = 0;
};

/// Runs its children as one node. Made by `CAudioProcessDef::newProcess`; composite (no output of
/// its own): links from its input become pass-through links to the children, and the children that
/// feed its output are its output processes.
///
/// Threads: one at a time, the thread that runs the instance's blocks. Rebuilds, creation and
/// destruction of children happen there inside `update`; memory comes from the framework's pools.
class CAudioProcess : public CAudioProcessBase
{
public:
    CAudioProcess() noexcept;
    ~CAudioProcess() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void disconnect() override;

    CError* addProcess(CAudioProcessDefBase* definition, const CString& name);
    /// Marks the child inactive; the next rebuild drops its links and its entry.
    void removeProcess(const CString& name);

    /// Entries in the order they were added.
    const CArray<SProcessEntry*>& getEntries() const noexcept { return m_entries; }
    SProcessEntry* findEntry(const CString& name) const noexcept;
    const CArray<SProcessLinkRecord>& getOutputLinkRecords() const noexcept { return m_outputLinks; }
    /// The run order of the last rebuild.
    const CArray<CAudioProcessBase*>& getSequence() const noexcept { return m_sequence; }
    /// The one child when a block would only hand the buffers of the container's one link on to it
    /// and run it: no format pass or update due, no delay or gathering, one pass entry to the child's
    /// port 0 whose current routes move every buffer. Else null. The parent may then skip the
    /// container while its inputChangeCounter and pending stay 0.
    CAudioProcessBase* handOnChild() const noexcept;
    /// The one child of handOnChild, so that the parent runs it in the container's place.
    CAudioProcessBase* const* handOnList() noexcept override;
    /// The child is skipped: a sibling publishes past it and a block runs its hand-on list instead.
    bool skips(const CAudioProcessBase* child) const noexcept { return m_blocks.skips(child); }

private:
    struct SLinkState
    {
        SAudioLinkStateHolder holder;
        CAudioProcessLinkStateDef* definition;
        uint32_t changeMask;
    };
    struct SBypassState
    {
        SAudioBypassStateHolder holder;
        CAudioProcessBypassStateDef* definition;
        uint32_t changeMask;
        uint32_t andChangeMask;
    };

    void rebuild();
    void buildLinks();
    void cutUnreachableInputs();
    void applyLinks(SProcessEntry* dest);
    void removeInactiveEntries();
    void buildSequence();

    bool isBypassed(const SProcessEntry* entry) const;
    bool isBypassStateActive(int32_t id) const;
    SProcessEntry* findLinkEnd(const CString& name) const;
    static void addRecord(CArray<SProcessLinkRecord>& list, SProcessEntry* source, uint32_t sourcePort,
                          uint32_t destPort);
    void linkThrough(SProcessEntry* node, SProcessEntry* dest, uint32_t destPort, int depth);
    CArray<SProcessLinkRecord>& linksOf(SProcessEntry* dest) noexcept
    {
        return dest != nullptr ? dest->inputLinks : m_outputLinks;
    }
    CAudioProcessBase* processOf(SProcessEntry* entry) noexcept
    {
        return entry != nullptr ? entry->process : this;
    }
    void acquire(SProcessEntry* entry);
    void release(SProcessEntry* entry);
    static void destroyEntry(SProcessEntry* entry) noexcept;

    CArray<SProcessLinkRecord> m_outputLinks;
    CTreeMap<CString, SProcessEntry*> m_entryMap;
    CArray<SProcessEntry*> m_entries;
    CArray<SLinkState*> m_linkStates;
    CArray<SBypassState*> m_bypassStates;
    CTreeMap<int32_t, SBypassState*> m_bypassMap;
    int32_t m_removedCount = 0;
    uint8_t m_rebuildNeeded = 1;
    /// References of the container's output (its entry in the reference set).
    uint32_t m_outputRefCount = 0;
    CArray<CAudioProcessBase*> m_sequence;
    /// Connected children that a cycle keeps out of the sequence; their inputs are released per block.
    CArray<CAudioProcessBase*> m_idle;
    /// The sequence as a block runs it.
    CAudioBlockList m_blocks;
    /// What handOnList gives: the one child, null-terminated.
    CAudioProcessBase* m_handOn[2] = {};
};

} // namespace qrv
