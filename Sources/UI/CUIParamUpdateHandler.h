#pragma once
// The mixin of every object that owns UI parameter handles: registrations by name, activity over the
// required handles, the owning view's disabled state, and dispatch of value changes.
#include <cstdint>
#include <map>

#include "Core/CMemPool.h"
#include "Core/CString.h"

namespace qrv
{

class CError;
class CObject;
class CUIParam;

/// The values of one element as handles and bridges hand them out: value-index order, entries at or
/// beyond the element size 0.0.
struct SUIParamValues
{
    double values[4] = {0.0, 0.0, 0.0, 0.0};

    double& operator[](int32_t i) noexcept { return values[i]; }
    double operator[](int32_t i) const noexcept { return values[i]; }
};

/// One value change as an owner with registrations receives it.
struct SUIParamChange
{
    uint32_t elementOffset = 0;
    uint32_t elementCount = 0;
    CUIParam* uiParam = nullptr;
    uint32_t id = 0;
};

/// A handle an owner expects, by path relative to the owner.
struct SUIParamRegistration
{
    int32_t id = 0;
    bool isRequired = false;
    CString name;
    CUIParam* uiParam = nullptr;
};

/// The disabled state of an owner that is no CViewBasePlacement (views are disabled through their
/// own setDisabled); the mixin looks for either on its own owner.
class CUIParamDisableTarget
{
public:
    virtual ~CUIParamDisableTarget() = default;
    virtual CError* setDisabled(bool disabled) = 0;
};

/// Second base of an owner object (a CObject). Without registrations every handle event goes to the
/// attach / activated / deactivated / changed operations; with registrations, changes arrive by local
/// id and only while every required handle is there and active.
///
/// Threads: main thread only; no locks.
class CUIParamUpdateHandler : public CCheckedObject
{
public:
    CUIParamUpdateHandler() = default;
    ~CUIParamUpdateHandler() override = default;

    virtual void attachUIParam(CUIParam* uiParam);
    virtual void onUIParamActivated(CUIParam* uiParam);
    virtual void onUIParamDeactivated(CUIParam* uiParam);
    virtual CError* onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount);
    virtual CError* onUIParamIdChanged(const SUIParamChange& change);
    virtual CError* onActivityChanged(bool isActive);

    /// Expects a handle at the path (relative to the owner); returns its local id.
    int32_t registerUIParam(const CString& name, bool isRequired);
    CError* performRegisterUIParam(CUIParam* uiParam);
    CError* checkUIParamActivity();
    CError* notifyActivated(CUIParam* uiParam);
    CError* notifyDeactivated(CUIParam* uiParam);
    CError* handleUIParam(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount);

    /// The handle bound to a registration, or null.
    CUIParam* registeredUIParam(int32_t id) const;
    const std::map<int32_t, SUIParamRegistration>& registrations() const noexcept { return m_registrations; }

    bool isActive = false;
    bool isDebug = false;
    bool disableIfAbsent = true;
    bool disableIfInactive = true;
    bool allowAbsent = false;
    bool usesRegistration = false;

private:
    CObject* ownerObject();
    [[gnu::noinline]] CError* handleRegisteredUIParam(CUIParam* uiParam, int32_t elementOffset,
                                                      int32_t elementCount);

    int32_t m_nextLocalId = 0;
    std::map<int32_t, SUIParamRegistration> m_registrations;
};

} // namespace qrv
