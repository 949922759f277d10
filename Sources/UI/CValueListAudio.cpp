/*
 * Computes the items of a value list from the audio client's counts, from parameters held as named
 * children, or from a printf format, according to a mode chosen in init. There the list notes
 * which parameter roles the mode needs, subscribes to client and group selector events and creates
 * the parameter children. Parameter callbacks, attributes and events lead to the inherited
 * updateValues, which calls collectValues here. Items are produced only while all required roles
 * are recorded and every recorded parameter is active. Until the children are initialised, changes
 * are stored without a rebuild.
 */
#include "UI/CValueListAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynList.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/UINumbers.h"

namespace qrv
{

namespace
{

struct SRoleName
{
    UIParamRole role;
    const char* childName;
};

// The child name is the link between a parameter child and its role: createRoleChild names the
// child from this table and attachUIParam looks the name up again. The init method creates no
// child for the group colour role, so that role counts only when a child with this name attaches.
constexpr SRoleName kRoleNames[] = {
    {UIParamRole::Grouping, "ui-param-grouping"},
    {UIParamRole::GroupNames, "ui-param-group-names"},
    {UIParamRole::InChannelNames, "ui-param-in-channel-names"},
    {UIParamRole::InRouting, "ui-param-in-routing"},
    {UIParamRole::MsPairs, "ui-param-ms-pairs"},
    {UIParamRole::Sidechain, "ui-param-sidechain"},
    {UIParamRole::ChannelMute, "ui-param-channel-mute"},
    {UIParamRole::Value, "ui-param-value"},
    {UIParamRole::GroupColor, "ui-param-group-color"},
};

// findText returns the position in this table and init compares it with the mode enumerators, so
// the order here has to follow theirs: "audio-groups" is 1, "audio-param-values" is 9. The routing
// label table below depends on its enumerators in the same way.
const char* const kModes[] = {
    "manual",        "audio-groups", "audio-curgroup",       "audio-channels",   "audio-ins",
    "audio-min-max", "audio-outs",   "audio-routing-labels", "audio-enum-value", "audio-param-values"};

const char* const kRoutingLabelModes[] = {"full",
                                          "active-channels",
                                          "active-channel-names",
                                          "active-in-channel-labels",
                                          "active-groups",
                                          "active-groups-with-channels",
                                          "active-group-per-channel"};

const char* childName(UIParamRole role)
{
    for (const SRoleName& entry : kRoleNames)
        if (entry.role == role) return entry.childName;
    return "";
}

template <size_t N> int32_t findText(const char* const (&table)[N], const CString& text)
{
    for (size_t i = 0; i < N; ++i)
        if (text == table[i]) return int32_t(i);
    return -1;
}

template <CError* (CValueListAudio::*Handler)(CAttrValue&)>
CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CValueListAudio*>(object)->*Handler)(value))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CError* valueListGroupThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = static_cast<CValueListAudio*>(object)->onGroupChange(arguments))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CString number(int64_t value)
{
    return qrvStringFromInt64(value);
}

CString orQuestionMark(const CString& text)
{
    return text.isEmpty() ? CString("?") : text;
}

/// The printf formatting of one real number with a format already checked.
CString formatReal(const CString& format, double value)
{
    const std::string pattern = qrvStringToUtf8(format);
    char buffer[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // At most 127 characters and the terminator are written, so a longer result is cut. A negative
    // return means that the conversion failed and gives an empty text.
    const int written = std::snprintf(buffer, sizeof buffer, pattern.c_str(), value);
#pragma GCC diagnostic pop
    if (written < 0) return CString();
    return CString(buffer);
}

} // namespace

CObject* CValueListAudio::create()
{
    return qrvCreateObject<CValueListAudio>();
}

void CValueListAudio::classSetup(CClassRecord* record)
{
    CValueList::classSetup(record);
    *qrvClassAttrMapGet(record->attrHandlers, CString("routing-label-show-all-groups")) =
        attrThunk<&CValueListAudio::attrRoutingLabelShowAllGroups>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("value-count")) =
        attrThunk<&CValueListAudio::attrValueCount>;
    *qrvClassEventMapGet(record->eventHandlers, CString("group-change")) =
        SEventEntry{nullptr, valueListGroupThunk, 1};
}

// Accepts a format only if it holds exactly one conversion and that one takes a double, because
// formatReal passes a single double and snprintf has undefined behaviour on a mismatch. "%.2f dB"
// and "%5.1f%%" pass; "%d", "%s", "%*f", "%f %f" and a text without a conversion fail.
bool CValueListAudio::isValidRealFormat(const CString& format)
{
    const std::string text = qrvStringToUtf8(format);
    int conversions = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%') continue;
        ++i;
        if (i < text.size() && text[i] == '%') continue;
        while (i < text.size() && std::strchr("-+ #0", text[i]) != nullptr)
            ++i;
        // Two digits at most: a wider field would only be cut at the item's length.
        size_t digits = 0;
        // The loop takes up to three digits so that the test after it can tell two from too many:
        // "%100f" stops with digits at 3 and is rejected.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3)
            ++i, ++digits;
        if (digits > 2) return false;
        if (i < text.size() && text[i] == '.')
        {
            ++i;
            digits = 0;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3)
                ++i, ++digits;
            if (digits > 2) return false;
        }
        if (i < text.size() && text[i] == 'l') ++i;
        if (i >= text.size() || std::strchr("fFeEgGaA", text[i]) == nullptr) return false;
        ++conversions;
    }
    return conversions == 1;
}

bool CValueListAudio::rebuildAllowed() const noexcept
{
    // The first rebuild comes with the list's own second pass, after every child attached.
    return state() >= kObjectChildrenInitialised;
}

CError* CValueListAudio::init()
{
    if (CError* error = CValueList::init()) return QRV_PASS_ERROR(error, getFullName());
    const CString modeText = getAttrString("mode");
    m_mode = findText(kModes, modeText);
    if (m_mode < 0)
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CValueListAudio_init_InvalidMode Invalid value list mode specified: %1",
                         modeText);
    m_hideReserve = getAttrBool("is-hide-reserve");
    m_requiredParams.clear();
    switch (m_mode)
    {
    case kGroups:
    case kChannels:
    case kIns:
    case kOuts:
    case kRoutingLabels:
    {
        m_interfaceClient.attach(this, CString("ui.interface-client"), qrvEmptyString, nullptr,
                                 qrvEmptyString);
        if (m_interfaceClient.find() == nullptr)
            return QRV_ERROR(nullptr, getFullName(),
                             "@qrvstr_CValueListAudio_updateValues_NoInterfaceClient Unable to locate "
                             "interface client.");
        if (m_mode == kGroups)
        {
            m_requiredParams.push_back(UIParamRole::GroupNames);
            if (CError* error = listenToClient("update-group-count")) return error;
        }
        else if (m_mode == kChannels)
        {
            if (CError* error = listenToClient("update-internal-channel-count")) return error;
        }
        else if (m_mode == kIns || m_mode == kOuts)
        {
            if (CError* error = listenToClient("update-io-channel-counts")) return error;
        }
        else
        {
            // All four roles must be recorded before the list shows anything; the pair, sidechain
            // and mute roles created further down are optional.
            m_requiredParams.push_back(UIParamRole::InRouting);
            m_requiredParams.push_back(UIParamRole::GroupNames);
            m_requiredParams.push_back(UIParamRole::InChannelNames);
            m_requiredParams.push_back(UIParamRole::Grouping);
            const CString labelMode = getAttrString("routing-label-mode");
            m_routingLabelMode = findText(kRoutingLabelModes, labelMode);
            if (m_routingLabelMode < 0)
                return QRV_ERROR(nullptr, getFullName(),
                                 "@qrvstr_CValueListAudio_init_InvalidRoutingLabelMode Invalid routing label "
                                 "mode specified: %1",
                                 labelMode);
            // The two group modes do not filter by the current group, so they do without the
            // selector here; buildRoutingLabels binds it later if the current group has to be
            // marked.
            if (m_routingLabelMode != kActiveGroups && m_routingLabelMode != kActiveGroupsWithChannels)
                bindGroupSelector();
            if (CError* error = listenToClient("update-io-channel-counts")) return error;
        }
        break;
    }
    case kCurGroup:
        m_requiredParams.push_back(UIParamRole::GroupNames);
        bindGroupSelector();
        break;
    case kMinMax:
    {
        m_format = getAttrString("format");
        m_maxValue = getAttrDouble("max-value");
        m_minValue = getAttrDouble("min-value");
        const CString formatId = getAttrString("format-id");
        // The values 1 and 2 are handed to the bridge as its format id. With -1 the list's own
        // format is used, or the parameter's text when that format is empty.
        m_formatId = formatId == "knob-circle"                                   ? 1
                     : (formatId == "automation-string" || formatId == "normal") ? 2
                                                                                 : -1;
        // A list with a bridge prints through its parameter; only a format that printf reads must be sound.
        const bool needsFormat = getAttrString("bridge").isEmpty() || !m_format.isEmpty();
        if (needsFormat && !isValidRealFormat(m_format))
            return QRV_ERROR(nullptr, getFullName(),
                             "@qrvstr_CValueListAudio_init_InvalidFormat Invalid value format specified: %1",
                             m_format);
        break;
    }
    case kEnumValue:
    case kParamValues:
        m_requiredParams.push_back(UIParamRole::Value);
        break;
    default:
        break;
    }

    switch (m_mode)
    {
    case kGroups:
    case kCurGroup:
        if (CError* error = createRoleChild(UIParamRole::GroupNames, "ui.group-names-bridge")) return error;
        break;
    case kIns:
        if (CError* error = createRoleChild(UIParamRole::InChannelNames, "ui.in-channel-names-bridge"))
            return error;
        break;
    case kMinMax:
    case kEnumValue:
    case kParamValues:
        // Without a bridge no parameter child is created. The min-max list then prints from its
        // own format, while the two value modes stay inactive unless a child with the role's name
        // attaches in another way.
        if (!getAttrString("bridge").isEmpty())
            if (CError* error = createRoleChild(UIParamRole::Value, nullptr)) return error;
        break;
    case kRoutingLabels:
        if (CError* error = createRoleChild(UIParamRole::InChannelNames, "ui.in-channel-names-bridge"))
            return error;
        if (CError* error = createRoleChild(UIParamRole::GroupNames, "ui.group-names-bridge")) return error;
        if (CError* error = createRoleChild(UIParamRole::Grouping, "ui.grouping-bridge")) return error;
        if (CError* error = createRoleChild(UIParamRole::InRouting, "ui.in-routing-bridge")) return error;
        // The last three children are created only where an object of the bridge's name is found.
        // Though not required, each one holds back the whole list while it is recorded and
        // inactive.
        if (findObject(CString("ui.ms-pairs-bridge")) != nullptr)
            if (CError* error = createRoleChild(UIParamRole::MsPairs, "ui.ms-pairs-bridge")) return error;
        if (findObject(CString("ui.sidechain-bridge")) != nullptr)
            if (CError* error = createRoleChild(UIParamRole::Sidechain, "ui.sidechain-bridge")) return error;
        if (findObject(CString("ui.sidechain-mute-bridge")) != nullptr)
            if (CError* error = createRoleChild(UIParamRole::ChannelMute, "ui.sidechain-mute-bridge"))
                return error;
        break;
    default:
        break;
    }
    // A mode with no required role and no parameter child becomes active through this call, since
    // both loops in it then run over nothing.
    recomputeActive();
    return nullptr;
}

// The client's event arrives as this list's own update-values event, so a change of the counts
// takes the same route as an explicit request.
CError* CValueListAudio::listenToClient(const char* eventName)
{
    m_interfaceClient.listen(CString(eventName), CString("update-values"));
    return nullptr;
}

// With a null bridgeName the child takes over the list's own bridge and group-selector attributes;
// otherwise it gets the given bridge name and no selector.
CError* CValueListAudio::createRoleChild(UIParamRole role, const char* bridgeName)
{
    CAttrMap attributes;
    if (bridgeName != nullptr)
        qrvAttrStore(*qrvAttrMapGet(attributes, "bridge"), CAttrValue::ofString(CString(bridgeName)));
    else
    {
        qrvAttrStore(*qrvAttrMapGet(attributes, "bridge"), CAttrValue::ofString(getAttrString("bridge")));
        qrvAttrStore(*qrvAttrMapGet(attributes, "group-selector"),
                     CAttrValue::ofString(getAttrString("group-selector")));
    }
    CUIParam* child = nullptr;
    if (CError* error = createChild(&child, getAttrString("ui-param-tag"), CString(childName(role)), true,
                                    nullptr, &attributes))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

void CValueListAudio::release()
{
    // A deferred rebuild is withdrawn first, so that the batch end does not come back to a list
    // whose handles and parameters are already cleared.
    if (m_rebuildWaits) qrvParamBatchCancel(this);
    m_rebuildWaits = false;
    m_interfaceClient.clear();
    m_groupSelector.clear();
    m_requiredParams.clear();
    m_uiParams.clear();
    CValueList::release();
}

void CValueListAudio::bindGroupSelector()
{
    m_groupSelector.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("group-selector"));
    m_groupSelector.reportMissing = true;
    m_groupSelector.listen(CString("group-change"), CString("group-change"));
    // The event reports later changes only, so the group in force now is read directly.
    if (CParamGroupSelector* selector = m_groupSelector.find()) m_currentGroup = selector->getGroup();
}

// Records the child under the role that its name stands for, with its activity at that moment; a
// second child of the same name replaces the first. A child with any other name is ignored, and
// its later changes cause no rebuild.
void CValueListAudio::attachUIParam(CUIParam* uiParam)
{
    const CString name = uiParam->getName();
    for (const SRoleName& entry : kRoleNames)
    {
        if (!(name == entry.childName)) continue;
        const bool active = uiParam->checkActive();
        m_uiParams[entry.role] = SRoleRecord{active, uiParam};
        recomputeActive();
        return;
    }
}

// Each required role must be recorded, and every recorded parameter, required or not, must be
// active. One inactive optional parameter is thus enough to leave the list empty at the next
// rebuild.
void CValueListAudio::recomputeActive()
{
    bool active = true;
    for (UIParamRole role : m_requiredParams)
        active = active && m_uiParams.count(role) != 0;
    for (const auto& node : m_uiParams)
        active = active && node.second.active;
    m_isActive = active;
}

void CValueListAudio::onUIParamActivated(CUIParam* uiParam)
{
    qrvFreeError(setUIParamActive(uiParam, true));
}

void CValueListAudio::onUIParamDeactivated(CUIParam* uiParam)
{
    qrvFreeError(setUIParamActive(uiParam, false));
}

// Compares the combined state before and after the change and rebuilds only when it flips. With
// two recorded parameters both inactive, activating the first leaves the state false and does
// nothing; activating the second turns it true and rebuilds. Deactivating either one then turns it
// false, and that rebuild clears the list.
CError* CValueListAudio::setUIParamActive(CUIParam* uiParam, bool active)
{
    for (UIParamRole role : m_requiredParams)
        if (m_uiParams.count(role) == 0)
        {
            m_isActive = false;
            return nullptr;
        }
    bool was = true;
    for (const auto& node : m_uiParams)
        was = was && node.second.active;
    for (auto& node : m_uiParams)
        if (node.second.param == uiParam) node.second.active = active;
    bool now = true;
    for (const auto& node : m_uiParams)
        now = now && node.second.active;
    m_isActive = now;
    if (now == was || !rebuildAllowed()) return nullptr;
    if (CError* error = rebuildForParam()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CValueListAudio::onUIParamChanged(CUIParam* uiParam, int32_t, int32_t)
{
    if (!rebuildAllowed()) return nullptr;
    bool recorded = false;
    for (const auto& node : m_uiParams)
        recorded = recorded || node.second.param == uiParam;
    if (!recorded) return nullptr;
    if (CError* error = rebuildForParam()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

// Returns without rebuilding when a rebuild is already waiting or when qrvParamBatchDefer takes
// the list on; onMessageBatchEnd then does the one rebuild. The flag also tells release whether
// there is a deferral to cancel.
CError* CValueListAudio::rebuildForParam()
{
    // The first sync brings each of a list's parameters in turn: one rebuild shows them all.
    if (m_rebuildWaits) return nullptr;
    if (qrvParamBatchDefer(this))
    {
        m_rebuildWaits = true;
        return nullptr;
    }
    return updateValues();
}

void CValueListAudio::onMessageBatchEnd()
{
    // Cleared before the rebuild, so that a parameter change during it can be deferred anew
    // instead of being dropped as already waiting.
    m_rebuildWaits = false;
    qrvLogAndFreeError(updateValues());
}

CError* CValueListAudio::attrRoutingLabelShowAllGroups(CAttrValue& value)
{
    const bool show = qrvAttrGetBool(value);
    if (show == m_showAllGroups) return nullptr;
    m_showAllGroups = show;
    // It is too early for a rebuild, but the value is stored and the first one will use it.
    if (!rebuildAllowed()) return nullptr;
    if (CError* error = updateValues()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CValueListAudio::attrValueCount(CAttrValue& value)
{
    const int32_t count = qrvAttrGetInt(value);
    if (count == m_valueCount) return nullptr;
    m_valueCount = count;
    if (!rebuildAllowed()) return nullptr;
    if (CError* error = updateValues()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

// An index text that does not parse counts as -1, no group: the current group mode then shows "?",
// and the routing labels that filter by the current group find no channel unless all groups are
// shown.
CError* CValueListAudio::onGroupChange(CAttrMap& arguments)
{
    bool ok = false;
    const int32_t parsed = qrvStringToInt(qrvAttrGetString(*qrvAttrMapGet(arguments, "index")), -1, &ok);
    const int32_t group = ok ? parsed : -1;
    if (group == m_currentGroup) return nullptr;
    m_currentGroup = group;
    if (!rebuildAllowed()) return nullptr;
    if (CError* error = updateValues()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CUIParam* CValueListAudio::activeRole(UIParamRole role) const
{
    auto found = m_uiParams.find(role);
    if (found == m_uiParams.end() || !found->second.active) return nullptr;
    return found->second.param;
}

CString CValueListAudio::nameOf(UIParamRole role, int32_t element)
{
    CString text;
    if (CUIParam* param = activeRole(role)) param->getValueText(element, text, 0, -1, 0);
    return orQuestionMark(text);
}

CError* CValueListAudio::collectValues(CStringList& list)
{
    // The list arrives with the "---" entry and the manual items already in it; an inactive list
    // drops those too and ends up empty.
    if (!m_isActive)
    {
        qrvStringListClear(list);
        return nullptr;
    }
    CAudioInterfaceClient* client = m_interfaceClient.find();
    switch (m_mode)
    {
    case kManual:
        if (!getAttrBool("is-add-manual-items")) collectParagraphs(this, list);
        break;
    case kGroups:
        if (client != nullptr)
            for (uint32_t g = 0; g < client->groupCount(); ++g)
                qrvStringListAdd(list, nameOf(UIParamRole::GroupNames, int32_t(g)));
        break;
    case kCurGroup:
        qrvStringListAdd(list,
                         m_currentGroup < 0 ? CString("?") : nameOf(UIParamRole::GroupNames, m_currentGroup));
        break;
    case kChannels:
        if (client != nullptr)
            for (uint32_t k = 1; k <= client->internalChannelCount(); ++k)
                qrvStringListAdd(list, number(k));
        break;
    case kIns:
        if (client != nullptr)
        {
            // The sidechain inputs are the last s of the n and get brackets: with n = 4 and s = 2,
            // inputs 2 and 3 do. In signed 64-bit values n - s can go below zero without wrapping,
            // so all inputs are bracketed if s exceeds n.
            const int64_t n = client->inChannelCount();
            const int64_t s = client->sidechainChannelCount();
            for (int64_t i = 0; i < n; ++i)
            {
                CString name = nameOf(UIParamRole::InChannelNames, int32_t(i));
                if (i >= n - s) name = qrvStringConcatC(qrvStringConcat(CString("("), name), ")");
                qrvStringListAdd(list, name);
            }
        }
        break;
    case kMinMax:
        collectMinMax(list);
        break;
    case kOuts:
        if (client != nullptr)
            for (uint32_t k = 1; k <= client->outChannelCount(); ++k)
                qrvStringListAdd(list, qrvStringConcat(CString("OUT"), number(k)));
        break;
    case kRoutingLabels:
        if (CError* error = buildRoutingLabels(list)) return QRV_PASS_ERROR(error, getFullName());
        break;
    case kEnumValue:
        collectEnumValues(list);
        break;
    case kParamValues:
        if (CUIParam* p = activeRole(UIParamRole::Value))
        {
            const int32_t count = p->getElementCount(-1);
            for (int32_t i = 0; i < count; ++i)
            {
                CString text;
                p->getValueText(i, text, 1, -1, 0);
                qrvStringListAdd(list, text);
            }
        }
        break;
    default:
        break;
    }
    return nullptr;
}

// Prints m_valueCount labels at evenly spaced positions t from 0 to 1. Five labels between -60 and
// 0 have t = 0, 0.25, 0.5, 0.75 and 1 and read as -60, -45, -30, -15 and 0. The list's own minimum
// and maximum matter only without a parameter; otherwise the parameter or its bridge turns t, or
// the element number k, into text.
void CValueListAudio::collectMinMax(CStringList& list)
{
    CUIParam* p = activeRole(UIParamRole::Value);
    // With a bridge but no format there is nothing to print until the parameter is there.
    if (p == nullptr && m_format.isEmpty()) return;
    for (int32_t k = 0; k < m_valueCount; ++k)
    {
        // A single label sits in the middle, which also avoids a division by 0.
        const double t = m_valueCount == 1 ? 0.5 : double(k) / double(m_valueCount - 1);
        CString text;
        if (p == nullptr)
            text = formatReal(m_format, m_minValue + (m_maxValue - m_minValue) * t);
        else if (m_formatId == -1 && m_format.isEmpty())
            p->getValueText(k, text, 0, -1, 0);
        else if (m_formatId == -1)
            text = formatScaleValue(*p, t);
        else if (p->bridge() != nullptr)
            text = p->bridge()->formatNormValue(0, m_formatId, t);
        qrvStringListAdd(list, text);
    }
}

CString CValueListAudio::formatScaleValue(CUIParam& p, double t) const
{
    // A scale from the parameter's minimum to its maximum: the converter's display value at t (so a
    // logarithmic frequency spaces its labels as the knob turns), printed with the list's format.
    const double display = p.toDisplayValue(0, t);
    // An infinite display value has no useful printf form, so the bridge's own text for this
    // position is used, or an empty text without a bridge.
    if (!std::isfinite(display))
        return p.bridge() != nullptr ? p.bridge()->formatNormValue(0, 0, t) : CString();
    const double span = std::max(std::fabs(p.toDisplayValue(0, 0.0)), std::fabs(p.toDisplayValue(0, 1.0)));
    // The middle of a symmetric range prints as 0, not as -0.
    return formatReal(m_format, std::fabs(display) <= span * 1e-12 ? 0.0 : display);
}

// In index mode the items are the parameter's texts for the elements from enum-min-index to
// enum-max-index. Otherwise the integers between the rounded minimum and maximum are formatted by
// the bridge, with plain numbers as a fallback. A range of a single value gives nothing, and
// kMaxEnumItems bounds the loop for a very wide one.
void CValueListAudio::collectEnumValues(CStringList& list)
{
    CUIParam* p = activeRole(UIParamRole::Value);
    if (p == nullptr) return;
    const bool indexMode = getAttrBool("is-enum-index-mode");
    int64_t lo = 0;
    int64_t hi = 0;
    if (indexMode)
    {
        lo = getAttrInt("enum-min-index");
        hi = getAttrInt("enum-max-index");
    }
    else
    {
        lo = qrvRoundHalfAway(p->getMinValue(0));
        hi = qrvRoundHalfAway(p->getMaxValue(0));
    }
    if (hi == 8388608 || hi <= lo) return;
    const bool addEmpty = getAttrBool("add-empty-value");
    const CString& sep = separator();
    bool fallback = false;
    int32_t visits = 0;
    for (int64_t i = lo; i <= hi && visits < kMaxEnumItems; ++i, ++visits)
    {
        CString text;
        if (indexMode)
        {
            p->getValueText(int32_t(i), text, 0, -1, 0);
            qrvStringListAdd(list, text);
            continue;
        }
        if (!fallback)
        {
            text = p->bridge() != nullptr ? p->bridge()->formatValue(0, 0, double(i)) : CString();
            // A first text of "Reserve" switches to plain numbers. Stepping i back makes the
            // loop's increment return to lo, so that value is visited again and printed as a
            // number; the repeat uses up one of the kMaxEnumItems visits.
            if (i == lo && text == "Reserve")
            {
                fallback = true;
                --i;
                continue;
            }
        }
        else
        {
            // The "---" entry put in by updateValues takes the place of 0.
            if (i == 0 && addEmpty) continue;
            text = number(i);
            // The title is cut at the separator in updateValues: with "|", the item "5|5" gets the
            // title "5" and keeps both halves in its value.
            if (!sep.isEmpty() && addEmpty)
            {
                qrvStringAppend(text, sep);
                qrvStringAppend(text, number(i));
            }
        }
        // This ends the list, so whatever follows the first "Reserve" is dropped too. The fallback
        // above has already dealt with one at lo.
        if (m_hideReserve && text == "Reserve") break;
        qrvStringListAdd(list, text);
    }
}

// Turns the parameters into per-channel tables first. Then it writes one item per channel, or
// walks the channels and writes their labels, or collects the groups on that walk and writes them
// last. Channels are counted from 0 inside and printed from 1, but the per-channel group mode
// prints its groups from 0. The number of channels is the element count of the grouping parameter.
CError* CValueListAudio::buildRoutingLabels(CStringList& list)
{
    CUIParam* grouping = activeRole(UIParamRole::Grouping);
    CUIParam* routing = activeRole(UIParamRole::InRouting);
    if (grouping == nullptr || routing == nullptr) return nullptr;
    CAudioInterfaceClient* client = m_interfaceClient.find();
    const int32_t channels = grouping->getElementCount(-1);
    const int32_t inputs = client != nullptr ? int32_t(client->inChannelCount()) : 0;
    auto plain = [](CUIParam* p, int32_t element) { return p->getValues(element, -1)[0]; };
    const size_t slots = size_t(std::max(channels, 0));

    // 1. Mutes, input names, routed inputs, pairs and sidechains; every value that would index
    //    something outside the internal channels counts as absent.
    std::vector<bool> muted(slots, false);
    if (CUIParam* mute = activeRole(UIParamRole::ChannelMute))
    {
        const int32_t n = std::min(channels, mute->getElementCount(-1));
        for (int32_t c = 0; c < n; ++c)
            muted[size_t(c)] = plain(mute, c) >= 0.5;
    }
    std::vector<CString> inputNames;
    for (int32_t i = 0; i < inputs; ++i)
        inputNames.push_back(nameOf(UIParamRole::InChannelNames, i));
    std::vector<std::vector<int32_t>> routed(slots);
    // Bounded by both counts, so an input number stored in routed has an entry in inputNames.
    const int32_t routes = std::min(inputs, routing->getElementCount(-1));
    for (int32_t i = 0; i < routes; ++i)
    {
        // The value is a channel counted from 1, with 0 for an input that goes nowhere. With three
        // channels, the values 1, 1 and 3 for inputs 0 to 2 give routed[0] = {0, 1} and routed[2]
        // = {2}.
        const int32_t r = qrvRoundHalfAway(plain(routing, i));
        if (r > 0 && r <= channels) routed[size_t(r - 1)].push_back(i);
    }
    std::vector<int32_t> pairOf(slots, -1); // the other channel of a valid pair
    std::vector<bool> isMid(slots, false);
    if (CUIParam* pairs = activeRole(UIParamRole::MsPairs))
    {
        std::vector<std::vector<int32_t>> members(slots);
        const int32_t n = std::min(channels, pairs->getElementCount(-1));
        for (int32_t c = 0; c < n; ++c)
        {
            if (routed[size_t(c)].empty()) continue;
            // The value is a pair number counted from 1. Exactly two routed channels with the same
            // number form a pair, and the lower one is the mid: channels 0 and 3 both at 2 give
            // members[1] = {0, 3} and set isMid[0]. One or three members make no pair.
            const int32_t r = qrvRoundHalfAway(plain(pairs, c));
            if (r > 0 && r <= channels) members[size_t(r - 1)].push_back(c);
        }
        for (const std::vector<int32_t>& m : members)
        {
            if (m.size() != 2) continue;
            pairOf[size_t(m[0])] = m[1];
            pairOf[size_t(m[1])] = m[0];
            isMid[size_t(m[0])] = true;
        }
    }
    std::vector<int32_t> sidechainOf(slots, -1);
    if (CUIParam* sidechain = activeRole(UIParamRole::Sidechain))
    {
        const int32_t n = std::min(channels, sidechain->getElementCount(-1));
        for (int32_t c = 0; c < n; ++c)
        {
            if (routed[size_t(c)].empty()) continue;
            // Unlike the routing and pair values, this one is a channel counted from 0. A channel
            // that names itself has no sidechain.
            const int32_t r = qrvRoundHalfAway(plain(sidechain, c));
            if (r >= 0 && r < channels && r != c) sidechainOf[size_t(c)] = r;
        }
    }
    auto inputText = [&](int32_t c)
    {
        CString text;
        for (size_t k = 0; k < routed[size_t(c)].size(); ++k)
        {
            if (k > 0) qrvStringAppendC(text, "+");
            qrvStringAppend(text, inputNames[size_t(routed[size_t(c)][k])]);
        }
        return text;
    };
    auto groupOf = [&](int32_t c)
    {
        const int32_t g = qrvRoundHalfAway(plain(grouping, c));
        return g >= 0 && g < channels ? g : -1;
    };
    // The test for g >= 0 is needed because m_currentGroup can be -1 and would then match the
    // channels that have no group.
    auto isShownGroup = [&](int32_t g) { return g >= 0 && (g == m_currentGroup || m_showAllGroups); };

    // 2. One item per channel.
    if (m_routingLabelMode == kActiveGroupPerChannel)
    {
        for (int32_t c = 0; c < channels; ++c)
        {
            const int32_t g = groupOf(c);
            const bool shown = !muted[size_t(c)] && isShownGroup(g) && !routed[size_t(c)].empty();
            // A muted, hidden or unrouted channel still gets an item, so the items stay aligned
            // with the channel numbers.
            qrvStringListAdd(list, shown ? number(g) : CString("-1"));
        }
        return nullptr;
    }

    // 3. The channels in order.
    const bool groupModes =
        m_routingLabelMode == kActiveGroups || m_routingLabelMode == kActiveGroupsWithChannels;
    std::map<int32_t, int32_t> groups;
    for (int32_t c = 0; c < channels; ++c)
    {
        if (muted[size_t(c)]) continue;
        const int32_t g = groupOf(c);
        if (groupModes)
        {
            // An unmuted channel enters its group whether routed or not, and emplace leaves a
            // count that is already there alone.
            if (g >= 0) groups.emplace(g, 0);
        }
        else if (!isShownGroup(g))
            continue;
        CString label;
        bool composite = false;
        if (pairOf[size_t(c)] >= 0)
        {
            // Both channels of a pair show the same two inputs, mid first: for L on the mid and R
            // on the side the labels are "m(L & R)" and "s(L & R)".
            const int32_t a = isMid[size_t(c)] ? c : pairOf[size_t(c)];
            const int32_t b = isMid[size_t(c)] ? pairOf[size_t(c)] : c;
            label = CString(isMid[size_t(c)] ? "m(" : "s(");
            qrvStringAppend(label, inputText(a));
            qrvStringAppendC(label, " & ");
            qrvStringAppend(label, inputText(b));
            qrvStringAppendC(label, ")");
        }
        else if (!routed[size_t(c)].empty())
        {
            label = inputText(c);
            composite = routed[size_t(c)].size() >= 2;
        }
        const bool labelled = !label.isEmpty();
        const bool isRouted = !routed[size_t(c)].empty();
        switch (m_routingLabelMode)
        {
        case kActiveChannelNames:
            if (isRouted) qrvStringListAdd(list, inputNames[size_t(routed[size_t(c)][0])]);
            break;
        case kActiveInChannelLabels:
            if (isRouted)
            {
                CString text = inputNames[size_t(routed[size_t(c)][0])];
                qrvStringAppendC(text, ";");
                qrvStringAppend(text, number(c + 1));
                qrvStringListAdd(list, text);
            }
            break;
        case kActiveGroupsWithChannels:
            if (labelled && g >= 0) ++groups[g];
            break;
        case kActiveChannels:
            if (labelled) qrvStringListAdd(list, number(c + 1));
            break;
        case kFull:
            if (labelled)
            {
                // With inputs L and R on channel 0 and its sidechain channel 2 fed by K, the item
                // is "(L+R):sc(K)[SUP]1[/SUP]". A pair label has brackets of its own and is not
                // composite, and a sidechain channel without inputs is left out.
                CString text =
                    composite ? qrvStringConcatC(qrvStringConcat(CString("("), label), ")") : label;
                const int32_t s = sidechainOf[size_t(c)];
                if (s >= 0 && !routed[size_t(s)].empty())
                {
                    qrvStringAppendC(text, ":sc(");
                    qrvStringAppend(text, inputText(s));
                    qrvStringAppendC(text, ")");
                }
                qrvStringAppendC(text, "[SUP]");
                qrvStringAppend(text, number(c + 1));
                qrvStringAppendC(text, "[/SUP]");
                qrvStringListAdd(list, text);
            }
            break;
        default:
            break;
        }
    }
    if (!groupModes) return nullptr;

    // 4. The groups.
    const bool disableCurrent = getAttrBool("routing-label-disable-current");
    // The selector was not bound by init in the group modes, and the current group is needed for
    // the mark below.
    if (disableCurrent && m_groupSelector.find() == nullptr) bindGroupSelector();
    CStringList colorNames;
    CUIParam* groupColor = activeRole(UIParamRole::GroupColor);
    if (groupColor != nullptr)
    {
        CColorSwatch* swatch = nullptr;
        if (CError* error = findObjectByAttr(&swatch, CString("group-color-swatch"), true))
            return QRV_PASS_ERROR(error, getFullName());
        swatch->dropCache(0);
        if (CError* error = swatch->getListItems(0, colorNames)) return QRV_PASS_ERROR(error, getFullName());
    }
    for (const auto& [g, count] : groups)
    {
        // A group whose unmuted channels have no inputs has a count of 0 and appears only in the
        // plain active-groups mode.
        if (m_routingLabelMode == kActiveGroupsWithChannels && count <= 0) continue;
        CString text = nameOf(UIParamRole::GroupNames, g);
        if (groupColor != nullptr)
        {
            // The colour is read per group, with g as the second argument where plain passes -1.
            // An index outside colorNames leaves the name without a colour.
            const int32_t k = qrvRoundHalfAway(groupColor->getValues(0, g)[0]);
            if (k >= 0 && k < colorNames.count())
                text = qrvStringConcat(qrvStringConcatC(*colorNames[k], " "), text);
        }
        // Group 2 with the name "Drums" and the colour text "Red" reads "Red Drums;3"; the mark
        // for the current group is applied to this finished text.
        qrvStringAppendC(text, ";");
        qrvStringAppend(text, number(g + 1));
        if (disableCurrent && g == m_currentGroup) text = qrvMarkUnavailable(text);
        qrvStringListAdd(list, text);
    }
    return nullptr;
}

} // namespace qrv
