/*
 * Turns drags, wheel steps, resets and scale events into changes of a parameter's normalized
 * values. A drag runs through beginDrag, which records start values and pivot, then dragTo or
 * setAbsoluteValue, then endDrag. Moves are written at once or, when an update timer exists,
 * queued in m_pending until onUpdateTimer sends them. Both routes go through openChange, which
 * opens the change and undo entry at the first real difference, and setElementValue, which carries
 * the move to the other active groups. Wheel steps and scaleValues open and close a change of
 * their own.
 */
#include "UI/Controls/CUIParamController.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/MathHelpers.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"

namespace qrv
{

namespace
{

// The update timer has work only while values are queued; a timer of another kind keeps ticking.
void setTimerResting(CObject* timer, bool resting)
{
    // A dynamic_cast of null yields null, so callers may pass an m_updateTimer that is not set.
    if (auto* updateTimer = dynamic_cast<CUpdateTimer*>(timer)) updateTimer->setResting(resting);
}

// The handler is a template argument, so each instance is a plain function whose address fits an
// event entry. The cast is unchecked: the object must be a CUIParamController.
template <CError* (CUIParamController::*Handler)(CAttrMap&)>
CError* eventThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = (static_cast<CUIParamController*>(object)->*Handler)(arguments))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

template <CError* (CUIParamController::*Handler)()> CError* plainThunk(CObject* object)
{
    if (CError* error = (static_cast<CUIParamController*>(object)->*Handler)())
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CError* updateFpsThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = static_cast<CUIParamController*>(object)->attrUpdateFps(value))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

/// "element" and "element-count" arrive as text; absent or not a number is -1 (the whole range).
int32_t intArgument(CAttrMap& arguments, const char* name)
{
    CAttrValue* value = qrvAttrMapFind(arguments, name);
    if (value == nullptr) return -1;
    return qrvStringToInt(qrvAttrGetString(*value), -1);
}

bool boolArgument(CAttrMap& arguments, const char* name)
{
    CAttrValue* value = qrvAttrMapFind(arguments, name);
    return value != nullptr && qrvAttrGetBool(*value);
}

// For callers that return void or carry on after a failed lookup and so cannot pass the error up.
void logAndFree(CError* error, CObject* object)
{
    if (error != nullptr) qrvLogAndFreeError(QRV_PASS_ERROR(error, object->getFullName()));
}

} // namespace

CUIParamController::CUIParamController() = default;

CUIParamController::~CUIParamController() = default;

CObject* CUIParamController::create()
{
    return qrvCreateView<CUIParamController>();
}

void CUIParamController::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    *qrvClassAttrMapGet(record->attrHandlers, CString("update-fps")) = updateFpsThunk;
    // Each entry below fills one of the two handler slots: the first for handlers without
    // arguments, the second for those that take the argument map.
    auto event = [record](const char* name, SEventEntry entry)
    { *qrvClassEventMapGet(record->eventHandlers, CString(name)) = entry; };
    event("advance-scale", SEventEntry{nullptr, eventThunk<&CUIParamController::onAdvanceScale>, 1});
    event("advance-shift", SEventEntry{nullptr, eventThunk<&CUIParamController::onAdvanceShift>, 1});
    event("finish-scale", SEventEntry{plainThunk<&CUIParamController::onFinishScale>, nullptr, 0});
    event("finish-shift", SEventEntry{plainThunk<&CUIParamController::onFinishShift>, nullptr, 0});
    event("scale", SEventEntry{nullptr, eventThunk<&CUIParamController::onScale>, 1});
    event("start-scale", SEventEntry{nullptr, eventThunk<&CUIParamController::onStartScale>, 1});
    event("start-shift", SEventEntry{nullptr, eventThunk<&CUIParamController::onStartShift>, 1});
    event("update-timer", SEventEntry{plainThunk<&CUIParamController::onUpdateTimer>, nullptr, 0});
}

CError* CUIParamController::init()
{
    if (CError* error = CView::init()) return QRV_PASS_ERROR(error, getFullName());
    m_isAxisZero = getAttrBool("is-axis-zero");
    m_isParamMinMaxEnabled = getAttrBool("is-param-min-max-enabled");
    m_useFirstElementReset = getAttrBool("use-first-element-reset");
    m_isVertical = getAttrBool("is-vertical");
    // Without the attribute the drag still moves at the normal speed.
    m_sensitivity =
        qrvAttrMapFind(attributes(), "sensitivity") != nullptr ? getAttrDouble("sensitivity") : 1.0;
    m_forcedMaster.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("forced-master-controller"));
    m_globalSettings.attach(this, CString("ui.global-settings"), qrvEmptyString, nullptr, qrvEmptyString);
    m_globalSettings.reportMissing = true;
    const bool hasClientPath = !getAttrString("interface-client").isEmpty();
    m_interfaceClient.attach(this, CString("ui.interface-client"), qrvEmptyString, nullptr,
                             hasClientPath ? CString("interface-client") : qrvEmptyString);
    // May find no client yet; openChange tries again.
    bindUndoGroup();
    return nullptr;
}

void CUIParamController::bindUndoGroup()
{
    // An undo group that already has a client keeps it, which makes repeated calls harmless.
    if (m_undoGroup.client() != nullptr) return;
    if (CAudioInterfaceClient* client = m_interfaceClient.find()) m_undoGroup.init(client);
}

void CUIParamController::release()
{
    m_dragInfo.endDrag();
    // The open empty entry goes with the controller, so nothing stays pending on the audio side.
    m_undoGroup.close();
    m_forcedMaster.clear();
    m_globalSettings.clear();
    m_interfaceClient.clear();
    // These pointers are just forgotten here: the timer was made through createChild, and the
    // parameters and readout came from lookups.
    m_updateTimer = nullptr;
    m_uiParam = nullptr;
    m_countParam = nullptr;
    m_scaleReadout = nullptr;
    m_master = nullptr;
    CView::release();
}

// Hits are cached, while a miss leaves the pointer null and is looked up again on the next call. A
// target that appears later is therefore still picked up, and callers must test m_uiParam
// afterwards.
void CUIParamController::resolveTargets()
{
    if (m_uiParam == nullptr)
    {
        CUIParam* found = nullptr;
        if (CError* error = findObjectByAttr(&found, CString("ui-param"), false))
            logAndFree(error, this);
        else if (found != nullptr)
        {
            m_uiParam = found;
            m_isSecondValue = found->getElementSize() == 2;
        }
    }
    if (m_countParam == nullptr)
    {
        CUIParam* found = nullptr;
        if (CError* error = findObjectByAttr(&found, CString("ui-param-count"), false))
            logAndFree(error, this);
        else
            m_countParam = found;
    }
}

// The count parameter, when found, takes precedence over the target's own element count. With
// neither, the result is 0 and loops over the whole range do nothing.
int32_t CUIParamController::getElementCountToUse()
{
    resolveTargets();
    if (m_countParam != nullptr)
    {
        // The count comes from host or preset state: keep it to what a control can hold.
        const int32_t n =
            roundNearestInt(std::clamp(m_countParam->getValues(0, -1)[0], 0.0, double(kMaxElementCount)));
        return n;
    }
    if (m_uiParam == nullptr) return 0;
    return std::clamp(m_uiParam->getElementCount(-1), 0, kMaxElementCount);
}

// Both numbers must be given for an explicit range: (3, 2) means elements 3 and 4, whereas (3, -1)
// means the whole range from 0. An explicit range is not compared with the element count.
void CUIParamController::elementRange(int32_t first, int32_t count, int32_t& outFirst, int32_t& outCount)
{
    if (first != -1 && count != -1)
    {
        outFirst = first;
        outCount = std::max(0, count);
        return;
    }
    outFirst = 0;
    outCount = getElementCountToUse();
}

double CUIParamController::getElementValue(int32_t element)
{
    resolveTargets();
    if (m_uiParam == nullptr) return 0.0;
    return m_uiParam->getNormValues(element, -1)[valueIndex()];
}

double CUIParamController::getElementPlainValue(int32_t element)
{
    resolveTargets();
    if (m_uiParam == nullptr) return 0.0;
    return m_uiParam->getValues(element, -1)[valueIndex()];
}

// The tolerance grows with the values, so only rounding noise counts as equal. The comparison
// includes equality because for two zeros both sides are 0.
bool CUIParamController::isUnchanged(int32_t element, double normValue)
{
    const double old = getElementValue(element);
    return std::fabs(normValue - old) <= (std::fabs(normValue) + std::fabs(old)) * 2.220446049250313e-16;
}

// The first converter decides; an inactive parameter or a missing bridge, info or converter counts
// as continuous.
bool CUIParamController::isDiscreteParam()
{
    if (m_uiParam == nullptr || !m_uiParam->checkActive()) return false;
    CParamBridge* bridge = m_uiParam->bridge();
    if (bridge == nullptr || bridge->info() == nullptr || bridge->info()->converters.count() < 1)
        return false;
    const CAudioParamConverter* converter = bridge->info()->converters[0];
    return converter != nullptr && converter->isDiscrete();
}

// Finds the normalized value that scaling leaves in place. The parameter's own "is-axis-zero"
// overrides the controller's. With it set, the pivot is where display value 0 lies; otherwise it
// is midway between the lowest and highest element, so 0.2, 0.3 and 0.8 give 0.5, not their mean.
double CUIParamController::getScalePivot()
{
    bool axisZero = m_isAxisZero;
    if (m_uiParam != nullptr)
        if (CAttrValue* own = qrvAttrMapFind(m_uiParam->attributes(), "is-axis-zero"))
            axisZero = qrvAttrGetBool(*own);
    if (axisZero)
    {
        CParamBridge* bridge = m_uiParam != nullptr ? m_uiParam->bridge() : nullptr;
        if (bridge == nullptr || bridge->info() == nullptr) return 0.5;
        return bridge->fromDisplayValue(bridge->info()->elementSize >= 2 ? 1 : 0, 0.0);
    }
    const int32_t n = getElementCountToUse();
    if (n < 1) return 0.5;
    double lo = 1.0;
    double hi = 0.0;
    for (int32_t e = 0; e < n; ++e)
    {
        const double v = getElementValue(e);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return (lo + hi) * 0.5;
}

// Rebuilds the list from scratch; it stays empty when m_isMultiGroup is off or no list is found,
// and setElementValue then touches only the parameter's own group. Entries need two parts, the
// second a number counted from 1: "a;3" gives group 2.
void CUIParamController::getActiveGroups()
{
    m_activeGroups.clear();
    if (!m_isMultiGroup) return;
    auto* list = dynamic_cast<CValueList*>(findObject(getAttrString("active-audio-groups")));
    if (list == nullptr) return;
    for (int32_t i = 0; i < list->count(); ++i)
    {
        CStringList parts;
        qrvStringSplit(list->value(i), parts, ';', true, false);
        if (parts.count() != 2) continue;
        m_activeGroups.push_back(qrvStringToInt(*parts[1], 0) - 1);
    }
}

// Mode 0 scales around the pivot, 1 shifts, and 2 takes values from setAbsoluteValue. A negative
// element or count of -1 selects the whole range, and vertical matters only when axisGiven is set.
void CUIParamController::beginDrag(int32_t mode, int32_t firstElement, int32_t elementCount,
                                   CUIParamController* master, bool axisGiven, bool vertical)
{
    resolveTargets();
    if (m_uiParam == nullptr) return;
    m_mode = mode;
    int32_t n = 0;
    elementRange(firstElement, elementCount, m_firstElement, n);
    m_startValues.resize(size_t(n));
    m_elementCount = n;
    // dragTo computes from these start values rather than the current ones, so rounding does not
    // add up over many moves and returning the pointer restores the value.
    for (int32_t k = 0; k < n; ++k)
        m_startValues[size_t(k)] = getElementValue(m_firstElement + k);
    m_scalePivot = getScalePivot();
    m_isRelative = mode != 2;
    m_master = master;
    // A master passed in wins over the attached one. The next line drops a reference to this
    // controller itself, which would otherwise link m_dragInfo to itself.
    if (m_master == nullptr) m_master = m_forcedMaster.find();
    if (m_master == this) m_master = nullptr;
    const bool isVerticalAxis = axisGiven ? vertical : m_isVertical;
    m_dragInfo.beginDrag(parentView(), m_master != nullptr ? &m_master->m_dragInfo : nullptr, isVerticalAxis,
                         m_isRelative, m_isRelative);
    m_isChangeOpen = false;
    CGlobalSettings* settings = m_globalSettings.find();
    // Without a settings object the drag uses the factor for setting 0.0, so it still works.
    const double dragFactor =
        settings != nullptr ? settings->dragFactor : CGlobalSettings::dragFactorFor(0.0);
    // Pointer movement arrives in window pixels: the window scale is not applied a second time.
    m_dragInfo.dragScale = dragFactor * (m_master != nullptr ? m_master->m_sensitivity : m_sensitivity);
}

// Called before each write, but has an effect only once per drag. The groups are read first
// because both the test below and setElementValue depend on them.
void CUIParamController::openChange()
{
    if (m_isChangeOpen) return;
    getActiveGroups();
    // When the master drives the same bridge and no groups are active, no second change is opened.
    // m_isChangeOpen then stays false, so endDrag does not close one either.
    if (m_activeGroups.empty() && m_master != nullptr && m_master->m_uiParam != nullptr &&
        m_master->m_uiParam->bridge() == m_uiParam->bridge())
        return;
    // A client created after the controller is bound on the first change.
    bindUndoGroup();
    m_undoGroup.addParam(m_uiParam);
    m_uiParam->openChangeGroup(0, -1, &m_activeGroups, true);
    m_isChangeOpen = true;
}

// Needs a non-null m_uiParam, which callers check. The element's values are read, altered at one
// index and written back whole, so a second value in the element survives.
void CUIParamController::setElementValue(int32_t element, double normValue)
{
    const int32_t i = valueIndex();
    SUIParamValues values = m_uiParam->getNormValues(element, -1);
    const double old = values[i];
    values[i] = normValue;
    m_uiParam->setNormValues(element, -1, values);
    if (m_activeGroups.empty()) return;
    // Other groups move by the same amount instead of taking the same value: if the own group goes
    // from 0.4 to 0.5, a group at 0.7 goes to 0.8, so their differences remain.
    const double delta = normValue - old;
    const int32_t own = m_uiParam->group();
    for (size_t k = 0; k < m_activeGroups.size(); ++k)
    {
        const int32_t g = m_activeGroups[k];
        // A repeated group in the list is moved once.
        if (g == own || std::find(m_activeGroups.begin(), m_activeGroups.begin() + long(k), g) !=
                            m_activeGroups.begin() + long(k))
            continue;
        SUIParamValues other = m_uiParam->getNormValues(element, g);
        other[i] += delta;
        m_uiParam->setNormValues(element, g, other);
    }
}

// Recomputes every element of the drag from its start value and the distance dragged so far. It
// does nothing without an active drag or in mode 2.
void CUIParamController::dragTo(bool fine, bool invert, bool limitAtRange)
{
    if (m_dragInfo.isActive == 0 || m_mode == 2) return;
    resolveTargets();
    if (m_uiParam == nullptr) return;
    m_dragInfo.updateDrag(fine, true);
    // Wrapping the cursor is left to a controller without a master.
    if (m_isRelative && m_master == nullptr) m_dragInfo.wrapCursor();
    const double p = m_dragInfo.isVertical != 0 ? m_dragInfo.first().valueY : m_dragInfo.first().valueX;
    double d = m_dragInfo.dragScale * p;
    if (!m_isVertical) d = -d;
    if (invert) d = -d;
    if (m_elementCount < 1) return;
    // With dragScale 0.005, a vertical p of 40 and no inversion, d is 0.2. A shift takes 0.7 to
    // 0.5; a scale uses s = 0.8, so around pivot 0.5 it takes 0.7 to 0.66 and the readout shows
    // 80%.
    const double s = 1.0 - d;
    const int32_t percent = roundNearestInt(s * 100.0);
    const int32_t vi = valueIndex();
    for (int32_t k = 0; k < m_elementCount; ++k)
    {
        const int32_t e = m_firstElement + k;
        double v = 0.0;
        if (m_mode == 0)
        {
            v = (m_startValues[size_t(k)] - m_scalePivot) * s + m_scalePivot;
            if (m_scaleReadout != nullptr)
            {
                CString title = qrvStringFromInt(percent);
                qrvStringAppendC(title, "%");
                logAndFree(m_scaleReadout->setAttributeText(CString("title"), title, true), this);
            }
        }
        else
            v = m_startValues[size_t(k)] - d;
        // Only flags the overflow and leaves v as it is; the small margin keeps rounding at the
        // ends from counting.
        if (limitAtRange && (v < -0.0001 || v > 1.0001)) m_dragInfo.setOverflow();
        if (m_updateTimer != nullptr)
        {
            // Keyed by element, so a later move replaces the queued one and several moves between
            // ticks cost a single write.
            m_pending[uint32_t(e)] = v;
            setTimerResting(m_updateTimer, false);
            continue;
        }
        if (isDiscreteParam())
        {
            CParamBridge* bridge = m_uiParam->bridge();
            // Snaps to a whole plain value: on a linear range of 0 to 4, 0.6 becomes 2.4, then 2,
            // then 0.5.
            v = bridge->toNormalized(vi, double(std::lround(bridge->toPlain(vi, v))));
        }
        if (m_isParamMinMaxEnabled)
        {
            const int32_t i = m_uiParam->getElementSize() < 2 ? 0 : (m_isVertical ? 1 : 0);
            double lo = m_uiParam->getMinValue(i);
            double hi = m_uiParam->getMaxValue(i);
            // The limits are converted to normalized units, like v, when there is a bridge. Should
            // they be reversed, the upper one wins, because std::min is applied last.
            if (CParamBridge* bridge = m_uiParam->bridge())
            {
                lo = bridge->toNormalized(i, lo);
                hi = bridge->toNormalized(i, hi);
            }
            v = std::min(hi, std::max(lo, v));
        }
        // A move that changes nothing opens no change: a gesture without movement leaves no entry.
        if (isUnchanged(e, v)) continue;
        openChange();
        setElementValue(e, v);
    }
}

// Gives every element of the drag the same value. It requires a drag begun in mode 2, and shares
// queue, unchanged test and change handling with dragTo.
void CUIParamController::setAbsoluteValue(double normValue)
{
    resolveTargets();
    if (m_uiParam == nullptr || m_dragInfo.isActive == 0 || m_mode != 2 || m_elementCount < 1) return;
    for (int32_t k = 0; k < m_elementCount; ++k)
    {
        const int32_t e = m_firstElement + k;
        if (m_updateTimer != nullptr)
        {
            m_pending[uint32_t(e)] = normValue;
            setTimerResting(m_updateTimer, false);
            continue;
        }
        if (isUnchanged(e, normValue)) continue;
        openChange();
        setElementValue(e, normValue);
    }
}

void CUIParamController::endDrag()
{
    // Queued values go out first: sending them may open the change that is closed just below, and
    // openChange still needs m_master.
    if (m_updateTimer != nullptr) logAndFree(onUpdateTimer(), this);
    if (m_isChangeOpen)
    {
        m_uiParam->endChange(true);
        m_undoGroup.finish(CString());
        m_isChangeOpen = false;
    }
    if (m_dragInfo.isActive != 0) m_dragInfo.endDrag();
    // A zero count ends the drag's hold on its range, so a later applyWheel no longer adjusts the
    // recorded start values.
    m_elementCount = 0;
    m_master = nullptr;
}

CError* CUIParamController::onUpdateTimer()
{
    if (m_pending.empty())
    {
        setTimerResting(m_updateTimer, true);
        return nullptr;
    }
    resolveTargets();
    // With no parameter to receive them, queued values are dropped.
    if (m_uiParam == nullptr)
    {
        m_pending.clear();
        setTimerResting(m_updateTimer, true);
        return nullptr;
    }
    for (const auto& [element, value] : m_pending)
    {
        if (isUnchanged(int32_t(element), value)) continue;
        openChange();
        setElementValue(int32_t(element), value);
    }
    m_pending.clear();
    setTimerResting(m_updateTimer, true);
    return nullptr;
}

void CUIParamController::applyWheel(int32_t firstElement, int32_t elementCount, bool fine, double delta)
{
    // A wheel step is ignored while a drag has its change open.
    if (m_isChangeOpen) return;
    resolveTargets();
    if (m_uiParam == nullptr) return;
    const int32_t vi = valueIndex();
    double step = 0.0;
    if (isDiscreteParam())
    {
        CParamBridge* bridge = m_uiParam->bridge();
        // The size of one plain unit is taken as a difference because plain 0 need not sit at
        // normalized 0: on a linear range of -12 to 12 it is 13/24 - 12/24 = 1/24.
        step = bridge->toNormalized(vi, delta > 0.01 ? 1.0 : -1.0) - bridge->toNormalized(vi, 0.0);
    }
    else
    {
        CGlobalSettings* settings = m_globalSettings.find();
        const double wheel =
            settings != nullptr ? settings->wheelFactor : CGlobalSettings::wheelFactorFor(0.0);
        const double shift =
            settings != nullptr ? settings->shiftFactor : CGlobalSettings::shiftFactorFor(0.0);
        step = delta * wheel * (fine ? shift : 1.0);
    }
    if (firstElement < 0 || elementCount < 1) return;
    getActiveGroups();
    m_uiParam->openChangeGroup(1, elementCount == 1 ? firstElement : -1, &m_activeGroups, false);
    for (int32_t e = firstElement; e < firstElement + elementCount; ++e)
        setElementValue(e, std::clamp(getElementValue(e) + step, 0.0, 1.0));
    m_uiParam->endChange(false);
    // A drag may be active without having changed anything yet. Moving its start values along
    // keeps its next move from undoing the wheel step: a start of 0.4 with step 0.05 becomes 0.45.
    for (int32_t k = 0; k < m_elementCount; ++k)
    {
        const int32_t e = m_firstElement + k;
        if (e >= firstElement && e < firstElement + elementCount) m_startValues[size_t(k)] += step;
    }
}

void CUIParamController::resetToDefault(int32_t firstElement, int32_t elementCount)
{
    resolveTargets();
    if (m_uiParam == nullptr) return;
    int32_t first = 0;
    int32_t n = 0;
    elementRange(firstElement, elementCount, first, n);
    // Read afresh: a list left by an earlier multi-group drag must not widen a plain reset.
    getActiveGroups();
    const int32_t own = m_uiParam->group();
    const bool listHasOwn =
        std::find(m_activeGroups.begin(), m_activeGroups.end(), own) != m_activeGroups.end();
    for (int32_t e = first; e < first + n; ++e)
    {
        // Resets the own group through -1 unless the list names it, in which case the loop below
        // does so; this avoids resetting it twice.
        if (m_activeGroups.empty() || !listHasOwn)
            m_uiParam->resetToDefault(e, true, m_useFirstElementReset, -1, -1);
        for (int32_t g : m_activeGroups)
            m_uiParam->resetToDefault(e, true, m_useFirstElementReset, g, -1);
    }
}

void CUIParamController::scaleValues(int32_t firstElement, int32_t elementCount, double factor)
{
    resolveTargets();
    if (m_uiParam == nullptr) return;
    // Taken before any write, since the pivot can depend on the current values and would drift as
    // elements change. With pivot 0.5 and factor 0.5, 0.9 becomes 0.7.
    const double pivot = getScalePivot();
    int32_t first = 0;
    int32_t n = 0;
    elementRange(firstElement, elementCount, first, n);
    getActiveGroups();
    m_uiParam->openChangeGroup(0, -1, &m_activeGroups, false);
    for (int32_t e = first; e < first + n; ++e)
        setElementValue(e, (getElementValue(e) - pivot) * factor + pivot);
    m_uiParam->endChange(false);
}

// Lets another parameter join the undo entry of the change in progress; without an open change the
// call is ignored.
void CUIParamController::addToChange(CUIParam* uiParam)
{
    if (m_isChangeOpen && uiParam != nullptr) m_undoGroup.addParam(uiParam);
}

// A rate below 1 removes the timer; any other rate creates it or, if it exists, just updates its
// "fps".
CError* CUIParamController::setUpdateFps(int32_t fps)
{
    if (fps < 1)
    {
        if (m_updateTimer != nullptr)
        {
            unlistenObject(m_updateTimer->getFullName(), CString("tick"));
            CObject* timer = m_updateTimer;
            // Cleared before the flush so that onUpdateTimer no longer touches this timer; the
            // local pointer keeps it reachable for destroy.
            m_updateTimer = nullptr;
            // Values still queued are sent before the timer goes.
            logAndFree(onUpdateTimer(), this);
            timer->destroy();
        }
        return nullptr;
    }
    if (m_updateTimer != nullptr) return m_updateTimer->setAttrInt(CString("fps"), fps, true);
    CAttrMap stored;
    qrvAttrStore(*qrvAttrMapGet(stored, "fps"), CAttrValue::ofInt(fps));
    CObject* timer = nullptr;
    const CString timerTag =
        getAttrString("timer-tag").isEmpty() ? CString("ui:update-timer") : getAttrString("timer-tag");
    if (CError* error = createChild(&timer, timerTag, CString("update-timer"), true, &stored)) return error;
    m_updateTimer = timer;
    // Ticks arrive as the "update-timer" event registered in classSetup, so the two names must
    // match.
    listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
    setTimerResting(timer, m_pending.empty());
    return nullptr;
}

CError* CUIParamController::attrUpdateFps(CAttrValue& value)
{
    return setUpdateFps(qrvAttrGetInt(value));
}

CError* CUIParamController::onStartScale(CAttrMap& arguments)
{
    if (m_scaleReadout == nullptr)
    {
        CObject* found = nullptr;
        if (CError* error = findObjectByAttr(&found, CString("scale-readout"), false))
            logAndFree(error, this);
        else
            m_scaleReadout = found;
    }
    // The readout is set to 100% and its parent shown before the drag begins; if either fails, no
    // drag starts.
    if (m_scaleReadout != nullptr)
    {
        if (CError* error = m_scaleReadout->setAttributeText(CString("title"), CString("100%"), true))
            return error;
        if (CObject* parent = m_scaleReadout->parent())
            if (CError* error = parent->setAttrInt(CString("is-hidden"), 0, true)) return error;
    }
    beginDrag(0, intArgument(arguments, "element"), intArgument(arguments, "element-count"), nullptr, false,
              false);
    return nullptr;
}

CError* CUIParamController::onStartShift(CAttrMap& arguments)
{
    beginDrag(1, intArgument(arguments, "element"), intArgument(arguments, "element-count"), nullptr, false,
              false);
    return nullptr;
}

CError* CUIParamController::onAdvanceScale(CAttrMap& arguments)
{
    dragTo(boolArgument(arguments, "is-shift"), false, false);
    return nullptr;
}

// Same call as for scaling: the mode stored by beginDrag decides what dragTo does, not the event
// name.
CError* CUIParamController::onAdvanceShift(CAttrMap& arguments)
{
    dragTo(boolArgument(arguments, "is-shift"), false, false);
    return nullptr;
}

CError* CUIParamController::onFinishScale()
{
    // Comes first so that an error from hiding the readout cannot leave the drag open.
    endDrag();
    if (m_scaleReadout != nullptr)
        if (CObject* parent = m_scaleReadout->parent())
            if (CError* error = parent->setAttrInt(CString("is-hidden"), 1, true)) return error;
    return nullptr;
}

CError* CUIParamController::onFinishShift()
{
    endDrag();
    return nullptr;
}

CError* CUIParamController::onScale(CAttrMap& arguments)
{
    CAttrValue* scale = qrvAttrMapFind(arguments, "scale");
    // Works without a drag. If "scale" is absent the factor is 0, which puts every element in the
    // range on the pivot.
    scaleValues(intArgument(arguments, "element"), intArgument(arguments, "element-count"),
                scale != nullptr ? qrvAttrGetDouble(*scale) : 0.0);
    return nullptr;
}

} // namespace qrv
