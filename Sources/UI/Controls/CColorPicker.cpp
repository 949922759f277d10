/*
 * Edits one palette colour through a saturation/value field, a hue strip, a tone readout and a few
 * parameter controls. Choosing a list entry, or a palette change, loads that colour into all the
 * controls. In the other direction, mouse drags and control events only raise pending flags, and
 * the update timer later writes the flagged values to the target colour. Text changes in the
 * readout are the exception and go to the target at once. Loading ends by clearing the flags, so
 * that showing a colour is not mistaken for editing it.
 */
#include "UI/Controls/CColorPicker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/MathHelpers.h"
#include "Other/CColor.h"
#include "UI/CDynamicColor.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CSimpleViews.h"

namespace qrv
{
namespace
{

constexpr const char* kColorPickerSource = "Sources/UI/Controls/CColorPicker";
// The field and the strip span 256 logical units; the field's mark is drawn 15 units up and left.
constexpr double kRange = 256.0;
constexpr double kMarkOffset = 15.0;

// Written so that NaN fails the first comparison and becomes 0; 1.2 gives 1 and -0.3 gives 0.
double clampUnit(double v)
{
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// Adapts a member function to the handler type of the event map. The cast is unchecked, so the
// thunk belongs only in records of CColorPicker or classes derived from it.
template <CError* (CColorPicker::*Handler)()> CError* eventThunk(CObject* object)
{
    CError* error = (static_cast<CColorPicker*>(object)->*Handler)();
    if (error == nullptr) return nullptr;
    return qrvMakeError(error, CString(kColorPickerSource), __LINE__, qrvEmptyString, qrvEmptyString);
}

void setEvent(CClassRecord* record, const char* name, EventHandler handler)
{
    // If the map yields no entry, the event is left without this handler.
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString(name)))
        *entry = SEventEntry{handler, nullptr, 0};
}

} // namespace

CObject* CColorPicker::create()
{
    return qrvCreateView<CColorPicker>();
}

void CColorPicker::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    setEvent(record, "brightness-update", eventThunk<&CColorPicker::onBrightnessUpdate>);
    setEvent(record, "color-index-update", eventThunk<&CColorPicker::onColorIndexUpdate>);
    setEvent(record, "color-readout-changed", eventThunk<&CColorPicker::onColorReadoutChanged>);
    setEvent(record, "contrast-update", eventThunk<&CColorPicker::onContrastUpdate>);
    setEvent(record, "enabled-update", eventThunk<&CColorPicker::onEnabledUpdate>);
    setEvent(record, "opacity-update", eventThunk<&CColorPicker::onOpacityUpdate>);
    setEvent(record, "palette-updated-from-param", eventThunk<&CColorPicker::onPaletteUpdatedFromParam>);
    setEvent(record, "update-timer", eventThunk<&CColorPicker::onUpdateTimer>);
}

CError* CColorPicker::wrap(CError* error, int32_t line)
{
    return qrvMakeError(error, CString(kColorPickerSource), line, getFullName(), qrvEmptyString);
}

// Pixel positions are divided by this value, so zero, negative and non-finite scales are replaced
// by 1.
double CColorPicker::scale()
{
    const double s = windowScale();
    return s > 0.0 && std::isfinite(s) ? s : 1.0;
}

CError* CColorPicker::init()
{
    if (CError* error = CView::init()) return wrap(error, __LINE__);
    isWritingTone = isDraggingField = isDraggingStrip = false;
    // The flags start raised and are lowered by the first load that runs to its end.
    isBrightnessPending = isContrastPending = isEnabledPending = isOpacityPending = isTonePending = true;
    return nullptr;
}

CError* CColorPicker::initChilds()
{
    if (CError* error = CView::initChilds()) return wrap(error, __LINE__);
    // Each link takes its target from the attribute of this view with the given name, so the
    // layout decides which controls the picker works with. The links must be bound before the
    // positions are set and the first colour is loaded, as both use them.
    auto bind = [this](CTargetBase& link, const char* attribute)
    {
        link.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString(attribute));
        link.reportMissing = true;
    };
    bind(colorFill, "color-fill");
    bind(colorList, "color-list");
    bind(colorListObject, "color-list-object");
    bind(colorReadout, "color-readout");
    bind(grad, "grad");
    bind(gradSelector, "grad-selector");
    bind(spec, "spec");
    bind(specSelector, "spec-selector");
    bind(updateTimer, "update-timer");
    bind(brightnessParam, "brightness-param");
    bind(contrastParam, "contrast-param");
    bind(enabledCheckbox, "enabled-checkbox");
    bind(opacityParam, "opacity-param");
    bind(editGroupBrightness, "edit-group-brightness");
    bind(editGroupContrast, "edit-group-contrast");
    bind(editGroupEnabled, "edit-group-enabled");
    bind(editGroupOpacity, "edit-group-opacity");
    bind(editGroupTone, "edit-group-tone");

    // The marks start at the field's top-left corner (white) and the strip's top (red).
    setFieldPosition(0.0, 0.0);
    setHueFromStrip(0.0);

    colorListObject.listen(CString("selected-paragraph-changed"), CString("color-index-update"));
    brightnessParam.listen(CString("value-changed"), CString("brightness-update"));
    colorReadout.listen(CString("text-changed"), CString("color-readout-changed"));
    contrastParam.listen(CString("value-changed"), CString("contrast-update"));
    enabledCheckbox.listen(CString("state-changed"), CString("enabled-update"));
    opacityParam.listen(CString("value-changed"), CString("opacity-update"));
    updateTimer.listen(CString("tick"), CString("update-timer"));

    // Loads the entry that is selected at start, without waiting for a selection event.
    if (CError* error = onColorIndexUpdate()) return wrap(error, __LINE__);
    listenObject(CString("ui.palette"), CString("palette-updated-from-param"),
                 CString("palette-updated-from-param"));
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Positions

void CColorPicker::setFieldPosition(double x, double y)
{
    // Takes device pixels relative to the field; x is saturation and y runs downwards from full
    // value. At scale 2 the point (256, 128) gives saturation 0.5 and value 0.75, and the mark
    // goes to left (128 - 15) * 2 = 226 and top (64 - 15) * 2 = 98.
    const double s = scale();
    const double nx = x / s / kRange;
    const double ny = y / s / kRange;
    saturation = clampUnit(nx);
    value = 1.0 - clampUnit(ny);
    if (CPicture* mark = gradSelector.find(); mark != nullptr && mark->viewArea() != nullptr)
    {
        // The mark is placed from the clamped values, so a drag beyond the field pins it to the
        // edge.
        mark->viewArea()->setOuterBorderLeft((saturation * kRange - kMarkOffset) * s);
        mark->viewArea()->setOuterBorderTop(((1.0 - value) * kRange - kMarkOffset) * s);
    }
}

void CColorPicker::setHueFromStrip(double y)
{
    const double s = scale();
    const double hue = 1.0 - clampUnit(y / s / kRange);
    qrvHueToRgb(hueColor, hue);
    if (CColorFill* fill = colorFill.find())
    {
        // The field's background depends on the hue alone, so it is rebuilt here and not when the
        // field's mark moves.
        qrvBuildToneRamp(fill->fill, int32_t(roundHalfAway(hueColor[0] * 255.0)),
                         int32_t(roundHalfAway(hueColor[1] * 255.0)),
                         int32_t(roundHalfAway(hueColor[2] * 255.0)), 0.5, 1.0, 0.0);
        fill->invalidate();
    }
    if (CPicture* mark = specSelector.find(); mark != nullptr && mark->viewArea() != nullptr)
        mark->viewArea()->setOuterBorderTop(-hue * kRange * s);
}

CError* CColorPicker::writeToneToReadout()
{
    CDynamicColor* color = targetColor.find();
    // Leaves the pending flag raised, so a later tick tries again once the target allows tone
    // editing.
    if (color == nullptr || !color->editTone) return nullptr;
    // The share of white mixed into the pure hue; the value then darkens the result. Red with
    // saturation 0.5 and value 0.8 gives channels 204, 102 and 102, written as "cc6666".
    const double w = 1.0 - saturation;
    int channels[3];
    for (int i = 0; i < 3; ++i)
    {
        const double m = std::clamp(hueColor[i] + (1.0 - hueColor[i]) * w, 0.0, 1.0);
        channels[i] = int(std::clamp(roundHalfAway(m * value * 255.0), 0.0, 255.0));
    }
    // Six hex digits and the terminator need 7 bytes; the clamp to 0..255 above keeps each channel
    // to two digits.
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", channels[0], channels[1], channels[2]);
    CView* readout = colorReadout.getChecked();
    if (readout == nullptr) return nullptr;
    if (CError* error = readout->setAttributeText(CString("title"), CString(text), true))
        return wrap(error, __LINE__);
    // Lowered only after the readout has taken the text.
    isTonePending = false;
    return nullptr;
}

void CColorPicker::syncSelectorsFromReadout()
{
    // While the timer writes the tone, the marks stay where the mouse put them. Reading them back
    // from the tone, which is rounded to 8 bits per channel, could shift them.
    if (isWritingTone) return;
    CView* readout = colorReadout.find();
    if (readout == nullptr) return;
    const uint32_t tone = qrvParseTone(readout->getAttrString("title"));
    // Text that does not parse as a tone leaves the marks alone.
    if (tone == kNoTone) return;
    // Red is in the high byte: cc6666 becomes 0.8, 0.4, 0.4.
    const double rgb[3] = {double((tone >> 16) & 0xFF) / 255.0, double((tone >> 8) & 0xFF) / 255.0,
                           double(tone & 0xFF) / 255.0};
    double hsv[3];
    qrvRgbToHsv(rgb, hsv);
    const double s = scale();
    // The setters expect pixels, so the components are turned back into positions. Hue 0.25 at
    // scale 2 becomes 0.75 * 256 * 2 = 384, from which setHueFromStrip gets 0.25 again.
    setHueFromStrip((1.0 - hsv[0]) * kRange * s);
    setFieldPosition(hsv[1] * kRange * s, (1.0 - hsv[2]) * kRange * s);
}

// ---------------------------------------------------------------------------------------------------
// Loading the chosen colour

int32_t CColorPicker::selectedIndex()
{
    // Returns -1 when the list or its text wrapper is not there, which the caller treats as no
    // selection.
    CTextView* list = colorListObject.getChecked();
    return list != nullptr && list->textWrapper != nullptr ? list->textWrapper->selectedParagraph : -1;
}

CError* CColorPicker::loadSelectedColor()
{
    const int32_t index = selectedIndex();
    CValueList* list = colorList.getChecked();
    // An index outside the list gives an empty item, which fails the two-part check below and
    // leaves the current target in place.
    const CString item =
        list != nullptr && index >= 0 && index < list->count() ? list->value(index) : CString();
    CStringList parts;
    qrvStringSplit(item, parts, ';', false, true);
    // An item is a pair split at ';' whose second part names the palette colour: "Frame;frame"
    // leads to "ui.palette.frame".
    if (parts.count() != 2) return nullptr;
    targetColor.attach(this, qrvStringConcat(CString("ui.palette."), *parts[1]), qrvEmptyString, nullptr,
                       qrvEmptyString);
    targetColor.reportMissing = true;
    CDynamicColor* color = targetColor.getChecked();
    CView* readout = colorReadout.getChecked();
    CUIParam* brightness = brightnessParam.getChecked();
    CView* checkbox = enabledCheckbox.getChecked();
    CUIParam* contrast = contrastParam.getChecked();
    CUIParam* opacity = opacityParam.getChecked();
    // All controls must be found before the first write, so a picker with one of them absent is
    // not half loaded.
    if (color == nullptr || readout == nullptr || brightness == nullptr || checkbox == nullptr ||
        contrast == nullptr || opacity == nullptr)
        return nullptr;

    if (CError* error = readout->setAttributeText(CString("title"), color->getAttrString("tone"), true))
        return wrap(error, __LINE__);
    // An empty brightness range has no slider position: the slider shows its minimum.
    const double range = color->editableBrightnessMax - color->editableBrightnessMin;
    // Maps the brightness to a slider position, the reverse of what onUpdateTimer does: 30 in a
    // range of 20 to 60 is 0.25. Brightness outside the range is clamped to an end.
    const double position =
        range != 0.0 ? clampUnit((color->getAttrDouble("brightness") - color->editableBrightnessMin) / range)
                     : 0.0;
    if (CError* error = brightness->setAttrDouble(CString("shared-attribute-value"), position, true))
        return wrap(error, __LINE__);
    if (CError* error = checkbox->setAttrInt(CString("is-active"), color->isEnabled ? 1 : 0, true))
        return wrap(error, __LINE__);
    // The checkbox's parent carries the same state under its own attribute, so both are set
    // together.
    if (CObject* row = checkbox->parent())
        if (CError* error = row->setAttrInt(CString("checked"), color->isEnabled ? 1 : 0, true))
            return wrap(error, __LINE__);
    // The contrast slider runs backwards: contrast 0.3 is shown at 0.7. The timer applies the same
    // inversion when writing.
    if (CError* error = contrast->setAttrDouble(CString("shared-attribute-value"),
                                                1.0 - color->getAttrDouble("contrast"), true))
        return wrap(error, __LINE__);
    if (CError* error =
            opacity->setAttrDouble(CString("shared-attribute-value"), color->getAttrDouble("opacity"), true))
        return wrap(error, __LINE__);

    const bool tone = color->editTone;
    struct SSet
    {
        CObject* object;
        const char* attribute;
        bool on;
    };
    // What can be edited decides what is shown. Opacity is switched between 0 and 1 here, while
    // the two hidden flags at the end choose which of the brightness and checkbox rows appears.
    // The checkbox row follows editBrightness because the checkbox works by writing brightness.
    const SSet sets[] = {
        {grad.getChecked(), "opacity", tone},
        {spec.getChecked(), "opacity", tone},
        {gradSelector.getChecked(), "is-hidden", !tone},
        {specSelector.getChecked(), "is-hidden", !tone},
        {editGroupBrightness.getChecked(), "opacity", color->editBrightness},
        {editGroupContrast.getChecked(), "opacity", color->editContrast},
        {editGroupEnabled.getChecked(), "opacity", color->editBrightness},
        {editGroupOpacity.getChecked(), "opacity", color->editOpacity},
        {editGroupTone.getChecked(), "opacity", tone},
        // The checkbox row takes the brightness row's place for switch colours.
        {editGroupBrightness.getChecked(), "is-hidden", color->editEnable},
        {editGroupEnabled.getChecked(), "is-hidden", !color->editEnable},
    };
    for (const SSet& set : sets)
        if (set.object != nullptr)
            if (CError* error = set.object->setAttrInt(CString(set.attribute), set.on ? 1 : 0, true))
                return wrap(error, __LINE__);
    // Must come after the readout has received the new tone, since the marks are computed from its
    // title.
    syncSelectorsFromReadout();
    // Loading is no edit: nothing is pending afterwards, so opening the editor writes nothing back.
    isBrightnessPending = isContrastPending = isEnabledPending = isOpacityPending = isTonePending = false;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Events

CError* CColorPicker::onBrightnessUpdate()
{
    // This and the next three handlers only raise a flag. However many changes arrive between two
    // ticks, the timer writes the control's latest value once.
    isBrightnessPending = true;
    return nullptr;
}

CError* CColorPicker::onContrastUpdate()
{
    isContrastPending = true;
    return nullptr;
}

CError* CColorPicker::onEnabledUpdate()
{
    isEnabledPending = true;
    return nullptr;
}

CError* CColorPicker::onOpacityUpdate()
{
    isOpacityPending = true;
    return nullptr;
}

CError* CColorPicker::onColorIndexUpdate()
{
    if (CError* error = loadSelectedColor()) return wrap(error, __LINE__);
    return nullptr;
}

CError* CColorPicker::onPaletteUpdatedFromParam()
{
    // The whole selection is loaded again, so the controls take over the palette's new values.
    if (CError* error = loadSelectedColor()) return wrap(error, __LINE__);
    return nullptr;
}

CError* CColorPicker::onColorReadoutChanged()
{
    CDynamicColor* color = targetColor.find();
    CView* readout = colorReadout.find();
    // A readout change is ignored for a colour whose tone may not be edited.
    if (color == nullptr || readout == nullptr || !color->editTone) return nullptr;
    // The text is passed on as it stands, without parsing, and the marks are not moved here.
    if (CError* error = color->setAttributeText(CString("tone"), readout->getAttrString("title"), true))
        return wrap(error, __LINE__);
    return nullptr;
}

// Used by the timer in place of a plain find, so that a missing target leaves a line on the
// console with the picker's name.
CDynamicColor* CColorPicker::resolveTarget()
{
    if (CDynamicColor* color = targetColor.find()) return color;
    const CString name = getFullName();
    const CString line =
        name.isEmpty() ? CString("target null") : qrvStringConcat(CString("target null // "), name);
    qrvConsoleWrite(qrvStringToUtf8(line).c_str(), true);
    return nullptr;
}

CError* CColorPicker::onUpdateTimer()
{
    // Tone comes first: the marks are turned into readout text, and that text is then written to
    // the target. A missing target ends the tick, leaving the flags further down raised for a
    // later one.
    if (isTonePending)
    {
        if (CError* error = writeToneToReadout()) return wrap(error, __LINE__);
        CDynamicColor* color = resolveTarget();
        if (color == nullptr) return nullptr;
        if (color->editTone)
        {
            CView* readout = colorReadout.getChecked();
            if (readout == nullptr) return nullptr;
            isWritingTone = true;
            CError* error = color->setAttributeText(CString("tone"), readout->getAttrString("title"), true);
            // Reset before the error check, so a failed write cannot keep the marks from following
            // later loads.
            isWritingTone = false;
            if (error != nullptr) return wrap(error, __LINE__);
        }
    }
    if (isBrightnessPending)
    {
        // Lowered before the write, so a change signalled while the write runs raises it again and
        // is handled on the next tick.
        isBrightnessPending = false;
        CDynamicColor* color = resolveTarget();
        if (color == nullptr) return nullptr;
        CUIParam* param = brightnessParam.getChecked();
        // Colours with editEnable set are left out because the checkbox block below writes their
        // brightness; the two conditions exclude each other.
        if (param != nullptr && color->editBrightness && !color->editEnable)
        {
            const double v = param->getAttrDouble("shared-attribute-value");
            // Slider position 0.25 in a range of 20 to 60 gives 30, rounded to a whole number.
            const double b = roundHalfAway(color->editableBrightnessMin +
                                           v * (color->editableBrightnessMax - color->editableBrightnessMin));
            // Converting a double outside the int32_t range is undefined, so the value is limited
            // first, and a non-finite one becomes 0.
            const double limited = std::clamp(std::isfinite(b) ? b : 0.0, -2147483647.0, 2147483647.0);
            if (CError* error = color->setAttrInt(CString("brightness"), int32_t(limited), true))
                return wrap(error, __LINE__);
        }
    }
    if (isContrastPending)
    {
        isContrastPending = false;
        CDynamicColor* color = resolveTarget();
        if (color == nullptr) return nullptr;
        CUIParam* param = contrastParam.getChecked();
        if (param != nullptr && color->editContrast)
            if (CError* error = color->setAttrDouble(
                    CString("contrast"), 1.0 - param->getAttrDouble("shared-attribute-value"), true))
                return wrap(error, __LINE__);
    }
    if (isEnabledPending)
    {
        isEnabledPending = false;
        CDynamicColor* color = resolveTarget();
        if (color == nullptr) return nullptr;
        CView* checkbox = enabledCheckbox.getChecked();
        // The checkbox has no attribute of its own on the colour: on writes the maximum editable
        // brightness, off the minimum.
        if (checkbox != nullptr && color->editBrightness && color->editEnable)
        {
            const double b = checkbox->getAttrBool("is-active")
                                 ? color->getAttrDouble("editable-brightness-max")
                                 : color->getAttrDouble("editable-brightness-min");
            if (CError* error = color->setAttrDouble(CString("brightness"), b, true))
                return wrap(error, __LINE__);
        }
    }
    if (isOpacityPending)
    {
        isOpacityPending = false;
        CDynamicColor* color = resolveTarget();
        if (color == nullptr) return nullptr;
        CUIParam* param = opacityParam.getChecked();
        // Opacity needs no conversion; the slider position is the value.
        if (param != nullptr && color->editOpacity)
            if (CError* error = color->setAttrDouble(CString("opacity"),
                                                     param->getAttrDouble("shared-attribute-value"), true))
                return wrap(error, __LINE__);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Mouse

CError* CColorPicker::onMousePress(CAttrMap& arguments)
{
    double x = 0.0, y = 0.0;
    if (CPicture* field = grad.find(); field != nullptr && field->getMousePos(x, y, false, true))
    {
        CDynamicColor* color = targetColor.find();
        // A press on the field is consumed even if the tone is not editable; it then starts no
        // drag and does not reach the base class.
        if (color != nullptr && color->editTone)
        {
            isDraggingField = true;
            setFieldPosition(x, y);
            // The mark moves at once, but the colour is written by the timer, so a fast drag costs
            // at most one tone write per tick.
            isTonePending = true;
        }
        return nullptr;
    }
    if (CPicture* strip = spec.find(); strip != nullptr && strip->getMousePos(x, y, false, true))
    {
        CDynamicColor* color = targetColor.find();
        if (color != nullptr && color->editTone)
        {
            // Field and strip have separate drag flags, so a move keeps acting on the control
            // where the press began.
            isDraggingStrip = true;
            setHueFromStrip(y);
            isTonePending = true;
        }
        return nullptr;
    }
    if (CError* error = CView::onMousePress(arguments)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CColorPicker::onMouseMove(CAttrMap& arguments)
{
    double x = 0.0, y = 0.0;
    if (isDraggingField)
    {
        if (CPicture* field = grad.find())
        {
            // The result is ignored on purpose of the drag: the pointer may leave the field, and
            // setFieldPosition clamps the position to its edge.
            field->getMousePos(x, y, false, true);
            setFieldPosition(x, y);
            isTonePending = true;
        }
        return nullptr;
    }
    if (isDraggingStrip)
    {
        CDynamicColor* color = targetColor.find();
        CPicture* strip = spec.find();
        // Unlike the field branch, the strip checks on every move that the target still allows
        // tone editing.
        if (color != nullptr && color->editTone && strip != nullptr)
        {
            strip->getMousePos(x, y, false, true);
            setHueFromStrip(y);
            isTonePending = true;
        }
        return nullptr;
    }
    if (CError* error = CView::onMouseMove(arguments)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CColorPicker::onMouseRelease(CAttrMap& arguments)
{
    // Both drags end before the base class runs, so an error from it cannot leave one active. A
    // tone still pending is written by the next tick.
    isDraggingField = isDraggingStrip = false;
    if (CError* error = CView::onMouseRelease(arguments)) return wrap(error, __LINE__);
    return nullptr;
}

} // namespace qrv
