#include "UI/CKeptLayerDraw.h"

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CView.h"
#include "UI/CWindowSharedData.h"

namespace qrv
{

namespace
{

/// The layer itself, or its variant at the scale once the prepare pass has made it; null while it
/// waits (a pending record must stay in the pool, which outlives the views' own records).
const CImageLayerData* readyLayer(CWindowSharedData& shared, CImageLayer& layer, double scale)
{
    if (layer.isEncoded != 0) return &layer;
    CWindowSharedData::SPrepareBucket* bucket = shared.findBucket(scale);
    auto* known = bucket != nullptr ? bucket->scaledLayers.find(&layer) : nullptr;
    return known != nullptr ? known->value : nullptr;
}

} // namespace

SLayerDraw* qrvKeepLayerDraw(CView& view, SKeptLayerDraw& kept, CImageLayer& layer, const CColor* ramp,
                             bool useSecondDisabled, bool ignoreRampOpacity, double opacity, double scale)
{
    ramp = view.drawnRamp(ramp, useSecondDisabled);
    const double o = opacity * view.effectiveDrawOpacity();
    const uint8_t* table = ramp != nullptr ? ramp->table() : nullptr;
    const double colorOpacity = ramp != nullptr ? ramp->opacity : 0.0;
    if (kept.valid && kept.layer == &layer && kept.color == ramp && kept.table == table &&
        kept.colorOpacity == colorOpacity && kept.opacity == o && kept.scale == scale &&
        kept.absolute == ignoreRampOpacity)
        return &kept.record;
    CWindowSharedData* shared = view.windowSharedData();
    const CImageLayerData* ready = shared != nullptr ? readyLayer(*shared, layer, scale) : nullptr;
    kept.valid = ready != nullptr;
    if (!kept.valid) return nullptr;
    CLinearBitmap::prepareLayerDraw(kept.record, *ready, ramp, ignoreRampOpacity, o);
    kept.layer = &layer;
    kept.color = ramp;
    kept.table = table;
    kept.colorOpacity = colorOpacity;
    kept.opacity = o;
    kept.scale = scale;
    kept.absolute = ignoreRampOpacity;
    return &kept.record;
}

} // namespace qrv
