#pragma once
// Copies one channel group into the shown one, or resets the shown group, over a list of parameter
// bridges, as one undo entry.
#include <cstdint>
#include <vector>

#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace qrv
{

class CAudioInterfaceClient;
class CClassRecord;
class CParamBridge;
class CParamGroupSelector;

/// Tag "ui:param-group-controller". Attributes "interface-client", "group-selector", "title"; children
/// with "bridge" (a bridge path resolved from the child) or "object" (another controller whose links
/// are copied). Answers "copy-group-from" ("text"), "reset-group" and "group-change" (ignored).
/// While the selector shows no group, copy and reset do nothing.
///
/// Threads: main thread only.
class CParamGroupController : public CObject
{
public:
    /// One link: the bridge's full name, resolved from the declaring child when the list was built.
    struct SBridgeLink
    {
        CString fullName;
    };

    CParamGroupController() = default;
    ~CParamGroupController() override;

    CError* initChilds() override;
    void release() override;

    virtual CError* onCopyGroupFrom(CAttrMap& arguments);
    virtual CError* onGroupChange(CAttrMap& arguments);
    virtual CError* onResetGroup();

    const std::vector<SBridgeLink>& bridgeLinks() const noexcept { return m_bridgeLinks; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CParamBridge* resolve(const SBridgeLink& link);

    std::vector<SBridgeLink> m_bridgeLinks;
    CTarget<CParamGroupSelector*> m_groupSelector;
    CTarget<CAudioInterfaceClient*> m_interfaceClient;
};

} // namespace qrv
