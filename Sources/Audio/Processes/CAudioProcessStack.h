#pragma once
// Process stacks: copies of a definition's own process per channel group (or per channel), in
// layers chained in series.
#include <cstdint>

#include "Audio/Processes/CAudioProcessBase.h"
#include "Core/CArray.h"

namespace qrv
{

class CAudioParamStorage;

/// The slots of one group on one input port of the container.
struct SStackPortRoute
{
    int32_t portNumber = 0;
    SAudioPort* port = nullptr;
    int32_t slots[kAudioMaxSlots] = {};
    int32_t slotCount = 0;
    uint8_t seen = 0;
};

/// The copies of one channel group, by layer; copy j of every layer forms one chain.
struct SStackGroup : public CQrvMemAllocator
{
    uint32_t group = 0;
    CArray<SStackPortRoute> routes;
    /// Per slot number, its copy index (-1: none).
    int32_t channelCopy[kAudioMaxSlots] = {};
    int32_t channelCount = 0;
    int32_t channelRefs[kAudioMaxSlots] = {};
    /// Per copy index, its slot number (channel stacks).
    int32_t copyChannel[kAudioMaxSlots] = {};
    int32_t copiesPerLayer = 0;
    /// layers[k] holds copiesPerLayer processes; an entry is null where a copy could not be made.
    CArray<CArray<CAudioProcessBase*>*> layers;
};

/// Made by createProcess for a definition with "is-stacked": a stack of copies per channel group at
/// input port 0, `stack-param` layers deep, one copy per layer or (with "is-channel-stack") one per
/// channel. The last layer's copies are the container's output processes; the container hands its
/// input buffers to the first layer by reference.
///
/// Threads: init where the graph is built; update, process, reset and every rebuild on the thread
/// that runs the blocks, with memory from the pools.
class CAudioProcessStack : public CAudioProcessBase
{
public:
    /// Layers above this are not built.
    static constexpr int32_t kMaxLayers = 64;

    CAudioProcessStack() noexcept;
    ~CAudioProcessStack() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void disconnect() override;

    const CArray<SStackGroup*>& getGroups() const noexcept { return m_groups; }
    /// Null-terminated.
    const CArray<CAudioProcessBase*>& getRunList() const noexcept { return m_runList; }
    /// What a block runs, null-terminated: the run list with each skipped copy's child in its place.
    const CArray<CAudioProcessBase*>& getBlockList() const noexcept { return m_blockList; }

private:
    /// A slot of the container's input handed to a first-layer copy: the port's source entry and
    /// the record's channel that takes its buffer, looked up while the record's format had `version`.
    /// A copy that only hands its input to one child is skipped: the route then writes into that
    /// child's record, `skipped` names the copy and `home` keeps the copy's own record.
    struct SInputRoute
    {
        SAudioLink* record;
        SAudioChannel* const* source;
        int32_t slot;
        uint32_t version;
        SAudioChannel* target;
        CAudioProcessBase* skipped;
        SAudioLink* home;
    };
    struct SWire
    {
        CAudioProcessBase* target;
        int32_t port;
        SAudioLink* record;
    };

    void unwire();
    void wire();
    void updateRoutes(SStackGroup* stack);
    void updateLayers(SStackGroup* stack);
    void addCopyColumn(SStackGroup* stack);
    void removeCopyColumn(SStackGroup* stack, int32_t copy);
    CAudioProcessBase* makeCopy(SStackGroup* stack, int32_t layer);
    /// Skips every first-layer copy whose block would only hand its input to its one child.
    void skipCopies() noexcept;
    /// Routes the routes from `from` on that skip `copy` to its own record again and runs the copy.
    void unskipCopy(SInputRoute* from) noexcept;
    void destroyGroup(SStackGroup* stack);
    /// The working processes of column j, input first.
    int32_t column(SStackGroup* stack, int32_t j, CAudioProcessBase** out) const noexcept;

    CAudioParamStorage* m_layerValues = nullptr;
    uint32_t m_layerMask = 0;
    CArray<SStackGroup*> m_groups;
    CArray<CAudioProcessBase*> m_runList;
    CArray<CAudioProcessBase*> m_blockList;
    /// The wiring or a skipped copy changed: the end of the next block looks for copies to skip.
    uint8_t m_skipCheck = 0;
    /// Null-terminated (record null).
    CArray<SInputRoute> m_inputRoutes;
    /// Link records this container made on its copies.
    CArray<SWire> m_wires;
    /// Chain connections and output processes made by wire().
    CArray<CAudioProcessBase*> m_outputs;
    CArray<CAudioProcessBase*> m_chainLinks;
};

/// The maker createProcess calls for "is-stacked".
CAudioProcessBase* qrvMakeStackProcess();

} // namespace qrv
