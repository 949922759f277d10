/*
 * Recomputes destination parameters whenever a source parameter changes. init resolves the names,
 * attach registers the filter with its sources, and run then locks the sources and the
 * destinations, has apply call computeElement for each changed element, and writes the results
 * with setValue. Sources followed by destinations, each in list order, form one lock order that
 * attach and run share; locks are released in reverse. The exception is a run whose caller already
 * holds one of the parameters: it only tries for those placed earlier, and gives up if it cannot
 * get them.
 */
#include "Audio/ParamFilters/CAudioParamFilter.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CArray.h"

namespace qrv
{

namespace
{

/// The format a destination's spans carry: its description's, or its storage's when it has none.
void setSpanFormat(CAudioParamValueSpan& span, const SParamFilterEntry& entry)
{
    if (entry.info != nullptr)
    {
        span.elementSize = entry.info->elementSize;
        span.dataType = entry.info->dataType;
        span.isSingleGroup = entry.info->isSingleGroup ? 1 : 0;
        span.isSingleElement = entry.info->isSingleElement ? 1 : 0;
    }
    else
    {
        span.elementSize = entry.values->getElementSize();
        span.dataType = entry.values->getDataType();
        span.isSingleGroup = entry.values->isSingleGroup();
        span.isSingleElement = entry.values->isSingleElement();
    }
    // apply uses size 0 to mark a destination it skips, so a real format must not arrive with it.
    if (span.elementSize < 1) span.elementSize = 1;
}

// With a negative minimum the message gets only the count as %1; otherwise the minimum follows as
// %2.
CError* countError(const char* message, int32_t count, int32_t minimum = -1)
{
    if (minimum < 0) return QRV_ERROR(nullptr, qrvEmptyString, message, qrvStringFromInt(count));
    return QRV_ERROR(nullptr, qrvEmptyString, message, qrvStringFromInt(count), qrvStringFromInt(minimum));
}

} // namespace

CAudioParamFilter::~CAudioParamFilter()
{
    // Without attach no source knows this filter, so there is nothing to take back.
    if (!m_attached) return;
    SParamLock locks[kParamFilterMaxParams];
    const int32_t count = m_sources.count();
    // Every source is locked before the first removal, in the order run uses. Destinations are
    // left alone because attach registers the filter with sources only.
    for (int32_t i = 0; i < count; ++i)
        qrvParamLock(locks[i], m_sources[i], nullptr);
    for (int32_t i = 0; i < count; ++i)
        m_sources[i]->removeFilter(this, &locks[i]);
    for (int32_t i = count - 1; i >= 0; --i)
        qrvParamUnlock(locks[i]);
}

CError* CAudioParamFilter::init(CAudioParamFilterDef* definition, CAudioParamCollector* collector,
                                const CStringList& sourceNames, const CStringList& destinationNames)
{
    m_definition = definition;
    m_collector = collector;
    const int32_t sourceCount = sourceNames.count();
    const int32_t destinationCount = destinationNames.count();
    if (sourceCount < getMinSrcCount())
        return countError("@qrvstr_CAudioParamFilter_init_NotEnoughSrcParams Not enough source parameters %1 "
                          "defined in the param filter (required %2).",
                          sourceCount, getMinSrcCount());
    // This limit, and the one for destinations below, keeps the fixed arrays of attach, run, apply
    // and the destructor large enough.
    if (sourceCount > kParamFilterMaxParams)
        return countError(
            "@qrvstr_CAudioParamFilter_init_TooManySrcParams Too many source parameters %1 defined in "
            "the param filter.",
            sourceCount);
    if (destinationCount < getMinDstCount())
        return countError(
            "@qrvstr_CAudioParamFilter_init_NotEnoughDstParams Not enough destination parameters %1 "
            "defined in the param filter (required %2).",
            destinationCount, getMinDstCount());
    if (destinationCount > kParamFilterMaxParams)
        return countError(
            "@qrvstr_CAudioParamFilter_init_TooManyDstParams Too many destination parameters %1 "
            "defined in the param filter.",
            destinationCount);
    m_sources.clear();
    m_destinations.clear();
    // Without a collector both lists stay empty, which is no error here.
    if (collector == nullptr) return nullptr;
    // The checks above count names, not parameters found. A name that gives no parameter is left
    // out and later ones move up: if the second of three is missing, the third becomes entry 1.
    // run compares the resulting counts with the minimums again.
    for (int32_t i = 0; i < sourceCount; ++i)
        if (CAudioParam* param = collector->getParamRemapped(*sourceNames[i])) m_sources.add(param);
    for (int32_t i = 0; i < destinationCount; ++i)
        if (CAudioParam* param = collector->getParamRemapped(*destinationNames[i])) m_destinations.add(param);
    return nullptr;
}

// Registers the filter with its sources while holding the locks of all its parameters, and sets
// m_attached before the first is released. Needs the lists that init fills.
void CAudioParamFilter::attach()
{
    const int32_t sourceCount = m_sources.count();
    const int32_t destinationCount = m_destinations.count();
    SParamLock sourceLocks[kParamFilterMaxParams];
    SParamLock destinationLocks[kParamFilterMaxParams];
    for (int32_t i = 0; i < sourceCount; ++i)
        qrvParamLock(sourceLocks[i], m_sources[i], nullptr);
    for (int32_t i = 0; i < destinationCount; ++i)
        qrvParamLock(destinationLocks[i], m_destinations[i], nullptr);
    for (int32_t i = 0; i < sourceCount; ++i)
        m_sources[i]->addFilter(this, &sourceLocks[i]);
    m_attached = true;
    for (int32_t i = destinationCount - 1; i >= 0; --i)
        qrvParamUnlock(destinationLocks[i]);
    for (int32_t i = sourceCount - 1; i >= 0; --i)
        qrvParamUnlock(sourceLocks[i]);
}

namespace
{

// Attempts at a lock that another thread holds before the run gives up.
constexpr int kTryLockAttempts = 64;

// Yields between attempts so that the holder can get on. On false this lock is not held, and the
// caller must release the ones it took before.
bool tryLockBounded(SParamLock& lock, CAudioParam* param)
{
    for (int attempt = 0; attempt < kTryLockAttempts; ++attempt)
    {
        if (qrvParamTryLock(lock, param)) return true;
        std::this_thread::yield();
    }
    return false;
}

} // namespace

// Finds the place in the lock order of the parameter the caller holds: sources count from 0 and
// destinations follow. With 2 sources, holding the second destination gives 3. A result of -1
// means it is none of ours, and then lockEntries waits for every lock.
int32_t CAudioParamFilter::callerPosition(const SParamLock* callerLock) const noexcept
{
    if (callerLock == nullptr || callerLock->param == nullptr) return -1;
    for (int32_t i = 0; i < m_sources.count(); ++i)
        if (m_sources[i] == callerLock->param) return i;
    for (int32_t i = 0; i < m_destinations.count(); ++i)
        if (m_destinations[i] == callerLock->param) return m_sources.count() + i;
    return -1;
}

// Locks the parameters in list order and fills their entries. On false it has already released
// everything it locked itself, so a caller only undoes earlier calls. With tryBefore 2, positions
// 0 and 1 are tried, position 2 uses the caller's lock and later ones are waited for.
bool CAudioParamFilter::lockEntries(const CArray<CAudioParam*>& params, SParamFilterEntry* entries,
                                    SParamLock* callerLock, int32_t firstPosition, int32_t tryBefore)
{
    for (int32_t i = 0; i < params.count(); ++i)
    {
        SParamFilterEntry& entry = entries[i];
        entry.param = params[i];
        if (callerLock != nullptr && callerLock->param == entry.param)
        {
            // The parameter whose change started the run is held by the caller: its lock serves.
            qrvParamLock(entry.lock, entry.param, callerLock);
        }
        else if (firstPosition + i < tryBefore)
        {
            // The caller already holds a parameter placed later in the lock order: waiting here for
            // one placed earlier could close a cycle with a thread that runs this filter from that
            // one. Such a thread runs the filter itself once it gets the caller's parameter.
            if (!tryLockBounded(entry.lock, entry.param))
            {
                unlockEntries(entries, i);
                return false;
            }
        }
        else
        {
            qrvParamLock(entry.lock, entry.param, nullptr);
        }
        entry.info = entry.param->getInfo();
        entry.values = &entry.param->getValues();
        // Values without a format cannot be read or written, so the whole run is dropped. Entry i
        // is locked by now, hence i + 1.
        if (!entry.values->isFormatSet())
        {
            unlockEntries(entries, i + 1);
            return false;
        }
    }
    return true;
}

void CAudioParamFilter::unlockEntries(SParamFilterEntry* entries, int32_t count)
{
    for (int32_t i = count - 1; i >= 0; --i)
        qrvParamUnlock(entries[i].lock);
}

void CAudioParamFilter::run(SParamLock* callerLock, const CAudioParamValueSpan& span,
                            SParamChangeContext* context)
{
    // A filter that init left short of parameters has nothing to compute.
    if (m_sources.count() < getMinSrcCount() || m_destinations.count() < getMinDstCount()) return;
    SParamFilterEntry sources[kParamFilterMaxParams];
    SParamFilterEntry destinations[kParamFilterMaxParams];
    const int32_t tryBefore = callerPosition(callerLock);
    if (!lockEntries(m_sources, sources, callerLock, 0, tryBefore)) return;
    if (!lockEntries(m_destinations, destinations, callerLock, m_sources.count(), tryBefore))
    {
        // The failed call has released the destinations it held, so only the sources are left to
        // undo.
        unlockEntries(sources, m_sources.count());
        return;
    }
    // Changes made by a filter are never recorded for undo.
    SParamChangeContext inner;
    // Only batch and applyNow are handed on; the other members keep their defaults.
    if (context != nullptr)
    {
        inner.batch = context->batch;
        inner.applyNow = context->applyNow;
    }
    apply(sources, destinations, span, &inner);
    // Destinations go before sources, the reverse of the locking order.
    unlockEntries(destinations, m_destinations.count());
    unlockEntries(sources, m_sources.count());
}

void CAudioParamFilter::apply(SParamFilterEntry* sources, SParamFilterEntry* destinations,
                              const CAudioParamValueSpan& span, SParamChangeContext* context)
{
    // For a change to all groups the inputs are read from group 0, while the results still go out
    // under span.group and so to all groups.
    const uint32_t group = span.group == kParamAllGroups ? 0 : span.group;
    const int64_t first = span.firstElement;
    int64_t n = span.elementCount > 0 ? span.elementCount : 0;
    // A truncating span is passed on as truncating, so the range is stretched to the longest
    // source's end for the destinations to keep their tail. With first 2, one element and a
    // longest source of 10, n becomes 8 and elements 2 to 9 are computed.
    if (span.truncate)
    {
        int64_t most = 0;
        for (int32_t i = 0; i < m_sources.count(); ++i)
            if (sources[i].isFormatSet() && int64_t(group) < sources[i].values->getGroupCount())
                most = std::max<int64_t>(most, sources[i].values->getElementCount(int32_t(group)));
        if (most > first + n) n = most - first;
    }
    // Keeps the end of the range within INT32_MAX, as the count is handed to setValue as a 32-bit
    // integer.
    if (first + n > INT32_MAX) n = INT32_MAX - first;

    const int32_t destinationCount = m_destinations.count();
    CAudioParamValueSpan spans[kParamFilterMaxParams];
    CArray<double> values[kParamFilterMaxParams];
    for (int32_t j = 0; j < destinationCount; ++j)
    {
        CAudioParamValueSpan& out = spans[j];
        out.group = span.group;
        out.firstElement = span.firstElement;
        out.truncate = span.truncate;
        out.source = span.source;
        out.data = span.data;
        setSpanFormat(out, destinations[j]);
        // A destination whose values cannot be held keeps its values.
        if (!values[j].setCount(int32_t(std::min<int64_t>(n * out.elementSize, INT32_MAX))))
            out.elementSize = 0;
    }
    // All elements are computed before the first setValue, so a parameter that is both source and
    // destination is read with its old values throughout.
    for (int64_t i = 0; i < n; ++i)
    {
        const uint32_t element = uint32_t(first + i);
        double computed[kParamFilterMaxParams];
        const int32_t k = computeElement(sources, group, element, computed);
        for (int32_t j = 0; j < destinationCount; ++j)
        {
            const int32_t size = spans[j].elementSize;
            if (size == 0) continue;
            // Elements lie one after another, size values each: with size 3, element i = 2 fills 6
            // to 8, where 6 takes the result and 7 and 8 the current values.
            double* slot = values[j].data() + i * size;
            // computeElement returns how many leading destinations it has filled; those from k on
            // are written back with what they hold now.
            slot[0] = j < k ? computed[j] : destinations[j].read(group, element);
            // Further positions of a wider element keep their values.
            for (int32_t p = 1; p < size; ++p)
                slot[p] = destinations[j].values->readValue(group, element, p);
        }
    }
    for (int32_t j = 0; j < destinationCount; ++j)
    {
        if (spans[j].elementSize == 0) continue;
        spans[j].elementCount = int32_t(n);
        // An empty range still goes out, with null values, so that truncate reaches the
        // destination.
        spans[j].values = n > 0 ? values[j].data() : nullptr;
        // The entry's lock goes along, since this run already holds the parameter.
        destinations[j].param->setValue(spans[j], &destinations[j].lock, context);
    }
}

// With 0 results, apply gives each destination its current values back. A filter that computes per
// element overrides this, fills the array in destination order and returns the count.
int32_t CAudioParamFilter::computeElement(SParamFilterEntry*, uint32_t, uint32_t, double*)
{
    return 0;
}

// Writes a result that is one value: element 0 alone, with truncate set. The destination must be
// locked by the caller, as run does before apply.
void CAudioParamFilter::setSingleResult(SParamFilterEntry& destination, uint32_t group,
                                        const CAudioParamValueSpan& span, double value,
                                        SParamChangeContext* context)
{
    CAudioParamValueSpan out;
    out.group = group;
    out.firstElement = 0;
    out.elementCount = 1;
    out.truncate = 1;
    out.source = span.source;
    setSpanFormat(out, destination);
    double values[kParamMaxElementSize];
    // The buffer has a fixed size, so a wider element is cut to it, and the span's size is lowered
    // to match what is filled.
    const int32_t size = std::min<int32_t>(out.elementSize, int32_t(kParamMaxElementSize));
    out.elementSize = size;
    values[0] = value;
    // All groups have no single current value to read, so group 0 supplies the further positions.
    const uint32_t readGroup = group == kParamAllGroups ? 0 : group;
    for (int32_t p = 1; p < size; ++p)
        values[p] = destination.values->readValue(readGroup, 0, p);
    out.values = values;
    destination.param->setValue(out, &destination.lock, context);
}

} // namespace qrv
