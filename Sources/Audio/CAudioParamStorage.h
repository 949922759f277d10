#pragma once
// Parameter values per channel group and element, with their format and default elements, and the
// value span: the unit in which values are set, queued, recorded, stored and sent.
#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioParamInfo;

/// Group index of a span that brings a whole new content (format, default elements and group 0).
constexpr uint32_t kParamAllGroups = 9999;
/// Storage and span records carry this version.
constexpr uint32_t kParamRecordVersion = 1;
/// Caps on counts read from records; larger values are damage, refused before anything is sized.
constexpr uint32_t kParamMaxGroups = 4096;
constexpr uint32_t kParamMaxElementSize = 256;
constexpr uint32_t kParamMaxValuesPerGroup = 1u << 20;

/// A run of consecutive elements of one group of a parameter (or, with group kParamAllGroups, a
/// whole new content). Plain record: it points at values and a pool it does not own.
struct CAudioParamValueSpan
{
    uint32_t group = 0;
    uint32_t firstElement = 0;
    int32_t elementCount = 0;
    uint8_t truncate = 0;
    const void* source = nullptr;
    int32_t elementSize = 1;
    uint32_t dataType = kParamDataFloat;
    uint8_t isSingleGroup = 0;
    uint8_t isSingleElement = 0;
    /// elementCount × elementSize values (item ids for string and raw data); may be null when empty.
    const double* values = nullptr;
    /// The pool the ids refer to; unused for float data.
    const CAudioParamData* data = nullptr;

    /// Writes the span record.
    CError* save(COutputStream& stream) const;
    /// What a loaded span points into; belongs to the caller of load.
    struct SHolder
    {
        CArray<double> values;
        CAudioParamData data;
    };
    /// Reads a span record into the holder and points this span at it. On failure neither this
    /// span nor the holder changes.
    CError* load(CInputStream& stream, SHolder& holder, const void* spanSource);
};

/// Values of one parameter for every channel group: per group a list of elements of elementSize
/// f64 values, with the format, the default elements and (for string and raw data) the item pool.
/// Embedded by value in parameters and descriptions; no lock: the owner serialises writers, and the
/// audio side reads its own copy without a lock (it changes only on the audio thread).
class CAudioParamStorage
{
public:
    CAudioParamStorage() noexcept = default;
    ~CAudioParamStorage();
    CAudioParamStorage(const CAudioParamStorage&) = delete;
    CAudioParamStorage& operator=(const CAudioParamStorage&) = delete;
    CAudioParamStorage(CAudioParamStorage&& other) noexcept;
    CAudioParamStorage& operator=(CAudioParamStorage&& other) noexcept;
    void swap(CAudioParamStorage& other) noexcept;

    /// Drops every group, item and default, then takes the format.
    void setFormat(int32_t elementSize, uint32_t dataType, uint8_t singleGroup, uint8_t singleElement);
    /// Drops every group, item and default; the format stays.
    void clear();
    /// n values become the default elements; ids are copied from the source pool into this one.
    void setDefaults(const double* values, int32_t n, const CAudioParamData* source);
    void setDefaultsFromArray(const CArray<double>& values, const CAudioParamData* source);
    /// The defaults become group 0's values (ids shared with group 0's items); none without groups.
    void setDefaultsFromGroup0();
    /// Writes a span; a span of another format, or any span for a real group before the format is
    /// set, is ignored.
    void setValues(const CAudioParamValueSpan& span);
    /// Grows (new groups empty) or shrinks (dropped groups' items deleted); returns the group count.
    int32_t resizeGroups(int32_t n);

    /// Writes the storage record of all groups (group -1) or of one group as the record's only group.
    CError* save(COutputStream& stream, int32_t group = -1) const;
    /// Reads a storage record of this format. Reads into a temporary and swaps: on failure this
    /// storage is unchanged. The format-set flag and the defaults stay as they were.
    CError* load(CInputStream& stream);

    /// Size in bytes of a float storage record at `bytes` that holds exactly this storage's format,
    /// group count and element counts (the shape), or -1 for any other record or data type.
    int64_t sameShapeRecordSize(const uint8_t* bytes, int64_t size) const noexcept;
    /// Reads a record of this storage's shape over its values in place; false, with nothing
    /// changed, for any other record.
    bool overwriteFromRecord(const uint8_t* bytes, int64_t size) noexcept;

    /// A storage without groups takes copies of another's groups of the same format, items cloned in
    /// value order as a record read gives them. False, holding no groups again, when out of memory.
    bool copyGroupsOf(const CAudioParamStorage& from);

    /// Clamps every value into the description's range of its position.
    void clampToLimits(const CAudioParamInfo& info);
    /// Builds the storage from a "def-values" text in the description's format.
    CError* parseDefValues(const CString& text, const CAudioParamInfo& info);
    /// Takes the description's format and defaults, then its groups (one, or all with group -1),
    /// each cut to elementLimit + 1 elements unless elementLimit is -1.
    void copyGroupsFrom(const CAudioParamInfo& info, int32_t group, int32_t elementLimit);

    /// Position k of element e in group g by the reading rule: the stored value when held, else the
    /// default element e, else default element 0, else 0.0; 0.0 while the format is not set.
    double readValue(uint32_t group, uint32_t element, int32_t position = 0) const noexcept;
    /// The value of a one-value element, reading group 0 for a single-group storage and element 0 for
    /// a single-element one. Audio thread safe: no lock, no allocation.
    double getValue(uint32_t group, uint32_t element) const noexcept;

    int32_t getElementSize() const noexcept { return m_elementSize; }
    uint32_t getDataType() const noexcept { return m_dataType; }
    uint8_t isSingleGroup() const noexcept { return m_isSingleGroup; }
    uint8_t isSingleElement() const noexcept { return m_isSingleElement; }
    bool isFormatSet() const noexcept { return m_formatSet != 0; }
    /// The storage holds values of this format.
    bool hasFormat(int32_t elementSize, uint32_t dataType, bool singleGroup,
                   bool singleElement) const noexcept
    {
        return m_elementSize == elementSize && m_dataType == dataType &&
               (m_isSingleGroup != 0) == singleGroup && (m_isSingleElement != 0) == singleElement;
    }
    int32_t getGroupCount() const noexcept { return m_groupCount; }
    /// Elements held in group g; 0 for a group not held.
    int32_t getElementCount(int32_t group) const noexcept;
    /// Group g's values (count × element size), or null for a group not held or without array.
    const double* getGroupValues(int32_t group) const noexcept;
    /// Number of f64 in the default buffer (a whole number of elements).
    int32_t getDefaultCount() const noexcept { return m_defaults.count(); }
    int32_t getDefaultElementCount() const noexcept;
    const double* getDefaultValues() const noexcept { return m_defaults.data(); }
    const CAudioParamData& getData() const noexcept { return m_data; }
    CAudioParamData& getData() noexcept { return m_data; }
    /// True when a span of this format is accepted by setValues.
    bool matchesFormat(const CAudioParamValueSpan& span) const noexcept;

    /// A span of group g's elements from element 0 (values may be null when empty), in this format.
    CAudioParamValueSpan makeGroupSpan(uint32_t group, uint8_t truncate, const void* source) const noexcept;

private:
    bool ensureGroupRoom(int32_t group, int64_t elements);
    void deleteItems(int32_t group, int32_t from, int32_t to) noexcept;
    const double* defaultElement(int64_t element) const noexcept;
    void freeGroups() noexcept;
    CError* loadGroups(CInputStream& stream, int64_t remaining);
    /// Reads the groups of a record of this format into `fresh`, which holds none.
    CError* readGroupsInto(CAudioParamStorage& fresh, CInputStream& stream, int64_t remaining);
    CError* parseDefValue(const CString& token, int32_t group, int32_t element, int32_t position,
                          const CAudioParamInfo& info);

    int32_t m_elementSize = 1;
    uint32_t m_dataType = kParamDataFloat;
    uint8_t m_isSingleGroup = 0;
    uint8_t m_isSingleElement = 0;
    CAudioParamData m_data;
    CArray<double*> m_groups;
    CArray<int32_t> m_counts;
    int32_t m_groupCount = 0;
    uint8_t m_formatSet = 0;
    CArray<double> m_defaults;
};

} // namespace qrv
