#pragma once
// An invisible object that changes other objects according to the values of audio parameters.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/CAttrValue.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Other/CParamInterface.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qrv
{

/// Tag "ui:state-switch". Its "ui:state-data" descendants describe states: a condition ("if") over
/// bridged values, the objects to change ("state-target") with the attribute values named by
/// "state-attrs", and optionally a run-time template ("state-tag") the switch's "target" objects are
/// rebuilt from. Every watched change re-applies the states that hold, or the default state (the
/// union of the states without a condition) when none does; changes dispatched together as one
/// batch of parameter messages re-apply once, when the batch ends. One UI parameter child per
/// bridge named.
///
/// Threads: main thread only, where the tree is built and UI parameter changes arrive.
class CStateSwitch : public CObject, public CUIParamUpdateHandler, public CParamInterfaceBatchListener
{
public:
    ~CStateSwitch() override;
    struct SCondition
    {
        CString bridgeName;
        /// The full name the bridge resolved to; conditions are evaluated by it.
        CString resolvedName;
        int32_t element = 0;
        bool isNegated = false;
        std::vector<int32_t> values;
    };
    struct SCondGroup
    {
        std::vector<SCondition> conds;
    };
    struct SState
    {
        std::vector<SCondGroup> condGroups;
        std::map<std::string, CAttrMap> targetAttrs;
        CString stateTag;
    };

    static CObject* create();

    CError* initChilds() override;

    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    CError* onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount) override;
    void onMessageBatchEnd() override;
    void release() override;

    CError* registerState(CObject* object);
    CError* buildExpression(const CString& text, SState& state);
    CError* bindBridge(const CString& name, CString& resolvedName);
    bool evaluateConditions(SState& state);
    CError* updateStates(bool force);
    CError* applyState(SState& state);
    CError* switchStateTag(const CString& tag);

    CString defaultBridgeName;
    SState defaultState;
    CString currentStateTag;
    std::vector<std::unique_ptr<SState>> states;
    std::vector<std::unique_ptr<CTarget<CObject*>>> targets;
    std::map<std::string, CUIParam*> uiParams;

private:
    /// An update waits for the end of the open batch.
    bool m_updateWaits = false;
};

} // namespace qrv
