#pragma once
// The terminal host: the graph node that runs DSP modules, one per slot of its input port 0 or one for
// all slots, with smooth crossfades between a module and a freshly configured one.
#include <cstdint>

#include "Audio/Processes/CAudioModule.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Core/CArray.h"

namespace qrv
{

class CAudioParamStorage;

/// Flags of a terminal's parameter binding.
enum : uint32_t
{
    kTerminalParamSmooth = 1,
    kTerminalParamAllGroups = 2,
};

/// f64 sine-recurrence ramp: after n steps y = 0.5 cos(n pi / N).
struct SCrossfadeRamp
{
    double y;
    double previous;
    double k;
};

/// One module position of a host.
struct STerminalModuleEntry
{
    CAudioModule* current = nullptr;
    /// Faded out while a crossfade runs.
    CAudioModule* outgoing = nullptr;
    uint8_t crossfading = 0;
    /// Set by the node's timed flag when the crossfade has run its course.
    uint8_t crossfadeDone = 0;
    uint8_t updateWaiting = 0;
    /// The incoming module's design has not arrived: the outgoing one plays alone.
    uint8_t waitingDesign = 0;
    int32_t delayLeft = 0;
    int32_t fadeLeft = 0;
    CArray<SCrossfadeRamp> ramps;
};

/// Hosts DSP modules; abstract (`newModule`). Made by a module definition's `newProcess`, bound by
/// `init` where the graph is built; `update`, `process` and `reset` run on the audio thread.
/// Owns its entries, both modules of each, the spare modules and all its arrays; module output
/// buffers are pooled and reference-counted.
class CAudioProcessTerminalBase : public CAudioProcessBase
{
public:
    CAudioProcessTerminalBase() noexcept { terminalNode = 1; }
    ~CAudioProcessTerminalBase() override;

    CError* init() override;
    void reset() override;
    void update() override;
    /// Final: containers call runBlock directly for nodes marked terminalNode.
    void process() final;
    /// process in line with the caller: the cases of one module and of two here, the rest out of
    /// line.
    void runBlock();
    /// Asks for the cache lines that runBlock reads first; a container calls it for the next child
    /// while the current one runs, so that a long chain does not wait on each node in turn.
    void prefetchBlock() const noexcept
    {
        __builtin_prefetch(this);
        // The last targets, the publish state and the fields below: two or three lines.
        __builtin_prefetch(&publishTargets[kAudioMaxChannels - 2]);
        __builtin_prefetch(&m_firstInput);
        if (const CAudioModule* m = m_soleModule)
        {
            __builtin_prefetch(m);
            __builtin_prefetch(&m->outputs[0]);
        }
        if (const CAudioModule* m = m_pairModule)
        {
            __builtin_prefetch(m);
            __builtin_prefetch(&m->outputs[0]);
        }
        if (const SAudioLink* in = firstInputLink) __builtin_prefetch(in);
        if (SAudioChannel** source = m_firstInput) __builtin_prefetch(source);
    }

    /// A new zero-initialised module.
    virtual CAudioModule* newModule() = 0;

    /// One binding per parameter allocation, in ascending index order; modules look their storages up
    /// here (CAudioModule::regModuleParam).
    const CArray<SAudioModuleParamBinding>& getParamBindings() const noexcept { return m_params; }

    const CArray<STerminalModuleEntry*>& getModuleEntries() const noexcept { return m_entries; }
    const CArray<CAudioModule*>& getSpareModules() const noexcept { return m_spares; }
    int32_t getCrossfadeLength() const noexcept { return m_crossfadeLength; }
    int32_t getHighestAllocIndex() const noexcept { return m_highestAllocIndex; }

    /// A module's output latency changed outside an update (audio thread): the output format is sent
    /// again at the next block.
    void requestOutputRefresh() noexcept;

private:
    void layOutModules(CArray<CAudioModule*>& fresh);
    CAudioModule* takeModule();
    bool startCrossfade(STerminalModuleEntry* entry);
    void startFade(STerminalModuleEntry* entry);
    void endCrossfade(STerminalModuleEntry* entry);
    void mixCrossfade(STerminalModuleEntry* entry);
    void publishOutputs() noexcept;
    /// Drops the node's reference to an input's buffer before releaseBuffers, which skips it then.
    static void releaseEarly(SAudioChannel** input) noexcept
    {
        if (SAudioChannel* source = *input) qrvAudioChannelRelease(*source);
    }
    /// process with a run list of several modules or crossfades.
    void runModules();
    /// publishOutputs through the node's output channels and storeOutputs: any number of links.
    [[gnu::noinline]] void publishAllOutputs();
    void refreshOutputFormat();
    void rebuildOutputPointers();
    void rebuildRunList();
    /// m_soleModule and m_pairModule from the run list and the crossfades.
    void updateSoleModule() noexcept;
    void runModuleUpdate(CAudioModule* module, bool all);
    void setDefaultOutputs(CAudioModule* module);
    void retire(CAudioModule* module);
    void cancelTimedFlags() noexcept;
    void destroyEntry(STerminalModuleEntry* entry) noexcept;

    // What every block reads comes first, right after the base's publish state and its last
    // targets: the flags (in the base's tail padding), the sole module, the pair and the early input.
    // The arrays that hold inline storage come after them. The publish targets (from the module
    // output channels, in the order of m_outputPointers) are the base's.
    /// The pair's class has a joint pass (CAudioModule::hasPairForm).
    uint8_t m_pairJoint = 0;
    /// Some module output channels did not fit the node's table of 32.
    uint8_t m_outputsRefused = 0;
    /// The first module of the run list when it holds one or two and nothing crossfades; else null
    /// (update, reset).
    CAudioModule* m_soleModule = nullptr;
    /// With m_soleModule, the second module of a run list of two; else null.
    CAudioModule* m_pairModule = nullptr;
    /// The first module's input when the second of the pair does not read it: it goes back to the
    /// pool before the second runs, whose output then reuses a buffer still in cache. Else null.
    SAudioChannel** m_earlyInput = nullptr;
    /// The first module's first input (its entry of the port's sources), for prefetchBlock; else null.
    SAudioChannel** m_firstInput = nullptr;
    /// Null-terminated.
    CArray<CAudioModule*> m_runList;
    CArray<STerminalModuleEntry*> m_crossfading;
    SAudioChannel* m_outputPointers[kAudioMaxChannels] = {};
    uint32_t m_outputPointerCount = 0;
    uint8_t m_outputsChanged = 0;
    uint8_t m_outputPointersStale = 0;
    uint8_t m_runListStale = 0;
    CArray<STerminalModuleEntry*> m_entries;
    CArray<CAudioModule*> m_spares;
    int32_t m_crossfadeLength = 0;
    double m_crossfadeTime = 0.0001;
    int32_t m_highestAllocIndex = -1;
    uint8_t m_refreshFlag = 0;
    CArray<SAudioModuleParamBinding> m_params;
};

inline void CAudioProcessTerminalBase::publishOutputs() noexcept
{
    // A chain's usual case: each module buffer goes straight to its place in the one link record,
    // through targets looked up when something changed rather than every block. While the wiring is
    // the one they were built for, the record is the node's one link and no channel was refused.
    if (!publishTargetsCurrent()) [[unlikely]]
    {
        SAudioLink* record = outputRecords[0];
        if (outputLinkCount != 1 || m_outputsRefused != 0 || record == nullptr)
        {
            publishAllOutputs();
            return;
        }
        rebuildPublishTargets(record, m_outputPointers,
                              m_outputPointerCount < outputChannelCount ? m_outputPointerCount
                                                                        : outputChannelCount);
    }
    publishToTargets();
}

inline void CAudioProcessTerminalBase::runBlock()
{
    processBlock();
    if (CAudioModule* m = m_soleModule) [[likely]]
    {
        const uint32_t length = blockLength;
        m->blockLength = length;
        if (CAudioModule* b = m_pairModule)
        {
            // Two modules, mostly the two channels of a stereo chain: without a joint pass there is
            // nothing to ask, so each runs straight away.
            b->blockLength = length;
            if (m_pairJoint == 0 || !m->processPair(*b))
            {
                m->process();
                if (SAudioChannel** early = m_earlyInput) releaseEarly(early);
                b->process();
            }
        }
        else
            m->process();
        publishOutputs();
        releaseBuffers();
        return;
    }
    runModules();
}

/// One block of a container's child: a terminal in line (runBlock), any other node through its
/// process.
inline void qrvRunChildBlock(CAudioProcessBase* child)
{
    if (child->terminalNode != 0)
        static_cast<CAudioProcessTerminalBase*>(child)->runBlock();
    else
        child->process();
}

/// Asks for the cache lines of the child that runs next, when it is a terminal, while this one runs.
inline void qrvPrefetchNextChild(CAudioProcessBase* next)
{
    if (next != nullptr && next->terminalNode != 0)
        static_cast<CAudioProcessTerminalBase*>(next)->prefetchBlock();
}

/// One block of each child of a null-terminated run list, asking for the next terminal's cache
/// lines while the current child runs.
inline void qrvRunChildList(CAudioProcessBase* const* children)
{
    for (CAudioProcessBase* const* p = children; *p != nullptr; ++p)
    {
        qrvPrefetchNextChild(p[1]);
        qrvRunChildBlock(*p);
    }
}

/// The host of one module class.
template <class TModule> class CAudioProcessTerminal : public CAudioProcessTerminalBase
{
public:
    CAudioModule* newModule() override { return new TModule(); }
};

} // namespace qrv
