/*
 * Stores a parameter's values and reports changes to its owner, the listeners and the filters
 * while the parameter's lock is held. Setters, resets and single-group loads build a value span
 * for setValue, which closes gaps, stores it with its undo states and calls propagate; a
 * whole-state load replaces the values itself and then propagates group by group. These operations
 * pass their lock record down, so nested calls join the lock already taken. A second mutex guards
 * the registry list alone. Descriptions supply format and defaults, and are referred to, not
 * owned.
 */
#include "Audio/CAudioParam.h"

#include <algorithm>
#include <cstdio>

#include "Audio/CAudioParamInfo.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CWriteSeqBuffer.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace qrv
{

namespace
{

/// Stands in for a parameter without owner: every hook does nothing.
CAudioParamOwner g_noOwner;

// Lets callers use the hooks without a null test, whether or not an owner has been set.
CAudioParamOwner& ownerOf(const CAudioParam* param)
{
    CAudioParamOwner* owner = param->getOwner();
    return owner != nullptr ? *owner : g_noOwner;
}

/// A span over `count` elements of one group, shaped by the given format fields.
CAudioParamValueSpan spanWith(int32_t elementSize, uint32_t dataType, bool isSingleGroup,
                              bool isSingleElement, uint32_t group, uint32_t first, int32_t count,
                              uint8_t truncate, const void* source, const double* values,
                              const CAudioParamData* data)
{
    // The span only points at the values and the pool, so both must outlive the call that it is
    // passed to.
    CAudioParamValueSpan span;
    span.group = group;
    span.firstElement = first;
    span.elementCount = count;
    span.truncate = truncate;
    span.source = source;
    span.elementSize = elementSize;
    span.dataType = dataType;
    span.isSingleGroup = isSingleGroup ? 1 : 0;
    span.isSingleElement = isSingleElement ? 1 : 0;
    // An empty span gets a null pointer even if the caller passed an address, as loadDefaultState
    // does for the groups after the first.
    span.values = count > 0 ? values : nullptr;
    span.data = data;
    return span;
}

// Takes the shape from a storage, for values laid out as that storage holds them. The overload
// below takes it from a description.
CAudioParamValueSpan spanOf(const CAudioParamStorage& format, uint32_t group, uint32_t first, int32_t count,
                            uint8_t truncate, const void* source, const double* values,
                            const CAudioParamData* data)
{
    return spanWith(format.getElementSize(), format.getDataType(), format.isSingleGroup(),
                    format.isSingleElement(), group, first, count, truncate, source, values, data);
}

CAudioParamValueSpan spanOf(const CAudioParamInfo& info, uint32_t group, uint32_t first, int32_t count,
                            uint8_t truncate, const void* source, const double* values,
                            const CAudioParamData* data)
{
    return spanWith(info.elementSize, info.dataType, info.isSingleGroup, info.isSingleElement, group, first,
                    count, truncate, source, values, data);
}

/// Appends element `element` of the storage's defaults (default 0 past them, zeros without any).
bool appendDefaultElement(CArray<double>& out, const CAudioParamStorage& storage, int64_t element)
{
    const int32_t es = storage.getElementSize();
    const int32_t n = storage.getDefaultElementCount();
    for (int32_t k = 0; k < es; ++k)
    {
        // With element size 2 and three default elements, element 1 copies values 2 and 3, while
        // element 5 lies past the end and copies values 0 and 1.
        const double v = n == 0 ? 0.0 : storage.getDefaultValues()[(element < n ? element : 0) * es + k];
        if (!out.add(v)) return false;
    }
    return true;
}

bool isItemType(uint32_t dataType)
{
    // Values of these types are ids into a pool, not quantities. Moving one to another pool needs
    // copyItem, or the id would point at a different item there.
    return dataType == kParamDataString || dataType == kParamDataRaw;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Lock records

void qrvParamLock(SParamLock& lock, CAudioParam* param, SParamLock* enclosing)
{
    lock.param = param;
    if (enclosing != nullptr)
    {
        // The holder is the outermost record, not the direct parent, so records at any depth name
        // the one that took the mutex. The enclosing record must belong to the same parameter,
        // since no mutex is taken here.
        lock.holder = enclosing->holder != nullptr ? enclosing->holder : enclosing;
        return;
    }
    lock.holder = nullptr;
    if (param == nullptr) return;
    // The owner is told before the mutex is requested and, in qrvParamUnlock, after it is given
    // back, so its bracket covers both the wait and the hold.
    ownerOf(param).paramLockEnter();
    param->lockValueMutex();
}

void qrvParamUnlock(SParamLock& lock)
{
    // A record that joined another has nothing to release. Clearing the parameter below makes a
    // second unlock of the same record do nothing.
    if (lock.holder != nullptr || lock.param == nullptr) return;
    CAudioParam* param = lock.param;
    lock.param = nullptr;
    param->unlockValueMutex();
    ownerOf(param).paramLockLeave();
}

bool qrvParamTryLock(SParamLock& lock, CAudioParam* param)
{
    lock.param = nullptr;
    lock.holder = nullptr;
    // No parameter counts as success: the record stays empty, and unlocking it does nothing.
    if (param == nullptr) return true;
    CAudioParamOwner& owner = ownerOf(param);
    owner.paramLockEnter();
    if (!param->tryLockValueMutex())
    {
        // A failed try takes back the enter call. The record's parameter is still null then, so
        // unlocking it has no effect.
        owner.paramLockLeave();
        return false;
    }
    lock.param = param;
    return true;
}

/// Takes the parameter's lock for the length of one operation (or joins the caller's).
struct CAudioParam::SLockScope
{
    SLockScope(CAudioParam* param, SParamLock* enclosing) { qrvParamLock(record, param, enclosing); }
    ~SLockScope() { qrvParamUnlock(record); }
    // A copied record would release the same lock a second time.
    SLockScope(const SLockScope&) = delete;
    SLockScope& operator=(const SLockScope&) = delete;
    SParamLock record;
};

// ---------------------------------------------------------------------------------------------------
// Life

CAudioParam::CAudioParam() noexcept = default;

CAudioParam::~CAudioParam()
{
#if defined(__SANITIZE_THREAD__)
    // The pools reuse this memory without freeing it and the standard mutex's destructor does nothing
    // here: without this the next parameter at the same address inherits these mutexes' lock order.
    __tsan_mutex_destroy(&m_valueMutex, 0);
    __tsan_mutex_destroy(&m_registryMutex, 0);
#endif
}

void CAudioParam::setOwner(CAudioParamOwner* owner, const CString* name) noexcept
{
    m_owner = owner;
    // Only the pointer is kept, so the string must live as long as the parameter uses it.
    m_name = name;
}

const CString& CAudioParam::getName() const noexcept
{
    // The name given with the owner wins over the description's. It also names a parameter that
    // has no description yet, which bindInfoByRemap depends on.
    if (m_name != nullptr) return *m_name;
    return m_info != nullptr ? m_info->name : qrvEmptyString;
}

void CAudioParam::getRegistries(CArray<CAudioParamRegistry*>& out)
{
    // The list is copied under its mutex, so the caller can walk the copy without holding it.
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    out.assign(m_registries);
}

// ---------------------------------------------------------------------------------------------------
// Setting values

void CAudioParam::setValue(const CAudioParamValueSpan& span, SParamLock* lock, SParamChangeContext* context)
{
    SLockScope scope(this, lock);
    // A missing context is replaced by a default one, so the code below can read its fields
    // without a test.
    SParamChangeContext none;
    if (context == nullptr) context = &none;
    const int32_t held = m_values.getElementCount(int32_t(span.group));
    if (span.group != kParamAllGroups && int64_t(span.firstElement) > held && m_values.matchesFormat(span) &&
        span.elementCount >= 0 && (span.elementCount == 0 || span.values != nullptr))
    {
        // A span that starts past the group's end: the elements between take default elements, and
        // the whole run goes through as one change.
        const int64_t total = int64_t(span.firstElement) - held + span.elementCount;
        // With 2 elements held, a span of 1 element at index 5 gives a total of 4: defaults for 2,
        // 3 and 4, then the new one. The sum is 64-bit, and a run over the limit is refused before
        // anything changes.
        if (total * span.elementSize > int64_t(kParamMaxValuesPerGroup)) return;
        CArray<double> values;
        CAudioParamData pool;
        const bool items = isItemType(span.dataType);
        // Starting from a copy of the span's pool keeps the ids in the span valid; default items
        // are then added beside them.
        if (items && span.data != nullptr) pool.assign(*span.data);
        for (int64_t e = held; e < int64_t(span.firstElement); ++e)
        {
            const int32_t before = values.count();
            if (!appendDefaultElement(values, m_values, e)) return;
            // Default ids refer to this parameter's pool, so each item is copied and its id
            // replaced. Without default elements the fill is plain zeros and there is nothing to
            // copy.
            if (items && m_values.getDefaultElementCount() > 0)
                for (int32_t k = before; k < values.count(); ++k)
                    values[k] = double(
                        pool.copyItem(qrvParamValueToId(values[k]), m_values.getData(), span.dataType));
        }
        for (int64_t i = 0; i < int64_t(span.elementCount) * span.elementSize; ++i)
            if (!values.add(span.values[i])) return;
        CAudioParamValueSpan whole = span;
        // The widened span starts exactly at the held count, so the nested call fails the gap test
        // and stores it directly.
        whole.firstElement = uint32_t(held);
        whole.elementCount = int32_t(total);
        whole.values = values.count() > 0 ? values.data() : nullptr;
        whole.data = &pool;
        setValue(whole, &scope.record, context);
        return;
    }
    setValueLocked(span, &scope.record, context);
}

void CAudioParam::setValueLocked(const CAudioParamValueSpan& span, SParamLock* lock,
                                 SParamChangeContext* context)
{
    CAudioParamOwner& owner = ownerOf(this);
    // Undo is recorded only for a described parameter that is storable or persistent; others
    // change without it.
    if (context->undoData != nullptr && m_info != nullptr && (m_info->isStorable || m_info->isPersistent))
    {
        // The first call must see the group before the change and the second one after it, so
        // setValues has to stay between them.
        owner.addGroupState(context->undoData, this, span.group, &m_values);
        m_values.setValues(span);
        owner.updateGroupState(context->undoData, this, span.group, &m_values);
    }
    else
    {
        m_values.setValues(span);
    }
    propagate(span, lock, context, true);
}

void CAudioParam::propagate(const CAudioParamValueSpan& span, SParamLock* lock, SParamChangeContext* context,
                            bool toRegistry)
{
    CAudioParamOwner& owner = ownerOf(this);
    // A change goes either into the batch or to recordChange, not both; applyNow reaches only the
    // latter.
    if (context->batch != nullptr)
        owner.addToBatch(context->batch, this, span);
    else
        owner.recordChange(this, span, context->applyNow);
    // The flag is false for groups that a load has dropped, as their empty spans are not meant to
    // select a preset.
    if (toRegistry && m_presetRegistry != nullptr)
        owner.applyEnumeratedPreset(m_presetRegistry, span, context);
    // The event points at the caller's span, lock record and context, so a listener must not keep
    // those pointers after notifyChange returns.
    SParamChangeEvent event;
    event.sender = span.source;
    event.id = uint64_t(reinterpret_cast<uintptr_t>(this));
    event.param = this;
    event.span = &span;
    event.lock = lock;
    event.context = context;
    owner.notifyChange(event);
    // Filters run after the listeners and receive the lock record, so that changes they make to
    // this parameter can join the lock.
    for (int32_t i = 0; i < m_filters.count(); ++i)
        owner.runFilter(m_filters[i], lock, span, context);
}

void CAudioParam::setValueSingle(uint32_t group, const void* source, SParamLock* lock, double value)
{
    SLockScope scope(this, lock);
    if (!m_values.isFormatSet() || m_values.getDataType() != kParamDataFloat) return;
    // With more than one value per element the other positions keep what element 0 holds now.
    CArray<double> element;
    // With element size 3 and a value of 0.5, the span carries 0.5 followed by the values now at
    // positions 1 and 2.
    for (int32_t k = 0; k < m_values.getElementSize(); ++k)
        if (!element.add(k == 0 ? value : m_values.readValue(group, 0, k))) return;
    const CAudioParamValueSpan span = spanOf(m_values, group, 0, 1, 1, source != nullptr ? source : this,
                                             element.data(), &m_values.getData());
    SParamChangeContext context;
    setValue(span, &scope.record, &context);
}

void CAudioParam::setStringValue(uint32_t group, uint32_t element, const CString& text, const void* source,
                                 SParamLock* lock, SParamChangeContext* context)
{
    CAudioParamData pool;
    // The value handed on is the item's id, held as a double. Id and pool are both locals, so the
    // span made from them ends with this call.
    const double id = double(pool.addString(text));
    SLockScope scope(this, lock);
    if (m_info == nullptr || m_info->dataType != kParamDataString) return;
    const CAudioParamValueSpan span =
        spanOf(*m_info, group, element, 1, 0, source != nullptr ? source : this, &id, &pool);
    setValue(span, &scope.record, context);
}

void CAudioParam::setRawValue(uint32_t group, uint32_t element, CArray<uint8_t>& data, const void* source,
                              SParamLock* lock, SParamChangeContext* context)
{
    CAudioParamData pool;
    // Raw data takes the same way as text: one item in a local pool, with its id as the value.
    const double id = double(pool.addRaw(data));
    SLockScope scope(this, lock);
    if (m_info == nullptr || m_info->dataType != kParamDataRaw) return;
    const CAudioParamValueSpan span =
        spanOf(*m_info, group, element, 1, 0, source != nullptr ? source : this, &id, &pool);
    setValue(span, &scope.record, context);
}

CString CAudioParam::getStringValue(uint32_t group, uint32_t element)
{
    // The pool may change under another thread's setValue; the value mutex alone keeps the read whole.
    std::lock_guard<std::recursive_mutex> guard(m_valueMutex);
    if (m_info == nullptr || m_info->dataType != kParamDataString) return CString();
    const uint32_t id = qrvParamValueToId(m_values.readValue(group, element, 0));
    // The text is copied while the mutex is held, because the pool's item may change once it is
    // released.
    return qrvStringCopy(m_values.getData().getStringItem(id));
}

// ---------------------------------------------------------------------------------------------------
// Defaults

void CAudioParam::setGroupSpan(const CAudioParamStorage& from, uint32_t group, uint32_t targetGroup,
                               SParamLock* lock, SParamChangeContext* context)
{
    CAudioParamValueSpan span = from.makeGroupSpan(group, 1, this);
    // A storage that never got a format has no usable values, so its span is forced to be empty.
    if (!from.isFormatSet()) span.elementCount = 0, span.values = nullptr;
    span.group = targetGroup;
    setValue(span, lock, context);
}

void CAudioParam::setDefaultElement(uint32_t group, uint32_t element, uint8_t truncate, SParamLock* lock,
                                    SParamChangeContext* context)
{
    CArray<double> values;
    // The default ids belong to the pool of m_values, which is why that pool goes along with the
    // span.
    if (!appendDefaultElement(values, m_values, element)) return;
    const CAudioParamValueSpan span =
        spanOf(m_values, group, element, 1, truncate, this, values.data(), &m_values.getData());
    setValue(span, lock, context);
}

void CAudioParam::resetToDefault(int32_t group, int32_t element, SParamLock* lock,
                                 SParamChangeContext* context, uint8_t fromFirst)
{
    SLockScope scope(this, lock);
    // A group past the end is ignored. A negative one passes, because it stands for all groups.
    if (m_info == nullptr || (group >= 0 && group >= m_values.getGroupCount())) return;
    SParamChangeContext none;
    if (context == nullptr) context = &none;
    if (group < 0)
    {
        // The larger count makes the loop reach groups that exist on one side only: with 4 held
        // and 2 in the default state, groups 0 to 3 are all visited.
        const int32_t n = std::max(m_values.getGroupCount(), m_defaultState.getGroupCount());
        for (int32_t g = 0; g < n; ++g)
            setGroupSpan(m_defaultState, uint32_t(g), uint32_t(g), &scope.record, context);
        return;
    }
    if (element < 0)
    {
        setGroupSpan(m_defaultState, uint32_t(group), uint32_t(group), &scope.record, context);
        return;
    }
    // Missing elements before the target are made first: with 2 held and element 5 wanted,
    // elements 2, 3 and 4 take defaults here.
    for (int32_t k = m_values.getElementCount(group); k < element; ++k)
        setDefaultElement(uint32_t(group), uint32_t(k), 0, &scope.record, context);
    // With fromFirst the source is element 0 of group 0, whichever element is being reset.
    const uint32_t sourceGroup = fromFirst ? 0 : uint32_t(group);
    const uint32_t sourceElement = fromFirst ? 0 : uint32_t(element);
    const CAudioParamStorage& b = m_defaultState;
    if (b.isFormatSet() && int32_t(sourceGroup) < b.getGroupCount() &&
        int32_t(sourceElement) < b.getElementCount(int32_t(sourceGroup)))
    {
        const double* v =
            b.getGroupValues(int32_t(sourceGroup)) + int64_t(sourceElement) * b.getElementSize();
        setValue(spanOf(b, uint32_t(group), uint32_t(element), 1, 0, this, v, &b.getData()), &scope.record,
                 context);
        return;
    }
    // The default state has no such element, so the default element kept with the values is used
    // instead.
    setDefaultElement(uint32_t(group), uint32_t(element), 0, &scope.record, context);
}

void CAudioParam::logElementMismatch(const char* message, int32_t element, int32_t expected)
{
    (void)message;
    // A long name is cut off at the buffer's end and does not overrun it.
    char line[512];
    std::snprintf(line, sizeof line, "Unexpected Element %i (expected %i), param '%s'.", int(element),
                  int(expected), qrvStringToUtf8(getName()).c_str());
    qrvLogWithContext(line, getName());
}

void CAudioParam::loadDefaultState(uint32_t group, int32_t element, uint8_t truncate, SParamLock* lock,
                                   SParamChangeContext* context)
{
    SLockScope scope(this, lock);
    if (m_info == nullptr) return;
    SParamChangeContext none;
    if (context == nullptr) context = &none;
    const CAudioParamStorage& a = m_values;
    const CAudioParamStorage& d = m_info->defValues;
    const int32_t defaults = a.getDefaultElementCount();
    // A negative group and kParamAllGroups differ: the first resets the groups that exist one by
    // one, the second sends one span addressed to all groups.
    if (int32_t(group) < 0)
    {
        // A parameter without groups is treated as having one, so group 0 still receives the
        // defaults. Later groups get empty spans.
        const int32_t n = std::max(a.getGroupCount(), 1);
        for (int32_t g = 0; g < n; ++g)
            setValue(
                spanOf(a, uint32_t(g), 0, g == 0 ? defaults : 0, 1, this, a.getDefaultValues(), &a.getData()),
                &scope.record, context);
        return;
    }
    if (element < 0)
    {
        // The span for all groups comes from the description's defaults, while a single group
        // takes those kept with the values.
        if (group == kParamAllGroups)
            setValue(spanOf(*m_info, kParamAllGroups, 0, d.getElementCount(0), 1, this, d.getGroupValues(0),
                            &d.getData()),
                     &scope.record, context);
        else
            setValue(
                spanOf(a, group, 0, group == 0 ? defaults : 0, 1, this, a.getDefaultValues(), &a.getData()),
                &scope.record, context);
        return;
    }
    if (group != kParamAllGroups)
    {
        setDefaultElement(group, uint32_t(element), truncate, &scope.record, context);
        // The element takes default element 0 whatever its index.
        return;
    }
    if (element == 0)
    {
        // The minimum keeps the span empty when the description has no default element.
        setValue(spanOf(*m_info, kParamAllGroups, 0, std::min(d.getElementCount(0), 1), 1, this,
                        d.getGroupValues(0), &d.getData()),
                 &scope.record, context);
        return;
    }
    // Defaults can only grow by one at the end: with 3 default elements, 3 is the one index
    // accepted here.
    if (element != defaults)
    {
        logElementMismatch("Element", element, defaults);
        return;
    }
    // The new list is the present defaults plus one element, sent as a single span. With 3
    // defaults of size 1 it holds 4 values.
    CArray<double> values;
    CAudioParamData pool;
    const bool items = isItemType(a.getDataType());
    if (items) pool.assign(a.getData());
    for (int32_t i = 0; i < defaults * a.getElementSize(); ++i)
        if (!values.add(a.getDefaultValues()[i])) return;
    // The added element is the description's default of that index, or its element 0 if it has
    // fewer.
    const int32_t source = element < d.getElementCount(0) ? element : 0;
    for (int32_t k = 0; k < d.getElementSize() && d.getElementCount(0) > 0; ++k)
    {
        double v = d.getGroupValues(0)[int64_t(source) * d.getElementSize() + k];
        // The description has its own pool, so an item from it needs a copy and a new id in the
        // pool sent with the span.
        if (items) v = double(pool.copyItem(qrvParamValueToId(v), d.getData(), a.getDataType()));
        if (!values.add(v)) return;
    }
    // The lower bound of 1 keeps the division defined when the element size is 0.
    setValue(spanOf(a, kParamAllGroups, 0, values.count() / std::max(a.getElementSize(), 1), 1, this,
                    values.data(), &pool),
             &scope.record, context);
}

// ---------------------------------------------------------------------------------------------------
// State blocks

void CAudioParam::saveState(CArray<uint8_t>& out, SParamLock* lock, int32_t group)
{
    SLockScope scope(this, lock);
    CWriteSeqBuffer buffer;
    // The name stands before the record, so loadState has to step over it. The values are written
    // only if the name went in.
    CError* e = buffer.writeString(m_info != nullptr ? m_info->name : qrvEmptyString);
    if (e == nullptr) e = m_values.save(buffer, group);
    if (e != nullptr) qrvLogAndFreeError(e);
    // If the copy fails, out is emptied so that no partial block reaches the caller.
    if (!buffer.copyTo(out)) out.clear();
}

CError* CAudioParam::loadState(const CArray<uint8_t>& block, SParamLock* lock, uint8_t toDefault,
                               SParamChangeContext* context, uint32_t group, int32_t element,
                               uint8_t truncate, CAudioParamStorage* read, int32_t recordAt)
{
    SLockScope scope(this, lock);
    SParamChangeContext none;
    if (context == nullptr) context = &none;
    const CString& name = getName();
    CMemoryReader reader(block.data(), block.count());
    // The record read by the caller stands for the block when it was read in the format this load
    // reads with.
    const bool ownFormat = int32_t(group) < 0 || m_info == nullptr;
    // A load of the whole state reads in the format of the values, a load of one group in that of
    // the description. The caller's record is usable only if it matches the one that applies.
    const bool reuse = !toDefault && read != nullptr && read->isFormatSet() &&
                       (ownFormat ? read->hasFormat(m_values.getElementSize(), m_values.getDataType(),
                                                    m_values.isSingleGroup(), m_values.isSingleElement())
                                  : read->hasFormat(m_info->elementSize, m_info->dataType,
                                                    m_info->isSingleGroup, m_info->isSingleElement));
    // A block names the parameter it was saved from, as a rule this one.
    auto skipName = [&]()
    {
        // A known position jumps straight to the record; a negative one means the name has to be
        // read past.
        if (recordAt >= 0) return reader.setPosition(recordAt);
        return reader.skipString(m_info != nullptr ? &m_info->name : nullptr);
    };
    // With a reusable record the reader stays at the block's start, so a later fallback to the
    // block must skip the name itself.
    if (!reuse)
        if (CError* e = skipName()) return QRV_PASS_ERROR(e, name);
    if (toDefault)
    {
        // This case changes only the state that resets return to. The current values stay, and
        // nothing is propagated.
        if (CError* e = m_defaultState.load(reader)) return QRV_PASS_ERROR(e, name);
        if (m_info != nullptr) m_defaultState.clampToLimits(*m_info);
        return nullptr;
    }
    CAudioParamOwner& owner = ownerOf(this);
    if (int32_t(group) < 0)
    {
        // A float record of the values' own shape is read over them in place: it checks whole before
        // anything changes, and nothing is allocated, moved or freed.
        const bool inPlace =
            !reuse && m_values.sameShapeRecordSize(reader.positionData(), reader.bytesLeft()) >= 0;
        // Otherwise read aside first: a record that fails to read changes nothing and records no undo.
        CAudioParamStorage loaded;
        if (!inPlace && reuse && read->getDataType() == kParamDataFloat)
        {
            // The record is moved out, so the caller must not use its contents after this load.
            loaded = std::move(*read);
            // The moved record lacks this parameter's defaults. Floats refer to no pool, so none
            // is passed.
            loaded.setDefaults(m_values.getDefaultValues(), m_values.getDefaultCount(), nullptr);
        }
        else if (!inPlace)
        {
            auto prepare = [&]
            {
                loaded.setFormat(m_values.getElementSize(), m_values.getDataType(), m_values.isSingleGroup(),
                                 m_values.isSingleElement());
                loaded.setDefaults(m_values.getDefaultValues(), m_values.getDefaultCount(),
                                   &m_values.getData());
            };
            prepare();
            // Items are numbered defaults first, as reading the record here numbers them.
            if (!reuse || !loaded.copyGroupsOf(*read))
            {
                if (reuse)
                {
                    // A copy that stopped midway may have left groups behind, so the storage is
                    // prepared anew before the block is read.
                    prepare();
                    if (CError* e = skipName()) return QRV_PASS_ERROR(e, name);
                }
                if (CError* e = loaded.load(reader)) return QRV_PASS_ERROR(e, name);
            }
        }
        // Values without a format take nothing over. The test follows the read, so a bad record is
        // still reported.
        if (!m_values.isFormatSet()) return nullptr;
        const int32_t oldCount = m_values.getGroupCount();
        // The old groups must be recorded here, because the next step overwrites or swaps them
        // away.
        if (context->undoData != nullptr)
            for (int32_t g = 0; g < oldCount; ++g)
                owner.addGroupState(context->undoData, this, uint32_t(g), &m_values);
        if (inPlace)
            m_values.overwriteFromRecord(reader.positionData(), reader.bytesLeft());
        else
            m_values.swap(loaded);
        // Limits are applied before the undo states and the propagation below, so both see the
        // clamped values.
        if (m_info != nullptr) m_values.clampToLimits(*m_info);
        const int32_t newCount = m_values.getGroupCount();
        // A null storage stands for a group that does not exist. Going from 2 groups to 4 adds
        // groups 2 and 3 with no earlier state; going from 4 to 2 gives groups 2 and 3 no later
        // state.
        if (context->undoData != nullptr)
        {
            for (int32_t g = oldCount; g < newCount; ++g)
                owner.addGroupState(context->undoData, this, uint32_t(g), nullptr);
            for (int32_t g = 0; g < newCount; ++g)
                owner.updateGroupState(context->undoData, this, uint32_t(g), &m_values);
            for (int32_t g = newCount; g < oldCount; ++g)
                owner.updateGroupState(context->undoData, this, uint32_t(g), nullptr);
        }
        for (int32_t g = 0; g < newCount; ++g)
            propagate(m_values.makeGroupSpan(uint32_t(g), 1, this), &scope.record, context, true);
        for (int32_t g = newCount; g < oldCount; ++g)
        {
            // Dropped groups are announced as empty spans, so that listeners and filters learn
            // they are gone.
            const CAudioParamValueSpan dropped =
                spanOf(m_values, uint32_t(g), 0, 0, 1, this, nullptr, &m_values.getData());
            propagate(dropped, &scope.record, context, false);
        }
        return nullptr;
    }
    CAudioParamStorage loaded;
    if (reuse)
    {
        // As in the whole-state load, the caller's record is emptied by the move.
        loaded = std::move(*read);
    }
    else
    {
        if (m_info != nullptr)
            loaded.setFormat(m_info->elementSize, m_info->dataType, m_info->isSingleGroup,
                             m_info->isSingleElement);
        else
            loaded.setFormat(m_values.getElementSize(), m_values.getDataType(), m_values.isSingleGroup(),
                             m_values.isSingleElement());
        if (CError* e = loaded.load(reader)) return QRV_PASS_ERROR(e, name);
    }
    if (m_info != nullptr) loaded.clampToLimits(*m_info);
    // A record without elements means that the defaults are wanted, so the same target is passed
    // on to loadDefaultState.
    if (loaded.getGroupCount() == 0 || loaded.getElementCount(0) == 0)
    {
        loadDefaultState(group, element, truncate, &scope.record, context);
        return nullptr;
    }
    // Whatever the target group is, the record's own group 0 is the source.
    const double* v = loaded.getGroupValues(0);
    const int32_t count = loaded.getElementCount(0);
    if (element < 0)
    {
        setValue(spanOf(loaded, group, 0, count, 1, this, v, &loaded.getData()), &scope.record, context);
        return nullptr;
    }
    if (group != kParamAllGroups)
    {
        // One element is taken, the record's first, and placed at the target index.
        setValue(spanOf(loaded, group, uint32_t(element), 1, truncate, this, v, &loaded.getData()),
                 &scope.record, context);
        return nullptr;
    }
    if (element == 0)
    {
        setValue(spanOf(loaded, kParamAllGroups, 0, 1, 1, this, v, &loaded.getData()), &scope.record,
                 context);
        return nullptr;
    }
    const int32_t defaults = m_values.getDefaultElementCount();
    // As in loadDefaultState, only the index right after the defaults can be added for all groups;
    // any other is logged and leaves the values alone.
    if (element != defaults)
    {
        char line[128];
        std::snprintf(line, sizeof line, "Unexpected LoadElement %i (expected %i).", element, defaults);
        qrvLogWithContext(line, name);
        return nullptr;
    }
    CArray<double> values;
    const bool items = isItemType(loaded.getDataType());
    for (int32_t i = 0; i < m_values.getDefaultCount(); ++i)
    {
        // Default items are copied into the loaded record's pool, so the old defaults and the new
        // element share one pool in the span.
        double d = m_values.getDefaultValues()[i];
        if (items)
            d = double(
                loaded.getData().copyItem(qrvParamValueToId(d), m_values.getData(), loaded.getDataType()));
        if (!values.add(d)) return nullptr;
    }
    for (int32_t k = 0; k < loaded.getElementSize(); ++k)
        if (!values.add(v[k])) return nullptr;
    // The element index equals the number of defaults, so one more is the full count: element 3
    // gives a span of 4.
    setValue(spanOf(loaded, kParamAllGroups, 0, element + 1, 1, this, values.data(), &loaded.getData()),
             &scope.record, context);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Description, filters, registries

void CAudioParam::setInfo(const CAudioParamInfo* info, SParamLock* lock, SParamChangeContext* context)
{
    SLockScope scope(this, lock);
    if (info == nullptr) return;
    // A description with the same name and shape is not taken again, even at another address, so
    // the current values are not reset to its defaults.
    if (m_info != nullptr && m_info->name == info->name && m_info->elementSize == info->elementSize &&
        m_info->dataType == info->dataType && m_info->isSingleGroup == info->isSingleGroup &&
        m_info->isSingleElement == info->isSingleElement)
        return;
    // Only the pointer is kept; the description must outlive its use here.
    m_info = info;
    m_presetRegistry = nullptr;
    // A preset registry applies only to float parameters with one value per element.
    if (!info->registryName.isEmpty() && info->elementSize == 1 && info->dataType == kParamDataFloat)
        m_presetRegistry = ownerOf(this).findRegistry(info->registryName);
    // Batch and applyNow are carried over but the undo data is not, so taking a description's
    // defaults is no undo step.
    SParamChangeContext inner;
    if (context != nullptr)
    {
        inner.batch = context->batch;
        inner.applyNow = context->applyNow;
    }
    const CAudioParamStorage& d = info->defValues;
    for (int32_t g = 0; g < d.getGroupCount(); ++g)
    {
        CAudioParamValueSpan span = d.makeGroupSpan(uint32_t(g), 1, this);
        // Group 0 goes to all groups first, and the later passes then replace the groups that have
        // defaults of their own.
        if (g == 0) span.group = kParamAllGroups;
        setValue(span, &scope.record, &inner);
        // The default state takes the same spans, so a later reset returns to these values.
        m_defaultState.setValues(span);
    }
}

bool CAudioParam::bindInfoByRemap(const SParamNameRemap* remaps, int32_t count, SParamLock* lock,
                                  SParamChangeContext* context)
{
    if (m_info != nullptr) return true;
    const CString& name = getName();
    for (int32_t i = 0; i < count; ++i)
    {
        if (!qrvStringStartsWith(name, remaps[i].from)) continue;
        // With a rule from "in/" to "out/", the name "in/gain" becomes "out/gain".
        const CString target = qrvStringConcat(remaps[i].to, qrvStringMid(name, remaps[i].from.length()));
        CObject* object = qrvSharedObject != nullptr ? qrvSharedObject->findObject(target) : nullptr;
        auto* definition = dynamic_cast<CAudioParamDef*>(object);
        // A matching prefix is not enough: if no definition has the new name, the next rule is
        // tried.
        if (definition == nullptr) continue;
        setInfo(&definition->info, lock, context);
        return true;
    }
    return false;
}

void CAudioParam::addFilter(CAudioParamFilter* filter, SParamLock* lock)
{
    SLockScope scope(this, lock);
    if (!m_filters.add(filter)) return;
    // Without a description no span can be shaped yet; the filter is in the list and runs with
    // later changes.
    if (m_info == nullptr) return;
    CAudioParamOwner& owner = ownerOf(this);
    SParamChangeContext context;
    context.applyNow = 1;
    // A new filter is brought up to date as if the values had just been set: the defaults for all
    // groups first, then each group's present values.
    const CAudioParamValueSpan defaults =
        spanOf(*m_info, kParamAllGroups, 0, m_values.getDefaultElementCount(), 1, this,
               m_values.getDefaultValues(), &m_values.getData());
    owner.runFilter(filter, &scope.record, defaults, &context);
    for (int32_t g = 0; g < m_values.getGroupCount(); ++g)
    {
        const CAudioParamValueSpan span = spanOf(*m_info, uint32_t(g), 0, m_values.getElementCount(g), 1,
                                                 this, m_values.getGroupValues(g), &m_values.getData());
        owner.runFilter(filter, &scope.record, span, &context);
    }
}

void CAudioParam::removeFilter(CAudioParamFilter* filter, SParamLock* lock)
{
    SLockScope scope(this, lock);
    for (int32_t i = 0; i < m_filters.count(); ++i)
    {
        if (m_filters[i] != filter) continue;
        // Only the first match goes, so a filter added twice has to be removed twice.
        m_filters.removeAt(i);
        return;
    }
}

void CAudioParam::addRegistry(CAudioParamRegistry* registry)
{
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    // A registry is listed once, however often it is added.
    for (int32_t i = 0; i < m_registries.count(); ++i)
        if (m_registries[i] == registry) return;
    m_registries.add(registry);
}

void CAudioParam::removeRegistry(CAudioParamRegistry* registry)
{
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    // Removal moves the next entry into this place, so the index steps back to keep it from being
    // skipped.
    for (int32_t i = 0; i < m_registries.count(); ++i)
        if (m_registries[i] == registry) m_registries.removeAt(i--);
}

void CAudioParam::markPresetNameUser(SParamLock* lock, uint32_t group, CAudioParamUndoData* undo)
{
    (void)lock;
    // Held for the whole loop, because the list is walked directly and not through a copy.
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    CAudioParamOwner& owner = ownerOf(this);
    for (int32_t i = 0; i < m_registries.count(); ++i)
    {
        bool globalStorable = false;
        CAudioParam* presetName = owner.getPresetNameParam(m_registries[i], &globalStorable);
        if (presetName == nullptr || m_info == nullptr) continue;
        // Storable parameters count for every registry, global ones only where the registry's
        // preset name is reported as storable.
        if (!(m_info->isStorable || (m_info->isGlobal && globalStorable))) continue;
        // The name is another parameter with its own lock, so the caller's record cannot be joined
        // here.
        SLockScope nameScope(presetName, nullptr);
        const CAudioParamInfo* nameInfo = presetName->getInfo();
        if (nameInfo == nullptr || nameInfo->dataType != kParamDataString) continue;
        // A name that already reads "User" is left alone, so further edits add no undo state and
        // send no notice.
        if (presetName->getStringValue(group, 0) == "User") continue;
        CAudioParamData pool;
        const double id = double(pool.addString(CString("User")));
        // Only the undo data is set, which puts the change of name into the same undo step as the
        // edit that led to it.
        SParamChangeContext context;
        context.undoData = undo;
        presetName->setValue(spanOf(*nameInfo, group, 0, 1, 0, this, &id, &pool), &nameScope.record,
                             &context);
    }
}

} // namespace qrv
