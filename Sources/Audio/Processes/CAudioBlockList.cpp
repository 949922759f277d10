#include "Audio/Processes/CAudioBlockList.h"

namespace qrv
{

CAudioBlockList::CAudioBlockList() noexcept
{
    m_entries.add(SEntry{nullptr, nullptr, nullptr});
}

void CAudioBlockList::build(CAudioProcessBase* const* children, int32_t count) noexcept
{
    m_children = children;
    m_childCount = count;
    m_entries.clear();
    m_short = m_entries.setCount(count + 1) ? 0 : 1;
    if (m_short == 0)
    {
        for (int32_t i = 0; i < count; ++i)
            m_entries[i] = SEntry{children[i], nullptr, nullptr};
        m_entries[count] = SEntry{nullptr, nullptr, nullptr};
    }
    m_skipCheck = 2;
}

void CAudioBlockList::check(CAudioProcessBase* owner) noexcept
{
    // After a change the producers publish into the records they were built for at the next
    // block; the children are looked at when that block has run without an update.
    const SAudioProcessContext* context = owner->context;
    if (context != nullptr && context->updates != m_skipUpdates)
    {
        m_skipUpdates = context->updates;
        m_skipCheck = 2;
    }
    if (m_skipCheck != 0 && --m_skipCheck == 0) skipChildren(owner);
}

void CAudioBlockList::skipChildren(CAudioProcessBase* owner) noexcept
{
    for (SEntry* e = m_entries.data(); e->node != nullptr; ++e)
    {
        CAudioProcessBase* node = e->node;
        // A producer past a skipped sibling is not skipped itself, nor does a skipped one produce.
        if (e->list != nullptr || node->handOnProducer != nullptr) continue;
        bool producing = false;
        for (const SEntry* other = m_entries.data(); other->node != nullptr; ++other)
            if (other->list != nullptr && other->node->handOnProducer == node) producing = true;
        if (producing) continue;
        CAudioProcessBase* const* list = node->handOnList();
        if (list == nullptr) continue;
        // Siblings run before what they feed; the owner's own input comes first.
        bool fed = owner->passThroughTo(node);
        for (SEntry* producer = m_entries.data(); !fed && producer != e; ++producer)
            fed = producer->list == nullptr && producer->node->publishThrough(node);
        if (fed) *e = SEntry{node, list, node->handOnRecord()};
    }
}

void CAudioBlockList::unskip(SEntry* entry) noexcept
{
    entry->node->endHandOn(entry->record);
    *entry = SEntry{entry->node, nullptr, nullptr};
    m_skipCheck = 2;
}

void CAudioBlockList::unskipAll() noexcept
{
    if (m_short != 0) return;
    for (SEntry* e = m_entries.data(); e->node != nullptr; ++e)
        if (e->list != nullptr) unskip(e);
    m_skipCheck = 0;
}

bool CAudioBlockList::skips(const CAudioProcessBase* child) const noexcept
{
    if (m_short != 0) return false;
    for (const SEntry* e = m_entries.data(); e->node != nullptr; ++e)
        if (e->node == child) return e->list != nullptr;
    return false;
}

} // namespace qrv
