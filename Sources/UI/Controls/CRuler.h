#pragma once
// A value scale along one edge of another view: hairlines in four levels and value labels.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/Controls/SRulerScale.h"

namespace qrv
{

class CClassRecord;
class CColor;
class CFontObject;
class CMinMax;
class CRulerArea;
class CUpdateTimer;
class CValueList;

/// Tag "ui:ruler": marks the value range of a range object ("min-max") beside an edge of the ruled
/// view ("ruled-view"). The embedded scale computes which values get hairlines and labels; the ruler
/// draws the hairlines and shows the labels as captions of its ruler area ("label-area-path") or as
/// readout children ("is-label-readout"), with optional range readouts at the ends of the scale.
/// Handlers only store values and queue a layout pass, which runs from handleViewAreaUpdate.
///
/// Threads: main thread; draw runs on render workers and only reads the packed hairline points.
class CRuler : public CView, public CUIParamUpdateHandler
{
public:
    CRuler();
    ~CRuler() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    void release() override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    void draw(SSectorDrawContext& context) override;
    bool prepareDraw() override;

    virtual CError* attrFontName(CAttrValue& value);
    virtual CError* attrLabelFormat(CAttrValue& value);
    virtual CError* attrLabelShift(CAttrValue& value);
    virtual CError* attrLabelSize(CAttrValue& value);
    virtual CError* attrMinMax(CAttrValue& value);
    virtual CError* attrRulerStepping(CAttrValue& value);
    virtual CError* onHoverUpdateTimer();
    virtual CError* onReadoutEditboxShown();
    virtual CError* onReadoutEditboxHidden();
    virtual CError* onTitlesUpdate();
    virtual CError* onUpdateHint();
    virtual CError* onUpdateRuler();
    CError* onUIParamIdChanged(const SUIParamChange& change) override;

    /// The layout pass: scale, hairline points and the label step.
    CError* updateLayout();
    /// Fills the scale's step list from a stepping text; false (list empty) for a malformed one.
    static bool parseRulerStepping(const CString& text, SRulerScale& scale);
    /// Every unrounded coordinate of the hairlines that are not fine, levels ascending.
    int32_t getHairlineCoords(CArray<double>& out) const;
    /// Queues one layout pass for the next area update.
    void requestLayout();
    /// The label step of the layout pass over the scale's current labels and hairlines; the ruled
    /// view's rectangles in window pixels, s the window scale.
    CError* updateLabels(const SViewAreaRect& area, const SViewAreaRect& clip, double s);

    /// Packs a window pixel point as the hairline maps hold it: x low, y high, both signed.
    static uint64_t packPoint(int32_t x, int32_t y) noexcept
    {
        return uint64_t(uint32_t(x)) | (uint64_t(uint32_t(y)) << 32);
    }
    static int32_t pointX(uint64_t p) noexcept { return int32_t(uint32_t(p)); }
    static int32_t pointY(uint64_t p) noexcept { return int32_t(uint32_t(p >> 32)); }

    CTarget<CValueList*> routingLabels;
    const CColor* hairlineColor = nullptr;
    CTreeMap<int32_t, CArray<uint64_t>> hairlinePoints;
    CTreeMap<int32_t, CArray<double>> hairlineCoords;
    CArray<int32_t> hairlineLengths;
    CString hintTemplate;
    CTarget<CUpdateTimer*> hoverTimer;
    uint8_t rangeSet = 0;
    uint8_t exportHint = 0;
    uint8_t inward = 0;
    uint8_t readoutLabels = 0;
    uint8_t maxed = 0;
    uint8_t showHairlines = 0;
    uint8_t editBox = 0;
    uint8_t hover = 0;
    uint8_t showLabels = 0;
    uint8_t channelLabels = 0;
    uint8_t vertical = 1;
    CTarget<CRulerArea*> labelArea;
    CFontObject* font = nullptr;
    CString labelReadoutTag;
    double labelShift = 0.0;
    int32_t labelAlignment = 0;
    CStringList readoutTitles;
    double hoverThreshold = 0.0;
    double insideOffset = 0.0;
    double maxOffset = 0.0;
    double minOffset = 0.0;
    double widthIncrement = 0.0;
    CTarget<CMinMax*> range;
    CTarget<CView*> readoutMax;
    CTarget<CView*> readoutMaxTitle;
    CTarget<CView*> readoutMin;
    CTarget<CView*> readoutMinTitle;
    CArray<CView*> labelReadouts;
    CTarget<CView*> ruledView;
    SRulerScale scale;
    double rulerSize = 0.0;
    int32_t scaleParamId = -1;
    int32_t steppingParamId = -1;

private:
    CError* wrapError(CError* error, int32_t line);
    double pixelScale() const;
};

} // namespace qrv
