/*
 * Turns visualisation records into bytes and back, and copies them. saveFramed writes type, body
 * length and body, measuring the body in a scratch buffer first; create reads the same frame,
 * picks the class from the type and lets that class's load fill the fields. Each subclass's save
 * and load run the common part first, so the common fields lead the body, and both sides must keep
 * the same field order. Lists travel as a u32 count and raw elements, with the count bounded
 * before memory is sized. Vector scope grids are not stored but derived from cells and sizes after
 * a load or a copy.
 */
#include "Audio/CAudioVizData.h"

#include <cstring>
#include <new>

#include "Audio/CAudioParamData.h"
#include "Core/CWriteSeqBuffer.h"

namespace qrv
{

namespace
{

const CString kVizSaveContext("CAudioVizData::save");
const CString kVizLoadContext("CAudioVizData::load");
const CString kCreateContext("CAudioVizData::create");

CError* countError(uint64_t count)
{
    return QRV_ERROR(
        nullptr, kVizLoadContext,
        CString("@qrvstr_CAudioVizData_load_CountError Invalid count %1 in visualisation record."),
        qrvStringFromInt64(int64_t(count)));
}

CError* memoryError(uint64_t count)
{
    return QRV_ERROR(nullptr, kVizLoadContext,
                     CString("@qrvstr_CAudioVizData_load_OutOfMemory Out of memory for %1 entries of a "
                             "visualisation record."),
                     qrvStringFromInt64(int64_t(count)));
}

CError* writeBytes(COutputStream& stream, const void* data, int32_t n)
{
    // An empty list reaches this with n = 0 and counts as success without touching the stream, so
    // its data pointer is never used.
    if (n <= 0) return nullptr;
    if (CError* e = stream.write(data, n)) return QRV_PASS_ERROR(e, kVizSaveContext);
    return nullptr;
}

CError* readBytes(CInputStream& stream, void* data, int32_t n)
{
    if (n <= 0) return nullptr;
    if (CError* e = stream.read(data, n)) return QRV_PASS_ERROR(e, kVizLoadContext);
    return nullptr;
}

// Copies the value's memory image in the host's byte order, so T must be a plain type without
// pointers or padding that matters.
template <class T> CError* writeValue(COutputStream& stream, const T& value)
{
    return writeBytes(stream, &value, int32_t(sizeof(T)));
}

template <class T> CError* readValue(CInputStream& stream, T& value)
{
    return readBytes(stream, &value, int32_t(sizeof(T)));
}

/// Reads a u32 count and checks it against the cap and the bytes the stream still holds (when it can
/// tell) before anything is sized: count × bytesEach is formed only once count is under the cap.
CError* readCount(CInputStream& stream, uint32_t& count, uint32_t cap, uint32_t bytesEach)
{
    if (CError* e = readValue(stream, count)) return e;
    // A count equal to the cap is still accepted.
    if (count > cap) return countError(count);
    const int64_t remaining = qrvStreamRemaining(stream);
    // A negative remaining means the stream cannot tell, and then only the cap applies. With
    // 4-byte elements, a count of 1000 needs 4000 bytes and is refused when 3999 are left.
    if (remaining >= 0 && uint64_t(count) * bytesEach > uint64_t(remaining)) return countError(count);
    return nullptr;
}

template <class T> CError* writeList(COutputStream& stream, const CArray<T>& list)
{
    // The element count goes first, as readList expects; an empty list is just the four bytes of a
    // zero count.
    const uint32_t n = uint32_t(list.count());
    if (CError* e = writeValue(stream, n)) return e;
    return writeBytes(stream, list.data(), int32_t(uint64_t(n) * sizeof(T)));
}

template <class T> CError* readList(CInputStream& stream, CArray<T>& list, uint32_t cap)
{
    uint32_t n = 0;
    if (CError* e = readCount(stream, n, cap, uint32_t(sizeof(T)))) return e;
    // Caps keep n × sizeof(T) far below 2^31.
    CArray<T> fresh;
    // Reading goes into a separate list that is moved over only at the end, so a short stream or
    // failed allocation leaves the caller's list as it was.
    if (!fresh.setCount(int32_t(n))) return memoryError(n);
    if (CError* e = readBytes(stream, fresh.data(), int32_t(uint64_t(n) * sizeof(T)))) return e;
    list = static_cast<CArray<T>&&>(fresh);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Common part

void qrvVizRelease(CAudioVizData* record) noexcept
{
    if (record == nullptr) return;
    // Below 2 means this was the last holder; otherwise another holder deletes it later.
    if (record->refCount.load(std::memory_order_acquire) < 2)
    {
        delete record;
        return;
    }
    record->refCount.fetch_sub(1, std::memory_order_acq_rel);
}

// Leaves refCount out on purpose: holds belong to one object, and a copy starts with its own
// count. The type is overwritten too, which clone has to allow for.
void CAudioVizData::copyCommon(const CAudioVizData& from) noexcept
{
    type = from.type;
    index = from.index;
    group = from.group;
    element = from.element;
    time = from.time;
    exportSlot = from.exportSlot;
}

CError* CAudioVizData::save(COutputStream& stream) const
{
    // Fields are packed one by one because time sits at offset 12, where a plain struct could
    // insert padding. The offsets are the stored format: 4 + 4 + 4 + 8 + 4 = 24 bytes, and load
    // must mirror them. The type is not part of the body; it travels in the frame.
    uint8_t body[kVizCommonBodyBytes];
    std::memcpy(body, &index, 4);
    std::memcpy(body + 4, &group, 4);
    std::memcpy(body + 8, &element, 4);
    std::memcpy(body + 12, &time, 8);
    std::memcpy(body + 20, &exportSlot, 4);
    return writeBytes(stream, body, kVizCommonBodyBytes);
}

CError* CAudioVizData::load(CInputStream& stream)
{
    uint8_t body[kVizCommonBodyBytes];
    // The whole block is read before the first field is assigned, so a failed read changes none of
    // the common fields.
    if (CError* e = readBytes(stream, body, kVizCommonBodyBytes)) return e;
    std::memcpy(&index, body, 4);
    std::memcpy(&group, body + 4, 4);
    std::memcpy(&element, body + 8, 4);
    std::memcpy(&time, body + 12, 8);
    std::memcpy(&exportSlot, body + 20, 4);
    return nullptr;
}

CError* CAudioVizData::saveFramed(COutputStream& stream, CWriteSeqBuffer& scratch) const
{
    // The scratch buffer is reused between records, so what an earlier one left must go first or
    // it would be counted and sent again.
    scratch.reset();
    if (CError* e = save(scratch)) return QRV_PASS_ERROR(e, kVizSaveContext);
    // The length can only be known once the body is saved, and it excludes these 8 frame bytes. A
    // meter record has 24 common bytes plus two doubles, giving a length of 40 and 48 bytes in the
    // stream.
    const uint32_t frame[2] = {type, uint32_t(scratch.getSize())};
    if (CError* e = writeBytes(stream, frame, 8)) return e;
    if (CError* e = scratch.flushTo(stream)) return QRV_PASS_ERROR(e, kVizSaveContext);
    return nullptr;
}

// Replaces the caller's record only on success; on an error the old one stays in place. It is
// deleted directly, without a look at refCount, so the caller must be its only holder. Success can
// also leave record null, after a skipped type, so callers must test the pointer as well as the
// error.
CError* CAudioVizData::create(CInputStream& stream, CAudioVizData*& record)
{
    uint32_t frame[2] = {};
    if (CError* e = stream.read(frame, 8)) return QRV_PASS_ERROR(e, kCreateContext);
    CAudioVizData* made = nullptr;
    switch (frame[0])
    {
    case kVizTypeMeter:
        made = new (std::nothrow) CAudioVizDataMeter();
        break;
    case kVizTypeInfo:
        made = new (std::nothrow) CAudioVizDataInfo();
        break;
    case kVizTypeSpectrum:
        made = new (std::nothrow) CAudioVizDataSpectrum();
        break;
    case kVizTypeVScope:
        made = new (std::nothrow) CAudioVizDataVScope();
        break;
    default:
    {
        // A type without a class is skipped by its length so that the next record reads normally.
        const uint32_t length = frame[1];
        const int64_t remaining = qrvStreamRemaining(stream);
        // skip takes a signed 32-bit count, so a larger length is refused before the cast could
        // turn it negative.
        if (length > uint32_t(INT32_MAX) || (remaining >= 0 && int64_t(length) > remaining))
            return QRV_PASS_ERROR(countError(length), kCreateContext);
        if (CError* e = stream.skip(int32_t(length))) return QRV_PASS_ERROR(e, kCreateContext);
        delete record;
        record = nullptr;
        return nullptr;
    }
    }
    if (made == nullptr) return QRV_PASS_ERROR(memoryError(1), kCreateContext);
    // The frame's length is not consulted for a known type; the body's own layout and counts
    // decide how much is read.
    if (CError* e = made->load(stream))
    {
        delete made;
        return QRV_PASS_ERROR(e, kCreateContext);
    }
    delete record;
    record = made;
    return nullptr;
}

// Makes a deep copy the caller owns, or returns null when memory runs out, never a copy with half
// its lists.
CAudioVizData* CAudioVizData::clone(const CAudioVizData& record)
{
    CAudioVizData* copy = nullptr;
    switch (record.type)
    {
    case kVizTypeMeter:
    {
        // The type is an ordinary field and may disagree with the object's real class. The cast
        // then gives null, and the copy keeps default values beyond the common part.
        auto* from = dynamic_cast<const CAudioVizDataMeter*>(&record);
        auto* meter = new (std::nothrow) CAudioVizDataMeter();
        if (meter != nullptr && from != nullptr)
        {
            meter->value1 = from->value1;
            meter->value2 = from->value2;
        }
        copy = meter;
        break;
    }
    case kVizTypeInfo:
    {
        auto* from = dynamic_cast<const CAudioVizDataInfo*>(&record);
        auto* info = new (std::nothrow) CAudioVizDataInfo();
        if (info != nullptr && from != nullptr)
        {
            info->text = from->text;
            info->value = from->value;
        }
        copy = info;
        break;
    }
    case kVizTypeSpectrum:
    {
        auto* from = dynamic_cast<const CAudioVizDataSpectrum*>(&record);
        auto* spectrum = new (std::nothrow) CAudioVizDataSpectrum();
        if (spectrum != nullptr && from != nullptr)
        {
            if (!spectrum->values.assign(from->values))
            {
                delete spectrum;
                return nullptr;
            }
            spectrum->scalar1 = from->scalar1;
            spectrum->scalar2 = from->scalar2;
            spectrum->scalar3 = from->scalar3;
            spectrum->scalar4 = from->scalar4;
            spectrum->scalar5 = from->scalar5;
        }
        copy = spectrum;
        break;
    }
    case kVizTypeVScope:
    {
        auto* from = dynamic_cast<const CAudioVizDataVScope*>(&record);
        auto* scope = new (std::nothrow) CAudioVizDataVScope();
        if (scope != nullptr && from != nullptr)
        {
            if (!scope->cells.assign(from->cells) || !scope->sizes.assign(from->sizes))
            {
                delete scope;
                return nullptr;
            }
            // Sizes that need more cells than there are leave the copy without grids.
            scope->deriveGrids();
        }
        copy = scope;
        break;
    }
    default:
        copy = new (std::nothrow) CAudioVizData(kVizTypeCommon);
        break;
    }
    if (copy == nullptr) return nullptr;
    // Remembered because copyCommon replaces the type with the source's, which for the default
    // case names no class that was built here.
    const uint32_t keptType = copy->type;
    copy->copyCommon(record);
    // A record of a type without a class copies as the common part.
    if (keptType == kVizTypeCommon) copy->type = kVizTypeCommon;
    return copy;
}

// ---------------------------------------------------------------------------------------------------
// Meter

CError* CAudioVizDataMeter::save(COutputStream& stream) const
{
    if (CError* e = CAudioVizData::save(stream)) return e;
    const double v[2] = {value1, value2};
    return writeBytes(stream, v, 16);
}

CError* CAudioVizDataMeter::load(CInputStream& stream)
{
    if (CError* e = CAudioVizData::load(stream)) return e;
    double v[2] = {};
    if (CError* e = readBytes(stream, v, 16)) return e;
    value1 = v[0];
    value2 = v[1];
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Info

CError* CAudioVizDataInfo::save(COutputStream& stream) const
{
    if (CError* e = CAudioVizData::save(stream)) return e;
    if (CError* e = stream.writeString(text)) return QRV_PASS_ERROR(e, kVizSaveContext);
    return writeValue(stream, value);
}

CError* CAudioVizDataInfo::load(CInputStream& stream)
{
    if (CError* e = CAudioVizData::load(stream)) return e;
    // The text's length is checked like a list count before its bytes are buffered.
    uint32_t length = 0;
    // This reads by hand what writeString wrote in save, so both must agree on a u32 length
    // followed by UTF-8 bytes.
    if (CError* e = readCount(stream, length, uint32_t(kStreamMaxStringBytes), 1)) return e;
    CArray<uint8_t> bytes;
    if (!bytes.setCount(int32_t(length))) return memoryError(length);
    if (CError* e = readBytes(stream, bytes.data(), int32_t(length))) return e;
    CString decoded;
    if (!qrvStringFromUtf8Bytes(decoded, bytes.data(), int32_t(length))) return memoryError(length);
    if (CError* e = readValue(stream, value)) return e;
    // Assigned last, so the old text survives any failure above.
    text = decoded;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Spectrum

CError* CAudioVizDataSpectrum::save(COutputStream& stream) const
{
    if (CError* e = CAudioVizData::save(stream)) return e;
    if (CError* e = writeList(stream, values)) return e;
    // Packed by hand to 8 + 4 + 4 + 8 + 4 = 28 bytes; a struct with 8-byte alignment would be
    // padded to 32. load uses the same offsets.
    uint8_t tail[28];
    std::memcpy(tail, &scalar1, 8);
    std::memcpy(tail + 8, &scalar2, 4);
    std::memcpy(tail + 12, &scalar3, 4);
    std::memcpy(tail + 16, &scalar4, 8);
    std::memcpy(tail + 24, &scalar5, 4);
    return writeBytes(stream, tail, 28);
}

CError* CAudioVizDataSpectrum::load(CInputStream& stream)
{
    if (CError* e = CAudioVizData::load(stream)) return e;
    if (CError* e = readList(stream, values, kVizMaxSpectrumValues)) return e;
    uint8_t tail[28];
    if (CError* e = readBytes(stream, tail, 28)) return e;
    std::memcpy(&scalar1, tail, 8);
    std::memcpy(&scalar2, tail + 8, 4);
    std::memcpy(&scalar3, tail + 12, 4);
    std::memcpy(&scalar4, tail + 16, 8);
    std::memcpy(&scalar5, tail + 24, 4);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Vector scope

CError* CAudioVizDataVScope::save(COutputStream& stream) const
{
    if (CError* e = CAudioVizData::save(stream)) return e;
    if (CError* e = writeList(stream, cells)) return e;
    // Only cells and sizes are written; gridSizes and gridStarts follow from them, so storing them
    // could only introduce contradictions.
    return writeList(stream, sizes);
}

CError* CAudioVizDataVScope::load(CInputStream& stream)
{
    if (CError* e = CAudioVizData::load(stream)) return e;
    if (CError* e = readList(stream, cells, kVizMaxScopeCells)) return e;
    if (CError* e = readList(stream, sizes, kVizMaxScopeGrids)) return e;
    // Needs both lists in place, hence the call after the second read. A record whose grids do not
    // fit its cells is refused here, whereas clone keeps such a copy without grids.
    if (!deriveGrids())
    {
        uint64_t need = 0;
        for (int32_t k = 0; k < sizes.count(); ++k)
            need += uint64_t(int64_t(sizes[k]) * sizes[k]);
        return QRV_ERROR(nullptr, kVizLoadContext,
                         CString("@qrvstr_CAudioVizDataVScope_load_GridError Vector scope grids need %1 "
                                 "cells, the record holds %2."),
                         qrvStringFromInt64(int64_t(need)), qrvStringFromInt64(cells.count()));
    }
    return nullptr;
}

// Lays the square grids end to end in cells, size s taking s × s of them. Sizes 2 and 3 give areas
// 4 and 9, starts 0 and 4, and need 13 cells; with 12, the second fails since 9 > 12 - 4. Both
// grid lists are filled completely or left empty. Surplus cells are allowed, and a size of 0 takes
// no cells.
bool CAudioVizDataVScope::deriveGrids() noexcept
{
    gridSizes.clear();
    gridStarts.clear();
    // Sizes are at most kVizMaxScopeGrids entries of at most 2^31: the sum stays far inside 64 bits.
    uint64_t start = 0;
    if (!gridSizes.setCount(sizes.count()) || !gridStarts.setCount(sizes.count()))
    {
        gridSizes.clear();
        gridStarts.clear();
        return false;
    }
    for (int32_t k = 0; k < sizes.count(); ++k)
    {
        const int32_t s = sizes[k];
        const uint64_t area = s < 0 ? UINT64_MAX : uint64_t(s) * uint64_t(s);
        // start never exceeds the cell count, because each area is checked before it is added, so
        // the subtraction cannot wrap. Comparing with what is left also avoids adding a huge area
        // to start.
        if (s < 0 || area > uint64_t(cells.count()) - start)
        {
            gridSizes.clear();
            gridStarts.clear();
            return false;
        }
        gridSizes[k] = s;
        gridStarts[k] = uint32_t(start);
        start += area;
    }
    return true;
}

} // namespace qrv
