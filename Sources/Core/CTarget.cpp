/*
 * Links an owner object to a target by name, looking the target up on each find instead of relying
 * on the stored pointer. attach binds the owner and moves its event registrations to the target
 * now named, listen adds further ones, and clear takes them back. findAs compares the object it
 * finds with the cached one and runs the change event when they differ. Registrations belong to
 * the resolved name, not to the object found.
 */
#include "Core/CTarget.h"

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CLog.h"

namespace qrv
{

namespace
{
// Log lines take framework strings as 8-bit text.
CString narrow(const CString& text)
{
    return qrvStringNarrowCopy(text);
}
} // namespace

CTargetBase::~CTargetBase()
{
    clear();
}

CString CTargetBase::getTargetName() const
{
    if (m_owner == nullptr || m_nameAttribute.isEmpty()) return m_defaultName;
    CAttrValue* value = qrvAttrMapFind(m_owner->attributes(), m_nameAttribute);
    // A name attribute that the owner lacks gives an empty name, not the default one; attach and
    // listen then register nothing.
    return value != nullptr ? CString(qrvAttrGetString(*value)) : CString();
}

void CTargetBase::attach(CObject* owner, const CString& defaultName, const CString& changeEventName,
                         CObject* receiver, const CString& nameAttribute)
{
    m_nameAttribute = nameAttribute;
    m_changeEventName = changeEventName;
    m_receiver = receiver != nullptr ? receiver : owner;
    reportMissing = false;
    m_cached = nullptr;
    m_cachedSerial = 0;
    m_defaultName = defaultName;
    m_owner = owner;
    if (m_owner == nullptr) return;

    // m_owner and m_nameAttribute must be set by now, since getTargetName reads both.
    const CString targetName = getTargetName();
    m_resolvedName = m_owner->resolveName(targetName);
    if (!m_attachedName.isEmpty() || !targetName.isEmpty())
    {
        const CString previous = m_owner->resolveName(m_attachedName);
        for (const auto& event : m_eventMap)
        {
            if (!m_attachedName.isEmpty()) m_owner->unlistenObject(previous, event.key);
            if (!targetName.isEmpty()) m_owner->listenObject(m_resolvedName, event.key, event.value);
        }
    }
    m_attachedName = targetName;
    // The cache was emptied above, so the view-area request waits for the next find, which runs
    // the change event again if it finds a target.
    notifyTargetChanged();
}

void CTargetBase::listen(const CString& eventName, const CString& handlerName)
{
    if (!m_eventMap.set(eventName, handlerName)) return;
    if (m_owner != nullptr)
    {
        const CString targetName = getTargetName();
        if (!targetName.isEmpty())
        {
            m_resolvedName = m_owner->resolveName(targetName);
            m_owner->listenObject(m_resolvedName, eventName, handlerName);
        }
    }
    if (eventName == "view-area-update") m_viewArea = true;
}

void CTargetBase::notifyTargetChanged()
{
    if (!m_changeEventName.isEmpty() && m_receiver != nullptr)
        qrvLogAndFreeError(m_receiver->runEvent(m_changeEventName));
    if (m_viewArea && m_cached != nullptr)
        qrvLogAndFreeError(m_cached->runEvent("request-view-area-updates"));
}

void CTargetBase::logMissing(bool withOwner) const
{
    // The narrowed copies are temporaries that live until the call ends, so they last while
    // qrvLogf formats them.
    qrvLogf("Target object not found: %s (attr: %s)", narrow(getTargetName()).data8(),
            narrow(m_nameAttribute).data8());
    if (withOwner) qrvLogf("Owner: %s", narrow(m_owner->getFullName()).data8());
}

CObject* CTargetBase::findAs(CastFunction cast)
{
    if (m_owner == nullptr)
    {
        if (reportMissing) logMissing(false);
        return nullptr;
    }
    CObject* found = m_owner->findObject(getTargetName());
    // An object that the cast rejects counts as no target.
    if (found != nullptr) found = cast(found);
    // A new object may sit at the address of a destroyed one: its serial tells them apart.
    const uint64_t serial = found != nullptr ? found->serial() : 0;
    if (found != m_cached || serial != m_cachedSerial)
    {
        // The cache is updated before the event runs, so a handler that calls find again sees no
        // change and does not start the event anew.
        m_cached = found;
        m_cachedSerial = serial;
        notifyTargetChanged();
    }
    if (reportMissing && m_cached == nullptr) logMissing(true);
    return m_cached;
}

CObject* CTargetBase::getCheckedAs(CastFunction cast)
{
    if (CObject* target = findAs(cast)) return target;
    qrvLogf("NULL pointer usage detected!");
    if (m_owner != nullptr) qrvLogf("Owner: %s", narrow(m_owner->getFullName()).data8());
    qrvLogf("ObjectName: %s", narrow(getTargetName()).data8());
    return nullptr;
}

void CTargetBase::clear()
{
    // Unregistering needs the owner, the resolved name and the event map, so it comes before they
    // are emptied.
    if (!m_resolvedName.isEmpty())
    {
        if (m_owner != nullptr)
            for (const auto& event : m_eventMap)
                m_owner->unlistenObject(m_resolvedName, event.key);
        m_resolvedName = CString();
    }
    m_nameAttribute = CString();
    m_changeEventName = CString();
    m_receiver = nullptr;
    m_cached = nullptr;
    m_cachedSerial = 0;
    m_owner = nullptr;
    reportMissing = false;
    m_viewArea = false;
    m_eventMap.clear();
    m_defaultName = CString();
}

} // namespace qrv
