/*
 * Mirrors one text item of a store into an attribute of the object. A change in the store calls
 * the listener, which only sends an "update" event to the bridge; the handler of that event,
 * updateThunk, calls onUpdate, which reads the item and sets the attribute. setValue writes to the
 * store alone and relies on the same route back. The listener must be detached before the object
 * it calls is taken apart.
 */
#include "Core/CSharedAttribute.h"

#include "Core/CError.h"

namespace qrv
{
namespace
{
constexpr const char* kSharedAttributeSource = "Core/CSharedAttribute";

// The event table takes functions on CObject, so the cast holds only for records of
// CSharedAttribute and classes derived from it. The virtual call lets a derived class replace the
// update.
CError* updateThunk(CObject* object)
{
    if (CError* e = static_cast<CSharedAttribute*>(object)->onUpdate())
        return qrvMakeError(e, kSharedAttributeSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}
} // namespace

CSharedAttributeListener::~CSharedAttributeListener()
{
    // The callback uses the owner: leave the notifier before the owner's fields go.
    setNotifier(nullptr, 0);
}

// The record goes unread, and the event carries no arguments: onUpdate fetches the text itself and
// so sees the value current at that time.
void CSharedAttributeListener::onUpdate(const SUpdateRecord*)
{
    onDataChanged();
}

void CSharedAttributeListener::onDataChanged()
{
    CSharedAttribute* owner = this->owner();
    if (owner == nullptr) return;
    CAttrMap arguments;
    owner->sendBridgeEvent(owner->getFullName(), CString("update"), arguments);
}

CSharedAttribute::CSharedAttribute() : m_listener(this) {}

CSharedAttribute::~CSharedAttribute()
{
    // m_listener is declared first and therefore destroyed last. Its own destructor would detach
    // only after the strings are gone, so it is done here already.
    m_listener.setNotifier(nullptr, 0);
}

void CSharedAttribute::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    // Set after the base class's events, so this handler replaces one the base may have entered
    // under the same name.
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("update")))
        *entry = SEventEntry{updateThunk, nullptr, 0};
}

CError* CSharedAttribute::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, kSharedAttributeSource, line, getFullName(), qrvEmptyString);
}

CError* CSharedAttribute::init()
{
    if (CError* e = CObject::init()) return wrapError(e, __LINE__);

    const CString storageType = getAttrStringC("storage-type");
    // There is no fallback store: any other text, the empty one included, ends in the error below.
    if (storageType == "local")
        m_store = qrvAppDataLocal();
    else if (storageType == "group")
        m_store = qrvAppDataGroup();
    else if (storageType == "global")
        m_store = qrvAppDataGlobal();
    else
        return qrvMakeError(
            nullptr, kSharedAttributeSource, __LINE__, getFullName(),
            "@qrvstr_CSharedAttribute_init_InvalidStorageType Invalid storage type \"%1\" specified.",
            storageType);

    m_attribute = getAttrStringC("attribute");
    if (m_attribute.isEmpty())
        return qrvMakeError(
            nullptr, kSharedAttributeSource, __LINE__, getFullName(),
            "@qrvstr_CSharedAttribute_init_NoAttribute No attached attribute name specified.");

    m_dataName = getAttrStringC("data-name");
    // Also settles the full name here, before another thread's announcement can ask for it.
    if (m_dataName.isEmpty()) m_dataName = getName();
    m_defaultValue = getAttrStringC("def-value");

    // Attached before the first read so that no change is lost: an earlier one is seen by the
    // read, a later one arrives as an event. The names are settled by now, since a callback may
    // come from another thread at once.
    m_listener.setNotifier(m_store, qrvAppDataNameKey(m_dataName));
    if (CError* e = onUpdate()) return wrapError(e, __LINE__);
    return nullptr;
}

void CSharedAttribute::release()
{
    // Detached first, so that no callback meets an object the base class is already releasing.
    m_listener.setNotifier(nullptr, 0);
    CObject::release();
}

CError* CSharedAttribute::onUpdate()
{
    const CString text = qrvAppDataGetString(m_store, m_dataName, m_defaultValue);
    if (CError* e = setAttributeText(m_attribute, text, true)) return wrapError(e, __LINE__);
    return nullptr;
}

void CSharedAttribute::setValue(const CString& text)
{
    qrvAppDataSetString(m_store, m_dataName, text, this);
}

} // namespace qrv
