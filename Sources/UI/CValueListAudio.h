#pragma once
// The value list whose items come from the audio side: channel groups and channels, routing labels,
// evenly spaced values of a range, an enumerated parameter's texts or a parameter's element texts.
#include <cstdint>
#include <map>
#include <vector>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Other/CParamInterface.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"

namespace qrv
{

class CAudioInterfaceClient;
class CClassRecord;
class CParamGroupSelector;
class CUIParam;

/// The UI parameter children of an audio list, by the child name each bears.
enum class UIParamRole : uint32_t
{
    Grouping,
    GroupNames,
    InChannelNames,
    InRouting,
    MsPairs,
    Sidechain,
    ChannelMute,
    Value,
    GroupColor,
};

/// Tag "ui:value-list". The "mode" attribute picks the source; the list creates the UI parameter
/// children the mode reads, follows the interface client's count events and the group selector's
/// "group-change", and rebuilds (posting "values-changed" only on a change) whenever a source changes.
/// While a required child is missing or any recorded child is inactive the list has no items at all.
///
/// "audio-min-max" with a bridge and a "format" (and no "format-id") prints a scale of the
/// parameter's display values from its minimum to its maximum; with neither it lists element texts.
///
/// Limits: "audio-min-max" prints with a "format" holding exactly one floating-point conversion
/// (flags, width and precision of at most two digits each, "%%" allowed); "audio-enum-value" lists at
/// most kMaxEnumItems indexes. Routing values that name a channel, pair or group outside the internal
/// channels count as unrouted, no pair, no sidechain, no group.
///
/// Threads: main thread only; no locks.
class CValueListAudio : public CValueList, public CUIParamUpdateHandler, public CParamInterfaceBatchListener
{
public:
    enum Mode : int32_t
    {
        kManual,
        kGroups,
        kCurGroup,
        kChannels,
        kIns,
        kMinMax,
        kOuts,
        kRoutingLabels,
        kEnumValue,
        kParamValues,
    };
    enum RoutingLabelMode : int32_t
    {
        kFull,
        kActiveChannels,
        kActiveChannelNames,
        kActiveInChannelLabels,
        kActiveGroups,
        kActiveGroupsWithChannels,
        kActiveGroupPerChannel,
    };
    static constexpr int32_t kMaxEnumItems = 4096;

    struct SRoleRecord
    {
        bool active = false;
        CUIParam* param = nullptr;
    };

    CValueListAudio() = default;
    ~CValueListAudio() override = default;

    CError* init() override;
    void release() override;
    CError* collectValues(CStringList& list) override;

    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    CError* onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount) override;
    void onMessageBatchEnd() override;
    virtual CError* attrRoutingLabelShowAllGroups(CAttrValue& value);
    virtual CError* attrValueCount(CAttrValue& value);
    virtual CError* onGroupChange(CAttrMap& arguments);

    CError* setUIParamActive(CUIParam* uiParam, bool active);
    void bindGroupSelector();
    CError* buildRoutingLabels(CStringList& list);

    /// True when `format` holds exactly one floating-point conversion and nothing else printf reads.
    static bool isValidRealFormat(const CString& format);

    int32_t mode() const noexcept { return m_mode; }
    int32_t currentGroup() const noexcept { return m_currentGroup; }
    bool isListActive() const noexcept { return m_isActive; }
    bool showAllGroups() const noexcept { return m_showAllGroups; }
    const std::map<UIParamRole, SRoleRecord>& uiParams() const noexcept { return m_uiParams; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CUIParam* activeRole(UIParamRole role) const;
    bool rebuildAllowed() const noexcept;
    /// The rebuild a parameter asks: at once, or once at the end of the parameter messages being
    /// dispatched together.
    CError* rebuildForParam();
    void recomputeActive();
    CString nameOf(UIParamRole role, int32_t element);
    CError* createRoleChild(UIParamRole role, const char* bridgeName);
    CError* listenToClient(const char* eventName);
    void collectMinMax(CStringList& list);
    CString formatScaleValue(CUIParam& p, double t) const;
    void collectEnumValues(CStringList& list);

    std::map<UIParamRole, SRoleRecord> m_uiParams;
    int32_t m_currentGroup = -1;
    CString m_format;
    int32_t m_formatId = -1;
    CTarget<CParamGroupSelector*> m_groupSelector;
    CTarget<CAudioInterfaceClient*> m_interfaceClient;
    bool m_isActive = true;
    bool m_rebuildWaits = false;
    bool m_hideReserve = false;
    bool m_showAllGroups = false;
    int32_t m_mode = kManual;
    std::vector<UIParamRole> m_requiredParams;
    int32_t m_routingLabelMode = kFull;
    int32_t m_valueCount = 0;
    double m_minValue = 0.0;
    double m_maxValue = 0.0;
};

} // namespace qrv
