#pragma once
// The compiled form of object trees as the loader holds it: a bounds-checked cursor over node bytes,
// the shared string table, and the template data kept by template holder objects.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"

namespace qrv
{

class CError;
class CInputStream;

/// Every name, tag and value is a 16-bit index into the string table.
constexpr uint32_t kTreeMaxStrings = 65536;
/// Nesting cap of elements (the root is depth 0), as the description compiler enforces it.
constexpr int32_t kTreeMaxDepth = 256;
/// Largest string block and largest node data accepted; the product's trees are far smaller, so a
/// larger size is damage and is refused before anything is allocated.
constexpr uint32_t kTreeMaxBytes = 64u << 20;

/// Reads little-endian integers from node bytes, never past `end`. A read that does not fit fails and
/// leaves the cursor where it was. `depth` is the nesting of the element being read.
struct STreeCursor
{
    const uint8_t* begin = nullptr;
    const uint8_t* pos = nullptr;
    const uint8_t* end = nullptr;
    int32_t depth = 0;
    /// Offset of `begin` in the whole compiled tree, for error texts.
    uint32_t origin = 0;

    STreeCursor() noexcept = default;
    STreeCursor(const uint8_t* data, size_t size, uint32_t originOffset = 0) noexcept
        : begin(data), pos(data), end(data + size), origin(originOffset)
    {
    }

    size_t remaining() const noexcept { return size_t(end - pos); }
    /// Position in the compiled tree (in a template's contents for a replay), for error texts.
    uint32_t offset() const noexcept { return origin + uint32_t(pos - begin); }
    // In line: a tree's build reads every string index through these.
    bool skip(size_t n) noexcept
    {
        if (n > remaining()) return false;
        pos += n;
        return true;
    }
    bool readU8(uint8_t& value) noexcept
    {
        if (remaining() < 1) return false;
        value = *pos++;
        return true;
    }
    bool readU16(uint16_t& value) noexcept
    {
        if (remaining() < 2) return false;
        value = uint16_t(pos[0] | pos[1] << 8);
        pos += 2;
        return true;
    }
    bool readU32(uint32_t& value) noexcept
    {
        if (remaining() < 4) return false;
        value = uint32_t(pos[0]) | uint32_t(pos[1]) << 8 | uint32_t(pos[2]) << 16 | uint32_t(pos[3]) << 24;
        pos += 4;
        return true;
    }
};

/// What setting a string as an attribute text needs to know about it, worked out once per table: the
/// same texts are set on every object built from a node, and on every object of a template.
struct STreeText
{
    /// The last '{', or -1 for a text stored as it is.
    int32_t open = -1;
    /// For a narrow text that is one live reference as a whole ("{*source attribute}", no default,
    /// nothing nested), the start and end of its two words; live is 0 for every other text.
    int32_t words[4] = {};
    uint8_t live = 0;
    /// For another narrow text that is one reference as a whole, without a default: its shape (0 for
    /// none). The keys index the table's keys; for a path, words[0..1] hold its start and end.
    uint8_t reference = 0;
    /// An own reference ("{@...}") looks in this object only, not up the parents.
    uint8_t ownOnly = 0;
    uint32_t keys[2] = {};
    SAttrTextForm form;
};

enum : uint8_t
{
    /// "{name}": the value of name, here or in the nearest parent that has it (keys[0]: name).
    kTreeReferenceName = 1,
    /// "{/path name}": the same from the object of the path (keys[0]: name).
    kTreeReferencePath = 2,
    /// "{*/{name} attribute}": a live reference to the object whose path is the value of name
    /// (keys[0]: name, keys[1]: attribute).
    kTreeReferenceLiveAtPath = 3,
};

/// Works out what STreeText holds for a text; the names its reference looks up are added to `keys`
/// (none when null).
void qrvTreeTextPrepare(const CString& text, STreeText& out, CStringList* keys = nullptr) noexcept;

/// The string table of one compiled tree, decoded once per load and shared by reference count with
/// every template holder built from it. The raw block lies inside an embedded resource (not owned) or
/// is an owned copy read from a stream. A table taken from bytes in memory is also kept for the
/// process and handed to later loads of the same bytes, from any thread: the counter is atomic, and
/// the strings are never changed after decoding.
class CObjectTreeStrings : public CQrvMemAllocator
{
public:
    /// A new, empty table with one reference; null when out of memory.
    static CObjectTreeStrings* create();

    void addReference() noexcept { m_referenceCount.fetch_add(1, std::memory_order_relaxed); }
    /// Drops one reference; the last one frees the table.
    void releaseReference() noexcept;
    uint32_t referenceCount() const noexcept { return m_referenceCount.load(std::memory_order_relaxed); }

    /// Reads the string count, the block size and the string block from a stream, checking every
    /// count and offset; the table is unchanged on failure.
    CError* loadTreeFromStream(CInputStream& stream);
    /// Takes the table from compiled bytes in memory that outlive it (an embedded resource); `used`
    /// receives the bytes that the count, the size and the block take.
    CError* loadInPlace(const uint8_t* data, size_t size, size_t& used);
    /// As loadInPlace, into `out` (one reference for the caller), but a table decoded before from
    /// the same bytes, wherever they lay, is shared instead of decoded again. The bytes are compared
    /// in full: memory at one address may hold another tree later.
    static CError* acquireInPlace(const uint8_t* data, size_t size, size_t& used, CObjectTreeStrings*& out);
    /// Lets go of the tables kept for acquireInPlace (tables still in use live on). Run at teardown,
    /// before the pools go: a module unloaded by its host would otherwise leave them behind.
    static void dropKeptTables() noexcept;

    uint32_t count() const noexcept { return uint32_t(m_strings.count()); }
    /// The string of an index, or null outside the table.
    const CString* string(uint32_t index) const noexcept
    {
        return index < uint32_t(m_strings.count()) ? m_strings[int32_t(index)] : nullptr;
    }
    /// What qrvTreeTextPrepare gave for the string of an index, or null outside the table.
    const STreeText* text(uint32_t index) const noexcept
    {
        return index < uint32_t(m_strings.count()) ? m_texts + index : nullptr;
    }
    /// A name that a prepared text's reference looks up, or null outside the keys.
    const CString* key(uint32_t index) const noexcept
    {
        return index < uint32_t(m_keys.count()) ? m_keys[int32_t(index)] : nullptr;
    }
    bool isInPlace() const noexcept { return m_rawNotOwned != 0; }

    /// The handler that a class's handler map gives the name of an index, as an object of that class
    /// set from this table found it before; false when none did.
    bool knownHandler(uint32_t index, const CTreeMap<CString, AttrHandler>* handlers,
                      AttrHandler& handler) const noexcept
    {
        const SHandlerMemo* memo =
            index < m_memoCount ? m_memos[index].load(std::memory_order_acquire) : nullptr;
        for (; memo != nullptr; memo = memo->next)
            if (memo->handlers == handlers)
            {
                handler = memo->handler;
                return true;
            }
        return false;
    }
    /// Keeps what a look-up found for the name of an index and a class; any thread may call it.
    void rememberHandler(uint32_t index, const CTreeMap<CString, AttrHandler>* handlers,
                         AttrHandler handler) const noexcept;

private:
    CObjectTreeStrings() noexcept = default;
    ~CObjectTreeStrings() override;
    CError* decode(const uint8_t* block, uint32_t blockSize, uint32_t stringCount, CStringList& out,
                   STreeText*& texts, CStringList& keys);
    void freeRaw() noexcept;
    /// Drops the handlers remembered for the old strings and makes room for `count` new ones.
    void resetMemos(uint32_t count) noexcept;

    /// A handler look-up's result, one per class and name, never changed while the table lives.
    struct SHandlerMemo
    {
        const CTreeMap<CString, AttrHandler>* handlers;
        AttrHandler handler;
        const SHandlerMemo* next;
    };

    std::atomic<uint32_t> m_referenceCount{1};
    const uint8_t* m_raw = nullptr;
    uint8_t m_rawNotOwned = 0;
    CStringList m_strings;
    /// One per string, a pool block; null while the table is empty.
    STreeText* m_texts = nullptr;
    /// The names that the texts' references look up, taken apart once.
    CStringList m_keys;
    // The one part of a shared table that changes after decoding: each name's list only grows, from
    // any thread, by a new head.
    std::atomic<const SHandlerMemo*>* m_memos = nullptr;
    uint32_t m_memoCount = 0;
};

/// The template data of a template holder object: its template's class tag and the compiled
/// contents (lead tag index, then one element node), used in place inside the embedded resource or
/// kept as a copy (up to 64 bytes inside the record). Holds one reference to the string table the
/// contents refer to. Owned by its holder object.
struct SObjectDataRecord : public CQrvMemAllocator
{
    static constexpr uint32_t kInlineBytes = 64;

    /// A record for `length` content bytes; null when out of memory. The table gains a reference.
    static SObjectDataRecord* create(CObjectTreeStrings* strings, const CString& tag, const uint8_t* bytes,
                                     uint32_t length, bool inPlace);
    ~SObjectDataRecord() override;

    SObjectDataRecord(const SObjectDataRecord&) = delete;
    SObjectDataRecord& operator=(const SObjectDataRecord&) = delete;

    /// A cursor over the contents.
    STreeCursor cursor() const noexcept { return STreeCursor(contents, length); }

    uint32_t copyLength = 0;
    uint8_t inlineCopy[kInlineBytes] = {};
    uint8_t* heapCopy = nullptr;
    uint8_t inPlace = 0;
    const uint8_t* contents = nullptr;
    uint32_t length = 0;
    CString tag;
    CObjectTreeStrings* strings = nullptr;

private:
    SObjectDataRecord() noexcept = default;
};

} // namespace qrv
