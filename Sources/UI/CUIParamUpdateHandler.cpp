/*
 * Routes events from child handles to the object that owns them, in one of two modes. In the plain
 * mode they go straight to the virtual methods. Once registerUIParam has been called, handles are
 * matched by name to registered entries, activity is worked out over the required entries, and a
 * change is delivered under its entry's id only while the owner is active. Registration has to
 * come before the handles attach, because a handle that attaches in plain mode is not bound to an
 * entry.
 */
#include "UI/CUIParamUpdateHandler.h"

#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/CObject.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CViewBasePlacement.h"

namespace qrv
{

namespace
{

// Out of line: inlined, its temporary name gives every caller a large frame.
[[gnu::cold, gnu::noinline]] CError* wrap(CError* error)
{
    return QRV_PASS_ERROR(error, qrvEmptyString);
}

} // namespace

void CUIParamUpdateHandler::attachUIParam(CUIParam*) {}

void CUIParamUpdateHandler::onUIParamActivated(CUIParam*) {}

void CUIParamUpdateHandler::onUIParamDeactivated(CUIParam*) {}

CError* CUIParamUpdateHandler::onUIParamChanged(CUIParam*, int32_t, int32_t)
{
    return nullptr;
}

CError* CUIParamUpdateHandler::onUIParamIdChanged(const SUIParamChange&)
{
    return nullptr;
}

CError* CUIParamUpdateHandler::onActivityChanged(bool)
{
    return nullptr;
}

CObject* CUIParamUpdateHandler::ownerObject()
{
    // A cross-cast: this class is not a CObject itself, so the result is null unless the derived
    // class also inherits from CObject.
    return dynamic_cast<CObject*>(this);
}

CUIParam* CUIParamUpdateHandler::registeredUIParam(int32_t id) const
{
    auto it = m_registrations.find(id);
    return it != m_registrations.end() ? it->second.uiParam : nullptr;
}

int32_t CUIParamUpdateHandler::registerUIParam(const CString& name, bool isRequired)
{
    usesRegistration = true;
    const int32_t id = m_nextLocalId++;
    SUIParamRegistration& entry = m_registrations[id];
    entry.id = id;
    entry.isRequired = isRequired;
    entry.name = name;
    // The entry stays unbound until performRegisterUIParam meets a handle with a matching name;
    // until then registeredUIParam returns null for this id.
    entry.uiParam = nullptr;
    if (isDebug) qrvLogf("registerUIParam %i %s", id, qrvStringToUtf8(name).c_str());
    return id;
}

CError* CUIParamUpdateHandler::performRegisterUIParam(CUIParam* uiParam)
{
    if (!usesRegistration)
    {
        attachUIParam(uiParam);
        return nullptr;
    }
    CObject* owner = ownerObject();
    if (owner == nullptr)
        return QRV_ERROR(nullptr, qrvEmptyString,
                         "@qrvstr_CUIParamUpdateHandler_registerUIParam_NotObject Not an object.");
    const CString& fullName = uiParam->getFullName();
    for (auto& node : m_registrations)
    {
        SUIParamRegistration& entry = node.second;
        // The registered name is resolved from the owner before the comparison, so it may differ
        // in form from the handle's full name. The first matching entry takes the handle, and the
        // search ends there.
        if (!(owner->resolveName(entry.name) == fullName)) continue;
        entry.uiParam = uiParam;
        if (isDebug)
            qrvLogf("performRegisterUIParam %i %s %p", entry.id, qrvStringToUtf8(entry.name).c_str(),
                    static_cast<void*>(uiParam));
        // Binding a handle can complete the set of required ones, so activity is worked out again
        // at once.
        if (CError* error = checkUIParamActivity()) return wrap(error);
        return nullptr;
    }
    if (isDebug) qrvLogf("performRegisterUIParam NOT HANDLED %s", qrvStringToUtf8(fullName).c_str());
    // A handle that matches no entry is not an error; its later changes are passed over in
    // handleRegisteredUIParam.
    return nullptr;
}

// Works out two separate results from the required entries: isActive, which gates the delivery of
// changes, and the disabled state, which is applied to the owner only if one of the two disable
// options is set. Optional entries affect neither.
CError* CUIParamUpdateHandler::checkUIParamActivity()
{
    const bool wasActive = isActive;
    // Starts as active and is cleared by the first required entry that fails, so an owner with no
    // required entries is active.
    isActive = true;
    for (auto& node : m_registrations)
    {
        SUIParamRegistration& entry = node.second;
        if (!entry.isRequired) continue;
        if (entry.uiParam != nullptr)
        {
            if (!entry.uiParam->checkActive())
            {
                isActive = false;
                if (isDebug)
                {
                    CParamBridge* bridge = entry.uiParam->bridge();
                    qrvLogf("param %s is inactive",
                            bridge != nullptr ? qrvStringToUtf8(bridge->getFullName()).c_str() : "");
                }
                break;
            }
        }
        else if (!allowAbsent)
        {
            isActive = false;
            if (isDebug) qrvLogf("param %s is absent or inactive", qrvStringToUtf8(entry.name).c_str());
            break;
        }
    }
    if (disableIfAbsent || disableIfInactive)
    {
        auto* view = dynamic_cast<CViewBasePlacement*>(this);
        auto* target = dynamic_cast<CUIParamDisableTarget*>(this);
        CObject* owner = ownerObject();
        // Starts from the owner's own attribute, so an owner marked as disabled stays so even when
        // its parameters are all present and active.
        bool disabled =
            (view != nullptr || target != nullptr) && owner != nullptr && owner->getAttrBool("is-disabled");
        for (auto& node : m_registrations)
        {
            SUIParamRegistration& entry = node.second;
            if (!entry.isRequired) continue;
            if (entry.uiParam == nullptr)
            {
                // Tested before disableIfAbsent, so allowAbsent wins when both are set.
                if (allowAbsent) continue;
                if (disableIfAbsent)
                {
                    disabled = true;
                    break;
                }
            }
            else if (disableIfInactive && !entry.uiParam->checkActive())
            {
                disabled = true;
                break;
            }
        }
        if (isDebug) qrvLogf("checkUIParamActivity active=%i disable=%i", int(isActive), int(disabled));
        CError* error = nullptr;
        // An owner that is both a view and a disable target is handled as a view only.
        if (view != nullptr)
            error = view->setDisabled(disabled);
        else if (target != nullptr)
            error = target->setDisabled(disabled);
        if (error != nullptr) return wrap(error);
    }
    // Reported only when the state flips, and after the disabled state has been applied, so
    // onActivityChanged already sees the updated owner.
    if (isActive != wasActive)
        if (CError* error = onActivityChanged(isActive)) return wrap(error);
    return nullptr;
}

CError* CUIParamUpdateHandler::notifyActivated(CUIParam* uiParam)
{
    if (!usesRegistration)
    {
        onUIParamActivated(uiParam);
        return nullptr;
    }
    // The handle itself is not looked at here: one activation can change the outcome for the whole
    // set, so the required entries are checked afresh. Deactivation works the same way.
    if (CError* error = checkUIParamActivity()) return wrap(error);
    return nullptr;
}

CError* CUIParamUpdateHandler::notifyDeactivated(CUIParam* uiParam)
{
    if (!usesRegistration)
    {
        onUIParamDeactivated(uiParam);
        return nullptr;
    }
    if (CError* error = checkUIParamActivity()) return wrap(error);
    return nullptr;
}

CError* CUIParamUpdateHandler::handleUIParam(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount)
{
    // Every handle of a preset switch comes through here: the plain path stays without the frame of
    // the registered one.
    if (usesRegistration) return handleRegisteredUIParam(uiParam, elementOffset, elementCount);
    if (CError* error = onUIParamChanged(uiParam, elementOffset, elementCount)) return wrap(error);
    return nullptr;
}

CError* CUIParamUpdateHandler::handleRegisteredUIParam(CUIParam* uiParam, int32_t elementOffset,
                                                       int32_t elementCount)
{
    // Rechecked before delivery, so an owner that becomes active here gets onActivityChanged
    // before the change itself.
    if (CError* error = checkUIParamActivity()) return wrap(error);
    if (isDebug) qrvLogf("handleUIParam active=%i", int(isActive));
    // A change that arrives while inactive is dropped, not kept for later delivery.
    if (!isActive) return nullptr;
    for (auto& node : m_registrations)
    {
        const SUIParamRegistration& entry = node.second;
        // Matched by pointer, as bound by performRegisterUIParam; the first entry holding this
        // handle supplies the id, and the change is delivered once.
        if (entry.uiParam != uiParam) continue;
        SUIParamChange change;
        change.elementOffset = uint32_t(elementOffset);
        change.elementCount = uint32_t(elementCount);
        change.uiParam = uiParam;
        change.id = uint32_t(entry.id);
        if (CError* error = onUIParamIdChanged(change)) return wrap(error);
        return nullptr;
    }
    return nullptr;
}

} // namespace qrv
