#pragma once
// First layer of every view: ties the object to its CViewArea, turns the placement attributes into
// area settings, and holds the view's opacities, disabled switch, z-index and redraw requests.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaUpdateHandler.h"

namespace qrv
{

class CClassRecord;
class CError;
class CWindowSharedData;

/// The placement layer of the view chain (CObject <- CViewBasePlacement <- CViewBaseState <-
/// CViewBaseCtlEvents <- CViewBase <- CView). Owns its area; the parent and root views are not
/// owned. A derived class replaces the handling of a placement attribute by overriding its attr*
/// operation: the class record reaches them through virtual calls.
///
/// Threads: main thread only (the thread of the view tree and of the render timer); no lock. During
/// a paint render workers only read the opacities and the z-index.
class CViewBasePlacement : public CObject, public CViewAreaUpdateHandler
{
public:
    CViewBasePlacement();
    ~CViewBasePlacement() override;

    /// Finds the parent and root views, creates the area and reads the view-wide switches.
    CError* init() override;
    void release() override;

    /// How completely the view covers its opaque rectangle; 0 here.
    virtual double getOpaqueness();
    virtual CError* setDisabled(bool disabled);

    // Placement attribute handlers, one per attribute, in the order of the class record.
    virtual CError* attrAlignmentH(CAttrValue& value);
    virtual CError* attrAlignmentV(CAttrValue& value);
    virtual CError* attrCompactWidth(CAttrValue& value);
    virtual CError* attrCompactHeight(CAttrValue& value);
    virtual CError* attrDrawOpacity(CAttrValue& value);
    virtual CError* attrInlineAlignmentH(CAttrValue& value);
    virtual CError* attrInlineAlignmentV(CAttrValue& value);
    virtual CError* attrInnerBorder(CAttrValue& value);
    virtual CError* attrIsDisabled(CAttrValue& value);
    virtual CError* attrIsHidden(CAttrValue& value);
    virtual CError* attrIsInlineVertical(CAttrValue& value);
    virtual CError* attrIsNewInlineRow(CAttrValue& value);
    virtual CError* attrIsVisible(CAttrValue& value);
    virtual CError* attrMaxWidth(CAttrValue& value);
    virtual CError* attrMaxHeight(CAttrValue& value);
    virtual CError* attrMinRatioX(CAttrValue& value);
    virtual CError* attrMinRatioY(CAttrValue& value);
    virtual CError* attrMinWidth(CAttrValue& value);
    virtual CError* attrMinHeight(CAttrValue& value);
    virtual CError* attrOffsetX(CAttrValue& value);
    virtual CError* attrOffsetY(CAttrValue& value);
    virtual CError* attrOpacity(CAttrValue& value);
    virtual CError* attrOpaqueBorder(CAttrValue& value);
    virtual CError* attrOuterBorder(CAttrValue& value);
    virtual CError* attrPlacement(CAttrValue& value);
    virtual CError* attrRatioX(CAttrValue& value);
    virtual CError* attrRatioY(CAttrValue& value);
    virtual CError* attrScrollerWidth(CAttrValue& value);
    virtual CError* attrScrollerHeight(CAttrValue& value);
    virtual CError* attrSpread(CAttrValue& value);
    virtual CError* attrWidth(CAttrValue& value);
    virtual CError* attrHeight(CAttrValue& value);

    /// Marks the window's sectors under a rectangle (window pixels) dirty for a view.
    virtual void invalidateSectors(const SViewAreaRect& rect, CViewBasePlacement* view) = 0;
    /// Finds the view under the mouse again.
    virtual CError* updateMouseHover() = 0;
    /// Tells the subtree that the disabled state changed; the base walks the child views.
    virtual CError* updateDisabledState();

    /// Brings the layout of the view's window up to date.
    CError* updateViewArea();

    /// "100%" 1.0, "-75%" -0.75; the text before the "%" counts 0 when it is no number.
    static double parsePercent(const CString& text);
    /// Border syntax ("LR5 T2", "*2", "+2"); never fails, logs a malformed part and stops there.
    void parseBorder(const CString& text, double& left, double& top, double& right, double& bottom,
                     bool rounded, bool scaled);

    // Opacity and redraw requests.
    void setOpacity(double opacity);
    void setDrawOpacity(double opacity);
    void updateEffectiveOpacity();
    void updateEffectiveDrawOpacity();
    /// Asks for a redraw of the whole view.
    void invalidate();
    /// Asks for a redraw of part of the view (view coordinates, window pixels).
    void invalidateRect(double x, double y, double width, double height);
    /// Asks for a redraw of every descendant view.
    void invalidateChildren();

    /// "release-child-bridged" and the 32 placement attributes.
    static void classSetup(CClassRecord* record);

    // State read by the renderer, the input routing and the layers above.
    CViewBasePlacement* parentView() const noexcept { return m_parentView; }
    CViewBasePlacement* rootView() const noexcept { return m_rootView; }
    CViewArea* viewArea() const noexcept { return m_area; }
    int32_t zIndex() const noexcept { return m_zIndex; }
    bool dynamic() const noexcept { return m_isDynamic; }
    bool decorative() const noexcept { return m_isDecorative; }
    bool scrollable() const noexcept { return m_isScrollable; }
    /// The view's own switch; ancestors are not looked at.
    bool disabled() const noexcept { return m_disabled; }
    double opacity() const noexcept { return m_opacity; }
    double effectiveOpacity() const noexcept { return m_effectiveOpacity; }
    double drawOpacity() const noexcept { return m_drawOpacity; }
    double effectiveDrawOpacity() const noexcept { return m_effectiveDrawOpacity; }
    int32_t prepareStamp() const noexcept { return m_prepareStamp; }
    /// The renderer writes -1 while the view's prepare step runs, then the paint count.
    void setPrepareStamp(int32_t stamp) noexcept { m_prepareStamp = stamp; }
    bool fullRedraw() const noexcept { return m_fullRedraw; }
    const CArray<SViewAreaRect>& dirtyRects() const noexcept { return m_dirtyRects; }
    /// The renderer drained the request: no flag, no rectangles.
    void clearRedrawRequests() noexcept;

protected:
    /// The object's full name as a string for error contexts.
    const CString& context() { return getFullName(); }
    double windowScale() const;
    /// What init found under "ui.window-shared-data"; the later layers take it from here.
    CWindowSharedData* foundSharedData() const noexcept { return m_sharedData; }

private:
    CError* sizeAttr(CAttrValue& value, int axis);
    CError* replaceInlinePlacement(int axis);
    int32_t computeZIndex();
    void markRedraw();

    int32_t m_prepareStamp = 0;
    CArray<SViewAreaRect> m_dirtyRects;
    double m_drawOpacity = 1.0;
    double m_effectiveDrawOpacity = 1.0;
    bool m_isDecorative = false;
    bool m_disabled = false;
    bool m_isDynamic = false;
    bool m_fullRedraw = false;
    bool m_isScrollable = false;
    double m_opacity = 1.0;
    double m_effectiveOpacity = 1.0;
    CViewBasePlacement* m_parentView = nullptr;
    CViewBasePlacement* m_rootView = nullptr;
    CViewArea* m_area = nullptr;
    CWindowSharedData* m_sharedData = nullptr;
    int32_t m_zIndex = 0;
};

} // namespace qrv
