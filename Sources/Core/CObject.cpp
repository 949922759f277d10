/*
 * Runs a tree of named objects driven by attributes, links and events. addChild makes an object
 * and linkChild names it and enters it under its parent; createChildFinish then calls init,
 * createChildren and initChilds in that order. A set attribute has its references in braces
 * expanded, is stored, has its handler run or queued, and is then passed to the objects that
 * follow this one. Such links are kept at both ends, so release has to undo them before an object
 * is deleted. Events go through a registry that the whole tree shares and its root destroys.
 */
#include "Core/CObject.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CObjectTree.h"

namespace qrv
{

CObject* qrvSharedObject = nullptr;

namespace
{

const char* const kObjectSource = "Core/CObject";

// Text expansion gives up beyond these: a description or host text must not loop or grow without end.
constexpr int32_t kExpandMaxPasses = 512;
constexpr int32_t kExpandMaxLength = 65536;
// Scheme members that follow each other in a ring would pass a change round for ever.
constexpr int32_t kSchemeMaxDepth = 64;
// Counts the notifySchemeMembers calls nested on this thread, across all objects, so a ring of
// followers is noticed whichever object it started from.
thread_local int32_t t_schemeDepth = 0;
// Numbers objects across all threads; relaxed order is enough because only the uniqueness of the
// number matters.
std::atomic<uint64_t> s_nextSerial{1};

CError* makeError(CError* previous, int32_t line, const CString& context, const CString& message,
                  const CString& a1 = qrvEmptyString, const CString& a2 = qrvEmptyString,
                  const CString& a3 = qrvEmptyString, const CString& a4 = qrvEmptyString)
{
    return qrvMakeError(previous, kObjectSource, line, context, message, a1, a2, a3, a4);
}

// Every attribute text of a tree is scanned for references: 8-bit texts go through the C library.
int32_t lastIndexOf(const CString& text, uint32_t c)
{
    if (!text.isWide())
    {
        // An 8-bit text cannot hold such a character, and the C library would search for its low
        // byte: 0x17B would be found as 0x7B, the '{'.
        if (c > 0xFF) return -1;
        const void* at = memrchr(text.data8(), int(c), size_t(text.length()));
        return at != nullptr ? int32_t(static_cast<const char*>(at) - text.data8()) : -1;
    }
    for (int32_t i = text.length() - 1; i >= 0; --i)
        if (text.charAt(i) == c) return i;
    return -1;
}

/// Whether a value put in place of a reference has to go through the expansion in turn: wide, longer
/// than the expansion allows, or naming a reference itself.
bool needsExpanding(const CString& value)
{
    // expandText alone fits a wide value into a narrow text, applies the length limit and resolves
    // nested references, so the short cuts hand such values back to it.
    return value.isWide() || value.length() > kExpandMaxLength || lastIndexOf(value, '{') >= 0;
}

/// The first c in start..end (end -1: the text's end), or -1.
int32_t indexOf(const CString& text, uint32_t c, int32_t start = 0, int32_t end = -1)
{
    if (start < 0) start = 0;
    if (end < 0 || end > text.length()) end = text.length();
    // An empty range ends here, before the subtraction below could turn negative and become a huge
    // unsigned count.
    if (start >= end) return -1;
    if (!text.isWide())
    {
        if (c > 0xFF) return -1;
        const void* at = std::memchr(text.data8() + start, int(c), size_t(end - start));
        return at != nullptr ? int32_t(static_cast<const char*>(at) - text.data8()) : -1;
    }
    for (int32_t i = start; i < end; ++i)
        if (text.charAt(i) == c) return i;
    return -1;
}

/// The first two blank-separated words of start..end: how many were found (at most 2).
int32_t firstTwoWords(const CString& text, int32_t start, int32_t end, int32_t wordStart[2],
                      int32_t wordEnd[2])
{
    int32_t found = 0;
    for (int32_t at = start; at < end && found < 2;)
    {
        int32_t stop = indexOf(text, ' ', at, end);
        if (stop < 0) stop = end;
        // Leading or doubled blanks give an empty piece, which is passed over and not counted as a
        // word.
        if (stop > at)
        {
            wordStart[found] = at;
            wordEnd[found++] = stop;
        }
        at = stop + 1;
    }
    return found;
}

bool hasPrefixAt(const CString& text, int32_t at, const char* prefix)
{
    for (int32_t i = 0; prefix[i] != 0; ++i)
        if (text.charAt(at + i) != uint8_t(prefix[i])) return false;
    return true;
}

// findChild of the characters start..end of path. A plain narrow name (no '#', no zero character),
// as nearly every segment of a tree's paths is, is looked up in place instead of copied first; the
// probe keeps the order of the child index exactly.
CObject* findChildInRange(const CObject* parent, const CString& path, int32_t start, int32_t end)
{
    const size_t n = size_t(end - start);
    const char* segment = path.isWide() ? nullptr : path.data8() + start;
    if (segment == nullptr || std::memchr(segment, '#', n) != nullptr ||
        std::memchr(segment, 0, n) != nullptr)
        return parent->findChild(qrvStringMid(path, start, end - start));
    // The probe answers how the key stands to the segment: negative when it sorts before, 0 when
    // equal, positive when after. It has to agree with the order the map was built in; otherwise
    // the search takes a wrong branch and misses a child that exists.
    auto* node = parent->childIndex().findWith(
        [segment, n](const CString& key) -> int
        {
            if (!key.isWide())
            {
                const size_t k = size_t(key.length());
                if (k == n) return std::memcmp(key.data8(), segment, n);
                // Names mostly differ early: bytes in place rather than a call.
                const auto* bytes = reinterpret_cast<const uint8_t*>(key.data8());
                // Past its end a name reads as 0, which ends the loop at the latest there. Key
                // "gain" against segment "gainer" is equal for four bytes, then 0 against 'e': the
                // key sorts first and the result is -1.
                for (size_t i = 0;; ++i)
                {
                    const uint32_t a = i < k ? bytes[i] : 0;
                    const uint32_t b = i < n ? uint8_t(segment[i]) : 0;
                    if (a == 0) return b == 0 ? 0 : -1;
                    if (a != b) return (b == 0 || a > b) ? 1 : -1;
                }
            }
            // As qrvStringCompare: up to the first zero character.
            for (size_t i = 0;; ++i)
            {
                const uint32_t a = key.charAt(int32_t(i));
                const uint32_t b = i < n ? uint8_t(segment[i]) : 0;
                if (a == 0) return b == 0 ? 0 : -1;
                if (a != b) return (b == 0 || a > b) ? 1 : -1;
            }
        });
    // A bare name means the child with the lowest index: when only x#1 and x#4 are left, "x" finds
    // x#1.
    if (node == nullptr || node->value.empty()) return nullptr;
    return node->value.first()->value;
}

/// The look-up of findObject on the part [start, end) of `path`, so that callers holding a longer text
/// need not copy the path out of it.
CObject* findObjectFrom(CObject* self, const CString& path, int32_t start, int32_t end)
{
    const int32_t length = end;
    if (length <= start) return nullptr;
    CObject* current = nullptr;
    int32_t pos = start;
    const uint32_t first = path.charAt(start);
    // The first character is not skipped here, as the loops below handle it: '^' goes up one
    // parent, and '.' closes an empty segment, which leaves the object itself.
    if (first == '.' || first == '^')
    {
        current = self;
    }
    else if (length - start >= 8 && hasPrefixAt(path, start, "shared::"))
    {
        current = qrvSharedObject;
        if (current == nullptr) return nullptr;
        pos = start + 8;
    }
    else
    {
        current = self->root();
        // "/a.b" and "a.b" both start at the root. "/" alone has no segment left and gives the
        // root itself.
        pos = first == '/' ? start + 1 : start;
    }

    int32_t segmentStart = pos;
    if (!path.isWide())
    {
        // Every target and reference of a tree comes through here: the C library finds the separators,
        // and the next '^' is searched for again only once passed.
        const char* narrow = path.data8();
        // Gives the end of the path when the character does not occur, so that the end closes the
        // last segment just as a '.' would.
        const auto next = [narrow, length](int32_t from, char c)
        {
            const void* at = std::memchr(narrow + from, c, size_t(length - from));
            return at != nullptr ? int32_t(static_cast<const char*>(at) - narrow) : length;
        };
        int32_t up = next(segmentStart, '^');
        for (;;)
        {
            const int32_t dot = next(segmentStart, '.');
            // Trace of "^^a.b": the first dot is at 3, so the '^' at 0 and 1 each go up one parent
            // and the segment becomes 2..3, "a"; the next round looks up "b" beneath it.
            // Characters in front of a '^' in the same segment are dropped.
            while (up < dot)
            {
                current = current->parent();
                if (current == nullptr) return nullptr;
                segmentStart = up + 1;
                up = next(segmentStart, '^');
            }
            // Empty segments are passed over, so "a..b" and "a.b" lead to the same object.
            if (dot > segmentStart)
            {
                current = findChildInRange(current, path, segmentStart, dot);
                if (current == nullptr) return nullptr;
            }
            if (dot == length) return current;
            segmentStart = dot + 1;
        }
    }
    // The same walk for wide paths, one character at a time. It runs one step past the last
    // character and takes that step as a '.', so the last segment is looked up too.
    for (int32_t i = pos; i <= length; ++i)
    {
        const uint32_t c = i < length ? path.charAt(i) : '.';
        if (c == '^')
        {
            current = current->parent();
            if (current == nullptr) return nullptr;
            segmentStart = i + 1;
        }
        else if (c == '.')
        {
            if (i > segmentStart)
            {
                current = findChildInRange(current, path, segmentStart, i);
                if (current == nullptr) return nullptr;
            }
            segmentStart = i + 1;
        }
    }
    return current;
}

// A requested or given child name: base name and index ("x#2" -> x, 2; "x" -> x, 0).
void splitChildName(const CString& name, CString& base, int32_t& index)
{
    const int32_t hash = indexOf(name, '#');
    if (hash < 0)
    {
        base = name;
        index = 0;
        return;
    }
    base = qrvStringMid(name, 0, hash);
    bool ok = false;
    index = qrvStringToInt(qrvStringMid(name, hash + 1), 0, &ok);
    // A suffix that is not a number counts as index 0, so "x#abc" asks for the same child as "x".
    if (!ok) index = 0;
}

// Follows the right-hand links to the node with the largest key; null for an empty map, so callers
// that use the result directly must know that the map has an entry.
template <class K, class V> typename CTreeMap<K, V>::Node* lastNode(const CTreeMap<K, V>& map)
{
    auto* node = map.root();
    if (node != nullptr)
        while (node->right != nullptr)
            node = node->right;
    return node;
}

// The event map holds plain function pointers; this one forwards to the member function and adds
// this place to the error chain.
CError* releaseChildBridgedThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = object->onReleaseChildBridged(arguments))
        return qrvMakeError(error, kObjectSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

// The blank-separated target lists of a member's scheme map.
bool hasWord(const CString& list, const CString& word)
{
    // Compares whole words, so "gain" is not found in "gain2 pan". The start may reach the length
    // itself: an empty list, and a list that ends in a blank, therefore contain the empty word,
    // which linkEmptyTarget relies on.
    for (int32_t start = 0; start <= list.length();)
    {
        int32_t end = indexOf(list, ' ', start);
        if (end < 0) end = list.length();
        if (end - start == word.length())
        {
            int32_t i = 0;
            while (i < word.length() && list.charAt(start + i) == word.charAt(i))
                ++i;
            if (i == word.length()) return true;
        }
        start = end + 1;
    }
    return false;
}

// Builds the list anew without any occurrence of the word and with single blanks between the rest:
// "a b a c" without "a" is "b c". Empty words are dropped as well, and the result is empty when
// nothing else was listed.
CString withoutWord(const CString& list, const CString& word)
{
    CString out;
    for (int32_t start = 0; start <= list.length();)
    {
        int32_t end = indexOf(list, ' ', start);
        if (end < 0) end = list.length();
        const CString part = qrvStringMid(list, start, end - start);
        if (!(part == word) && !part.isEmpty())
        {
            if (!out.isEmpty()) qrvStringAppendChar(out, ' ');
            qrvStringAppend(out, part);
        }
        start = end + 1;
    }
    return out;
}

// Puts the word at the end without looking for it first; the callers that must not list a name
// twice ask hasWord before.
bool appendWord(CString& list, const CString& word)
{
    if (list.isEmpty())
    {
        list = word;
        return true;
    }
    CString longer = list;
    qrvStringAppendChar(longer, ' ');
    qrvStringAppend(longer, word);
    // The append functions return nothing here, so a lack of memory shows as a short result: "a b"
    // with "cd" has to have 3 + 1 + 2 = 6 characters. The list itself is replaced only after this
    // test, and so is unchanged on failure.
    if (longer.length() != list.length() + 1 + word.length()) return false;
    list = std::move(longer);
    return true;
}

/// An empty target name is not indexed: it is searched for in every list, as it may be listed more
/// than once.
bool linkEmptyTarget(CTreeMap<CString, CString>& targets, const CString& from)
{
    const CString to;
    CStringList emptied;
    for (auto* node = targets.first(); node != nullptr; node = CTreeMap<CString, CString>::next(node))
        if (!(node->key == from) && hasWord(node->value, to))
        {
            node->value = withoutWord(node->value, to);
            if (node->value.isEmpty() && qrvStringListAdd(emptied, node->key) == nullptr) return false;
        }
    // Emptied lists are removed only now, because taking a node out during the loop above would
    // pull it from under the iteration.
    for (const CString* key : emptied)
        targets.remove(*key);
    auto* node = targets.findOrInsert(from);
    if (node == nullptr) return false;
    // An empty list already stands for the empty name. A list "a" becomes "a " with a trailing
    // blank, which hasWord reads as an empty second word.
    return node->value.isEmpty() || hasWord(node->value, to) || appendWord(node->value, to);
}

/// Makes `to` follow `from`, and no other source attribute of the same map. Most attributes follow
/// the source attribute of their own name: such a link is found in that name's own list and takes
/// no `sourceOf` node, which saves a node per link of a tree's thousands.
bool linkSchemeAttr(CObject::SchemeAttrMap& map, const CString& from, const CString& to)
{
    if (to.isEmpty()) return linkEmptyTarget(map.targets, from);
    // The addresses are compared first, as callers often pass the same string object for both
    // names.
    const bool own = &from == &to || from == to;
    // Has an entry only when `to` follows an attribute of another name. Without one, `to` follows
    // its own name or nothing, and targets has to be asked which.
    auto* owner = map.sourceOf.find(to);
    if (own && owner == nullptr)
    {
        // The common link of a tree, an attribute following its own name and no other: its list is
        // found, or made, by one search.
        auto* list = map.targets.findOrInsert(to);
        if (list == nullptr) return false;
        // An empty list is one just inserted by the search above.
        if (list->value.isEmpty())
        {
            list->value = to; // a new list: nothing to search
            return true;
        }
        return hasWord(list->value, to) || appendWord(list->value, to);
    }
    auto* ownList = owner == nullptr ? map.targets.find(to) : nullptr;
    CObject::SchemeAttrMap::Node* previous = nullptr;
    if (owner != nullptr)
    {
        // Moving a link, by example: with "b" following "a", targets has a: "b" and sourceOf has
        // b: "a". Linking "b" to "c" takes "b" out of the list of "a", removes that list as it is
        // now empty, writes c: "b" and sets sourceOf of "b" to "c". A link that is already as
        // asked for is left alone.
        if (owner->value == from) return true;
        previous = map.targets.find(owner->value);
    }
    else if (ownList != nullptr && hasWord(ownList->value, to))
    {
        if (own) return true;
        previous = ownList;
    }
    // The sourceOf node is made before any list is touched, so that running out of memory here
    // leaves the old link whole.
    if (!own && owner == nullptr && (owner = map.sourceOf.findOrInsert(to)) == nullptr) return false;
    if (previous != nullptr)
    {
        previous->value = withoutWord(previous->value, to);
        if (previous->value.isEmpty())
        {
            if (previous == ownList) ownList = nullptr;
            map.targets.remove(previous);
        }
    }
    auto* node = own && ownList != nullptr ? ownList : map.targets.findOrInsert(from);
    // On failure the old link is already gone, so the sourceOf entry has to go too; it would
    // otherwise name a list that does not contain `to`.
    if (node == nullptr || !appendWord(node->value, to))
    {
        // `to` is in no list now.
        if (owner != nullptr) map.sourceOf.remove(owner);
        return false;
    }
    if (own)
    {
        // A name that follows itself again is recorded by its own list alone, the form the early
        // branch above expects.
        if (owner != nullptr) map.sourceOf.remove(owner);
    }
    else
        owner->value = from;
    return true;
}

} // namespace

// A new object is its own root until linkChild puts it in a tree.
CObject::CObject() : m_root(this), m_serial(s_nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

CObject::~CObject()
{
    // Children share the registry pointer of their tree, so just an object without a parent may
    // destroy it. detachFromParent leaves m_parent set, which keeps a child deleted by destroy()
    // from taking the registry with it.
    if (m_parent == nullptr && m_eventRegistry != nullptr)
    {
        qrvEventRegistryDestroy(m_eventRegistry);
        m_eventRegistry = nullptr;
    }
    delete m_templateData;
    m_templateData = nullptr;
}

// Completes the entry of the event that asks a parent to destroy one of its descendants.
// takesArguments makes runEvent call handlerArgs, which needs the sender's name from the
// arguments. Without an entry nothing is set.
void CObject::classSetup(CClassRecord* record)
{
    SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("release-child-bridged"));
    if (entry == nullptr) return;
    entry->handler = nullptr;
    entry->handlerArgs = releaseChildBridgedThunk;
    entry->takesArguments = 1;
}

// Keeps pointers into the record, which therefore has to outlive the object. It has to be called
// before attributes are set: each entry remembers the handler once looked up and does not search a
// new record.
void CObject::setClassRecord(const CClassRecord* record) noexcept
{
    m_classAttrHandlers = &record->attrHandlers;
    m_classEventHandlers = &record->eventHandlers;
}

// Adds a link with this object's full name and the calling line to the error chain, so that a
// failure deep in a tree shows the calls it came through. It reads the object, so it must not be
// used after a handler that may have destroyed it.
CError* CObject::wrap(CError* error, int32_t line)
{
    return makeError(error, line, getFullName(), qrvEmptyString);
}

// ---------------------------------------------------------------------------------------------
// Roots, lifecycle and destruction

void CObject::initAsRoot(CEventRegistry* registry)
{
    m_parent = nullptr;
    m_root = this;
    m_storedAttributes = nullptr;
    m_pendingHandlers = nullptr;
    setClassRecord(&qrvDefaultClassRecord());
    setEventRegistry(registry);
}

// Takes a listener number from the registry for this object. On a root the registry belongs to the
// object from now on, as the destructor destroys it.
void CObject::setEventRegistry(CEventRegistry* registry)
{
    m_eventRegistry = registry;
    m_listenerId = registry != nullptr ? registry->takeListenerId() : kNoListenerId;
}

CError* CObject::init()
{
    // The template is replayed first and the object's own stored attributes are set after it, so
    // they win where both give the same name. Both leave their handlers to createChildren.
    if (m_sourceTemplate != nullptr)
        if (CError* error = replayTemplate(false)) return wrap(error, __LINE__);
    if (m_storedAttributes != nullptr)
        if (CError* error = applyAttributes(*m_storedAttributes, false)) return wrap(error, __LINE__);
    m_state = kObjectInitialised;
    return nullptr;
}

CError* CObject::createChildren()
{
    // The handlers queued while init set the attributes run here, when all the values are in place
    // and before the template's children are made.
    if (CError* error = runDeferredAttrHandlers()) return wrap(error, __LINE__);
    m_state = kObjectHandlersRun;
    if (m_sourceTemplate != nullptr)
        if (CError* error = replayTemplate(true)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CObject::initChilds()
{
    m_state = kObjectChildrenInitialised;
    return nullptr;
}

CError* CObject::onChildAdded(CObject*)
{
    return nullptr;
}

CError* CObject::applyAttributes(const CAttrMap& map, bool runPending)
{
    if (isReadOnly()) return nullptr;
    // Handlers are queued and not run in the loop, so that each of them sees the whole set of
    // values and not just those that came earlier in the map.
    for (const auto& node : map)
        if (CError* error = setAttribute(node.key, node.value, false)) return wrap(error, __LINE__);
    if (runPending)
        if (CError* error = runDeferredAttrHandlers()) return wrap(error, __LINE__);
    return nullptr;
}

CError* CObject::runDeferredAttrHandlers()
{
    if (isReadOnly()) return nullptr;
    // The list is taken off the object before any handler runs: a value that a handler sets
    // deferred starts a new list, which this call does not run. The queue is filled at its head,
    // so the attributes set last are handled first: a, b, c run as c, b, a.
    CAttrValue* value = m_pendingHandlers;
    m_pendingHandlers = nullptr;
    while (value != nullptr)
    {
        CAttrValue* next = value->nextPending;
        // Unlinked and unmarked before its handler runs, so the handler may queue the same value
        // again.
        value->nextPending = nullptr;
        value->flags = uint8_t(value->flags & ~kAttrQueued);
        if ((value->flags & kAttrHandlerKnown) != 0 && value->handler != nullptr)
        {
            if (CError* error = value->handler(this, *value))
            {
                // The values not reached are no longer pending; unmark them so that they can queue again.
                for (CAttrValue* rest = next; rest != nullptr;)
                {
                    CAttrValue* after = rest->nextPending;
                    rest->nextPending = nullptr;
                    rest->flags = uint8_t(rest->flags & ~kAttrQueued);
                    rest = after;
                }
                return wrap(error, __LINE__);
            }
        }
        value = next;
    }
    return nullptr;
}

// Takes the whole subtree down: links and listeners first, then the children from last to first,
// then the entry in the parent, then the object. The object must have been made with new, and the
// caller must not touch it afterwards.
void CObject::destroy()
{
    release();
    CArray<CObject*> children;
    // Each child removes itself from m_children while it is destroyed, so the loop runs over a
    // copy. When there is no memory for one, the live list is used and its last entry taken until
    // it is empty.
    if (children.assign(m_children))
    {
        for (int32_t i = children.count() - 1; i >= 0; --i)
            children[i]->destroy();
    }
    else
    {
        while (!m_children.empty())
            m_children[m_children.count() - 1]->destroy();
    }
    detachFromParent();
    delete this;
}

void CObject::release()
{
    for (auto& senderNode : m_listenRegistrations)
    {
        // The registry refers to this object as a listener, so it has to forget it for each sender
        // and event before the object is deleted.
        if (m_eventRegistry != nullptr)
            for (const auto& eventNode : senderNode.value)
                qrvEventRegistryRemoveListener(m_eventRegistry, this, senderNode.key, eventNode.key);
        senderNode.value.clear();
    }
    removeSchemeLinks();
}

void CObject::removeSchemeLinks()
{
    // Links have two ends. m_schemes lists the objects this one follows, and each of those has
    // this object in its m_schemeMembers; the second loop does the reverse for the objects that
    // follow this one. An end left behind would be a pointer to a deleted object.
    for (const auto& scheme : m_schemes)
        scheme.key->m_schemeMembers.remove(this);
    m_linkSource = nullptr;
    m_linkMember = nullptr;
    for (const auto& member : m_schemeMembers)
    {
        member.key->m_schemes.remove(this);
        // A follower may have this object as its remembered source. That memory has to go too, or
        // linkLiveSource would take up a node of a map that no longer exists.
        if (member.key->m_linkSource == this)
        {
            member.key->m_linkSource = nullptr;
            member.key->m_linkMember = nullptr;
        }
    }
}

// Removes this object from the source's followers. m_linkMember may point at that very node, so it
// is cleared before the node goes.
void CObject::forgetMember(CObject* source, CTreeMap<CObject*, SchemeAttrMap>::Node* member)
{
    if (m_linkMember == member)
    {
        m_linkSource = nullptr;
        m_linkMember = nullptr;
    }
    source->m_schemeMembers.remove(member);
}

void CObject::removeChild(CObject* child)
{
    // From the end: destroy() takes the children last to first.
    for (int32_t i = m_children.count() - 1; i >= 0; --i)
    {
        if (m_children[i] == child)
        {
            m_children.removeAt(i);
            break;
        }
    }
    CString base;
    int32_t index = 0;
    splitChildName(child->getName(), base, index);
    auto* baseNode = m_childIndex.find(base);
    auto* indexNode = baseNode != nullptr ? baseNode->value.find(index) : nullptr;
    // The entry found by name is taken only when it is really this child's; another child may
    // stand at the index the name splits into.
    if (indexNode == nullptr || indexNode->value != child)
    {
        // A name that does not split back into its index entry (a "." in a requested name) must
        // not leave a dangling entry behind.
        baseNode = nullptr;
        indexNode = nullptr;
        for (auto* b = m_childIndex.first(); b != nullptr && indexNode == nullptr; b = ChildIndex::next(b))
            for (auto* i = b->value.first(); i != nullptr; i = CTreeMap<int32_t, CObject*>::next(i))
                if (i->value == child)
                {
                    baseNode = b;
                    indexNode = i;
                    break;
                }
    }
    if (indexNode != nullptr)
    {
        baseNode->value.remove(indexNode);
        // An empty index map would make the next child of this base name look as if others were
        // there before it, and would keep the name in the map for nothing.
        if (baseNode->value.empty()) m_childIndex.remove(baseNode);
    }
    if (child->m_templateData != nullptr)
    {
        auto* entry = m_templateMap.find(child->getName());
        // Removed only while it still points at this child, so that an entry of the same name held
        // by another object stays.
        if (entry != nullptr && entry->value == child) m_templateMap.remove(entry);
    }
}

void CObject::detachFromParent()
{
    if (m_parent != nullptr) m_parent->removeChild(this);
}

CError* CObject::onReleaseChildBridged(CAttrMap& arguments)
{
    // The sender's name is looked up again here because the object may have gone between the post
    // and this call. No sender, or a name that finds nothing, is therefore no error.
    CAttrValue* sender = qrvAttrMapFind(arguments, "sender");
    if (sender == nullptr) return nullptr;
    CObject* target = findObject(qrvAttrGetString(*sender));
    if (target == nullptr) return nullptr;
    // Only a descendant may go: destroying this object or an ancestor would pull the tree out
    // from under the handler that is running.
    for (CObject* o = this; o != nullptr; o = o->m_parent)
        if (o == target) return nullptr;
    target->destroy();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Children

CError* CObject::addChild(const CString& tag, const CString& name, bool useTemplates, CObject** child)
{
    // The checks and the creation come first and the tree is not touched until linkChild, so a
    // failure up to there leaves nothing to undo.
    if (isReadOnly())
        return makeError(nullptr, __LINE__, getFullName(),
                         "@qrvstr_CObject_addChild_ReadOnly Error adding child to read-only object.");

    // Searched from this object upwards, so a template nearer to the new child hides one of the
    // same name further up.
    CObject* holder = useTemplates ? findTemplate(tag) : nullptr;
    // A template's own tag decides the class; the holder stays referenced for init and createChildren.
    const CString classTag = holder != nullptr ? holder->m_templateData->tag : tag;
    CObject* object = nullptr;
    bool registered = false;
    if (const SCreatorInfo* creator = qrvFindCreator(classTag))
    {
        registered = true;
        object = creator->create();
        if (object != nullptr) object->setClassRecord(creator->record);
    }
    else
    {
        // A tag without a registered class gives a plain object that still takes attributes and
        // children. That is logged, except for the two tags for which it is normal.
        object = new (std::nothrow) CObject();
        if (object != nullptr) object->setClassRecord(&qrvDefaultClassRecord());
        if (!(classTag == "template") && !(classTag == "content"))
        {
            const CString narrowName = qrvStringNarrowCopy(name);
            const CString narrowTag = qrvStringNarrowCopy(classTag);
            char line[1024];
            std::snprintf(line, sizeof line, "Creating CObject '%s' (tag '%s')", narrowName.data8(),
                          narrowTag.data8());
            qrvLogWithContext(line, getFullName());
        }
    }
    if (object == nullptr)
        return makeError(nullptr, __LINE__, getFullName(),
                         "@qrvstr_CObject_addChild_OutOfMemory Out of memory creating '%1' (tag '%2').", name,
                         tag);

    // The child is recorded under the template's class tag when that class is registered,
    // otherwise under the tag asked for. With a template "knob" of tag "slider", the child's tag
    // is "slider" if there is such a class and "knob" if not.
    return linkChild(object, holder != nullptr && registered ? classTag : tag, name, holder, child);
}

// Owns the object from the call on: it is deleted when this object is read-only or the linking
// runs out of memory, so the caller must not delete it after an error. A null object stands for a
// failed creation and is reported as out of memory.
CError* CObject::adoptChild(CObject* object, const CString& name)
{
    if (isReadOnly())
    {
        delete object;
        return makeError(nullptr, __LINE__, getFullName(),
                         "@qrvstr_CObject_addChild_ReadOnly Error adding child to read-only object.");
    }
    if (object == nullptr)
        return makeError(nullptr, __LINE__, getFullName(),
                         "@qrvstr_CObject_addChild_OutOfMemory Out of memory creating '%1' (tag '%2').", name,
                         qrvEmptyString);
    object->setClassRecord(&qrvDefaultClassRecord());
    CObject* linked = nullptr;
    return linkChild(object, qrvEmptyString, name, nullptr, &linked);
}

CError* CObject::linkChild(CObject* object, const CString& tag, const CString& name, CObject* holder,
                           CObject** child)
{
    // The child takes over registry and root from its parent, so the parent has to be in its tree
    // already. The numbers and pointers set here must be in place before onChildAdded, which may
    // use them.
    object->m_parent = this;
    object->m_eventRegistry = m_eventRegistry;
    object->m_listenerId = m_eventRegistry != nullptr ? m_eventRegistry->takeListenerId() : kNoListenerId;
    object->m_root = m_root;
    object->m_pendingHandlers = nullptr;
    object->m_storedAttributes = nullptr;
    object->m_sourceTemplate = holder;
    object->m_tag = tag;

    CString base;
    int32_t index = 0;
    splitChildName(name, base, index);
    auto* baseNode = m_childIndex.findOrInsert(base);
    // A free index is kept as requested; a taken one becomes the highest plus one. With x, x#1 and
    // x#5 present, a request for "x" gives x#6, while "x#3" stays x#3. Gaps are not filled.
    if (baseNode != nullptr && baseNode->value.find(index) != nullptr)
        index = lastNode(baseNode->value)->key + 1;
    if (baseNode == nullptr || !baseNode->value.set(index, object) || !m_children.add(object))
    {
        if (baseNode != nullptr)
        {
            // The index was free before the attempt, so this cannot remove another child's entry.
            baseNode->value.remove(index);
            if (baseNode->value.empty()) m_childIndex.remove(baseNode);
        }
        // Unlinked and without the parent's registry: a parentless object destroys its registry.
        object->m_parent = nullptr;
        object->m_eventRegistry = nullptr;
        delete object;
        return makeError(nullptr, __LINE__, getFullName(),
                         "@qrvstr_CObject_addChild_OutOfMemory Out of memory creating '%1' (tag '%2').", name,
                         tag);
    }

    CString childName = base;
    // Index 0 is not written, so "x#0" and "x" both become "x" when the index is free.
    if (index != 0)
    {
        qrvStringAppendChar(childName, '#');
        qrvStringAppend(childName, qrvStringFromInt(index));
    }
    const CString& parentName = getFullName();
    CString fullName;
    const int32_t parentLength = parentName.length();
    // A child of a nameless parent, such as a root without a name, gets its own name without a
    // leading dot. Otherwise "a.b" and "x#2" give "a.b.x#2", 3 + 1 + 3 = 7 characters.
    if (parentName.isEmpty())
        fullName = childName;
    else if (!parentName.isWide() && !childName.isWide() &&
             qrvStringReserve(fullName, parentLength + 1 + childName.length(), false))
    {
        // Every object of a tree gets its full name here: one block, written once.
        char* out = fullName.data8();
        std::memcpy(out, parentName.data8(), size_t(parentLength));
        out[parentLength] = '.';
        std::memcpy(out + parentLength + 1, childName.data8(), size_t(childName.length()));
    }
    else
        fullName = qrvStringConcat(qrvStringConcatC(parentName, "."), childName);
    // Written straight into the map and not through setAttribute, so that no handler runs and no
    // follower is told.
    if (CAttrValue* entry = qrvAttrMapGet(object->m_attributes, "full-name"))
        qrvAttrSetFromText(*entry, std::move(fullName));

    *child = object;
    // The child is linked and handed out before this call, so an error from it leaves the object
    // in the tree, where the caller can reach it and where it goes when its parent is destroyed.
    if (CError* error = onChildAdded(object)) return wrap(error, __LINE__);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Templates

CObject* CObject::findTemplate(const CString& templateName)
{
    // The nearest template wins, and the shared tree is asked last. An entry whose object has no
    // template data does not end the search.
    for (CObject* o = this; o != nullptr; o = o->m_parent)
        if (auto* node = o->m_templateMap.find(templateName))
            if (node->value->m_templateData != nullptr) return node->value;
    if (qrvSharedObject != nullptr)
        if (auto* node = qrvSharedObject->m_templateMap.find(templateName))
            if (node->value->m_templateData != nullptr) return node->value;
    return nullptr;
}

bool CObject::hasTemplate(const CString& templateName)
{
    return findTemplate(templateName) != nullptr;
}

// Runs twice for an object: with false from init and with true from createChildren. Each run takes
// a fresh cursor, so the record can be replayed for any number of objects. m_sourceTemplate must
// not be null, which both callers check.
CError* CObject::replayTemplate(bool children)
{
    const SObjectDataRecord* record = m_sourceTemplate->m_templateData;
    if (record == nullptr) return nullptr;
    STreeCursor cursor = record->cursor();
    // A template's contents are one element; a holder there would make this object a holder and replay
    // itself without end.
    if (cursor.remaining() > 4 && cursor.begin[4] != 0)
        return makeError(
            nullptr, __LINE__, getFullName(),
            "@qrvstr_CObject_createFromNode_BadTemplate The contents of template '%1' are not an "
            "element.",
            m_sourceTemplate->getName());
    if (CError* error =
            createFromNode(cursor, record->strings, record->inPlace != 0, false, true, children, !children))
        return wrap(error, __LINE__);
    return nullptr;
}

void CObject::setTemplateData(SObjectDataRecord* record)
{
    // The object owns its record: the old one is deleted here and the last one in the destructor.
    delete m_templateData;
    m_templateData = record;
}

// ---------------------------------------------------------------------------------------------
// Schemes

CError* CObject::setSchemeValue(CObject* scheme, const CString& from, const CString& to, bool immediate)
{
    // The object's own name is not a value to follow.
    if (from == "scheme" || from == "full-name" || to == "full-name") return nullptr;
    // An attribute that the scheme does not have sets nothing and is no error; the link made for
    // it stays, and delivers the value once the scheme gets one.
    CAttrValue* value = qrvAttrMapFind(scheme->m_attributes, from);
    if (value == nullptr) return nullptr;
    // A copy, since the handlers that run while the attribute is set may change the scheme's own
    // entry.
    const CAttrValue copy(*value);
    if (CError* error = setAttribute(to, copy, immediate)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CObject::processSchemeAttribute(const CString& text, bool immediate)
{
    // The text is a scheme's name followed by the attributes to take from it: "theme colour
    // back=fill" follows theme, with colour going to colour and back going to fill. The name alone
    // follows all of its attributes. An empty text, or a scheme that is not found, does nothing.
    CStringList parts;
    qrvStringSplit(text, parts, ' ', true, true);
    if (parts.empty()) return nullptr;
    const CString& first = *parts[0];
    CObject* scheme = findReferencedObject(first);
    if (scheme == nullptr) return nullptr;
    if (scheme->isReadOnly())
        return makeError(
            nullptr, __LINE__, getFullName(),
            "@qrvstr_CObject_processSchemeAttribute_ReadOnlyScheme Attaching to read-only scheme "
            "'%1' is an error.",
            first);
    if (scheme == this)
        return makeError(nullptr, __LINE__, getFullName(),
                         "@qrvstr_CObject_processSchemeAttribute_CircularSchemeRef Circular scheme '%1' "
                         "reference.",
                         first);

    // Both links are made before any value is copied, so that release() finds them whatever fails.
    auto* member = scheme->m_schemeMembers.findOrInsert(this);
    if (member == nullptr || !m_schemes.set(scheme, 1))
    {
        // The follower's node is removed again only when it holds no names, since one with names
        // serves an earlier link.
        if (member != nullptr && member->value.empty()) forgetMember(scheme, member);
        return makeError(nullptr, __LINE__, getFullName(),
                         "@qrvstr_CObject_processSchemeAttribute_OutOfMemory Out of memory attaching to "
                         "scheme '%1'.",
                         first);
    }
    // The node's map is left as it is here: notifySchemeMembers reads an empty map as following
    // each attribute under its own name.
    if (parts.count() == 1)
    {
        // A copy of the names: setting an attribute here may add entries to the scheme's map.
        CStringList names;
        for (const auto& node : scheme->m_attributes)
            if (qrvStringListAdd(names, node.key) == nullptr)
                return makeError(nullptr, __LINE__, getFullName(),
                                 "@qrvstr_CObject_processSchemeAttribute_OutOfMemory Out of memory attaching "
                                 "to scheme '%1'.",
                                 first);
        for (const CString* name : names)
            if (CError* error = setSchemeValue(scheme, *name, *name, immediate)) return wrap(error, __LINE__);
        return nullptr;
    }
    for (int32_t i = 1; i < parts.count(); ++i)
    {
        const CString& part = *parts[i];
        // In "back=fill" the sign is at 4, so `from` is "back" and `to` is "fill"; without a sign
        // both are the word itself.
        const int32_t equals = indexOf(part, '=');
        const CString from = equals < 0 ? part : qrvStringMid(part, 0, equals);
        const CString to = equals < 0 ? part : qrvStringMid(part, equals + 1);
        if (!linkSchemeAttr(member->value, from, to))
            return makeError(nullptr, __LINE__, getFullName(),
                             "@qrvstr_CObject_processSchemeAttribute_OutOfMemory Out of memory attaching to "
                             "scheme '%1'.",
                             first);
        if (CError* error = setSchemeValue(scheme, from, to, immediate)) return wrap(error, __LINE__);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Checked look-ups and run-time creation

CError* CObject::lookupFindError(const CString& path, bool cast)
{
    // resolveName shows the full name that the path would stand for, also when the object is
    // missing, so the message tells where the search ended up.
    const CString resolved = resolveName(path);
    const CString& self = getFullName();
    if (cast)
        return makeError(
            nullptr, __LINE__, self,
            "@qrvstr_CObject_findObjectChecked_CastError Incompatible type of object '%1' ('%2') at "
            "%3.",
            path, resolved, self);
    return makeError(nullptr, __LINE__, self,
                     "@qrvstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2') at %3.",
                     path, resolved, self);
}

// An empty or absent attribute is an error only when it is required; otherwise the call succeeds
// with `found` null, which the caller has to test. A name that is given but finds nothing is an
// error in both cases. `text` returns the name for a later message about the type.
CError* CObject::lookupByAttr(const CString& attributeName, bool required, CObject*& found, CString& text)
{
    found = nullptr;
    CAttrValue* value = qrvAttrMapFind(m_attributes, attributeName);
    text = value != nullptr ? CString(qrvAttrGetString(*value)) : CString();
    const CString& self = getFullName();
    if (text.isEmpty())
    {
        if (!required) return nullptr;
        return makeError(
            nullptr, __LINE__, self,
            "@qrvstr_CObject_findObjectByAttr_AttrEmpty Object name attribute '%1' cannot be empty "
            "at %2.",
            attributeName, self);
    }
    found = findObject(text);
    if (found != nullptr) return nullptr;
    return makeError(
        nullptr, __LINE__, self,
        "@qrvstr_CObject_findObjectByAttr_FindError Name attribute '%1' refers to a non-existent "
        "object '%2' ('%3') at %4.",
        attributeName, text, resolveName(text), self);
}

CError* CObject::lookupByAttrCastError(const CString& attributeName, const CString& text)
{
    const CString& self = getFullName();
    return makeError(nullptr, __LINE__, self,
                     "@qrvstr_CObject_findObjectByAttr_CastError Name attribute '%1' refers to object '%2' "
                     "('%3') of incompatible type at %4.",
                     attributeName, text, resolveName(text), self);
}

CError* CObject::createChildStart(const CString& tag, const CString& name, bool requireTemplate,
                                  CObject*& child)
{
    child = nullptr;
    // Asked for before anything is created: addChild itself would take an unknown tag and make a
    // plain object.
    if (requireTemplate && !hasTemplate(tag))
        return makeError(nullptr, __LINE__, getFullName(),
                         "@qrvstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist.",
                         tag);
    if (CError* error = addChild(tag, name, true, &child)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CObject::createChildInvalid(CObject* child, const CString& tag, const CString& name)
{
    // The wrong object is already linked in the tree, so it goes through destroy(), which takes it
    // out again, and not through delete.
    if (child != nullptr) child->destroy();
    return makeError(
        nullptr, __LINE__, getFullName(),
        "@qrvstr_CObject_createChild_InvalidObjectClass Object of invalid class created (child tag "
        "'%1', child name '%2').",
        tag, name);
}

CError* CObject::createChildFinish(CObject* child, const CAttrMap* stored, const CAttrMap* attributes)
{
    // Only the pointer is kept, and init reads it, so the map has to live at least until then.
    child->m_storedAttributes = stored;
    // These are set before init, so the template and the stored attributes, which init applies,
    // overwrite them where the names are the same.
    if (attributes != nullptr)
        if (CError* error = child->applyAttributes(*attributes, false)) return wrap(error, __LINE__);
    // The order matters: init brings in the values and queues their handlers, createChildren runs
    // those and then makes the template's children, and initChilds marks the object complete. The
    // first error ends the sequence with the child still in the tree.
    if (CError* error = child->init()) return wrap(error, __LINE__);
    if (CError* error = child->createChildren()) return wrap(error, __LINE__);
    if (CError* error = child->initChilds()) return wrap(error, __LINE__);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Setting attributes

CError* CObject::setAttribute(const CString& name, const CAttrValue& value, bool immediate)
{
    // A read-only object ignores the call without an error, and so does an empty name.
    if (isReadOnly() || name.isEmpty()) return nullptr;
    CAttrValue* entry = nullptr;
    // A text without a reference stores as it is, like any other value. Map nodes never move, so a
    // value held in this object's own map stays valid while the entry is inserted.
    if (value.type != kAttrString || lastIndexOf(value.stringForm, '{') < 0)
    {
        entry = qrvAttrMapGet(m_attributes, name);
        if (entry != nullptr) qrvAttrStore(*entry, value);
    }
    else
    {
        // The value may live in a map that the expansion changes; work on a copy.
        const CAttrValue copy(value);
        int32_t replaced = 0;
        CError* error = nullptr;
        CString expanded =
            expandText(name, copy.stringForm, lastIndexOf(copy.stringForm, '{'), replaced, error);
        if (error != nullptr) return wrap(error, __LINE__);
        entry = qrvAttrMapGet(m_attributes, name);
        if (entry != nullptr)
        {
            // A text with a '{' may still have no reference, such as "a{b". The value is then
            // stored as it came, with whatever other forms it has, and not rebuilt from its text.
            if (replaced == 0)
                qrvAttrStore(*entry, copy);
            else
                qrvAttrSetFromText(*entry, std::move(expanded));
        }
    }
    if (entry == nullptr)
        return makeError(nullptr, __LINE__, getFullName(),
                         "@qrvstr_CObject_setAttribute_OutOfMemory Out of memory setting attribute '%1'.",
                         name);
    return storeAndNotify(name, *entry, immediate);
}

CError* CObject::setAttributeText(const CString& name, const CString& text, bool immediate)
{
    return storeText(name, text, immediate, nullptr);
}

namespace
{

// Out of line: once per class and name of a table.
[[gnu::noinline]] AttrHandler findAndRememberHandler(const CTreeMap<CString, AttrHandler>& handlers,
                                                     const CString& name, const CObjectTreeStrings& table,
                                                     uint32_t nameIndex)
{
    auto* node = handlers.find(name);
    const AttrHandler handler = node != nullptr ? node->value : nullptr;
    // The absence of a handler is remembered as well, as null, so names without one are searched
    // just once per class too.
    table.rememberHandler(nameIndex, &handlers, handler);
    return handler;
}

} // namespace

CError* CObject::storeText(const CString& name, const CString& text, bool immediate,
                           const STreeText* prepared, const CObjectTreeStrings* table, uint32_t nameIndex)
{
    if (isReadOnly() || name.isEmpty()) return nullptr;
    // Most texts of a tree name no reference: no copy to expand.
    const int32_t open = prepared != nullptr ? prepared->open : lastIndexOf(text, '{');
    const bool plain = open < 0;
    int32_t replaced = 0;
    CError* error = nullptr;
    CString expanded;
    // Three ways lead to the value of a text with references. A prepared plain reference is
    // answered by expandPrepared, a prepared live one by resolveLiveRange, and the rest, or
    // whatever these two decline, by expandText.
    const bool preparedDone = !plain && prepared != nullptr && prepared->reference != 0 && table != nullptr &&
                              expandPrepared(name, text, *prepared, *table, expanded);
    if (!plain && !preparedDone)
    {
        if (prepared == nullptr || prepared->live == 0)
            expanded = expandText(name, text, open, replaced, error, prepared);
        else
        {
            // Most references of a tree are one live reference as a whole: its value is the result,
            // unless that value needs expanding in turn.
            expanded = resolveLiveRange(name, text, 2, text.length() - 1, prepared->words);
            // The value already found is passed along, so that the first round of expandText uses
            // it and does not resolve and link the reference a second time.
            if (needsExpanding(expanded))
                expanded = expandText(name, text, open, replaced, error, prepared, &expanded);
        }
    }
    if (error != nullptr) return wrap(error, __LINE__);
    CAttrValue* entry = qrvAttrMapGet(m_attributes, name);
    if (entry == nullptr)
        return makeError(nullptr, __LINE__, getFullName(),
                         "@qrvstr_CObject_setAttribute_OutOfMemory Out of memory setting attribute '%1'.",
                         name);
    if (!plain)
        qrvAttrSetFromText(*entry, std::move(expanded));
    else if (prepared != nullptr)
        qrvAttrSetFromForm(*entry, text, prepared->form);
    else
        qrvAttrSetFromText(*entry, text);
    // Every object of a class built from a tree looks its handler up under the same names.
    if (table != nullptr && m_classAttrHandlers != nullptr && (entry->flags & kAttrHandlerKnown) == 0)
    {
        // knownHandler fills in the entry's handler when the table has the answer for this class;
        // otherwise it is searched for and noted for the next object.
        if (!table->knownHandler(nameIndex, m_classAttrHandlers, entry->handler))
            entry->handler = findAndRememberHandler(*m_classAttrHandlers, name, *table, nameIndex);
        entry->flags = uint8_t(entry->flags | kAttrHandlerKnown);
    }
    return storeAndNotify(name, *entry, immediate);
}

CError* CObject::storeAndNotify(const CString& name, CAttrValue& entry, bool immediate)
{
    // The object's own handler comes before the followers. When it fails, the new value stays
    // stored but is not passed on.
    if (CError* error = runAttrHandler(name, entry, immediate)) return wrap(error, __LINE__);
    if (CError* error = notifySchemeMembers(name, entry)) return wrap(error, __LINE__);
    return nullptr;
}

// The way a change arrives from a followed object. The handler runs at once, as nobody would run a
// queue for this object at that point; the value then goes on to this object's own followers.
CError* CObject::setAttributeNow(CObject*, const CString& name, const CAttrValue& value)
{
    if (CError* error = setAttribute(name, value, true)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CObject::runAttrHandler(const CString& name, CAttrValue& value, bool immediate)
{
    // The search by name is done once per entry. The flag, not the pointer, tells that it was
    // done, because a null handler is a valid answer.
    if ((value.flags & kAttrHandlerKnown) == 0)
    {
        auto* node = m_classAttrHandlers != nullptr ? m_classAttrHandlers->find(name) : nullptr;
        value.handler = node != nullptr ? node->value : nullptr;
        value.flags = uint8_t(value.flags | kAttrHandlerKnown);
    }
    if (value.handler == nullptr) return nullptr;
    if (immediate)
    {
        // A value that is still queued from an earlier call stays in the queue, so its handler
        // runs again when the queue does.
        if (CError* error = value.handler(this, value)) return wrap(error, __LINE__);
        return nullptr;
    }
    // Queued at most once, so its handler sees the last value only: set to 1 and then to 2 before
    // the queue runs, it is called once with 2. The list runs through the map entries themselves,
    // which works because map nodes never move.
    if ((value.flags & kAttrQueued) == 0)
    {
        value.nextPending = m_pendingHandlers;
        m_pendingHandlers = &value;
        value.flags = uint8_t(value.flags | kAttrQueued);
    }
    return nullptr;
}

// Replaces one reference per round, taking the last '{' first, so nested ones are resolved from
// the inside: in "{a{b}}" with b being "x", the first round gives "{ax}" and the second the value
// of ax. Values put in are scanned again, so references inside them are expanded too. `replaced`
// tells the caller whether anything changed; on an error the result is empty.
CString CObject::expandText(const CString& name, const CString& text, int32_t open, int32_t& replaced,
                            CError*& error, const STreeText* prepared, CString* resolved)
{
    // The caller's text is read in place until the first replacement needs a copy to change. One
    // result, returned in place: most texts are one reference, whose value becomes the whole text.
    CString t;
    const CString* current = &text;
    replaced = 0;
    error = nullptr;
    // A tree's text that is one live reference as a whole was taken apart when its table was read.
    const int32_t* words = prepared != nullptr && prepared->live != 0 ? prepared->words : nullptr;
    // The prepared word positions fit the original text alone, so they are dropped after the first
    // round.
    for (;; open = lastIndexOf(*current, '{'), words = nullptr)
    {
        const CString& s = *current;
        int32_t close = s.length() - 1;
        int32_t question = -1;
        if (words == nullptr)
        {
            // The work is done when there is no '{' left. A last '{' without a '}' behind it ends
            // the whole expansion, and references in front of it stay as they are.
            if (open < 0 || open == s.length() - 1) break;
            close = indexOf(s, '}', open + 1);
            if (close < 0) break;
            // What follows a '?' is the default: "{gain?0.5}" has its '?' at 5 and its end at 9,
            // which gives the reference "gain" and the default "0.5".
            question = indexOf(s, '?', open + 1, close);
        }
        const bool hasDefault = question >= 0;
        const int32_t refEnd = hasDefault ? question : close;

        // Values that name each other would be replaced for ever; the count of replacements ends
        // that with an error.
        if (replaced >= kExpandMaxPasses)
        {
            error =
                makeError(nullptr, __LINE__, getFullName(),
                          "@qrvstr_CObject_expandText_TooManyReferences Expanding attribute '%1' needs more "
                          "than %2 references.",
                          name, qrvStringFromInt(kExpandMaxPasses));
            t = CString();
            return t;
        }
        // A reference that is the caller's whole text is resolved straight into the result.
        const bool whole = open == 0 && close == s.length() - 1;
        CString replacement;
        // Writing into t directly is possible only while the text being read is the caller's; from
        // the second round on the text is t itself, and it would be overwritten while its
        // positions are still in use.
        CString& into = whole && current == &text ? t : replacement;
        const uint32_t lead = s.charAt(open + 1);
        // '*' makes a live link that also brings later changes, '@' looks at this object alone,
        // and no mark looks from here up the parents. A live reference makes no use of a default
        // and gives an empty text when it fails.
        if (lead == '*' && open + 1 < refEnd)
            into = words != nullptr && resolved != nullptr
                       ? std::move(*resolved)
                       : resolveLiveRange(name, s, open + 2, refEnd, words);
        else
        {
            const CString defaultText =
                hasDefault ? qrvStringMid(s, question + 1, close - question - 1) : CString();
            if (lead == '@' && open + 1 < refEnd)
                into = resolveAttrReference(qrvStringMid(s, open + 2, refEnd - open - 2), name, defaultText,
                                            true);
            else
                into = resolveAttrReference(qrvStringMid(s, open + 1, refEnd - open - 1), name, defaultText,
                                            false);
        }
        if (&into == &t)
        {
            // The text keeps its width.
            if (t.isWide() != text.isWide())
            {
                replacement = std::move(t);
                t = text;
                qrvStringReplace(t, open, close - open + 1, replacement);
            }
        }
        else if (whole && s.isWide() == replacement.isWide())
            t = std::move(replacement);
        else if (current == &text)
            t = qrvStringReplaced(text, open, close - open + 1, replacement);
        else
            qrvStringReplace(t, open, close - open + 1, replacement);
        current = &t;
        ++replaced;
        // The second test lets a text that was already longer than the limit through, as long as
        // the expansion does not make it grow.
        if (t.length() > kExpandMaxLength && t.length() > text.length())
        {
            error =
                makeError(nullptr, __LINE__, getFullName(),
                          "@qrvstr_CObject_expandText_TooLong Expanding attribute '%1' makes a text longer "
                          "than %2 characters.",
                          name, qrvStringFromInt(kExpandMaxLength));
            t = CString();
            return t;
        }
    }
    // No round ran, so t is still empty and the text is returned unchanged.
    if (current == &text) t = text;
    return t;
}

namespace
{

/// The value of a stored attribute, from `object` up the parents unless `ownOnly`; null when none has it.
const CString* storedUpwards(CObject* object, const CString& name, bool ownOnly)
{
    // The nearest object that has the attribute answers, and an attribute stored with an empty
    // text counts as having it. The pointer leads into that object's map, so it has to be used
    // before the attribute is set again.
    for (CObject* o = object; o != nullptr; o = ownOnly ? nullptr : o->parent())
        if (CAttrValue* value = qrvAttrMapFind(o->attributes(), name)) return &qrvAttrGetString(*value);
    return nullptr;
}

} // namespace

CString CObject::resolveAttrReference(const CString& reference, const CString& attrName,
                                      const CString& defaultText, bool ownOnly)
{
    // An empty reference means the attribute being set: "{}" in "gain" takes the nearest gain,
    // beginning with this object's own old value.
    const CString& key = reference.isEmpty() ? attrName : reference;
    CObject* object = this;
    // Most references are a plain name: looked up as it is, not copied.
    const CString* attr = &key;
    CString named;
    if (key.charAt(0) == '/')
    {
        // "/a.b gain" splits at the blank, position 4, into the path "a.b" and the attribute
        // "gain". "/a.b" alone takes the attribute being set from that object. The search for the
        // value then starts at the object found, not here.
        const int32_t blank = indexOf(key, ' ', 1);
        const CString path = blank < 0 ? qrvStringMid(key, 1) : qrvStringMid(key, 1, blank - 1);
        if (blank < 0)
            attr = &attrName;
        else
        {
            named = qrvStringMid(key, blank + 1);
            attr = &named;
        }
        object = findObject(path);
        if (object == nullptr) return defaultText;
    }
    const CString* value = storedUpwards(object, *attr, ownOnly);
    return value != nullptr ? *value : defaultText;
}

CObject* CObject::childWithBaseName(const CString& base) const
{
    // The name is compared as a whole, without splitting off an index, and the child with the
    // lowest index is taken.
    auto* node = m_childIndex.find(base);
    if (node == nullptr || node->value.empty()) return nullptr;
    return node->value.first()->value;
}

CObject* CObject::findReferencedObject(const CString& reference)
{
    // "/path" starts at the root; a plain name is the nearest child of that base name, upwards.
    if (reference.charAt(0) == '/') return findObjectFrom(this, reference, 1, reference.length());
    CObject* found = nullptr;
    // Looks among this object's children first, then among its siblings and so on upwards. The
    // result can be this object itself, which is why the callers test for that.
    for (CObject* o = this; o != nullptr && found == nullptr; o = o->m_parent)
        found = o->childWithBaseName(reference);
    return found;
}

namespace
{

// Texts of one reference that need no live link, already checked by the caller to be as expandText's
// first pass takes them apart. And "{*/{name} attribute}", whose second pass takes the value of name as
// a path without blanks or braces.
void prepareReference(const CString& text, STreeText& out, CStringList& keys)
{
    const int32_t n = text.length();
    const auto addKey = [&](int32_t start, int32_t end, uint32_t& index)
    {
        index = uint32_t(keys.count());
        return qrvStringListAdd(keys, qrvStringMid(text, start, end - start)) != nullptr;
    };
    // A single reference without '*'. "{/a.b gain}" is taken apart into the path 2..5 and the key
    // "gain"; "{@gain}" has its key at 2 and is marked as this object's own.
    if (out.open == 0)
    {
        const bool own = text.charAt(1) == '@';
        const int32_t key = own ? 2 : 1;
        if (key >= n - 1) return;
        uint8_t shape = kTreeReferenceName;
        int32_t nameStart = key;
        if (text.charAt(key) == '/')
        {
            const int32_t blank = indexOf(text, ' ', key + 1, n - 1);
            // Without a name behind the path, the attribute being set is meant. That is not known
            // here, so the text is left to expandText.
            if (blank < 0) return;
            out.words[0] = key + 1;
            out.words[1] = blank;
            nameStart = blank + 1;
            shape = kTreeReferencePath;
        }
        if (!addKey(nameStart, n - 1, out.keys[0])) return;
        out.ownOnly = own ? 1 : 0;
        out.reference = shape;
        return;
    }
    if (out.open != 3 || text.charAt(1) != '*' || text.charAt(2) != '/') return;
    const int32_t close = indexOf(text, '}', 4);
    if (close <= 4 || close + 2 >= n - 1 || text.charAt(close + 1) != ' ') return;
    const uint32_t lead = text.charAt(4);
    // Whatever expandText would read differently is left to it: another mark or a path inside the
    // inner braces, a default, a further blank, or a second '}' before the end.
    if (lead == '*' || lead == '@' || lead == '/' || indexOf(text, '?', 4) >= 0 ||
        indexOf(text, ' ', close + 2) >= 0 || indexOf(text, '}', close + 1) != n - 1)
        return;
    if (!addKey(4, close, out.keys[0]) || !addKey(close + 2, n - 1, out.keys[1])) return;
    out.reference = kTreeReferenceLiveAtPath;
}

} // namespace

// Takes a text apart once, when its table is read, for the many times it is applied later. The
// form and the position of the last '{' are filled in for any text; `live` and `reference` stay 0
// unless the text fits one of the patterns, and storeText then goes the general way.
void qrvTreeTextPrepare(const CString& text, STreeText& out, CStringList* keys) noexcept
{
    out = STreeText();
    out.form = qrvAttrTextForm(text);
    out.open = lastIndexOf(text, '{');
    const int32_t n = text.length();
    if (text.isWide() || n < 3 || text.charAt(0) != '{' || text.charAt(n - 1) != '}') return;
    // A lone reference as expandText's first pass finds it: the only '{' leads, the first '}' ends the
    // text, no default.
    if (out.open == 0 && (indexOf(text, '}', 1) != n - 1 || indexOf(text, '?', 1, n - 1) >= 0)) return;
    if (out.open != 0 || text.charAt(1) != '*')
    {
        if (keys != nullptr) prepareReference(text, out, *keys);
        return;
    }
    int32_t wordStart[2] = {0, 0};
    int32_t wordEnd[2] = {0, 0};
    if (firstTwoWords(text, 2, n - 1, wordStart, wordEnd) < 2) return;
    out.words[0] = wordStart[0];
    out.words[1] = wordEnd[0];
    out.words[2] = wordStart[1];
    out.words[3] = wordEnd[1];
    out.live = 1;
}

// False does not mean an error but that the caller has to use expandText, which starts again from
// the text. True means that `out` is final, an empty text included.
bool CObject::expandPrepared(const CString& name, const CString& text, const STreeText& prepared,
                             const CObjectTreeStrings& table, CString& out)
{
    const CString* key = table.key(prepared.keys[0]);
    if (key == nullptr) return false;
    if (prepared.reference == kTreeReferenceLiveAtPath)
    {
        const CString* attr = table.key(prepared.keys[1]);
        if (attr == nullptr) return false;
        // The path as the second pass would read it out of the text with the value put in.
        const CString* path = storedUpwards(this, *key, false);
        const int32_t length = path != nullptr ? path->length() : 0;
        // The general way would put this value into the text and read it again, where a blank
        // would split it and a brace or '?' would change its meaning. Such a path, a wide one, or
        // one that would pass the length limit is left to it.
        if (length > 0 && (path->isWide() || length > kExpandMaxLength - text.length() ||
                           std::memchr(path->data8(), ' ', size_t(length)) != nullptr ||
                           std::memchr(path->data8(), '{', size_t(length)) != nullptr ||
                           std::memchr(path->data8(), '}', size_t(length)) != nullptr ||
                           std::memchr(path->data8(), '?', size_t(length)) != nullptr))
            return false;
        // "^" alone is the parent, taken without a walk. A missing or empty path gives no source,
        // and linkLiveSource turns that into an empty text.
        CObject* source = length == 0                             ? nullptr
                          : length == 1 && path->charAt(0) == '^' ? m_parent
                                                                  : findObjectFrom(this, *path, 0, length);
        out = linkLiveSource(name, source, *attr);
        // Linking again is harmless when expandText takes over.
        return !needsExpanding(out);
    }
    CObject* object = this;
    if (prepared.reference == kTreeReferencePath)
        object = findObjectFrom(this, text, prepared.words[0], prepared.words[1]);
    const CString* value = object != nullptr ? storedUpwards(object, *key, prepared.ownOnly != 0) : nullptr;
    // No object or no value gives an empty text, since a text with a default is never prepared
    // this way.
    if (value == nullptr)
    {
        out = CString();
        return true;
    }
    if (needsExpanding(*value)) return false;
    out = *value;
    return true;
}

CString CObject::resolveLiveReference(const CString& attrName, const CString& reference)
{
    return resolveLiveRange(attrName, reference, 0, reference.length());
}

CString CObject::resolveLiveRange(const CString& attrName, const CString& text, int32_t start, int32_t end,
                                  const int32_t* words)
{
    // The first two blank-separated words, without a list: trees resolve thousands of these. A path
    // from the root is looked up in place.
    int32_t wordStart[2] = {0, 0};
    int32_t wordEnd[2] = {0, 0};
    if (words != nullptr)
    {
        wordStart[0] = words[0];
        wordEnd[0] = words[1];
        wordStart[1] = words[2];
        wordEnd[1] = words[3];
    }
    else if (firstTwoWords(text, start, end, wordStart, wordEnd) < 2)
        return CString();
    // Most references name the attribute being set, most often of the parent: neither the name is
    // copied nor the path walked then.
    const int32_t attrLength = wordEnd[1] - wordStart[1];
    const bool sameName = !text.isWide() && !attrName.isWide() && attrName.length() == attrLength &&
                          std::memcmp(text.data8() + wordStart[1], attrName.data8(), size_t(attrLength)) == 0;
    const CString copiedAttr = sameName ? CString() : qrvStringMid(text, wordStart[1], attrLength);
    // With equal names the caller's own string is passed on, so linkSchemeAttr can tell by the
    // address that an attribute follows its own name.
    const CString& sourceAttr = sameName ? attrName : copiedAttr;
    const int32_t pathStart = wordStart[0] + 1;
    CObject* source = nullptr;
    // Without a leading '/' the word is the name of the nearest child upwards; with one, the rest
    // is a path, which may itself begin with '^' or '.' and so start at this object.
    if (text.charAt(wordStart[0]) != '/')
        source = findReferencedObject(qrvStringMid(text, wordStart[0], wordEnd[0] - wordStart[0]));
    else if (wordEnd[0] - pathStart == 1 && text.charAt(pathStart) == '^')
        source = m_parent;
    else
        source = findObjectFrom(this, text, pathStart, wordEnd[0]);
    return linkLiveSource(attrName, source, sourceAttr);
}

CString CObject::linkLiveSource(const CString& attrName, CObject* source, const CString& sourceAttr)
{
    // A missing source, a read-only one and the object itself all give an empty text without an
    // error and without a link.
    if (source == nullptr || source->isReadOnly() || source == this) return CString();

    // References to the same source often follow one another. The node found last time is used
    // again, and m_schemes already holds the source then. This relies on removeSchemeLinks and
    // forgetMember clearing both members when the node goes.
    const bool known = source == m_linkSource;
    auto* member = known ? m_linkMember : source->m_schemeMembers.findOrInsert(this);
    if (member == nullptr || !linkSchemeAttr(member->value, sourceAttr, attrName) ||
        (!known && !m_schemes.set(source, 1)))
    {
        // A half-made link without names must not stay: notifySchemeMembers would read the empty
        // map as following everything.
        if (member != nullptr && member->value.empty()) forgetMember(source, member);
        return CString();
    }
    m_linkSource = source;
    m_linkMember = member;
    // The first letter decides for nearly every name, without the compare's call.
    if (sourceAttr.charAt(0) == 's' && sourceAttr == "scheme") return CString();
    CAttrValue* value = qrvAttrMapFind(source->m_attributes, sourceAttr);
    return value != nullptr ? CString(qrvAttrGetString(*value)) : CString();
}

CError* CObject::notifySchemeMembers(const CString& name, const CAttrValue& value)
{
    if (m_schemeMembers.empty()) return nullptr;
    if (t_schemeDepth >= kSchemeMaxDepth)
        return makeError(
            nullptr, __LINE__, getFullName(),
            "@qrvstr_CObject_notifySchemeMembers_TooDeep Attribute '%1' is passed on through more "
            "than %2 scheme members.",
            name, qrvStringFromInt(kSchemeMaxDepth));
    // From here on the function has one way out, so that the count is lowered again on an error as
    // well.
    ++t_schemeDepth;
    CError* result = nullptr;
    for (auto* node = m_schemeMembers.first(); node != nullptr;
         node = CTreeMap<CObject*, SchemeAttrMap>::next(node))
    {
        CError* error = nullptr;
        // An empty map passes the attribute on under its own name. Otherwise just the mapped ones
        // go: with gain: "gain level", a new gain is set on the follower as both gain and level,
        // and other attributes are not passed.
        if (node->value.empty())
            error = node->key->setAttributeNow(this, name, value);
        else if (auto* mapped = node->value.find(name))
        {
            if (indexOf(mapped->value, ' ') < 0)
                error = node->key->setAttributeNow(this, mapped->value, value);
            else
            {
                // A copy: the member's handlers may change this map.
                const CString targets = mapped->value;
                for (int32_t start = 0; start < targets.length() && error == nullptr;)
                {
                    int32_t end = indexOf(targets, ' ', start);
                    if (end < 0) end = targets.length();
                    error =
                        node->key->setAttributeNow(this, qrvStringMid(targets, start, end - start), value);
                    start = end + 1;
                }
            }
        }
        if (error != nullptr)
        {
            result = wrap(error, __LINE__);
            // The first follower that fails ends the round; those after it do not get the value.
            break;
        }
    }
    --t_schemeDepth;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Typed access

void* CObject::getAttrPtr(const char* name) const
{
    const CAttrValue* value = qrvAttrMapFind(m_attributes, name);
    return value != nullptr ? qrvAttrGetPointer(*value) : nullptr;
}

namespace
{
// Writes a number or pointer into an entry without going through text. The bits under
// kAttrEntryBits are kept because they belong to the entry and not to its value; the other flags
// are replaced, so that just the new form counts as present and the old text is dropped.
template <class T> void storeTyped(CAttrValue& entry, T value)
{
    const uint8_t entryBits = uint8_t(entry.flags & kAttrEntryBits);
    entry.stringForm = CString();
    if constexpr (std::is_same_v<T, int32_t>)
    {
        entry.type = kAttrInt;
        entry.intForm = value;
        entry.flags = uint8_t(entryBits | kAttrHasInt);
    }
    else if constexpr (std::is_same_v<T, double>)
    {
        entry.type = kAttrDouble;
        entry.doubleForm = value;
        entry.flags = uint8_t(entryBits | kAttrHasDouble);
    }
    else
    {
        entry.type = kAttrPointer;
        entry.pointerForm = value;
        entry.flags = uint8_t(entryBits | kAttrHasPointer);
    }
}
} // namespace

// The typed setters take the same path as setAttribute from the entry on, handler and followers
// included. There is no expansion, as a number or pointer has no text that could hold a reference.
#define QRV_DEFINE_SET_ATTR_VALUE(T)                                                                         \
    template <> CError* CObject::setAttrValue<T>(const CString& name, T value, bool immediate)               \
    {                                                                                                        \
        if (isReadOnly() || name.isEmpty()) return nullptr;                                                  \
        CAttrValue* entry = qrvAttrMapGet(m_attributes, name);                                               \
        if (entry == nullptr)                                                                                \
            return makeError(                                                                                \
                nullptr, __LINE__, getFullName(),                                                            \
                "@qrvstr_CObject_setAttribute_OutOfMemory Out of memory setting attribute '%1'.", name);     \
        storeTyped<T>(*entry, value);                                                                        \
        return storeAndNotify(name, *entry, immediate);                                                      \
    }

// __LINE__ in the macro gives the line of the use, so each type needs a line of its own for its
// errors to be told apart.
QRV_DEFINE_SET_ATTR_VALUE(int32_t)
QRV_DEFINE_SET_ATTR_VALUE(double)
QRV_DEFINE_SET_ATTR_VALUE(void*)
#undef QRV_DEFINE_SET_ATTR_VALUE

CError* CObject::setAttrInt(const CString& name, int32_t value, bool immediate)
{
    if (CError* error = setAttrValue<int32_t>(name, value, immediate)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CObject::setAttrDouble(const CString& name, double value, bool immediate)
{
    if (CError* error = setAttrValue<double>(name, value, immediate)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CObject::setAttrPtr(const CString& name, void* value, bool immediate)
{
    if (CError* error = setAttrValue<void*>(name, value, immediate)) return wrap(error, __LINE__);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Names and paths

const CString& CObject::getFullName()
{
    // The name is kept as an ordinary attribute, which linkChild writes; there is no other copy of
    // it.
    return getAttrString("full-name");
}

CString CObject::getName()
{
    // The part behind the last dot, index included: "a.b.x#2" gives "x#2". A name without a dot is
    // returned whole.
    const CString& full = getFullName();
    const int32_t dot = lastIndexOf(full, '.');
    return dot < 0 ? CString(full) : qrvStringMid(full, dot + 1);
}

// Three forms of a name: "x" is the child with the lowest index, "x#" the one with the highest,
// and "x#2" exactly index 2. A suffix that is not a number finds nothing, unlike in
// splitChildName, where it counts as 0.
CObject* CObject::findChild(const CString& name) const
{
    const int32_t hash = indexOf(name, '#');
    const CString base = hash < 0 ? name : qrvStringMid(name, 0, hash);
    auto* node = m_childIndex.find(base);
    if (node == nullptr || node->value.empty()) return nullptr;
    if (hash < 0) return node->value.first()->value;
    if (hash == name.length() - 1) return lastNode(node->value)->value;
    bool ok = false;
    const int32_t index = qrvStringToInt(qrvStringMid(name, hash + 1), 0, &ok);
    if (!ok) return nullptr;
    auto* indexNode = node->value.find(index);
    return indexNode != nullptr ? indexNode->value : nullptr;
}

CObject* CObject::findObject(const CString& path)
{
    return findObjectFrom(this, path, 0, path.length());
}

// Walks like findObject but gives a full name, even for an object that does not exist: from "p.q",
// the path "^b.c" gives "p.b.c" when p has no child b. The result is empty for an empty path, for
// one that climbs above the root, and for "shared::" without a shared object.
CString CObject::resolveName(const CString& path)
{
    const int32_t length = path.length();
    if (length == 0) return CString();
    CObject* current = nullptr;
    int32_t pos = 0;
    const uint32_t first = path.charAt(0);
    if (first == '.' || first == '^')
    {
        current = this;
    }
    else if (hasPrefixAt(path, 0, "shared::"))
    {
        current = qrvSharedObject;
        if (current == nullptr) return CString();
        pos = 8;
    }
    else
    {
        current = m_root;
    }

    int32_t segmentStart = pos;
    for (int32_t i = pos; i <= length; ++i)
    {
        const uint32_t c = i < length ? path.charAt(i) : '.';
        // A '/' goes back to the root wherever it stands, whereas findObject takes it as special
        // only at the start.
        if (c == '/')
        {
            current = m_root;
            segmentStart = i + 1;
        }
        else if (c == '^')
        {
            current = current->m_parent;
            if (current == nullptr) return CString();
            segmentStart = i + 1;
        }
        else if (c == '.')
        {
            if (i > segmentStart)
            {
                CObject* child = current->findChild(qrvStringMid(path, segmentStart, i - segmentStart));
                if (child == nullptr)
                {
                    // From the first missing segment on, the rest of the path is taken over as
                    // written, behind the name of the last object found.
                    const CString rest = qrvStringMid(path, segmentStart);
                    const CString& base = current->getFullName();
                    if (base.isEmpty()) return rest;
                    return qrvStringConcat(qrvStringConcatC(base, "."), rest);
                }
                current = child;
            }
            segmentStart = i + 1;
        }
    }
    return CString(current->getFullName());
}

void CObject::getFullNameByPath(const CString& path, CString& out)
{
    CObject* object = findObject(path);
    // An empty name tells the caller that the path finds no object.
    out = object != nullptr ? CString(object->getFullName()) : CString();
}

bool CObject::isNameWithin(const CString& name)
{
    if (name.isEmpty()) return true;
    const CString& full = getFullName();
    // The dot has to follow directly, so "a.b" lies within "a" but "ab" does not. An object is not
    // within its own name; isNameOrWithin adds that case.
    if (full.length() <= name.length() || full.charAt(name.length()) != '.') return false;
    return qrvStringMid(full, 0, name.length()) == name;
}

bool CObject::isNameOrWithin(const CString& name)
{
    return name.isEmpty() || getFullName() == name || isNameWithin(name);
}

// ---------------------------------------------------------------------------------------------
// Events

CError* CObject::runEvent(const CString& eventName)
{
    CAttrMap arguments;
    return runEvent(eventName, arguments);
}

CError* CObject::runEvent(const CString& eventName, CAttrMap& arguments)
{
    // The handler is found in the class's map, not in the object, so the entry stays valid even
    // when the handler destroys the object.
    auto* node = m_classEventHandlers != nullptr ? m_classEventHandlers->find(eventName) : nullptr;
    if (node == nullptr)
        return makeError(nullptr, __LINE__, getFullName(),
                         "@qrvstr_CObject_runEvent_UnknownEvent Unknown event '%1'.", eventName);
    const SEventEntry& entry = node->value;
    // A handler may destroy this object: its name is taken before the handler runs.
    const CString fullName = getFullName();
    CError* error = nullptr;
    if (entry.takesArguments != 0)
    {
        // An event that is known but has no function set does nothing and succeeds.
        if (entry.handlerArgs != nullptr) error = entry.handlerArgs(this, arguments);
    }
    else if (entry.handler != nullptr)
    {
        error = entry.handler(this);
    }
    // Not wrap(), which would read the name from an object that may be gone.
    if (error != nullptr) return makeError(error, __LINE__, fullName, qrvEmptyString);
    return nullptr;
}

void CObject::listenObject(const CString& senderName, const CString& eventName, const CString& handlerName)
{
    // The handler is looked up now and its entry copied, so the registration does not depend on a
    // search by name later. An unknown handler is logged and nothing is registered, as there is no
    // error to return.
    auto* handlerNode = m_classEventHandlers != nullptr ? m_classEventHandlers->find(handlerName) : nullptr;
    if (handlerNode == nullptr)
    {
        const CString narrow = qrvStringNarrowCopy(handlerName);
        char text[1024];
        std::snprintf(text, sizeof text, "Event handler '%s' not found in listenObject().", narrow.data8());
        qrvLogWithContext(text, getFullName());
        return;
    }
    auto* senderNode = m_listenRegistrations.findOrInsert(senderName);
    // One registration per sender and event: a second one is ignored, even with another handler,
    // and the first stays in force.
    if (senderNode == nullptr || senderNode->value.find(eventName) != nullptr) return;
    const SEventEntry entry = handlerNode->value;
    if (!senderNode->value.set(eventName, entry))
    {
        // Takes back the sender's node if this call made it or left it without an event.
        if (senderNode->value.empty()) m_listenRegistrations.remove(senderNode);
        return;
    }
    if (m_eventRegistry != nullptr)
        qrvEventRegistryAddListener(m_eventRegistry, this, handlerName, senderName, eventName, entry);
}

void CObject::unlistenObject(const CString& senderName, const CString& eventName)
{
    auto* senderNode = m_listenRegistrations.find(senderName);
    // A sender or event that was never registered is passed over, so the call may be repeated.
    if (senderNode == nullptr) return;
    auto* eventNode = senderNode->value.find(eventName);
    if (eventNode == nullptr) return;
    senderNode->value.remove(eventNode);
    if (senderNode->value.empty()) m_listenRegistrations.remove(senderNode);
    if (m_eventRegistry != nullptr)
        qrvEventRegistryRemoveListener(m_eventRegistry, this, senderName, eventName);
}

namespace
{

// A post past its check that anyone may listen; fullName is the sender's, copied first.
CError* dispatchEvent(CEventRegistry* registry, const CString& fullName, const CString& eventName,
                      CAttrMap& arguments, bool force, const SEventNameSlots* slots,
                      const SEventFilter* filter, SEventSenderKeep* keep)
{
    // A handler may destroy the sender; the dispatch keeps its own copy of the name.
    const CString senderName = fullName;
    CError* error =
        qrvEventRegistryDispatch(registry, senderName, eventName, arguments, force, slots, filter, keep);
    // Uses the copied name, as the sender itself may no longer exist.
    if (error != nullptr) return qrvMakeError(error, kObjectSource, __LINE__, senderName, qrvEmptyString);
    return nullptr;
}

} // namespace

CError* CObject::postEvent(const CString& eventName, bool force)
{
    if (m_eventRegistry == nullptr) return nullptr;
    // Most posts of a tree build reach nobody: they end before the name is copied and looked up. Their
    // map is this call's own, so what the dispatch would write into it is never seen.
    const CString& fullName = getFullName();
    if (!m_eventRegistry->mayDispatch(fullName, eventName)) return nullptr;
    CAttrMap arguments;
    return dispatchEvent(m_eventRegistry, fullName, eventName, arguments, force, nullptr, nullptr, nullptr);
}

CError* CObject::postEventArgs(const CString& eventName, CAttrMap& arguments, bool force,
                               const SEventNameSlots* slots, const SEventFilter* filter,
                               SEventSenderKeep* keep)
{
    if (m_eventRegistry == nullptr) return nullptr;
    // Even a post nobody hears names its sender and event in a caller's map where the sender has an entry.
    return dispatchEvent(m_eventRegistry, getFullName(), eventName, arguments, force, slots, filter, keep);
}

int32_t CObject::getEventRegistryId() const
{
    // The id under which CNotifyServer::notify finds the registry; -1 when the object has none.
    return m_eventRegistry != nullptr ? m_eventRegistry->id : -1;
}

// Climbs past the objects that are marked as bridged to the nearest one that is not, which holds
// the bridge and the thread that adopted it. Null when the climb leaves the tree, and the outputs
// are then not written. The bridge of the object found may still be null.
CObject* CObject::getEventBridge(std::thread::id& ownerThread, CObjectEventBridge*& bridge)
{
    CObject* current = this;
    while (current->m_bridged != 0)
    {
        current = current->m_parent;
        if (current == nullptr) return nullptr;
    }
    ownerThread = current->m_ownerThread;
    bridge = current->m_eventBridge;
    return current;
}

void CObject::sendBridgeEvent(const CString& sender, const CString& handlerName, CAttrMap& arguments)
{
    std::thread::id owner;
    CObjectEventBridge* bridge = nullptr;
    // Without a bridge the event is dropped, since there is no other thread to send it to.
    if (getEventBridge(owner, bridge) == nullptr || bridge == nullptr) return;
    // These four entries describe the delivery and overwrite entries of the same names in the
    // caller's map: who sends, who listens, the listener's number and the handler to run.
    if (CAttrValue* v = qrvAttrMapGet(arguments, "sender")) qrvAttrSetFromText(*v, sender);
    if (CAttrValue* v = qrvAttrMapGet(arguments, "listener")) qrvAttrSetFromText(*v, getFullName());
    if (CAttrValue* v = qrvAttrMapGet(arguments, "listener-id"))
        qrvAttrStore(*v, CAttrValue::ofInt(int32_t(m_listenerId)));
    if (CAttrValue* v = qrvAttrMapGet(arguments, "listener-proc")) qrvAttrSetFromText(*v, handlerName);
    // The function returns nothing, so an error is logged and freed here.
    qrvLogAndFreeError(bridge->postBridgedEvent(arguments));
}

// Asks the parent to destroy this object later and does not do it now, so that the object can call
// this from its own code. The parent's onReleaseChildBridged finds it again by the name sent. A
// root has no parent to ask and does nothing.
void CObject::sendReleaseChildBridged()
{
    if (m_parent == nullptr) return;
    CAttrMap arguments;
    m_parent->sendBridgeEvent(CString(getFullName()), CString("release-child-bridged"), arguments);
}

// Has to be called on the thread that is to own the bridge, because the calling thread is recorded
// as the owner. Clearing m_bridged makes getEventBridge stop at this object for itself and for the
// bridged objects beneath it.
void CObject::adoptEventBridge(CObjectEventBridge* bridge) noexcept
{
    m_eventBridge = bridge;
    m_ownerThread = std::this_thread::get_id();
    m_bridged = 0;
}

} // namespace qrv
