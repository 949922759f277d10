#pragma once
// The shared attribute: one text item of an application-data store mirrored into an own attribute.
#include "Core/CAppData.h"
#include "Core/CChangeNotify.h"
#include "Core/CClassRecord.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CSharedAttribute;

/// Hears the store's announcements of one item and hands them to its owner's bridge.
/// Called on the thread that changed the item, under the store's notifier mutex.
class CSharedAttributeListener : public CAppDataListener<CSharedAttribute>
{
public:
    using CAppDataListener<CSharedAttribute>::CAppDataListener;
    ~CSharedAttributeListener() override;

    void onUpdate(const SUpdateRecord* update) override;
    /// Asks the owner's bridge to run the owner's "update" event on the bridge's thread.
    void onDataChanged();
};

/// Tag "core:shared-attribute". Keeps one setting (a text item of the local, group or global store,
/// named by "data-name" or else by the object's own name) in the attribute named by "attribute", with
/// "def-value" while the item does not exist. Reads the item in init and again after every change of
/// it, by this object or by any other user of the store in any instance or thread: the change arrives
/// as the event "update" through the nearest event bridge above the object, so the attribute is only
/// ever set on the bridge's thread. Without a bridge above it the object hears no changes.
///
/// Created, initialised, released and destroyed by the thread that owns its tree; the listener part
/// runs on the changing thread and touches nothing but the bridge.
class CSharedAttribute : public CObject
{
public:
    CSharedAttribute();
    ~CSharedAttribute() override;

    /// Chooses the store, takes the names and the default, attaches the listener and reads the item.
    CError* init() override;
    /// Detaches the listener; no update reaches the object afterwards.
    void release() override;
    /// Reads the item (the default while it is missing) into the attribute, its handler running at once.
    virtual CError* onUpdate();
    /// Writes the item; the attribute follows through the store's announcement.
    void setValue(const CString& text);

    CAppData* store() const noexcept { return m_store; }
    const CString& attributeName() const noexcept { return m_attribute; }
    const CString& dataName() const noexcept { return m_dataName; }
    const CString& defaultValue() const noexcept { return m_defaultValue; }

    static CObject* create() { return qrvCreateObject<CSharedAttribute>(); }
    /// The events of CObject and the event "update".
    static void classSetup(CClassRecord* record);

private:
    CError* wrapError(CError* error, int32_t line);

    CSharedAttributeListener m_listener;
    CAppData* m_store = nullptr;
    CString m_attribute;
    CString m_dataName;
    CString m_defaultValue;
};

} // namespace qrv
