#pragma once
// What views look their colours up in: the object "ui.palette". The dynamic palette of the colour
// scheme derives from it; tests derive small palettes of their own.
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Other/CColor.h"

namespace qrv
{

/// A palette of named tone ramps. Raises "dynamic-palette-updated" when its colours change. Main
/// thread; the ramps it hands out stay valid until its colours change, and render workers only
/// read them.
class CDynamicPaletteBase : public CObject
{
public:
    /// The ramp of a name; a colour with a sequence of entries gives entry (count - 1) x phase. A
    /// missing name is logged and gives the fallback colour.
    virtual const CColor* findColor(const CString& name, double phase) = 0;

    /// Returned for every look-up that fails.
    CColor fallbackColor;
};

} // namespace qrv
