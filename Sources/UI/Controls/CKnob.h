#pragma once
// The knob: a round control that edits one element of a UI parameter through its drag and wheel
// controller, with radial setting, linked knobs, edits over several channel groups, a hover glow
// and optional labels around it.
#include <cstdint>
#include <vector>

#include "Core/CTarget.h"
#include "Other/CColor.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qrv
{

class CClassRecord;
class CColorSwatch;
class CGlobalSettings;
class CKnobLabels;
class CMultiChangeDisplay;
class CUIParam;
class CUIParamController;
class CValueList;

/// The values of one knob element across channel groups, in display units.
struct SKnobValueSet
{
    /// Distinct groups for the change group; filled only when all active groups are collected.
    std::vector<int32_t> groupsToOpen;
    std::vector<int32_t> groupOfValue;
    std::vector<double> values;

    void clear() noexcept
    {
        groupsToOpen.clear();
        groupOfValue.clear();
        values.clear();
    }
};

/// A named range of image indices; {0, -1} is empty.
struct SKnobRange
{
    int32_t first = 0;
    int32_t last = -1;
};

/// One prepared layer of a knob frame, drawn at (x, y) in view pixels.
struct SKnobLayer
{
    int32_t x = 0;
    int32_t y = 0;
    SLayerDraw* draw = nullptr;
};

/// Tag "ui:knob". The inner disc starts a relative drag, the ring a radial setting (with the global
/// "radial-knob-mode", else a relative drag too), a double click resets; ctrl (or the right button)
/// takes the knobs named in "linked-knob" along, alt edits every group the multi-change display
/// lists. Image kinds: 1 film strip, 2 layered knob ("BG" range), 4 pointer knob ("KnobTeeth").
///
/// Threads: main thread only, except draw, which render workers run and which only reads.
class CKnob : public CView, public CUIParamUpdateHandler
{
public:
    using CView::operator new;
    using CView::operator delete;

    /// Named ranges, indices into m_ranges.
    enum ERange : int32_t
    {
        kRangeBase,
        kRangeIndicator,
        kRangeLED,
        kRangeColor,
        kRangeColorHover,
        kRangeHairlines,
        kRangeHairlineZero,
        kRangeKnobPointer,
        kRangeKnobLight,
        kRangeKnobTeeth,
        kRangeKnobStatic,
        kRangeKnobStaticColor,
        kRangeCount
    };

    CKnob();
    ~CKnob() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap& arguments) override;
    CError* onMousePress(CAttrMap& arguments) override;
    CError* onMousePressR(CAttrMap& arguments) override;
    CError* onMouseRelease(CAttrMap& arguments) override;
    CError* onMouseReleaseR(CAttrMap& arguments) override;
    CError* onMouseWheel(CAttrMap& arguments) override;
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    void draw(SSectorDrawContext& context) override;
    bool prepareDraw() override;

    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    CError* onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount) override;

    virtual CError* attrElement(CAttrValue& value);
    virtual CError* onAdjustValue(CAttrMap& arguments);
    virtual CError* onKnobLabelValuesChange();
    virtual CError* onReadoutEnter();
    virtual CError* onReadoutExit();
    virtual CError* onWindowRender();

    /// Errors are logged.
    void collectValues(SKnobValueSet& set, bool currentGroupOnly);
    CError* applyValues(const SKnobValueSet& set, bool changeOpen);
    void beginDrag(bool relative, double x, double y, bool doubleClick, bool allGroups, CKnob* leader,
                   bool fromMeter, bool meterVertical);
    void endDrag();
    void setLinkedDrag(bool on, double x, double y, bool doubleClick, bool allGroups);
    double getStartDelta();
    void applyStartDelta(double delta);
    void resolveLinkedKnobs();
    CError* showMultiChangeDisplay(bool show);
    CError* updateMultiChangeDisplay();
    CError* updateDisabledState() override;
    void updateHoverGlow();
    CError* updateRenderListening();
    CError* updateLabels();
    SKnobRange findImageRange(const CString& name);
    /// The normalized value of a point in view coordinates on the radial scale.
    double radialValue(double x, double y) const;

    // State, for the knob's neighbours and for inspection.
    double value() const noexcept { return m_value; }
    int32_t element() const noexcept { return m_element; }
    int32_t dragMode() const noexcept { return m_dragMode; }
    int32_t imageKind() const noexcept { return m_imageKind; }
    SKnobRange range(ERange which) const noexcept { return m_ranges[which]; }
    SPointI imagePosition() const noexcept { return m_imagePos; }
    SPointI zeroHairlinePosition() const noexcept { return m_zeroHairlinePos; }
    double glowLevel() const noexcept { return m_glowLevel; }
    bool isHover() const noexcept { return m_hover != 0; }
    bool isGlowRunning() const noexcept { return m_glowRunning != 0; }
    bool isListeningToFrames() const noexcept { return m_listening != 0; }
    bool isLinkedActive() const noexcept { return m_linkedActive != 0; }
    bool isReadoutEntered() const noexcept { return m_readoutEntered != 0; }
    bool areLabelsShown() const noexcept { return m_labelsShown != 0; }
    CKnobLabels* labels() const noexcept { return m_labels; }
    CUIParam* uiParam() const noexcept { return m_uiParam; }
    CUIParamController* controller() const noexcept { return m_controller; }
    const std::vector<SKnobLayer>& layerList() const noexcept { return m_layers; }
    const CColor& pointerRamp() const noexcept { return m_pointerRamp; }
    int32_t pointerColorStamp() const noexcept { return m_pointerStamp; }
    /// The resolved linked knobs at this moment.
    std::vector<CKnob*> linkedKnobs();

private:
    CError* wrapError(CError* error, int32_t line);
    bool isDisabledChain() const;
    bool holdsActiveParam();
    void setupColorSlots();
    void updatePointerRamp();
    void addLayer(int32_t image, int32_t layer, SPointI at, double opacity);
    int32_t frameIndex(ERange which, double fraction) const;
    int32_t rangeStart();
    CError* pressCommon(CAttrMap& arguments, bool rightButton);

    double m_centerX = 0.0;
    double m_centerY = 0.0;
    int32_t m_dragMode = 0;
    CTarget<CColorSwatch*> m_colorSwatch;
    int32_t m_colorIndex = 0;
    double m_value = -1.0;
    SPointI m_imagePos;
    SPointI m_zeroHairlinePos;
    double m_centerPxX = 0.0;
    double m_centerPxY = 0.0;
    double m_innerRadiusPx = 0.0;
    double m_outerRadiusPx = 0.0;
    SKnobRange m_ranges[kRangeCount];
    SKnobValueSet m_startValues;
    double m_dragOriginX = 0.0;
    double m_dragOriginY = 0.0;
    std::vector<SKnobLayer> m_layers;
    int32_t m_imageKind = 0;
    int32_t m_element = 0;
    CTarget<CGlobalSettings*> m_globalSettings;
    double m_glowLevel = 0.0;
    double m_glowStart = -1.0;
    uint8_t m_glowTarget = 0;
    double m_innerRadius = 0.0;
    uint8_t m_ctrlAtPress = 0;
    uint8_t m_hover = 0;
    uint8_t m_glowRunning = 0;
    uint8_t m_labelsWanted = 0;
    uint8_t m_labelsShown = 0;
    uint8_t m_linkInversed = 0;
    uint8_t m_readoutEntered = 0;
    uint8_t m_dragInverted = 0;
    uint8_t m_usePointerColor = 0;
    uint8_t m_linkedActive = 0;
    uint8_t m_listening = 0;
    CTarget<CView*> m_labelMin;
    CTarget<CView*> m_labelMax;
    CTarget<CValueList*> m_labelValues;
    CKnobLabels* m_labels = nullptr;
    CColor m_pointerRamp;
    int32_t m_pointerStamp = 0;
    std::vector<CTarget<CKnob*>*> m_linkedKnobs;
    CTarget<CMultiChangeDisplay*> m_multiChangeDisplay;
    double m_outerRadius = 0.0;
    CUIParam* m_uiParam = nullptr;
    CUIParamController* m_controller = nullptr;
    double m_zoneStart = 0.0;
    double m_zoneEnd = 0.0;
    /// The window the knob listens to for frames, kept so the listening ends on the same object.
    CString m_listenedWindow;
};

} // namespace qrv
