#pragma once
// What a composite's block runs: its children in order, each child whose block would only hand its one
// link on skipped while a sibling producer (or the composite's own pass-through) writes past it.
#include <cstdint>

#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Core/CArray.h"

namespace qrv
{

/// The run order of a composite's children, with the skips of the children that only hand on.
///
/// Threads: the thread that runs the owner's blocks; no allocation outside build.
class CAudioBlockList
{
public:
    CAudioBlockList() noexcept;

    /// Lists the children afresh with nothing skipped; they are looked at for skips after their
    /// second block (new children build theirs in the first). `children` must stay valid until the
    /// next build: without room for the list the blocks run it instead.
    void build(CAudioProcessBase* const* children, int32_t count) noexcept;
    /// One block of every child; `owner` has handed its input on already.
    void run(CAudioProcessBase* owner) noexcept;
    /// Runs every skipped child again: the rewiring that follows may drop the records skips rely on.
    void unskipAll() noexcept;
    /// The child is skipped: a sibling publishes past it and a block runs its hand-on list instead.
    bool skips(const CAudioProcessBase* child) const noexcept;

private:
    /// A child of the run order, or with `list` set a child skipped through its hand-on (its producer
    /// publishes into `record`) and what runs in its place.
    struct SEntry
    {
        CAudioProcessBase* node;
        CAudioProcessBase* const* list;
        SAudioLink* record;
    };

    /// Counts down to the next look for children to skip.
    void check(CAudioProcessBase* owner) noexcept;
    void skipChildren(CAudioProcessBase* owner) noexcept;
    void unskip(SEntry* entry) noexcept;

    /// Null-terminated (node null).
    CArray<SEntry> m_entries;
    CAudioProcessBase* const* m_children = nullptr;
    int32_t m_childCount = 0;
    /// The context's update count when the children were last looked at: an update since may have
    /// made one skippable.
    uint32_t m_skipUpdates = 0;
    /// The order or a skipped child changed: blocks to run before the children are looked at for
    /// skips (0: none due).
    uint8_t m_skipCheck = 0;
    /// The list could not be built: blocks run the children as given, nothing is skipped.
    uint8_t m_short = 0;
};

inline void CAudioBlockList::run(CAudioProcessBase* owner) noexcept
{
    if (m_short != 0) [[unlikely]]
    {
        for (int32_t i = 0; i < m_childCount; ++i)
            qrvRunChildBlock(m_children[i]);
        return;
    }
    for (SEntry* e = m_entries.data(); e->node != nullptr; ++e)
    {
        CAudioProcessBase* p = e->node;
        if (e->list != nullptr)
        {
            // A skipped child runs again once its producer stopped publishing past it or it has a
            // format pass or an update due.
            if (p->handOnHolds(e->record)) [[likely]]
            {
                qrvRunChildList(e->list);
                continue;
            }
            unskip(e);
        }
        qrvPrefetchNextChild(e[1].node);
        // Terminals, most of a graph's nodes, run in line here.
        qrvRunChildBlock(p);
    }
    const SAudioProcessContext* context = owner->context;
    if (m_skipCheck != 0 || (context != nullptr && context->updates != m_skipUpdates)) [[unlikely]]
        check(owner);
}

} // namespace qrv
