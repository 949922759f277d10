#pragma once
// Visualisation records: one measurement the audio side hands to the editor (a meter reading, an
// information text, a spectrum, a vector-scope image), their byte layout and the reading factory.
#include <atomic>
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"

namespace qrv
{

class CWriteSeqBuffer;

constexpr uint32_t kVizTypeMeter = 0;
constexpr uint32_t kVizTypeInfo = 1;
/// A record that has only the common part (the copy of a record of an unknown type).
constexpr uint32_t kVizTypeCommon = 2;
constexpr uint32_t kVizTypeSpectrum = 3;
constexpr uint32_t kVizTypeVScope = 4;

/// exportSlot of an instance's own data.
constexpr uint32_t kVizNoExportSlot = 0xFFFFFFFFu;
/// Channel groups a record may name; a record of another group is dropped by the collector.
constexpr uint32_t kVizGroupCount = 8;

/// Bytes of the common fields at the start of every record body.
constexpr int32_t kVizCommonBodyBytes = 24;

/// Largest list counts a record body may announce. Counts above them (or above what the stream still
/// holds) are damage and refused before any storage is sized.
constexpr uint32_t kVizMaxSpectrumValues = 1u << 20;
constexpr uint32_t kVizMaxScopeCells = 1u << 22;
constexpr uint32_t kVizMaxScopeGrids = 4096;

/// The common part of every visualisation record.
///
/// Records are pool blocks (operator new of CQrvMemAllocator). A record handed between holders is
/// shared through its reference count: takeRef by whoever keeps it, qrvVizRelease by whoever lets
/// go. Meter records are made and copied on the audio thread; save/load run on one thread at a time.
class CAudioVizData : public CQrvMemAllocator
{
public:
    CAudioVizData() noexcept = default;
    explicit CAudioVizData(uint32_t recordType) noexcept : type(recordType) {}
    ~CAudioVizData() override = default;
    CAudioVizData(const CAudioVizData&) = delete;
    CAudioVizData& operator=(const CAudioVizData&) = delete;

    /// Writes the body: the common fields, then the type's payload.
    virtual CError* save(COutputStream& stream) const;
    /// Reads a body written by save. A failed load leaves the record half filled; the factory drops it.
    virtual CError* load(CInputStream& stream);

    /// Reads one framed record (u32 type, u32 length, body). On success `record` holds the new record
    /// (the one it held before is deleted), or null for a type without a class, whose body is skipped
    /// by its length. On failure `record` is unchanged.
    static CError* create(CInputStream& stream, CAudioVizData*& record);
    /// A copy of a record of any type with reference count 1 and no link; a record of an unknown type
    /// copies as the common part with type 2. Null when out of memory.
    static CAudioVizData* clone(const CAudioVizData& record);

    /// Writes one framed record: u32 type, u32 body length, the body (saved through `scratch`).
    CError* saveFramed(COutputStream& stream, CWriteSeqBuffer& scratch) const;

    void takeRef() noexcept { refCount.fetch_add(1, std::memory_order_relaxed); }

    uint32_t type = kVizTypeCommon;
    uint32_t index = 0;
    uint32_t group = 0;
    uint32_t element = 0;
    double time = 0.0;
    uint32_t exportSlot = kVizNoExportSlot;
    std::atomic<int32_t> refCount{1};
    CAudioVizData* next = nullptr;

protected:
    void copyCommon(const CAudioVizData& from) noexcept;
};

/// Gives back one reference: deletes the record when its count is below 2, else decrements it.
/// Null is ignored.
void qrvVizRelease(CAudioVizData* record) noexcept;

/// Type 0: the two values a meter module computed for one measuring period.
class CAudioVizDataMeter : public CAudioVizData
{
public:
    CAudioVizDataMeter() noexcept : CAudioVizData(kVizTypeMeter) {}
    CError* save(COutputStream& stream) const override;
    CError* load(CInputStream& stream) override;

    double value1 = 0.0;
    double value2 = 0.0;
};

/// Type 1: a text and a value.
class CAudioVizDataInfo : public CAudioVizData
{
public:
    CAudioVizDataInfo() noexcept : CAudioVizData(kVizTypeInfo) {}
    CError* save(COutputStream& stream) const override;
    CError* load(CInputStream& stream) override;

    CString text;
    uint32_t value = 0;
};

/// Type 3: a list of values and five scalars that the system stores and moves without reading them.
class CAudioVizDataSpectrum : public CAudioVizData
{
public:
    CAudioVizDataSpectrum() noexcept : CAudioVizData(kVizTypeSpectrum) {}
    CError* save(COutputStream& stream) const override;
    CError* load(CInputStream& stream) override;

    CArray<double> values;
    double scalar1 = 0.0;
    uint32_t scalar2 = 0;
    uint32_t scalar3 = 0;
    double scalar4 = 0.0;
    uint32_t scalar5 = 0;
};

/// Type 4: square grids of 32-bit cells, grid k of sizes[k]² cells stored row by row after the cells
/// of the grids before it. The start of each grid and a copy of its size are derived from the sizes
/// whenever they are loaded or set (setGrids); a record whose sizes need more cells than it holds is
/// refused by load and by setGrids, so grid(k) never reaches past the cells.
class CAudioVizDataVScope : public CAudioVizData
{
public:
    CAudioVizDataVScope() noexcept : CAudioVizData(kVizTypeVScope) {}
    CError* save(COutputStream& stream) const override;
    CError* load(CInputStream& stream) override;

    /// Derives the grid table from `sizes`; false (table empty) when a size is negative or the sizes
    /// need more cells than `cells` holds, or when out of memory.
    bool deriveGrids() noexcept;
    int32_t gridCount() const noexcept { return gridSizes.count(); }
    /// First cell of grid k (k below gridCount()).
    const uint32_t* grid(int32_t k) const noexcept { return cells.data() + gridStarts[k]; }
    int32_t gridSize(int32_t k) const noexcept { return gridSizes[k]; }

    CArray<uint32_t> cells;
    CArray<int32_t> sizes;

private:
    friend class CAudioVizData;
    CArray<int32_t> gridSizes;
    CArray<uint32_t> gridStarts;
};

} // namespace qrv
