#include "Audio/CAudioParamCollector.h"

#include <algorithm>
#include <utility>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamRegistryBase.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioThreadMark.h"
#include "Core/CClassRecord.h"
#include "Core/CLog.h"

namespace qrv
{

namespace
{
constexpr int32_t kSubscriptionBlock = 256;
} // namespace

CAudioParamCollector::CAudioParamCollector()
{
    // Out of memory here only leaves the audio thread to mark its changes instead.
    (void)m_reserve.grow(kDefaultNodeReserve);
}

CAudioParamCollector::~CAudioParamCollector()
{
    stopStoreWriter();
    for (int32_t i = m_shared.count() - 1; i >= 0; --i)
        qrvDelete(m_shared[i]);
    m_shared.clear();
    m_remaps.clear();
    if (m_queued != nullptr) qrvDelete(m_queued);
    m_queued = nullptr;
    if (m_spareQueued != nullptr) qrvDelete(m_spareQueued);
    m_spareQueued = nullptr;
    for (SParamSubscription* block : m_subscriptionBlocks)
        qrvMemFree(block);
    m_subscriptionBlocks.clear();
    m_registryOrder.clear();
    m_registriesByLength.clear();
    for (auto& node : m_params)
    {
        bool adopted = false;
        for (CAudioParam* p : m_adopted)
            adopted = adopted || p == node.value;
        if (!adopted) qrvDelete(node.value);
    }
    m_params.clear();
    if (m_pending != &m_audioList) qrvDelete(m_pending);
    m_pending = nullptr;
    m_audioList.clear();
}

CObject* CAudioParamCollector::createParamCollector()
{
    return qrvCreateObject<CAudioParamCollector>();
}

CError* CAudioParamCollector::init()
{
    if (CError* e = CObject::init()) return QRV_PASS_ERROR(e, getFullName());
    CAudioEnv* env = nullptr;
    if (CError* e = findObjectByAttr<CAudioEnv>(&env, CString("env"), true))
        return QRV_PASS_ERROR(e, getFullName());
    m_env = env;
    m_bound = false;
    m_batchDepth = 0;
    m_lockDepth = 0;
    startStoreWriter();
    return nullptr;
}

// --- Parameters and registries ------------------------------------------------------------------

CAudioParam* CAudioParamCollector::getParam(const CString& name)
{
    CAudioMutexGuard hold(m_mutex);
    auto* node = m_params.findOrInsert(name);
    if (node == nullptr) return nullptr;
    if (node->value == nullptr)
    {
        node->value = qrvNew<CAudioParam>();
        if (node->value == nullptr)
        {
            m_params.remove(node);
            return nullptr;
        }
    }
    CAudioParam* param = node->value;
    if (param->getOwner() != nullptr) return param;
    param->setOwner(this, &node->key);
    if (m_bound) offerToRegistries(param);
    return param;
}

CAudioParam* CAudioParamCollector::findParam(const CString& name)
{
    CAudioMutexGuard hold(m_mutex);
    auto* node = m_params.find(name);
    return node != nullptr ? node->value : nullptr;
}

void CAudioParamCollector::adoptParam(CAudioParam* param, const CString& name)
{
    if (param == nullptr || param->getOwner() != nullptr) return;
    CAudioMutexGuard hold(m_mutex);
    auto* node = m_params.findOrInsert(name);
    if (node == nullptr || node->value != nullptr || !m_adopted.add(param)) return;
    node->value = param;
    param->setOwner(this, &node->key);
    if (m_bound) offerToRegistries(param);
}

void CAudioParamCollector::offerToRegistries(CAudioParam* param)
{
    for (CAudioParamRegistryBase* registry : m_registryOrder)
        if (registry->isEnumerated() && registry->claimParam(param)) return;
    for (CAudioParamRegistryBase* registry : m_registryOrder)
        if (!registry->isEnumerated()) registry->claimParam(param);
}

void CAudioParamCollector::rebuildRegistryOrder()
{
    m_registryOrder.clear();
    CArray<CArray<CAudioParamRegistryBase*>*> lengths;
    for (auto& node : m_registriesByLength)
        lengths.add(&node.value);
    for (int32_t i = lengths.count() - 1; i >= 0; --i)
        for (CAudioParamRegistryBase* registry : *lengths[i])
            m_registryOrder.add(registry);
}

void CAudioParamCollector::addRegistry(CAudioParamRegistryBase* registry)
{
    if (registry == nullptr) return;
    CAudioMutexGuard hold(m_mutex);
    auto* node = m_registriesByLength.findOrInsert(registry->getHierarchyPrefix().length());
    if (node == nullptr) return;
    node->value.add(registry);
    rebuildRegistryOrder();
}

void CAudioParamCollector::removeRegistry(CAudioParamRegistryBase* registry)
{
    CAudioMutexGuard hold(m_mutex);
    for (auto& node : m_registriesByLength)
    {
        CArray<CAudioParamRegistryBase*>& list = node.value;
        for (int32_t i = 0; i < list.count(); ++i)
            if (list[i] == registry)
            {
                list.removeAt(i);
                if (list.empty()) m_registriesByLength.remove(node.key);
                rebuildRegistryOrder();
                return;
            }
    }
}

CAudioParamRegistryBase* CAudioParamCollector::findRegistryByName(const CString& fullName)
{
    CAudioMutexGuard hold(m_mutex);
    for (CAudioParamRegistryBase* registry : m_registryOrder)
        if (qrvStringCompare(registry->getFullName(), fullName) == 0) return registry;
    return nullptr;
}

void CAudioParamCollector::getRegistryOrder(CArray<CAudioParamRegistryBase*>& out)
{
    CAudioMutexGuard hold(m_mutex);
    out = m_registryOrder;
}

void CAudioParamCollector::bindRegistries()
{
    CArray<CAudioParamRegistryBase*> order;
    {
        CAudioMutexGuard hold(m_mutex);
        if (m_bound) return;
        m_bound = true;
        for (auto& node : m_params)
            offerToRegistries(node.value);
        order = m_registryOrder;
    }
    // A registry's mutex comes before ours, so start them without holding it.
    for (CAudioParamRegistryBase* registry : order)
        registry->startUp();
}

// --- Remapping ----------------------------------------------------------------------------------

const CString* CAudioParamCollector::remapTarget(const CString& name) const
{
    const auto* node = m_remaps.find(name);
    return node != nullptr ? &node->value.target : nullptr;
}

CAudioParam* CAudioParamCollector::getParamRemapped(const CString& name)
{
    // Follow at most as many steps as there are entries: a chain still going after that loops.
    const CString* current = &name;
    for (int32_t steps = 0; steps <= m_remaps.count(); ++steps)
    {
        const CString* target = remapTarget(*current);
        if (target == nullptr) return getParam(*current);
        current = target;
    }
    // A loop: find where it closes (Brent), without allocating, and end on the name just before the
    // chain returns to the first name of the cycle.
    auto next = [this](const CString* n) { return remapTarget(*n); };
    auto same = [](const CString* a, const CString* b) { return a == b || qrvStringCompare(*a, *b) == 0; };
    int64_t power = 1;
    int64_t cycle = 1;
    const CString* tortoise = &name;
    const CString* hare = next(&name);
    while (!same(tortoise, hare))
    {
        if (power == cycle)
        {
            tortoise = hare;
            power *= 2;
            cycle = 0;
        }
        hare = next(hare);
        ++cycle;
    }
    tortoise = hare = &name;
    for (int64_t i = 0; i < cycle; ++i)
        hare = next(hare);
    int64_t start = 0;
    while (!same(tortoise, hare))
    {
        tortoise = next(tortoise);
        hare = next(hare);
        ++start;
    }
    const CString* last = &name;
    for (int64_t i = 0; i < start + cycle - 1; ++i)
        last = next(last);
    return getParam(*last);
}

bool CAudioParamCollector::isRemapped(const CString& name) const
{
    const CString* target = remapTarget(name);
    return target != nullptr && qrvStringCompare(*target, name) != 0;
}

void CAudioParamCollector::addRemap(const CString& name, const CString& target)
{
    auto* node = m_remaps.findOrInsert(name);
    if (node == nullptr) return;
    node->value.target = target;
    ++node->value.useCount;
}

void CAudioParamCollector::releaseRemap(const CString& name)
{
    auto* node = m_remaps.find(name);
    if (node == nullptr) return;
    if (node->value.useCount <= 1)
        m_remaps.remove(node);
    else
        --node->value.useCount;
}

// --- Pending changes ----------------------------------------------------------------------------

namespace
{
/// Whether applying `later` after `earlier` (same parameter and group) leaves the audio side's values
/// and subscription marks as applying `later` alone would: it writes every value the earlier one
/// wrote within the same group's bounds, and hits every subscription it hit. With string or raw data
/// the items are the same texts under other ids.
bool qrvPendingSpanCovers(const CAudioParamValueSpan& later, const CAudioParamValueSpan& earlier) noexcept
{
    const CAudioParamValueSpan& o = earlier;
    const CAudioParamValueSpan& n = later;
    if (o.group == kParamAllGroups || n.group != o.group) return false;
    const int64_t oEnd = int64_t(o.firstElement) + std::max(o.elementCount, 0);
    const int64_t nEnd = int64_t(n.firstElement) + std::max(n.elementCount, 0);
    const bool sameFormat = n.dataType == o.dataType && n.elementSize == o.elementSize &&
                            n.isSingleGroup == o.isSingleGroup && n.isSingleElement == o.isSingleElement;
    const bool covers = n.firstElement <= o.firstElement && (n.truncate != 0 || nEnd >= oEnd) &&
                        (o.truncate == 0 || n.truncate != 0);
    const bool applies = nEnd * std::max(n.elementSize, 1) <= int64_t(kParamMaxValuesPerGroup);
    return sameFormat && covers && applies;
}

/// The first node of each (parameter, group) among a batch's first nodes: open addressing over node
/// pointers, on the stack.
class CBatchCoverIndex
{
public:
    static constexpr int32_t kSlots = 512;
    static constexpr int32_t kMaxNodes = kSlots / 2;

    explicit CBatchCoverIndex(const SParamPendingList& batch) noexcept
    {
        int32_t n = 0;
        for (SParamPendingChange* node = batch.head; node != nullptr && n < kMaxNodes; node = node->next, ++n)
        {
            SParamPendingChange*& slot = find(node->param, node->span.group);
            if (slot == nullptr) slot = node;
        }
    }

    /// The batch node that takes the place of an earlier pending node, or null.
    SParamPendingChange* coverOf(const SParamPendingChange& earlier) noexcept
    {
        if (earlier.span.group == kParamAllGroups) return nullptr;
        SParamPendingChange* later = find(earlier.param, earlier.span.group);
        return later != nullptr && qrvPendingSpanCovers(later->span, earlier.span) ? later : nullptr;
    }

private:
    SParamPendingChange*& find(const CAudioParam* param, uint32_t group) noexcept
    {
        const uint64_t key = (uint64_t(reinterpret_cast<uintptr_t>(param)) >> 4) ^ (uint64_t(group) << 40);
        uint32_t i = uint32_t((key * 0x9E3779B97F4A7C15ull) >> 55);
        for (;;)
        {
            SParamPendingChange*& slot = m_slots[i];
            if (slot == nullptr || (slot->param == param && slot->span.group == group)) return slot;
            i = (i + 1) & (kSlots - 1);
        }
    }

    SParamPendingChange* m_slots[kSlots] = {};
};
static_assert(CBatchCoverIndex::kSlots == 1 << 9, "the hash keeps 9 bits");

/// Pending nodes at or past which a batch drops the ones it covers: so many means the audio side has
/// not taken the list for a while, and without blocks it would grow with every change.
constexpr int64_t kCoverFrom = 256;

/// Moves to `dropped` the nodes of `list` that `covered` names.
template <typename Covered>
int32_t dropNodes(SParamPendingList& list, SParamPendingList& dropped, Covered covered) noexcept
{
    int32_t count = 0;
    SParamPendingChange* kept = nullptr;
    SParamPendingChange* node = list.head;
    while (node != nullptr)
    {
        SParamPendingChange* following = node->next;
        if (covered(*node))
        {
            if (kept == nullptr)
                list.head = following;
            else
                kept->next = following;
            dropped.appendNode(node);
            ++count;
        }
        else
            kept = node;
        node = following;
    }
    list.tail = kept;
    return count;
}

/// Drops the nodes of `list` that a node of the batch covers. A whole-content node between the two
/// does not matter: it clears the storage before it writes, or changes nothing.
int32_t dropCovered(SParamPendingList& list, const SParamPendingList& batch,
                    SParamPendingList& dropped) noexcept
{
    CBatchCoverIndex index(batch);
    return dropNodes(list, dropped,
                     [&index](const SParamPendingChange& node) { return index.coverOf(node) != nullptr; });
}

/// As dropCovered for one later node of the same parameter.
int32_t dropCoveredByNode(SParamPendingList& list, const SParamPendingChange& later,
                          SParamPendingList& dropped) noexcept
{
    return dropNodes(list, dropped,
                     [&later](const SParamPendingChange& node)
                     { return node.param == later.param && qrvPendingSpanCovers(later.span, node.span); });
}
} // namespace

SParamPendingChange* CAudioParamCollector::makePendingChange(CAudioParam* param,
                                                             const CAudioParamValueSpan& span)
{
    SParamPendingChange* node = nullptr;
    if (qrvIsAudioThread())
    {
        // Only what the node holds inline: items and longer runs would reach for the pools.
        const int64_t values = int64_t(std::max(span.elementCount, 0)) * std::max(span.elementSize, 1);
        if (span.dataType != kParamDataFloat || values > SParamPendingChange::kInlineValues) return nullptr;
        node = m_reserve.take();
    }
    else
        node = qrvNew<SParamPendingChange>();
    if (node == nullptr) return nullptr;
    if (!node->init(param, span))
    {
        qrvFreePendingChange(node);
        return nullptr;
    }
    return node;
}

void CAudioParamCollector::markResync(CAudioParam* param) noexcept
{
    m_deferred.countRecordOverflow();
    m_deferred.resyncMarks().mark(param);
}

void CAudioParamCollector::recordChange(CAudioParam* param, const CAudioParamValueSpan& span,
                                        uint8_t applyNow)
{
    if (applyNow != 0)
    {
        param->getAudioValues().setValues(span);
        markSubscriptions(param, span);
        return;
    }
    if (m_env == nullptr) return;
    const bool audio = qrvIsAudioThread();
    // Nodes the new one covers, freed once the lock is let go.
    SParamPendingList dropped;
    SParamPendingChange* node = makePendingChange(param, span);
    if (node == nullptr)
    {
        if (audio) markResync(param);
        return;
    }
    SParamPendingList* fresh = nullptr;
    for (;;)
    {
        {
            CAudioEnvLock hold(m_env);
            if (m_pending == nullptr && fresh != nullptr)
            {
                m_pending = fresh;
                fresh = nullptr;
            }
            // The audio thread starts the collector's own list: it makes no list of the pools.
            if (m_pending == nullptr && audio) m_pending = &m_audioList;
            if (m_pending != nullptr)
            {
                // A merged change leaves its node to be freed after the lock is let go. The audio
                // thread only appends: a merge may grow a node from the pools.
                if (audio || m_env->processing != 0 || !m_pending->tryMerge(param, node->span))
                {
                    if (m_pendingBound >= kCoverFrom && !audio && m_env->processing != 0)
                        m_pendingBound -= dropCoveredByNode(*m_pending, *node, dropped);
                    m_pending->appendNode(node);
                    ++m_pendingBound;
                    node = nullptr;
                }
                break;
            }
        }
        // The list is made outside the spin lock, so the block thread never waits on an allocation.
        fresh = qrvNew<SParamPendingList>();
        if (fresh == nullptr) break;
    }
    if (fresh != nullptr) qrvDelete(fresh);
    if (node != nullptr) qrvFreePendingChange(node);
}

void CAudioParamCollector::addToBatch(SParamPendingList* batch, CAudioParam* param,
                                      const CAudioParamValueSpan& span)
{
    if (batch == nullptr) return;
    SParamPendingChange* node = makePendingChange(param, span);
    if (node != nullptr)
        batch->appendNode(node);
    else if (qrvIsAudioThread())
        markResync(param);
}

bool CAudioParamCollector::reserveAudioNodes(int32_t n)
{
    return n <= m_reserve.capacity() || m_reserve.grow(n - m_reserve.capacity());
}

void CAudioParamCollector::addPendingBatch(SParamPendingList** batch)
{
    if (batch == nullptr || *batch == nullptr || m_env == nullptr) return;
    const int32_t count = (*batch)->count();
    // Nodes the batch covers, freed once the lock is let go.
    SParamPendingList dropped;
    {
        CAudioEnvLock hold(m_env);
        if (m_pending == nullptr)
        {
            m_pending = *batch;
            *batch = nullptr;
            m_pendingBound = count;
            return;
        }
        if (m_env->processing != 0)
        {
            // The audio side applies the whole list at once: a node that a later one covers changes
            // nothing it ends up with. Not on the audio thread, which must not free pool memory here.
            if (!qrvIsAudioThread() && m_pendingBound >= kCoverFrom)
                m_pendingBound -= dropCovered(*m_pending, **batch, dropped);
            m_pending->append(**batch);
        }
        else
            m_pending->appendMerged(**batch);
        m_pendingBound += count;
    }
}

SParamPendingList* CAudioParamCollector::takePendingChanges() noexcept
{
    if (m_env == nullptr) return nullptr;
    SParamPendingList* fresh = nullptr;
    for (;;)
    {
        {
            CAudioEnvLock hold(m_env);
            SParamPendingList* list = m_pending;
            if (list != &m_audioList)
            {
                m_pending = nullptr;
                m_pendingBound = 0;
                if (fresh != nullptr) qrvDelete(fresh);
                return list;
            }
            if (fresh != nullptr)
            {
                fresh->append(m_audioList);
                m_pending = nullptr;
                m_pendingBound = 0;
                return fresh;
            }
        }
        fresh = qrvNew<SParamPendingList>();
        if (fresh == nullptr) return nullptr;
    }
}

void CAudioParamCollector::takePendingChanges(SParamPendingList& into) noexcept
{
    if (m_env == nullptr) return;
    SParamPendingList* list = nullptr;
    {
        CAudioEnvLock hold(m_env);
        list = m_pending;
        m_pending = nullptr;
        m_pendingBound = 0;
        if (list != nullptr) into.append(*list);
    }
    if (list != &m_audioList) qrvDelete(list);
}

void CAudioParamCollector::applyPendingChanges(SParamPendingList* list) noexcept
{
    if (list != nullptr)
        for (SParamPendingChange* node = list->head; node != nullptr; node = node->next)
        {
            node->param->getAudioValues().setValues(node->span);
            markSubscriptions(node->param, node->span);
        }
    resyncAudioSide();
}

void CAudioParamCollector::resyncAudioSide() noexcept
{
    // Runs after the list: the current values are at least as new as every node applied so far, and
    // a node that arrives later was made after a change it then overrides.
    CParamMarkChain& marks = m_deferred.resyncMarks();
    CAudioParam* param = marks.take();
    while (param != nullptr)
    {
        CAudioParam* following = marks.next(param);
        if (!param->tryLockValueMutex())
        {
            // Someone changes it right now: next time.
            marks.mark(param);
            param = following;
            continue;
        }
        const CAudioParamStorage& current = param->getValues();
        CAudioParamStorage& audio = param->getAudioValues();
        if (current.isFormatSet())
        {
            const int32_t groups = current.getGroupCount();
            for (int32_t g = 0; g < groups; ++g)
                audio.setValues(current.makeGroupSpan(uint32_t(g), 1, param));
            if (audio.getGroupCount() > groups) audio.resizeGroups(groups);
            CAudioParamValueSpan all = current.makeGroupSpan(0, 1, param);
            all.group = kParamAllGroups;
            markSubscriptions(param, all);
        }
        param->unlockValueMutex();
        param = following;
    }
}

void CAudioParamCollector::lockSubscriptions() noexcept
{
    while (!m_subscriptionLock.tryLock())
        plat::cpuRelax();
}

void CAudioParamCollector::markSubscriptions(CAudioParam* param, const CAudioParamValueSpan& span) noexcept
{
    const uint32_t mask = qrvParamGroupBit(span.group);
    const bool allGroups = span.group == kParamAllGroups;
    const int64_t first = span.firstElement;
    const int64_t end = first + span.elementCount;
    lockSubscriptions();
    for (SParamSubscription* s = param->subscriptionHead; s != nullptr; s = s->next)
    {
        if (!allGroups)
        {
            const bool groupHit = (s->group >= 0 && uint32_t(s->group) == span.group) || s->group == -1 ||
                                  (span.isSingleGroup != 0 && span.group == 0);
            if (!groupHit) continue;
            const bool elementHit = s->element == -1 || (span.isSingleElement != 0 && first == 0) ||
                                    (s->element >= first && (span.truncate != 0 || s->element < end));
            if (!elementHit) continue;
        }
        *s->changed = 1;
        *s->groupMask = mask;
    }
    m_subscriptionLock.unlock();
}

// --- Subscriptions ------------------------------------------------------------------------------

SParamSubscription* CAudioParamCollector::subscribe(CAudioParam* param, CAudioParamStorage** audioValues,
                                                    uint8_t* changed, uint32_t* groupMask, int32_t group,
                                                    int32_t element)
{
    lockSubscriptions();
    while (m_freeSubscriptions == nullptr)
    {
        // A new block comes from the system: made outside the spin lock, which the block thread takes.
        m_subscriptionLock.unlock();
        auto* block = static_cast<SParamSubscription*>(
            qrvMemAllocLarge(sizeof(SParamSubscription) * kSubscriptionBlock));
        if (block == nullptr) return nullptr;
        lockSubscriptions();
        if (!m_subscriptionBlocks.add(block))
        {
            m_subscriptionLock.unlock();
            qrvMemFree(block);
            return nullptr;
        }
        for (int32_t i = kSubscriptionBlock - 1; i >= 0; --i)
        {
            auto* node = new (block + i) SParamSubscription();
            node->next = m_freeSubscriptions;
            m_freeSubscriptions = node;
        }
    }
    SParamSubscription* node = m_freeSubscriptions;
    m_freeSubscriptions = node->next;
    *node = SParamSubscription{};
    node->param = param;
    node->changed = changed;
    node->groupMask = groupMask;
    node->group = group;
    node->element = element;
    node->prev = param->subscriptionTail;
    if (param->subscriptionTail != nullptr)
        param->subscriptionTail->next = node;
    else
        param->subscriptionHead = node;
    param->subscriptionTail = node;

    const CAudioParamStorage& audio = param->getAudioValues();
    uint32_t mask = 0;
    if (audio.isFormatSet())
    {
        const int32_t groups = audio.getGroupCount();
        // 32 groups and more fill the mask; no shift passes bit 31.
        if (group == -1)
            mask = groups >= 32 ? ~0u : (1u << groups) - 1u;
        else if (group >= 0 && group < groups)
            mask = qrvParamGroupBit(uint32_t(group));
    }
    if (groupMask != nullptr) *groupMask = mask;
    m_subscriptionLock.unlock();
    if (audioValues != nullptr) *audioValues = &param->getAudioValues();
    return node;
}

void CAudioParamCollector::unsubscribe(SParamSubscription* node) noexcept
{
    if (node == nullptr || node->param == nullptr) return;
    lockSubscriptions();
    CAudioParam* param = node->param;
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        param->subscriptionHead = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        param->subscriptionTail = node->prev;
    *node = SParamSubscription{};
    node->next = m_freeSubscriptions;
    m_freeSubscriptions = node;
    m_subscriptionLock.unlock();
}

// --- Locks, batches and deferred notifications --------------------------------------------------

void CAudioParamCollector::lockNotify() noexcept
{
    while (!m_notifyLock.tryLock())
        plat::cpuRelax();
}

int32_t CAudioParamCollector::getLockDepth() noexcept
{
    lockNotify();
    const int32_t depth = m_lockDepth;
    m_notifyLock.unlock();
    return depth;
}

int32_t CAudioParamCollector::getBatchDepth() noexcept
{
    lockNotify();
    const int32_t depth = m_batchDepth;
    m_notifyLock.unlock();
    return depth;
}

void CAudioParamCollector::paramLockEnter()
{
    lockNotify();
    ++m_lockDepth;
    m_notifyLock.unlock();
}

void CAudioParamCollector::paramLockLeave()
{
    flushParamChanges(0);
}

void CAudioParamCollector::enterBatch() noexcept
{
    lockNotify();
    ++m_batchDepth;
    m_notifyLock.unlock();
}

void CAudioParamCollector::queueNotification(CAudioExtParamHostBridge* listener, uint32_t id, double value)
{
    lockNotify();
    if (m_queued == nullptr)
        m_queued = m_spareQueued != nullptr ? std::exchange(m_spareQueued, nullptr)
                                            : qrvNew<CArray<SNotification>>();
    if (m_queued != nullptr) m_queued->add(SNotification{listener, id, value});
    m_notifyLock.unlock();
}

void CAudioParamCollector::flushParamChanges(uint32_t n)
{
    for (;;)
    {
        lockNotify();
        const int32_t batchDepth = m_batchDepth - int32_t(n);
        const int32_t lockDepth = m_lockDepth + int32_t(n) - 1;
        // The audio thread leaves them to the main thread's next tick (deliverAudioChanges).
        if (batchDepth > 0 || lockDepth > 0 || m_queued == nullptr || m_queued->empty() || qrvIsAudioThread())
        {
            m_batchDepth = batchDepth;
            m_lockDepth = lockDepth;
            m_notifyLock.unlock();
            return;
        }
        CArray<SNotification>* queued = m_queued;
        m_queued = nullptr;
        m_notifyLock.unlock();
        for (const SNotification& entry : *queued)
            if (entry.listener != nullptr) entry.listener->setHostParamValue(entry.id, entry.value);
        // Kept for the next queue: every change of an exported parameter makes one.
        queued->clear();
        lockNotify();
        if (m_spareQueued == nullptr) m_spareQueued = std::exchange(queued, nullptr);
        m_notifyLock.unlock();
        if (queued != nullptr) qrvDelete(queued);
    }
}

void CAudioParamCollector::shutDownNotifications() noexcept
{
    stopStoreWriter();
    lockNotify();
    CArray<SNotification>* queued = m_queued;
    m_queued = nullptr;
    m_notifyLock.unlock();
    if (queued != nullptr) qrvDelete(queued);
    SParamDeferredChange change;
    while (m_deferred.pop(change))
    {
    }
    CParamMarkChain& marks = m_deferred.notifyMarks();
    for (CAudioParam* p = marks.take(); p != nullptr;)
        p = marks.next(p);
}

void qrvFlushParamChanges(CAudioParamCollector* collector, uint32_t n)
{
    if (collector != nullptr) collector->flushParamChanges(n);
}

void CAudioParamCollector::notifyChange(SParamChangeEvent& event)
{
    // Listeners are registered under the parameter's address.
    event.id = uint64_t(reinterpret_cast<uintptr_t>(event.param));
    if (event.span != nullptr) event.sender = event.span->source;
    if (qrvIsAudioThread() && event.param != nullptr)
    {
        // The walk waits for the editor's notifications and listeners allocate: the main thread
        // tells them at its next tick.
        SParamDeferredChange change;
        change.param = event.param;
        change.source = event.sender;
        if (event.span != nullptr)
        {
            change.group = event.span->group;
            change.firstElement = event.span->firstElement;
            change.elementCount = event.span->elementCount;
            change.truncate = event.span->truncate;
        }
        else
        {
            change.group = kParamAllGroups;
            change.truncate = 1;
        }
        m_deferred.post(change);
        return;
    }
    notify(&event);
}

void CAudioParamCollector::deliverChange(CAudioParam* param, const SParamDeferredChange* change)
{
    SParamLock lock;
    qrvParamLock(lock, param, nullptr);
    const CAudioParamStorage& values = param->getValues();
    SParamChangeContext none;
    SParamChangeEvent event;
    event.id = uint64_t(reinterpret_cast<uintptr_t>(param));
    event.param = param;
    event.lock = &lock;
    event.context = &none;
    auto tell = [&](const CAudioParamValueSpan& span)
    {
        event.sender = span.source;
        event.span = &span;
        notify(&event);
    };
    if (change == nullptr)
    {
        // Which groups changed is not known: all of them, as they are now, from nobody in particular.
        const int32_t groups = values.isFormatSet() ? values.getGroupCount() : 0;
        for (int32_t g = 0; g < groups; ++g)
            tell(values.makeGroupSpan(uint32_t(g), 1, nullptr));
    }
    else if (change->group == kParamAllGroups)
    {
        // A whole-content change: the new format, defaults and group 0.
        CAudioParamValueSpan span = values.makeGroupSpan(0, 1, change->source);
        span.group = kParamAllGroups;
        tell(span);
    }
    else
    {
        // The same elements, with the values they hold now; elements cut off meanwhile make the
        // span truncating from where the group ends.
        CAudioParamValueSpan span = values.makeGroupSpan(change->group, change->truncate, change->source);
        const int64_t held = span.elementCount;
        const int64_t first = std::min<int64_t>(change->firstElement, held);
        int64_t count = std::max<int32_t>(change->elementCount, 0);
        if (change->truncate != 0 || first + count > held || first < int64_t(change->firstElement))
        {
            count = held - first;
            span.truncate = 1;
        }
        span.firstElement = uint32_t(first);
        span.elementCount = int32_t(count);
        span.values = count > 0 ? span.values + first * span.elementSize : nullptr;
        tell(span);
    }
    qrvParamUnlock(lock);
}

void CAudioParamCollector::deliverAudioChanges(uint64_t before)
{
    if (m_delivering) return;
    m_delivering = true;
    SParamDeferredChange change;
    while (m_deferred.pop(change, before))
        deliverChange(change.param, &change);
    m_delivering = false;
}

void CAudioParamCollector::deliverAudioChanges()
{
    // A listener's host call may drain the main thread's queues again: the outer call goes on.
    if (m_delivering) return;
    m_delivering = true;
    SParamDeferredChange change;
    while (m_deferred.pop(change))
        deliverChange(change.param, &change);
    CParamMarkChain& marks = m_deferred.notifyMarks();
    for (CAudioParam* p = marks.take(); p != nullptr;)
    {
        CAudioParam* following = marks.next(p);
        deliverChange(p, nullptr);
        p = following;
    }
    // Host notifications that the audio thread left queued.
    paramLockEnter();
    flushParamChanges(0);
    const uint64_t notifyOverflow = m_deferred.takeNotifyOverflow();
    const uint64_t recordOverflow = m_deferred.takeRecordOverflow();
    m_notifyOverflowTotal += notifyOverflow;
    m_recordOverflowTotal += recordOverflow;
    if (notifyOverflow != 0 || recordOverflow != 0)
        qrvLogf("Parameter changes on the audio thread: %llu notifications and %llu audio-side changes "
                "coalesced (queues full).",
                static_cast<unsigned long long>(notifyOverflow),
                static_cast<unsigned long long>(recordOverflow));
    m_delivering = false;
}

// --- Registries and undo, as parameters see them ---------------------------------------------------

CAudioParamRegistry* CAudioParamCollector::findRegistry(const CString& name)
{
    return dynamic_cast<CAudioParamRegistry*>(findRegistryByName(name));
}

void CAudioParamCollector::applyEnumeratedPreset(CAudioParamRegistry* registry,
                                                 const CAudioParamValueSpan& span,
                                                 SParamChangeContext* context)
{
    if (registry == nullptr) return;
    registry->applyEnumeratedPreset(span, context != nullptr ? *context : SParamChangeContext{});
}

CAudioParam* CAudioParamCollector::getPresetNameParam(CAudioParamRegistry* registry,
                                                      bool* isGlobalParamStorable)
{
    if (isGlobalParamStorable != nullptr)
        *isGlobalParamStorable = registry != nullptr && registry->isGlobalParamStorable();
    return registry != nullptr ? registry->getPresetNameParam() : nullptr;
}

void CAudioParamCollector::addGroupState(CAudioParamUndoData* undo, CAudioParam* param, uint32_t group,
                                         const CAudioParamStorage* before)
{
    if (undo != nullptr && param != nullptr)
        undo->addGroupState(param->getName(), group, before, before == nullptr);
}

void CAudioParamCollector::updateGroupState(CAudioParamUndoData* undo, CAudioParam* param, uint32_t group,
                                            const CAudioParamStorage* after)
{
    if (undo != nullptr && param != nullptr)
        undo->updateGroupState(param->getName(), group, after, after == nullptr);
}

// --- Store writer ---------------------------------------------------------------------------------
// Store writes are file I/O and the store announces them under its mutex to listeners that take
// parameter locks. A changed shared parameter only marks itself (under its parameter's lock, maybe on
// the thread that runs the blocks); this thread, started with the collector, does the write with no
// parameter lock held.

void CAudioParamCollector::startStoreWriter()
{
    if (m_writer.joinable()) return;
    m_writerStop.store(false);
    m_writer = std::thread([this] { runStoreWriter(); });
}

void CAudioParamCollector::stopStoreWriter() noexcept
{
    if (!m_writer.joinable()) return;
    m_writerStop.store(true);
    m_writerWake.fetch_add(1);
    m_writerWake.notify_one();
    m_writer.join();
}

void CAudioParamCollector::wakeStoreWriter() noexcept
{
    // A futex wake: no lock, no allocation, so the block thread may call it.
    m_writerWake.fetch_add(1);
    m_writerWake.notify_one();
}

void CAudioParamCollector::runStoreWriter()
{
    for (;;)
    {
        const uint32_t seen = m_writerWake.load();
        // A last pass after the stop: changes made just before the collector goes are still written.
        const bool stop = m_writerStop.load();
        for (CSharedParam* shared = m_sharedChain.load(); shared != nullptr; shared = shared->m_nextShared)
            if (shared->m_writePending.exchange(0) != 0) shared->writeToStore();
        if (stop) break;
        m_writerWake.wait(seen);
    }
    qrvMemFlushThreadCache();
}

} // namespace qrv
