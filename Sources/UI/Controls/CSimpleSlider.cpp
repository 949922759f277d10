/*
 * Shows one normalized parameter value as a thumb on a track and passes mouse input to a
 * controller that changes the parameter. The new value returns through onUIParamChanged, which
 * stores it in shownValue and asks for a redraw; placeThumb then derives the thumb's position from
 * it. Layout computes the sizes and travel that placeThumb needs, and prepareDraw readies the
 * images that draw later picks from. Press, move and release form one gesture whose state lives in
 * the controller, while the slider itself keeps only the grab offset.
 */
#include "UI/Controls/CSimpleSlider.h"

#include <cfloat>
#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/MathHelpers.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CommandArgs.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"

namespace qrv
{
namespace
{

const char* const kSimpleSliderSource = "Sources/UI/Controls/CSimpleSlider";
const char* const kSliderHeader = "UI/Controls/CSimpleSlider";

template <CError* (CSimpleSlider::*Op)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CSimpleSlider*>(object)->*Op)(value))
        return qrvMakeError(error, kSliderHeader, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

} // namespace

CSimpleSlider::~CSimpleSlider()
{
    m_multiChangeDisplay.clear();
    m_globalSettings.clear();
    for (SImageDraw& layers : imageLayers)
        layers.layers.setCount(0);
}

CObject* CSimpleSlider::create()
{
    return qrvCreateView<CSimpleSlider>();
}

void CSimpleSlider::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    qrvClassSetAttr(record, "ui-style-shadow-hidden", attrThunk<&CSimpleSlider::attrUiStyleShadowHidden>);
}

CError* CSimpleSlider::wrap(CError* error, int32_t line)
{
    return qrvMakeError(error, kSimpleSliderSource, line, getFullName(), qrvEmptyString);
}

CError* CSimpleSlider::init()
{
    if (CError* error = CView::init()) return wrap(error, __LINE__);
    m_globalSettings.attach(this, CString("ui.global-settings"), qrvEmptyString, nullptr, qrvEmptyString);
    m_globalSettings.reportMissing = true;
    isThumbHovered = false;
    isShadowHidden = false;
    // The orientation is read here and not again by the code below, so a later change of the
    // attribute does not turn the slider.
    isVertical = getAttrBool("is-vertical");
    shownValue = 0.0;
    for (int32_t& region : trackRegions)
    {
        region = addRegion();
        // A negative region number means the region could not be added, and init fails with it.
        if (region < 0)
            return qrvMakeError(nullptr, kSimpleSliderSource, __LINE__, getFullName(),
                                "@qrvstr_CSimpleSlider_init_OutOfMemory Out of memory.");
    }
    return nullptr;
}

CError* CSimpleSlider::initChilds()
{
    if (CError* error = CView::initChilds()) return wrap(error, __LINE__);
    CUIParamController* controller = nullptr;
    if (CError* error = findObjectChecked<CUIParamController>(&controller, CString(".ui-param-controller")))
        return wrap(error, __LINE__);
    // Null until this point, which is why the mouse handlers test the pointer before they use it.
    m_controller = controller;
    m_multiChangeDisplay.attach(this, qrvEmptyString, qrvEmptyString, nullptr,
                                CString("multichange-display"));
    return nullptr;
}

void CSimpleSlider::onUIParamActivated(CUIParam*)
{
    // Activation restores the view's own "is-disabled" setting instead of enabling it outright, so
    // a slider disabled by its attribute stays so. The callback returns nothing, hence errors are
    // logged here.
    if (CError* error = setDisabled(getAttrBool("is-disabled"))) qrvLogAndFreeError(wrap(error, __LINE__));
}

void CSimpleSlider::onUIParamDeactivated(CUIParam*)
{
    if (CError* error = setDisabled(true)) qrvLogAndFreeError(wrap(error, __LINE__));
}

CError* CSimpleSlider::onUIParamChanged(CUIParam* uiParam, int32_t, int32_t)
{
    if (uiParam == nullptr) return nullptr;
    const double v = uiParam->getNormValues(0, -1)[0];
    // The tolerance grows with the values: around 0.5 it is about 2.2e-16, and two zeros count as
    // equal. A NaN fails the comparison and so does not replace the shown value.
    if (std::fabs(v - shownValue) > DBL_EPSILON * (std::fabs(v) + std::fabs(shownValue)))
    {
        shownValue = v;
        invalidate();
    }
    return nullptr;
}

CError* CSimpleSlider::attrUiStyleShadowHidden(CAttrValue& value)
{
    isShadowHidden = qrvAttrGetBool(value);
    invalidate();
    return nullptr;
}

CError* CSimpleSlider::updateCompactSize()
{
    double w = 0.0, h = 0.0;
    // The compact size is that of the thumb image alone; the track pieces do not count.
    getImageSize(0, true, w, h, false);
    if (CError* error = setAttrDouble(CString("compact-width"), w, true)) return wrap(error, __LINE__);
    if (CError* error = setAttrDouble(CString("compact-height"), h, true)) return wrap(error, __LINE__);
    return nullptr;
}

CMultiChangeDisplay* CSimpleSlider::multiChangeDisplay()
{
    return m_multiChangeDisplay.find();
}

bool CSimpleSlider::isDragging() const
{
    // There is no drag flag in the slider: any gesture active in the controller counts, and draw
    // chooses the thumb image by the same answer.
    return m_controller != nullptr && m_controller->isGestureActive();
}

CError* CSimpleSlider::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return wrap(error, __LINE__);
    const double aw = total.width, ah = total.height;
    getImageSize(0, true, thumbWidth, thumbHeight, true);
    // The thumb's centre can move by the view's length less one thumb, so that the whole thumb
    // stays inside at values 0 and 1.
    travel = isVertical ? ah - thumbHeight : aw - thumbWidth;
    thumbOrigin = SPointI{};
    getAlignedImageCoords(0, true, -1, -1, 1, thumbOrigin);
    thumbCentre = thumbOrigin;
    if (isVertical)
        thumbCentre.x += roundHalfAwayInt(aw * 0.5);
    else
        thumbCentre.y += roundHalfAwayInt(ah * 0.5);
    double w2 = 0.0, h2 = 0.0, w4 = 0.0, h4 = 0.0;
    getImageSize(2, true, w2, h2, true);
    getImageSize(4, true, w4, h4, true);
    // The track points copy the centre before placeThumb moves it. Copied afterwards, the track
    // would shift with the value.
    for (SPointI& p : trackPoints)
        p = thumbCentre;
    if (!isVertical)
    {
        // The three regions split the view without gaps. At a width of 200 with caps of 10 they
        // cover 0 to 10, 10 to 190 and 190 to 200, and the cap centres lie 5 and 195 from the
        // thumb origin.
        setRegionRect(trackRegions[0], SViewAreaRect{0.0, 0.0, w2, ah});
        setRegionRect(trackRegions[1], SViewAreaRect{w2, 0.0, aw - w2 - w4, ah});
        setRegionRect(trackRegions[2], SViewAreaRect{aw - w4, 0.0, w4, ah});
        trackPoints[0].x += roundHalfAwayInt(w2 * 0.5);
        trackPoints[2].x += roundHalfAwayInt(aw - w4 * 0.5);
    }
    else
    {
        setRegionRect(trackRegions[0], SViewAreaRect{0.0, 0.0, aw, h2});
        setRegionRect(trackRegions[1], SViewAreaRect{0.0, h2, aw, ah - h2 - h4});
        setRegionRect(trackRegions[2], SViewAreaRect{0.0, ah - h4, aw, h4});
        trackPoints[0].y += roundHalfAwayInt(h2 * 0.5);
        trackPoints[2].y += roundHalfAwayInt(ah - h4 * 0.5);
    }
    placeThumb();
    return nullptr;
}

void CSimpleSlider::placeThumb()
{
    // With a thumb of 20 in a length of 200 the travel is 180: value 0 puts the centre 10 from the
    // origin, 0.5 puts it at 100 and 1 at 190. On a vertical slider y grows with the value.
    if (isVertical)
        thumbCentre.y = thumbOrigin.y + roundHalfAwayInt(thumbHeight * 0.5 + shownValue * travel);
    else
        thumbCentre.x = thumbOrigin.x + roundHalfAwayInt(thumbWidth * 0.5 + shownValue * travel);
}

bool CSimpleSlider::hitsThumb(double x, double y) const
{
    const CViewArea* area = viewArea();
    const double ox = area != nullptr ? area->totalRect().x : 0.0;
    const double oy = area != nullptr ? area->totalRect().y : 0.0;
    // thumbCentre includes the view's position, while x and y are relative to the view, so the
    // area's origin is taken off first. A thumb 20 wide centred at 100 is hit from 92 to 108, both
    // ends included.
    const double cx = thumbCentre.x - ox, cy = thumbCentre.y - oy;
    return cx - 0.4 * thumbWidth <= x && x <= cx + 0.4 * thumbWidth && cy - 0.4 * thumbHeight <= y &&
           y <= cy + 0.4 * thumbHeight;
}

bool CSimpleSlider::prepareDraw()
{
    placeThumb();
    CViewColorTable* table = colorTable();
    // Sets name and state in the view's colour table, where they stay until the next call. Each
    // call must therefore come before the images it is meant for.
    auto look = [table](const char* name, const char* state)
    {
        if (table == nullptr) return;
        table->setColorName(CString(name));
        table->selectState(CString(state));
    };
    look("CSSliderBarPit", "");
    for (int32_t i = 0; i < 3; ++i)
        prepareImage(imageLayers[i], 2 + i, true, false, nullptr, 1.0);
    // A hidden shadow is not prepared; draw tests the same flag before it uses layer 3.
    if (!isShadowHidden)
    {
        look("Shadow", "");
        prepareImage(imageLayers[3], 5, true, false, nullptr, 1.0);
    }
    look("CSSliderBar", isThumbHovered ? "Hover" : "");
    // Both thumb images are prepared, because draw decides between them by the drag state at that
    // moment.
    prepareImage(imageLayers[4], 0, true, false, nullptr, 1.0);
    prepareImage(imageLayers[5], 1, true, false, nullptr, 1.0);
    return true;
}

void CSimpleSlider::draw(SSectorDrawContext& context)
{
    for (int32_t i = 0; i < 3; ++i)
        drawImage(context, imageLayers[i], trackPoints[i], trackRegions[i], false, false);
    // Asked once, so that shadow and thumb agree within one pass. The track is drawn first and the
    // thumb last, which leaves the thumb on top.
    const bool dragging = isDragging();
    if (!isShadowHidden && !dragging) drawImage(context, imageLayers[3], thumbCentre, 0, false, false);
    drawImage(context, imageLayers[dragging ? 5 : 4], thumbCentre, 0, false, false);
}

CError* CSimpleSlider::onMousePress(CAttrMap& arguments)
{
    if (m_controller == nullptr) return nullptr;
    bool alt = argBool(arguments, "is-alt");
    // With an active parameter whose bridge has a single group, the Alt key is ignored and the
    // multi-change display is not shown.
    if (CUIParam* param = m_controller->uiParam())
        if (param->bridge() != nullptr && param->checkActive() && param->bridge()->isSingleGroup())
            alt = false;
    const double x = argFinite(arguments, "x"), y = argFinite(arguments, "y");
    // shownValue may have changed since the last layout or draw, so the thumb is placed anew
    // before the hit test.
    placeThumb();
    if (!hitsThumb(x, y)) return nullptr;
    // A double click resets the value and returns before beginDrag, so this press opens no
    // gesture.
    if (argBool(arguments, "is-double-click"))
    {
        m_controller->resetToDefault(0, 1);
        return nullptr;
    }
    const CViewArea* area = viewArea();
    // The offset of the pointer from the thumb's centre, kept for the release. A press at 104 on a
    // thumb centred at 100 gives 4, and the pointer is later put 4 beyond the new centre.
    grabX = x - (thumbCentre.x - (area != nullptr ? area->totalRect().x : 0.0));
    grabY = y - (thumbCentre.y - (area != nullptr ? area->totalRect().y : 0.0));
    m_controller->beginDrag(1, 0, 1, nullptr, false, false);
    // The slider moves at twice the drag precision whatever the controller's sensitivity; without
    // the settings object the controller's own factor stays.
    if (CGlobalSettings* settings = m_globalSettings.find())
        m_controller->dragInfo().dragScale = 2.0 * settings->dragFactor;
    if (CMultiChangeDisplay* display = multiChangeDisplay())
    {
        if (CError* error = display->setShown(alt)) return wrap(error, __LINE__);
        if (CError* error = display->updateItems()) return wrap(error, __LINE__);
    }
    invalidate();
    return nullptr;
}

CError* CSimpleSlider::onMouseMove(CAttrMap& arguments)
{
    const bool hover = hitsThumb(argFinite(arguments, "x"), argFinite(arguments, "y"));
    if (hover != isThumbHovered)
    {
        isThumbHovered = hover;
        invalidate();
    }
    // Called on every move, with or without a drag. The pointer's position serves the hover test
    // alone and is not handed over here.
    if (m_controller != nullptr) m_controller->dragTo(argBool(arguments, "is-shift"), false, false);
    if (CMultiChangeDisplay* display = multiChangeDisplay())
        if (CError* error = display->updateItems()) return wrap(error, __LINE__);
    return nullptr;
}

CError* CSimpleSlider::onMouseRelease(CAttrMap&)
{
    // A release after a press that missed the thumb stops here. This test also covers a null
    // controller, so the calls below can use the pointer.
    if (!isDragging()) return nullptr;
    m_controller->endDrag();
    if (CMultiChangeDisplay* display = multiChangeDisplay())
        if (CError* error = display->setShown(false)) return wrap(error, __LINE__);
    // The pointer returns to the spot of the thumb where it was pressed; the parameter's last change
    // may not have reached the slider yet, so the thumb is placed from the parameter itself.
    if (CError* error = onUIParamChanged(m_controller->uiParam(), 0, 0)) return wrap(error, __LINE__);
    placeThumb();
    const CViewArea* area = viewArea();
    const double cx = thumbCentre.x - (area != nullptr ? area->totalRect().x : 0.0);
    const double cy = thumbCentre.y - (area != nullptr ? area->totalRect().y : 0.0);
    moveMouseCursorLocal(cx + grabX, cy + grabY);
    // Hover is judged at the spot the pointer is moved to, not at the position of the release
    // event.
    isThumbHovered = hitsThumb(cx + grabX, cy + grabY);
    invalidate();
    return nullptr;
}

CError* CSimpleSlider::onMouseWheel(CAttrMap& arguments)
{
    // The thumb is not hit-tested, so the wheel also works over the track.
    if (m_controller != nullptr)
        m_controller->applyWheel(0, 1, argBool(arguments, "is-shift"), argFinite(arguments, "delta"));
    return nullptr;
}

CError* CSimpleSlider::onMouseExit()
{
    // Moves outside the view cannot clear the hover look, so it is dropped here, with a redraw
    // only if it was on.
    if (isThumbHovered)
    {
        isThumbHovered = false;
        invalidate();
    }
    return nullptr;
}

} // namespace qrv
