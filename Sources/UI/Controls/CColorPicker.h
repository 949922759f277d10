#pragma once
// The working part of the colour-scheme window: choose one palette colour from a list and edit its
// tone (saturation/value field, hue strip, hexadecimal readout), brightness or on/off state, contrast
// and opacity.
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qrv
{

class CColorFill;
class CDynamicColor;
class CPicture;
class CTextView;
class CUIParam;
class CValueList;

/// Tag "ui:color-picker". Draws nothing: it moves, fills, shows and hides child views of its window
/// that it reaches through named links (attributes "brightness-param", "color-fill", "color-list",
/// "color-list-object", "color-readout", "contrast-param", "edit-group-*", "enabled-checkbox", "grad",
/// "grad-selector", "opacity-param", "spec", "spec-selector", "update-timer"). Slider, checkbox and
/// mouse edits set pending marks that the timer's ticks write into the colour; typed tones are
/// written at once.
///
/// Threads: main thread only.
class CColorPicker : public CView
{
public:
    CColorPicker() = default;
    ~CColorPicker() override = default;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseMove(CAttrMap& arguments) override;
    CError* onMousePress(CAttrMap& arguments) override;
    CError* onMouseRelease(CAttrMap& arguments) override;

    virtual CError* onBrightnessUpdate();
    virtual CError* onColorReadoutChanged();
    virtual CError* onColorIndexUpdate();
    virtual CError* onContrastUpdate();
    virtual CError* onEnabledUpdate();
    virtual CError* onOpacityUpdate();
    virtual CError* onPaletteUpdatedFromParam();
    virtual CError* onUpdateTimer();

    /// Binds the colour of the list's selected item and loads its values into the controls.
    CError* loadSelectedColor();
    /// x, y in window pixels from the field's top-left corner; sets saturation and value.
    void setFieldPosition(double x, double y);
    /// y in window pixels from the strip's top; sets the hue colour and refills the field.
    void setHueFromStrip(double y);
    /// The tone of the field and strip positions into the readout.
    CError* writeToneToReadout();
    /// The readout's tone to the strip and field positions.
    void syncSelectorsFromReadout();

    // Links, bound in initChilds (targetColor on each load). The readout and the checkbox are
    // reached as views: the picker uses only their attributes and events.
    CTarget<CUIParam*> brightnessParam;
    CTarget<CColorFill*> colorFill;
    CTarget<CValueList*> colorList;
    CTarget<CTextView*> colorListObject;
    CTarget<CView*> colorReadout;
    CTarget<CUIParam*> contrastParam;
    CTarget<CView*> editGroupBrightness;
    CTarget<CView*> editGroupContrast;
    CTarget<CView*> editGroupEnabled;
    CTarget<CView*> editGroupOpacity;
    CTarget<CView*> editGroupTone;
    CTarget<CView*> enabledCheckbox;
    CTarget<CPicture*> grad;
    CTarget<CPicture*> gradSelector;
    double saturation = 0.0;
    double value = 1.0;
    bool isWritingTone = false;
    bool isDraggingField = false;
    bool isDraggingStrip = false;
    CTarget<CUIParam*> opacityParam;
    bool isBrightnessPending = false;
    bool isContrastPending = false;
    bool isEnabledPending = false;
    bool isOpacityPending = false;
    bool isTonePending = false;
    CTarget<CPicture*> spec;
    double hueColor[3] = {1.0, 0.0, 0.0};
    CTarget<CPicture*> specSelector;
    CTarget<CDynamicColor*> targetColor;
    CTarget<CObject*> updateTimer;

private:
    CError* wrap(CError* error, int32_t line);
    /// The bound colour, or null after one "target null" log line.
    CDynamicColor* resolveTarget();
    double scale();
    /// The list view's selected paragraph, -1 without one.
    int32_t selectedIndex();
};

} // namespace qrv
