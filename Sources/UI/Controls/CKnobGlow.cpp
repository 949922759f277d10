// The knob's hover glow, its frame listening while the glow fades, and the labels it shows while
// hovered.
#include <cfloat>
#include <cmath>

#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/MathHelpers.h"
#include "UI/CGlobalSettings.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/CWindowRenderer.h"

namespace qrv
{

namespace
{

const char* const kKnobGlowSource = "UI/Controls/CKnob";
constexpr double kFadeSeconds = 0.15;

} // namespace

// While the readout is entered the glow fades out, but the labels stay, because updateLabels
// accepts either hover or readout as a reason to show them.
CError* CKnob::onReadoutEnter()
{
    m_readoutEntered = 1;
    updateHoverGlow();
    if (CError* error = updateLabels())
        return qrvMakeError(error, kKnobGlowSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CKnob::onReadoutExit()
{
    m_readoutEntered = 0;
    updateHoverGlow();
    if (CError* error = updateLabels())
        return qrvMakeError(error, kKnobGlowSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

// Runs for each "window-render" event and steps the fade; once the glow has settled it does
// nothing.
CError* CKnob::onWindowRender()
{
    if (m_glowRunning != 0) updateHoverGlow();
    return nullptr;
}

// Moves the glow linearly towards 1 when hovered outside the readout, else towards 0. The level
// follows from the time since m_glowStart, not from a count of calls, so uneven frames do not
// change the fade's length. It is called both on state changes and per frame.
void CKnob::updateHoverGlow()
{
    const double now = windowSharedData() != nullptr ? windowSharedData()->frameClock() : 0.0;
    const uint8_t target = m_hover != 0 && m_readoutEntered == 0 ? 1 : 0;
    // A negative start time marks a fade that has not been set up yet.
    if (target != m_glowTarget || m_glowStart < 0.0)
    {
        m_glowTarget = target;
        // Resume from the current level instead of jumping.
        m_glowStart = now - (1.0 - std::fabs(double(target) - m_glowLevel)) * kFadeSeconds;
    }
    double t = (now - m_glowStart) / kFadeSeconds;
    // Written as a negation so that a NaN also ends up as 0.
    if (!(t > 0.0)) t = 0.0;
    if (t > 1.0) t = 1.0;
    m_glowLevel = double(target) * t + (1.0 - t) * (1.0 - double(target));
    invalidate();
    // t is capped at exactly 1, so the flag drops when the fade is complete, and the call below
    // then ends the frame listening.
    m_glowRunning = std::fabs(t - 1.0) > (std::fabs(t) + 1.0) * DBL_EPSILON ? 1 : 0;
    if (CError* error = updateRenderListening()) qrvLogAndFreeError(error);
}

// Keeps the frame subscription in step with m_glowRunning. m_listening ensures that each listen is
// paired with one unlisten, however often this is called.
CError* CKnob::updateRenderListening()
{
    if (m_glowRunning != 0 && m_listening == 0)
    {
        CView* root = rootView();
        m_listenedWindow = root != nullptr ? root->getAttrString("window") : qrvEmptyString;
        // Without a window name m_listening stays 0, so the next glow update tries again.
        if (m_listenedWindow.isEmpty()) return nullptr;
        listenObject(m_listenedWindow, CString("render"), CString("window-render"));
        CWindowRenderer::wakeRenderAt(this, m_listenedWindow);
        m_listening = 1;
    }
    else if (m_glowRunning == 0 && m_listening != 0)
    {
        unlistenObject(m_listenedWindow, CString("render"));
        m_listening = 0;
    }
    return nullptr;
}

// Creates, places and shows the labels, or releases them once neither hover nor readout holds or
// the knob is disabled. While they are shown, further calls return early, so placement happens
// once per showing.
CError* CKnob::updateLabels()
{
    if ((m_hover == 0 && m_readoutEntered == 0) || isDisabledChain())
    {
        if (m_labels != nullptr)
        {
            m_labels->sendReleaseChildBridged();
            m_labels = nullptr;
        }
        m_labelsShown = 0;
        return nullptr;
    }
    if (m_labelsWanted == 0 || m_labelsShown != 0) return nullptr;
    CGlobalSettings* settings = m_globalSettings.find();
    if (settings == nullptr || !settings->showKnobLabels) return nullptr;
    if (m_labels == nullptr)
    {
        // The child works on the knob's parameter group, so it gets the knob's bridge, group
        // selector and label count at creation.
        CAttrMap map;
        qrvAttrSetFromText(*qrvAttrMapGet(map, "bridge"), getAttrString("bridge"));
        qrvAttrSetFromText(*qrvAttrMapGet(map, "group-selector"), getAttrString("group-selector"));
        qrvAttrStore(*qrvAttrMapGet(map, "knob-label-count"),
                     CAttrValue::ofInt(getAttrInt("knob-label-count")));
        CKnobLabels* labels = nullptr;
        if (CError* error = createChild<CKnobLabels>(&labels, getAttrString("knob-labels-tag"),
                                                     CString("knob-labels"), true, &map))
            return qrvMakeError(error, kKnobGlowSource, __LINE__, getFullName(), qrvEmptyString);
        m_labels = labels;
        // Lays the new child out first, since the centring below needs its size from lastTotal.
        if (CError* error = m_labels->updateViewArea())
            return qrvMakeError(error, kKnobGlowSource, __LINE__, getFullName(), qrvEmptyString);
    }
    CViewArea* own = viewArea();
    CViewArea* area = m_labels->viewArea();
    if (own != nullptr && area != nullptr)
    {
        // The disc goes round the dial's centre, where the labels' arc is, not the view's middle.
        const SViewAreaRect knob = lastTotal();
        const SViewAreaRect labels = m_labels->lastTotal();
        // The border is relative to the knob, hence the final subtraction. With the knob at x 100,
        // 60 wide and centred at 0.5, labels 120 wide give 100 + 30 - 60 - 100 = -30.
        area->setOuterBorderLeft(snapPixelRound(knob.x + knob.width * m_centerX - labels.width / 2.0) -
                                 knob.x);
        area->setOuterBorderTop(snapPixelRound(knob.y + knob.height * m_centerY - labels.height / 2.0) -
                                knob.y);
        // Placed now, so the first frame already draws it there.
        if (CError* error = m_labels->updateViewArea())
            return qrvMakeError(error, kKnobGlowSource, __LINE__, getFullName(), qrvEmptyString);
    }
    if (CError* error = m_labels->setState(CString("show"), false))
        return qrvMakeError(error, kKnobGlowSource, __LINE__, getFullName(), qrvEmptyString);
    if (CError* error = m_labels->onScaleValuesChange())
        return qrvMakeError(error, kKnobGlowSource, __LINE__, getFullName(), qrvEmptyString);
    // Set only after every step has succeeded, so a failed showing is tried again by the next
    // call, reusing a child already stored in m_labels.
    m_labelsShown = 1;
    return nullptr;
}

// Copies the titles of a two-item list to the minimum and maximum views. Any other item count, or
// an unresolved target, leaves both texts as they are.
CError* CKnob::onKnobLabelValuesChange()
{
    CValueList* list = m_labelValues.find();
    CView* low = m_labelMin.find();
    CView* high = m_labelMax.find();
    if (list == nullptr || low == nullptr || high == nullptr || list->count() != 2) return nullptr;
    if (CError* error = low->setAttributeText(CString("title"), list->title(0), true))
        return qrvMakeError(error, kKnobGlowSource, __LINE__, getFullName(), qrvEmptyString);
    if (CError* error = high->setAttributeText(CString("title"), list->title(1), true))
        return qrvMakeError(error, kKnobGlowSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

} // namespace qrv
