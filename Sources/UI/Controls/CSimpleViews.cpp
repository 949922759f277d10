/*
 * Paints decorative content into the pixels of a draw context, within its clip. The gradient reads
 * its stops once in init, then works out one colour or brightness factor per row. The spotlight
 * splits its work: init and handleViewAreaUpdate mark the geometry stale, prepareDraw refreshes
 * geometry and falloff table, and draw just reads them, so prepareDraw has to come first. Gradient
 * and glow positions come from the whole view area plus the context origin, not from the clip, so
 * separately drawn parts line up.
 */
#include "UI/Controls/CSimpleViews.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/UINumbers.h"

namespace qrv
{

void CColorFill::draw(SSectorDrawContext& context)
{
    fillRegion(context, 0, &fill, 255);
}

// ---------------------------------------------------------------------------------------------------

CError* CGradientBase::init()
{
    if (CError* error = CView::init()) return QRV_PASS_ERROR(error, getFullName());
    isRgbMode = getAttrBool("is-rgb-mode");
    multTop = getAttrDouble("mult-top");
    multCenter = getAttrDouble("mult-center");
    multBottom = getAttrDouble("mult-bottom");
    const int32_t colors[3] = {getAttrInt("color-top"), getAttrInt("color-center"),
                               getAttrInt("color-bottom")};
    uint8_t* stops[3] = {colorTop, colorCenter, colorBottom};
    for (int i = 0; i < 3; ++i)
    {
        // The first stored byte comes from bits 16 to 23, so 0x336699 splits into 0x33, 0x66,
        // 0x99; higher bits are ignored.
        const uint32_t c = uint32_t(colors[i]);
        stops[i][0] = uint8_t((c >> 16) & 0xFF);
        stops[i][1] = uint8_t((c >> 8) & 0xFF);
        stops[i][2] = uint8_t(c & 0xFF);
    }
    return nullptr;
}

void CGradientBase::draw(SSectorDrawContext& context)
{
    const double opacity = effectiveDrawOpacity();
    if (!(opacity != 0.0) || viewArea() == nullptr || context.target == nullptr) return;
    const SViewAreaRect& total = viewArea()->totalRect();
    // Written as a negated test so that a NaN height is rejected too, before it becomes a divisor.
    if (!(total.height > 0.0)) return;
    const SRect& clip = context.clip;
    for (int32_t row = clip.y; row < clip.y + clip.h; ++row)
    {
        const double t = (double(context.originY + row) - total.y) / total.height;
        uint8_t* p = context.target->pixelAt(clip.x, row);
        if (isRgbMode)
        {
            uint8_t c[3];
            for (int k = 0; k < 3; ++k)
            {
                // Two straight ramps meet at the centre stop: t = 0.25 mixes top and centre
                // equally, t = 0.5 gives the centre alone.
                const double v = t < 0.5
                                     ? colorTop[k] * (1.0 - 2.0 * t) + colorCenter[k] * 2.0 * t
                                     : colorCenter[k] * (2.0 - 2.0 * t) + colorBottom[k] * (2.0 * t - 1.0);
                c[k] = uint8_t(std::clamp(qrvRoundHalfAway(v), 0, 255));
            }
            for (int32_t x = 0; x < clip.w; ++x, p += 4)
            {
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
                p[3] = 255;
            }
            continue;
        }
        // Opacity pulls the multiplier towards 1, and the result becomes 16.16 fixed point: m =
        // 0.5 at opacity 0.5 gives 49152, which turns a channel of 200 into 150.
        const double m = t < 0.5 ? multTop + 2.0 * t * (multCenter - multTop)
                                 : multCenter * (2.0 - 2.0 * t) + multBottom * (2.0 * t - 1.0);
        // A negative factor would wrap the byte arithmetic; the largest useful one saturates every
        // channel.
        double f = (m - 1.0) * opacity * 65536.0 + 65536.0;
        if (!(f > 0.0)) f = 0.0;
        // At this limit 255 * factor is still below 2^32, so the unsigned product in the loop
        // cannot wrap.
        if (f > 255.0 * 65536.0) f = 255.0 * 65536.0;
        const uint32_t factor = uint32_t(f);
        for (int32_t x = 0; x < clip.w; ++x, p += 4)
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t(std::min<uint32_t>(255u, (uint32_t(p[k]) * factor) >> 16));
    }
}

// ---------------------------------------------------------------------------------------------------

CError* CSpotlightBase::init()
{
    if (CError* error = CView::init()) return QRV_PASS_ERROR(error, getFullName());
    dirty = true;
    // A negative value means no table has been built; prepareDraw never stores one, so its first
    // run after init fills the table even for amplitude 0.
    cachedAmplitude = -1.0;
    brightness = getAttrDouble("brightness");
    color = nullptr;
    if (CViewColorTable* table = colorTable(); table != nullptr && table->palette != nullptr)
        color = table->palette->findColor(getAttrString("color"), 0.0);
    useWindowSizeCenter = getAttrBool("use-window-size-center");
    return nullptr;
}

CError* CSpotlightBase::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return QRV_PASS_ERROR(error, getFullName());
    dirty = true;
    return nullptr;
}

// A trailing percent sign takes a share of reference, anything else is scaled by the window: "25%"
// of 400 gives 100, while "25" at window scale 2 gives 50. Text that fails to parse, or is not
// finite, counts as 0.
double CSpotlightBase::readLength(const char* name, double reference)
{
    const CString& text = getAttrStringC(name);
    const int32_t n = text.length();
    bool ok = false;
    if (n > 0 && text.charAt(n - 1) == '%')
    {
        const double v = qrvStringToDouble(qrvStringMid(text, 0, n - 1), &ok);
        return ok && std::isfinite(v) ? v * 0.01 * reference : 0.0;
    }
    const double v = qrvStringToDouble(text, &ok);
    return ok && std::isfinite(v) ? v * windowScale() : 0.0;
}

void CSpotlightBase::updateGeometry()
{
    // Leaves dirty set, so the next prepareDraw tries again.
    if (viewArea() == nullptr) return;
    const SViewAreaRect& total = viewArea()->totalRect();
    double refW = total.width;
    double refH = total.height;
    if (useWindowSizeCenter && rootView() != nullptr && rootView()->viewArea() != nullptr)
    {
        refW = rootView()->viewArea()->totalRect().width;
        refH = rootView()->viewArea()->totalRect().height;
    }
    // A percentage offset refers to the view's own position, which draw adds back. With a window
    // width of 800 and total.x = 300, "50%" and "-100%" give 400 - 300 = 100, and the glow lands
    // at x = 400.
    centerX = readLength("center-x", refW) + readLength("offset-x", total.x);
    centerY = readLength("center-y", refH) + readLength("offset-y", total.y);
    radius = readLength("radius", std::max(total.width, total.height));
    dirty = false;
}

bool CSpotlightBase::prepareDraw()
{
    if (dirty) updateGeometry();
    // Beyond 1.0 the glow would overflow the 15-bit blend.
    double amplitude = color != nullptr ? color->opacity * 32768.0 * brightness : 0.0;
    if (!(amplitude > 0.0)) amplitude = 0.0;
    if (amplitude > 32768.0) amplitude = 32768.0;
    // The table depends on amplitude alone, so it is rebuilt only when that differs by more than
    // rounding error.
    if (std::fabs(amplitude - cachedAmplitude) >
        2.2204461e-16 * (std::fabs(amplitude) + std::fabs(cachedAmplitude)))
    {
        cachedAmplitude = amplitude;
        for (int32_t i = 0; i < kFalloffSize; ++i)
        {
            // The quotient approximates e^-x: i = 0 yields the full amplitude, and x = 1 would
            // yield about 0.368 of it.
            const double x = 0.07 * i;
            falloff[i] = amplitude * (11.768513091756 - x) /
                         (11.768513091756 + 0.7445819484211781 * i + (x * x + 5.82967906616499) * x * x);
        }
    }
    return true;
}

void CSpotlightBase::draw(SSectorDrawContext& context)
{
    if (color == nullptr || !(radius > 0.0) || !std::isfinite(radius) || viewArea() == nullptr ||
        context.target == nullptr || cachedAmplitude < 0.0)
        return;
    int32_t glow[3] = {255, 255, 255};
    if (const uint8_t* t = color->table())
    {
        glow[0] = t[255 * 4];
        glow[1] = t[255 * 4 + 1];
        glow[2] = t[255 * 4 + 2];
    }
    const SViewAreaRect& total = viewArea()->totalRect();
    const double cx = total.x + centerX;
    const double cy = total.y + centerY;
    // Converts a squared pixel distance to a table index; 14.2857 is 1 / 0.07, the table step. At
    // a distance of one radius the index is about 32, so the glow reaches past its radius.
    const double scale = (1.5 / radius) * (1.5 / radius) * 14.285714285714285;
    const SRect& clip = context.clip;
    for (int32_t row = clip.y; row < clip.y + clip.h; ++row)
    {
        const double dy = double(context.originY + row) - cy;
        uint8_t* p = context.target->pixelAt(clip.x, row);
        for (int32_t col = clip.x; col < clip.x + clip.w; ++col, p += 4)
        {
            const double dx = double(context.originX + col) - cx;
            const double d = (dx * dx + dy * dy) * scale;
            double a = falloff[kFalloffSize - 1];
            // Keeps i + 1 inside the table; farther pixels use the last entry.
            if (d < double(kFalloffSize - 1))
            {
                const int32_t i = int32_t(d);
                a = falloff[i] + (falloff[i + 1] - falloff[i]) * (d - i);
            }
            const int32_t ai = int32_t(a);
            // Moves each channel towards the glow by ai / 32768: from 100 towards 255 with ai =
            // 16384 gives 177. The fourth byte is left alone.
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t(int32_t(p[k]) + (((glow[k] - int32_t(p[k])) * ai) >> 15));
        }
    }
}

} // namespace qrv
