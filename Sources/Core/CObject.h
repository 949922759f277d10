#pragma once
// The node of every object tree: tag, typed attributes, owned children, names and paths, lifecycle
// steps, attribute handlers and events.
#include <cstddef>
#include <cstdint>
#include <thread>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRecord.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CError;
class CEventRegistry;
class CObjectEventBridge;
class CObjectTreeStrings;
class CPosInputStream;
struct SEventFilter;
struct SEventNameSlots;
struct SEventSenderKeep;
struct SObjectDataRecord;
struct STreeCursor;
struct STreeText;

enum : int32_t
{
    kObjectCreated = 0,
    kObjectInitialised = 1,
    kObjectHandlersRun = 2,
    kObjectChildrenInitialised = 3,
    kObjectBuilt = 4,
};

constexpr uint32_t kNoListenerId = 0xFFFFFFFF;

/// An object of a tree. Created by the create function of its tag (a pool block), linked into its
/// parent by addChild, taken through init, createChildren and initChilds by its builder, and
/// destroyed with its descendants by destroy(). A parent owns its children; the root owns the
/// tree's event registry; a template holder owns its template data. Links to other objects
/// (schemes, stored attributes, source templates, template map entries) do not own.
///
/// Threads: an object has no lock. A tree is built, changed and destroyed by one thread at a time;
/// other threads reach its objects through event bridges, by full name and listener id.
class CObject : public CQrvMemAllocator
{
public:
    using ChildIndex = CTreeMap<CString, CTreeMap<int32_t, CObject*>>;
    using ListenMap = CTreeMap<CString, CTreeMap<CString, SEventEntry>>;
    /// A source attribute -> the member's attributes that follow it, separated by blanks (one source
    /// attribute may feed several); an empty map: every attribute under its own name. Each member
    /// attribute follows one source attribute at most; `sourceOf` indexes those that follow another
    /// name (one following its own name is in that name's list), so that relinking one does not
    /// search every list.
    struct SchemeAttrMap
    {
        using Node = CTreeNode<CString, CString>;
        CTreeMap<CString, CString> targets;
        CTreeMap<CString, CString> sourceOf;

        bool empty() const noexcept { return targets.empty(); }
        Node* find(const CString& source) const noexcept { return targets.find(source); }
    };

    CObject();
    ~CObject() override;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Lifecycle. Overrides call the base version first and stop on its error.
    virtual CError* init();
    virtual CError* createChildren();
    virtual CError* initChilds();
    /// Called by addChild after the child is linked.
    virtual CError* onChildAdded(CObject* child);
    /// Takes a child out of the children, the name index and the template map; does not destroy it.
    virtual void removeChild(CObject* child);
    /// Drops the object's links to other objects (listen registrations, schemes) before destruction.
    virtual void release();
    virtual void detachFromParent();
    /// Sets an attribute and runs its handler at once; sender is the object whose change is passed on.
    virtual CError* setAttributeNow(CObject* sender, const CString& name, const CAttrValue& value);
    /// Handler of "release-child-bridged": destroys the object named by the argument "sender".
    virtual CError* onReleaseChildBridged(CAttrMap& arguments);

    /// Makes a freshly constructed object the root of a tree; the registry may be null.
    void initAsRoot(CEventRegistry* registry);
    /// Sets the registry and draws a listener id from it.
    void setEventRegistry(CEventRegistry* registry);
    /// Releases and deletes this object with all its descendants, children last to first.
    void destroy();

    /// Makes a child for tag with a unique name ("x", "x#1", ...), links it and calls onChildAdded.
    /// With useTemplates, a run-time template named tag (on this object, an ancestor or the shared
    /// root) gives the class and becomes the child's source template; otherwise the creator registry
    /// does (a plain object for an unregistered tag). The child is written to `child` once linked,
    /// also when onChildAdded fails.
    CError* addChild(const CString& tag, const CString& name, bool useTemplates, CObject** child);
    CError* addChild(const CString& tag, const CString& name, CObject** child)
    {
        return addChild(tag, name, false, child);
    }
    /// Links an object the caller made itself, for a class no creator tag names: it gets the default
    /// class record, an empty tag and a unique name as addChild gives, then onChildAdded runs. The
    /// parent owns the object from this call on; one that cannot be linked is deleted. A null object
    /// is the caller's failed allocation: an out-of-memory error.
    CError* adoptChild(CObject* object, const CString& name);
    /// True when a template of that name is found as addChild would look for it.
    bool hasTemplate(const CString& templateName);
    /// Makes this object follow the attributes of a scheme object: "name a=b c ..." or "/path ...".
    CError* processSchemeAttribute(const CString& text, bool immediate);

    // Compiled trees.
    /// Builds the compiled tree of a resource (or a file of that name) into this object. With
    /// runLifecycle false this object's own init, createChildren and initChilds are not run.
    CError* loadXMLData(const CString& resourceName, bool runLifecycle);
    /// As loadXMLData from an open stream: in place when the stream exposes its bytes (they must then
    /// outlive the tree's templates), else from a copy.
    CError* loadTree(CPosInputStream& stream, bool runLifecycle);
    /// Builds one node at the cursor into this object and advances the cursor past it. Every count,
    /// index and length is checked against the bytes and the string table.
    CError* createFromNode(STreeCursor& cursor, CObjectTreeStrings* strings, bool inPlace, bool runLifecycle,
                           bool skipLeadIndex, bool skipAttributes, bool skipChildren);

    // Checked look-ups and run-time creation. Errors name the path, the resolved name and this object.
    /// The object at path, of class T; `out` is not written when nothing is found.
    template <class T> CError* findObjectChecked(T** out, const CString& path);
    /// The object whose path is the text of this object's own attribute, of class T.
    template <class T> CError* findObjectByAttr(T** out, const CString& attributeName, bool required);
    /// A new child of class T for tag (normally a run-time template) that has run init,
    /// createChildren and initChilds. `stored` (kept by pointer until init) wins over the template's
    /// attributes, which win over `attributes`.
    template <class T>
    CError* createChild(T** out, const CString& tag, const CString& name, bool requireTemplate,
                        const CAttrMap* stored = nullptr, const CAttrMap* attributes = nullptr);

    /// A new child of class T made directly (no tag, no template) that has run init, createChildren
    /// and initChilds.
    template <class T> CError* createOwnChild(T** out, const CString& name);

    /// Sets every attribute of the map with deferred handlers; runs them when runPending is set.
    CError* applyAttributes(const CAttrMap& map, bool runPending);
    /// Runs the pending attribute handlers, most recently queued first.
    CError* runDeferredAttrHandlers();

    // Attributes.
    /// Stores a value (expanding references in a string value), runs or queues its handler, then
    /// passes the change to the scheme members.
    CError* setAttribute(const CString& name, const CAttrValue& value, bool immediate);
    /// As setAttribute for a text, which is always parsed into a typed value after expansion.
    CError* setAttributeText(const CString& name, const CString& text, bool immediate);
    CError* runAttrHandler(const CString& name, CAttrValue& value, bool immediate);
    /// Text of one non-live reference, or the default.
    CString resolveAttrReference(const CString& reference, const CString& attrName,
                                 const CString& defaultText, bool ownOnly);
    /// Text of one live reference; registers this object as a member of the source's scheme.
    CString resolveLiveReference(const CString& attrName, const CString& reference);
    CError* notifySchemeMembers(const CString& name, const CAttrValue& value);

    template <size_t N> bool getAttrBool(const char (&name)[N]) { return getAttrBoolC(name); }
    template <size_t N> int32_t getAttrInt(const char (&name)[N]) { return getAttrIntC(name); }
    template <size_t N> double getAttrDouble(const char (&name)[N]) { return getAttrDoubleC(name); }
    template <size_t N> const CString& getAttrString(const char (&name)[N]) { return getAttrStringC(name); }
    // In line: their names are mostly literals, whose length the compiler then knows.
    bool getAttrBoolC(const char* name)
    {
        CAttrValue* value = qrvAttrMapFind(m_attributes, name);
        return value != nullptr ? qrvAttrGetBool(*value) : false;
    }
    int32_t getAttrIntC(const char* name)
    {
        CAttrValue* value = qrvAttrMapFind(m_attributes, name);
        return value != nullptr ? qrvAttrGetInt(*value) : 0;
    }
    double getAttrDoubleC(const char* name)
    {
        CAttrValue* value = qrvAttrMapFind(m_attributes, name);
        return value != nullptr ? qrvAttrGetDouble(*value) : 0.0;
    }
    const CString& getAttrStringC(const char* name)
    {
        CAttrValue* value = qrvAttrMapFind(m_attributes, name);
        return value != nullptr ? qrvAttrGetString(*value) : qrvEmptyString;
    }
    void* getAttrPtr(const char* name) const;

    template <class T> CError* setAttrValue(const CString& name, T value, bool immediate);
    CError* setAttrInt(const CString& name, int32_t value, bool immediate);
    CError* setAttrDouble(const CString& name, double value, bool immediate);
    CError* setAttrPtr(const CString& name, void* value, bool immediate);

    CAttrMap& attributes() noexcept { return m_attributes; }
    const CAttrMap& attributes() const noexcept { return m_attributes; }

    // Names and paths.
    const CString& getFullName();
    CString getName();
    CObject* findChild(const CString& name) const;
    CObject* findObject(const CString& path);
    CString resolveName(const CString& path);
    void getFullNameByPath(const CString& path, CString& out);
    bool isNameWithin(const CString& name);
    bool isNameOrWithin(const CString& name);

    // Events.
    CError* runEvent(const CString& eventName);
    CError* runEvent(const CString& eventName, CAttrMap& arguments);
    void listenObject(const CString& senderName, const CString& eventName, const CString& handlerName);
    void unlistenObject(const CString& senderName, const CString& eventName);
    CError* postEvent(const CString& eventName, bool force);
    /// slots: where arguments holds "sender" and "event-name", when the caller has found them;
    /// filter: listeners of this thread to pass over (see SEventFilter); keep: this object's entry in
    /// the registry, held between posts (see SEventSenderKeep).
    CError* postEventArgs(const CString& eventName, CAttrMap& arguments, bool force,
                          const SEventNameSlots* slots = nullptr, const SEventFilter* filter = nullptr,
                          SEventSenderKeep* keep = nullptr);
    int32_t getEventRegistryId() const;
    /// This object or its nearest ancestor that owns a bridge, with its owner thread and bridge;
    /// null (outputs unchanged) when there is none.
    CObject* getEventBridge(std::thread::id& ownerThread, CObjectEventBridge*& bridge);
    /// Has this object's handler run later on its bridge's thread (never inside this call), with
    /// "sender", "listener", "listener-id" and "listener-proc" written into the arguments. Does
    /// nothing without a bridge; a failed post is written to the log.
    void sendBridgeEvent(const CString& sender, const CString& handlerName, CAttrMap& arguments);
    /// Asks the parent to destroy this object later on the thread of the parent's bridge.
    void sendReleaseChildBridged();

    // Accessors.
    CObject* parent() const noexcept { return m_parent; }
    CObject* root() const noexcept { return m_root; }
    const CArray<CObject*>& children() const noexcept { return m_children; }
    const CString& tag() const noexcept { return m_tag; }
    int32_t state() const noexcept { return m_state; }
    void setState(int32_t state) noexcept { m_state = state; }
    bool isReadOnly() const noexcept { return m_readOnly != 0; }
    /// Marked objects refuse or ignore changes; nothing marks objects by itself.
    void setReadOnly(bool readOnly) noexcept { m_readOnly = readOnly ? 1 : 0; }
    uint32_t listenerId() const noexcept { return m_listenerId; }
    /// Process-wide creation number, never reused: tells a new object from an old one at the same address.
    uint64_t serial() const noexcept { return m_serial; }
    CEventRegistry* eventRegistry() const noexcept { return m_eventRegistry; }
    const ChildIndex& childIndex() const noexcept { return m_childIndex; }
    const ListenMap& listenRegistrations() const noexcept { return m_listenRegistrations; }
    const CTreeMap<CObject*, SchemeAttrMap>& schemeMembers() const noexcept { return m_schemeMembers; }
    const CTreeMap<CObject*, uint8_t>& schemes() const noexcept { return m_schemes; }
    /// Attributes given to a run-time creation, applied by init; not owned.
    void setStoredAttributes(const CAttrMap* stored) noexcept { m_storedAttributes = stored; }
    void setClassRecord(const CClassRecord* record) noexcept;
    /// Template data: only on a template holder.
    const SObjectDataRecord* templateData() const noexcept { return m_templateData; }
    /// The template holder this object was made from, or null.
    CObject* sourceTemplate() const noexcept { return m_sourceTemplate; }
    /// The template holders among this object's children, by template name.
    const CTreeMap<CString, CObject*>& templateMap() const noexcept { return m_templateMap; }

    /// The class setup of CObject: the "release-child-bridged" event. Every class setup calls it first.
    static void classSetup(CClassRecord* record);

protected:
    /// Called once by an object that owns a bridge (in its constructor): the calling thread becomes
    /// the owner thread and the object stops handing its events to its ancestors. The caller keeps
    /// ownership of the bridge and deletes it in its own destructor.
    void adoptEventBridge(CObjectEventBridge* bridge) noexcept;

private:
    /// setAttributeText; `prepared`, from a tree's string table, stands in for what would be worked out
    /// from the text, and the table, when given, remembers the class handler of the name of `nameIndex`.
    CError* storeText(const CString& name, const CString& text, bool immediate, const STreeText* prepared,
                      const CObjectTreeStrings* table = nullptr, uint32_t nameIndex = 0);
    /// `open` is the text's last '{'; `resolved`, when given, holds the value that the prepared text's
    /// live reference already resolved to (it is taken).
    CString expandText(const CString& name, const CString& text, int32_t open, int32_t& replaced,
                       CError*& error, const STreeText* prepared = nullptr, CString* resolved = nullptr);
    /// resolveLiveReference of the characters start..end of text, without copying them first; `words`
    /// (start and end of the first two words) when known.
    CString resolveLiveRange(const CString& attrName, const CString& text, int32_t start, int32_t end,
                             const int32_t* words = nullptr);
    /// The tail of resolveLiveRange once the source object and attribute are known.
    CString linkLiveSource(const CString& attrName, CObject* source, const CString& sourceAttr);
    /// The expansion of a tree text whose reference its table took apart; false when the text needs
    /// expandText (a value that is wide, too long or names a reference in turn), as it then would.
    bool expandPrepared(const CString& name, const CString& text, const STreeText& prepared,
                        const CObjectTreeStrings& table, CString& out);
    CError* storeAndNotify(const CString& name, CAttrValue& entry, bool immediate);
    CError* wrap(CError* error, int32_t line);
    CObject* childWithBaseName(const CString& base) const;
    /// The object that a scheme or live reference names by its first word.
    CObject* findReferencedObject(const CString& reference);
    void removeSchemeLinks();
    /// Removes this object's entry among the members of `source`.
    void forgetMember(CObject* source, CTreeMap<CObject*, SchemeAttrMap>::Node* member);
    CObject* findTemplate(const CString& templateName);
    CError* replayTemplate(bool children);
    void setTemplateData(SObjectDataRecord* record);
    CError* setSchemeValue(CObject* scheme, const CString& from, const CString& to, bool immediate);

    CError* lookupFindError(const CString& path, bool cast);
    CError* lookupByAttr(const CString& attributeName, bool required, CObject*& found, CString& text);
    CError* lookupByAttrCastError(const CString& attributeName, const CString& text);
    CError* createChildStart(const CString& tag, const CString& name, bool requireTemplate, CObject*& child);
    CError* createChildInvalid(CObject* child, const CString& tag, const CString& name);
    CError* createChildFinish(CObject* child, const CAttrMap* stored, const CAttrMap* attributes);
    CError* linkChild(CObject* object, const CString& tag, const CString& name, CObject* holder,
                      CObject** child);

    const CTreeMap<CString, AttrHandler>* m_classAttrHandlers = nullptr;
    CAttrMap m_attributes;
    CAttrValue* m_pendingHandlers = nullptr;
    CArray<CObject*> m_children;
    CObjectEventBridge* m_eventBridge = nullptr;
    const CTreeMap<CString, SEventEntry>* m_classEventHandlers = nullptr;
    int32_t m_state = kObjectCreated;
    uint8_t m_readOnly = 0;
    SObjectDataRecord* m_templateData = nullptr;
    const CAttrMap* m_storedAttributes = nullptr;
    CObject* m_sourceTemplate = nullptr;
    ChildIndex m_childIndex;
    ListenMap m_listenRegistrations;
    CEventRegistry* m_eventRegistry = nullptr;
    CObject* m_parent = nullptr;
    CObject* m_root = nullptr;
    uint32_t m_listenerId = kNoListenerId;
    CString m_tag;
    CTreeMap<CString, CObject*> m_templateMap;
    std::thread::id m_ownerThread;
    uint8_t m_bridged = 1;
    CTreeMap<CObject*, SchemeAttrMap> m_schemeMembers;
    CTreeMap<CObject*, uint8_t> m_schemes;
    // The source of this object's last live reference and this object's entry among its members: the
    // references of one object mostly name one source, whose entry is then taken without a search.
    CObject* m_linkSource = nullptr;
    CTreeMap<CObject*, SchemeAttrMap>::Node* m_linkMember = nullptr;
    uint64_t m_serial;
};

/// The root of the shared object tree, or null; set by the application before the tree is loaded.
extern CObject* qrvSharedObject;

template <class T> CError* CObject::findObjectChecked(T** out, const CString& path)
{
    CObject* found = findObject(path);
    if (found == nullptr) return lookupFindError(path, false);
    T* cast = dynamic_cast<T*>(found);
    *out = cast;
    if (cast == nullptr) return lookupFindError(path, true);
    return nullptr;
}

template <class T> CError* CObject::findObjectByAttr(T** out, const CString& attributeName, bool required)
{
    CObject* found = nullptr;
    CString text;
    CError* error = lookupByAttr(attributeName, required, found, text);
    if (text.isEmpty())
    {
        *out = nullptr;
        return error;
    }
    if (error != nullptr) return error;
    T* cast = dynamic_cast<T*>(found);
    *out = cast;
    if (cast == nullptr) return lookupByAttrCastError(attributeName, text);
    return nullptr;
}

template <class T>
CError* CObject::createChild(T** out, const CString& tag, const CString& name, bool requireTemplate,
                             const CAttrMap* stored, const CAttrMap* attributes)
{
    *out = nullptr;
    CObject* child = nullptr;
    if (CError* error = createChildStart(tag, name, requireTemplate, child)) return error;
    T* cast = child != nullptr ? dynamic_cast<T*>(child) : nullptr;
    if (cast == nullptr) return createChildInvalid(child, tag, name);
    *out = cast;
    return createChildFinish(child, stored, attributes);
}

template <class T> CError* CObject::createOwnChild(T** out, const CString& name)
{
    *out = nullptr;
    T* object = new (std::nothrow) T();
    // Linked or not, the object is no longer ours to free.
    if (CError* error = adoptChild(object, name)) return error;
    *out = object;
    return createChildFinish(object, nullptr, nullptr);
}

template <> CError* CObject::setAttrValue<int32_t>(const CString& name, int32_t value, bool immediate);
template <> CError* CObject::setAttrValue<double>(const CString& name, double value, bool immediate);
template <> CError* CObject::setAttrValue<void*>(const CString& name, void* value, bool immediate);

} // namespace qrv
