/*
 * Keeps the strings and raw byte blocks that a parameter refers to by number, since its values are
 * plain doubles. A pool owns its items through an array of id and item pointer sorted by id: put
 * hands out the next id, putAt inserts at the place lowerBound finds, and the lookups search the
 * same order. A value becomes an id through qrvParamValueToId. Saving writes a count and then id,
 * type and body per item; loading builds a separate pool and swaps it in at the end.
 */
#include "Audio/CAudioParamData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "Core/CPosStream.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{

// Handed out by reference when a lookup finds no raw item, so it has to outlive the call.
const CArray<uint8_t> kEmptyBlock{};

CError* passDataError(CError* error, const char* operation)
{
    return QRV_PASS_ERROR(error, CString(operation));
}

} // namespace

// Returns -1 when the stream cannot tell its size or position, which load takes as "no limit
// known" rather than as a failure; the errors are therefore freed here and not passed on. A
// position at or past the end gives 0.
int64_t qrvStreamRemaining(CInputStream& stream)
{
    CPosInputStream* positioned = stream.positioned();
    if (positioned == nullptr) return -1;
    int64_t size = 0;
    int64_t position = 0;
    if (CError* e = positioned->getSize(size))
    {
        qrvFreeError(e);
        return -1;
    }
    if (CError* e = positioned->getPosition(position))
    {
        qrvFreeError(e);
        return -1;
    }
    return size > position ? size - position : 0;
}

// NaN gives 0, and halves round away from zero, so 2.5 becomes 3. Negative values keep their
// 32-bit pattern: -1.0 becomes 4294967295.
uint32_t qrvParamValueToId(double value) noexcept
{
    if (!(value == value)) return 0;
    const double r = roundHalfAway(value);
    // Outside 32 bits the slot names no item; keep the conversion defined.
    if (r >= 4294967296.0 || r <= -2147483649.0) return 0;
    // Negative values go through signed types because converting a negative double straight to an
    // unsigned type is undefined.
    return r < 0.0 ? uint32_t(int32_t(int64_t(r))) : uint32_t(int64_t(r));
}

CAudioParamDataItem* CAudioParamDataItemString::clone() const
{
    return qrvNew<CAudioParamDataItemString>(text);
}

CError* CAudioParamDataItemString::save(COutputStream& stream) const
{
    return stream.writeString(text);
}

// Reads into a local first, so a failed read leaves the old text in place. Because of the blank
// rule, a text of exactly one blank comes back empty.
CError* CAudioParamDataItemString::load(CInputStream& stream)
{
    CString read;
    if (CError* e = stream.readString(read)) return e;
    // A lone blank stands for the empty text in stored records.
    if (read.length() == 1 && read.charAt(0) == ' ') read = CString();
    text = std::move(read);
    return nullptr;
}

CAudioParamDataItem* CAudioParamDataItemRaw::clone() const
{
    CAudioParamDataItemRaw* copy = qrvNew<CAudioParamDataItemRaw>();
    if (copy == nullptr) return nullptr;
    if (!copy->data.assign(data))
    {
        // A copy without its bytes would pass for a valid empty block, so the caller gets null
        // instead.
        qrvDelete(copy);
        return nullptr;
    }
    return copy;
}

CError* CAudioParamDataItemRaw::save(COutputStream& stream) const
{
    return stream.writeBuffer(data);
}

CError* CAudioParamDataItemRaw::load(CInputStream& stream)
{
    return stream.readBuffer(data);
}

CAudioParamData::~CAudioParamData()
{
    freeEntries();
}

void CAudioParamData::freeEntries() noexcept
{
    clear();
    if (m_entries != nullptr) qrvMemFree(m_entries);
    m_entries = nullptr;
    m_capacity = 0;
}

CAudioParamData::CAudioParamData(CAudioParamData&& other) noexcept
    : m_lastId(std::exchange(other.m_lastId, 0)), m_entries(std::exchange(other.m_entries, nullptr)),
      m_count(std::exchange(other.m_count, 0)), m_capacity(std::exchange(other.m_capacity, 0))
{
}

CAudioParamData& CAudioParamData::operator=(CAudioParamData&& other) noexcept
{
    if (this != &other)
    {
        freeEntries();
        swap(other);
        // The swap passed this pool's old last id to the other one; freeEntries does not reset it.
        // Zeroing it leaves the source in the same state as the move constructor does.
        other.m_lastId = 0;
    }
    return *this;
}

void CAudioParamData::swap(CAudioParamData& other) noexcept
{
    std::swap(m_lastId, other.m_lastId);
    std::swap(m_entries, other.m_entries);
    std::swap(m_count, other.m_count);
    std::swap(m_capacity, other.m_capacity);
}

// Index of the first entry whose id is not below the given one, or m_count if there is none. With
// ids 1, 2, 5, asking for 3 gives index 2. Callers must still compare the id found there.
int32_t CAudioParamData::lowerBound(uint32_t id) const noexcept
{
    int32_t low = 0;
    int32_t high = m_count;
    while (low < high)
    {
        const int32_t middle = low + (high - low) / 2;
        if (m_entries[middle].id < id)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Takes ownership of the item in every case: it is stored, replaces and frees the item already
// under that id, or is deleted when the array cannot grow. The item must not be null, because save
// calls it unchecked.
void CAudioParamData::putAt(uint32_t id, CAudioParamDataItem* item)
{
    // Ids from put normally rise, so comparing with the last entry first turns the common
    // insertion into an append without a search.
    const int32_t at = m_count > 0 && m_entries[m_count - 1].id < id ? m_count : lowerBound(id);
    if (at < m_count && m_entries[at].id == id)
    {
        qrvDelete(m_entries[at].item);
        m_entries[at].item = item;
        return;
    }
    if (m_count == m_capacity)
    {
        // Four entries at first: most pools hold a few items.
        const int32_t capacity = qrvArrayGrownCapacity(m_capacity, std::max(m_count + 1, 4), sizeof(SEntry));
        void* grown = capacity < 0 ? nullptr : qrvMemRealloc(m_entries, uint64_t(capacity) * sizeof(SEntry));
        if (grown == nullptr)
        {
            qrvDelete(item);
            return;
        }
        m_entries = static_cast<SEntry*>(grown);
        m_capacity = capacity;
    }
    // Opens a gap at the insertion point. Inserting 3 into 1, 2, 5 moves one entry; an append
    // moves none.
    std::memmove(m_entries + at + 1, m_entries + at, size_t(m_count - at) * sizeof(SEntry));
    m_entries[at] = SEntry{id, item};
    ++m_count;
}

// The id is used up even when the item is null or cannot be stored. The caller then holds an id
// that names nothing, and lookups answer it with an empty string or block.
uint32_t CAudioParamData::put(CAudioParamDataItem* item)
{
    ++m_lastId;
    if (item != nullptr) putAt(m_lastId, item);
    return m_lastId;
}

uint32_t CAudioParamData::addString(const CString& text)
{
    return put(qrvNew<CAudioParamDataItemString>(text));
}

// Moves the bytes out of the caller's array, which is empty afterwards even if the item could not
// be allocated.
uint32_t CAudioParamData::addRaw(CArray<uint8_t>& data)
{
    CAudioParamDataItemRaw* item = qrvNew<CAudioParamDataItemRaw>();
    if (item != nullptr) item->data = std::move(data);
    data = CArray<uint8_t>();
    return put(item);
}

uint32_t CAudioParamData::addRawCopy(const CArray<uint8_t>& data)
{
    CAudioParamDataItemRaw* item = qrvNew<CAudioParamDataItemRaw>();
    if (item != nullptr && !item->data.assign(data))
    {
        qrvDelete(item);
        item = nullptr;
    }
    return put(item);
}

uint32_t CAudioParamData::addEmptyRaw()
{
    return put(qrvNew<CAudioParamDataItemRaw>());
}

// Copies an item between pools under a new id. If the source lacks the id, an empty item takes its
// place: raw for kParamDataRaw, a string for any other type.
uint32_t CAudioParamData::copyItem(uint32_t id, const CAudioParamData& source, uint32_t missingType)
{
    const CAudioParamDataItem* item = source.findItem(id);
    if (item != nullptr) return put(item->clone());
    if (missingType == kParamDataRaw) return put(qrvNew<CAudioParamDataItemRaw>());
    return put(qrvNew<CAudioParamDataItemString>());
}

// Leaves m_lastId alone, so put does not hand the removed id to another item while old values may
// still carry it.
void CAudioParamData::removeItem(uint32_t id) noexcept
{
    const int32_t at = lowerBound(id);
    if (at == m_count || m_entries[at].id != id) return;
    qrvDelete(m_entries[at].item);
    std::memmove(m_entries + at, m_entries + at + 1, size_t(m_count - at - 1) * sizeof(SEntry));
    --m_count;
}

const CAudioParamDataItem* CAudioParamData::findItem(uint32_t id) const noexcept
{
    const int32_t at = lowerBound(id);
    return at < m_count && m_entries[at].id == id ? m_entries[at].item : nullptr;
}

// An id that names a raw item is treated like a missing one. The reference points into the item
// itself, so growing the entry array does not disturb it, but removing or replacing the item ends
// it.
const CString& CAudioParamData::getStringItem(uint32_t id) const noexcept
{
    const CAudioParamDataItem* item = findItem(id);
    if (item == nullptr || item->getType() != kParamDataString) return qrvEmptyString;
    return static_cast<const CAudioParamDataItemString*>(item)->text;
}

const CArray<uint8_t>& CAudioParamData::getRawItem(uint32_t id) const noexcept
{
    const CAudioParamDataItem* item = findItem(id);
    if (item == nullptr || item->getType() != kParamDataRaw) return kEmptyBlock;
    return static_cast<const CAudioParamDataItemRaw*>(item)->data;
}

// Keeps the source's ids, so values that refer to them stay valid with this pool. An item that
// cannot be cloned is left out and its id then names nothing.
void CAudioParamData::assign(const CAudioParamData& source)
{
    // Clearing first would destroy the items about to be copied.
    if (this == &source) return;
    clear();
    m_lastId = source.m_lastId;
    for (int32_t i = 0; i < source.m_count; ++i)
        if (const CAudioParamDataItem* item = source.m_entries[i].item)
            if (CAudioParamDataItem* copy = item->clone()) putAt(source.m_entries[i].id, copy);
}

void CAudioParamData::clear() noexcept
{
    // The entry block stays for the items that come next.
    for (int32_t i = 0; i < m_count; ++i)
        qrvDelete(m_entries[i].item);
    m_count = 0;
}

// The last id is not written; load derives it from the ids it reads. With items 1 to 3 and 3
// removed before saving, the loaded pool gives out 3 again.
CError* CAudioParamData::save(COutputStream& stream) const
{
    const uint32_t n = uint32_t(m_count);
    if (CError* e = stream.write(&n, 4)) return passDataError(e, "CAudioParamData::save");
    for (int32_t i = 0; i < m_count; ++i)
    {
        const uint32_t header[2] = {m_entries[i].id, m_entries[i].item->getType()};
        if (CError* e = stream.write(header, 8)) return passDataError(e, "CAudioParamData::save");
        if (CError* e = m_entries[i].item->save(stream)) return passDataError(e, "CAudioParamData::save");
    }
    return nullptr;
}

// On any error this pool keeps its former content, since only the final swap touches it.
CError* CAudioParamData::load(CInputStream& stream)
{
    uint32_t n = 0;
    if (CError* e = stream.read(&n, 4)) return passDataError(e, "CAudioParamData::load");
    // Each entry takes at least 12 bytes (id, type, length or size).
    const int64_t remaining = qrvStreamRemaining(stream);
    // Rejects a false count before any item is allocated: 10 entries need at least 120 bytes, so
    // 100 remaining bytes fail. The product is taken in 64 bits so that it cannot wrap. With an
    // unknown remainder only the fixed maximum applies.
    if (n > kParamDataMaxItems || (remaining >= 0 && int64_t(n) * 12 > remaining))
        return QRV_ERROR(nullptr, CString("CAudioParamData::load"),
                         CString("@qrvstr_CAudioParamData_load_CountError Invalid item count %1"),
                         qrvStringFromInt64(n));
    CAudioParamData fresh;
    for (uint32_t i = 0; i < n; ++i)
    {
        uint32_t header[2] = {0, 0};
        if (CError* e = stream.read(header, 8)) return passDataError(e, "CAudioParamData::load");
        if (int32_t(header[0]) > int32_t(fresh.m_lastId)) fresh.m_lastId = header[0];
        CAudioParamDataItem* item = nullptr;
        if (header[1] == kParamDataRaw)
            item = qrvNew<CAudioParamDataItemRaw>();
        else if (header[1] == kParamDataString)
            item = qrvNew<CAudioParamDataItemString>();
        else
            return QRV_ERROR(
                nullptr, CString("CAudioParamData::load"),
                CString("@qrvstr_CAudioParamData_load_TypeError Unknown data type %1 encountered"),
                qrvStringFromInt64(header[1]));
        if (item == nullptr)
            return QRV_ERROR(nullptr, CString("CAudioParamData::load"), CString("Out of memory"));
        if (CError* e = item->load(stream))
        {
            // The item is not in the fresh pool yet, so that pool's destructor would not free it.
            qrvDelete(item);
            return passDataError(e, "CAudioParamData::load");
        }
        // Entries may come in any order, as putAt sorts them in; of two with the same id the later
        // one stays.
        fresh.putAt(header[0], item);
    }
    // The old items go into the local pool and are freed when it leaves scope.
    swap(fresh);
    return nullptr;
}

} // namespace qrv
