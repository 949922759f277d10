#pragma once
// Small decorative views: a colour fill another object sets, a vertical three-stop gradient, and a
// soft radial glow of a palette colour placed relative to the window.
#include <cstdint>

#include "Other/CColor.h"
#include "UI/CView.h"

namespace qrv
{

/// Tag "ui:color-fill": region 0 filled with entry 255 of `fill`, which its owner rebuilds.
class CColorFill : public CView
{
public:
    void draw(SSectorDrawContext& context) override;

    CColor fill;
};

/// Tag "ui:gradient-base": tints the pixels beneath it by a per-row multiplier, or paints opaque rows
/// of a three-stop colour gradient ("is-rgb-mode").
class CGradientBase : public CView
{
public:
    CError* init() override;
    void draw(SSectorDrawContext& context) override;

    uint8_t colorTop[3] = {0, 0, 0};
    uint8_t colorCenter[3] = {0, 0, 0};
    uint8_t colorBottom[3] = {0, 0, 0};
    bool isRgbMode = false;
    double multTop = 0.0;
    double multCenter = 0.0;
    double multBottom = 0.0;
};

/// Tag "ui:spotlight-base": a glow of about A e^(-2.25 r^2 / R^2) in 1/32768 units of the colour's
/// entry 255, from a 101-entry falloff table.
class CSpotlightBase : public CView
{
public:
    static constexpr int32_t kFalloffSize = 101;

    CError* init() override;
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    bool prepareDraw() override;
    void draw(SSectorDrawContext& context) override;

    double falloff[kFalloffSize] = {};
    double brightness = 0.0;
    double centerX = 0.0;
    double centerY = 0.0;
    const CColor* color = nullptr;
    bool dirty = true;
    double radius = 0.0;
    bool useWindowSizeCenter = false;
    double cachedAmplitude = -1.0;

private:
    void updateGeometry();
    double readLength(const char* name, double reference);
};

} // namespace qrv
