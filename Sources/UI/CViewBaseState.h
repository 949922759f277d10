#pragma once
// Second layer of every view: named view states that set attributes, the colour-state and image
// range crossfade, the opacity/width/height value morphs, and the view's command bindings.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "UI/CViewBasePlacement.h"

namespace qrv
{

class CClassRecord;
class CError;
class CViewCommand;
class CViewState;

/// One look of a view: the active state names joined by blanks, the colour state and the image range.
struct SViewVisualState
{
    CString stateKey;
    CString colorState;
    CString imageSetRange;
};

/// One animated numeric attribute ("opacity", "width" or "height").
struct SViewValueMorph
{
    CString name;
    double value = 0.0;
    uint8_t finished = 1;
    uint8_t percent = 0;
    uint8_t targetPercent = 0;
    double start = 0.0;
    double target = 0.0;
    double startTime = 0.0;
    double endTime = 0.0;
};

/// The state record of a view; made on demand and owned by the view.
struct SViewStateData : public CQrvMemAllocator
{
    using CommandList = CArray<CViewCommand*>;

    /// Trigger name to the commands bound to it, in order of registration.
    CTreeMap<CString, CommandList> commandMap;
    /// Active state names, ascending; the mapped value is unused.
    CTreeMap<CString, uint8_t> activeStates;
    SViewVisualState base;
    /// The view's own values of every attribute some declared state changes, and its durations.
    CAttrMap baseValues;
    uint8_t colorMorphRunning = 0;
    uint8_t valueMorphsRunning = 0;
    SViewVisualState from;
    double progress = 0.0;
    SViewVisualState to;
    SViewVisualState next;
    double crossfadeDuration = 0.0;
    double crossfadeStartTime = 0.0;
    double crossfadeEndTime = 0.0;
    /// Opacity, width, height.
    SViewValueMorph morphs[3];
    /// State name to the CViewState child that declares it (not owned).
    CTreeMap<CString, CViewState*> declaredStates;
};

/// The state layer. States are switched by name (commands, "set-state"/"unset-state", hover,
/// controls); every switch re-applies the base values and the active states in name order. Looks
/// crossfade and value morphs advance on the "render" event of the view's window, read from the
/// animation clock, and end with the "state-ready" commands.
///
/// Threads: main thread. During a paint render workers read from, to, progress and the colour
/// morph flag while the main thread changes no state data.
class CViewBaseState : public CViewBasePlacement
{
public:
    CViewBaseState();
    ~CViewBaseState() override;

    CError* init() override;
    /// Applies the initial states, animated.
    CError* initChilds() override;

    /// Seconds of the clock the morphs run on; 0 here, the frame time in CView.
    virtual double getAnimationTime();
    /// "set-state" with the argument "state".
    virtual CError* onSetState(CAttrMap& arguments);
    /// "timer": one render tick of the running animations.
    virtual CError* onTimer();
    /// "unset-state" with the argument "state".
    virtual CError* onUnsetState(CAttrMap& arguments);

    /// Names separated by blanks; nothing without state data or for an empty text.
    CError* setState(const CString& names, bool immediate = false);
    CError* unsetState(const CString& names, bool immediate = false);
    /// Unsets the text when the whole text is an active name, else sets every name in it.
    CError* toggleState(const CString& names, bool immediate = false);
    bool isStateActive(const CString& name) const;

    /// Declares a state (called by CViewState children); base values are captured here.
    CError* registerViewState(const CString& name, CViewState* state);
    /// Removes the declaration only; the name stays active and the base values stay.
    void unregisterViewState(const CString& name);
    /// Collects a state's "state-attrs", "duration" and "morph-duration" into a map.
    CError* addViewState(CViewState* state, CAttrMap& map);

    void addViewCommand(const CString& trigger, CViewCommand* command);
    void removeViewCommand(const CString& trigger, CViewCommand* command);
    /// Runs the commands bound to a trigger in order; the first failure ends the run.
    CError* runCommand(const CString& trigger, CAttrMap* arguments);

    /// Makes the state record when the view has none.
    SViewStateData* ensureStateData();
    SViewStateData* stateData() const noexcept { return m_stateData; }

    /// "release-child-bridged", the placement attributes, "set-state", "timer" and "unset-state".
    static void classSetup(CClassRecord* record);

protected:
    CError* applyViewStates(bool immediate);

private:
    CError* startValueMorph(SViewValueMorph& morph, const CString& name, const CString& targetText,
                            double duration);
    CError* stepValueMorphs();
    CError* stepValueMorph(SViewValueMorph& morph);
    CError* startColorMorph(const SViewVisualState& target, double duration);
    void stepColorMorph();
    void listenWindowRender();
    void unlistenWindowRender();
    CString windowPath();
    CError* runOneCommand(CViewCommand* command, const CString& trigger, CAttrMap* arguments);

    SViewStateData* m_stateData = nullptr;
};

} // namespace qrv
