// CObject: building object trees from their compiled form.
#include <cstdio>

#include "Core/CClockBase.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/CObject.h"
#include "Core/CObjectTree.h"
#include "Core/CResourceReader.h"
#include "Platform/PlatFile.h"

namespace qrv
{

namespace
{

const char* const kObjectLoadSource = "Core/CObject";

// The line number comes in as an argument so that the error record names the place that found the
// problem, not this helper.
CError* treeError(int32_t line, const CString& context, const CString& message,
                  const CString& a1 = qrvEmptyString, const CString& a2 = qrvEmptyString,
                  const CString& a3 = qrvEmptyString)
{
    return qrvMakeError(nullptr, kObjectLoadSource, line, context, message, a1, a2, a3);
}

CString number(int64_t value)
{
    return qrvStringFromInt64(value);
}

CError* truncated(int32_t line, const CString& context, const STreeCursor& cursor)
{
    return treeError(line, context,
                     "@qrvstr_CObject_createFromNode_Truncated The object tree ends inside a node (byte %1).",
                     number(cursor.offset()));
}

CError* outOfMemory(int32_t line, const CString& context)
{
    return treeError(line, context,
                     "@qrvstr_CObject_createFromNode_OutOfMemory Out of memory building an object tree.");
}

// The error of a string read that failed: the bytes end inside the index (cursor left at it), or the table
// lacks the index. Out of line, so that the read itself stays small enough to be inlined.
[[gnu::cold, gnu::noinline]] CError* stringReadError(const STreeCursor& cursor,
                                                     const CObjectTreeStrings& strings, CObject& object,
                                                     bool read, uint16_t index, uint32_t at, int32_t line)
{
    if (!read) return truncated(line, object.getFullName(), cursor);
    return treeError(line, object.getFullName(),
                     "@qrvstr_CObject_createFromNode_BadString The object tree refers to string %1 of %2 "
                     "(byte %3).",
                     number(index), number(strings.count()), number(at));
}

// Reads a string index and looks it up; null with `error` set when the bytes or the table lack it.
// The object's name is looked up only for an error: reads run for every attribute and child.
inline const CString* readString(STreeCursor& cursor, const CObjectTreeStrings& strings, CObject& object,
                                 CError*& error, int32_t line, uint16_t* indexOut = nullptr)
{
    uint16_t index = 0;
    const bool read = cursor.readU16(index);
    const CString* text = read ? strings.string(index) : nullptr;
    // A successful read has moved the cursor past the two index bytes, so offset() - 2 leads back
    // to where the index stands: an index read at byte 40 leaves the cursor at 42 and is reported
    // at 40. After a failed read that value is passed but not used.
    if (text == nullptr) [[unlikely]]
        error = stringReadError(cursor, strings, object, read, index, cursor.offset() - 2, line);
    if (indexOut != nullptr) *indexOut = index;
    return text;
}

} // namespace

// Opens the named resource and builds this object from it through loadTree. The timing covers
// opening, decoding and building, and is logged only when everything succeeded; a failure returns
// the wrapped error without a log line.
CError* CObject::loadXMLData(const CString& resourceName, bool runLifecycle)
{
    const uint64_t start = plat::monotonicRawNanoseconds();
    CResourceReader reader;
    if (CError* error = reader.open(resourceName)) return wrap(error, __LINE__);
    if (CError* error = loadTree(reader, runLifecycle)) return wrap(error, __LINE__);

    const CString narrow = qrvStringNarrowCopy(resourceName);
    char line[1024];
    std::snprintf(line, sizeof line, "loadXMLData \"%s\" init time: %.4f s @ %.4f s", narrow.data8(),
                  qrvSecondsSince(start), qrvSecondsSince(qrvClockBase));
    qrvLogWithContext(line, getFullName());
    return nullptr;
}

// Builds this object from a stream in one of two ways. A stream that exposes its bytes is decoded
// where it lies and may share a kept string table; any other stream has its strings and then its
// nodes read into memory first. Both ways end in the same createFromNode call. On an error the
// object keeps whatever was built until then.
CError* CObject::loadTree(CPosInputStream& stream, bool runLifecycle)
{
    CObjectTreeStrings* strings = nullptr;
    CError* error = nullptr;
    uint8_t* buffer = nullptr;
    STreeCursor cursor;
    int64_t size = 0;
    int64_t position = 0;
    const uint8_t* data = stream.getDataPointer();
    const bool inPlace = data != nullptr;
    if (inPlace)
    {
        error = stream.getSize(size);
        if (error == nullptr) error = stream.getPosition(position);
        if (error == nullptr)
        {
            // The data pointer is taken to stand at the stream's current position, so only the
            // bytes after it count: size 1000 at position 200 leaves 800. A position at or past
            // the end leaves 0, which the table loader rejects as too short.
            const size_t available = size > position ? size_t(size - position) : 0;
            size_t used = 0;
            error = CObjectTreeStrings::acquireInPlace(data, available, used, strings);
            if (error == nullptr) cursor = STreeCursor(data + used, available - used, uint32_t(used));
        }
    }
    else if ((strings = CObjectTreeStrings::create()) == nullptr)
        return outOfMemory(__LINE__, getFullName());
    else
    {
        error = strings->loadTreeFromStream(stream);
        if (error == nullptr) error = stream.getSize(size);
        if (error == nullptr) error = stream.getPosition(position);
        if (error == nullptr)
        {
            // Loading the strings has moved the stream to the first node, so the rest is all
            // nodes: size 500 at position 120 gives 380 bytes. The limit is checked before the
            // cast to int32_t in the read below.
            const int64_t rest = size > position ? size - position : 0;
            if (rest > int64_t(kTreeMaxBytes))
                error = treeError(
                    __LINE__, getFullName(),
                    "@qrvstr_CObject_loadXMLData_TooLarge The object tree's nodes take %1 bytes; at "
                    "most %2 are allowed.",
                    number(rest), number(kTreeMaxBytes));
            else if (rest > 0 && (buffer = static_cast<uint8_t*>(qrvMemAlloc(uint64_t(rest)))) == nullptr)
                error = outOfMemory(__LINE__, getFullName());
            else if (rest > 0)
                error = stream.read(buffer, int32_t(rest));
            // With no bytes left the cursor is empty and createFromNode reports a truncated tree.
            // The position goes along so that error messages count bytes from the start of the
            // stream, not of the buffer.
            if (error == nullptr) cursor = STreeCursor(buffer, size_t(rest), uint32_t(position));
        }
    }
    if (error == nullptr) error = createFromNode(cursor, strings, inPlace, runLifecycle, true, false, false);

    // Template holders keep their own references; a tree read from a stream copied what they need.
    if (strings != nullptr) strings->releaseReference();
    // The buffer can go only now, because the cursor reads from it throughout createFromNode.
    // Template records made on this path have inPlace false and hold copies.
    if (buffer != nullptr) qrvMemFree(buffer);
    if (error != nullptr) return wrap(error, __LINE__);
    return nullptr;
}

// Reads one node at the cursor into this object and recurses for its children, so the cursor must
// end exactly behind a node for its next sibling to be read correctly. The three skip flags serve
// callers that want only part of a node. `strings` must be the table that the node's indexes were
// written for.
CError* CObject::createFromNode(STreeCursor& cursor, CObjectTreeStrings* strings, bool inPlace,
                                bool runLifecycle, bool skipLeadIndex, bool skipAttributes, bool skipChildren)
{
    // Only errors name the object, so its full name is looked up when one is made.
    CError* error = nullptr;
    // For a child the parent's loop has already read the tag and name indexes, two bytes each. The
    // root has no parent to do that, so it steps over those four bytes here.
    if (skipLeadIndex && !cursor.skip(4)) return truncated(__LINE__, getFullName(), cursor);
    uint8_t kind = 0;
    if (!cursor.readU8(kind)) return truncated(__LINE__, getFullName(), cursor);

    // A nonzero kind marks a template: its contents are not built but kept as raw bytes in a
    // record, to be read later. Such a node has no attribute or child lists of its own at this
    // level, and init() is not run on this path.
    if (kind != 0)
    {
        const CString* tag = readString(cursor, *strings, *this, error, __LINE__);
        if (tag == nullptr) return error;
        uint32_t length = 0;
        // The length is checked against the remaining bytes before the record copies or points at
        // them; this also means that the skip over the contents below cannot run past the end.
        if (!cursor.readU32(length) || length > cursor.remaining())
            return truncated(__LINE__, getFullName(), cursor);
        SObjectDataRecord* record = SObjectDataRecord::create(strings, *tag, cursor.pos, length, inPlace);
        if (record == nullptr) return outOfMemory(__LINE__, getFullName());
        setTemplateData(record);
        cursor.skip(length);
        if (CError* e = createChildren()) return wrap(e, __LINE__);
        if (CError* e = initChilds()) return wrap(e, __LINE__);
        m_state = kObjectBuilt;
        return nullptr;
    }

    uint16_t attributeCount = 0;
    if (!cursor.readU16(attributeCount)) return truncated(__LINE__, getFullName(), cursor);
    if (skipAttributes)
    {
        // Each attribute is a name index and a value index of two bytes each, so three attributes
        // take 12 bytes.
        if (!cursor.skip(4 * size_t(attributeCount))) return truncated(__LINE__, getFullName(), cursor);
    }
    else
    {
        for (uint32_t i = 0; i < attributeCount; ++i)
        {
            uint16_t nameIndex = 0;
            const CString* name = readString(cursor, *strings, *this, error, __LINE__, &nameIndex);
            if (name == nullptr) return error;
            uint16_t valueIndex = 0;
            const CString* value = readString(cursor, *strings, *this, error, __LINE__, &valueIndex);
            if (value == nullptr) return error;
            // Descriptions never store these; a value that says nothing leaves the attribute absent.
            if (value->isEmpty() || *value == "false") continue;
            // The text already prepared when the table was decoded is passed along with the plain
            // value, together with the name's index in the same table.
            const STreeText* prepared = strings->text(valueIndex);
            if (CError* e = storeText(*name, *value, false, prepared, strings, nameIndex))
                return wrap(e, __LINE__);
        }
    }

    // The attributes are stored before init() runs, so init() can rely on them. createChildren()
    // comes before the children listed in the tree are added.
    if (runLifecycle)
    {
        if (CError* e = init()) return wrap(e, __LINE__);
        if (CError* e = createChildren()) return wrap(e, __LINE__);
    }

    if (!skipChildren)
    {
        uint16_t childCount = 0;
        if (!cursor.readU16(childCount)) return truncated(__LINE__, getFullName(), cursor);
        // The limit applies only to a node that has children, so a leaf at the deepest level is
        // still accepted. It also bounds the recursion and with it the stack that a deeply nested
        // tree can use.
        if (childCount > 0 && cursor.depth >= kTreeMaxDepth)
            return treeError(
                __LINE__, getFullName(),
                "@qrvstr_CObject_createFromNode_TooDeep The object tree is nested deeper than %1 "
                "levels (byte %2).",
                number(kTreeMaxDepth), number(cursor.offset()));
        for (uint32_t i = 0; i < childCount; ++i)
        {
            const CString* tag = readString(cursor, *strings, *this, error, __LINE__);
            if (tag == nullptr) return error;
            const CString* name = readString(cursor, *strings, *this, error, __LINE__);
            if (name == nullptr) return error;
            CObject* child = nullptr;
            if (CError* e = addChild(*tag, *name, false, &child)) return wrap(e, __LINE__);
            ++cursor.depth;
            // Children run their lifecycle even when this object was called with runLifecycle
            // false; that flag holds back only this object's own steps. The depth is restored
            // before the error is looked at, so it stays balanced on both paths.
            CError* e = child->createFromNode(cursor, strings, inPlace, true, false, false, false);
            --cursor.depth;
            if (e != nullptr)
            {
                // Only the child that failed is destroyed here. Siblings finished earlier stay
                // attached, and go when a caller further up destroys this object in turn.
                child->destroy();
                return wrap(e, __LINE__);
            }
            // Only after its node is read is it known whether the child is a template. Templates
            // are also entered in a map by name.
            if (child->m_templateData != nullptr && !m_templateMap.set(child->getName(), child))
                return outOfMemory(__LINE__, getFullName());
        }
    }

    // initChilds() has to wait until every child of the tree exists and has finished its own
    // lifecycle. Without runLifecycle the state is left unchanged.
    if (runLifecycle)
    {
        if (CError* e = initChilds()) return wrap(e, __LINE__);
        m_state = kObjectBuilt;
    }
    return nullptr;
}

} // namespace qrv
