/*
 * Sets up a node of the view tree, turns its layout rectangles into pixel regions and paints it
 * into sector bitmaps. The root view creates the sector map and fetches the palette, while other
 * views reach both through the root pointer that init stores. Layout enters through
 * handleViewAreaUpdate, which refreshes the regions, moves the view in the root's sector map and
 * keeps the last rectangles for the next move and for detaching. Painting takes two steps:
 * prepareColorStates picks the colour states and brings the table up to date, then drawInSector
 * calls draw on the right canvas with the right state. The fill and line helpers cut their output
 * to the sector's clip.
 */
#include "UI/CView.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/MathHelpers.h"
#include "Other/CSectorMap.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CViewAreaGraph.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/UIViewCast.h"

namespace qrv
{
namespace
{
constexpr const char* kViewSource = "UI/CView";

SRectD toRectD(const SViewAreaRect& r)
{
    return SRectD{r.x, r.y, r.width, r.height};
}

/// Edges first go to a multiple of 1/128 so that 2.4999999 and 2.5 round alike.
int32_t roundEdge(double v)
{
    // For 2.4999999 the product is 319.9999872, which rounds to 320 and gives 2.5 again, so both
    // values enter the second rounding as the same number.
    const double q = roundHalfAway(128.0 * v) / 128.0;
    const double r = roundHalfAway(q);
    // Written as a negated comparison so that NaN ends up at the lower limit too. The limits are
    // chosen so that the difference of two rounded edges still fits 32 bits: 1073741823 +
    // 1073741824 = 2147483647. toPixelRect relies on this when it subtracts.
    if (!(r > -1073741824.0)) return -1073741824;
    if (r > 1073741823.0) return 1073741823;
    return int32_t(r);
}

// Own {0, 0, 10, 10} with other {6, 4, 10, 10} gives {6, 4, 4, 6}. Without overlap the result
// keeps the origin of own and gets zero width and height, so callers must test the size and not
// the position.
SRect intersect(const SRect& own, const SRect& other)
{
    SRect r = own;
    const int32_t x = std::max(own.x, other.x), y = std::max(own.y, other.y);
    const int64_t w = int64_t(std::min(own.x + own.w, other.x + other.w)) - x;
    const int64_t h = int64_t(std::min(own.y + own.h, other.y + other.h)) - y;
    if (w <= 0 || h <= 0)
    {
        r.w = r.h = 0;
        return r;
    }
    return SRect{x, y, int32_t(w), int32_t(h)};
}

// Handler thunks of the class record: one virtual call each, failures wrapped with this header.
template <CError* (CView::*Op)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    // The cast is unchecked, so a record holding these thunks must belong to CView or a class
    // derived from it.
    if (CError* e = (static_cast<CView*>(object)->*Op)(value))
        return qrvMakeError(e, kViewSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

template <CError* (CView::*Op)()> CError* eventThunk(CObject* object)
{
    if (CError* e = (static_cast<CView*>(object)->*Op)())
        return qrvMakeError(e, kViewSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

template <CError* (CView::*Op)(CAttrMap&)> CError* eventArgsThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* e = (static_cast<CView*>(object)->*Op)(arguments))
        return qrvMakeError(e, kViewSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

} // namespace

CView::CView() = default;

CView::~CView()
{
    // The waiting layout record is a member of this view, so it has to be withdrawn before the
    // view's memory goes away.
    if (m_batchLayout.waits) qrvParamBatchCancel(&m_batchLayout);
    delete m_localPopupWindow;
    m_localPopupWindow = nullptr;
    m_popupWindowMap.clear();
    // addRegion builds regions in memory from qrvMemAlloc, so they go back through qrvMemFree. No
    // destructor runs for them, which means SViewRegion must not gain a member that needs one.
    for (int32_t i = 0; i < m_regions.count(); ++i)
        qrvMemFree(m_regions[i]);
    m_regions.setCount(0);
    delete m_sectorMap;
    m_sectorMap = nullptr;
}

CObject* CView::create()
{
    return qrvCreateView<CView>();
}

void CView::classSetup(CClassRecord* record)
{
    CViewBaseCtlEvents::classSetup(record);
    qrvClassSetAttr(record, "color", attrThunk<&CView::attrColor>);
    qrvClassSetAttr(record, "debug-area", attrThunk<&CView::attrDebugArea>);
    qrvClassSetAttr(record, "image-set", attrThunk<&CView::attrImageSet>);
    qrvClassSetAttr(record, "image-set-range", attrThunk<&CView::attrImageSetRange>);
    qrvClassSetAttr(record, "is-gradient-animated", attrThunk<&CView::attrIsGradientAnimated>);
    qrvClassSetEvent(record, "close-window", eventThunk<&CView::onCloseWindow>);
    qrvClassSetEventArgs(record, "drop-files", eventArgsThunk<&CView::onDropFiles>);
    // This name and "gradient-timer" below are also passed as strings to listenObject, in init and
    // in attrIsGradientAnimated. Renaming one here without the other cuts the handler off from its
    // source.
    qrvClassSetEvent(record, "dynamic-palette-updated", eventThunk<&CView::onDynamicPaletteUpdated>);
    qrvClassSetEvent(record, "gradient-timer", eventThunk<&CView::onGradientTimer>);
    qrvClassSetEvent(record, "minimize-window", eventThunk<&CView::onMinimizeWindow>);
    qrvClassSetEventArgs(record, "pre-close-window", eventArgsThunk<&CView::onPreCloseWindow>);
    qrvClassSetEvent(record, "popup-closed", eventThunk<&CView::onPopupClosed>);
    qrvClassSetEventArgs(record, "popup-created", eventArgsThunk<&CView::onPopupCreated>);
    qrvClassSetEventArgs(record, "popup-result", eventArgsThunk<&CView::onPopupResult>);
    qrvClassSetEventArgs(record, "popup-toggle", eventArgsThunk<&CView::onPopupToggle>);
    qrvClassSetEvent(record, "request-view-area-updates", eventThunk<&CView::onRequestViewAreaUpdates>);
}

// Adds the view's full name to the error chain. The line is a parameter because __LINE__ has to be
// expanded at the failing call, not in here.
CError* CView::wrap(CError* error, int32_t line)
{
    return qrvMakeError(error, kViewSource, line, getFullName(), qrvEmptyString);
}

// ---- Lifecycle ---------------------------------------------------------------------------------

CError* CView::init()
{
    if (CError* e = CViewBaseCtlEvents::init()) return wrap(e, __LINE__);
    const bool isRoot = CViewBasePlacement::parentView() == nullptr;
    if (isRoot)
    {
        // Stays set until initChilds of the root clears it, once the whole tree exists.
        m_treeBuilding = true;
        delete m_sectorMap;
        m_sectorMap = new (std::nothrow) CSectorMap();
        if (m_sectorMap == nullptr)
            return qrvMakeError(nullptr, kViewSource, __LINE__, getFullName(),
                                "@qrvstr_CView_init_OutOfMemory Out of memory.");
    }
    // The placement layer's init has just looked it up, and fails without it.
    m_windowSharedData = foundSharedData();
    m_autoRatioX = getAttrBool("is-auto-ratio-x");
    m_autoRatioY = getAttrBool("is-auto-ratio-y");
    m_debugArea = false;

    const CString& sharedColor = getAttrString("shared-color");
    // A view with "shared-color" borrows the table of another view and counts itself as a user.
    // That view must already have passed this point in its own init, otherwise it has no table yet
    // and the lookup fails. The root ignores the attribute, since its table takes the palette and
    // serves the others as rootColors.
    if (!isRoot && !sharedColor.isEmpty())
    {
        auto* owner = dynamic_cast<CView*>(findObject(sharedColor));
        if (owner == nullptr || owner->m_colorTable == nullptr)
        {
            return qrvMakeError(nullptr, kViewSource, __LINE__, getFullName(),
                                "@qrvstr_CView_init_NoSharedColor Unable to find shared color.");
        }
        releaseColorTable();
        m_colorTable = owner->m_colorTable;
        ++m_colorTable->references;
        // Later code tests this flag to leave the colour name and the current state of a borrowed
        // table to its owner.
        m_colorTableShared = true;
    }
    else
    {
        releaseColorTable();
        m_colorTable = new (std::nothrow) CViewColorTable(getFullName());
        m_colorTableShared = false;
        if (m_colorTable == nullptr)
            return qrvMakeError(nullptr, kViewSource, __LINE__, getFullName(),
                                "@qrvstr_CView_init_OutOfMemory Out of memory.");
    }
    const CString& disabledColor = getAttrString("disabled-color");
    if (!disabledColor.isEmpty()) m_colorTable->setDisabledNames(disabledColor);

    m_rootView = qrvViewCast<CView>(CViewBasePlacement::rootView());
    if (m_rootView == nullptr)
    {
        return qrvMakeError(nullptr, kViewSource, __LINE__, getFullName(),
                            "@qrvstr_CView_init_NoRootView Unable to find root view.");
    }
    if (isRoot)
    {
        CDynamicPaletteBase* palette = nullptr;
        if (CError* e = findObjectChecked<CDynamicPaletteBase>(&palette, CString("ui.palette")))
            return wrap(e, __LINE__);
        m_colorTable->setPalette(palette);
        listenObject(palette->getFullName(), CString("dynamic-palette-updated"),
                     CString("dynamic-palette-updated"));
        m_windowDraggable = getAttrBool("is-window-draggable");
        m_parentView = nullptr;
    }
    else
    {
        m_parentView = qrvViewCast<CView>(parent());
        if (m_parentView == nullptr)
        {
            return qrvMakeError(nullptr, kViewSource, __LINE__, getFullName(),
                                "@qrvstr_CView_init_NoSectorMap Unable to find sector map.");
        }
    }
    // Regions 0 and 1 are reserved: handleViewAreaUpdate writes the clip into the first and the
    // whole view into the second. Creating them here makes the first index a derived view gets
    // from addRegion 2, provided it calls this init first.
    if (m_regions.count() < 2)
    {
        while (m_regions.count() < 2)
            if (addRegion() < 0)
                return qrvMakeError(nullptr, kViewSource, __LINE__, getFullName(),
                                    "@qrvstr_CView_init_OutOfMemory Out of memory.");
    }
    // A borrower stops here, because the name, state and slots set below would overwrite what the
    // owner chose for the same table.
    if (m_colorTableShared) return nullptr;

    m_colorTable->rootColors = m_rootView->m_colorTable;
    m_colorTable->setColorName(CString("Panel"));
    SViewStateData* data = stateData();
    m_colorTable->selectState(data != nullptr ? data->base.colorState : qrvEmptyString);

    const CString& slots = getAttrString("color-slots");
    if (!slots.isEmpty())
    {
        CStringList parts;
        // The position in the list is the slot number, and "." stands for the shared empty string.
        // "a|.|b" names slot 0 "a", gives slot 1 the empty name and names slot 2 "b".
        qrvStringSplit(slots, parts, '|', true, true);
        for (int32_t i = 0; i < parts.count(); ++i)
        {
            const CString& part = *parts[i];
            m_colorTable->setSlotName(i, part == "." ? qrvEmptyString : part);
        }
    }
    return nullptr;
}

CError* CView::createChildren()
{
    if (CError* e = CViewBaseCtlEvents::createChildren()) return wrap(e, __LINE__);
    if (CError* e = CViewAreaUpdateHandler::updateCompactSize()) return wrap(e, __LINE__);
    return nullptr;
}

CError* CView::initChilds()
{
    if (CError* e = CViewBaseCtlEvents::initChilds()) return wrap(e, __LINE__);
    if (m_parentView == nullptr)
    {
        // One layout pass for the whole build, then the hover checks that waited for it.
        m_treeBuilding = false;
        if (CError* e = updateViewArea()) return wrap(e, __LINE__);
        if (CError* e = updateDeferredHover()) return wrap(e, __LINE__);
        // Sent after layout and hover have settled, so the window hears of content that already
        // has its final places.
        if (CError* e = sendToWindow(CString("content-ready"))) return wrap(e, __LINE__);
    }
    if (CError* e = postEvent(CString("view-ready"), false)) return wrap(e, __LINE__);
    return nullptr;
}

// Gives back one use of the table; the last user deletes it. The pointer is cleared in any case,
// so a second call does nothing.
void CView::releaseColorTable()
{
    if (m_colorTable != nullptr && --m_colorTable->references <= 0) delete m_colorTable;
    m_colorTable = nullptr;
}

void CView::detachFromParent()
{
    releaseColorTable();
    // m_lastClip is the rectangle the view was last moved to in the map, so the removal names the
    // same area the view was entered under. A view without an area or without a root map has
    // nothing to take out.
    if (viewArea() != nullptr && m_rootView != nullptr && m_rootView->m_sectorMap != nullptr)
        m_rootView->m_sectorMap->removeView(this, toRectD(m_lastClip));
    CViewBaseCtlEvents::detachFromParent();
}

// ---- Lower layers ------------------------------------------------------------------------------

double CView::getOpaqueness()
{
    return 0.0;
}

void CView::invalidateSectors(const SViewAreaRect& rect, CViewBasePlacement* view)
{
    // Views without a map of their own pass the request to the root. The comparison with this
    // stops a root that has no map yet from calling itself without end.
    if (m_sectorMap == nullptr)
    {
        if (m_rootView != nullptr && m_rootView != this) m_rootView->invalidateSectors(rect, view);
        return;
    }
    m_sectorMap->resetDrawLists(toRectD(rect), dynamic_cast<CView*>(view));
}

double CView::getAnimationTime()
{
    return m_windowSharedData != nullptr ? m_windowSharedData->frameClock() : 0.0;
}

// ---- Attributes and events -----------------------------------------------------------------------

CError* CView::attrColor(CAttrValue& value)
{
    // A borrowed table keeps the name its owner gave it; the view is still repainted.
    if (!m_colorTableShared && m_colorTable != nullptr) m_colorTable->setColorName(qrvAttrGetString(value));
    invalidate();
    return nullptr;
}

CError* CView::attrDebugArea(CAttrValue& value)
{
    const bool on = qrvAttrGetBool(value);
    if (on == m_debugArea) return nullptr;
    m_debugArea = on;
    invalidate();
    return nullptr;
}

CError* CView::attrImageSet(CAttrValue&)
{
    CImageSetObject* object = nullptr;
    if (CError* e = findObjectByAttr<CImageSetObject>(&object, CString("image-set"), false))
        return wrap(e, __LINE__);
    // The new value is read through the attribute lookup, not from the argument. A lookup that
    // ends without an error and without an object clears the image set.
    m_imageSet = object != nullptr ? object->getImageSet() : nullptr;
    invalidate();
    return nullptr;
}

CError* CView::attrImageSetRange(CAttrValue&)
{
    if (CError* e = CViewAreaUpdateHandler::updateCompactSize()) return wrap(e, __LINE__);
    invalidate();
    return nullptr;
}

CError* CView::attrIsGradientAnimated(CAttrValue& value)
{
    const bool on = qrvAttrGetBool(value);
    // Repeating the current value must not restart the animation's clock or add a second listener.
    if (on == m_gradientAnimated) return nullptr;
    m_gradientAnimated = on;
    // Only switching on is handled here. Switching off leaves the listener in place, so that the
    // next "gradient-timer" can put the phase back to 0 and then stop listening.
    if (on)
    {
        m_gradientStartTime = getAnimationTime();
        if (m_rootView != nullptr)
        {
            const CString& window = m_rootView->getAttrString("window");
            if (!window.isEmpty())
            {
                listenObject(window, CString("render"), CString("gradient-timer"));
                CWindowRenderer::wakeRenderAt(this, window);
            }
        }
    }
    for (int32_t i = 0; i < children().count(); ++i)
    {
        if (auto* child = qrvViewCast<CView>(children()[i]))
            if (CError* e = child->setAttrInt(CString("is-gradient-animated"), on ? 1 : 0, true))
                return wrap(e, __LINE__);
    }
    return nullptr;
}

CError* CView::onGradientTimer()
{
    if (m_colorTable != nullptr)
    {
        if (m_gradientAnimated)
        {
            constexpr double kPi = 3.14159265358979323846;
            // The phase swings between 0 and 1 and starts at 0: at time zero the sine of -pi/2 is
            // -1, so 0.5 - 0.5 = 0. It reaches 1 after about 0.493 clock units, when the sine's
            // argument is pi/2, and is back at 0 after about 0.987.
            const double phase =
                0.5 +
                0.5 * std::sin((getAnimationTime() - m_gradientStartTime) * 6.366197723675814 - kPi / 2);
            if (qrvLayoutChanged(phase, m_colorTable->gradientPhase)) m_colorTable->setGradientPhase(phase);
        }
        else
        {
            if (m_colorTable->gradientPhase != 0.0) m_colorTable->setGradientPhase(0.0);
        }
    }
    // The last tick after switching off: the phase was reset just above, so the listener can go.
    // Unlistening earlier would leave the gradient frozen at whatever phase it had reached.
    if (!m_gradientAnimated && m_rootView != nullptr)
    {
        const CString& window = m_rootView->getAttrString("window");
        if (!window.isEmpty()) unlistenObject(window, CString("render"));
    }
    invalidate();
    return nullptr;
}

CError* CView::onDynamicPaletteUpdated()
{
    // Only marks the table. The colours are brought up to date by the update call in
    // prepareColorStates, before the next drawing.
    if (m_colorTable != nullptr) m_colorTable->needsRebuild = true;
    invalidate();
    return nullptr;
}

CError* CView::onRequestViewAreaUpdates()
{
    // From here on handleViewAreaUpdate posts "view-area-update" whenever the clip or the total
    // rectangle changes. Views that did not ask are spared the event.
    m_viewAreaUpdateRequests = true;
    return nullptr;
}

CError* CView::onDropFiles(CAttrMap&)
{
    // Accepts the event and does nothing. The class record calls through a virtual member, so a
    // derived view's override runs in its place.
    return nullptr;
}

CError* CView::onPopupClosed()
{
    return nullptr;
}

CError* CView::onCloseWindow()
{
    if (CError* e = sendToWindow(CString("close-window"))) return wrap(e, __LINE__);
    return nullptr;
}

CError* CView::onMinimizeWindow()
{
    if (CError* e = sendToWindow(CString("minimize-window"))) return wrap(e, __LINE__);
    return nullptr;
}

CWindowRenderer* CView::findWindowRenderer()
{
    // The window's name is an attribute of the root, so any view in the tree can find it. The
    // result is null when there is no root, no name, or when the named object is not a
    // CWindowRenderer; callers must check.
    if (m_rootView == nullptr) return nullptr;
    const CString& window = m_rootView->getAttrString("window");
    if (window.isEmpty()) return nullptr;
    return dynamic_cast<CWindowRenderer*>(findObject(window));
}

CError* CView::sendToWindow(const CString& eventName)
{
    CWindowRenderer* window = findWindowRenderer();
    // A missing window counts as success, so a tree without one can still be built and laid out.
    return window != nullptr ? window->runEvent(eventName) : nullptr;
}

// ---- Regions and area updates ---------------------------------------------------------------------

SRect CView::toPixelRect(const SViewAreaRect& r) noexcept
{
    // Edges are rounded, not sizes, so that neighbours meet without a gap. With x = 10.4 and width
    // = 10.4 the edges 10.4 and 20.8 become 10 and 21, a width of 11, and a neighbour starting at
    // 20.8 starts at pixel 21. Rounding the width alone would give 10 and leave pixel 20
    // uncovered.
    const int32_t left = roundEdge(r.x), top = roundEdge(r.y);
    return SRect{left, top, roundEdge(r.x + r.width) - left, roundEdge(r.y + r.height) - top};
}

// Returns the new region's index, or -1 when memory runs out. Regions after the first take region
// 0, the clip, as parent, which is what cuts them to the visible part.
int32_t CView::addRegion()
{
    auto* region = static_cast<SViewRegion*>(qrvMemAlloc(sizeof(SViewRegion)));
    if (region == nullptr) return -1;
    new (region) SViewRegion();
    if (m_regions.count() > 0) region->parent = m_regions[0];
    if (!m_regions.add(region))
    {
        // The list did not take the pointer, so it is still owned here.
        qrvMemFree(region);
        return -1;
    }
    return m_regions.count() - 1;
}

void CView::setRegionRect(int32_t index, const SViewAreaRect& rect)
{
    // Regions 0 and 1 belong to the layout update, so calls for them are ignored, as are indexes
    // past the end.
    if (index < 2 || index >= m_regions.count()) return;
    SViewRegion& region = *m_regions[index];
    region.own = toPixelRect(rect);
    if (CViewArea* area = viewArea())
    {
        // The rectangle is given relative to the view. The view's origin is rounded separately and
        // added afterwards, so the region keeps its pixel size wherever the view lands. The stored
        // result is in absolute pixels.
        region.own.x += roundEdge(area->totalRect().x);
        region.own.y += roundEdge(area->totalRect().y);
    }
    region.effective =
        region.parent != nullptr ? intersect(region.own, region.parent->effective) : region.own;
}

CError* CView::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (CError* e = CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip)) return wrap(e, __LINE__);
    CViewArea* area = viewArea();
    if (m_regions.count() >= 2)
    {
        SViewRegion& r0 = *m_regions[0];
        // Has to be set before the other regions, since they are all cut with it.
        r0.own = r0.effective = toPixelRect(clip);
        SViewRegion& r1 = *m_regions[1];
        r1.own = toPixelRect(total);
        r1.effective = intersect(r1.own, r0.effective);
        // Cleared up front, so that each failed test below leaves the region without an opaque
        // part and not with the one of the last layout.
        r1.hasOpaque = false;
        if (area != nullptr && area->hasOpaqueBorder())
        {
            SViewAreaRect o = total;
            area->applyOpaqueBorder(o);
            if (o.width >= 1e-5 && o.height >= 1e-5)
            {
                const double x = std::max(o.x, clip.x), y = std::max(o.y, clip.y);
                const double w = std::min(o.x + o.width, clip.x + clip.width) - x;
                const double h = std::min(o.y + o.height, clip.y + clip.height) - y;
                if (w >= 1e-5 && h >= 1e-5)
                {
                    r1.opaque = SRect{int32_t(std::floor(x)), int32_t(std::floor(y)), int32_t(std::ceil(w)),
                                      int32_t(std::ceil(h))};
                    r1.hasOpaque = true;
                }
            }
        }
        // These rectangles already hold absolute pixels, so only the clipping is renewed. When the
        // view itself moves, setRegionRect must be called again to shift them.
        for (int32_t i = 2; i < m_regions.count(); ++i)
            m_regions[i]->effective = intersect(m_regions[i]->own, r0.effective);
    }
    m_sectorArea.rect = toRectD(clip);
    m_sectorArea.visible = area != nullptr && area->isShown();
    // Needs the previous clip to know which area the view leaves, as does the change test below.
    // Both must run before m_lastClip and m_lastTotal are overwritten.
    if (m_rootView != nullptr && m_rootView->m_sectorMap != nullptr)
        m_rootView->m_sectorMap->moveView(this, toRectD(m_lastClip), toRectD(clip));
    const bool didChange = qrvRectChanged(m_lastClip, clip) || qrvRectChanged(m_lastTotal, total);
    m_lastClip = clip;
    m_lastTotal = total;
    if (m_parentView == nullptr)
    {
        // The root reports after each of its layout updates, whether or not its rectangles
        // changed.
        if (CError* e = sendToWindow(CString("update-window-bounds"))) return wrap(e, __LINE__);
    }
    if (didChange && m_viewAreaUpdateRequests)
    {
        if (CError* e = postEvent(CString("view-area-update"), false)) return wrap(e, __LINE__);
    }
    if (area == nullptr || !scrollable()) return nullptr;
    struct SAxis
    {
        bool on;
        double clipSize;
        int compactVar;
        const char* ratioName;
        const char* offsetName;
    };
    const SAxis axes[2] = {
        {m_autoRatioX, area->clipRect().width, CViewArea::kCompactW, "ratio-x", "offset-x"},
        {m_autoRatioY, area->clipRect().height, CViewArea::kCompactH, "ratio-y", "offset-y"}};
    for (const SAxis& axis : axes)
    {
        if (!axis.on) continue;
        const double compact = area->var(axis.compactVar);
        // The ratio is the visible share of the content. A clip of 200 over a compact size of 800
        // gives 0.25; content smaller than 1 counts as fully visible, which also avoids dividing
        // by zero.
        double ratio = compact < 1.0 ? 1.0 : axis.clipSize / compact;
        ratio = std::clamp(ratio, 0.0, 1.0);
        // Nearly full counts as full: 198.5 of 200 is 0.9925 and becomes 1. The negated test sends
        // NaN the same way.
        if (!(ratio <= 0.99)) ratio = 1.0;
        if (CError* e = setAttrDouble(CString(axis.ratioName), ratio, true)) return wrap(e, __LINE__);
        // The offset may reach at most 1 - ratio. With a ratio of 0.25 an offset of 0.9 is pulled
        // back to 0.75, so growing the view or shrinking its content cannot leave it scrolled past
        // the end.
        if (getAttrDoubleC(axis.offsetName) > 1.0 - ratio)
            if (CError* e = setAttrDouble(CString(axis.offsetName), 1.0 - ratio, true))
                return wrap(e, __LINE__);
    }
    if (CError* e = updateScroller()) return wrap(e, __LINE__);
    return nullptr;
}

// ---- Drawing --------------------------------------------------------------------------------------

void CView::draw(SSectorDrawContext&) {}

bool CView::prepareDraw()
{
    return true;
}

void CView::prepareColorStates()
{
    if (m_colorTable == nullptr) return;
    if (m_colorTableShared)
    {
        // A borrower must not pick states in the owner's table. With -1, getSlotColor falls back
        // to the table's currentState, which the owner sets in the branch below.
        m_drawStateFrom = m_drawStateTo = -1;
    }
    else
    {
        SViewStateData* data = stateData();
        m_drawStateFrom =
            m_colorTable->findOrAddState(data != nullptr ? data->from.colorState : qrvEmptyString);
        m_colorTable->currentState = m_drawStateFrom;
        // Without a running colour change both indexes are equal. While one runs, the second names
        // the state being changed to.
        m_drawStateTo = data != nullptr && data->colorMorphRunning != 0
                            ? m_colorTable->findOrAddState(data->to.colorState)
                            : m_drawStateFrom;
    }
    // Comes after the lookups because these may have added states, and drawing relies on a table
    // that is already up to date.
    m_colorTable->update();
}

const CColor* CView::getSlotColor(const SSectorDrawContext& context, int32_t slot) const
{
    if (m_colorTable == nullptr) return nullptr;
    return m_colorTable->getColorIn(slot, context.colorState >= 0 ? context.colorState
                                                                  : m_colorTable->currentState);
}

// Moves the region's visible part from window to sector coordinates and cuts it to the sector's
// clip. A region at x = 100 and 50 wide, in a sector with origin 128 and a clip from 0 to 64, runs
// from -28 to 22, so out gets x = 0 and width 22. When nothing is left it returns false and out
// stays untouched. The sums are done in 64 bits so that far-off regions cannot overflow.
bool qrvClipRectToSector(const SViewRegion& region, const SSectorDrawContext& context, SRect& out)
{
    const int64_t x = int64_t(region.effective.x) - context.originX;
    const int64_t y = int64_t(region.effective.y) - context.originY;
    const int64_t left = std::max<int64_t>(x, context.clip.x);
    const int64_t top = std::max<int64_t>(y, context.clip.y);
    const int64_t right = std::min<int64_t>(x + region.effective.w, int64_t(context.clip.x) + context.clip.w);
    const int64_t bottom =
        std::min<int64_t>(y + region.effective.h, int64_t(context.clip.y) + context.clip.h);
    if (right <= left || bottom <= top) return false;
    out = SRect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
    return true;
}

bool qrvRegionToSector(const SViewRegion& region, const SSectorDrawContext& context, SRect& out)
{
    if (!region.hasOpaque) return false;
    // Only shifted, not clipped: the result may start at negative coordinates or reach past the
    // sector.
    out = region.opaque;
    out.x -= context.originX;
    out.y -= context.originY;
    return true;
}

namespace
{
// A scratch canvas takes the size of the canvas it stands in for when a view first draws through it.
void sizeScratchLike(CLinearBitmap& scratch, const CLinearBitmap& canvas)
{
    qrvLogAndFreeError(scratch.resize(canvas.width, canvas.height, false));
}
} // namespace

void CView::drawInSector(SSectorDrawContext& c)
{
    // Target and colour state are remembered here and put back after drawing. rangeName is not
    // restored, but both branches set it before they draw.
    CLinearBitmap* entry = c.target;
    const int32_t entryState = c.colorState;
    const double opacity = effectiveOpacity();
    const bool layered = opacity < 0.99 && c.opacityLayer != nullptr;
    if (layered)
    {
        sizeScratchLike(*c.opacityLayer, *entry);
        // The layer starts as a copy of the background, so pixels the view does not touch blend
        // with themselves and stay as they are. The blend at the end applies the opacity once to
        // the finished picture, and overlapping shapes inside the view do not show through each
        // other.
        c.opacityLayer->copyRectFrom(*entry, c.clip);
        c.target = c.opacityLayer;
    }
    const SViewStateData* data = stateData();
    if (data == nullptr || data->colorMorphRunning == 0)
    {
        c.rangeName = data != nullptr ? data->from.imageSetRange : qrvEmptyString;
        c.colorState = m_drawStateFrom;
        draw(c);
    }
    else
    {
        const double p = std::clamp(data->progress, 0.0, 1.0);
        CLinearBitmap* base = c.target;
        c.rangeName = data->from.imageSetRange;
        // Both looks are drawn over the same background and mixed, so that mid-way nothing of
        // what lies below shows through two opaque looks.
        const bool drawFrom = 1.0 - p > 0.01 && c.morphSource != nullptr;
        // Together with the line above this skips a look whose share is 0.01 or less: at p = 0.005
        // only the old look is drawn, at p = 0.995 only the new one.
        const bool drawTo = p > 0.01 && c.morphTarget != nullptr;
        if (drawFrom)
        {
            sizeScratchLike(*c.morphSource, *base);
            c.morphSource->copyRectFrom(*base, c.clip);
            c.target = c.morphSource;
            c.colorState = m_drawStateFrom;
            draw(c);
        }
        c.rangeName = data->to.imageSetRange;
        if (drawTo)
        {
            sizeScratchLike(*c.morphTarget, *base);
            c.morphTarget->copyRectFrom(*base, c.clip);
            c.target = c.morphTarget;
            c.colorState = m_drawStateTo;
            draw(c);
        }
        // With both looks present the old one goes in at full weight and the new one over it at p,
        // giving (1 - p) old + p new; p = 0.25 yields 0.75 and 0.25. Weighting the old look by 1 -
        // p as well would, at p = 0.5, leave a quarter of the background visible.
        if (drawFrom) base->blendRectFrom(*c.morphSource, c.clip, drawTo ? 1.0 : 1.0 - p);
        if (drawTo) base->blendRectFrom(*c.morphTarget, c.clip, p);
    }
    c.target = entry;
    c.colorState = entryState;
    if (m_debugArea && m_regions.count() > 1)
    {
        SRect r;
        if (qrvClipRectToSector(*m_regions[1], c, r)) entry->xorRect(r, 0, 255, 255, 64);
    }
    if (layered) entry->blendRectFrom(*c.opacityLayer, c.clip, opacity);
}

void CView::fillRegion(SSectorDrawContext& c, int32_t index, const CColor* ramp, uint32_t entry)
{
    SRect r = c.clip;
    // Index 1 fills c.clip as it stands, without consulting the region, so the clip must already
    // be cut to the view. Other indexes are clipped here, and an unknown index or an empty overlap
    // draws nothing.
    if (index != 1)
    {
        const SViewRegion* region = this->region(index);
        if (region == nullptr || !qrvClipRectToSector(*region, c, r)) return;
    }
    // The prepare step made the table current; draws never rebuild it.
    if (m_drawnDisabled && m_colorTable != nullptr) ramp = m_colorTable->firstDisabled;
    if (c.target != nullptr) c.target->fillRect(r, ramp, entry, effectiveDrawOpacity());
}

void CView::invertRect(SSectorDrawContext& c, int32_t index)
{
    const SViewRegion* region = this->region(index);
    SRect r;
    if (region != nullptr && c.target != nullptr && qrvClipRectToSector(*region, c, r))
        c.target->xorRect(r, 0, 255, 255, 64);
}

// Draws a single line, not a rectangle. If the x values differ it is horizontal at a.y and b.y is
// ignored; otherwise it is vertical at a.x. Both end points are included, so two equal points give
// one pixel. The points are in window coordinates and may come in either order.
void CView::drawFrameRect(SSectorDrawContext& c, SPointI a, SPointI b, const CColor* ramp, uint32_t entry,
                          double opacity)
{
    if (c.target == nullptr) return;
    const int32_t alpha = qrvFixedOpacity(opacity * (ramp != nullptr ? ramp->opacity : 1.0));
    if (alpha < kOpacityMin) return;
    int32_t red = 255, green = 255, blue = 255;
    const uint8_t* table = ramp != nullptr ? ramp->table() : nullptr;
    // An entry above 255 or a missing table leaves the line white. Table entries are four bytes
    // apart, so entry 3 reads bytes 12, 13 and 14.
    if (entry <= 255 && table != nullptr)
    {
        red = table[entry * 4];
        green = table[entry * 4 + 1];
        blue = table[entry * 4 + 2];
    }
    // Last pixels inside the clip, not one past it, because the line calls take inclusive ends: a
    // clip at 0 with width 64 ends at 63.
    const int64_t clipRight = int64_t(c.clip.x) + c.clip.w - 1, clipBottom = int64_t(c.clip.y) + c.clip.h - 1;
    if (a.x != b.x)
    {
        const int64_t y = int64_t(a.y) - c.originY;
        if (y < c.clip.y || y > clipBottom) return;
        const int64_t x0 = std::max<int64_t>(int64_t(std::min(a.x, b.x)) - c.originX, c.clip.x);
        const int64_t x1 = std::min<int64_t>(int64_t(std::max(a.x, b.x)) - c.originX, clipRight);
        if (x1 < x0) return;
        c.target->drawHLine(int32_t(x0), int32_t(x1), int32_t(y), red, green, blue, alpha);
    }
    else
    {
        const int64_t x = int64_t(a.x) - c.originX;
        if (x < c.clip.x || x > clipRight) return;
        const int64_t y0 = std::max<int64_t>(int64_t(std::min(a.y, b.y)) - c.originY, c.clip.y);
        const int64_t y1 = std::min<int64_t>(int64_t(std::max(a.y, b.y)) - c.originY, clipBottom);
        if (y1 < y0) return;
        c.target->drawVLine(int32_t(x), int32_t(y0), int32_t(y1), red, green, blue, alpha);
    }
}

// ---- Sector map view ------------------------------------------------------------------------------

int32_t CView::getZIndex() const
{
    return zIndex();
}

bool CView::isDynamic() const
{
    return dynamic();
}

bool CView::isDecorative() const
{
    return decorative();
}

bool CView::isClickThrough() const
{
    return clickThrough();
}

double CView::getDrawOpacity() const
{
    // The same value by which drawInSector blends the layer, so the sector map and the drawing
    // agree on how opaque the view is.
    return effectiveOpacity();
}

int32_t CView::getChildCount() const
{
    return children().count();
}

CSectorMapView* CView::getChildView(int32_t index) const
{
    if (index < 0 || index >= children().count()) return nullptr;
    // Null for a child that is not a CView. getChildCount counts such children too, so a caller
    // looping over the count must expect null in between.
    return qrvViewCast<CView>(children()[index]);
}

bool CView::hasHint() const
{
    // Reads the attribute map directly, so a missing attribute and an empty text both mean no
    // hint.
    CAttrValue* hint = qrvAttrMapFind(attributes(), "hint");
    return hint != nullptr && !qrvAttrGetString(*hint).isEmpty();
}

} // namespace qrv
