/*
 * Derives a set of style attributes from palette colours and switches, and has the windows
 * redrawn. The attribute handlers and the palette event all end in updateStyle, which reads its
 * inputs afresh and writes every output again, so no handler depends on what another did before.
 * init has to attach the links first, because updateStyle reads the colours and the list of
 * windows through them.
 */
#include "UI/CStyle.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CView.h"
#include "UI/CWindowSharedData.h"

namespace qrv
{

namespace
{

// Adapts a member function to the plain function pointer that the class record stores. The cast
// relies on classSetup registering these thunks for CStyle objects. The call through the member
// pointer still reaches an override in a derived class.
template <CError* (CStyle::*Handler)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CStyle*>(object)->*Handler)(value))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CError* paletteUpdatedThunk(CObject* object)
{
    if (CError* error = static_cast<CStyle*>(object)->onPaletteUpdated())
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

// A feature counts as on when its colour has a brightness above zero. The caller picks the result
// for a colour that is not found.
bool featureOn(CTarget<CDynamicColor*>& link, bool fallback)
{
    CDynamicColor* color = link.find();
    if (color == nullptr) return fallback;
    return color->getAttrDouble("brightness") > 0.0;
}

} // namespace

CObject* CStyle::create()
{
    return qrvCreateObject<CStyle>();
}

void CStyle::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    *qrvClassAttrMapGet(record->attrHandlers, CString("ui-flat-panels")) =
        attrThunk<&CStyle::attrUiFlatPanels>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("ui-shadows")) = attrThunk<&CStyle::attrUiShadows>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("ui-spotlight")) = attrThunk<&CStyle::attrUiSpotlight>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("ui-textures")) = attrThunk<&CStyle::attrUiTextures>;
    // init has the palette's update arrive as "palette-updated"; this entry leads it to
    // onPaletteUpdated. The handler takes no arguments, so the variant with arguments is set to
    // null.
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("palette-updated")))
    {
        entry->handler = paletteUpdatedThunk;
        entry->handlerArgs = nullptr;
    }
}

CError* CStyle::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    paletteLink.attach(this, CString("ui.palette"), qrvEmptyString, nullptr, qrvEmptyString);
    paletteLink.reportMissing = true;
    paletteLink.listen(CString("dynamic-palette-updated"), CString("palette-updated"));
    // The three feature links do not set reportMissing, since updateStyle has a fallback for each
    // colour.
    flatPanelsLink.attach(this, CString("ui.palette.FlatPanels"), qrvEmptyString, nullptr, qrvEmptyString);
    largerPanelBorderLink.attach(this, CString("ui.palette.LargerPanelBorder"), qrvEmptyString, nullptr,
                                 qrvEmptyString);
    meterInnerBorderLink.attach(this, CString("ui.palette.MeterInnerBorder"), qrvEmptyString, nullptr,
                                qrvEmptyString);
    windowDataLink.attach(this, CString("ui.window-shared-data"), qrvEmptyString, nullptr, qrvEmptyString);
    windowDataLink.reportMissing = true;
    return nullptr;
}

// Serves as a trigger: updateStyle takes flatness from the palette colour, not from this
// attribute's value.
CError* CStyle::attrUiFlatPanels(CAttrValue&)
{
    return updateStyle();
}

CError* CStyle::attrUiShadows(CAttrValue&)
{
    return updateStyle();
}

CError* CStyle::attrUiSpotlight(CAttrValue&)
{
    return updateStyle();
}

CError* CStyle::attrUiTextures(CAttrValue&)
{
    return updateStyle();
}

CError* CStyle::onPaletteUpdated()
{
    return updateStyle();
}

CError* CStyle::updateStyle()
{
    // Without the palette colours the look is flat, with the normal panel border and no inner
    // meter border.
    const bool flat = featureOn(flatPanelsLink, true);
    const bool largerBorder = featureOn(largerPanelBorderLink, false);
    const bool meterBorder = featureOn(meterInnerBorderLink, false);
    const bool shadows = getAttrBool("ui-shadows");
    const bool spotlight = getAttrBool("ui-spotlight");
    const bool textures = getAttrBool("ui-textures");

    struct SText
    {
        const char* name;
        const char* value;
    };
    const SText texts1[] = {
        {"title-frame-spread", largerBorder ? "0.25" : "1"},
        {"title-frame-caption-border", largerBorder ? "B4" : "B5.5"},
        {"title-frame-spread-overlays", largerBorder ? "-1.75" : "-1"},
        {"meter-inner-border", meterBorder ? "1" : "0"},
        {"meter-inner-border-spread", meterBorder ? "3" : "2"},
        {"meter-inner-border-spread2", meterBorder ? "5" : "4"},
    };
    for (const SText& t : texts1)
        if (CError* error = setAttributeText(CString(t.name), CString(t.value), true))
            return QRV_PASS_ERROR(error, getFullName());
    // The published attributes say "hidden", so both switches are inverted here.
    if (CError* error = setAttrInt(CString("is-global-light-hidden"), spotlight ? 0 : 1, true))
        return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = setAttrInt(CString("is-shadow-hidden"), shadows ? 0 : 1, true))
        return QRV_PASS_ERROR(error, getFullName());
    // Flat panels have no gradient at all, whatever the spotlight: flat gives 0, otherwise 0.66
    // with the spotlight and 1 without.
    const double gradientOpacity = flat ? 0.0 : (spotlight ? 0.66 : 1.0);
    // With textures on the result is 1, or 0.75 on flat panels. With them off it is 0.33, or 0 on
    // flat panels.
    const double textureOpacity = textures ? (flat ? 0.75 : 1.0) : (flat ? 0.0 : 0.33);
    const struct
    {
        const char* name;
        double value;
    } doubles[] = {{"overlay-gradient-opacity", gradientOpacity},
                   {"scroller-shadow-opacity", shadows ? 0.33 : 0.0},
                   {"overlay-texture-opacity", textureOpacity},
                   {"overlay-texture-opacity-bg", textures ? 1.0 : 0.0}};
    for (const auto& d : doubles)
        if (CError* error = setAttrDouble(CString(d.name), d.value, true))
            return QRV_PASS_ERROR(error, getFullName());
    // The realistic panel colour needs textures and flat both off, while the gradient colour
    // depends on textures alone.
    const SText texts2[] = {
        {"panel-color", textures || flat ? "Panel" : "RealisticPanel"},
        {"panel-gradient-color", textures ? "PanelGradient" : "RealisticPanelGradient"},
    };
    for (const SText& t : texts2)
        if (CError* error = setAttributeText(CString(t.name), CString(t.value), true))
            return QRV_PASS_ERROR(error, getFullName());

    // Redrawing comes last, so that the views find the complete set of outputs. Without the shared
    // data the attributes are still published and the call succeeds.
    CWindowSharedData* shared = windowDataLink.getChecked();
    if (shared == nullptr) return nullptr;
    for (int32_t i = 0; i < shared->windowNames.count(); ++i)
    {
        CObject* renderer = findObject(*shared->windowNames[i]);
        // A listed window may have no object at the moment, and is then passed over.
        if (renderer == nullptr) continue;
        if (auto* view = dynamic_cast<CViewBasePlacement*>(renderer->parent())) view->invalidate();
    }
    return nullptr;
}

} // namespace qrv
