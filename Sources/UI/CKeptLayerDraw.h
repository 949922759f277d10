#pragma once
// Layer records a view keeps from frame to frame, outside the window's pool: an unchanged text is
// not prepared again on every redraw.
#include <cstdint>

#include "Other/CLinearBitmap.h"

namespace qrv
{

class CColor;
class CImageLayer;
class CView;

/// One kept record and what it was prepared from; it is prepared again only when one of these changes.
struct SKeptLayerDraw
{
    SLayerDraw record;
    const CImageLayer* layer = nullptr;
    const CColor* color = nullptr;
    const uint8_t* table = nullptr;
    double colorOpacity = 0.0;
    double opacity = 0.0;
    double scale = 0.0;
    bool absolute = false;
    bool valid = false;
};

/// What CView::addLayerDraw prepares, into a kept record, at the view's window scale `scale`. The
/// record when it is ready; null when the layer still waits for the prepare pass (the caller then
/// takes a pooled record with addLayerDraw for this frame). Main thread.
SLayerDraw* qrvKeepLayerDraw(CView& view, SKeptLayerDraw& kept, CImageLayer& layer, const CColor* ramp,
                             bool useSecondDisabled, bool ignoreRampOpacity, double opacity, double scale);

} // namespace qrv
