#pragma once
// The channel-group chooser: keeps the parameter group selector, a control array that shows the group
// as an item of the active-group list, and its own hint naming the group's channels in step.
#include <cstdint>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qrv
{

class CClassRecord;
class CParamGroupSelector;
class CValueList;

/// Tag "ui:selector-group-minimal2". Attributes "audio-channel-list", "audio-group-list",
/// "group-selector" (links, reported when missing), "value-selector" (the control array, required)
/// and "hint" (a template in which "%s" stands for the channel names). A choice from the control
/// array's popup sets the group selector; a change of the group from elsewhere is only shown. The
/// last (group, item) pair sent to the control array suppresses repeats, so the array's echo of an
/// internal "popup-result" ends at once. Item texts name their group by the number after the last
/// ';', counted from 1. With its group list or group selector missing it does nothing beyond the
/// link's report.
///
/// Threads: main thread only; no locks.
class CSelectorGroupMinimal : public CView
{
public:
    CSelectorGroupMinimal() = default;
    ~CSelectorGroupMinimal() override = default;

    CError* initChilds() override;
    void release() override;
    CError* onPopupResult(CAttrMap& arguments) override;

    virtual CError* onUpdate();
    virtual CError* onUpdateHint();

    /// Shows group g in the control array; with apply set also makes it the current group.
    CError* selectGroup(int32_t group, bool apply);

    int32_t lastGroup() const noexcept { return m_lastGroup; }
    int32_t lastItem() const noexcept { return m_lastItem; }
    const CString& hintTemplate() const noexcept { return m_hintTemplate; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CError* wrapError(CError* error, int32_t line);

    CTarget<CValueList*> m_channelList;
    CTarget<CValueList*> m_groupList;
    CString m_hintTemplate;
    int32_t m_lastGroup = -1;
    int32_t m_lastItem = -1;
    CTarget<CParamGroupSelector*> m_groupSelector;
};

/// The template with every "%s" replaced by names, left to right; inserted names are not searched.
CString qrvReplaceEachPercentS(const CString& text, const CString& names);

} // namespace qrv
