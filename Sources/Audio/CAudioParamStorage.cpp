/*
 * Stores a parameter's values as groups of fixed-size elements and moves them to and from spans,
 * binary records and default text. Every value is kept as a double: the number itself for float
 * data, otherwise the id of a string or raw item in the pool m_data. Ids mean something only
 * together with their pool, so values coming from elsewhere have their items copied into m_data
 * and take the ids given there. setFormat, or a span for all groups, comes first; later spans and
 * records must match that format. Reads past the stored elements fall back to m_defaults. Nothing
 * here takes a lock.
 */
#include "Audio/CAudioParamStorage.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CWriteSeqBuffer.h"

namespace qrv
{

namespace
{

const CString kLoadContext("CAudioParamStorage::load");
const CString kSaveContext("CAudioParamStorage::save");
/// A record's head: version, element size, data type and group count.
constexpr int64_t kRecordHeadBytes = 4 * sizeof(uint32_t);

// Also returned when memory for a count could not be had, so the number shown may lie within the
// limits.
CError* countError(const CString& context, int64_t count)
{
    return QRV_ERROR(nullptr, context,
                     CString("@qrvstr_CAudioParamStorage_load_CountError Invalid count %1 in data set."),
                     qrvStringFromInt64(count));
}

// For an id that the data names but the pool read with it does not hold.
CError* itemError(const CString& context, uint32_t id)
{
    return QRV_ERROR(nullptr, context,
                     CString("@qrvstr_CAudioParamStorage_load_ItemError Value item %1 missing in data set."),
                     qrvStringFromInt64(id));
}

CError* readU32(CInputStream& stream, uint32_t& value, const CString& context)
{
    if (CError* e = stream.read(&value, 4)) return QRV_PASS_ERROR(e, context);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Value span

CError* CAudioParamValueSpan::save(COutputStream& stream) const
{
    static const CString context("CAudioParamValueSpan::save");
    // load takes these eight words by position, so their order and number must stay the same on
    // both sides. The span's source is not written; load gets it from its caller.
    const uint32_t header[8] = {group,
                                firstElement,
                                uint32_t(elementCount),
                                truncate ? 1u : 0u,
                                uint32_t(elementSize),
                                dataType,
                                isSingleGroup ? 1u : 0u,
                                isSingleElement ? 1u : 0u};
    if (CError* e = stream.write(header, sizeof header)) return QRV_PASS_ERROR(e, context);
    const int64_t n = elementCount > 0 && elementSize > 0 ? int64_t(elementCount) * elementSize : 0;
    // Only float data may stop here: for string and raw data load reads a pool even when there are
    // no values, so an empty one still has to be written.
    if (n == 0 && dataType == kParamDataFloat) return nullptr;
    if (dataType == kParamDataFloat)
    {
        if (CError* e = stream.write(values, int32_t(n * 8))) return QRV_PASS_ERROR(e, context);
        return nullptr;
    }
    static const CAudioParamData empty;
    const CAudioParamData& source = data != nullptr ? *data : empty;
    CAudioParamData fresh;
    for (int64_t i = 0; i < n; ++i)
    {
        // Only the items the span names are saved, under the ids they get in fresh. The ids go out
        // first and the pool after them, the reverse of the order in CAudioParamStorage::save.
        const uint32_t id = fresh.copyItem(qrvParamValueToId(values[i]), source, dataType);
        if (CError* e = stream.write(&id, 4)) return QRV_PASS_ERROR(e, context);
    }
    if (CError* e = fresh.save(stream)) return QRV_PASS_ERROR(e, context);
    return nullptr;
}

// Fills the span from a stream and keeps its values and items in holder. The span points into
// holder, so holder must outlive it, and loading another span into the same holder ends the use of
// the earlier one. The span's own fields are set after everything has been read, so an error
// leaves them as they were.
CError* CAudioParamValueSpan::load(CInputStream& stream, SHolder& holder, const void* spanSource)
{
    static const CString context("CAudioParamValueSpan::load");
    uint32_t header[8];
    if (CError* e = stream.read(header, sizeof header)) return QRV_PASS_ERROR(e, context);
    const uint32_t count = header[2];
    const uint32_t esize = header[4];
    const uint32_t dtype = header[5];
    // String and raw data has exactly one value per element; only float elements may be wider.
    if (esize < 1 || esize > kParamMaxElementSize || dtype > kParamDataRaw ||
        (dtype != kParamDataFloat && esize != 1))
        return QRV_ERROR(nullptr, context,
                         CString("@qrvstr_CAudioParamValueSpan_load_FormatError Unsupported span format "
                                 "(esize=%1, dtype=%2)."),
                         qrvStringFromInt64(esize), qrvStringFromInt64(dtype));
    // Multiplied in 64 bits because count comes straight from the stream: 0x80000001 elements of
    // two values would come out as 2 in 32 bits. The product is held against the value limit and
    // the bytes left before any array is sized from it.
    const uint64_t n = uint64_t(count) * esize;
    if (!qrvCountFits(n, dtype == kParamDataFloat ? 8 : 4, kParamMaxValuesPerGroup,
                      qrvStreamRemaining(stream)))
        return countError(context, count);
    if (dtype == kParamDataFloat)
    {
        // Float spans carry no pool: the values alone are read aside, and the holder's pool is
        // swapped for an empty one only when it holds anything (once per update message otherwise).
        // A few values go through the stack into the holder's own array, whose storage a holder
        // reused for the spans of one update keeps.
        constexpr uint64_t kFew = 16;
        // Eight elements of two values make 16 and still take this branch; nine make 18 and take
        // the other.
        if (n <= kFew)
        {
            // Read here first, so that a failed read leaves the holder's values alone.
            double few[kFew];
            if (n > 0)
                if (CError* e = stream.read(few, int32_t(n * 8))) return QRV_PASS_ERROR(e, context);
            if (!holder.values.setCount(int32_t(n))) return countError(context, count);
            if (n > 0) std::memcpy(holder.values.data(), few, size_t(n * 8));
        }
        else
        {
            CArray<double> values;
            if (!values.setCount(int32_t(n))) return countError(context, count);
            if (CError* e = stream.read(values.data(), int32_t(n * 8))) return QRV_PASS_ERROR(e, context);
            holder.values = std::move(values);
        }
        if (holder.data.getCount() != 0 || holder.data.getLastId() != 0)
        {
            CAudioParamData empty;
            holder.data.swap(empty);
        }
    }
    else
    {
        // Read into a holder of its own and handed over only after every id was found in the pool,
        // so a failed read or a missing item leaves the caller's holder unchanged.
        SHolder fresh;
        if (!fresh.values.setCount(int32_t(n))) return countError(context, count);
        CArray<uint32_t> ids;
        if (!ids.setCount(int32_t(n))) return countError(context, count);
        if (n > 0)
            if (CError* e = stream.read(ids.data(), int32_t(n * 4))) return QRV_PASS_ERROR(e, context);
        if (CError* e = fresh.data.load(stream)) return QRV_PASS_ERROR(e, context);
        for (uint64_t i = 0; i < n; ++i)
        {
            if (fresh.data.findItem(ids[int32_t(i)]) == nullptr) return itemError(context, ids[int32_t(i)]);
            // A double represents every 32-bit id exactly, which lets ids share the array type of
            // float values.
            fresh.values[int32_t(i)] = double(ids[int32_t(i)]);
        }
        holder.values = std::move(fresh.values);
        holder.data.swap(fresh.data);
    }
    group = header[0];
    firstElement = header[1];
    // The element size is at least 1, so count is no larger than n, which has passed the limit.
    elementCount = int32_t(count);
    truncate = header[3] != 0 ? 1 : 0;
    source = spanSource;
    elementSize = int32_t(esize);
    dataType = dtype;
    isSingleGroup = header[6] != 0 ? 1 : 0;
    isSingleElement = header[7] != 0 ? 1 : 0;
    // Taken once the holder has its final array. An empty span gets null, which setValues accepts
    // for a count of 0.
    values = holder.values.count() > 0 ? holder.values.data() : nullptr;
    data = &holder.data;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Storage: life and format

CAudioParamStorage::~CAudioParamStorage()
{
    freeGroups();
}

// Takes over the value blocks along with the arrays. freeGroups walks m_groups itself, so the
// moved-from array has to end up empty or the blocks would be freed twice. other is left without a
// format and needs a new one before it takes values again.
CAudioParamStorage::CAudioParamStorage(CAudioParamStorage&& other) noexcept
    : m_elementSize(other.m_elementSize), m_dataType(other.m_dataType),
      m_isSingleGroup(other.m_isSingleGroup), m_isSingleElement(other.m_isSingleElement),
      m_data(std::move(other.m_data)), m_groups(std::move(other.m_groups)),
      m_counts(std::move(other.m_counts)), m_groupCount(other.m_groupCount), m_formatSet(other.m_formatSet),
      m_defaults(std::move(other.m_defaults))
{
    other.m_groupCount = 0;
    other.m_formatSet = 0;
}

CAudioParamStorage& CAudioParamStorage::operator=(CAudioParamStorage&& other) noexcept
{
    // Assigning to itself would free the very groups it is about to take.
    if (this != &other)
    {
        // The old blocks are freed first: m_groups holds plain pointers, and the assignment below
        // would lose them.
        freeGroups();
        m_elementSize = other.m_elementSize;
        m_dataType = other.m_dataType;
        m_isSingleGroup = other.m_isSingleGroup;
        m_isSingleElement = other.m_isSingleElement;
        m_data = std::move(other.m_data);
        m_groups = std::move(other.m_groups);
        m_counts = std::move(other.m_counts);
        m_groupCount = other.m_groupCount;
        m_formatSet = other.m_formatSet;
        m_defaults = std::move(other.m_defaults);
        other.m_groupCount = 0;
        other.m_formatSet = 0;
    }
    return *this;
}

void CAudioParamStorage::swap(CAudioParamStorage& other) noexcept
{
    // Member by member: a swap through moves frees and clears both sides twice.
    auto mine = std::tie(m_elementSize, m_dataType, m_isSingleGroup, m_isSingleElement, m_groups, m_counts,
                         m_groupCount, m_formatSet, m_defaults);
    auto theirs =
        std::tie(other.m_elementSize, other.m_dataType, other.m_isSingleGroup, other.m_isSingleElement,
                 other.m_groups, other.m_counts, other.m_groupCount, other.m_formatSet, other.m_defaults);
    // The tuples hold references, so this exchanges the members themselves. A member added to the
    // class must join both lists at the same place or be swapped on its own, as m_data is;
    // loadGroups depends on the exchange being complete.
    mine.swap(theirs);
    m_data.swap(other.m_data);
}

// Leaves the items of the freed values in m_data, so it suits callers that clear or replace the
// pool as well, or that end with it. resizeGroups(0) is the way to drop groups together with their
// items.
void CAudioParamStorage::freeGroups() noexcept
{
    for (int32_t g = 0; g < m_groups.count(); ++g)
        if (m_groups[g] != nullptr) qrvMemFree(m_groups[g]);
    m_groups.clear();
    m_counts.clear();
    m_groupCount = 0;
}

// The format stays in force: element size, data type, flags and m_formatSet are not touched, so
// values of the same format can be written straight away.
void CAudioParamStorage::clear()
{
    freeGroups();
    m_data.clear();
    m_defaults.clear();
}

// Drops all groups, items and defaults, even when the format is the one already set. Blocks are
// laid out by element size and their values read by data type, so old content would be misread
// under another format.
void CAudioParamStorage::setFormat(int32_t elementSize, uint32_t dataType, uint8_t singleGroup,
                                   uint8_t singleElement)
{
    clear();
    m_elementSize = elementSize;
    m_dataType = dataType;
    m_isSingleGroup = singleGroup;
    m_isSingleElement = singleElement;
    m_formatSet = 1;
}

// Replaces the defaults by n single values, not n elements. For string and raw data, source is the
// pool the ids in values belong to, and the items are copied into m_data. The data type must be
// set before, as it decides between the two ways. A negative n, null values or a failed allocation
// leave no defaults.
void CAudioParamStorage::setDefaults(const double* values, int32_t n, const CAudioParamData* source)
{
    if (n < 0 || values == nullptr) n = 0;
    if (!m_defaults.setCount(n))
    {
        m_defaults.clear();
        return;
    }
    if (m_dataType == kParamDataFloat)
    {
        if (n > 0) std::memmove(m_defaults.data(), values, size_t(n) * 8);
        return;
    }
    static const CAudioParamData empty;
    const CAudioParamData& pool = source != nullptr ? *source : empty;
    for (int32_t i = 0; i < n; ++i)
        m_defaults[i] = double(m_data.copyItem(qrvParamValueToId(values[i]), pool, m_dataType));
}

void CAudioParamStorage::setDefaultsFromArray(const CArray<double>& values, const CAudioParamData* source)
{
    setDefaults(values.data(), values.count(), source);
}

// Makes the elements of group 0 the defaults, which parseDefValues does once its whole text has
// been read. Without groups, or with an empty group 0, there are no defaults afterwards.
void CAudioParamStorage::setDefaultsFromGroup0()
{
    if (m_groupCount == 0)
    {
        m_defaults.clear();
        return;
    }
    const int32_t n = m_counts[0] * m_elementSize;
    if (!m_defaults.setCount(n))
    {
        m_defaults.clear();
        return;
    }
    if (n > 0) std::memcpy(m_defaults.data(), m_groups[0], size_t(n) * 8);
}

// ---------------------------------------------------------------------------------------------------
// Reading

int32_t CAudioParamStorage::getElementCount(int32_t group) const noexcept
{
    return group >= 0 && group < m_groupCount ? m_counts[group] : 0;
}

const double* CAudioParamStorage::getGroupValues(int32_t group) const noexcept
{
    // Null for a group out of range and also for a stored group that has never been given room, so
    // test the element count before reading through it.
    return group >= 0 && group < m_groupCount ? m_groups[group] : nullptr;
}

int32_t CAudioParamStorage::getDefaultElementCount() const noexcept
{
    // An incomplete last element does not count: 5 values at size 2 are 2 default elements.
    return m_elementSize > 0 ? m_defaults.count() / m_elementSize : 0;
}

// Past the last default element the first one is used, not the last: with 3 default elements,
// element 2 gets default 2 and element 5 gets default 0. Null when there is no complete default
// element. The pointer leads into m_defaults and must not be kept across a change of the defaults.
const double* CAudioParamStorage::defaultElement(int64_t element) const noexcept
{
    const int32_t n = getDefaultElementCount();
    if (n == 0) return nullptr;
    return m_defaults.data() + (element < n ? element : 0) * m_elementSize;
}

// An element that is not stored reads as the default for the same element index, whatever the
// group, and as 0.0 without defaults. For string and raw data the result is an item id in m_data.
double CAudioParamStorage::readValue(uint32_t group, uint32_t element, int32_t position) const noexcept
{
    if (!m_formatSet || position < 0 || position >= m_elementSize) return 0.0;
    if (group < uint32_t(m_groupCount) && element < uint32_t(m_counts[int32_t(group)]))
        return m_groups[int32_t(group)][int64_t(element) * m_elementSize + position];
    const double* d = defaultElement(element);
    return d != nullptr ? d[position] : 0.0;
}

double CAudioParamStorage::getValue(uint32_t group, uint32_t element) const noexcept
{
    // A parameter marked as single keeps its value at index 0, so the index passed in is ignored
    // for that dimension.
    return readValue(m_isSingleGroup ? 0 : group, m_isSingleElement ? 0 : element, 0);
}

// The condition for a span to be written into one group. The flags are compared as zero or
// non-zero, so 1 and 2 count as equal.
bool CAudioParamStorage::matchesFormat(const CAudioParamValueSpan& span) const noexcept
{
    return m_formatSet && span.elementSize == m_elementSize && span.dataType == m_dataType &&
           (span.isSingleGroup != 0) == (m_isSingleGroup != 0) &&
           (span.isSingleElement != 0) == (m_isSingleElement != 0);
}

// Copies nothing: the span points at the group's block and at m_data, and is good only until
// either changes. A group past the stored ones gives 0 elements and null values.
CAudioParamValueSpan CAudioParamStorage::makeGroupSpan(uint32_t group, uint8_t truncate,
                                                       const void* source) const noexcept
{
    CAudioParamValueSpan span;
    span.group = group;
    span.firstElement = 0;
    span.elementCount = getElementCount(int32_t(group));
    span.truncate = truncate;
    span.source = source;
    span.elementSize = m_elementSize;
    span.dataType = m_dataType;
    span.isSingleGroup = m_isSingleGroup;
    span.isSingleElement = m_isSingleElement;
    span.values = span.elementCount > 0 ? getGroupValues(int32_t(group)) : nullptr;
    span.data = &m_data;
    return span;
}

// ---------------------------------------------------------------------------------------------------
// Writing

int32_t CAudioParamStorage::resizeGroups(int32_t n)
{
    // The result is the group count now in force, so callers detect a failure by comparing it with
    // the count they asked for. A count out of range changes nothing.
    if (n < 0 || n > int32_t(kParamMaxGroups) || n == m_groupCount) return m_groupCount;
    if (n > m_groupCount)
    {
        const int32_t old = m_groupCount;
        // The new slots are used as setCount leaves them: a null block means no room yet, and the
        // element counts start at 0.
        if (!m_groups.setCount(n)) return m_groupCount;
        if (!m_counts.setCount(n))
        {
            // Both arrays are indexed by the same group number, so they go back to one common
            // length when the second cannot grow.
            m_groups.setCount(old);
            return m_groupCount;
        }
        m_groupCount = n;
        return n;
    }
    for (int32_t g = m_groupCount - 1; g >= n; --g)
    {
        // The items go before the block, because their ids are read from it.
        deleteItems(g, 0, m_counts[g]);
        if (m_groups[g] != nullptr) qrvMemFree(m_groups[g]);
    }
    m_groups.setCount(n);
    m_counts.setCount(n);
    m_groupCount = n;
    return n;
}

// Makes room for a number of elements without touching m_counts: the caller fills the new room and
// raises the count. Returns false beyond the limit or when memory runs out, with the old block
// still in place. Growing may move the block, so pointers fetched earlier must be fetched again.
bool CAudioParamStorage::ensureGroupRoom(int32_t group, int64_t elements)
{
    const int64_t needed = elements * m_elementSize;
    if (needed > int64_t(kParamMaxValuesPerGroup)) return false;
    double*& block = m_groups[group];
    // The capacity is not stored but taken from the allocator's block size. With a block of 64
    // bytes there is room for 8 values, so 3 elements of size 2 fit while 5 make it grow.
    const int64_t room = block == nullptr ? 0 : int64_t(qrvMemBlockSize(block) / 8);
    if (needed <= room) return true;
    const int32_t grown = qrvArrayGrownCapacity(int32_t(room), int32_t(needed), 8);
    if (grown < 0) return false;
    void* bigger =
        block == nullptr ? qrvMemAlloc(uint64_t(grown) * 8) : qrvMemRealloc(block, uint64_t(grown) * 8);
    // block is assigned only after this test; a failed reallocation must not overwrite the pointer
    // to the old memory.
    if (bigger == nullptr) return false;
    block = static_cast<double*>(bigger);
    return true;
}

// Removes the pool items of the elements from "from" up to, but not including, "to". The ids stay
// in the block, so the caller must overwrite them, lower the count or free the block. Float data
// has no items to remove.
void CAudioParamStorage::deleteItems(int32_t group, int32_t from, int32_t to) noexcept
{
    if (m_dataType == kParamDataFloat || m_groups[group] == nullptr) return;
    const double* v = m_groups[group];
    for (int64_t i = int64_t(from) * m_elementSize; i < int64_t(to) * m_elementSize; ++i)
        m_data.removeItem(qrvParamValueToId(v[i]));
}

// Writes a span into one group, adding groups and elements as needed, or for kParamAllGroups
// resets the whole storage to the span's format. A span that is malformed, too large or of another
// format is dropped without a change and without notice. When memory runs out later, groups
// already added remain, empty.
void CAudioParamStorage::setValues(const CAudioParamValueSpan& span)
{
    if (span.elementCount < 0 || (span.elementCount > 0 && span.values == nullptr)) return;
    uint32_t g = span.group;
    if (g == kParamAllGroups)
    {
        // The span brings its own format here, so it is checked on its own terms and not by
        // matchesFormat. Its values become the defaults and are then written to group 0; all
        // former groups are gone.
        if (span.elementSize < 1 || span.dataType > kParamDataRaw) return;
        const int64_t n = int64_t(span.elementCount) * span.elementSize;
        if (n > int64_t(kParamMaxValuesPerGroup)) return;
        // The span may point into this storage: keep its values and items before the format resets.
        CArray<double> values;
        if (!values.setCount(int32_t(n))) return;
        if (n > 0) std::memcpy(values.data(), span.values, size_t(n) * 8);
        CAudioParamData items;
        const CAudioParamData* pool = span.data;
        // setFormat clears m_data, to which the ids in values refer in this case. A pool that lies
        // elsewhere is not cleared and needs no copy.
        if (span.dataType != kParamDataFloat && pool == &m_data)
        {
            items.assign(m_data);
            pool = &items;
        }
        setFormat(span.elementSize, span.dataType, span.isSingleGroup, span.isSingleElement);
        setDefaults(values.data(), int32_t(n), pool);
        CAudioParamValueSpan rest = span;
        rest.group = 0;
        rest.values = values.data();
        rest.data = pool;
        // Takes the one-group path below, whose format test holds because the format was just set
        // from the same span. firstElement is kept: a span starting at 2 has elements 0 and 1
        // filled from the new defaults.
        setValues(rest);
        return;
    }
    if (!matchesFormat(span) || g >= kParamMaxGroups) return;
    // Summed in 64 bits, as firstElement can be any unsigned 32-bit number and would wrap before
    // the limit is tested.
    const int64_t end = int64_t(span.firstElement) + span.elementCount;
    if (end * m_elementSize > int64_t(kParamMaxValuesPerGroup)) return;
    // Groups skipped on the way are created empty: writing group 3 of a storage with one group
    // also adds groups 1 and 2.
    if (g >= uint32_t(m_groupCount) && resizeGroups(int32_t(g) + 1) <= int32_t(g)) return;
    const int32_t gi = int32_t(g);
    const int64_t first = span.firstElement;
    const int32_t es = m_elementSize;
    const bool items = m_dataType != kParamDataFloat;

    // Items of the new values first: the span may name items of this very pool that are replaced.
    const int64_t n = int64_t(span.elementCount) * es;
    CArray<double> newIds;
    if (items)
    {
        if (!newIds.setCount(int32_t(n))) return;
        static const CAudioParamData empty;
        const CAudioParamData& pool = span.data != nullptr ? *span.data : empty;
        for (int64_t i = 0; i < n; ++i)
            newIds[int32_t(i)] = double(m_data.copyItem(qrvParamValueToId(span.values[i]), pool, m_dataType));
    }
    if (!ensureGroupRoom(gi, std::max<int64_t>(end, first)))
    {
        // The copies made above would otherwise stay in the pool with no value naming them.
        for (int32_t i = 0; i < newIds.count(); ++i)
            m_data.removeItem(qrvParamValueToId(newIds[i]));
        return;
    }
    // Bound only now, because resizeGroups may have moved the array.
    int32_t& count = m_counts[gi];
    // Gap: elements up to the span's start take default elements (0.0 without any).
    if (first > count)
    {
        // With 2 elements stored, 3 default elements and a span starting at 4, element 2 takes
        // default 2 and element 3 takes default 0. Default items are copied, not named a second
        // time, since deleteItems will later remove them along with these elements.
        double* v = m_groups[gi];
        for (int64_t e = count; e < first; ++e)
        {
            const double* d = defaultElement(e);
            for (int32_t k = 0; k < es; ++k)
            {
                double value = d != nullptr ? d[k] : 0.0;
                if (items && d != nullptr)
                    value = double(m_data.copyItem(qrvParamValueToId(value), m_data, m_dataType));
                v[e * es + k] = value;
            }
        }
        count = int32_t(first);
    }
    // Has to run while count and the block still describe the old elements. With truncate the
    // items behind the span's end go too; otherwise only those the span replaces.
    if (items)
        deleteItems(gi, int32_t(first), int32_t(span.truncate ? count : std::min<int64_t>(count, end)));
    // With 5 elements stored, a span of 2 at element 1 ends at 3: the count stays 5 without
    // truncate and becomes 3 with it.
    if (end > count)
        count = int32_t(end);
    else if (span.truncate)
        count = int32_t(end);
    double* v = m_groups[gi];
    if (n > 0) std::memmove(v + first * es, items ? newIds.data() : span.values, size_t(n) * 8);
}

// Copies values and items into a storage that has no groups yet and the same element size and data
// type. Defaults and the single flags are neither compared nor copied. If memory runs out the
// storage is left without groups again.
bool CAudioParamStorage::copyGroupsOf(const CAudioParamStorage& from)
{
    if (m_groupCount != 0 || from.m_elementSize != m_elementSize || from.m_dataType != m_dataType)
        return false;
    if (resizeGroups(from.m_groupCount) != from.m_groupCount) return false;
    const bool items = m_dataType != kParamDataFloat;
    for (int32_t g = 0; g < from.m_groupCount; ++g)
    {
        const int32_t c = from.m_counts[g];
        if (c == 0) continue;
        if (!ensureGroupRoom(g, c))
        {
            resizeGroups(0);
            return false;
        }
        const int64_t n = int64_t(c) * m_elementSize;
        double* v = m_groups[g];
        if (!items)
            std::memcpy(v, from.m_groups[g], size_t(n) * 8);
        else
            for (int64_t i = 0; i < n; ++i)
                v[i] =
                    double(m_data.copyItem(qrvParamValueToId(from.m_groups[g][i]), from.m_data, m_dataType));
        // Set once the values are in place, because resizeGroups(0) removes the items of as many
        // elements as this count says.
        m_counts[g] = c;
    }
    return true;
}

void CAudioParamStorage::clampToLimits(const CAudioParamInfo& info)
{
    // Positions past either limit list are left as they are.
    const int32_t limited = std::min({m_elementSize, info.minValues.count(), info.maxValues.count()});
    if (limited <= 0) return;
    for (int32_t g = 0; g < m_groupCount; ++g)
    {
        double* row = m_groups[g];
        if (row == nullptr) continue;
        for (int64_t e = 0; e < m_counts[g]; ++e, row += m_elementSize)
            for (int32_t k = 0; k < limited; ++k)
            {
                // The limits may stand either way round: a minimum of 10 and a maximum of 0 clamp
                // to the range 0 to 10. A NaN fails both comparisons and stays.
                const double a = info.minValues[k];
                const double b = info.maxValues[k];
                const double lo = std::min(a, b);
                const double hi = std::max(a, b);
                double& x = row[k];
                if (x < lo)
                    x = lo;
                else if (x > hi)
                    x = hi;
            }
    }
}

// Starts this storage afresh from a parameter description. The defaults are taken from group 0 of
// the description's values, even when a different group is asked for. A negative group copies all
// of them; a group past the last copies none and leaves only the defaults.
void CAudioParamStorage::copyGroupsFrom(const CAudioParamInfo& info, int32_t group, int32_t elementLimit)
{
    const CAudioParamStorage& from = info.defValues;
    setFormat(info.elementSize, info.dataType, info.isSingleGroup, info.isSingleElement);
    setDefaults(from.getGroupValues(0), from.getElementCount(0) * from.getElementSize(), &from.getData());
    // Runs from the last group down, so the first write creates all the groups needed and the
    // later ones find theirs in place.
    for (int32_t g = from.getGroupCount() - 1; g >= 0; --g)
    {
        if (group >= 0 && g != group) continue;
        CAudioParamValueSpan span = from.makeGroupSpan(uint32_t(g), 1, nullptr);
        // elementLimit is the last index kept, not a count: 3 leaves 4 elements, 0 leaves one, and
        // a negative limit leaves them all.
        if (elementLimit >= 0 && span.elementCount > elementLimit + 1) span.elementCount = elementLimit + 1;
        setValues(span);
    }
}

// ---------------------------------------------------------------------------------------------------
// Records

CError* CAudioParamStorage::save(COutputStream& stream, int32_t group) const
{
    // A negative group saves them all. Otherwise the record holds just the one group, and its
    // number is not saved: load puts it at group 0.
    const bool all = group < 0;
    const uint32_t header[4] = {kParamRecordVersion, uint32_t(m_elementSize), m_dataType,
                                all ? uint32_t(m_groupCount) : 1u};
    if (CError* e = stream.write(header, sizeof header)) return QRV_PASS_ERROR(e, kSaveContext);
    const int32_t firstGroup = all ? 0 : group;
    const int32_t endGroup = all ? m_groupCount : group + 1;
    if (m_dataType == kParamDataFloat)
    {
        for (int32_t g = firstGroup; g < endGroup; ++g)
        {
            // A single group past the stored ones saves as an empty group.
            const uint32_t c = uint32_t(getElementCount(g));
            if (CError* e = stream.write(&c, 4)) return QRV_PASS_ERROR(e, kSaveContext);
            if (c > 0)
                if (CError* e = stream.write(m_groups[g], int32_t(int64_t(c) * m_elementSize * 8)))
                    return QRV_PASS_ERROR(e, kSaveContext);
        }
        return nullptr;
    }
    CAudioParamData fresh;
    // The pool comes before the counts and ids in the record, but its content is known only after
    // the last id has been copied. Counts and ids wait in this buffer until the pool is written.
    CWriteSeqBuffer ids;
    for (int32_t g = firstGroup; g < endGroup; ++g)
    {
        const uint32_t c = uint32_t(getElementCount(g));
        if (CError* e = ids.write(&c, 4)) return QRV_PASS_ERROR(e, kSaveContext);
        for (int64_t i = 0; i < int64_t(c) * m_elementSize; ++i)
        {
            const uint32_t id = fresh.copyItem(qrvParamValueToId(m_groups[g][i]), m_data, m_dataType);
            if (CError* e = ids.write(&id, 4)) return QRV_PASS_ERROR(e, kSaveContext);
        }
    }
    if (CError* e = fresh.save(stream)) return QRV_PASS_ERROR(e, kSaveContext);
    if (CError* e = ids.flushTo(stream)) return QRV_PASS_ERROR(e, kSaveContext);
    return nullptr;
}

// Reads a record into a storage whose format is already set; the record must agree with it and
// cannot change it. The single flags and the defaults are not in the record and stay as they are.
CError* CAudioParamStorage::load(CInputStream& stream)
{
    // Three of the head's four words; the fourth, the group count, is read by readGroupsInto.
    uint32_t header[3];
    if (CError* e = stream.read(header, sizeof header)) return QRV_PASS_ERROR(e, kLoadContext);
    if (header[0] != kParamRecordVersion)
        return QRV_ERROR(
            nullptr, kLoadContext,
            CString("@qrvstr_CAudioParamStorage_load_VersionError Unsupported data set version %1."),
            qrvStringFromInt64(header[0]));
    if (header[1] != uint32_t(m_elementSize) || header[2] != m_dataType)
        return QRV_ERROR(nullptr, kLoadContext,
                         CString("@qrvstr_CAudioParamStorage_load_FormatError Unsupported storage format "
                                 "(esize=%1, dtype=%2; should be: esize=%3, dtype=%4)."),
                         qrvStringFromInt64(header[1]), qrvStringFromInt64(header[2]),
                         qrvStringFromInt64(m_elementSize), qrvStringFromInt64(m_dataType));
    if (m_elementSize < 1 || m_dataType > kParamDataRaw) return countError(kLoadContext, m_elementSize);
    return loadGroups(stream, qrvStreamRemaining(stream));
}

// Returns the length of the record at bytes if it has exactly this storage's groups and element
// counts, else -1. Float data only. Groups of 3 and 1 elements of size 2 give 16 + (4 + 48) + (4 +
// 16) = 88. Bytes after the record are allowed, so the result may be less than size.
int64_t CAudioParamStorage::sameShapeRecordSize(const uint8_t* bytes, int64_t size) const noexcept
{
    if (!m_formatSet || m_dataType != kParamDataFloat || m_elementSize < 1 || bytes == nullptr) return -1;
    uint32_t head[kRecordHeadBytes / sizeof(uint32_t)];
    if (size < kRecordHeadBytes) return -1;
    std::memcpy(head, bytes, kRecordHeadBytes);
    if (head[0] != kParamRecordVersion || head[1] != uint32_t(m_elementSize) || head[2] != m_dataType ||
        head[3] != uint32_t(m_groupCount))
        return -1;
    int64_t at = kRecordHeadBytes;
    for (int32_t g = 0; g < m_groupCount; ++g)
    {
        uint32_t count = 0;
        if (size - at < 4) return -1;
        std::memcpy(&count, bytes + at, 4);
        at += 4;
        if (count != uint32_t(m_counts[g]) || (count > 0 && m_groups[g] == nullptr)) return -1;
        const int64_t n = int64_t(count) * m_elementSize * 8;
        if (size - at < n) return -1;
        at += n;
    }
    return at;
}

// Puts a record's values over the present ones without allocating. All checks are done before the
// first copy, so false means that nothing was changed, and the caller can still load the record
// from a stream.
bool CAudioParamStorage::overwriteFromRecord(const uint8_t* bytes, int64_t size) noexcept
{
    if (sameShapeRecordSize(bytes, size) < 0) return false;
    int64_t at = kRecordHeadBytes;
    for (int32_t g = 0; g < m_groupCount; ++g)
    {
        // Steps over the group's element count, already found equal to the stored one.
        at += 4;
        const int64_t n = int64_t(m_counts[g]) * m_elementSize * 8;
        if (n > 0) std::memcpy(m_groups[g], bytes + at, size_t(n));
        at += n;
    }
    return true;
}

CError* CAudioParamStorage::loadGroups(CInputStream& stream, int64_t remaining)
{
    // A float storage without groups is read into directly, and a failure drops what was read: it
    // has no items whose numbering a read could change.
    if (m_dataType == kParamDataFloat && m_groupCount == 0)
    {
        CError* e = readGroupsInto(*this, stream, remaining);
        if (e != nullptr) resizeGroups(0);
        return e;
    }
    // Otherwise everything is read into a storage of its own: this one changes only when the whole
    // record reads.
    CAudioParamStorage fresh;
    fresh.setFormat(m_elementSize, m_dataType, m_isSingleGroup, m_isSingleElement);
    // The swap exchanges the defaults too, so they are carried over, with their items copied into
    // the new pool.
    fresh.setDefaults(m_defaults.data(), m_defaults.count(), &m_data);
    // setFormat has marked fresh as set; after the swap this storage must have the mark it had
    // before.
    fresh.m_formatSet = m_formatSet;
    if (CError* e = readGroupsInto(fresh, stream, remaining)) return e;
    swap(fresh);
    return nullptr;
}

// Reads the group count and the groups into fresh, which has no groups yet and may be this storage
// itself. The stream stands just behind the data type. On an error fresh keeps what was read so
// far, and loadGroups drops it.
CError* CAudioParamStorage::readGroupsInto(CAudioParamStorage& fresh, CInputStream& stream, int64_t remaining)
{
    uint32_t groups = 0;
    if (CError* e = readU32(stream, groups, kLoadContext)) return e;
    if (remaining >= 0) remaining -= 4;
    const bool items = m_dataType != kParamDataFloat;
    CAudioParamData pool;
    if (items)
    {
        // In string and raw records the pool lies between the group count and the first group. Its
        // length is not known beforehand, so the bytes left are asked for again.
        if (CError* e = pool.load(stream)) return QRV_PASS_ERROR(e, kLoadContext);
        remaining = qrvStreamRemaining(stream);
    }
    // Each group takes at least the 4 bytes of its own count, so 100 groups need 400 more bytes. A
    // count the stream cannot satisfy is refused before any array grows.
    if (!qrvCountFits(groups, 4, kParamMaxGroups, remaining)) return countError(kLoadContext, groups);
    if (fresh.resizeGroups(int32_t(groups)) != int32_t(groups)) return countError(kLoadContext, groups);
    const uint64_t valueBytes = items ? 4 : 8;
    for (int32_t g = 0; g < int32_t(groups); ++g)
    {
        uint32_t c = 0;
        if (CError* e = readU32(stream, c, kLoadContext)) return e;
        remaining = qrvStreamRemaining(stream);
        const uint64_t n = uint64_t(c) * uint64_t(m_elementSize);
        if (!qrvCountFits(n, valueBytes, kParamMaxValuesPerGroup, remaining))
            return countError(kLoadContext, c);
        if (n == 0) continue;
        if (!fresh.ensureGroupRoom(g, c)) return countError(kLoadContext, c);
        double* v = fresh.m_groups[g];
        if (!items)
        {
            if (CError* e = stream.read(v, int32_t(n * 8))) return QRV_PASS_ERROR(e, kLoadContext);
        }
        else
        {
            for (uint64_t i = 0; i < n; ++i)
            {
                uint32_t id = 0;
                if (CError* e = readU32(stream, id, kLoadContext)) return e;
                if (pool.findItem(id) == nullptr) return itemError(kLoadContext, id);
                // The record's ids count only within its own pool; the value stored is the id its
                // copy gets in fresh.
                v[i] = double(fresh.m_data.copyItem(id, pool, m_dataType));
            }
        }
        // Until the group has been read completely its count stays 0.
        fresh.m_counts[g] = int32_t(c);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// "def-values"

CError* CAudioParamStorage::parseDefValue(const CString& token, int32_t group, int32_t element,
                                          int32_t position, const CAudioParamInfo& info)
{
    static const CString context("CAudioParamStorage::parseDefValue");
    // Reached when one value too many follows in an element: with size 2, the third value of "1 2
    // 3" arrives at position 2.
    if (position >= m_elementSize) return QRV_ERROR(nullptr, context, CString("position"));
    double value = 0.0;
    if (m_dataType == kParamDataFloat)
    {
        bool ok = false;
        const SParamConverterAccess& access = qrvParamConverterAccess();
        CAudioParamConverter* converter = info.getConverter(position);
        // Without a converter (a description built outside the tree) the text is a plain number.
        if (converter != nullptr && access.textToValue != nullptr)
            value = access.textToValue(converter, info, position, token, false, &ok);
        else
            value = qrvStringToDouble(token, &ok);
        if (!ok) return QRV_ERROR(nullptr, context, CString("value"));
    }
    else if (m_dataType == kParamDataString)
        value = double(m_data.addString(token));
    else
        value = double(m_data.addEmptyRaw());
    // The parser moves on by one group or element at a time, so an index is at most equal to the
    // count, and equality means that a new one begins.
    if (group == m_groupCount && resizeGroups(group + 1) != group + 1)
        return QRV_ERROR(nullptr, context, CString("groups"));
    int32_t& count = m_counts[group];
    if (element == count)
    {
        if (!ensureGroupRoom(group, int64_t(count) + 1))
            return QRV_ERROR(nullptr, context, CString("elements"));
        // An element is added whole when its first value arrives; its other positions hold 0.0
        // until their own values are parsed.
        std::fill_n(m_groups[group] + int64_t(count) * m_elementSize, m_elementSize, 0.0);
        ++count;
    }
    m_groups[group][int64_t(element) * m_elementSize + position] = value;
    return nullptr;
}

// Replaces the whole content by values read from text: ';' starts a group, ',' an element and,
// from size 2 on, a blank the next position. At size 2, "1 2,3 4;5 6" gives group 0 the elements
// (1, 2) and (3, 4), group 1 the element (5, 6), and the defaults 1, 2, 3, 4.
CError* CAudioParamStorage::parseDefValues(const CString& text, const CAudioParamInfo& info)
{
    static const CString context("CAudioParamStorage::parseDefValues");
    setFormat(info.elementSize, info.dataType, info.isSingleGroup, info.isSingleElement);
    if (m_elementSize < 1 || m_elementSize > int32_t(kParamMaxElementSize) || m_dataType > kParamDataRaw)
        return QRV_ERROR(
            nullptr, context,
            CString("@qrvstr_CAudioParamStorage_parseDefValues_Error Default values parsing error."));
    const int32_t length = text.length();
    int32_t tokenStart = 0;
    int32_t group = 0;
    int32_t element = 0;
    int32_t position = 0;
    // Goes one step past the last character, so that the end closes the last token as a separator
    // would. An empty text thus yields one empty token.
    for (int32_t i = 0; i <= length; ++i)
    {
        const uint32_t c = i < length ? text.charAt(i) : 0;
        const bool atEnd = i == length;
        // At size 1 a blank is part of the token, so a string default may contain blanks.
        const bool blank = c == ' ' && m_elementSize >= 2;
        if (!atEnd && c != ';' && c != ',' && !blank) continue;
        const CString token = qrvStringMid(text, tokenStart, i - tokenStart);
        if (CError* e = parseDefValue(token, group, element, position, info))
        {
            // The detailed error is not passed on, so it is freed here and a general one returned
            // in its place.
            qrvFreeError(e);
            return QRV_ERROR(
                nullptr, context,
                CString("@qrvstr_CAudioParamStorage_parseDefValues_Error Default values parsing error."));
        }
        // A ',' or ';' or the end may come only after an element's last position: at size 2, "1,2"
        // fails at the comma, where position is still 0. A blank separates values within an
        // element and is exempt.
        if (!blank && position != m_elementSize - 1)
            return QRV_ERROR(
                nullptr, context,
                CString("@qrvstr_CAudioParamStorage_parseDefValues_NoElements Not enough default "
                        "elements at pos %1."),
                qrvStringFromInt(i));
        if (atEnd)
        {
            // Only a text read to its end sets the defaults; after an error the storage has the
            // groups parsed so far and no defaults.
            setDefaultsFromGroup0();
            return nullptr;
        }
        if (c == ';')
        {
            ++group;
            element = 0;
            position = 0;
        }
        else if (c == ',')
        {
            ++element;
            position = 0;
        }
        else
            ++position;
        tokenStart = i + 1;
    }
    return nullptr;
}

} // namespace qrv
