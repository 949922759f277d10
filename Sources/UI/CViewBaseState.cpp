/*
 * Switches a view between named states and animates the change. The active names, the declared
 * states and the view's base values share one record, m_stateData, created on need; setState does
 * nothing without it. A switch changes the set of active names, then applyViewStates rebuilds the
 * whole result from base values plus active states. Opacity, width and height go through value
 * morphs, colour state and image range through a crossfade; other attributes are written at once.
 * During movement the window's render event arrives as "timer" and onTimer takes the next step; at
 * rest, the "state-ready" commands run.
 */
#include "UI/CViewBaseState.h"

#include <cmath>
#include <string>

#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/CSharedAttribute.h"
#include "Core/MathHelpers.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CWindowRenderer.h"

namespace qrv
{

namespace
{

// A function-local static is built on first use, and the returned reference stays valid for later
// callers.
const CString& baseStatePath()
{
    static const CString path("UI/CViewBaseState");
    return path;
}

const CString& baseStateThunkPath()
{
    static const CString path("UI/Controls/../CViewBaseState");
    return path;
}

// Adds one trace level to an error on its way up, with the caller's line and view name.
// qrvMakeError also accepts null and then makes a new error, as addViewState does, so callers must
// test for an error before coming here.
CError* baseStateError(CError* error, int32_t line, const CString& context)
{
    return qrvMakeError(error, baseStatePath(), line, context, qrvEmptyString);
}

// The cast is unchecked, so this thunk may only stand in the event map of a class derived from
// CViewBaseState. A null result passes through as success; an error gains one more trace level.
CError* setStateThunk(CObject* object, CAttrMap& arguments)
{
    CError* error = static_cast<CViewBaseState*>(object)->onSetState(arguments);
    return error != nullptr
               ? qrvMakeError(error, baseStateThunkPath(), __LINE__, qrvEmptyString, qrvEmptyString)
               : nullptr;
}

CError* unsetStateThunk(CObject* object, CAttrMap& arguments)
{
    CError* error = static_cast<CViewBaseState*>(object)->onUnsetState(arguments);
    return error != nullptr
               ? qrvMakeError(error, baseStateThunkPath(), __LINE__, qrvEmptyString, qrvEmptyString)
               : nullptr;
}

CError* timerThunk(CObject* object)
{
    CError* error = static_cast<CViewBaseState*>(object)->onTimer();
    return error != nullptr
               ? qrvMakeError(error, baseStateThunkPath(), __LINE__, qrvEmptyString, qrvEmptyString)
               : nullptr;
}

// One infinity or NaN from an attribute would spread through the morph arithmetic, so such a value
// counts as 0.
double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// Sine easing from 0 to 1 for x in 0..1: 0 gives 0, 0.25 gives about 0.146, 0.5 gives 0.5 and 1
// gives 1. Outside that range the curve turns back, so callers clamp x first.
double easeInOut(double x)
{
    return (std::sin(x * M_PI - M_PI / 2.0) + 1.0) * 0.5;
}

// An object's attribute by run-time name as text; empty when absent.
CString attrText(CObject* object, const CString& name)
{
    CAttrValue* value = qrvAttrMapFind(object->attributes(), name);
    return value != nullptr ? qrvAttrGetString(*value) : CString();
}

CAttrValue valueFromText(const CString& text)
{
    CAttrValue value;
    qrvAttrSetFromText(value, text);
    return value;
}

// A missing entry, an entry without a type, text that is no number and a non-finite number all
// read as 0, which makes a duration mean "no animation".
double mapDouble(CAttrMap& map, const char* name)
{
    CAttrValue* value = qrvAttrMapFind(map, name);
    if (value == nullptr || value->type == kAttrNone) return 0.0;
    const double v = qrvAttrGetDouble(*value);
    return (value->flags & kAttrHasDouble) != 0 && std::isfinite(v) ? v : 0.0;
}

// Names a state may not list in "state-attrs". The two durations are put in the map by
// addViewState itself and steer the animation; the others identify or describe the state object.
bool isReservedStateAttr(const CString& name)
{
    return name == "full-name" || name == "state-attrs" || name == "state-name" || name == "duration" ||
           name == "morph-duration";
}

// The position in this table is the index into the record's morphs array, so the order ties each
// attribute to its slot. The search loop in applyViewStates has the length 3 written out.
const char* const kMorphNames[3] = {"opacity", "width", "height"};

} // namespace

CViewBaseState::CViewBaseState() = default;

CViewBaseState::~CViewBaseState()
{
    delete m_stateData;
    m_stateData = nullptr;
}

// The placement layer fills the record first, then the three handlers are set. The last field of
// an entry goes with the thunk form: 1 for a thunk that takes an argument map, 0 for "timer",
// which takes none. An event for which the map gives no entry is passed over without an error.
void CViewBaseState::classSetup(CClassRecord* record)
{
    CViewBasePlacement::classSetup(record);
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("set-state")))
        *entry = SEventEntry{nullptr, setStateThunk, 1};
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("timer")))
        *entry = SEventEntry{timerThunk, nullptr, 0};
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("unset-state")))
        *entry = SEventEntry{nullptr, unsetStateThunk, 1};
}

// init, registerViewState and addViewCommand all come through here, so whichever runs first makes
// the record and the others add to it.
SViewStateData* CViewBaseState::ensureStateData()
{
    if (m_stateData == nullptr) m_stateData = new SViewStateData();
    return m_stateData;
}

CError* CViewBaseState::init()
{
    if (CError* error = CViewBasePlacement::init()) return baseStateError(error, __LINE__, getFullName());
    const CString colorState = getAttrString("color-state");
    const CString range = getAttrString("image-set-range");
    const bool hasStates = getAttrBool("has-view-states");
    // A view that uses none of the three attributes gets no record here, and its state calls stay
    // no-ops until a state or command is registered.
    if (colorState.isEmpty() && range.isEmpty() && !hasStates) return nullptr;
    SViewStateData* data = ensureStateData();
    data->base.colorState = colorState;
    data->base.imageSetRange = range;
    // All visual states start out the same. Equal state keys in "from" and "to" are how the
    // crossfade code recognises that no fade is in progress.
    data->from = data->base;
    data->to = data->base;
    data->next = data->base;
    return nullptr;
}

CError* CViewBaseState::initChilds()
{
    if (CError* error = CObject::initChilds()) return baseStateError(error, __LINE__, getFullName());
    // Runs after the children are initialised, and without the immediate switch, so the durations
    // in force apply to this first pass too.
    if (CError* error = applyViewStates(false)) return baseStateError(error, __LINE__, getFullName());
    return nullptr;
}

double CViewBaseState::getAnimationTime()
{
    // Morph times are sums of this value and a duration attribute, so both must use the same unit.
    // A morph ends only when the time has moved past its end, which a constant 0.0 never does.
    return 0.0;
}

// ---- Switching states ----

CError* CViewBaseState::setState(const CString& names, bool immediate)
{
    // Names are separated by blanks and kept as map keys, so setting an active state again adds
    // nothing. The stored 1 is only a marker. The result is applied even when the set of names did
    // not change.
    if (m_stateData == nullptr || names.isEmpty()) return nullptr;
    CStringList list;
    qrvStringSplit(names, list, ' ', true, true);
    for (const CString* name : list)
        m_stateData->activeStates.set(*name, 1);
    return applyViewStates(immediate);
}

// Names that are not active are ignored. Removing a state restores nothing by itself:
// applyViewStates starts from the base values again, and the removed state no longer covers them.
CError* CViewBaseState::unsetState(const CString& names, bool immediate)
{
    if (m_stateData == nullptr || names.isEmpty()) return nullptr;
    CStringList list;
    qrvStringSplit(names, list, ' ', true, true);
    for (const CString* name : list)
        m_stateData->activeStates.remove(*name);
    return applyViewStates(immediate);
}

CError* CViewBaseState::toggleState(const CString& names, bool immediate)
{
    if (m_stateData == nullptr || names.isEmpty()) return nullptr;
    if (m_stateData->activeStates.find(names) != nullptr) return unsetState(names, immediate);
    return setState(names, immediate);
}

bool CViewBaseState::isStateActive(const CString& name) const
{
    return m_stateData != nullptr && m_stateData->activeStates.find(name) != nullptr;
}

CError* CViewBaseState::onSetState(CAttrMap& arguments)
{
    // An event without a "state" argument turns into empty text, which setState ignores.
    CAttrValue* state = qrvAttrMapFind(arguments, "state");
    return setState(state != nullptr ? qrvAttrGetString(*state) : CString(), false);
}

CError* CViewBaseState::onUnsetState(CAttrMap& arguments)
{
    CAttrValue* state = qrvAttrMapFind(arguments, "state");
    return unsetState(state != nullptr ? qrvAttrGetString(*state) : CString(), false);
}

// ---- Declared states ----

CError* CViewBaseState::registerViewState(const CString& name, CViewState* state)
{
    // The record keeps a bare pointer that applyViewStates later dereferences, so a state must be
    // unregistered before it is freed. The pointer is stored before the attributes are checked and
    // stays there if the check fails.
    SViewStateData* data = ensureStateData();
    data->declaredStates.set(name, state);
    CAttrMap collected;
    if (CError* error = addViewState(state, collected)) return baseStateError(error, __LINE__, getFullName());
    // Saves the view's present value of each attribute the state changes, to return to later. The
    // values are read now, so a state should be registered before another one has altered the same
    // attributes. The collected map also holds both duration keys, which is how the view's own
    // durations get into baseValues.
    for (auto& node : collected)
        data->baseValues.set(node.key, valueFromText(attrText(this, node.key)));
    return nullptr;
}

// Base values and active names stay, so the next apply takes the attributes back to their base
// values. No apply is started here.
void CViewBaseState::unregisterViewState(const CString& name)
{
    if (m_stateData != nullptr) m_stateData->declaredStates.remove(name);
}

CError* CViewBaseState::addViewState(CViewState* state, CAttrMap& map)
{
    map.clear();
    const CString attrs = state->getAttrString("state-attrs");
    if (attrs.isEmpty())
        return qrvMakeError(
            nullptr, baseStatePath(), __LINE__, getFullName(),
            CString("@qrvstr_CViewBaseState_addViewState_NoStateAttrs The state-attrs attribute is "
                    "empty in %1"),
            state->getFullName());
    // Doubled or trailing blanks would make empty attribute names; they name nothing, so drop them.
    CStringList names;
    qrvStringSplit(attrs, names, ' ', true, true);
    // Durations go in first, for every state. The reserved-name check below keeps a listed
    // attribute from overwriting them.
    map.set(CString("duration"), CAttrValue::ofDouble(state->getAttrDouble("duration")));
    map.set(CString("morph-duration"), CAttrValue::ofDouble(state->getAttrDouble("morph-duration")));
    for (const CString* name : names)
    {
        if (isReservedStateAttr(*name))
            return qrvMakeError(
                nullptr, baseStatePath(), __LINE__, getFullName(),
                CString("@qrvstr_CViewBaseState_addViewState_ReservedStateName Reserved attribute "
                        "name specified in state-attrs in %1"),
                state->getFullName());
        map.set(*name, valueFromText(attrText(state, *name)));
    }
    return nullptr;
}

// ---- Applying ----

CError* CViewBaseState::applyViewStates(bool immediate)
{
    // Before the children are initialised, changed names are only remembered in activeStates; they
    // take effect with the first apply that gets past this check.
    SViewStateData* data = m_stateData;
    if (data == nullptr || state() < kObjectChildrenInitialised) return nullptr;
    CAttrMap merged(data->baseValues);
    // The view's own durations hold unless an active declared state replaces them. With 100 on the
    // view and 300 on the state, entering takes 300 and leaving, with no other state active, takes
    // 100.
    double duration = mapDouble(merged, "duration");
    double morphDuration = mapDouble(merged, "morph-duration");

    CString key;
    // States are laid over the base values in map order, so a later one wins where two set the
    // same attribute. The names joined by blanks form the key that identifies this look, such as
    // "a b". An active name without a declaration still counts in the key but brings no values.
    for (auto& active : data->activeStates)
    {
        if (!key.isEmpty()) qrvStringAppendChar(key, ' ');
        qrvStringAppend(key, active.key);
        auto* declared = data->declaredStates.find(active.key);
        if (declared == nullptr) continue;
        CViewState* stateObject = declared->value;
        CAttrMap collected;
        if (CError* error = addViewState(stateObject, collected))
            return baseStateError(error, __LINE__, getFullName());
        // The durations of the last declared state in the loop win, even when they are 0.
        duration = finiteOrZero(stateObject->getAttrDouble("duration"));
        morphDuration = finiteOrZero(stateObject->getAttrDouble("morph-duration"));
        for (auto& entry : collected)
        {
            // Left out of the merge so that a state's timing is not written onto the view as an
            // attribute.
            if (entry.key == "duration" || entry.key == "morph-duration") continue;
            if (entry.key == "color-state")
            {
                const CString& text = qrvAttrGetString(entry.value);
                CAttrValue* current = qrvAttrMapGet(merged, "color-state");
                if (current == nullptr) continue;
                CString composed;
                // Colour states build on each other instead of replacing: "b" over "a" gives "ab",
                // while "/b" drops what was there and gives "b".
                if (text.length() > 0 && text.charAt(0) == '/')
                    composed = qrvStringMid(text, 1);
                else
                    composed = qrvStringConcat(qrvAttrGetString(*current), text);
                qrvAttrStore(*current, CAttrValue::ofString(composed));
            }
            else
                merged.set(entry.key, entry.value);
        }
    }
    if (immediate) duration = morphDuration = 0.0;

    // Starts as a copy of the look last reached, so a field that no merged attribute touches keeps
    // its value.
    SViewVisualState target = data->from;
    target.stateKey = key;
    bool lookChanged = false;
    for (auto& entry : merged)
    {
        const CString text = qrvAttrGetString(entry.value);
        if (entry.key == "color-state")
        {
            target.colorState = text;
            lookChanged = true;
            continue;
        }
        if (entry.key == "image-set-range")
        {
            target.imageSetRange = text;
            lookChanged = true;
            continue;
        }
        int morph = -1;
        for (int i = 0; i < 3; ++i)
            if (entry.key == kMorphNames[i]) morph = i;
        if (morph >= 0)
        {
            if (CError* error = startValueMorph(data->morphs[morph], entry.key, text, duration))
                return baseStateError(error, __LINE__, getFullName());
            // A "state-ready" command may have freed or replaced the record.
            if (m_stateData != data) return nullptr;
            continue;
        }
        // Everything that is neither look nor morph is written without a transition, whatever the
        // duration.
        if (CError* error = setAttributeText(entry.key, text, true))
            return baseStateError(error, __LINE__, getFullName());
    }
    if (lookChanged)
        if (CError* error = startColorMorph(target, morphDuration))
            return baseStateError(error, __LINE__, getFullName());
    return nullptr;
}

// ---- Value morphs ----

CError* CViewBaseState::startValueMorph(SViewValueMorph& morph, const CString& name,
                                        const CString& targetText, double duration)
{
    // Restarting a slot that is still moving takes the attribute's current value as the new start,
    // so the movement goes on from where it stands.
    if (m_stateData == nullptr) return nullptr;
    const double now = getAnimationTime();
    morph.name = name;
    morph.finished = 0;
    morph.startTime = now;
    morph.endTime = now + duration;

    CString current = attrText(this, name);
    CString target = targetText;
    // The percent sign is cut off for the arithmetic and kept as a flag, so "50%" becomes 50 with
    // percent set and is written back with its sign.
    morph.percent = qrvStringEndsWithChar(current, '%') ? 1 : 0;
    morph.targetPercent = qrvStringEndsWithChar(target, '%') ? 1 : 0;
    if (morph.percent != 0) current = qrvStringMid(current, 0, current.length() - 1);
    if (morph.targetPercent != 0) target = qrvStringMid(target, 0, target.length() - 1);
    morph.start = finiteOrZero(qrvStringToDouble(current, nullptr, 0.0));
    morph.target = finiteOrZero(qrvStringToDouble(target, nullptr, 0.0));

    if (morph.percent != morph.targetPercent)
    {
        // Numbers of two forms cannot be blended: the target is written at once, in its own form.
        morph.start = morph.target;
        morph.percent = morph.targetPercent;
        morph.finished = 1;
        morph.value = morph.target;
        if (CError* error = setAttributeText(name, targetText, true))
            return baseStateError(error, __LINE__, getFullName());
    }

    m_stateData->valueMorphsRunning = 1;
    if (CError* error = stepValueMorphs()) return error;
    // Nothing is left to move, for instance after a change of form with the other slots at rest,
    // so the commands run now instead of on a later timer step.
    if (m_stateData->valueMorphsRunning == 0)
    {
        if (CError* error = runCommand(CString("state-ready"), nullptr))
            return baseStateError(error, __LINE__, getFullName());
    }
    else
        listenWindowRender();
    return nullptr;
}

CError* CViewBaseState::stepValueMorphs()
{
    // Cleared first and raised again by each morph that has not ended, so after the loop it tells
    // whether a further step is needed.
    m_stateData->valueMorphsRunning = 0;
    for (SViewValueMorph& morph : m_stateData->morphs)
        if (CError* error = stepValueMorph(morph)) return error;
    return nullptr;
}

CError* CViewBaseState::stepValueMorph(SViewValueMorph& morph)
{
    if (morph.finished != 0) return nullptr;
    const double now = getAnimationTime();
    double value = morph.target;
    if (morph.endTime > morph.startTime)
    {
        // From 200 to 300 at a quarter of the time, the eased share is about 0.146 and the value
        // about 214.6.
        const double x = clamp01((now - morph.startTime) / (morph.endTime - morph.startTime));
        value = morph.start + (morph.target - morph.start) * easeInOut(x);
    }
    if (value > morph.target) value = morph.target;
    // The comparison is strict. With duration 0 the target is written on the first step, but the
    // morph counts as running until a step with a later time closes it.
    if (now > morph.endTime)
    {
        value = morph.target;
        morph.finished = 1;
    }
    else
        m_stateData->valueMorphsRunning = 1;
    morph.value = value;

    CError* error = nullptr;
    if (morph.percent == 0)
        error = setAttrDouble(morph.name, value, true);
    else
    {
        // Percentages are written with four decimals by way of an integer: 33.33333 becomes 333333
        // and is written as 33.3333%.
        const double scaled = roundHalfAway(value * 10000.0);
        // Out of the fixed-point writer's range the value cannot be a percentage of a view size.
        const int64_t fixed = std::fabs(scaled) < 9.0e18 ? int64_t(scaled) : 0;
        error = setAttributeText(morph.name, qrvStringConcatC(qrvFormatFixed(fixed, 4), "%"), true);
    }
    return error != nullptr ? baseStateError(error, __LINE__, getFullName()) : nullptr;
}

// ---- Crossfade ----

CError* CViewBaseState::startColorMorph(const SViewVisualState& target, double duration)
{
    SViewStateData* data = m_stateData;
    if (data == nullptr) return nullptr;
    const double now = getAnimationTime();
    // Equal keys mean no fade is in progress, so one starts towards the target now. Otherwise the
    // running fade keeps its end point and the target only waits in "next". If C is requested
    // during a fade from A to B, B is reached first and then fades to C; a further request before
    // that replaces C.
    if (data->from.stateKey == data->to.stateKey)
    {
        data->to = target;
        data->crossfadeStartTime = now;
        data->crossfadeEndTime = now + duration;
    }
    data->next = target;
    data->crossfadeDuration = duration;
    data->colorMorphRunning = 1;
    stepColorMorph();
    if (data->colorMorphRunning == 0)
    {
        if (CError* error = runCommand(CString("state-ready"), nullptr))
            return baseStateError(error, __LINE__, getFullName());
    }
    else
        listenWindowRender();
    return nullptr;
}

void CViewBaseState::stepColorMorph()
{
    SViewStateData* data = m_stateData;
    // Reached when the last fade has ended and nothing else was queued. One more redraw is
    // requested to show the settled look.
    if (data->from.stateKey == data->to.stateKey)
    {
        data->colorMorphRunning = 0;
        invalidate();
        return;
    }
    const double now = getAnimationTime();
    double progress = 1.0;
    // A fade without length leaves progress at 1.0 and avoids a division by zero.
    if (data->crossfadeEndTime > data->crossfadeStartTime)
        progress = easeInOut(
            clamp01((now - data->crossfadeStartTime) / (data->crossfadeEndTime - data->crossfadeStartTime)));
    data->progress = progress;
    // The fade counts as done at 0.95 of the eased curve, about 86 percent of its time. "from"
    // takes the look reached and "to" the queued one. With nothing new queued both are then equal,
    // and the next step ends the morph; until then it still counts as running.
    if (progress > 0.95)
    {
        data->from = data->to;
        data->to = data->next;
        data->crossfadeStartTime = now;
        data->crossfadeEndTime = now + data->crossfadeDuration;
        data->progress = 0.0;
    }
    invalidate();
}

// One step per render event, for the crossfade and the value morphs together. "state-ready" waits
// until both are at rest.
CError* CViewBaseState::onTimer()
{
    SViewStateData* data = m_stateData;
    if (data == nullptr) return nullptr;
    if (data->colorMorphRunning != 0) stepColorMorph();
    if (data->valueMorphsRunning != 0)
        if (CError* error = stepValueMorphs()) return baseStateError(error, __LINE__, getFullName());
    // Stepping writes attributes on the view, so the record is compared again before its flags are
    // read through the earlier pointer.
    if (m_stateData != data) return nullptr;
    if (data->colorMorphRunning != 0 || data->valueMorphsRunning != 0) return nullptr;
    if (CError* error = runCommand(CString("state-ready"), nullptr))
        return baseStateError(error, __LINE__, getFullName());
    unlistenWindowRender();
    return nullptr;
}

// The window is named on the root view only; without a root view or that attribute the path is
// empty and the callers do nothing.
CString CViewBaseState::windowPath()
{
    CViewBasePlacement* root = rootView();
    return root != nullptr ? CString(root->getAttrString("window")) : CString();
}

void CViewBaseState::listenWindowRender()
{
    const CString path = windowPath();
    if (path.isEmpty()) return;
    // The window's "render" event is delivered to this view as "timer", which leads to timerThunk
    // and onTimer. The window is also woken, since the steps depend on it rendering.
    listenObject(path, CString("render"), CString("timer"));
    CWindowRenderer::wakeRenderAt(this, path);
}

void CViewBaseState::unlistenWindowRender()
{
    const CString path = windowPath();
    if (!path.isEmpty()) unlistenObject(path, CString("render"));
}

// ---- Commands ----

void CViewBaseState::addViewCommand(const CString& trigger, CViewCommand* command)
{
    // Binding a command twice to one trigger has no effect, so it runs once and removeViewCommand
    // may stop at the first match.
    SViewStateData* data = ensureStateData();
    auto* node = data->commandMap.findOrInsert(trigger);
    if (node == nullptr) return;
    for (CViewCommand* bound : node->value)
        if (bound == command) return;
    node->value.add(command);
}

void CViewBaseState::removeViewCommand(const CString& trigger, CViewCommand* command)
{
    if (m_stateData == nullptr) return;
    auto* node = m_stateData->commandMap.find(trigger);
    if (node == nullptr) return;
    SViewStateData::CommandList& list = node->value;
    for (int32_t i = 0; i < list.count(); ++i)
    {
        if (list[i] != command) continue;
        list.removeAt(i);
        break;
    }
    // A trigger without commands leaves the map, so looking it up finds nothing.
    if (list.empty()) m_stateData->commandMap.remove(node);
}

// Commands run in the order they were bound, and the first error keeps the rest from running. A
// trigger with nothing bound counts as success.
CError* CViewBaseState::runCommand(const CString& trigger, CAttrMap* arguments)
{
    if (m_stateData == nullptr) return nullptr;
    auto* node = m_stateData->commandMap.find(trigger);
    if (node == nullptr || node->value.empty()) return nullptr;
    // A command may free commands (its own view's included) or the state record; run a snapshot and
    // skip every command that is no longer bound when its turn comes.
    const SViewStateData::CommandList snapshot(node->value);
    for (CViewCommand* command : snapshot)
    {
        if (m_stateData == nullptr) return nullptr;
        auto* live = m_stateData->commandMap.find(trigger);
        if (live == nullptr) return nullptr;
        bool bound = false;
        for (CViewCommand* c : live->value)
            bound = bound || c == command;
        if (!bound) continue;
        if (CError* error = runOneCommand(command, trigger, arguments))
            return baseStateError(error, __LINE__, getFullName());
    }
    return nullptr;
}

// Expects m_stateData to exist, which runCommand checks just before the call. Actions run in a
// fixed order: events, set, unset and toggle of states, set and toggle of an attribute, then the
// shared attribute reset. A name in both "set-state" and "unset-state" therefore ends up unset.
CError* CViewBaseState::runOneCommand(CViewCommand* command, const CString& trigger, CAttrMap* arguments)
{
    // Read every setting before the first action: a raised event may change or free the command.
    const CString setCondition = command->getAttrString("condition-state-set");
    const CString unsetCondition = command->getAttrString("condition-state-unset");
    if (!setCondition.isEmpty() && !isStateActive(setCondition)) return nullptr;
    if (!unsetCondition.isEmpty() && isStateActive(unsetCondition)) return nullptr;
    // A command with a state condition is also dropped, not delayed, while the view is still
    // moving. Commands without a condition run at any time.
    if ((!setCondition.isEmpty() || !unsetCondition.isEmpty()) &&
        (m_stateData->colorMorphRunning != 0 || m_stateData->valueMorphsRunning != 0))
        return nullptr;

    const CString eventName = command->getAttrString("run-event");
    const CString eventTargets = command->getAttrString("run-event-target");
    const CString paramsPath = command->getAttrString("run-event-params");
    const CString forward = command->getAttrString("run-event-forward-params");
    const bool bridged = command->getAttrBool("is-run-event-bridged");
    const CString statePath = command->getAttrString("state-target");
    const CString setNames = command->getAttrString("set-state");
    const CString unsetNames = command->getAttrString("unset-state");
    const CString toggleNames = command->getAttrString("toggle-state");
    const CString setAttr = command->getAttrString("set-attr");
    const CString setAttrTarget = command->getAttrString("set-attr-target");
    const CString setAttrValue = command->getAttrString("set-attr-value");
    const CString toggleAttr = command->getAttrString("toggle-attr");
    const CString toggleAttrTarget = command->getAttrString("toggle-attr-target");
    const CString resetPath = command->getAttrString("reset-shared-attr");
    // The parameter path is resolved from the command, whereas the target paths below are resolved
    // from the view.
    CObject* params = command->findObject(paramsPath);

    if (!eventName.isEmpty())
    {
        CStringList targets;
        qrvStringSplit(eventTargets, targets, ' ', true, true);
        for (const CString* path : targets)
        {
            CObject* receiver = findObject(*path);
            // Arguments are built anew for each receiver, so what one receiver does to its map
            // does not reach the next. Later sources overwrite earlier ones of the same name: the
            // parameter children, then "popup-tag", then the forwarded arguments.
            CAttrMap eventArgs;
            if (params != nullptr)
            {
                for (CObject* child : params->children())
                {
                    if (!(child->tag() == "ui:param-data"))
                        return qrvMakeError(
                            nullptr, baseStatePath(), __LINE__, getFullName(),
                            CString("@qrvstr_CViewBaseState_runCommand_NoParamData Unexpected tag "
                                    "'%1', expected <param>."),
                            child->tag());
                    eventArgs.set(CString(child->getAttrString("attr")),
                                  valueFromText(CString(child->getAttrString("value"))));
                }
                const CString popupTag = params->getAttrString("popup-tag");
                if (!popupTag.isEmpty()) eventArgs.set(CString("popup-tag"), valueFromText(popupTag));
            }
            if (arguments != nullptr && !forward.isEmpty())
            {
                CStringList names;
                qrvStringSplit(forward, names, ' ', true, true);
                for (const CString* name : names)
                    if (CAttrValue* value = qrvAttrMapFind(*arguments, *name)) eventArgs.set(*name, *value);
            }
            if (receiver != nullptr)
            {
                // Only the direct call reports an error here, and that error ends the command with
                // its remaining targets and actions. A target that is not found is logged and the
                // loop goes on.
                if (bridged)
                    receiver->sendBridgeEvent(getFullName(), eventName, eventArgs);
                else if (CError* error = receiver->runEvent(eventName, eventArgs))
                    return error;
            }
            else
            {
                const std::string line = "Target not found: '" + qrvStringToUtf8(*path) + "' (command " +
                                         qrvStringToUtf8(trigger) + ")";
                qrvLogWithContext(line.substr(0, 1023).c_str(), getFullName());
            }
        }
    }

    // A path that leads to nothing, or to an object without view states, is passed over silently.
    // The attribute actions further down fall back to this view instead.
    if (!setNames.isEmpty())
        if (auto* target = dynamic_cast<CViewBaseState*>(findObject(statePath)))
            if (CError* error = target->setState(setNames, false)) return error;
    if (!unsetNames.isEmpty())
        if (auto* target = dynamic_cast<CViewBaseState*>(findObject(statePath)))
            if (CError* error = target->unsetState(unsetNames, false)) return error;
    if (!toggleNames.isEmpty())
        if (auto* target = dynamic_cast<CViewBaseState*>(findObject(statePath)))
            if (CError* error = target->toggleState(toggleNames, false)) return error;

    if (!setAttr.isEmpty())
    {
        CObject* target = findObject(setAttrTarget);
        if (target == nullptr) target = this;
        if (CError* error = target->setAttributeText(setAttr, setAttrValue, true)) return error;
    }
    if (!toggleAttr.isEmpty())
    {
        CObject* target = findObject(toggleAttrTarget);
        if (target == nullptr) target = this;
        // An attribute that is absent counts as off, so the first toggle writes 1 and the next one
        // 0.
        CAttrValue* current = qrvAttrMapFind(target->attributes(), toggleAttr);
        const bool on = current != nullptr && qrvAttrGetBool(*current);
        if (CError* error = target->setAttrInt(toggleAttr, on ? 0 : 1, true)) return error;
    }
    // Takes effect only on a CSharedAttribute; its value goes back to the text in its own
    // "def-value" attribute.
    if (!resetPath.isEmpty())
        if (auto* shared = dynamic_cast<CSharedAttribute*>(findObject(resetPath)))
            shared->setValue(CString(shared->getAttrString("def-value")));
    return nullptr;
}

} // namespace qrv
