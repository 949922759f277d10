// The window renderer's frame, scale, redraw requests, native window creation and placement.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/MathHelpers.h"
#include "Other/CSectorMap.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaGraph.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qrv
{

namespace
{

// Keeps a window's scale, placement and native frame in step with its root view, and turns queued
// view changes into redraw requests. Root view sizes are window pixels and native frames are
// points; multiplying by the inverse pixel scale leads from the first to the second. createContent
// runs the start: place the window, restore a stored position, size the sector map, make the
// native window, then listen to the timers. Once the window has painted, a render tick gathers
// redraw requests, then applies a pending resize, invalidates the dirty area or lets the timer
// rest. m_frame holds the last frame asked for, which is how unchanged bounds are recognised.
const char* const kWindowRendererFrameSource = "UI/CWindowRenderer";

// Documented range of the visual scale ("VisualScale", "ui-scale").
constexpr double kMinVisualScale = 0.25;
// The upper end of the clamp in updateScale: a setting of 5 is used as 4, and one of 0.1 as 0.25.
constexpr double kMaxVisualScale = 4.0;

// Saturates instead of overflowing, since converting an out-of-range double to int32_t is
// undefined. The negated comparisons also catch NaN, which fails the first test and gives
// INT32_MIN.
int32_t roundToInt(double v)
{
    const double r = roundHalfAway(v);
    if (!(r > -2147483648.0)) return INT32_MIN;
    if (!(r < 2147483647.0)) return INT32_MAX;
    return int32_t(r);
}

// Reading and writing a window position both pick their store here from m_storedGlobally, so a
// position is looked up where it was saved.
CAppData* positionStore(bool global)
{
    return global ? static_cast<CAppData*>(qrvAppDataGlobal()) : static_cast<CAppData*>(qrvAppDataLocal());
}

} // namespace

// Scale, frame and redraw requests.

CError* CWindowRenderer::updateScale(bool initial)
{
    // The root object's attribute wins; the stored "ui-scale" text is the fallback. The comparison
    // below it is a relative test for zero: 0 passes, 0.5 does not. Infinity passes too and so
    // also leads to the stored setting, while NaN fails it and is replaced by 1.0 further down.
    double visual = root() != nullptr ? root()->getAttrDouble("VisualScale") : 0.0;
    if (std::fabs(visual) <= std::fabs(visual) * 2.2204461e-16)
    {
        const CString text = qrvAppDataGetString(qrvAppDataLocal(), CString("ui-scale"), CString("1.0"));
        visual = qrvStringToDouble(text, nullptr, 1.0);
    }
    // Zero, negative and non-finite scales would divide by zero further on.
    if (!std::isfinite(visual) || visual <= 0.0) visual = 1.0;
    visual = std::clamp(visual, kMinVisualScale, kMaxVisualScale);

    // On the initial call the window's own native scale is not asked for, so 1.0 stands unless the
    // main window supplies a value below.
    double pixel = 1.0;
    if (!initial && m_contentView != nullptr)
    {
        pixel = m_contentView->pixelScale();
        // Written as a negated comparison so that NaN is refused together with zero, negative and
        // tiny scales.
        if (!(pixel > 0.01) || !std::isfinite(pixel)) pixel = 1.0;
    }
    // The main window decides the pixel scale for the others. When the shared data names none, a
    // renderer that is itself the main window stands in, so its own retina attribute still counts.
    CWindowRenderer* source = nullptr;
    if (CWindowSharedData* shared = m_sharedData.find()) source = shared->getMainWindow();
    if (source == nullptr && m_mainWindow) source = this;
    // Popups, helpers and child windows draw at the main window's pixel scale: a host that sets the
    // editor's content scale to 2 gets sharp popups, not ones drawn at 1 and stretched by nobody.
    if (source != nullptr && source != this && source->m_contentView != nullptr)
    {
        const double main = source->m_contentView->pixelScale();
        if (main > 0.01 && std::isfinite(main)) pixel = main;
    }
    // Retina mode overrides whatever the native views report. With a visual scale of 1.5 the
    // window scale then becomes 1.5 x 2 = 3.
    if (source != nullptr && source->getAttrBool("is-retina-mode")) pixel = 2.0;
    const double window = visual * pixel;

    if (m_rootView == nullptr || m_rootView->viewArea() == nullptr) return nullptr;
    CViewArea* area = m_rootView->viewArea();
    SViewAreaScale* record = area->scale();
    if (record == nullptr) return nullptr;
    // An unchanged scale ends here, which spares the layout and the full redraw below. The initial
    // call skips this test because the record has to be filled once in any case.
    if (!initial && !qrvLayoutChanged(pixel, record->pixelScale) &&
        !qrvLayoutChanged(window, record->windowScale))
        return nullptr;
    record->pixelScale = pixel;
    record->pixelScaleInv = 1.0 / pixel;
    record->windowScale = window;
    record->windowScaleInv = 1.0 / window;
    area->setWindowScale(window, pixel);
    // The initial call only fills in the scale; it restores no position, applies no bounds and
    // asks for no redraw.
    if (initial) return nullptr;
    if (CError* error = restoreWindowPosition()) return wrap(error, __LINE__);
    if (CError* error = m_rootView->updateViewArea()) return wrap(error, __LINE__);
    if (CError* error = applyWindowBounds()) return wrap(error, __LINE__);
    m_rootView->invalidate();
    return nullptr;
}

// The frame time is updated before anything can return, so the shared clock advances even for a
// window that has not painted yet. The "render" event goes out before the redraw requests are
// collected, so changes made by its listeners are drawn in the same tick.
CError* CWindowRenderer::onRenderTimer()
{
    if (CWindowSharedData* shared = m_sharedData.find()) shared->updateFrameTime();
    if (m_paintCount == 0) return nullptr;
    static const CString kRender("render");
    if (CError* error = postEvent(kRender, false)) return wrap(error, __LINE__);
    if (CError* error = applyRedrawRequests()) return wrap(error, __LINE__);
    // A pending resize takes the whole tick. Dirty sectors are not requested here but stay in the
    // map for a later tick.
    if (m_resizePending)
    {
        applyNativeFrame();
        return nullptr;
    }
    if (m_sectorMap == nullptr || m_sectorMap->dirtySectors.empty())
    {
        restRenderIfIdle();
        return nullptr;
    }
    // The rectangle is already in window pixels, hence factors of 1.0; requestRedrawRect only has
    // to convert it to points.
    requestRedrawRect(getDirtyPixelRect(*m_sectorMap), 1.0, 1.0);
    return nullptr;
}

namespace
{

// Listeners of "render" that need every frame; interval timers only need the frame at their due
// time, the earliest of which the context collects.
bool needsEveryRender(CObject* listener, void* context)
{
    auto* timer = dynamic_cast<CIntervalTimer*>(listener);
    if (timer == nullptr) return true;
    // Tick times are nanoseconds and the interval is in seconds: a last tick at 1000000000 with an
    // interval of 0.5 is due at 1500000000. Rounding up avoids waking too early. The result is
    // converted to int64_t only when it lies below the earliest time so far, so a huge interval
    // cannot overflow.
    const double due = double(timer->lastTickTime) + std::ceil(timer->interval * 1e9);
    int64_t& earliest = *static_cast<int64_t*>(context);
    if (due < double(earliest)) earliest = int64_t(due);
    return false;
}

// Plain function handed to the view graph as its queue hook. The pointer is cast back unchecked,
// so it must be the CWindowRenderer that createContent passes, and that renderer must still exist
// when the hook runs.
void wakeRenderHook(void* renderer)
{
    static_cast<CWindowRenderer*>(renderer)->wakeRender();
}

} // namespace

// Each reason to keep ticking leaves through wakeRender, which does nothing when the timer is not
// resting. Only when all the checks pass is the timer put to rest.
void CWindowRenderer::restRenderIfIdle()
{
    CViewArea* area = m_rootView != nullptr ? m_rootView->viewArea() : nullptr;
    // Without the means to tell, the timer keeps ticking.
    if (m_renderTimer == nullptr || m_resizePending || eventRegistry() == nullptr || area == nullptr ||
        area->graph() == nullptr)
        return wakeRender();
    // A queue that exists means view areas still wait for work, so the next tick is needed.
    for (int which = 0; which < kQueueCount; ++which)
        if (area->graph()->queue(which) != nullptr) return wakeRender();
    static const CString kRender("render");
    int64_t wakeAt = CUpdateTimer::kNoWake;
    // The count must come first: needsEveryRender lowers wakeAt as a side effect, and only then
    // can the second test see an interval timer that is already due. If no interval timer lowers
    // it, wakeAt stays at kNoWake.
    if (eventRegistry()->countListeners(getFullName(), kRender, needsEveryRender, &wakeAt) > 0 ||
        wakeAt <= CIntervalTimer::nowNanos())
        return wakeRender();
    setRenderResting(true);
    m_renderTimer->restUntil(wakeAt);
}

// The shared data counts resting timers over all windows, so each change of state may be counted
// only once. The equality test ensures that: two calls with true in a row add 1, not 2.
void CWindowRenderer::setRenderResting(bool resting)
{
    if (resting == m_renderResting) return;
    m_renderResting = resting;
    if (CWindowSharedData* shared = m_sharedData.find()) shared->restingRenderTimers += resting ? 1 : -1;
}

// Costs almost nothing while the timer is ticking, so callers need not check first. The resting
// flag is cleared before the timer is woken, which keeps the shared count right even when there is
// no timer.
void CWindowRenderer::wakeRender()
{
    if (!m_renderResting) return;
    setRenderResting(false);
    if (m_renderTimer != nullptr) m_renderTimer->wakeAtOnce();
}

// A path that leads to no object, or to one that is not a window renderer, is ignored.
void CWindowRenderer::wakeRenderAt(CObject* from, const CString& windowPath)
{
    if (from == nullptr || windowPath.isEmpty()) return;
    if (auto* renderer = dynamic_cast<CWindowRenderer*>(from->findObject(windowPath))) renderer->wakeRender();
}

// Brings the view areas up to date, then takes the update queue and marks each queued view's
// rectangles dirty in the sector map. Nothing is painted here; onRenderTimer asks for the paint
// afterwards.
CError* CWindowRenderer::applyRedrawRequests()
{
    if (m_rootView == nullptr) return nullptr;
    if (CError* error = m_rootView->updateViewArea()) return wrap(error, __LINE__);
    CViewArea* area = m_rootView->viewArea();
    if (area == nullptr || area->graph() == nullptr || m_sectorMap == nullptr) return nullptr;
    // Once detached, the queue belongs to this function and is deleted at its end. An early return
    // added inside the loop would leak it and lose the requests of the remaining views.
    SViewAreaQueue* queue = area->graph()->detachQueue(kQueueViewAreaUpdate);
    if (queue == nullptr) return nullptr;
    for (CViewArea* queued : queue->areas)
    {
        if (queued == nullptr) continue;
        auto* view = dynamic_cast<CView*>(queued->owner());
        if (view == nullptr) continue;
        // Single rectangles are used only if the view has some and did not ask for a full redraw.
        // A queued view with an empty list is therefore redrawn over its whole clip rectangle.
        if (!view->fullRedraw() && !view->dirtyRects().empty())
        {
            for (const SViewAreaRect& r : view->dirtyRects())
                m_sectorMap->invalidateRect(SRectD{r.x, r.y, r.width, r.height}, view);
        }
        else
        {
            const SViewAreaRect& c = queued->clipRect();
            m_sectorMap->invalidateRect(SRectD{c.x, c.y, c.width, c.height}, view);
        }
        // Cleared only after the rectangles have been passed on; otherwise the view would ask for
        // the same areas again when it is next queued.
        view->clearRedrawRequests();
    }
    delete queue;
    return nullptr;
}

// Growing to whole points keeps the later conversion from cutting off edge pixels. At scale 2, a
// dirty span from 3 to 7 becomes floor(1.5) x 2 = 2 to ceil(3.5) x 2 = 8, which is exactly points
// 1 to 4.
SRect CWindowRenderer::getDirtyPixelRect(const CSectorMap& map)
{
    const SRectD& d = map.dirty;
    const double p = map.scale > 0.0 ? map.scale : 1.0;
    const int32_t left = roundToInt(std::floor(d.x / p) * p);
    const int32_t top = roundToInt(std::floor(d.y / p) * p);
    const int32_t right = roundToInt(std::ceil((d.x + d.w) / p) * p);
    const int32_t bottom = roundToInt(std::ceil((d.y + d.h) / p) * p);
    SRect r;
    r.x = std::max(left, 0);
    r.y = std::max(top, 0);
    // The width is taken from the clipped left edge, so a span from -4 to 10 gives x 0 and width
    // 10, not 14.
    r.w = std::min(right, map.window.w) - r.x;
    r.h = std::min(bottom, map.window.h) - r.y;
    // Nothing visible is reported as a rectangle of zero size, which requestRedrawRect then drops.
    if (r.w <= 0 || r.h <= 0) return SRect{left, top, 0, 0};
    return r;
}

// The factors bring the rectangle to window pixels and the inverse pixel scale brings it to
// points. A side that rounds to less than one point requests nothing.
void CWindowRenderer::requestRedrawRect(const SRect& rect, double factorX, double factorY)
{
    double p = 1.0, q = 1.0, s = 1.0;
    getScale(p, q, s);
    const double x = roundHalfAway(rect.x * factorX * q);
    const double y = roundHalfAway(rect.y * factorY * q);
    const double w = roundHalfAway(rect.w * factorX * q);
    const double h = roundHalfAway(rect.h * factorY * q);
    if (w < 1.0 || h < 1.0 || m_contentView == nullptr) return;
    // Our windows have their origin at the top left: no flip.
    m_contentView->invalidate(plat::Rect{x, y, w, h});
}

// The pending flag is cleared before any return, so a resize that turns out to change nothing does
// not keep the render timer busy. A hosted view uses origin 0, 0 because the host decides where it
// sits. A root 1200 pixels wide at pixel scale 2 gives a frame 600 points wide.
void CWindowRenderer::applyNativeFrame()
{
    m_resizePending = false;
    double p = 1.0, q = 1.0, s = 1.0;
    getScale(p, q, s);
    const int32_t frame[4] = {m_hosted ? 0 : roundToInt(m_x), m_hosted ? 0 : roundToInt(m_y),
                              roundToInt(rootWidth() * q), roundToInt(rootHeight() * q)};
    if (std::equal(frame, frame + 4, m_frame)) return;
    std::copy(frame, frame + 4, m_frame);
    if (m_contentView == nullptr) return;
    const plat::Rect wanted{double(frame[0]), double(frame[1]), double(frame[2]), double(frame[3])};
    m_contentView->setFrame(wanted);
    if (m_hosted) return;
    // A window manager may refuse a width (size increments): ask once more one point narrower.
    const plat::Rect got = m_contentView->frame();
    // There is one retry only. m_frame keeps the width first asked for, so a window that settles
    // on another width is not asked again at each call.
    if (qrvLayoutChanged(got.width, wanted.width))
        m_contentView->setFrame(plat::Rect{wanted.x, wanted.y, wanted.width - 1.0, wanted.height});
}

// When set on the main window, the mode is passed on to the other windows. They fail the main
// window test below, so the forwarding does not start again from them.
CError* CWindowRenderer::attrIsRetinaMode(CAttrValue& value)
{
    const bool retina = qrvAttrGetBool(value);
    CWindowSharedData* shared = m_sharedData.find();
    if (shared != nullptr && shared->getMainWindow() == this)
    {
        // The names are copied first because setting the attribute runs code in other windows, and
        // the loop must not depend on the shared list staying unchanged meanwhile.
        CStringList names;
        for (CString* name : shared->windowNames)
            names.addNew(*name);
        for (CString* name : names)
        {
            auto* other = dynamic_cast<CWindowRenderer*>(findObject(*name));
            if (other == nullptr || other == this) continue;
            if (CError* error = other->setAttrInt(CString("is-retina-mode"), retina ? 1 : 0, true))
                return wrap(error, __LINE__);
        }
    }
    if (CError* error = updateScale(false)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CWindowRenderer::onUpdatePixelSize()
{
    // Set before updateScale, which returns early when the scale is unchanged or fails with an
    // error; the flag stands in both cases.
    m_layerSetupPending = true;
    if (CError* error = updateScale(false)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowScale(CAttrMap& arguments)
{
    // Mode 2 recomputes the scale and mode 1 stores the window position. The mode may arrive as an
    // integer, a boolean, a finite double or numeric text, so the text "2" works like the number
    // 2. A missing mode, unreadable text or another value ends in the error.
    CAttrValue* mode = qrvAttrMapFind(arguments, "mode");
    bool isInt = false;
    int32_t value = 0;
    if (mode != nullptr)
    {
        if (mode->type == kAttrInt || mode->type == kAttrBool)
        {
            isInt = true;
            value = qrvAttrGetInt(*mode);
        }
        else if (mode->type == kAttrDouble || mode->type == kAttrString)
        {
            bool ok = false;
            const double d = mode->type == kAttrDouble ? mode->doubleForm
                                                       : qrvStringToDouble(qrvAttrGetString(*mode), &ok, 0.0);
            isInt = (mode->type == kAttrDouble || ok) && std::isfinite(d);
            value = isInt ? qrvAttrGetInt(*mode) : 0;
        }
    }
    if (isInt && value == 2)
    {
        if (CError* error = updateScale(false)) return wrap(error, __LINE__);
        return nullptr;
    }
    if (isInt && value == 1)
    {
        storeWindowPosition();
        return nullptr;
    }
    return qrvMakeError(nullptr, kWindowRendererFrameSource, __LINE__, getFullName(),
                        "@qrvstr_CWindowRenderer_onUpdateWindowScale_InvalidMode Invalid mode.");
}

// Placement.

CError* CWindowRenderer::attrPosition(CAttrValue&)
{
    // Both coordinates are read again whichever one was set, so the fields always change as a
    // pair. They are read as whole numbers.
    m_x = double(getAttrInt("x"));
    m_y = double(getAttrInt("y"));
    if (CError* error = applyWindowBounds()) return wrap(error, __LINE__);
    return nullptr;
}

// Only the write of y passes runY on, after x is in place, so a handler that reads both sees the
// new pair and runs once. Placement code called from applyWindowBounds passes false, which keeps
// the position from triggering applyWindowBounds again.
CError* CWindowRenderer::setPositionAttrs(double x, double y, bool runY)
{
    m_x = x;
    m_y = y;
    if (CError* error = setAttrDouble(CString("x"), x, false)) return wrap(error, __LINE__);
    if (CError* error = setAttrDouble(CString("y"), y, runY)) return wrap(error, __LINE__);
    return nullptr;
}

// Null for a window whose root view hangs under something other than a view; callers then treat
// its position as a screen position.
CWindowRenderer* CWindowRenderer::parentWindow()
{
    if (m_rootView == nullptr) return nullptr;
    auto* owner = dynamic_cast<CView*>(m_rootView->parent());
    return owner != nullptr ? owner->getWindowRenderer() : nullptr;
}

// Without a native view the last known values stay. Publishing also copies the actual position to
// m_x and m_y, so a window that was moved is not put back by the next applyNativeFrame. All writes
// pass false, as the window is already where they say.
CError* CWindowRenderer::updateActualPosition(bool onlyFields)
{
    if (m_contentView != nullptr)
    {
        const plat::Rect frame = m_contentView->frame();
        m_actualX = frame.x;
        m_actualY = frame.y;
    }
    if (onlyFields) return nullptr;
    m_x = m_actualX;
    m_y = m_actualY;
    if (CError* error = setAttrDouble(CString("actual-x"), m_actualX, false)) return wrap(error, __LINE__);
    if (CError* error = setAttrDouble(CString("actual-y"), m_actualY, false)) return wrap(error, __LINE__);
    if (CError* error = setAttrDouble(CString("x"), m_x, false)) return wrap(error, __LINE__);
    if (CError* error = setAttrDouble(CString("y"), m_y, false)) return wrap(error, __LINE__);
    return nullptr;
}

bool CWindowRenderer::getMonitorRect(double x, double y, plat::Rect& out, bool full)
{
    plat::WindowSystem* system = plat::windowSystem();
    if (system == nullptr) return false;
    return system->monitorRect(plat::Point{x, y}, out, full);
}

// The window is shown before it is constrained. Then a mouse move at the last known pointer
// position is run through the normal handler, so the window does not have to wait for real
// movement to take the pointer into account.
CError* CWindowRenderer::onContentReady()
{
    if (CError* error = createContent()) return wrap(error, __LINE__);
    if (!m_hosted && m_window != nullptr) m_window->show();
    constrainWindow();
    CAttrMap arguments;
    if (CWindowSharedData* shared = m_sharedData.find())
    {
        if (CAttrValue* v = qrvAttrMapGet(arguments, "x"))
            qrvAttrStore(*v, CAttrValue::ofDouble(shared->hidInfo.x));
        if (CAttrValue* v = qrvAttrMapGet(arguments, "y"))
            qrvAttrStore(*v, CAttrValue::ofDouble(shared->hidInfo.y));
    }
    if (CError* error = onMouseMove(arguments)) return wrap(error, __LINE__);
    return nullptr;
}

bool CWindowRenderer::isKeyFocusGuarded(CWindowSharedData& shared)
{
    // A field that opens its own popup (the on-screen keyboard) keeps the focus while its window's
    // focus-lost guard runs.
    if (shared.keyFocusName.isEmpty() || shared.keyFocusWindowName.isEmpty()) return false;
    auto* holder = dynamic_cast<CWindowRenderer*>(shared.findObject(shared.keyFocusWindowName));
    // Guarded until the frame clock passes the holder's stored time: with 12.5 stored, a clock of
    // 12.5 still guards and 12.6 does not. A window never guards the focus against itself.
    return holder != nullptr && holder != this && shared.frameClock() <= holder->focusLostTime();
}

CError* CWindowRenderer::createContent()
{
    // Too early or too small is not an error: nothing is created, and a later call can still do
    // the work.
    if (state() < kObjectChildrenInitialised || rootWidth() < 1.0 || rootHeight() < 1.0) return nullptr;
    if (m_created)
    {
        if (CError* error = applyWindowBounds()) return wrap(error, __LINE__);
        return nullptr;
    }
    CWindowSharedData* shared = m_sharedData.find();
    // A new popup takes the key focus away from its holder, except during the guard.
    if (m_popup && shared != nullptr && !isKeyFocusGuarded(*shared))
        if (CError* error = shared->setKeyFocus(nullptr, false)) return wrap(error, __LINE__);
    // The order matters. createWindow only works out a position, a stored position then replaces
    // it, and createNativeView reads the finished m_frame. While m_created is false,
    // applyWindowBounds stops before it touches a native frame.
    if (CError* error = createWindow()) return wrap(error, __LINE__);
    if (CError* error = restoreWindowPosition()) return wrap(error, __LINE__);
    double p = 1.0, q = 1.0, s = 1.0;
    getScale(p, q, s);
    if (m_sectorMap != nullptr) m_sectorMap->resize(m_rootView, rootWidth(), rootHeight(), p);
    m_frame[0] = m_hosted ? 0 : roundToInt(m_x);
    m_frame[1] = m_hosted ? 0 : roundToInt(m_y);
    m_frame[2] = roundToInt(rootWidth() * q);
    m_frame[3] = roundToInt(rootHeight() * q);
    if (CError* error = createNativeView()) return wrap(error, __LINE__);
    listenTimers(true);
    // From here on, queueing work in the view graph ends the render timer's rest.
    if (m_rootView->viewArea() != nullptr && m_rootView->viewArea()->graph() != nullptr)
        m_rootView->viewArea()->graph()->setQueueHook(wakeRenderHook, this);
    // Set last, so that a failure above leaves the window uncreated and a later call tries the
    // steps again.
    m_created = true;
    return nullptr;
}

void CWindowRenderer::listenTimers(bool listen)
{
    // One table serves both listening and its undoing, so the two cannot drift apart. The popup
    // position timer is not in it; createNativeView creates that one and listens to it.
    const std::pair<CObject*, const char*> timers[] = {
        {m_autoClickTimer, "auto-click-timer"},
        {m_deactivateTimer, "deactivate-timer"},
        {m_renderTimer, "render-timer"},
        {m_actualPosTimer, "update-actual-pos-timer"},
    };
    for (const auto& [timer, handler] : timers)
    {
        if (timer == nullptr) continue;
        if (listen)
            listenObject(timer->getFullName(), CString("tick"), CString(handler));
        else
            unlistenObject(timer->getFullName(), CString("tick"));
    }
}

// Works out where the window goes and writes the position; no native window is made here. An
// unknown alignment is refused before any coordinate changes.
CError* CWindowRenderer::createWindow()
{
    if (rootWidth() < 1.0 || rootHeight() < 1.0) return nullptr;
    const CString alignment = m_rootView->getAttrString("window-alignment");
    static const char* const kAlignments[] = {"bottom", "bottom-center",  "bottom-local-center",
                                              "center", "center-overlay", "left",
                                              "right",  "cursor"};
    bool known = false;
    for (const char* name : kAlignments)
        known = known || alignment == name;
    if (!known)
        return qrvMakeError(nullptr, kWindowRendererFrameSource, __LINE__, getFullName(),
                            "@qrvstr_CWindow_createWindow_InvalidWinAlign Invalid window alignment '%1'",
                            alignment);
    double x = m_windowX, y = m_windowY;
    double p = 1.0, q = 1.0, s = 1.0;
    getScale(p, q, s);
    CWindowSharedData* shared = m_sharedData.find();
    // Places the window 5 points right of and 3 below the pointer and returns at once, so neither
    // popup fitting nor the centring of the main window applies.
    if (alignment == "cursor")
    {
        if (shared != nullptr)
        {
            x = shared->hidInfo.x + 5.0;
            y = shared->hidInfo.y + 3.0;
        }
        if (CError* error = setPositionAttrs(x, y, false)) return wrap(error, __LINE__);
        return nullptr;
    }
    // With "bottom" or without an opener, the window simply stays at m_windowX, m_windowY; the
    // other alignments shift it from there.
    auto* opener = dynamic_cast<CView*>(m_rootView->findObject(m_rootView->getAttrString("opener")));
    if (alignment != "bottom" && opener != nullptr && opener->viewArea() != nullptr)
    {
        const SViewAreaRect& oa = opener->viewArea()->totalRect();
        CWindowRenderer* openerWindow = opener->getWindowRenderer();
        double wa[2] = {0.0, 0.0};
        double openerScale = 1.0;
        if (openerWindow != nullptr)
        {
            wa[0] = openerWindow->rootWidth();
            wa[1] = openerWindow->rootHeight();
            double op = 1.0, oq = 1.0;
            openerWindow->getScale(op, oq, openerScale);
        }
        const double ra[2] = {rootWidth(), rootHeight()};
        // dx and dy are in the opener window's pixels, ox and oy in this window's own. Example for
        // "center": opener window 1000 wide, opener at x 100, this window 300 wide; dx is 400 and
        // ox is -150, so at equal scales bx is 250, or 125 points at pixel scale 2.
        double dx = 0, dy = 0, ox = 0, oy = 0;
        if (alignment == "bottom-center" || alignment == "center")
        {
            dx = wa[0] / 2 - oa.x;
            ox = -ra[0] / 2;
        }
        if (alignment == "bottom-local-center")
        {
            dx = oa.width / 2;
            ox = -ra[0] / 2;
        }
        if (alignment == "center")
        {
            dy = wa[1] / 2 - (oa.y + oa.height);
            oy = -ra[1] / 2;
        }
        if (alignment == "center-overlay")
        {
            dx = oa.width / 2;
            dy = oa.height / 2;
            ox = -ra[0] / 2;
            oy = -ra[1] / 2;
        }
        // "left" cancels the opener's offset and steps back by this window's full width, so the
        // window ends where the opener's window begins. "right" starts it at that window's far
        // edge.
        if (alignment == "left")
        {
            dx = -oa.x;
            ox = -ra[0];
        }
        if (alignment == "right") dx = wa[0] - oa.x;
        if (alignment == "left" || alignment == "right") dy = -(oa.y + oa.height);
        // Only the opener's distances need converting: with the opener at window scale 1 and this
        // window at 2, they double. ox and oy are already in this window's scale.
        const double r = openerScale > 0.0 ? s / openerScale : 1.0;
        const double bx = dx * r + ox;
        const double by = dy * r + oy;
        if (bx != 0.0) x = m_windowX + bx * q;
        if (by != 0.0) y = m_windowY + by * q;
    }
    m_x = x;
    m_y = y;
    if (CError* error = setPositionAttrs(x, y, false)) return wrap(error, __LINE__);
    fitPopupVertically();
    // A main window of its own is centred on the main screen whatever its alignment says. In
    // createContent a stored position can still replace this.
    if (m_mainWindow && !m_hosted)
    {
        plat::Rect v;
        if (plat::WindowSystem* system = plat::windowSystem())
        {
            v = system->mainScreenVisibleFrame();
            const double cx = v.x + (v.width - rootWidth() * q) / 2;
            const double cy = v.y + (v.height - rootHeight() * q) / 2;
            if (CError* error = setPositionAttrs(cx, cy, false)) return wrap(error, __LINE__);
        }
    }
    return nullptr;
}

// Moves a popup that opens downwards to above its opener if it would run too low. It works on the
// position already set, so it must come after placement.
void CWindowRenderer::fitPopupVertically()
{
    if (!m_popup || m_rootView == nullptr) return;
    const CString alignment = m_rootView->getAttrString("window-alignment");
    if (alignment != "bottom" && alignment != "bottom-local-center") return;
    double p = 1.0, q = 1.0, s = 1.0;
    getScale(p, q, s);
    const double h = rootHeight() * q;
    if (rootWidth() * q < 1.0 || h < 1.0) return;
    auto* opener = dynamic_cast<CView*>(m_rootView->findObject(m_rootView->getAttrString("opener")));
    if (opener == nullptr || opener->viewArea() == nullptr) return;
    CWindowRenderer* openerWindow = opener->getWindowRenderer();
    if (openerWindow == nullptr || openerWindow->m_contentView == nullptr) return;
    const plat::Rect b = openerWindow->m_contentView->frame();
    plat::Rect a;
    if (!getMonitorRect(b.x, b.y, a, false)) return;
    // Keeps 50 points free at the bottom; the flip below asks for the same margin at the top.
    const double lowerLimit = a.y + a.height - 50.0;
    double anchor = 0.0;
    bool flip = false;
    if (!m_rootView->getAttrBool("is-manual-coords"))
    {
        const SViewAreaRect& oa = opener->viewArea()->totalRect();
        double op = 1.0, oq = 1.0, os = 1.0;
        openerWindow->getScale(op, oq, os);
        // Converts the opener's top from its own window's pixels through this window's scale to
        // points. An opener at 600 with equal window scales and pixel scale 2 gives 300; with its
        // window at y 100 the anchor is 400, and a popup 200 high flips to y 200.
        const double t = oa.y * q * (os > 0.0 ? s / os : 1.0);
        // Flips when the popup would pass the lower limit, or when the opener's middle lies in the
        // lower half of its window, even if there is room below.
        flip = m_y + h > lowerLimit || openerWindow->rootHeight() / 2 < oa.y + oa.height / 2;
        anchor = t + b.y;
    }
    else
    {
        anchor = m_windowY;
        flip = m_windowY + h > lowerLimit;
    }
    // If there is not enough room above either, the popup stays below.
    if (flip && anchor - h >= a.y + 50.0) qrvLogAndFreeError(setPositionAttrs(m_x, anchor - h, false));
}

CError* CWindowRenderer::applyWindowBounds()
{
    if (state() < kObjectChildrenInitialised || rootWidth() < 1.0 || rootHeight() < 1.0) return nullptr;
    double p = 1.0, q = 1.0, s = 1.0;
    getScale(p, q, s);
    // The sector map follows the root size at once, even when the native frame changes only at a
    // later render tick.
    if (m_sectorMap != nullptr) m_sectorMap->resize(m_rootView, rootWidth(), rootHeight(), p);
    if (!m_hosted)
    {
        CWindowRenderer* parentRenderer = parentWindow();
        if (parentRenderer != nullptr && m_rootView->getAttrBool("is-window-centered-at-parent"))
        {
            double px = 0, py = 0;
            parentRenderer->getActualPosition(px, py);
            double pp = 1.0, pq = 1.0, ps = 1.0;
            parentRenderer->getScale(pp, pq, ps);
            // Both sizes are brought to points with their own window's scale. A parent at 100 and
            // 400 points wide centres a window of 200 points at 200.
            double x = px + (parentRenderer->rootWidth() * pq - rootWidth() * q) / 2;
            double y = py + (parentRenderer->rootHeight() * pq - rootHeight() * q) / 2;
            // A window taller than its parent would stick out above a parent at the top of the
            // screen: it keeps to the screen as a constrained window does.
            pulledOnScreen(plat::Rect{x, y, rootWidth() * q, rootHeight() * q}, x, y);
            if (CError* error = setPositionAttrs(x, y, false)) return wrap(error, __LINE__);
        }
        else if (m_rootView->getAttrBool("is-window-alignment-auto"))
        {
            if (CError* error = createWindow()) return wrap(error, __LINE__);
        }
        else
        {
            fitPopupVertically();
        }
    }
    if (!m_created) return nullptr;
    // Before the first paint onRenderTimer returns early and would never apply a pending resize,
    // so the frame is set directly.
    if (m_paintCount == 0)
    {
        applyNativeFrame();
        return nullptr;
    }
    const int32_t frame[4] = {m_hosted ? 0 : roundToInt(m_x), m_hosted ? 0 : roundToInt(m_y),
                              roundToInt(rootWidth() * q), roundToInt(rootHeight() * q)};
    if (std::equal(frame, frame + 4, m_frame)) return nullptr;
    // A pure move is applied immediately. A new size waits for the render tick, so several size
    // changes between two ticks lead to one native resize. The timer is woken because it may be
    // resting.
    if (frame[2] == m_frame[2] && frame[3] == m_frame[3])
        applyNativeFrame();
    else
    {
        m_resizePending = true;
        wakeRender();
    }
    return nullptr;
}

bool CWindowRenderer::pulledOnScreen(const plat::Rect& b, double& x, double& y)
{
    x = b.x;
    y = b.y;
    plat::Rect a;
    // The screen the window is on, not the one under its corner: a window centred on a parent near
    // the top of the screen has its corner above every screen and must still come back.
    plat::WindowSystem* system = plat::windowSystem();
    if (system == nullptr || !system->monitorRectOf(b, a, false)) return false;
    // Windows above 80 percent of the screen in either direction stay where they are. This also
    // guarantees that a window moved below fits the screen.
    if (b.width > 0.8 * a.width || b.height > 0.8 * a.height || b.width < 1.0 || b.height < 1.0) return false;
    // Any part above the top edge is too much; on the other sides more than two thirds must be
    // off. On a screen from 0 to 1440, a window 300 wide at x 1350 sticks out by 210, over the
    // limit of 200, and goes to 1140.
    const bool move = b.y < a.y || b.x + b.width - (a.x + a.width) > b.width * 2 / 3 ||
                      b.y + b.height - (a.y + a.height) > b.height * 2 / 3 || b.x - a.x < -b.width * 2 / 3;
    if (!move) return false;
    x = std::max(a.x, std::min(b.x, a.x + a.width - b.width));
    y = std::max(a.y, std::min(b.y, a.y + a.height - b.height));
    return qrvLayoutChanged(x, b.x) || qrvLayoutChanged(y, b.y);
}

// Judges the native frame, not the wanted position. It passes true so that the new position is
// also acted on, unlike the calls made during placement.
void CWindowRenderer::constrainWindow()
{
    if (m_hosted || m_contentView == nullptr) return;
    double x = 0, y = 0;
    if (pulledOnScreen(m_contentView->frame(), x, y)) qrvLogAndFreeError(setPositionAttrs(x, y, true));
}

CError* CWindowRenderer::onConstrainWindow()
{
    constrainWindow();
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowBounds(CAttrMap& arguments)
{
    if (CError* error = applyWindowBounds()) return wrap(error, __LINE__);
    if (CAttrValue* v = qrvAttrMapFind(arguments, "is-winsize"); v != nullptr && qrvAttrGetBool(*v))
        constrainWindow();
    return nullptr;
}

// Publishes the new position as attributes, while the timer handler below refreshes only the
// fields and leaves x and y alone.
CError* CWindowRenderer::onUpdateWindowOrigin()
{
    if (CError* error = updateActualPosition(false)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CWindowRenderer::onUpdateActualPosTimer()
{
    if (CError* error = updateActualPosition(true)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CWindowRenderer::restoreWindowPosition()
{
    if (!m_positionStored || m_rootView == nullptr ||
        !m_rootView->getAttrBool("is-window-position-storing-enabled"))
        return nullptr;
    CWindowRenderer* parentRenderer = parentWindow();
    // The key joins the identifiers: a window "b" under a parent "a" uses "winpos-a-b", without a
    // parent "winpos-b". storeWindowPosition must build it the same way or the position is not
    // found.
    CString key("winpos-");
    if (parentRenderer != nullptr)
    {
        const CString parentId = parentRenderer->m_rootView->getAttrString("window-position-id");
        if (parentId.isEmpty())
        {
            qrvLogWithContext("Parent window position ID is empty.", getFullName());
            return nullptr;
        }
        qrvStringAppend(key, parentId);
        qrvStringAppendC(key, "-");
    }
    const CString id = m_rootView->getAttrString("window-position-id");
    if (id.isEmpty())
        return qrvMakeError(
            nullptr, kWindowRendererFrameSource, __LINE__, getFullName(),
            "@qrvstr_CWindowRenderer_restoreWindowPosition_NoWinPosId Window position ID is empty.");
    qrvStringAppend(key, id);
    const CString value = qrvAppDataGetString(positionStore(m_storedGlobally), key, qrvEmptyString);
    if (value.isEmpty()) return nullptr;
    plat::Rect monitor;
    double px = 0, py = 0;
    // A child's position is stored relative to its parent, so the parent's screen is the one it
    // has to fit on.
    if (parentRenderer != nullptr)
    {
        parentRenderer->getActualPosition(px, py);
        if (!getMonitorRect(px, py, monitor, false)) return nullptr;
    }
    CStringList parts;
    qrvStringSplit(value, parts, ' ', true, true);
    // A value that does not split into exactly two parts is ignored and the window keeps its
    // computed position.
    if (parts.count() != 2) return nullptr;
    double x = double(qrvStringToInt(*parts[0], 0, nullptr));
    double y = double(qrvStringToInt(*parts[1], 0, nullptr));
    if (parentRenderer != nullptr)
    {
        double pp = 1.0, pq = 1.0, ps = 1.0;
        parentRenderer->getScale(pp, pq, ps);
        // Undoes the division made when storing. With pixel scale 2 and window scale 3, a stored
        // 100 becomes 100 x 0.5 x 3 = 150 points from the parent, so the distance follows the
        // visual scale.
        x = px + x * pq * ps;
        y = py + y * pq * ps;
    }
    else if (!getMonitorRect(x, y, monitor, false))
    {
        // The stored point lies on no present screen, for instance after a monitor was removed, so
        // the computed position stays.
        return nullptr;
    }
    double p = 1.0, q = 1.0, s = 1.0;
    getScale(p, q, s);
    // The outer max wins if the window is larger than the screen: its left edge then stays visible
    // and it runs over on the right.
    x = std::max(monitor.x, std::min(x, monitor.x + monitor.width - rootWidth() * q));
    y = std::max(monitor.y, std::min(y, monitor.y + monitor.height - rootHeight() * q));
    if (CError* error = setPositionAttrs(x, y, true)) return wrap(error, __LINE__);
    return nullptr;
}

// Writes only after m_mouseMoved was set, so a window merely opened and closed leaves the stored
// position as it was.
void CWindowRenderer::storeWindowPosition()
{
    if (!m_positionStored || !m_mouseMoved || m_rootView == nullptr) return;
    CWindowRenderer* parentRenderer = parentWindow();
    CString key("winpos-");
    if (parentRenderer != nullptr)
    {
        qrvStringAppend(key, parentRenderer->m_rootView->getAttrString("window-position-id"));
        qrvStringAppendC(key, "-");
    }
    qrvStringAppend(key, m_rootView->getAttrString("window-position-id"));
    double x = 0, y = 0;
    getActualPosition(x, y);
    if (parentRenderer != nullptr)
    {
        double px = 0, py = 0;
        parentRenderer->getActualPosition(px, py);
        double pp = 1.0, pq = 1.0, ps = 1.0;
        parentRenderer->getScale(pp, pq, ps);
        // Stores the distance to the parent without the visual scale: 150 points at pixel scale 2
        // and window scale 3 give 150 x 2 / 3 = 100.
        x = (x - px) * pp / ps;
        y = (y - py) * pp / ps;
    }
    // Two whole numbers with one space between them, the form restoreWindowPosition splits again.
    CString text = qrvStringFromInt(roundToInt(x));
    qrvStringAppendC(text, " ");
    qrvStringAppend(text, qrvStringFromInt(roundToInt(y)));
    qrvAppDataSetString(positionStore(m_storedGlobally), key, text, this);
}

CError* CWindowRenderer::createNativeView()
{
    plat::WindowSystem* system = plat::windowSystem();
    plat::WindowParams params;
    params.frame = plat::Rect{double(m_frame[0]), double(m_frame[1]), double(m_frame[2]), double(m_frame[3])};
    params.pixelScale = 1.0;
    if (m_rootView != nullptr && m_rootView->viewArea() != nullptr &&
        m_rootView->viewArea()->scale() != nullptr)
        params.pixelScale = m_rootView->viewArea()->scale()->pixelScale;
    params.acceptsDrops = getAttrBool("is-drop-files-enabled");
    params.title = qrvStringToUtf8(getAttrString("title"));
    // Decided anew at each creation. Only the main window can be hosted, when the root names a
    // parent as a pointer or as a number; a negative number counts as none.
    m_hosted = false;
    if (m_mainWindow && root() != nullptr)
    {
        void* pointer = root()->getAttrPtr("ParentWindow");
        const uint64_t parentId = pointer != nullptr
                                      ? uint64_t(reinterpret_cast<uintptr_t>(pointer))
                                      : uint64_t(std::max(0.0, root()->getAttrDouble("ParentWindow")));
        if (parentId != 0)
        {
            m_hosted = true;
            m_parentNativeView = reinterpret_cast<void*>(uintptr_t(parentId));
            params.kind = plat::WindowKind::HostedChild;
            params.parentId = parentId;
            params.frame.x = params.frame.y = 0;
        }
    }
    if (!m_hosted)
    {
        if (m_mainWindow)
            params.kind = plat::WindowKind::TopLevel;
        else if (m_popup || m_helper)
            params.kind = plat::WindowKind::Popup;
        else if (m_rootView != nullptr && m_rootView->getAttrBool("is-modal-window"))
            params.kind = plat::WindowKind::Modal;
        else
            params.kind = plat::WindowKind::Other;
        if (!m_mainWindow)
        {
            CWindowRenderer* top = getTopWindow();
            CWindowRenderer* parentRenderer = parentWindow();
            // A window below a hosted top window gets no owner, because that top window is a child
            // view inside the host and not a window of its own.
            if (top != nullptr && !top->m_hosted && parentRenderer != nullptr)
                params.owner = parentRenderer->m_window.get();
        }
    }
    // Without a window system this step is skipped without an error and m_contentView stays null,
    // which is why its users test it.
    if (system != nullptr)
    {
        std::string reason;
        m_window = system->createWindow(params, m_listener, reason);
        if (m_window == nullptr)
            return qrvMakeError(nullptr, kWindowRendererFrameSource, __LINE__, getFullName(),
                                "Unable to create window: %1", CString(reason.c_str()));
        // m_contentView only refers to the window; m_window owns it, so the two must be dropped
        // together.
        m_contentView = m_window.get();
    }
    if (m_popup || m_helper)
    {
        CObject* timer = nullptr;
        CAttrMap stored;
        if (CAttrValue* v = qrvAttrMapGet(stored, "fps")) qrvAttrSetFromText(*v, CString("{*/^ fps}"));
        CString tag = getAttrString("timer-tag");
        if (tag.isEmpty()) tag = CString("ui:update-timer");
        if (CError* error = createChild(&timer, tag, CString("popup-position-timer"), false, &stored))
        {
            // createChild can fail after it has handed back an object, which has to be destroyed
            // here.
            if (timer != nullptr) timer->destroy();
            return wrap(error, __LINE__);
        }
        m_popupPositionTimer = timer;
        listenObject(timer->getFullName(), CString("tick"), CString("popup-position-timer"));
        // Runs the handler once now, so the popup does not wait for the first tick.
        if (CError* error = onPopupPositionTimer()) return wrap(error, __LINE__);
    }
    return nullptr;
}

// The position is stored first, while the native window and the parent can still be asked. The
// base class comes last because the steps before it look up other objects through the tree.
void CWindowRenderer::detachFromParent()
{
    storeWindowPosition();
    leaveRegistry();
    if (m_rootView != nullptr)
    {
        const CString tag = m_rootView->getAttrString("window-tag");
        if (!tag.isEmpty())
            if (CWindowRenderer* top = getTopWindow(); top != nullptr && top->m_rootView != nullptr)
                top->m_rootView->popupWindowMap().erase(tag);
    }
    // Takes this window out of the shared count of resting timers while the shared data can still
    // be reached; otherwise the count would stay one too high.
    setRenderResting(false);
    if (CWindowSharedData* shared = m_sharedData.find()) qrvLogAndFreeError(shared->removeWindow(this));
    destroyNativeWindow(false);
    CObject::detachFromParent();
}

} // namespace qrv
