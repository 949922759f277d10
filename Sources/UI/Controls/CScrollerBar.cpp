/*
 * Keeps a scroll bar's thumb in step with the window of a separate scrolled view, in both
 * directions. The window is held as fractions of the content, offset for its start and ratio for
 * its length, while thumbPos and thumbLength describe the drawn thumb, which may be longer than
 * the window. Pointer, wheel and timer handlers turn input into setOffset and setRatio, which
 * clamp the value, move the thumb, pass the result to the view and the UI parameters when asked
 * to, then lay out and redraw. Changes coming from the view or the parameters arrive through
 * syncFromScrolledView, which leaves notification off. A ratio is accepted only once the bar has a
 * length, so a layout with a new length repeats the sync.
 */
#include "UI/Controls/CScrollerBar.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/MathHelpers.h"
#include "Platform/RunLoopClock.h"
#include "Platform/PlatFile.h"
#include "UI/CHIDInfo.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CommandArgs.h"

namespace qrv
{
namespace
{

const char* const kScrollerBarSource = "Sources/UI/Controls/CScrollerBar";
const char* const kScrollerHeader = "UI/Controls/CScrollerBar";

// Shared by all bars and not owned here. While it is null, now() reads the platform's monotonic
// clock.
const plat::RunLoopClock* gScrollerClock = nullptr;

// Taking the method as a template argument yields a plain function for each one, which the class
// record can store. The cast is unchecked, so these thunks may be registered only on the record of
// CScrollerBar or a class derived from it.
template <CError* (CScrollerBar::*Op)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CScrollerBar*>(object)->*Op)(value))
        return qrvMakeError(error, kScrollerHeader, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

template <CError* (CScrollerBar::*Op)()> CError* eventThunk(CObject* object)
{
    if (CError* error = (static_cast<CScrollerBar*>(object)->*Op)())
        return qrvMakeError(error, kScrollerHeader, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

template <CError* (CScrollerBar::*Op)(CAttrMap&)> CError* eventArgsThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = (static_cast<CScrollerBar*>(object)->*Op)(arguments))
        return qrvMakeError(error, kScrollerHeader, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

// Rounds to 1/128 of a pixel before rounding to a whole one, so a value that arithmetic left just
// under a half still goes up: 10.497 becomes 1344/128 = 10.5 and then 11.
double px(double v) noexcept
{
    return roundHalfAway(roundHalfAway(128.0 * v) / 128.0);
}

// The tolerance scales with the two values, so a step from 0 to any other number counts as a
// change, while 0 to 0 does not. A NaN compares false and would pass as a change, which is why the
// setters reject it first.
bool negligible(double oldValue, double newValue) noexcept
{
    return std::fabs(newValue - oldValue) <= (std::fabs(oldValue) + std::fabs(newValue)) * DBL_EPSILON;
}

SRectD toRectD(const SScrollerPartRect& r)
{
    return SRectD{r.x, r.y, r.width, r.height};
}

constexpr int32_t kButtonLeft = 76;
constexpr int32_t kButtonRight = 82;

} // namespace

CScrollerBar::CScrollerBar() = default;

CScrollerBar::~CScrollerBar()
{
    m_scrollTimer.clear();
    m_scrolledView.clear();
    // The bar can go away while a part is still held, so the drag is ended here as well as on
    // release.
    dragInfo.endDrag();
    for (SImageDraw& layers : imageLayers)
        layers.layers.setCount(0);
}

CObject* CScrollerBar::create()
{
    return qrvCreateView<CScrollerBar>();
}

void CScrollerBar::classSetup(CClassRecord* record)
{
    // The base class registers first, then the names below tie events to methods. The strings must
    // match those used in init() and initChilds(), where the timer and the scrolled view are
    // hooked up by name.
    CView::classSetup(record);
    qrvClassSetAttr(record, "scroll-step-size", attrThunk<&CScrollerBar::attrScrollStepSize>);
    qrvClassSetEventArgs(record, "change-ratio-by", eventArgsThunk<&CScrollerBar::onChangeRatioBy>);
    qrvClassSetEventArgs(record, "scroll-start", eventArgsThunk<&CScrollerBar::onScrollStart>);
    qrvClassSetEvent(record, "scroll-stop", eventThunk<&CScrollerBar::onScrollStop>);
    qrvClassSetEvent(record, "scroll-timer", eventThunk<&CScrollerBar::onScrollTimer>);
    qrvClassSetEvent(record, "scrolled-view-changed", eventThunk<&CScrollerBar::onScrolledViewChanged>);
    qrvClassSetEvent(record, "switch-snapshot", eventThunk<&CScrollerBar::onSwitchSnapshot>);
    qrvClassSetEvent(record, "update-scroller", eventThunk<&CScrollerBar::onUpdateScroller>);
}

// Returns the previous clock so that a caller can put it back. The clock must outlive its use
// here, and swapping it during timed scrolling makes nextScrollTime refer to a different time
// base.
const plat::RunLoopClock* CScrollerBar::setClock(const plat::RunLoopClock* clock)
{
    const plat::RunLoopClock* previous = gScrollerClock;
    gScrollerClock = clock;
    return previous;
}

double CScrollerBar::now()
{
    const int64_t nanos =
        gScrollerClock != nullptr ? gScrollerClock->nowNanos() : int64_t(plat::monotonicRawNanoseconds());
    return double(nanos) * 1e-9;
}

// The caller passes its own __LINE__, because the macro used in here would report this line for
// each error.
CError* CScrollerBar::wrap(CError* error, int32_t line)
{
    return qrvMakeError(error, kScrollerBarSource, line, getFullName(), qrvEmptyString);
}

// ---- Lifecycle -----------------------------------------------------------------------------------

CError* CScrollerBar::init()
{
    if (CError* error = CView::init()) return wrap(error, __LINE__);
    // Missing or inactive parameters never disable the bar.
    disableIfAbsent = false;
    disableIfInactive = false;
    offsetParamId = registerUIParam(CString(".ui-param-offset"), true);
    ratioParamId = registerUIParam(CString(".ui-param-ratio"), true);
    // These attributes are read once, at init. Of them, scroll-step-size also has a handler,
    // attrScrollStepSize, that takes later changes.
    isVertical = getAttrBool("is-vertical");
    isResizeable = getAttrBool("is-resizeable");
    isShowRealRange = getAttrBool("is-show-real-range");
    isSnapshotsEnabled = getAttrBool("is-snapshots-enabled");
    scrollFastFps = getAttrDouble("scroll-fast-fps");
    scrollFrameSize = getAttrDouble("scroll-frame-size");
    scrollHoldTime = getAttrDouble("scroll-hold-time");
    scrollScreensPerSecond = getAttrDouble("scroll-screens-per-second");
    scrollStepSize = getAttrDouble("scroll-step-size");
    createdAt = getAnimationTime();
    // The index is shared by imageRegions, imageLayers and imageCoords: 0 is the thumb's body, 1
    // its end cap, 2 its start cap, 3 the end handle and 4 the start handle. partRects counts
    // differently: 0 body, 1 end handle, 2 start handle.
    for (int32_t& region : imageRegions)
    {
        region = addRegion();
        if (region < 0)
            return qrvMakeError(nullptr, kScrollerBarSource, __LINE__, getFullName(),
                                "@qrvstr_CScrollerBar_init_OutOfMemory Out of memory.");
    }
    if (isShowRealRange)
    {
        realRangeRegion = addRegion();
        if (realRangeRegion < 0)
            return qrvMakeError(nullptr, kScrollerBarSource, __LINE__, getFullName(),
                                "@qrvstr_CScrollerBar_init_OutOfMemory Out of memory.");
    }
    if (CViewColorTable* table = colorTable())
    {
        table->setSlotName(0, qrvEmptyString);
        table->setSlotName(1, CString("Edge"));
    }
    CView* container = parentView();
    // A resizeable bar is shown from the start, since setRatio calls updateShownState only for
    // plain bars.
    if (isResizeable && container != nullptr)
        if (CError* error = container->setState(CString("shown"), true)) return wrap(error, __LINE__);
    if (container != nullptr)
    {
        m_scrolledView.attach(container, qrvEmptyString, CString("scrolled-view-changed"), this,
                              CString("scrolled-view"));
        // The container names the scrolled view. Listening to the resolved name lets that view's
        // update-scroller event reach onUpdateScroller; without a name, or with one that does not
        // resolve, nothing is listened to.
        const CString name = container->getAttrString("scrolled-view");
        if (!name.isEmpty())
        {
            const CString full = container->resolveName(name);
            if (!full.isEmpty()) listenObject(full, CString("update-scroller"), CString("update-scroller"));
        }
    }
    return nullptr;
}

CError* CScrollerBar::initChilds()
{
    if (CError* error = CView::initChilds()) return wrap(error, __LINE__);
    m_scrollTimer.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("scroll-timer"));
    m_scrollTimer.reportMissing = true;
    // Each tick of the timer raises this bar's own scroll-timer event, which runs onScrollTimer.
    // The timer is not stopped between scrolls, so fastScrollActive decides whether a tick does
    // anything.
    m_scrollTimer.listen(CString("tick"), CString("scroll-timer"));
    m_scrollTimer.getChecked();
    return nullptr;
}

CError* CScrollerBar::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return wrap(error, __LINE__);
    const double l = length();
    // The first layout (or a new length) changes the minimum thumb: follow the scrolled view again,
    // since a sync that came while the bar had no length could not take the ratio.
    if (pressedPart < 0 && std::fabs(l - m_laidOutLength) >= 0.5)
    {
        m_laidOutLength = l;
        if (CError* error = syncFromScrolledView()) return wrap(error, __LINE__);
    }
    layoutParts();
    return nullptr;
}

// ---- Model ---------------------------------------------------------------------------------------

double CScrollerBar::length() const
{
    const CViewArea* area = viewArea();
    // Zero means there is no area yet. Callers that divide by the length first turn away anything
    // under 0.1.
    if (area == nullptr) return 0.0;
    return isVertical ? area->totalRect().height : area->totalRect().width;
}

double CScrollerBar::minimumThumb() const
{
    // The result is a fraction of the track: 40 units at scale 1 on a bar of 200 give 0.2, and a
    // bar of 30 gives 1, a thumb that fills it. The length must not be zero, or this divides zero
    // by zero.
    const double l = length();
    const double s = windowScale() > 0.0 ? windowScale() : 1.0;
    return std::min(l, 40.0 * s) / l;
}

void CScrollerBar::readScrolledView(CView& view, double& outOffset, double& outRatio) const
{
    // A view that has no area or cannot scroll counts as showing all its content: offset 0, ratio
    // 1.
    outOffset = 0.0;
    outRatio = 1.0;
    const CViewArea* area = view.viewArea();
    if (area == nullptr || !area->isScrollable()) return;
    outOffset = area->var(isVertical ? CViewArea::kOffY : CViewArea::kOffX);
    outRatio = area->var(isVertical ? CViewArea::kRatioY : CViewArea::kRatioX);
}

CError* CScrollerBar::setScrolledAttr(CView& view, const char* horizontal, const char* vertical, double value)
{
    if (CError* error = view.setAttrDouble(CString(isVertical ? vertical : horizontal), value, true))
        return wrap(error, __LINE__);
    return nullptr;
}

bool CScrollerBar::paramsUsable() const
{
    // Both parameters must exist even when just one is written, so offset and ratio are published
    // together or not at all.
    return isActive && registeredUIParam(offsetParamId) != nullptr &&
           registeredUIParam(ratioParamId) != nullptr;
}

void CScrollerBar::writeParam(int32_t id, double value)
{
    if (!paramsUsable()) return;
    CUIParam* param = registeredUIParam(id);
    // Reads the whole set of values and replaces the first, so the other elements go back as they
    // were.
    SUIParamValues values = param->getNormValues(0, -1);
    values[0] = value;
    param->setNormValues(0, -1, values);
}

void CScrollerBar::redrawAll()
{
    invalidate();
    if (CView* view = m_scrolledView.find()) view->invalidate();
}

// With notify the new offset goes out to the view and the parameter; without it the bar only
// follows. adjustThumb is false when setRatio calls, since setRatio works out the thumb itself.
// With no view, or when nothing changes, it returns before layout and redraw.
CError* CScrollerBar::setOffset(bool notify, bool adjustThumb, double value)
{
    CView* view = m_scrolledView.find();
    if (view == nullptr) return nullptr;
    // A value that is no number leaves the window where it is.
    if (std::isnan(value)) return nullptr;
    // The window must stay within the content, so with a ratio of 0.25 a value of 0.9 becomes
    // 0.75. The limit uses the current ratio, so a caller that changes both must store the ratio
    // first.
    const double newOffset = value < 0.0 ? 0.0 : std::min(value, 1.0 - ratio);
    if (negligible(offset, newOffset)) return nullptr;
    const double d = newOffset - offset;
    offset = newOffset;
    if (adjustThumb)
    {
        thumbPos += d;
        if (thumbLength > ratio)
        {
            // The enlarged thumb moves at half the window's speed until the window pushes it.
            thumbPos -= d / 2.0;
            // Keeps the window's leading edge inside the thumb. With ratio 0.1, thumbLength 0.2
            // and thumbPos 0.22, moving offset from 0.3 to 0.4 puts the thumb at 0.27, ending at
            // 0.47; the window ends at 0.5, so the thumb is pushed to 0.3.
            if (d < 0.0 && thumbPos > newOffset)
                thumbPos = newOffset;
            else if (d > 0.0 && ratio + newOffset > thumbPos + thumbLength)
                thumbPos = ratio + newOffset - thumbLength;
        }
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires, if rounding leaves thumbLength a little over 1.
        thumbPos = std::clamp(thumbPos, 0.0, std::max(0.0, 1.0 - thumbLength));
    }
    if (notify)
    {
        if (CError* error = setScrolledAttr(*view, "offset-x", "offset-y", offset))
            return wrap(error, __LINE__);
        writeParam(offsetParamId, offset);
    }
    layoutParts();
    redrawAll();
    return nullptr;
}

// mode picks which point of the window stays put: 1 holds its end and moves the start, -1 holds
// its start and moves the end, and 0 holds its centre. The limits of the content take precedence
// over that.
CError* CScrollerBar::setRatio(int32_t mode, bool notify, double value)
{
    CView* view = m_scrolledView.find();
    const double l = length();
    // The length check must come before minimumThumb, which divides by the length.
    if (view == nullptr || l < 0.1 || std::isnan(value)) return nullptr;
    const CViewArea* area = view->viewArea();
    const double minRatio = area != nullptr ? (isVertical ? area->minRatioY() : area->minRatioX()) : 0.0001;
    const double r = value < minRatio ? minRatio : std::min(value, 1.0);
    if (negligible(ratio, r)) return nullptr;
    const double d = r - ratio;
    const double m = minimumThumb();
    const double off = offset, oldRatio = ratio, tp = thumbPos, tl = thumbLength;
    double newPos = tp, newLength = tl;
    if (mode == 1)
    {
        // Growth stops when the start reaches 0. With offset 0.1, ratio 0.3 and a requested 0.5, d
        // is 0.2 but dd becomes 0.1, giving offset 0 and ratio 0.4; the end stays at 0.4.
        const double dd = off - d < 0.0 ? off : d;
        const double newOff = off - dd;
        ratio = oldRatio + dd;
        if (ratio > m)
        {
            newLength = ratio;
            newPos = std::clamp(newOff, 0.0, std::max(0.0, 1.0 - ratio));
        }
        else
        {
            newLength = m;
            newPos = ratio > oldRatio && tp > off && tp + tl > ratio + off ? off : tp + tl - m;
        }
        // Must follow the assignment to ratio, because setOffset clamps against it. Shrinking from
        // offset 0.7 and ratio 0.3 to ratio 0.2 needs offset 0.8, which the old ratio would cut
        // back to 0.7.
        if (CError* error = setOffset(notify, false, newOff)) return wrap(error, __LINE__);
    }
    else if (mode == 0)
    {
        ratio = r;
        // Half the change goes to each side: offset 0.4 with ratio 0.2 growing to 0.4 becomes 0.3,
        // and the centre stays at 0.5. A window that would overrun the end by more than 0.01 is
        // set against the end instead: offset 0.5 growing from 0.45 to 0.52 goes to 0.48, not
        // 0.465.
        const double target = off > 1.0 - r + 0.01 ? 1.0 - r : off - d / 2.0;
        if (CError* error = setOffset(notify, false, target)) return wrap(error, __LINE__);
        if (m > ratio)
        {
            newLength = m;
            // Centres the enlarged thumb on the window, using the offset as setOffset has just
            // clamped it. A window from 0.5 to 0.6 with a minimum of 0.2 gets a thumb from 0.45 to
            // 0.65.
            newPos = std::clamp(offset + (ratio - m) / 2.0, 0.0, std::max(0.0, 1.0 - m));
        }
        else
        {
            newPos = offset;
            newLength = ratio;
        }
    }
    else if (mode == -1)
    {
        ratio = r;
        // The start is fixed, so the window can grow only as far as the end of the content: at
        // offset 0.7 a requested 0.5 becomes 0.3.
        if (off > 1.0 - r) ratio = 1.0 - off;
        if (ratio > m)
        {
            newPos = off;
            newLength = ratio;
        }
        else
        {
            newLength = m;
            // A growing window pushes the thumb along once its end passes the thumb's end. With m
            // 0.2, offset 0.3 and ratio 0.25 the thumb must reach 0.55, so it starts at 0.35 or
            // later. A shrinking window leaves it in place.
            newPos = ratio > oldRatio ? std::max(tp, off + ratio - m) : tp;
        }
    }
    // setOffset may already have laid out the parts with the old thumb, so the layout further down
    // is needed after these two are stored.
    thumbPos = newPos;
    thumbLength = newLength;
    if (notify)
    {
        if (CError* error = setScrolledAttr(*view, "ratio-x", "ratio-y", ratio)) return wrap(error, __LINE__);
        writeParam(ratioParamId, ratio);
    }
    if (!isResizeable)
        if (CError* error = updateShownState()) return wrap(error, __LINE__);
    layoutParts();
    redrawAll();
    return nullptr;
}

// The state is set on the parent, not on the bar. A ratio of 1 means there is nothing to scroll,
// and the parent then loses its shown state.
CError* CScrollerBar::updateShownState()
{
    CView* container = parentView();
    if (container == nullptr) return nullptr;
    // Instant while the window opens, so the bar does not grow in when a list first shows.
    const bool instant = getAnimationTime() < createdAt + 1.0;
    // Allows for rounding, so a ratio computed as a hair under 1 still counts as full.
    const bool full = std::fabs(ratio - 1.0) <= (std::fabs(ratio) + 1.0) * DBL_EPSILON;
    CError* error = full ? container->unsetState(CString("shown"), instant)
                         : container->setState(CString("shown"), instant);
    return error != nullptr ? wrap(error, __LINE__) : nullptr;
}

CError* CScrollerBar::syncFromScrolledView()
{
    CView* view = m_scrolledView.find();
    if (view == nullptr) return nullptr;
    double o = 0.0, q = 1.0;
    readScrolledView(*view, o, q);
    // The offset is set again after the ratio, because each limits or shifts the other. From
    // offset 0 and ratio 1 to a view at 0.5 and 0.2, the first call is clamped to 0, the ratio
    // change centres the window at 0.4, and the last call reaches 0.5.
    if (CError* error = setOffset(false, true, o)) return wrap(error, __LINE__);
    if (CError* error = setRatio(0, false, q)) return wrap(error, __LINE__);
    if (CError* error = setOffset(false, true, o)) return wrap(error, __LINE__);
    // The setters return early when nothing changed, but the bar's own size may have, so the parts
    // are laid out in any case.
    layoutParts();
    return nullptr;
}

CError* CScrollerBar::applyParamsToScrolledView()
{
    CView* view = m_scrolledView.find();
    if (view == nullptr || !paramsUsable()) return nullptr;
    const double o = registeredUIParam(offsetParamId)->getNormValues(0, -1)[0];
    const double q = registeredUIParam(ratioParamId)->getNormValues(0, -1)[0];
    if (CError* error = setScrolledAttr(*view, "ratio-x", "ratio-y", q)) return wrap(error, __LINE__);
    if (CError* error = setScrolledAttr(*view, "offset-x", "offset-y", o)) return wrap(error, __LINE__);
    // Reads the values back from the view instead of using o and q, so the bar shows what the view
    // holds after the two writes.
    if (CError* error = syncFromScrolledView()) return wrap(error, __LINE__);
    return nullptr;
}

CError* CScrollerBar::onUIParamIdChanged(const SUIParamChange& change)
{
    if (change.elementCount != 0 || m_scrolledView.find() == nullptr) return nullptr;
    if (CError* error = applyParamsToScrolledView()) return wrap(error, __LINE__);
    return nullptr;
}

CError* CScrollerBar::onScrolledViewChanged()
{
    if (m_scrolledView.find() == nullptr) return nullptr;
    // When the parameters are usable, their values replace those of the newly attached view;
    // otherwise the view keeps its own.
    if (CError* error = applyParamsToScrolledView()) return wrap(error, __LINE__);
    if (CViewArea* area = viewArea()) area->requestRectUpdate();
    return nullptr;
}

CError* CScrollerBar::switchSnapshot()
{
    CView* view = m_scrolledView.find();
    if (!isSnapshotsEnabled || view == nullptr) return nullptr;
    // The live position is saved in the current slot before the index flips between 0 and 1. A
    // position left in slot 0 therefore comes back on the second switch, after slot 1 has been
    // shown and saved in turn.
    SSnapshot& current = snapshots[snapshotIndex];
    readScrolledView(*view, current.offset, current.ratio);
    snapshotIndex = 1 - snapshotIndex;
    const SSnapshot s = snapshots[snapshotIndex];
    if (CError* error = setScrolledAttr(*view, "offset-x", "offset-y", s.offset))
        return wrap(error, __LINE__);
    if (CError* error = setScrolledAttr(*view, "ratio-x", "ratio-y", s.ratio)) return wrap(error, __LINE__);
    if (CError* error = view->updateScroller()) return wrap(error, __LINE__);
    writeParam(offsetParamId, s.offset);
    writeParam(ratioParamId, s.ratio);
    // The thumb may have moved away from under the pointer, so the old highlight no longer holds;
    // the next mouse move finds it again.
    hoverPart = -1;
    invalidate();
    return nullptr;
}

CError* CScrollerBar::onSwitchSnapshot()
{
    if (CError* error = switchSnapshot()) return wrap(error, __LINE__);
    return nullptr;
}

CError* CScrollerBar::onUpdateScroller()
{
    // While a part is held the drag decides the position, so updates from the view are ignored
    // until the release.
    if (pressedPart >= 0) return nullptr;
    if (CError* error = syncFromScrolledView()) return wrap(error, __LINE__);
    return nullptr;
}

CError* CScrollerBar::attrScrollStepSize(CAttrValue& value)
{
    scrollStepSize = qrvAttrGetDouble(value);
    return nullptr;
}

CError* CScrollerBar::onChangeRatioBy(CAttrMap& arguments)
{
    if (!isResizeable) return nullptr;
    if (CError* error = setRatio(0, true, ratio + argFinite(arguments, "delta")))
        return wrap(error, __LINE__);
    return nullptr;
}

// ---- Layout and drawing --------------------------------------------------------------------------

void CScrollerBar::layoutParts()
{
    // Turns the thumb's fractions into pixels, setting the drawn regions and the hit rectangles in
    // one pass. It has to run after each change of thumb, window or size, or presses would be
    // tested against an outdated thumb.
    const double l = length();
    const CViewArea* area = viewArea();
    if (l < 0.1 || area == nullptr) return;
    const double w = area->totalRect().width, h = area->totalRect().height;
    double sizes[5] = {};
    for (int32_t i = 0; i < 5; ++i)
    {
        double iw = 0.0, ih = 0.0;
        // Image 0 is stretched between the caps, so its own size is not needed. The handles keep
        // size 0 on a plain bar.
        if (i != 0 && (i < 3 || isResizeable)) getImageSize(i, true, iw, ih, true);
        sizes[i] = isVertical ? ih : iw;
    }
    const double s1 = sizes[1], s2 = sizes[2], s3 = sizes[3], s4 = sizes[4];
    // A handle takes hits on 0.6 of its image's length: an image of 20 gives 12, and the rest
    // belongs to the body.
    const double a3 = isResizeable ? roundHalfAway(0.6 * s3) : 0.0;
    const double a4 = isResizeable ? roundHalfAway(0.6 * s4) : 0.0;
    const double p = thumbPos * l, q = thumbLength * l, e = p + q;
    auto span = [this, w, h](double start, double len) {
        return isVertical ? SViewAreaRect{0.0, start, w, len} : SViewAreaRect{start, 0.0, len, h};
    };
    // Marks the true window in the middle fifth of the bar's thickness, which shows the difference
    // when the thumb is enlarged to its minimum.
    if (isShowRealRange)
        setRegionRect(realRangeRegion, isVertical ? SViewAreaRect{0.4 * w, offset * l, 0.2 * w, ratio * l}
                                                  : SViewAreaRect{offset * l, 0.4 * h, ratio * l, 0.2 * h});
    // The caps are snapped to whole pixels first and the body is fitted between them, so rounding
    // opens no gap. A thumb from 20 to 80 with caps of 8 has caps at 20 and 72 and a body at 28
    // with length 44. If the caps meet or overlap, the body's length is 0.
    const double startCap = px(p);
    const double endCap = px(e - s1);
    setRegionRect(imageRegions[2], span(startCap, s2));
    setRegionRect(imageRegions[1], span(endCap, s1));
    setRegionRect(imageRegions[0],
                  span(px(s2 + startCap), std::max(0.0, roundHalfAway(endCap - (s2 + startCap)))));
    setRegionRect(imageRegions[4], span(p, s4));
    setRegionRect(imageRegions[3], span(e - s3, s3));
    auto part = [this, w, h](double start, double len) {
        return isVertical ? SScrollerPartRect{0.0, start, w, len} : SScrollerPartRect{start, 0.0, len, h};
    };
    // The three hit rectangles cover the thumb without a gap. A thumb from 20 to 80 with handle
    // zones of 12 gives 20 to 32, 32 to 68 and 68 to 80; on a plain bar the body takes it all.
    partRects[2] = part(p, a4);
    partRects[0] = part(p + a4, q - a3 - a4);
    partRects[1] = part(e - a3, a3);
    for (int32_t i = 0; i < 5; ++i)
    {
        const int32_t alongAlign = i == 3 ? 1 : -1;
        imageCoords[i] = SPointI{};
        getAlignedImageCoords(i, true, isVertical ? 0 : alongAlign, isVertical ? alongAlign : 0,
                              imageRegions[i], imageCoords[i]);
    }
}

bool CScrollerBar::prepareDraw()
{
    CViewColorTable* table = colorTable();
    auto select = [table](const char* state)
    {
        if (table != nullptr) table->selectState(CString(state));
    };
    // The whole thumb lights up while its body is hovered.
    select(hoverPart == 0 ? "Hilite" : "");
    for (int32_t i = 0; i < 3; ++i)
        prepareImage(imageLayers[i], i, true, false, nullptr, 1.0);
    if (isResizeable)
    {
        // Part 1 is drawn by image 3 and part 2 by image 4, so the two numberings must not be
        // mixed up here.
        select(hoverPart == 1 ? "Hover" : "");
        prepareImage(imageLayers[3], 3, true, false, nullptr, 1.0);
        select(hoverPart == 2 ? "Hover" : "");
        prepareImage(imageLayers[4], 4, true, false, nullptr, 1.0);
    }
    return true;
}

void CScrollerBar::draw(SSectorDrawContext& context)
{
    drawImage(context, imageLayers[0], imageCoords[0], imageRegions[0], !isVertical, isVertical);
    for (int32_t i = 1; i < (isResizeable ? 5 : 3); ++i)
        drawImage(context, imageLayers[i], imageCoords[i], imageRegions[i], false, false);
    // Comes last, because it inverts what the thumb images have already drawn.
    if (isShowRealRange) invertRect(context, realRangeRegion);
}

// ---- Pointer input -------------------------------------------------------------------------------

CError* CScrollerBar::pressParts(bool isRight, bool pan, bool trackPress, double x, double y)
{
    const double len = isVertical ? (viewArea() != nullptr ? viewArea()->totalRect().height : 0.0)
                                  : (viewArea() != nullptr ? viewArea()->totalRect().width : 0.0);
    for (int32_t k = 0; k < 3; ++k)
    {
        // A pan takes the body wherever the pointer is; otherwise the part under the pointer is
        // taken. A part that is already held is skipped, so its drag does not begin again.
        const bool hit = pan ? k == 0 : partRects[k].contains(x, y);
        if (!hit || k == pressedPart) continue;
        pressedPart = k;
        // An enlarged thumb moves at half the window's speed and would drift away from a visible
        // pointer, so its body drag hides the cursor too. Drags begun by a move keep the cursor
        // visible.
        const bool hide = k == 1 || k == 2 || isRight || pan || (k == 0 && thumbLength > ratio);
        cursorHiddenByDrag = hide && !moveStartedDrag;
        dragInfo.beginDrag(this, nullptr, isVertical, hide && !moveStartedDrag, false);
        // The thumb of a plain bar cannot be dragged past the track's ends.
        if (!isResizeable) dragInfo.setLimits(-offset * len, (1.0 - ratio) * len - offset * len);
    }
    const double pos = along(x, y);
    const double l = length();
    // No part was hit, so the press fell on the bare track: page toward the pointer, whose
    // position as a fraction becomes the target.
    if (trackPress && pressedPart < 0 && !isRight && l >= 0.1)
    {
        const int32_t direction = along(partRects[0].x, partRects[0].y) > pos ? -1 : 1;
        if (CError* error = beginScroll(true, direction, pos / l)) return wrap(error, __LINE__);
    }
    return nullptr;
}

void CScrollerBar::endMoveStartedDrag()
{
    dragInfo.endDrag();
    pressedPart = -1;
    if (CView* view = m_scrolledView.find()) view->invalidate();
    moveStartedDrag = false;
}

CError* CScrollerBar::onMousePress(CAttrMap& arguments)
{
    if (CError* error = runCommand(CString("mouse-press"), &arguments)) return wrap(error, __LINE__);
    // A real press replaces a drag that a mere move had started, so pressParts can begin anew with
    // the cursor rules of a press.
    if (moveStartedDrag) endMoveStartedDrag();
    pressReceived = true;
    if (m_scrolledView.find() == nullptr) return nullptr;
    const bool pan = argBool(arguments, "is-pan");
    // A double click swaps snapshots and returns before any drag begins.
    if (argBool(arguments, "is-double-click") && !pan && isSnapshotsEnabled)
    {
        if (CError* error = switchSnapshot()) return wrap(error, __LINE__);
        return nullptr;
    }
    if (CError* error = pressParts(false, pan, true, argFinite(arguments, "x"), argFinite(arguments, "y")))
        return wrap(error, __LINE__);
    if (pan)
    {
        hoverPart = 0;
        invalidate();
    }
    return nullptr;
}

CError* CScrollerBar::onMousePressR(CAttrMap& arguments)
{
    if (CError* error = runCommand(CString("mouse-press-r"), &arguments)) return wrap(error, __LINE__);
    const bool pan = argBool(arguments, "is-pan");
    if (CError* error = pressParts(true, pan, true, argFinite(arguments, "x"), argFinite(arguments, "y")))
        return wrap(error, __LINE__);
    if (pan)
    {
        hoverPart = 0;
        invalidate();
    }
    return nullptr;
}

CError* CScrollerBar::onMouseMove(CAttrMap& arguments)
{
    if (CError* error = runCommand(CString("mouse-move"), &arguments)) return wrap(error, __LINE__);
    const double l = length();
    if (l < 0.1) return nullptr;
    const double x = argFinite(arguments, "x"), y = argFinite(arguments, "y");
    const bool pan = argBool(arguments, "is-pan");
    const int32_t button = argInt(arguments, "button");
    CView* root = rootView();
    // The left button may already be down when the pointer reaches a bar in a popup window, so no
    // press has arrived here. The move then starts the drag, with trackPress off so that the bare
    // track does not scroll. moveStartedDrag is set first because pressParts reads it.
    if (button == kButtonLeft && root != nullptr && root->getAttrBool("is-popup-window") && !pressReceived)
    {
        moveStartedDrag = true;
        if (CError* error = pressParts(false, pan, false, x, y)) return wrap(error, __LINE__);
    }
    const int32_t oldHover = hoverPart;
    bool hovered = false;
    for (int32_t k = 0; k < 3; ++k)
    {
        if (pressedPart < 0 && !pan && partRects[k].contains(x, y))
        {
            hoverPart = k;
            hovered = true;
        }
        if (k != pressedPart) continue;
        dragInfo.updateDrag(argBool(arguments, "is-shift"), false);
        if (cursorHiddenByDrag)
        {
            if (pan)
            {
                // While panning, every tenth move puts the cursor back.
                if (++panMoveCount % 10 == 0) dragInfo.restoreCursor();
            }
            else
            {
                const CViewArea* area = viewArea();
                const double extent = isVertical ? area->totalRect().height : area->totalRect().width;
                const double p = along(x, y);
                if (p < 0.0 || p > extent) dragInfo.restoreCursor();
            }
        }
        const CDragElement& element = dragInfo.first();
        // Converts the pixels moved into a fraction of the track: 20 pixels on a bar of 200 at a
        // dragScale of 1 give 0.1. The result is added to the current value on each move.
        const double d = dragInfo.dragScale * (isVertical ? element.deltaY : element.deltaX) / l;
        CError* error = nullptr;
        if (k == 2)
            error = setRatio(1, true, ratio - d);
        else if (k == 1)
            error = setRatio(-1, true, ratio + d);
        else if (isResizeable && button == kButtonRight)
            error = setRatio(0, true, isVertical ? ratio - d : ratio + d);
        else
            error = setOffset(true, true, offset + d);
        if (error != nullptr) return wrap(error, __LINE__);
    }
    if (!hovered && pressedPart < 0)
    {
        hoverPart = -1;
        invalidate();
    }
    else if (hoverPart != oldHover)
        invalidate();
    // Timed scrolling follows the pointer: the step keeps its size and takes the sign of the side
    // of the thumb the pointer is on, and the target moves with it.
    if (fastScrollActive)
    {
        const double pos = along(x, y);
        fastScrollStep = pos < along(partRects[0].x, partRects[0].y) ? -std::fabs(fastScrollStep)
                                                                     : std::fabs(fastScrollStep);
        fastScrollTarget = pos / l;
    }
    return nullptr;
}

CError* CScrollerBar::onMouseRelease(CAttrMap& arguments)
{
    if (CError* error = runCommand(CString("mouse-release"), &arguments)) return wrap(error, __LINE__);
    pressReceived = false;
    CHIDInfo* hid = getHIDInfo();
    // Needs pressedPart as an index, so it has to run before that is cleared. It puts a hidden
    // cursor back on the part that was dragged.
    if (hid != nullptr && hid->isCursorHidden != 0 && pressedPart >= 0)
        dragInfo.moveCursorToRectCenter(toRectD(partRects[pressedPart]));
    pressedPart = -1;
    if (argBool(arguments, "is-pan"))
    {
        hoverPart = -1;
        invalidate();
    }
    dragInfo.endDrag();
    fastScrollActive = false;
    return nullptr;
}

CError* CScrollerBar::onMouseReleaseR(CAttrMap& arguments)
{
    if (CError* error = runCommand(CString("mouse-release-r"), &arguments)) return wrap(error, __LINE__);
    if (pressedPart >= 0)
    {
        if (argBool(arguments, "is-pan"))
        {
            hoverPart = -1;
            invalidate();
        }
        else
            dragInfo.moveCursorToRectCenter(toRectD(partRects[pressedPart]));
        pressedPart = -1;
    }
    dragInfo.endDrag();
    return nullptr;
}

CError* CScrollerBar::onMouseCancel()
{
    // The left button went up outside the bar: that release ends the drag and timed scrolling too.
    if (CError* error = CView::onMouseCancel()) return wrap(error, __LINE__);
    pressReceived = false;
    pressedPart = -1;
    dragInfo.endDrag();
    fastScrollActive = false;
    return nullptr;
}

CError* CScrollerBar::onMouseExit()
{
    if (hoverPart >= 0)
    {
        hoverPart = -1;
        invalidate();
    }
    // A drag begun by a real press goes on outside the bar until release or cancel; one begun by a
    // move ends here.
    if (moveStartedDrag) endMoveStartedDrag();
    return nullptr;
}

CError* CScrollerBar::onMouseWheel(CAttrMap& arguments)
{
    if (pressedPart >= 0) return nullptr;
    if (hoverPart >= 0)
    {
        hoverPart = -1;
        invalidate();
    }
    const double delta = argFinite(arguments, "delta");
    if (isResizeable)
    {
        if (CError* error = setRatio(0, true, ratio + 0.1 * delta)) return wrap(error, __LINE__);
    }
    else if (CView* view = m_scrolledView.find())
    {
        // One wheel unit moves half the visible height. A scrollable area's box is its visible
        // window, so visible over content height is its vertical ratio.
        const CViewArea* area = view->viewArea();
        const double visibleShare =
            area != nullptr && area->isScrollable() ? area->var(CViewArea::kRatioY) : 1.0;
        // With a quarter of the content visible, a delta of 1 lowers the offset by 0.125.
        if (CError* error = setOffset(true, true, offset - 0.5 * visibleShare * delta))
            return wrap(error, __LINE__);
    }
    // The thumb may have moved under a pointer that stood still, so the wheel event is run through
    // the move handler to find the hovered part again.
    if (CError* error = onMouseMove(arguments)) return wrap(error, __LINE__);
    return nullptr;
}

// ---- Timed scrolling -----------------------------------------------------------------------------

CError* CScrollerBar::beginScroll(bool pageMode, int32_t direction, double target)
{
    CUpdateTimer* timer = m_scrollTimer.find();
    if (timer == nullptr) return nullptr;
    const double step = scrollStepSize;
    // Amounts here are in windows, not in content. Page mode takes a fixed amount per repeat,
    // paced by scroll-fast-fps; step mode derives it from the timer's interval, so 20 ms at 5
    // screens per second gives 0.1. The high rate in step mode leaves the pace to the timer.
    const double speed =
        pageMode ? scrollFrameSize : double(timer->interval()) * 0.001 * scrollScreensPerSecond;
    const double rate = pageMode ? scrollFastFps : 9999.0;
    // Settings that give no finite steps or times start nothing, not even the first jump.
    if (!(std::isfinite(step) && step > 0.0) || !(std::isfinite(rate) && rate > 0.0)) return nullptr;
    // Rounds the jump to whole steps: a frame size of 0.8 with steps of 0.1 makes 8 steps, or 0.8
    // of a window, which at a ratio of 0.25 moves the offset by 0.2.
    const double first = roundHalfAway((pageMode ? scrollFrameSize : step) / step) * step;
    const double n = roundHalfAway(speed / step);
    if (!std::isfinite(first) || !std::isfinite(n)) return nullptr;
    if (CError* error = setOffset(true, true, offset + first * ratio * direction))
        return wrap(error, __LINE__);
    fastScrollStep = step * n * direction * ratio;
    fastScrollRate = rate;
    // The first jump is immediate; repeats wait for the hold time, so a short press moves once.
    nextScrollTime = now() + scrollHoldTime;
    fastScrollTarget = target;
    fastScrollActive = true;
    return nullptr;
}

CError* CScrollerBar::onScrollTimer()
{
    const double t = now();
    if (!fastScrollActive || !(t > nextScrollTime)) return nullptr;
    // Moves only while the target lies outside the window. Scrolling stays active after arrival,
    // so a pointer that moves on sets it going again. The target of -1 from onScrollStart is never
    // inside, so that scroll runs until stopped, with setOffset holding it at the ends.
    if (offset > fastScrollTarget || fastScrollTarget > offset + ratio)
    {
        if (CError* error = setOffset(true, true, offset + fastScrollStep)) return wrap(error, __LINE__);
        // Counted from this tick and not from the planned time, so a late tick is not made up for
        // by a burst of steps.
        nextScrollTime = t + 1.0 / fastScrollRate;
    }
    return nullptr;
}

CError* CScrollerBar::onScrollStart(CAttrMap& arguments)
{
    // A delta of zero counts as backward, like a negative one.
    const int32_t direction = argFinite(arguments, "delta") > 0.0 ? 1 : -1;
    if (CError* error = beginScroll(false, direction, -1.0)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CScrollerBar::onScrollStop()
{
    fastScrollActive = false;
    return nullptr;
}

} // namespace qrv
