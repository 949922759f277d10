#pragma once
// A linear slider: a thumb image over a three-piece track, placed by the normalized value of one UI
// parameter; drags, wheel steps and resets go through the child UI-parameter controller.
#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qrv
{

class CClassRecord;
class CGlobalSettings;
class CMultiChangeDisplay;
class CUIParamController;

/// Tag "ui:simple-slider". Children: the UI parameter, the controller ".ui-param-controller"
/// (required) and optionally the multi-change display named by "multichange-display". Only a press
/// on the thumb starts a drag, and the drag is relative; the value never jumps to the pointer.
/// Images from "image-set-range": 0 thumb, 1 thumb while dragged, 2 track start cap, 3 track middle,
/// 4 track end cap, 5 thumb shadow; each is drawn centred on its point.
///
/// Threads: main thread, except draw, which render workers run and which only reads.
class CSimpleSlider : public CView, public CUIParamUpdateHandler
{
public:
    using CView::operator new;
    using CView::operator delete;

    CSimpleSlider() = default;
    ~CSimpleSlider() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap& arguments) override;
    CError* onMousePress(CAttrMap& arguments) override;
    CError* onMouseRelease(CAttrMap& arguments) override;
    CError* onMouseWheel(CAttrMap& arguments) override;
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    void draw(SSectorDrawContext& context) override;
    bool prepareDraw() override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    CError* onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount) override;
    virtual CError* attrUiStyleShadowHidden(CAttrValue& value);
    CError* updateCompactSize() override;

    /// Whether a point in view coordinates lies in the inner 80 % of the thumb.
    bool hitsThumb(double x, double y) const;
    CUIParamController* controller() const noexcept { return m_controller; }
    bool isDragging() const;

    double grabX = 0.0;
    double grabY = 0.0;
    SPointI thumbCentre;
    SPointI thumbOrigin;
    double thumbWidth = 0.0;
    double thumbHeight = 0.0;
    double travel = 0.0;
    SPointI trackPoints[3];
    int32_t trackRegions[3] = {-1, -1, -1};
    /// Track start cap, middle, end cap, shadow, thumb, dragged thumb.
    SImageDraw imageLayers[6];
    bool isThumbHovered = false;
    bool isShadowHidden = false;
    bool isVertical = false;
    double shownValue = 0.0;

private:
    CError* wrap(CError* error, int32_t line);
    /// Moves the thumb centre along the slider to the shown value.
    void placeThumb();
    CMultiChangeDisplay* multiChangeDisplay();

    CTarget<CGlobalSettings*> m_globalSettings;
    CTarget<CMultiChangeDisplay*> m_multiChangeDisplay;
    CUIParamController* m_controller = nullptr;
};

} // namespace qrv
