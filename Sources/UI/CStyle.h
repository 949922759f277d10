#pragma once
// The editor's look, derived from three visual-feature colours of the palette and three global
// switches, published as attributes of "ui.style" that views read through live values.
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace qrv
{

struct CAttrValue;
class CClassRecord;
class CDynamicColor;
class CDynamicPalette;
class CWindowSharedData;

/// Tag "ui:style". Inputs "ui-flat-panels", "ui-shadows", "ui-spotlight", "ui-textures" (handled) and
/// "dynamic-palette-updated" of the palette; every change derives the outputs again and redraws every
/// window.
///
/// Threads: main thread only; no locks.
class CStyle : public CObject
{
public:
    CStyle() = default;
    ~CStyle() override = default;

    CError* init() override;
    virtual CError* attrUiFlatPanels(CAttrValue& value);
    virtual CError* attrUiShadows(CAttrValue& value);
    virtual CError* attrUiSpotlight(CAttrValue& value);
    virtual CError* attrUiTextures(CAttrValue& value);
    virtual CError* onPaletteUpdated();

    CError* updateStyle();

    CTarget<CDynamicColor*> flatPanelsLink;
    CTarget<CDynamicColor*> largerPanelBorderLink;
    CTarget<CDynamicColor*> meterInnerBorderLink;
    CTarget<CDynamicPalette*> paletteLink;
    CTarget<CWindowSharedData*> windowDataLink;

    static CObject* create();
    static void classSetup(CClassRecord* record);
};

} // namespace qrv
