#pragma once
// The item pool behind string and raw parameter values: value slots hold item ids, the pool the items.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"

namespace qrv
{

constexpr uint32_t kParamDataFloat = 0;
constexpr uint32_t kParamDataString = 1;
constexpr uint32_t kParamDataRaw = 2;

/// Most items a pool record may announce; parameters hold one item per element, so a larger count
/// is damage.
constexpr uint32_t kParamDataMaxItems = 1u << 16;

/// Bytes left in a stream that knows its size and position, or -1 when it cannot tell. Counts read
/// from records are checked against it before anything is sized.
int64_t qrvStreamRemaining(CInputStream& stream);
/// Whether n items of bytesEach, at most cap of them, fit in the remaining bytes (any when unknown).
inline bool qrvCountFits(uint64_t n, uint64_t bytesEach, uint64_t cap, int64_t remaining)
{
    if (n > cap) return false;
    return remaining < 0 || n * bytesEach <= uint64_t(remaining);
}

/// An id read out of an f64 value slot: rounded half away from zero, taken as 32 bits.
uint32_t qrvParamValueToId(double value) noexcept;

/// One string or byte block of a pool. Created in pool blocks (qrvNew) and owned by one pool.
class CAudioParamDataItem : public CCheckedObject
{
public:
    ~CAudioParamDataItem() override = default;
    /// A new item of the same class with a copy of the content; null when out of memory.
    virtual CAudioParamDataItem* clone() const = 0;
    virtual CError* save(COutputStream& stream) const = 0;
    virtual CError* load(CInputStream& stream) = 0;
    /// kParamDataString or kParamDataRaw.
    virtual uint32_t getType() const = 0;
};

class CAudioParamDataItemString : public CAudioParamDataItem
{
public:
    CAudioParamDataItemString() = default;
    explicit CAudioParamDataItemString(const CString& value) : text(value) {}
    CAudioParamDataItem* clone() const override;
    CError* save(COutputStream& stream) const override;
    /// A stored single blank reads as the empty text.
    CError* load(CInputStream& stream) override;
    uint32_t getType() const override { return kParamDataString; }

    CString text;
};

class CAudioParamDataItemRaw : public CAudioParamDataItem
{
public:
    CAudioParamDataItem* clone() const override;
    CError* save(COutputStream& stream) const override;
    CError* load(CInputStream& stream) override;
    uint32_t getType() const override { return kParamDataRaw; }

    CArray<uint8_t> data;
};

/// The pool of string and raw items of one holder (a storage, a span in transit, a pending change,
/// an undo state). Ids are local to a pool: a value passing to another pool gets its item cloned
/// under the receiver's next id. Owned by value by its holder; no lock, the holder serialises access.
class CAudioParamData
{
public:
    CAudioParamData() noexcept = default;
    ~CAudioParamData();
    CAudioParamData(const CAudioParamData&) = delete;
    CAudioParamData& operator=(const CAudioParamData&) = delete;
    CAudioParamData(CAudioParamData&& other) noexcept;
    CAudioParamData& operator=(CAudioParamData&& other) noexcept;
    void swap(CAudioParamData& other) noexcept;

    uint32_t addString(const CString& text);
    /// Takes the block's bytes over; the caller's block is left empty.
    uint32_t addRaw(CArray<uint8_t>& data);
    uint32_t addRawCopy(const CArray<uint8_t>& data);
    uint32_t addEmptyRaw();
    /// Clones the source's item under a new id of this pool. An id the source lacks gives an empty
    /// item of `missingType` (string unless raw is asked for), so a damaged slot still names an item.
    uint32_t copyItem(uint32_t id, const CAudioParamData& source, uint32_t missingType = kParamDataString);
    void removeItem(uint32_t id) noexcept;
    /// The text of a string item; the shared empty string for an absent id or a raw item.
    const CString& getStringItem(uint32_t id) const noexcept;
    /// The block of a raw item; a constant empty block for an absent id or a string item.
    const CArray<uint8_t>& getRawItem(uint32_t id) const noexcept;
    const CAudioParamDataItem* findItem(uint32_t id) const noexcept;
    /// Becomes a copy of the source: same last id, a clone of every item under the same id.
    void assign(const CAudioParamData& source);
    /// Deletes every item; the last id stays, so ids are not handed out twice.
    void clear() noexcept;

    CError* save(COutputStream& stream) const;
    /// Replaces the content with the record read. Reads into a fresh pool first: on failure this
    /// pool is unchanged.
    CError* load(CInputStream& stream);

    uint32_t getLastId() const noexcept { return m_lastId; }
    int32_t getCount() const noexcept { return m_count; }

private:
    struct SEntry
    {
        uint32_t id;
        CAudioParamDataItem* item;
    };

    uint32_t put(CAudioParamDataItem* item);
    void putAt(uint32_t id, CAudioParamDataItem* item);
    /// Index of the first entry whose id is not below `id` (m_count when none).
    int32_t lowerBound(uint32_t id) const noexcept;
    void freeEntries() noexcept;

    uint32_t m_lastId = 0;
    // Sorted by id. Ids mostly arrive in rising order (new ids, records, copies), so an item is
    // appended where a tree would allocate and rebalance a node.
    SEntry* m_entries = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

} // namespace qrv
