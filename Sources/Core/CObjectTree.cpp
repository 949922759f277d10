/*
 * Decodes the string table at the head of a compiled object tree and keeps the raw contents of
 * template nodes. A table starts with two 32-bit numbers, the string count and the block size,
 * followed by a block of offsets and NUL-terminated strings; both are checked before the block is
 * decoded. Tables are reference counted: the loader, template records and a small process-wide
 * cache can share one. Bytes in memory go through acquireInPlace, which tries the cache first,
 * while streams fill a fresh table with loadTreeFromStream. Handler look-ups are remembered per
 * string in lists that threads extend without a lock.
 */
#include "Core/CObjectTree.h"

#include <cstring>
#include <mutex>
#include <new>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CPosStream.h"

namespace qrv
{

namespace
{

// The loader's errors belong to the object model.
const char* const kObjectTreeSource = "Core/CObject";

// Assembles the number byte by byte, lowest first, so it works on unaligned addresses and on any
// host byte order: 2C 01 00 00 gives 300.
uint32_t get32(const uint8_t* p) noexcept
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

CError* treeError(CError* previous, int32_t line, const CString& message, const CString& a1 = qrvEmptyString,
                  const CString& a2 = qrvEmptyString)
{
    return qrvMakeError(previous, kObjectTreeSource, line, qrvEmptyString, message, a1, a2);
}

CError* outOfMemory(int32_t line)
{
    return treeError(nullptr, line,
                     "@qrvstr_CObject_loadTreeFromStream_OutOfMemory Out of memory loading the strings of an "
                     "object tree.");
}

// The header (count, block size) is checked before the block is allocated or read.
CError* checkHeader(uint32_t stringCount, uint32_t blockSize, uint64_t available, int32_t line)
{
    if (stringCount > kTreeMaxStrings)
        return treeError(
            nullptr, line,
            "@qrvstr_CObject_loadTreeFromStream_TooManyStrings The object tree holds %1 strings; "
            "at most %2 are allowed.",
            qrvStringFromInt64(int64_t(stringCount)), qrvStringFromInt64(kTreeMaxStrings));
    // Each string needs a four-byte offset, so three strings need a block of at least 12 bytes and
    // 11 is refused. The product is formed in 64 bits so that it cannot wrap. decode relies on
    // this check when it reads the offset table.
    if (blockSize > kTreeMaxBytes || uint64_t(blockSize) > available ||
        uint64_t(blockSize) < 4ull * stringCount)
        return treeError(
            nullptr, line,
            "@qrvstr_CObject_loadTreeFromStream_BadBlockSize The string block of %1 bytes does not "
            "fit the object tree's %2 strings.",
            qrvStringFromInt64(int64_t(blockSize)), qrvStringFromInt64(int64_t(stringCount)));
    return nullptr;
}

/// Tables decoded from bytes in memory, each with a copy of the bytes it came from and one
/// reference. A few slots suffice: a process opens a handful of embedded trees, over and over.
class CTreeStringCache
{
public:
    static constexpr int kSlots = 4;
    /// Larger blocks are decoded each time rather than copied and kept.
    static constexpr size_t kMaxKeptBytes = 4u << 20;

    static CTreeStringCache& instance()
    {
        static CTreeStringCache cache;
        return cache;
    }

    /// The kept table of these bytes with a new reference, or null.
    CObjectTreeStrings* find(const uint8_t* bytes, size_t size)
    {
        // The reference is added while the lock is held. Otherwise another thread could evict the
        // table and free it between the match and the addReference. The size is compared first, so
        // memcmp never reads past either block.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (SSlot& slot : m_slots)
            if (slot.strings != nullptr && slot.size == size && std::memcmp(slot.bytes, bytes, size) == 0)
            {
                slot.strings->addReference();
                slot.lastUse = ++m_clock;
                return slot.strings;
            }
        return nullptr;
    }

    /// Keeps a reference to the table of these bytes in the least recently used slot; nothing is
    /// kept when the copy cannot be made.
    void keep(const uint8_t* bytes, size_t size, CObjectTreeStrings* strings)
    {
        // The copy is made before the lock is taken, so other threads do not wait for it. The
        // cache needs its own bytes to compare with, because the caller's may be gone by the next
        // look-up.
        if (size > kMaxKeptBytes) return;
        auto* copy = static_cast<uint8_t*>(qrvMemAlloc(size));
        if (copy == nullptr) return;
        std::memcpy(copy, bytes, size);
        CObjectTreeStrings* dropped = nullptr;
        uint8_t* droppedBytes = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            SSlot* target = &m_slots[0];
            for (SSlot& slot : m_slots)
            {
                // Another thread may have kept the same bytes meanwhile.
                if (slot.strings != nullptr && slot.size == size && std::memcmp(slot.bytes, bytes, size) == 0)
                {
                    qrvMemFree(copy);
                    return;
                }
                // An empty slot has lastUse 0 and the clock hands out values from 1, so empty
                // slots fill up before a table is evicted. With lastUse values 5, 2, 7 and 4 the
                // second slot is replaced.
                if (slot.lastUse < target->lastUse) target = &slot;
            }
            dropped = target->strings;
            droppedBytes = target->bytes;
            strings->addReference();
            *target = SSlot{copy, size, strings, ++m_clock};
        }
        // Giving up the evicted table may delete it with all its strings, so it happens outside
        // the lock. Trees that still hold a reference keep the table alive.
        if (dropped != nullptr) dropped->releaseReference();
        if (droppedBytes != nullptr) qrvMemFree(droppedBytes);
    }

    void clear() noexcept
    {
        // The slots are moved out under the lock and released after it, for the same reason as in
        // keep. The clock runs on, so later entries still get rising values.
        SSlot kept[kSlots];
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int i = 0; i < kSlots; ++i)
            {
                kept[i] = m_slots[i];
                m_slots[i] = SSlot{};
            }
        }
        for (SSlot& slot : kept)
        {
            if (slot.strings != nullptr) slot.strings->releaseReference();
            if (slot.bytes != nullptr) qrvMemFree(slot.bytes);
        }
    }

private:
    struct SSlot
    {
        uint8_t* bytes = nullptr;
        size_t size = 0;
        CObjectTreeStrings* strings = nullptr;
        uint64_t lastUse = 0;
    };
    std::mutex m_mutex;
    SSlot m_slots[kSlots];
    uint64_t m_clock = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// CObjectTreeStrings

CObjectTreeStrings* CObjectTreeStrings::create()
{
    return new (std::nothrow) CObjectTreeStrings();
}

CObjectTreeStrings::~CObjectTreeStrings()
{
    freeRaw();
    if (m_texts != nullptr) qrvMemFree(m_texts);
    resetMemos(0);
}

// Frees every remembered handler and sets up one empty list per string; a count of 0 only frees.
// No other thread may use the table during this, as the lists are walked and freed without
// synchronisation. It must run whenever the strings are replaced, because the lists are addressed
// by string index.
void CObjectTreeStrings::resetMemos(uint32_t count) noexcept
{
    for (uint32_t i = 0; i < m_memoCount; ++i)
        for (const SHandlerMemo* memo = m_memos[i].load(std::memory_order_relaxed); memo != nullptr;)
        {
            const SHandlerMemo* next = memo->next;
            qrvMemFree(const_cast<SHandlerMemo*>(memo));
            memo = next;
        }
    if (m_memos != nullptr) qrvMemFree(m_memos);
    m_memos = nullptr;
    m_memoCount = 0;
    // Without room nothing is remembered, and every look-up searches.
    if (count == 0) return;
    m_memos = static_cast<std::atomic<const SHandlerMemo*>*>(qrvMemAlloc(sizeof(*m_memos) * count));
    if (m_memos == nullptr) return;
    for (uint32_t i = 0; i < count; ++i)
        new (m_memos + i) std::atomic<const SHandlerMemo*>(nullptr);
    m_memoCount = count;
}

// Puts a new entry at the head of the list for this string index. Handlers are stored together
// with the map they were found in, since one attribute name can lead to different handlers in
// different maps. Failing to remember is harmless, so nothing is reported.
void CObjectTreeStrings::rememberHandler(uint32_t index, const CTreeMap<CString, AttrHandler>* handlers,
                                         AttrHandler handler) const noexcept
{
    if (index >= m_memoCount) return;
    auto* memo = static_cast<SHandlerMemo*>(qrvMemAlloc(sizeof(SHandlerMemo)));
    if (memo == nullptr) return;
    memo->handlers = handlers;
    memo->handler = handler;
    memo->next = m_memos[index].load(std::memory_order_acquire);
    // Another thread's new head in between: this one is left for a later look-up to add.
    const SHandlerMemo* expected = memo->next;
    // The entry is complete before the exchange publishes it, so a reader that loads the head with
    // acquire order sees all its fields. If the head has changed, the entry was never visible to
    // others and can be freed at once.
    if (!m_memos[index].compare_exchange_strong(expected, memo, std::memory_order_acq_rel)) qrvMemFree(memo);
}

void CObjectTreeStrings::releaseReference() noexcept
{
    // fetch_sub returns the count before the subtraction, so 1 means that this was the last
    // reference. The acquire-release order makes the other threads' earlier work on the table
    // visible before it is deleted.
    if (m_referenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Bytes used in place belong to the caller and are only forgotten; a block read from a stream is
// freed. Clearing both fields makes a second call do nothing.
void CObjectTreeStrings::freeRaw() noexcept
{
    if (m_raw != nullptr && m_rawNotOwned == 0) qrvMemFree(const_cast<uint8_t*>(m_raw));
    m_raw = nullptr;
    m_rawNotOwned = 0;
}

// Turns the block into strings, prepared texts and keys, all in the caller's variables, so a
// failure leaves the table itself untouched. The caller must have passed the sizes through
// checkHeader. `texts` stays null on failure and for an empty table, so callers have nothing to
// free then.
CError* CObjectTreeStrings::decode(const uint8_t* block, uint32_t blockSize, uint32_t stringCount,
                                   CStringList& out, STreeText*& texts, CStringList& keys)
{
    texts = nullptr;
    if (!out.resize(int32_t(stringCount))) return outOfMemory(__LINE__);
    const uint32_t tableEnd = 4 * stringCount;
    for (uint32_t i = 0; i < stringCount; ++i)
    {
        // Offsets count from the start of the block, table included. Two strings \"ab\" and \"c\"
        // have the offsets 8 and 11 in a block of 13 bytes; the first NUL lies at 10, which gives
        // a length of 2. Offset 7 would point into the table and offset 13 past the end, so both
        // are refused. Strings may share bytes.
        const uint32_t offset = get32(block + 4 * i);
        // A string starts after the offset table and ends with a NUL inside the block.
        const void* nul = offset >= tableEnd && offset < blockSize
                              ? std::memchr(block + offset, 0, blockSize - offset)
                              : nullptr;
        if (nul == nullptr)
            return treeError(nullptr, __LINE__,
                             "@qrvstr_CObject_loadTreeFromStream_BadString String %1 of the object tree lies "
                             "outside its string block.",
                             qrvStringFromInt64(int64_t(i)));
        const int32_t length = int32_t(static_cast<const uint8_t*>(nul) - (block + offset));
        if (!qrvStringFromUtf8Bytes(*out[int32_t(i)], block + offset, length)) return outOfMemory(__LINE__);
    }
    if (stringCount == 0) return nullptr;
    // The prepared texts run parallel to the strings, so one index serves both.
    texts = static_cast<STreeText*>(qrvMemAlloc(sizeof(STreeText) * stringCount));
    if (texts == nullptr) return outOfMemory(__LINE__);
    for (uint32_t i = 0; i < stringCount; ++i)
        qrvTreeTextPrepare(*out[int32_t(i)], *new (texts + i) STreeText(), &keys);
    return nullptr;
}

CError* CObjectTreeStrings::loadTreeFromStream(CInputStream& stream)
{
    uint32_t stringCount = 0;
    uint32_t blockSize = 0;
    if (CError* error = stream.read(&stringCount, 4)) return treeError(error, __LINE__, qrvEmptyString);
    if (CError* error = stream.read(&blockSize, 4)) return treeError(error, __LINE__, qrvEmptyString);
    // The four bytes were read straight into the variable; get32 reinterprets them lowest byte
    // first, which changes the value only on a host with another byte order.
    stringCount = get32(reinterpret_cast<const uint8_t*>(&stringCount));
    blockSize = get32(reinterpret_cast<const uint8_t*>(&blockSize));

    // A stream that knows its size bounds the block before anything is allocated.
    uint64_t available = kTreeMaxBytes;
    // The position is taken after the eight header bytes, so a stream of 100 bytes that began at 0
    // leaves 92 for the block. If size or position cannot be had, the error is dropped and only
    // the general limit applies.
    if (auto* positioned = dynamic_cast<CPosStream*>(&stream))
    {
        int64_t size = 0;
        int64_t position = 0;
        CError* sizeError = positioned->getSize(size);
        CError* positionError = sizeError == nullptr ? positioned->getPosition(position) : nullptr;
        if (sizeError == nullptr && positionError == nullptr)
            available = size > position ? uint64_t(size - position) : 0;
        qrvFreeError(sizeError);
        qrvFreeError(positionError);
    }
    if (CError* error = checkHeader(stringCount, blockSize, available, __LINE__)) return error;

    auto* block = static_cast<uint8_t*>(qrvMemAlloc(blockSize));
    if (block == nullptr) return outOfMemory(__LINE__);
    if (CError* error = stream.read(block, int32_t(blockSize)))
    {
        qrvMemFree(block);
        return treeError(error, __LINE__, qrvEmptyString);
    }
    CStringList strings;
    CStringList keys;
    STreeText* texts = nullptr;
    if (CError* error = decode(block, blockSize, stringCount, strings, texts, keys))
    {
        qrvMemFree(block);
        return treeError(error, __LINE__, qrvEmptyString);
    }
    // Nothing in the table changes before this point, so a failed load keeps the former contents.
    // From here on no step reports an error, and strings, keys, texts and memo lists are replaced
    // together because they share their indexes.
    freeRaw();
    m_raw = block;
    m_strings = std::move(strings);
    m_keys = std::move(keys);
    if (m_texts != nullptr) qrvMemFree(m_texts);
    m_texts = texts;
    resetMemos(stringCount);
    return nullptr;
}

// The counterpart of loadTreeFromStream for bytes already in memory: the block is not copied, only
// marked as not owned. `used` is set on success only and tells where the first node starts, for
// example 8 + 13 = 21.
CError* CObjectTreeStrings::loadInPlace(const uint8_t* data, size_t size, size_t& used)
{
    if (size < 8)
        return treeError(nullptr, __LINE__,
                         "@qrvstr_CObject_loadTreeFromStream_Truncated The object tree is too short (%1 "
                         "bytes).",
                         qrvStringFromInt64(int64_t(size)));
    const uint32_t stringCount = get32(data);
    const uint32_t blockSize = get32(data + 4);
    if (CError* error = checkHeader(stringCount, blockSize, size - 8, __LINE__)) return error;
    CStringList strings;
    CStringList keys;
    STreeText* texts = nullptr;
    if (CError* error = decode(data + 8, blockSize, stringCount, strings, texts, keys))
        return treeError(error, __LINE__, qrvEmptyString);
    freeRaw();
    m_raw = data + 8;
    m_rawNotOwned = 1;
    m_strings = std::move(strings);
    m_keys = std::move(keys);
    if (m_texts != nullptr) qrvMemFree(m_texts);
    m_texts = texts;
    resetMemos(stringCount);
    used = 8 + size_t(blockSize);
    return nullptr;
}

void CObjectTreeStrings::dropKeptTables() noexcept
{
    CTreeStringCache::instance().clear();
}

// On success the caller owns one reference to `out` and must release it, whether the table was
// found or newly made. On failure `out` is null.
CError* CObjectTreeStrings::acquireInPlace(const uint8_t* data, size_t size, size_t& used,
                                           CObjectTreeStrings*& out)
{
    out = nullptr;
    if (size >= 8)
    {
        // The header is among the compared bytes, so a kept table's checks hold for a match.
        const size_t bytes = 8 + size_t(get32(data + 4));
        // The block size is still unchecked here, so it is compared with the bytes at hand before
        // memcmp may read that far. Data that is too short falls through to loadInPlace, which
        // makes the error.
        if (bytes <= size)
        {
            if ((out = CTreeStringCache::instance().find(data, bytes)) != nullptr)
            {
                used = bytes;
                return nullptr;
            }
        }
    }
    CObjectTreeStrings* strings = create();
    if (strings == nullptr) return outOfMemory(__LINE__);
    if (CError* error = strings->loadInPlace(data, size, used))
    {
        strings->releaseReference();
        return error;
    }
    // The cache takes a reference of its own; when it declines to keep the table, the caller's
    // reference is unaffected. Only tables that decoded without an error get here.
    CTreeStringCache::instance().keep(data, used, strings);
    out = strings;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// SObjectDataRecord

SObjectDataRecord* SObjectDataRecord::create(CObjectTreeStrings* strings, const CString& tag,
                                             const uint8_t* bytes, uint32_t length, bool inPlace)
{
    auto* record = new (std::nothrow) SObjectDataRecord();
    if (record == nullptr) return nullptr;
    record->tag = tag;
    // A copied tag of another length is treated as a failed copy, and null tells the caller that
    // memory ran out.
    if (tag.length() != record->tag.length())
    {
        delete record;
        return nullptr;
    }
    record->length = length;
    // In place, the record only points at the caller's bytes, so those must outlive it. Otherwise
    // the contents are copied, into the record itself up to kInlineBytes and to the heap beyond
    // that.
    if (inPlace)
    {
        record->inPlace = 1;
        record->contents = bytes;
    }
    else
    {
        uint8_t* copy = record->inlineCopy;
        if (length > kInlineBytes)
        {
            record->heapCopy = static_cast<uint8_t*>(qrvMemAlloc(length));
            if (record->heapCopy == nullptr)
            {
                delete record;
                return nullptr;
            }
            copy = record->heapCopy;
        }
        if (length > 0) std::memcpy(copy, bytes, length);
        record->copyLength = length;
        record->contents = copy;
    }
    // The table is attached last: the destructor releases any table it finds, so the early deletes
    // above must not yet see one whose reference was never taken.
    record->strings = strings;
    strings->addReference();
    return record;
}

SObjectDataRecord::~SObjectDataRecord()
{
    if (heapCopy != nullptr) qrvMemFree(heapCopy);
    if (strings != nullptr) strings->releaseReference();
}

} // namespace qrv
