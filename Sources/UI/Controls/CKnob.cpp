/*
 * Turns presses, drags, wheel steps and typed adjustments on a knob into calls on its controller
 * or direct writes to its UI parameter. A press chooses a relative or a radial drag by its
 * distance from the centre, and beginDrag stores the start values. Each move drives the
 * controller, then carries the resulting difference to other groups and to linked knobs, until
 * endDrag closes the gesture. m_dragMode holds the state: 0 idle, 1 relative, 2 radial. Linked
 * knobs go through the same beginDrag and endDrag, but take their movement from the leading knob
 * through applyStartDelta.
 */
#include "UI/Controls/CKnob.h"

#include <cfloat>
#include <cmath>
#include <numbers>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/CArray.h"
#include "Core/MathHelpers.h"
#include "UI/CColorSwatch.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CommandArgs.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"

namespace qrv
{

namespace
{

const char* const kKnobSource = "UI/Controls/CKnob";

// A free function, because the thunks below have only a CObject to work with; wrapError forwards
// here so both routes label errors the same way.
CError* wrapFor(CObject* object, CError* error, int32_t line)
{
    return qrvMakeError(error, kKnobSource, line, object->getFullName(), qrvEmptyString);
}

CError* attrElementThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = static_cast<CKnob*>(object)->attrElement(value))
        return wrapFor(object, error, __LINE__);
    return nullptr;
}

CError* adjustValueThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = static_cast<CKnob*>(object)->onAdjustValue(arguments))
        return wrapFor(object, error, __LINE__);
    return nullptr;
}

CError* labelValuesThunk(CObject* object)
{
    if (CError* error = static_cast<CKnob*>(object)->onKnobLabelValuesChange())
        return wrapFor(object, error, __LINE__);
    return nullptr;
}

CError* readoutEnterThunk(CObject* object)
{
    if (CError* error = static_cast<CKnob*>(object)->onReadoutEnter())
        return wrapFor(object, error, __LINE__);
    return nullptr;
}

CError* readoutExitThunk(CObject* object)
{
    if (CError* error = static_cast<CKnob*>(object)->onReadoutExit()) return wrapFor(object, error, __LINE__);
    return nullptr;
}

CError* windowRenderThunk(CObject* object)
{
    return static_cast<CKnob*>(object)->onWindowRender();
}

/// A decimal number with '.' or ',' as separator, optional sign and exponent; false for anything else.
bool parseDelta(const std::string& text, double& out)
{
    // Both separators become '.', so a comma is never a thousands mark: "1,000" reads as 1, and
    // "1.000,5" fails because a second point is left over.
    std::string s = text;
    for (char& c : s)
        if (c == ',') c = '.';
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    size_t end = s.size();
    while (end > i && (s[end - 1] == ' ' || s[end - 1] == '\t'))
        --end;
    if (i == end) return false;
    const std::string body = s.substr(i, end - i);
    size_t p = 0;
    if (p < body.size() && (body[p] == '+' || body[p] == '-')) ++p;
    size_t digits = 0;
    while (p < body.size() && std::isdigit(static_cast<unsigned char>(body[p])))
        ++p, ++digits;
    if (p < body.size() && body[p] == '.')
    {
        ++p;
        while (p < body.size() && std::isdigit(static_cast<unsigned char>(body[p])))
            ++p, ++digits;
    }
    // One digit on either side of the point is enough: ".5" and "5." pass, while "." and "+" fail
    // here.
    if (digits == 0) return false;
    if (p < body.size() && (body[p] == 'e' || body[p] == 'E'))
    {
        ++p;
        if (p < body.size() && (body[p] == '+' || body[p] == '-')) ++p;
        size_t exponent = 0;
        while (p < body.size() && std::isdigit(static_cast<unsigned char>(body[p])))
            ++p, ++exponent;
        if (exponent == 0) return false;
    }
    // The whole body must have been consumed. This turns away trailing units and hex such as
    // "0x10", where scanning stops at the 'x'.
    if (p != body.size()) return false;
    out = std::strtod(body.c_str(), nullptr);
    // An exponent too large for a double, as in "1e999", gives infinity and is refused. The output
    // has been written by then, so callers must use it only when the result is true.
    return std::isfinite(out);
}

} // namespace

CKnob::CKnob()
{
    m_pointerRamp.opacity = 1.0;
}

CKnob::~CKnob()
{
    m_multiChangeDisplay.clear();
    // The link targets are allocated in resolveLinkedKnobs and owned by this knob; the knobs they
    // point at are not.
    for (auto it = m_linkedKnobs.rbegin(); it != m_linkedKnobs.rend(); ++it)
        delete *it;
    m_linkedKnobs.clear();
}

CObject* CKnob::create()
{
    return qrvCreateView<CKnob>();
}

void CKnob::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    qrvClassSetAttr(record, "element", attrElementThunk);
    qrvClassSetEventArgs(record, "adjust-value", adjustValueThunk);
    qrvClassSetEvent(record, "knob-label-values-change", labelValuesThunk);
    qrvClassSetEvent(record, "readout-enter", readoutEnterThunk);
    qrvClassSetEvent(record, "readout-exit", readoutExitThunk);
    qrvClassSetEvent(record, "window-render", windowRenderThunk);
}

CError* CKnob::wrapError(CError* error, int32_t line)
{
    return wrapFor(this, error, line);
}

bool CKnob::isDisabledChain() const
{
    // Starts at the knob itself, so a disabled knob or a disabled ancestor at any depth blocks the
    // gestures.
    for (const CViewBasePlacement* view = this; view != nullptr; view = view->parentView())
        if (view->disabled()) return true;
    return false;
}

bool CKnob::holdsActiveParam()
{
    return m_uiParam != nullptr && m_uiParam->checkActive();
}

// ---- Lifecycle ------------------------------------------------------------------------------------

CError* CKnob::init()
{
    if (CError* error = CView::init()) return wrapError(error, __LINE__);
    m_colorSwatch.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("color-swatch"));
    m_colorSwatch.reportMissing = true;
    m_globalSettings.attach(this, CString("ui.global-settings"), qrvEmptyString, nullptr, qrvEmptyString);
    m_globalSettings.reportMissing = true;
    m_readoutEntered = 0;
    m_dragInverted = 0;
    m_linkedActive = 0;
    m_linkInversed = getAttrBool("is-link-inversed") ? 1 : 0;
    m_labelsWanted = getAttrBool("is-knob-labels") ? 1 : 0;
    m_centerX = getAttrDouble("center-x");
    m_centerY = getAttrDouble("center-y");
    m_zoneStart = getAttrDouble("zone-start");
    m_zoneEnd = getAttrDouble("zone-end");
    m_innerRadius = getAttrDouble("inner-radius");
    m_outerRadius = getAttrDouble("outer-radius");
    m_colorIndex = getAttrInt("color-index");
    m_element = getAttrInt("element");
    m_labelMin.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("knob-path-label-min"));
    m_labelMax.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("knob-path-label-max"));
    m_labelValues.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("knob-path-label-values"));
    // Later label changes reach onKnobLabelValuesChange through the event bound in classSetup. The
    // direct call below covers the state at start, before any change has been signalled.
    m_labelValues.listen(CString("values-changed"), CString("knob-label-values-change"));
    if (CError* error = onKnobLabelValuesChange()) return wrapError(error, __LINE__);
    m_usePointerColor = getAttrBool("is-use-knob-pointer-color") ? 1 : 0;
    setupColorSlots();
    return nullptr;
}

CError* CKnob::initChilds()
{
    if (CError* error = CView::initChilds()) return wrapError(error, __LINE__);
    if (CError* error = findObjectChecked<CUIParamController>(&m_controller, CString(".ui-param-controller")))
        return wrapError(error, __LINE__);
    m_multiChangeDisplay.attach(this, qrvEmptyString, qrvEmptyString, nullptr,
                                CString("multichange-display"));
    if (CError* error = updateElementDisabled()) return wrapError(error, __LINE__);
    return nullptr;
}

// ---- UI parameter, element and value ----------------------------------------------------------------

void CKnob::attachUIParam(CUIParam* uiParam)
{
    // Only the parameter named "ui-param" becomes the knob's value source; others attached to this
    // view are ignored. The callbacks below compare against this pointer for the same reason.
    if (uiParam != nullptr && uiParam->getName() == "ui-param") m_uiParam = uiParam;
}

void CKnob::onUIParamActivated(CUIParam* uiParam)
{
    if (uiParam != m_uiParam || uiParam == nullptr) return;
    if (CError* error = updateElementDisabled()) qrvLogAndFreeError(error);
}

void CKnob::onUIParamDeactivated(CUIParam* uiParam)
{
    if (uiParam != m_uiParam || uiParam == nullptr) return;
    if (CError* error = updateElementDisabled()) qrvLogAndFreeError(error);
}

CError* CKnob::onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount)
{
    if (m_element < 0 || uiParam == nullptr || uiParam != m_uiParam) return nullptr;
    // A count of 0 or less means no range is given and the value is re-read; attrElement and
    // endDrag use that to force a refresh. Otherwise the range is half open: offset 4 with count 2
    // covers elements 4 and 5.
    if (elementCount > 0 && !(elementOffset <= m_element && m_element < elementOffset + elementCount))
        return nullptr;
    const double v = uiParam->getNormValues(m_element, -1)[0];
    // Repaints only on a real difference, so repeated notifications with the same value cost no
    // drawing.
    if (differs(v, m_value))
    {
        m_value = v;
        invalidate();
    }
    return nullptr;
}

CError* CKnob::attrElement(CAttrValue& value)
{
    const int32_t element = qrvAttrGetInt(value);
    if (element == m_element) return nullptr;
    m_element = element;
    // The disabled state is settled first, then the value is read again, because the new element
    // has its own value. With a negative element the second call returns at once and m_value keeps
    // its last content.
    if (CError* error = updateElementDisabled()) return wrapError(error, __LINE__);
    if (CError* error = onUIParamChanged(m_uiParam, 0, 0)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CKnob::updateElementDisabled()
{
    // A knob with a valid element but no parameter yet counts as enabled; only an attached,
    // inactive parameter or a negative element disables it.
    const bool disabled = m_element < 0 || (m_uiParam != nullptr && !m_uiParam->checkActive());
    if (CError* error = CViewBasePlacement::setDisabled(disabled)) return wrapError(error, __LINE__);
    return nullptr;
}

// ---- Value sets -----------------------------------------------------------------------------------

void CKnob::collectValues(SKnobValueSet& set, bool currentGroupOnly)
{
    // Cleared before the early returns, so a caller that gets nothing sees an empty set and not
    // the values of an earlier gesture.
    set.clear();
    if (m_uiParam == nullptr || m_element < 0) return;
    CParamGroupSelector* selector = m_uiParam->groupSelector();
    if (selector == nullptr || !m_uiParam->checkActive()) return;
    if (!currentGroupOnly)
    {
        CParamBridge* bridge = nullptr;
        if (CError* error =
                findObjectByAttr<CParamBridge>(&bridge, CString("show-all-channels-bridge"), false))
        {
            qrvLogAndFreeError(error);
            bridge = nullptr;
        }
        SUIParamValues all;
        // All active groups are collected only if the bridge is found, its read does not fail with
        // a negative result, and its value is at least 0.5. In any other case the code falls
        // through to the current group alone.
        if (bridge != nullptr && bridge->getValues(0, 0, all) >= 0 && all[0] >= 0.5)
        {
            std::vector<uint32_t> groups;
            selector->getActiveGroups(groups);
            for (uint32_t g : groups)
            {
                const int32_t group = int32_t(g);
                // groupsToOpen holds each group once, while groupOfValue and values grow together
                // on each pass, so index i in one always belongs to index i in the other.
                bool present = false;
                for (int32_t known : set.groupsToOpen)
                    present = present || known == group;
                if (!present) set.groupsToOpen.push_back(group);
                set.groupOfValue.push_back(group);
                set.values.push_back(
                    m_uiParam->toDisplayValue(0, m_uiParam->getNormValues(m_element, group)[0]));
            }
            return;
        }
    }
    // The single-group case leaves groupsToOpen empty, which applyValues passes on as a null list.
    set.groupOfValue.push_back(selector->getGroup());
    set.values.push_back(m_uiParam->toDisplayValue(0, m_uiParam->getNormValues(m_element, -1)[0]));
}

CError* CKnob::applyValues(const SKnobValueSet& set, bool changeOpen)
{
    if (m_uiParam == nullptr || m_element < 0 || !m_uiParam->checkActive()) return nullptr;
    // Opening and ending the change bracket all the writes. The loop has no early exit; one added
    // there would leave the change open.
    if (!changeOpen)
        m_uiParam->openChangeGroup(0, -1, set.groupsToOpen.empty() ? nullptr : &set.groupsToOpen, false);
    for (size_t i = 0; i < set.values.size(); ++i)
    {
        SUIParamValues values;
        // The set holds display values, so each one is converted back before it is written as a
        // normalized value.
        values[0] = m_uiParam->fromDisplayValue(0, set.values[i]);
        m_uiParam->setNormValues(m_element, set.groupOfValue[i], values);
    }
    if (!changeOpen) m_uiParam->endChange(false);
    return nullptr;
}

// ---- Gestures -------------------------------------------------------------------------------------

double CKnob::radialValue(double x, double y) const
{
    // Maps the direction to 0..1: the +x direction gives 0.5, and the -x direction is the seam
    // where 1 meets 0. beginDrag uses this only when the zone crosses that seam, with its start
    // above its end.
    const double a = std::atan2(y - m_centerPxY, x - m_centerPxX) / (2.0 * std::numbers::pi) + 0.5;
    const double zs = m_zoneStart;
    const double ze = m_zoneEnd;
    const double span = ze + 1.0 - zs;
    // Inside the gap the value snaps to the nearer end. With start 0.75 and end 0.25 the middle is
    // 0.5, so 0.6 gives 0 and 0.4 gives 1.
    if (ze < a && a < zs) return a > (zs + ze) / 2.0 ? 0.0 : 1.0;
    // Angles past the seam are lifted by one turn to continue the scale. With start 0.75 and end
    // 0.25 the span is 0.5: an angle of 0.75 gives 0, 0 gives 0.5, and 0.25 gives 1.
    if (a <= ze) return (a + 1.0 - zs) / span;
    return (a - zs) / span;
}

CError* CKnob::pressCommon(CAttrMap& arguments, bool rightButton)
{
    if (isDisabledChain()) return nullptr;
    const double x = argDouble(arguments, "x");
    const double y = argDouble(arguments, "y");
    const bool doubleClick = argBool(arguments, "is-double-click");
    const bool ctrl = argBool(arguments, "is-ctrl");
    const bool fromMeter = argBool(arguments, "is-from-level-meter");
    const bool meterVertical = argBool(arguments, "is-level-meter-vertical");
    // Kept for the whole gesture, because onMouseMove decides the sign of linked movement from the
    // key's state at the press, not from its present state.
    m_ctrlAtPress = ctrl ? 1 : 0;
    bool allGroups = argBool(arguments, "is-alt");
    // Alt asks for all groups, which is dropped when the bridge reports a single group.
    if (allGroups && holdsActiveParam() && m_uiParam->bridge() != nullptr)
        allGroups = !m_uiParam->bridge()->isSingleGroup();
    const double dx = x - m_centerPxX;
    const double dy = y - m_centerPxY;
    const double d2 = dx * dx + dy * dy;
    const bool linked = rightButton || ctrl;
    // Strict on both circles: the inner circle belongs to the ring, the outer one to nothing.
    if (m_innerRadiusPx * m_innerRadiusPx > d2 || fromMeter)
    {
        beginDrag(true, x, y, doubleClick, allGroups, nullptr, fromMeter, meterVertical);
        setLinkedDrag(linked, x, y, doubleClick, allGroups);
    }
    else if (m_outerRadiusPx * m_outerRadiusPx > d2)
    {
        beginDrag(false, x, y, doubleClick, allGroups, nullptr, false, meterVertical);
        setLinkedDrag(linked, x, y, doubleClick, allGroups);
    }
    // Runs for every press on an enabled knob, even one outside both circles; without the
    // all-groups request it hides the display.
    if (CError* error = showMultiChangeDisplay(allGroups)) return wrapError(error, __LINE__);
    if (CError* error = updateMultiChangeDisplay()) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CKnob::onMousePress(CAttrMap& arguments)
{
    return pressCommon(arguments, false);
}

CError* CKnob::onMousePressR(CAttrMap& arguments)
{
    return pressCommon(arguments, true);
}

void CKnob::beginDrag(bool relative, double x, double y, bool doubleClick, bool allGroups, CKnob* leader,
                      bool fromMeter, bool meterVertical)
{
    (void)allGroups;
    // A linked knob is started by its leader and skips the disabled check; only a knob pressed
    // directly is tested.
    if (leader == nullptr && isDisabledChain()) return;
    if (m_element < 0 || m_controller == nullptr) return;
    if (doubleClick)
        m_controller->resetToDefault(m_element, 1);
    else
    {
        // These values are the baseline for getStartDelta and applyStartDelta, so they are taken
        // before the controller can change anything.
        collectValues(m_startValues, false);
        // Taken for both modes, so the end of a radial gesture shifts the anchor by nothing stale.
        getWindowPosition(m_dragOriginX, m_dragOriginY);
        CGlobalSettings* settings = m_globalSettings.find();
        // The radial scale needs its range to pass through the leftward direction (start above end);
        // other zones give a relative drag, as with the radial mode off.
        if (!relative && settings != nullptr && settings->isRadialKnobMode && m_zoneStart > m_zoneEnd)
        {
            m_dragMode = 2;
            m_controller->beginDrag(2, m_element, 1, nullptr, fromMeter, meterVertical);
            m_controller->setAbsoluteValue(radialValue(x, y));
        }
        else
        {
            m_dragMode = 1;
            // A linked knob hands over its leader's controller, while a knob dragged by itself
            // passes null.
            m_controller->beginDrag(1, m_element, 1, leader != nullptr ? leader->m_controller : nullptr,
                                    fromMeter, meterVertical);
        }
    }
    m_linkedActive = 0;
    m_dragInverted = 0;
    // Links are created on demand, and setLinkedDrag only walks the existing ones, so this has to
    // run before pressCommon calls it.
    resolveLinkedKnobs();
}

CError* CKnob::onMouseMove(CAttrMap& arguments)
{
    if (isDisabledChain()) return nullptr;
    const double x = argDouble(arguments, "x");
    const double y = argDouble(arguments, "y");
    const bool fromMeter = argBool(arguments, "is-from-level-meter");
    const double dx = x - m_centerPxX;
    const double dy = y - m_centerPxY;
    // A running drag keeps the hover state even when the pointer leaves the outer circle, and
    // input from the level meter counts as hovering wherever it is.
    const bool hover = m_dragMode != 0 || fromMeter || dx * dx + dy * dy < m_outerRadiusPx * m_outerRadiusPx;
    if ((hover ? 1 : 0) != m_hover)
    {
        m_hover = hover ? 1 : 0;
        invalidate();
        updateHoverGlow();
        if (CError* error = updateLabels()) return wrapError(error, __LINE__);
    }
    if (m_dragMode == 0 || m_controller == nullptr) return nullptr;

    const int32_t button = argInt(arguments, "button");
    const bool right = button == 'R';
    const bool ctrl = right || argBool(arguments, "is-ctrl");
    const bool multi = m_controller->isMultiGroup();
    // Only a right-button drag can move linked knobs the opposite way. Without "is-link-inversed"
    // it needs Ctrl held at the press; with it, Ctrl at the press turns the inversion off again.
    const bool negate = right && (m_ctrlAtPress != m_linkInversed);
    const bool inverse = argBool(arguments, "is-level-meter-inverse");
    // Applies to meter drags only: a vertical meter inverts when flagged inverse, a horizontal one
    // when not flagged.
    const bool invert = fromMeter && (argBool(arguments, "is-level-meter-vertical") ? inverse : !inverse);
    // When the direction flips, running links are ended and restarted, which also takes new start
    // values. Later differences are then measured from the flip and not from the press.
    if ((invert ? 1 : 0) != m_dragInverted)
    {
        if (m_linkedActive != 0)
        {
            for (CKnob* knob : linkedKnobs())
                knob->endDrag();
            m_linkedActive = 0;
        }
        setLinkedDrag(true, x, y, false, multi);
        m_dragInverted = invert ? 1 : 0;
    }
    // Ctrl can be pressed or let go in the middle of a drag. The call acts only on a change of
    // state, so making it on every move is harmless.
    setLinkedDrag(ctrl, x, y, false, multi);
    // Fetched once after the link state is settled, so the loops below all work on the same knobs.
    const std::vector<CKnob*> linked = linkedKnobs();
    for (CKnob* knob : linked)
    {
        CMultiChangeDisplay* display = m_multiChangeDisplay.find();
        if (display == nullptr) break;
        if (CError* error = knob->showMultiChangeDisplay(display->isShown() && m_linkedActive != 0))
            return wrapError(error, __LINE__);
    }
    if (m_dragMode == 1)
    {
        // Shift gives fine movement, and so does holding the other mouse button along with the one
        // that drags.
        const bool fine = argBool(arguments, "is-shift") ||
                          (button == 'L' && argBool(arguments, "is-button-r")) ||
                          (right && argBool(arguments, "is-button-l"));
        m_controller->dragTo(fine, invert, m_linkedActive == 0);
    }
    else if (m_dragMode == 2)
        m_controller->setAbsoluteValue(radialValue(x, y));

    // Measured after the controller has moved the value, so the difference is what really changed
    // and not what the pointer asked for.
    double delta = getStartDelta();
    if (multi) applyStartDelta(delta);
    if (m_linkedActive != 0 && !linked.empty())
    {
        // Negated only after this knob's own groups have been written, so the inversion affects
        // linked knobs alone.
        if (negate) delta = -delta;
        for (CKnob* knob : linked)
        {
            m_controller->addToChange(knob->m_uiParam);
            knob->applyStartDelta(delta);
        }
    }
    if (CError* error = updateMultiChangeDisplay()) return wrapError(error, __LINE__);
    for (CKnob* knob : linked)
        if (CError* error = knob->updateMultiChangeDisplay()) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CKnob::onMouseRelease(CAttrMap&)
{
    if (isDisabledChain()) return nullptr;
    // The gesture is closed first; the displays of this knob and of its links are hidden
    // afterwards, whether or not a linked drag was active.
    endDrag();
    if (CError* error = showMultiChangeDisplay(false)) return wrapError(error, __LINE__);
    for (CKnob* knob : linkedKnobs())
        if (CError* error = knob->showMultiChangeDisplay(false)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CKnob::onMouseReleaseR(CAttrMap& arguments)
{
    if (isDisabledChain()) return nullptr;
    if (CError* error = onMouseRelease(arguments)) return wrapError(error, __LINE__);
    return nullptr;
}

void CKnob::endDrag()
{
    // Back to idle before anything else, so moves that follow no longer drive the controller.
    m_dragMode = 0;
    if (m_controller != nullptr)
    {
        // If the view's y went from 400 to 380 during the drag, the anchor moves by -20 as well.
        // The shift has to be made before the controller ends the drag.
        double x = 0.0, y = 0.0;
        getWindowPosition(x, y);
        // The view may have moved under the pointer during the gesture (scrolling).
        m_controller->dragInfo().anchorX += x - m_dragOriginX;
        m_controller->dragInfo().anchorY += y - m_dragOriginY;
        m_controller->endDrag();
    }
    // Reads the final value once more for this knob's element, with a count of 0 so no range
    // filter applies.
    if (CError* error = onUIParamChanged(m_uiParam, 0, 0)) qrvLogAndFreeError(error);
    if (m_linkedActive != 0)
    {
        // beginDrag cleared the linked state of each follower, so two knobs that name each other
        // do not call back and forth here.
        for (CKnob* knob : linkedKnobs())
            knob->endDrag();
        m_linkedActive = 0;
        m_dragInverted = 0;
    }
}

CError* CKnob::onMouseWheel(CAttrMap& arguments)
{
    if (isDisabledChain() || m_element < 0 || m_controller == nullptr) return nullptr;
    const bool fine = argBool(arguments, "is-shift");
    const double delta = argDouble(arguments, "delta");
    m_controller->applyWheel(m_element, 1, fine, delta);
    // The wheel can come without a preceding press, so the links may not exist yet.
    resolveLinkedKnobs();
    if (argBool(arguments, "is-ctrl"))
        for (CKnob* knob : linkedKnobs())
            if (knob->m_controller != nullptr)
                knob->m_controller->applyWheel(knob->m_element, 1, fine, delta);
    return nullptr;
}

CError* CKnob::onAdjustValue(CAttrMap& arguments)
{
    if (isDisabledChain() || !holdsActiveParam()) return nullptr;
    CAttrValue* value = qrvAttrMapFind(arguments, "delta");
    if (value == nullptr) return nullptr;
    double delta = 0.0;
    if (!parseDelta(qrvStringToUtf8(qrvAttrGetString(*value)), delta)) return nullptr;
    // False only for a zero delta, since parseDelta has already refused infinities; a zero would
    // open a change for nothing.
    if (!(std::fabs(delta) > std::fabs(delta) * DBL_EPSILON)) return nullptr;
    SKnobValueSet set;
    collectValues(set, false);
    // The delta is subtracted in display units: "1,5" on a value of 10 gives 8.5. With all
    // channels shown, each active group moves by the same amount.
    for (double& v : set.values)
        v -= delta;
    if (CError* error = applyValues(set, false)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CKnob::onMouseEnter()
{
    if (!isDisabledChain())
    {
        resolveLinkedKnobs();
        return nullptr;
    }
    // Reached only when the knob or an ancestor is disabled: a highlight left from before is
    // removed, because onMouseMove returns early and would not clear it.
    if (m_hover != 0)
    {
        m_hover = 0;
        updateHoverGlow();
        if (CError* error = updateLabels()) return wrapError(error, __LINE__);
    }
    return nullptr;
}

CError* CKnob::onMouseExit()
{
    if (m_hover != 0)
    {
        m_hover = 0;
        updateHoverGlow();
    }
    if (CError* error = updateLabels()) return wrapError(error, __LINE__);
    if (!isDisabledChain()) resolveLinkedKnobs();
    return nullptr;
}

// ---- Linked knobs ---------------------------------------------------------------------------------

void CKnob::resolveLinkedKnobs()
{
    // Built once and then kept, so a later change to "linked-knob" has no effect after the first
    // link exists.
    if (!m_linkedKnobs.empty()) return;
    const CString& text = getAttrString("linked-knob");
    if (text.isEmpty()) return;
    CStringList parts;
    qrvStringSplit(text, parts, ' ', false, false);
    // Names are resolved from the parent, so siblings can be listed by short name: "a b" looks up
    // "a.knob-base" and "b.knob-base" there.
    CObject* owner = parent() != nullptr ? parent() : this;
    for (int32_t i = 0; i < parts.count(); ++i)
    {
        const CString full = owner->resolveName(qrvStringConcat(*parts[i], CString(".knob-base")));
        // A list shared by several knobs may contain this one; linking to itself would make
        // beginDrag and endDrag call themselves.
        if (full == getFullName()) continue;
        auto* link = new CTarget<CKnob*>();
        link->attach(this, full, qrvEmptyString, nullptr, qrvEmptyString);
        link->reportMissing = true;
        m_linkedKnobs.push_back(link);
    }
}

std::vector<CKnob*> CKnob::linkedKnobs()
{
    // Looked up afresh on each call, and targets that are not found are left out, so the result
    // can be shorter than the "linked-knob" list.
    std::vector<CKnob*> out;
    for (CTarget<CKnob*>* link : m_linkedKnobs)
        if (CKnob* knob = link->find()) out.push_back(knob);
    return out;
}

void CKnob::setLinkedDrag(bool on, double x, double y, bool doubleClick, bool allGroups)
{
    // Acts on changes only. A second start would reset the followers' baselines, and a second end
    // would close drags that are not open.
    if (on && m_linkedActive == 0)
    {
        m_linkedActive = 1;
        // Links can be switched on in mid-drag, so the baseline is taken again here; followers
        // then move only by what changes from now on. m_dragMode must already be set, as it
        // decides which kind of drag they start.
        collectValues(m_startValues, false);
        for (CKnob* knob : linkedKnobs())
            knob->beginDrag(m_dragMode == 1, x, y, doubleClick, allGroups, this, false, false);
    }
    else if (!on && m_linkedActive != 0)
    {
        for (CKnob* knob : linkedKnobs())
            knob->endDrag();
        m_linkedActive = 0;
    }
}

double CKnob::getStartDelta()
{
    if (!holdsActiveParam() || m_uiParam->groupSelector() == nullptr) return 0.0;
    SKnobValueSet current;
    collectValues(current, false);
    const int32_t group = m_uiParam->groupSelector()->getGroup();
    // Matches by group number and not by position, since the set of active groups can differ
    // between the start and now.
    auto find = [group](const SKnobValueSet& set) -> int64_t
    {
        for (size_t i = 0; i < set.groupOfValue.size(); ++i)
            if (set.groupOfValue[i] == group) return int64_t(i);
        return -1;
    };
    const int64_t s = find(m_startValues);
    const int64_t c = find(current);
    // If the current group is missing from either set there is nothing to compare, and zero keeps
    // the other values at their start.
    if (s < 0 || c < 0) return 0.0;
    return current.values[size_t(c)] - m_startValues.values[size_t(s)];
}

void CKnob::applyStartDelta(double delta)
{
    if (!holdsActiveParam() || m_element < 0) return;
    // Each write starts from the stored start value, so repeated moves do not add up. With starts
    // of 3 and 7 and a delta of 2, every call writes 5 and 9, and the spacing between groups is
    // kept.
    const SKnobValueSet moved = m_startValues;
    for (size_t i = 0; i < moved.values.size(); ++i)
    {
        SUIParamValues values;
        values[0] = m_uiParam->fromDisplayValue(0, moved.values[i] + delta);
        m_uiParam->setNormValues(m_element, moved.groupOfValue[i], values);
    }
}

// ---- Multi-change display -------------------------------------------------------------------------

CError* CKnob::showMultiChangeDisplay(bool show)
{
    // The display is optional: a knob without one returns quietly, which lets the callers skip the
    // check.
    CMultiChangeDisplay* display = m_multiChangeDisplay.find();
    if (display == nullptr) return nullptr;
    if (show)
    {
        // The offset is chosen at each showing, before the display appears, so a change to the
        // label setting takes effect with the next gesture.
        CGlobalSettings* settings = m_globalSettings.find();
        const bool labels = settings != nullptr && settings->showKnobLabels;
        if (CError* error =
                display->setAttribute(CString("offset-y"), CAttrValue::ofInt(labels ? -62 : -50), true))
            return wrapError(error, __LINE__);
    }
    if (CError* error = display->setShown(show)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CKnob::updateMultiChangeDisplay()
{
    CMultiChangeDisplay* display = m_multiChangeDisplay.find();
    if (display == nullptr) return nullptr;
    if (CError* error = display->updateItems()) return wrapError(error, __LINE__);
    return nullptr;
}

} // namespace qrv
