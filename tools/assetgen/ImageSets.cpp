#include "tools/assetgen/ImageSets.h"

#include <cmath>
#include <functional>

#include "tools/assetgen/CAssetBuilder.h"

namespace qrv::assets
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

double rad(double degrees)
{
    return degrees * kPi / 180.0;
}

/// Knob angle of a fraction: 225 degrees at 0, -45 at 1, counter-clockwise from the right.
double knobAngle(double fraction)
{
    return rad(225.0 - 270.0 * fraction);
}

std::unique_ptr<CImageSet> newSet()
{
    return std::unique_ptr<CImageSet>(new CImageSet());
}

// ---- frames --------------------------------------------------------------------------------------

struct SFrameStyle
{
    int32_t corner; // corner side in layer pixels
    double margin;  // room outside the body, for a shadow
    double radius;  // body corner radius
    double border;  // border width
    double fill;    // body tone; also the frame's fill tone
    double edge;    // border tone
    double light;   // tone of a highlight just inside the top border, 0 for none
    double inside;  // body alpha
    double shadow;  // shadow alpha outside the body, 0 for none
};

/// A frame's nine-patch pieces from one drawn panel, numbered from start: 0 bottom, 1 left, 2 right,
/// 3 top edge, 4 bottom-left, 5 bottom-right, 6 top-left, 7 top-right corner. Edges are boxW x boxH
/// logical units (tall ones turned), with the border on their outer side; only the listed pieces are
/// stored.
void frameSet(CImageSet& set, int32_t start, int32_t boxW, int32_t boxH, const SFrameStyle& s,
              std::vector<int32_t> pieces = {0, 1, 2, 3, 4, 5, 6, 7})
{
    const int32_t e = 2 * boxW, t = 2 * boxH, k = std::min(s.corner, t), v = 2 * k + e;
    SPicture panel(v, v);
    const double m = s.margin;
    const FDistance body = roundedBox(m, m, v - m, v - m, s.radius);
    if (s.shadow > 0) shadow(panel.alpha, body, std::max(1.0, m), s.shadow);
    cover(panel.alpha, body, s.inside);
    paint(panel.value, body, s.fill);
    if (s.border > 0)
    {
        const FDistance inner = roundedBox(m + s.border, m + s.border, v - m - s.border, v - m - s.border,
                                           std::max(0.0, s.radius - s.border));
        const FDistance rim = subtract(body, inner);
        cover(panel.alpha, rim, 1.0);
        paint(panel.value, rim, s.edge);
        if (s.light > 0)
            paint(panel.value,
                  subtract(line(m + s.radius, m + s.border + 1, v - m - s.radius, m + s.border + 1, 2), rim),
                  s.light);
    }
    const int32_t fill = int32_t(std::lround(s.fill * 255));
    struct SCut
    {
        int32_t x, y, w, h;
    };
    const SCut cuts[8] = {{k, v - t, e, t}, {0, k, t, e},         {v - t, k, t, e}, {k, 0, e, t},
                          {0, v - k, k, k}, {v - k, v - k, k, k}, {0, 0, k, k},     {v - k, 0, k, k}};
    for (int32_t piece : pieces)
    {
        const SCut& c = cuts[piece];
        SPicture p(c.w, c.h);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x)
            {
                p.value.at(x, y) = panel.value.at(c.x + x, c.y + y);
                p.alpha.at(x, y) = panel.alpha.at(c.x + x, c.y + y);
            }
        addLayer(newImage(set, start + piece), p, 2, 0, false, fill);
    }
}

const SFrameStyle kPanel = {12, 0, 8, 2, 0.55, 0.85, 0.95, 1.0, 0};
const SFrameStyle kPanelFlat = {12, 0, 6, 0, 0.6, 0.6, 0, 1.0, 0};
const SFrameStyle kSunken = {12, 0, 6, 2, 0.3, 0.15, 0, 1.0, 0};

// ---- icons ---------------------------------------------------------------------------------------

/// A 32 x 32 pixel icon of one full-tone layer in slot 0.
void icon(CImageSet& set, int32_t number, const FDistance& shape, int32_t side = 32, double tone = 1.0)
{
    SPicture p(side, side);
    cover(p.alpha, shape);
    paint(p.value, shape, tone);
    addLayer(newImage(set, number), p, 2, 0, false);
}

FDistance triangle(double cx, double cy, double size, double angleDeg)
{
    std::vector<double> xy;
    for (int32_t i = 0; i < 3; ++i)
    {
        const double a = rad(angleDeg + 120.0 * i);
        xy.push_back(cx + size * std::cos(a));
        xy.push_back(cy - size * std::sin(a));
    }
    return polygon(xy);
}

FDistance chevron(double cx, double cy, double size, double angleDeg, double width)
{
    const double a = rad(angleDeg), b = rad(angleDeg + 135), c = rad(angleDeg - 135);
    const double tx = cx + size * std::cos(a) / 2, ty = cy - size * std::sin(a) / 2;
    return unite(line(tx, ty, tx + size * std::cos(b), ty - size * std::sin(b), width),
                 line(tx, ty, tx + size * std::cos(c), ty - size * std::sin(c), width));
}

FDistance cross(double cx, double cy, double half, double width)
{
    return unite(line(cx - half, cy - half, cx + half, cy + half, width),
                 line(cx - half, cy + half, cx + half, cy - half, width));
}

FDistance mouse(bool right, bool filled, bool wheel)
{
    FDistance body = subtract(roundedBox(8, 3, 24, 29, 7), roundedBox(10, 5, 22, 27, 5));
    body = unite(body, line(9, 14, 23, 14, 2));
    body = unite(body, line(16, 4, 16, 14, 2));
    if (filled) body = unite(body, right ? roundedBox(16, 4, 23, 14, 3) : roundedBox(9, 4, 16, 14, 3));
    if (wheel) body = unite(body, roundedBox(14.5, 6, 17.5, 12, 1.5));
    return body;
}

void buttonSet(CImageSet& set, CFace& face)
{
    frameSet(set, 1, 240, 20, kPanel);
    frameSet(set, 11, 240, 20, {12, 0, 8, 2, 0.35, 0.6, 0, 1.0, 0});
    frameSet(set, 21, 240, 20, {12, 0, 8, 2, 0.75, 1.0, 1.0, 1.0, 0});
    setRange(set, "", 1, 8);
    setRange(set, "Pushed", 11, 18);
    setRange(set, "Active", 21, 28);
    const struct
    {
        const char* name;
        int32_t number;
    } icons[] = {{"Lamp", 30},
                 {"LampOff", 31},
                 {"Arrow", 32},
                 {"ArrowSm", 33},
                 {"ArrowUp", 34},
                 {"ArrowUpDn", 35},
                 {"ArrowRight", 36},
                 {"ArrowLeft", 37},
                 {"DblArrowUp", 38},
                 {"ArrowLR", 39},
                 {"IconLMB", 40},
                 {"IconLMBD", 41},
                 {"IconRMB", 42},
                 {"IconRMBD", 43},
                 {"IconWheel", 44},
                 {"IconCTRL", 50},
                 {"IconCMD", 51},
                 {"HR", 60},
                 {"DynListArrow", 70},
                 {"DynListCircle", 71},
                 {"Color", 80},
                 {"ListArrow", 100},
                 {"GlyphUndo", 200},
                 {"GlyphRedo", 201},
                 {"GlyphPower", 202},
                 {"GlyphOptions", 203},
                 {"GlyphWindow", 204},
                 {"GlyphClose", 205},
                 {"GlyphSettings", 206},
                 {"GlyphBypass", 207},
                 {"GlyphArrowLeft", 208},
                 {"GlyphArrowRight", 209},
                 {"GlyphArrowDown", 210},
                 {"GlyphDblArrowDown", 211},
                 {"GlyphCloseSm", 212},
                 {"GlyphPolarity", 214}};
    for (const auto& i : icons)
        setRange(set, i.name, i.number, i.number);
    icon(set, 30, unite(disc(16, 16, 7), ring(16, 16, 9, 11)));
    icon(set, 31, ring(16, 16, 9, 11), 32, 0.5);
    icon(set, 32, triangle(16, 17, 9, -90));
    icon(set, 33, triangle(16, 17, 6, -90));
    icon(set, 34, triangle(16, 15, 9, 90));
    icon(set, 35, unite(triangle(16, 10, 6, 90), triangle(16, 22, 6, -90)));
    icon(set, 36, triangle(17, 16, 9, 0));
    icon(set, 37, triangle(15, 16, 9, 180));
    icon(set, 38, unite(chevron(16, 11, 12, 90, 3), chevron(16, 19, 12, 90, 3)));
    icon(set, 39, unite(triangle(9, 16, 6, 180), triangle(23, 16, 6, 0)));
    icon(set, 40, mouse(false, false, false));
    icon(set, 41, mouse(false, true, false));
    icon(set, 42, mouse(true, false, false));
    icon(set, 43, mouse(true, true, false));
    icon(set, 44, mouse(false, false, true));
    const char* keys[2] = {"ctrl", "cmd"};
    for (int32_t i = 0; i < 2; ++i)
    {
        SPicture p(48, 32);
        const FDistance cap = subtract(roundedBox(1, 3, 47, 29, 5), roundedBox(3, 5, 45, 27, 3));
        cover(p.alpha, cap);
        face.drawText(p.alpha, keys[i], i == 0 ? 9 : 7, 21, 15);
        paint(p.value, roundedBox(0, 0, 48, 32, 0), 1.0);
        addLayer(newImage(set, 50 + i), p, 2, 0, false);
    }
    {
        SPicture p(240, 4);
        cover(p.alpha, line(1, 2, 239, 2, 2));
        paint(p.value, roundedBox(0, 0, 240, 4, 0), 0.8);
        addLayer(newImage(set, 60), p, 2, 0, false);
    }
    icon(set, 70, triangle(16, 16, 6, 0));
    icon(set, 71, disc(16, 16, 4));
    {
        // The swatch of a colour list row: one layer of slot 0, so that "[IMG=is.button#Color:Name]"
        // paints it in the palette colour Name itself (a layer of slot n asks for "Name[n]").
        SPicture p(32, 32);
        cover(p.alpha, roundedBox(4, 4, 28, 28, 4));
        paint(p.value, roundedBox(4, 4, 28, 28, 4), 1.0);
        addLayer(newImage(set, 80), p, 2, 0, false);
    }
    icon(set, 100, chevron(16, 16, 12, -90, 3));
    const double w = 3;
    icon(set, 200, unite(arc(17, 17, 9, w, rad(-60), rad(150)), triangle(7, 14, 5, 180)));
    icon(set, 201, unite(arc(15, 17, 9, w, rad(30), rad(240)), triangle(25, 14, 5, 0)));
    icon(set, 202, unite(arc(16, 17, 10, w, rad(120), rad(420)), line(16, 3, 16, 15, w)));
    icon(set, 203, unite(unite(disc(8, 16, 2.5), disc(16, 16, 2.5)), disc(24, 16, 2.5)));
    icon(set, 204,
         unite(subtract(roundedBox(4, 6, 28, 26, 2), roundedBox(6, 12, 26, 24, 1)),
               roundedBox(4, 6, 28, 11, 2)));
    icon(set, 205, cross(16, 16, 8, w));
    {
        FDistance gear = ring(16, 16, 5, 9);
        for (int32_t i = 0; i < 8; ++i)
        {
            const double a = rad(45.0 * i);
            gear = unite(gear, line(16 + 8 * std::cos(a), 16 - 8 * std::sin(a), 16 + 12 * std::cos(a),
                                    16 - 12 * std::sin(a), 4));
        }
        icon(set, 206, gear);
    }
    icon(set, 207, unite(unite(line(4, 20, 12, 20, w), line(12, 20, 20, 10, w)), line(20, 16, 28, 16, w)));
    icon(set, 208, chevron(16, 16, 12, 180, w));
    icon(set, 209, chevron(16, 16, 12, 0, w));
    icon(set, 210, chevron(16, 16, 12, -90, w));
    icon(set, 211, unite(chevron(16, 12, 12, -90, w), chevron(16, 20, 12, -90, w)));
    icon(set, 212, cross(16, 16, 5, 2.5));
    icon(set, 214, unite(ring(16, 16, 7, 9.5), line(7, 25, 25, 7, 2.5)));
}

// ---- knobs ---------------------------------------------------------------------------------------

// The knobs are drawn for the editor's 74 x 74 knob container (148 pixels at 2 per unit): the dial's
// centre at 0.5 and 0.4 of it, everything inside its top 60 units, so the 14-unit readout below stays
// clear and nothing reaches past the container's edges.
constexpr int32_t kKnobBox = 148;
constexpr double kKnobX = 74.0;
constexpr double kKnobY = 59.2;

void knob2Set(CImageSet& set)
{
    const double cx = kKnobX, cy = kKnobY;
    {
        SPicture p(kKnobBox, kKnobBox);
        const FDistance back = disc(cx, cy, 47);
        shadow(p.alpha, back, 6, 0.4);
        cover(p.alpha, back);
        paintWith(p.value, back, [cy](double, double y) { return 0.25 + 0.1 * (cy - y) / 47; });
        addLayer(newImage(set, 0), p, 2, 0, false);
    }
    {
        SPicture p(kKnobBox, kKnobBox);
        const FDistance cap = disc(cx, cy, 35);
        cover(p.alpha, cap);
        paintWith(p.value, cap,
                  [cx, cy](double x, double y) { return 0.55 + 0.3 * ((cy - y) + (cx - x)) / 98; });
        paint(p.value, ring(cx, cy, 33, 35), 0.9);
        addLayer(newImage(set, 1), p, 2, 0, true);
    }
    {
        SPicture p(kKnobBox, kKnobBox);
        cover(p.alpha, ring(cx, cy, 36, 38.5));
        paint(p.value, ring(cx, cy, 36, 38.5), 1.0);
        addLayer(newImage(set, 2), p, 2, 1, true);
    }
    {
        SPicture p(kKnobBox, kKnobBox);
        for (int32_t i = 0; i <= 10; ++i)
        {
            const double a = knobAngle(i / 10.0);
            const FDistance tick = line(cx + 51 * std::cos(a), cy - 51 * std::sin(a), cx + 57 * std::cos(a),
                                        cy - 57 * std::sin(a), 2);
            cover(p.alpha, tick);
            paint(p.value, tick, 1.0);
        }
        addLayer(newImage(set, 3), p, 2, 3, true);
    }
    {
        // The knob places this layer at its image position moved by the zero's offset from the dial's
        // centre, so the dot's ink sits at the centre's place in the box.
        std::vector<uint8_t> px;
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                px.insert(px.end(),
                          {255, uint8_t(std::lround(255 * coverage(std::hypot(x - 3.5, y - 3.5) - 3.5)))});
        const int32_t ox = int32_t(std::lround(cx)) - 4, oy = int32_t(std::lround(cy)) - 4;
        addRawLayer(newImage(set, 4), 3, 8, 8, ox, oy, kKnobBox - 8 - ox, kKnobBox - 8 - oy, 2, px, 0.0);
    }
    {
        SPicture p(kKnobBox, kKnobBox);
        shadow(p.alpha, ring(cx, cy, 37, 41), 11, 0.9);
        cover(p.alpha, ring(cx, cy, 37, 41), 0.9);
        paint(p.value, disc(cx, cy, 60), 1.0);
        addLayer(newImage(set, 5), p, 2, 4, true);
    }
    for (int32_t i = 0; i <= 120; ++i)
    {
        const double f = i / 120.0;
        SPicture p(kKnobBox, kKnobBox);
        const FDistance a = arc(cx, cy, 42.5, 4.5, knobAngle(f), knobAngle(0.0));
        cover(p.alpha, a);
        paint(p.value, a, 1.0);
        addLayer(newImage(set, 6 + i), p, 2, 1, true);
    }
    for (int32_t i = 0; i <= 120; ++i)
    {
        const double ang = knobAngle(i / 120.0);
        SPicture p(kKnobBox, kKnobBox);
        const FDistance led = line(cx + 14 * std::cos(ang), cy - 14 * std::sin(ang), cx + 30 * std::cos(ang),
                                   cy - 30 * std::sin(ang), 4);
        cover(p.alpha, led);
        paint(p.value, led, 1.0);
        addLayer(newImage(set, 127 + i), p, 2, 2, true);
    }
    setRange(set, "BG", 0, 0);
    setRange(set, "Base", 1, 1);
    setRange(set, "Hairlines", 3, 3);
    setRange(set, "HairlineZero", 4, 4);
    setRange(set, "ColorHover", 5, 5);
    setRange(set, "Indicator", 6, 126);
    setRange(set, "LED", 127, 247);
}

void knob4Set(CImageSet& set)
{
    const double cx = kKnobX, cy = kKnobY;
    for (int32_t i = 0; i < 126; ++i)
    {
        const double a = knobAngle(i / 125.0);
        SPicture p(kKnobBox, kKnobBox);
        const FDistance notch = line(cx + 14 * std::cos(a), cy - 14 * std::sin(a), cx + 34 * std::cos(a),
                                     cy - 34 * std::sin(a), 4.5);
        cover(p.alpha, notch);
        paint(p.value, notch, 1.0);
        addLayer(newImage(set, i), p, 2, 2, true);
    }
    for (int32_t i = 0; i < 126; ++i)
    {
        const double f = i / 125.0;
        SPicture p(kKnobBox, kKnobBox);
        const FDistance light = arc(cx, cy, 54, 4.5, knobAngle(f), knobAngle(0.0));
        cover(p.alpha, light);
        paint(p.value, light, 1.0);
        addLayer(newImage(set, 126 + i), p, 2, 1, true);
    }
    for (int32_t i = 0; i < 6; ++i)
    {
        SPicture p(kKnobBox, kKnobBox);
        FDistance teeth = disc(cx, cy, 42);
        for (int32_t k = 0; k < 24; ++k)
        {
            const double a = rad(15.0 * k + 2.5 * i);
            teeth = unite(teeth, disc(cx + 43 * std::cos(a), cy - 43 * std::sin(a), 3.2));
        }
        cover(p.alpha, teeth);
        paint(p.value, teeth, 0.45);
        addLayer(newImage(set, 252 + i), p, 2, 0, true);
    }
    {
        SPicture p(kKnobBox, kKnobBox);
        const FDistance cap = disc(cx, cy, 38);
        shadow(p.alpha, cap, 7, 0.5);
        cover(p.alpha, cap);
        paintWith(p.value, cap,
                  [cx, cy](double x, double y) { return 0.6 + 0.3 * ((cy - y) + (cx - x)) / 108; });
        addLayer(newImage(set, 258), p, 2, 0, false);
    }
    {
        SPicture p(kKnobBox, kKnobBox);
        cover(p.alpha, ring(cx, cy, 36, 38.5));
        paint(p.value, ring(cx, cy, 36, 38.5), 1.0);
        addLayer(newImage(set, 259), p, 2, 1, true);
    }
    setRange(set, "KnobPointer", 0, 125);
    setRange(set, "KnobLight", 126, 251);
    setRange(set, "KnobTeeth", 252, 257);
    setRange(set, "KnobStatic", 258, 258);
    setRange(set, "KnobStaticColor", 259, 259);
}

// ---- other controls ------------------------------------------------------------------------------

void csurfaceSet(CImageSet& set)
{
    // 0-5: slider thumbs (plain, hover, pushed, small, wide, disabled).
    const double tones[6] = {0.8, 0.95, 0.55, 0.8, 0.8, 0.35};
    for (int32_t i = 0; i < 6; ++i)
    {
        SPicture p(40, 40);
        const FDistance thumb = i == 3   ? disc(20, 20, 8)
                                : i == 4 ? roundedBox(4, 12, 36, 28, 5)
                                         : disc(20, 20, 13);
        shadow(p.alpha, thumb, 5, 0.4);
        cover(p.alpha, thumb);
        paint(p.value, thumb, tones[i]);
        addLayer(newImage(set, i), p, 2, 0, false);
    }
    // VSlider and HSlider, from the range start: thumb, thumb while dragged, track start cap, track
    // middle, track end cap, thumb shadow. The slider draws every piece centred on a point (the
    // thumb's centre, the middle of each cap, the view's start for the middle), so each layer has
    // its origin at its centre; only the inner half of a cap along the track shows, and the middle
    // reaches far enough either side to fill any track.
    constexpr int32_t kThumb = 56, kThumbRadius = 14, kCap = 24, kAcross = 16, kMiddle = 1600;
    for (int32_t h = 0; h < 2; ++h)
    {
        const int32_t base = h ? 200 : 100;
        auto pic = [h](int32_t along, int32_t across)
        { return h ? SPicture(along, across) : SPicture(across, along); };
        auto box = [h](double a0, double c0, double a1, double c1, double r)
        { return h ? roundedBox(a0, c0, a1, c1, r) : roundedBox(c0, a0, c1, a1, r); };
        auto store = [&set, h](int32_t number, const SPicture& p, int32_t along, int32_t across)
        {
            addLayer(newImage(set, number), p, 2, 0, false, -1, h ? along / 2 : across / 2,
                     h ? across / 2 : along / 2);
        };
        const double c = kThumb / 2.0;
        for (int32_t i = 0; i < 2; ++i)
        {
            SPicture p = pic(kThumb, kThumb);
            const FDistance body = disc(c, c, kThumbRadius);
            cover(p.alpha, body);
            paintWith(p.value, body, [c](double, double y) { return 0.85 + 0.1 * (c - y) / kThumbRadius; });
            paint(p.value, ring(c, c, kThumbRadius - 2, kThumbRadius), 0.6);
            // Dragged: a pressed dimple in the middle.
            if (i == 1) paint(p.value, disc(c, c, 5), 0.55);
            store(base + i, p, kThumb, kThumb);
        }
        const double t0 = kAcross / 2.0 - 4, t1 = kAcross / 2.0 + 4;
        {
            SPicture p = pic(kCap, kAcross);
            const FDistance pit = box(kCap / 4 + 1, t0, kCap + 20, t1, 4);
            cover(p.alpha, pit);
            paint(p.value, pit, 0.2);
            store(base + 2, p, kCap, kAcross);
        }
        {
            SPicture p = pic(kMiddle, kAcross);
            const FDistance pit = box(-20, t0, kMiddle + 20, t1, 4);
            cover(p.alpha, pit);
            paint(p.value, pit, 0.2);
            store(base + 3, p, kMiddle, kAcross);
        }
        {
            SPicture p = pic(kCap, kAcross);
            const FDistance pit = box(-20, t0, kCap * 3 / 4 - 1, t1, 4);
            cover(p.alpha, pit);
            paint(p.value, pit, 0.2);
            store(base + 4, p, kCap, kAcross);
        }
        {
            SPicture p = pic(kThumb, kThumb);
            const FDistance drop = disc(c, c + 2, kThumbRadius);
            shadow(p.alpha, drop, 10, 0.6);
            cover(p.alpha, drop, 0.6);
            store(base + 5, p, kThumb, kThumb);
        }
    }
    // 300-307 and 400-407: frames of a value box, plain and pushed.
    frameSet(set, 300, 20, 10, kSunken);
    frameSet(set, 400, 20, 10, {12, 0, 6, 2, 0.2, 0.5, 0, 1.0, 0});
    // 500-509: scale marks, from a dot to a long bar.
    for (int32_t i = 0; i < 10; ++i)
    {
        SPicture p(40, 40);
        const FDistance mark = i == 0 ? disc(20, 20, 2.5) : line(20, 20 - i * 1.8, 20, 20 + i * 1.8, 2);
        cover(p.alpha, mark);
        paint(p.value, mark, 0.9);
        addLayer(newImage(set, 500 + i), p, 2, 0, false);
    }
    setRange(set, "VSlider", 100, 105);
    setRange(set, "HSlider", 200, 205);
}

void scrollerSet(CImageSet& set)
{
    for (int32_t h = 0; h < 2; ++h)
    {
        const int32_t base = h * 10;
        auto pic = [h](int32_t along, int32_t across)
        { return h ? SPicture(along, across) : SPicture(across, along); };
        auto box = [h](double a0, double c0, double a1, double c1, double r)
        { return h ? roundedBox(a0, c0, a1, c1, r) : roundedBox(c0, a0, c1, a1, r); };
        {
            SPicture p = pic(240, 40);
            cover(p.alpha, box(2, 8, 238, 32, 12));
            paint(p.value, box(2, 8, 238, 32, 12), 0.15);
            addLayer(newImage(set, base), p, 2, 0, false);
        }
        // Bar, from the range start: thumb middle (tiled along the bar), end cap, start cap, end
        // handle, start handle. Caps and handles are drawn from the start of their stretch, so the
        // rounded end of a cap lies at its outer side; the bar lights up through its colour state.
        const int32_t lengths[5] = {32, 12, 12, 12, 12};
        for (int32_t i = 0; i < 5; ++i)
        {
            const int32_t len = lengths[i];
            SPicture p = pic(len, 40);
            const bool startSide = i == 2 || i == 4, endSide = i == 1 || i == 3;
            const double a0 = startSide ? 2 : -20, a1 = endSide ? len - 2 : len + 20;
            const FDistance body = box(a0, 11, a1, 29, 9);
            cover(p.alpha, body);
            paint(p.value, body, i >= 3 ? 0.5 : 0.65);
            // Handles carry a grip line across, near their outer end.
            if (i >= 3)
            {
                const double g = startSide ? 6 : len - 6;
                paint(p.value, box(g - 1, 15, g + 1, 25, 1), 0.95);
            }
            CImage& image = newImage(set, base + 1 + i);
            addLayer(image, p, 2, 0, false);
            // The rim in the "Edge" colour slot.
            SPicture rim = pic(len, 40);
            const FDistance edge =
                subtract(body, box(a0 + (startSide ? 2 : 0), 13, a1 - (endSide ? 2 : 0), 27, 7));
            cover(rim.alpha, edge);
            paint(rim.value, edge, 1.0);
            addLayer(image, rim, 2, 1, false);
        }
        // Buttons: next, previous, then both pushed.
        for (int32_t i = 0; i < 4; ++i)
        {
            SPicture p(40, 40);
            const bool next = i % 2 == 0;
            const double angle = h ? (next ? 0 : 180) : (next ? -90 : 90);
            const FDistance face = roundedBox(3, 3, 37, 37, 6);
            cover(p.alpha, face);
            paint(p.value, face, i < 2 ? 0.3 : 0.15);
            paint(p.value, triangle(20, 20, 8, angle), 0.9);
            addLayer(newImage(set, base + 6 + i), p, 2, 0, false);
        }
    }
    for (int32_t i = 0; i < 2; ++i)
    {
        SPicture p(40, 40);
        const FDistance handle = polygon({20, 4, 36, 20, 20, 36, 4, 20});
        cover(p.alpha, handle);
        paint(p.value, handle, i == 0 ? 0.75 : 0.45);
        addLayer(newImage(set, 20 + i), p, 2, 0, false);
    }
    setRange(set, "VBase", 0, 0);
    setRange(set, "VBar", 1, 5);
    setRange(set, "VButtonNext", 6, 6);
    setRange(set, "VButtonPrev", 7, 7);
    setRange(set, "VButtonNextPushed", 8, 8);
    setRange(set, "VButtonPrevPushed", 9, 9);
    setRange(set, "HBase", 10, 10);
    setRange(set, "HBar", 11, 15);
    setRange(set, "HButtonNext", 16, 16);
    setRange(set, "HButtonPrev", 17, 17);
    setRange(set, "HButtonNextPushed", 18, 18);
    setRange(set, "HButtonPrevPushed", 19, 19);
    setRange(set, "Pan", 20, 20);
    setRange(set, "PanPushed", 21, 21);
}

void checkboxSet(CImageSet& set)
{
    for (int32_t i = 1; i <= 3; ++i)
    {
        SPicture p(48, 48);
        if (i == 2)
        {
            const FDistance tick = unite(line(12, 25, 20, 33, 5), line(20, 33, 36, 14, 5));
            cover(p.alpha, tick);
            paint(p.value, tick, 1.0);
            addLayer(newImage(set, i), p, 2, 1, false);
            continue;
        }
        const FDistance box = roundedBox(4, 4, 44, 44, 6);
        cover(p.alpha, box);
        paint(p.value, box, i == 1 ? 0.25 : 0.12);
        paint(p.value, subtract(box, roundedBox(6, 6, 42, 42, 4)), 0.7);
        addLayer(newImage(set, i), p, 2, 0, false);
    }
    setRange(set, "", 1, 1);
    setRange(set, "Active", 1, 1);
    setRange(set, "Tick", 2, 2);
    setRange(set, "Pushed", 3, 3);
}

void buttonabSet(CImageSet& set)
{
    for (int32_t i = 1; i <= 3; ++i)
    {
        CImage& image = newImage(set, i);
        SPicture body(73, 48);
        const FDistance face = roundedBox(1, 2, 72, 46, 8);
        cover(body.alpha, face);
        paint(body.value, face, i == 3 ? 0.2 : 0.3);
        paint(body.value, line(36.5, 8, 36.5, 40, 2), 0.6);
        addLayer(image, body, 2, 0, false);
        if (i == 3) continue;
        SPicture lit(73, 48);
        const FDistance half = i == 1 ? roundedBox(4, 5, 34, 43, 6) : roundedBox(39, 5, 69, 43, 6);
        cover(lit.alpha, half, 0.85);
        paint(lit.value, half, 1.0);
        addLayer(image, lit, 2, 1, true);
    }
    setRange(set, "", 1, 1);
    setRange(set, "B", 2, 2);
    setRange(set, "Pushed", 3, 3);
    setRange(set, "Active", 3, 3);
}

void colorpickerSet(CImageSet& set)
{
    // The field is 256 units square: white fades out to the right in a strip tiled downwards, black
    // fades in downwards in a strip tiled sideways. The hue strip runs from hue 1 at the top to hue
    // 0 at the bottom over 256 units and is tiled sideways.
    auto store = [&set](int32_t number, SPicture& p) { addLayer(newImage(set, number), p, 4, 0, false); };
    constexpr int32_t kSide = 512;
    {
        SPicture p(kSide, 40);
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < kSide; ++x)
                p.red.at(x, y) = p.green.at(x, y) = p.blue.at(x, y) = 1,
                            p.alpha.at(x, y) = 1 - (x + 0.5f) / kSide;
        store(1, p);
    }
    {
        SPicture p(40, kSide);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < 40; ++x)
                p.alpha.at(x, y) = (y + 0.5f) / kSide;
        store(2, p);
    }
    {
        SPicture p(64, kSide);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < 64; ++x)
            {
                // Hue in sixths: red at 0 and 6, yellow at 1, green at 2, cyan at 3, blue at 4.
                const double h = 6.0 * (1.0 - (y + 0.5) / kSide);
                auto clamp01 = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
                p.red.at(x, y) = clamp01(std::fabs(h - 3.0) - 1.0);
                p.green.at(x, y) = clamp01(2.0 - std::fabs(h - 2.0));
                p.blue.at(x, y) = clamp01(2.0 - std::fabs(h - 4.0));
                p.alpha.at(x, y) = 1;
            }
        store(3, p);
    }
    {
        // The strip's mark, 32 x 512 units, docked at the strip's top and moved up by the hue: its
        // middle row marks the point. Two light bars with dark outlines span the strip's width.
        SPicture p(64, 2 * kSide);
        const double m = kSide;
        const FDistance outline = roundedBox(0, m - 6, 64, m + 6, 2);
        const FDistance bar =
            subtract(roundedBox(1.5, m - 4.5, 62.5, m + 4.5, 1.5), roundedBox(6, m - 1.5, 58, m + 1.5, 0));
        cover(p.alpha, subtract(outline, roundedBox(6, m - 1.5, 58, m + 1.5, 0)));
        paint(p.red, bar, 1), paint(p.green, bar, 1), paint(p.blue, bar, 1);
        store(4, p);
    }
    {
        // The field's mark, 30 x 30 units, placed with its top-left 15 units above and left of the
        // point: a ring centred on the point, light inside a dark outline.
        SPicture p(60, 60);
        cover(p.alpha, ring(30, 30, 8, 14));
        paint(p.red, ring(30, 30, 9.5, 12.5), 1), paint(p.green, ring(30, 30, 9.5, 12.5), 1);
        paint(p.blue, ring(30, 30, 9.5, 12.5), 1);
        store(5, p);
    }
    setRange(set, "GradWhite", 1, 1);
    setRange(set, "GradBlack", 2, 2);
    setRange(set, "Spectrum", 3, 3);
    setRange(set, "SpectrumSelector", 4, 4);
    setRange(set, "GradSelector", 5, 5);
}

void logoSet(CImageSet& set, CFace& bold)
{
    const int32_t sizes[2][2] = {{540, 180}, {270, 90}};
    for (int32_t i = 0; i < 2; ++i)
    {
        const double w = sizes[i][0], h = sizes[i][1], u = h / 180;
        SPicture p{int32_t(w), int32_t(h)};
        // The mark: a disc split by one period of a wave, the upper part ringed.
        const double cx = 80 * u, cy = 90 * u, r = 62 * u;
        const auto wave = [cx, cy, r](double x, double y)
        { return y - (cy - 0.35 * r * std::sin((x - cx) / r * kPi)); };
        const FDistance lower = [cx, cy, r, wave](double x, double y)
        { return std::max(std::hypot(x - cx, y - cy) - r, -wave(x, y)); };
        const FDistance upper = subtract(ring(cx, cy, r - 9 * u, r), lower);
        SPlane mark(p.width(), p.height());
        cover(mark, unite(lower, upper));
        SPlane text(p.width(), p.height());
        bold.drawText(text, "qorvant", 165 * u, 118 * u, 92 * u);
        for (int32_t y = 0; y < p.height(); ++y)
            for (int32_t x = 0; x < p.width(); ++x)
            {
                const float m = mark.at(x, y), t = text.at(x, y);
                // An amber mark and a light grey name.
                p.alpha.at(x, y) = std::max(m, t);
                const float a = std::max(m + t, 1e-6f);
                p.red.at(x, y) = (m * 0.96f + t * 0.86f) / a;
                p.green.at(x, y) = (m * 0.62f + t * 0.87f) / a;
                p.blue.at(x, y) = (m * 0.18f + t * 0.9f) / a;
            }
        addLayer(newImage(set, i), p, 4, 0, false);
    }
    setRange(set, "", 0, 0);
    setRange(set, "Small", 1, 1);
}

void simpleSet(CImageSet& set, int32_t number, int32_t w, int32_t h,
               const std::function<void(SPicture&)>& draw, int32_t slot = 0)
{
    SPicture p(w, h);
    draw(p);
    addLayer(newImage(set, number), p, 2, slot, false);
}
} // namespace

std::vector<SNamedSet> buildImageSets(CFace& boldFace)
{
    std::vector<SNamedSet> out;
    auto add = [&out](const char* file) -> CImageSet&
    {
        out.push_back({file, newSet()});
        return *out.back().set;
    };
    auto frames = [&add](const char* file, int32_t boxW, int32_t boxH, const SFrameStyle& s)
    {
        CImageSet& set = add(file);
        frameSet(set, 1, boxW, boxH, s);
        setRange(set, "", 1, 8);
    };

    buttonSet(add("button.is"), boldFace);
    buttonabSet(add("buttonab.is"));
    checkboxSet(add("checkbox.is"));
    colorpickerSet(add("colorpicker.is"));
    csurfaceSet(add("csurface.is"));
    frames("csurfacebg2.is", 120, 40, {16, 0, 10, 2, 0.22, 0.4, 0.5, 1.0, 0});
    {
        CImageSet& set = add("csurfacebg2b.is");
        frameSet(set, 1, 120, 10, {12, 0, 6, 2, 0.25, 0.45, 0, 1.0, 0});
        // Corners only, for frames drawn with has-corners-only: numbers 15 to 18 of the range from 11.
        frameSet(set, 11, 120, 10, {12, 0, 6, 2, 0.25, 0.6, 0, 1.0, 0}, {4, 5, 6, 7});
        setRange(set, "", 1, 8);
        setRange(set, "Corners", 11, 18);
    }
    frames("editbox.is", 120, 20, kSunken);
    {
        CImageSet& set = add("framedecor.is");
        // The range names spell the style: corner radius 6 at tone 206 drawn as corners only, and
        // radius 14 at tone 255 as a whole frame.
        frameSet(set, 1, 10, 10, {20, 0, 6, 2, 206 / 255.0, 206 / 255.0, 0, 0.0, 0}, {4, 5, 6, 7});
        frameSet(set, 11, 10, 10, {20, 0, 14, 2, 1.0, 1.0, 0, 0.0, 0});
        setRange(set, "s0_r6_g0_i206_v1", 1, 8);
        setRange(set, "s0_r14_g0_i255_v0", 11, 18);
    }
    frames("framex1.is", 120, 20, kPanel);
    frames("framex2.is", 120, 20, {12, 0, 4, 1, 0.45, 0.7, 0, 1.0, 0});
    {
        CImageSet& set = add("groupcaption.is");
        // A caption tab: its top edge (4), the bottom-right corner that gives the fill (6) and the
        // top-right corner (8).
        frameSet(set, 1, 120, 40, {12, 0, 8, 2, 0.5, 0.8, 0.9, 1.0, 0}, {3, 5, 7});
        setRange(set, "", 1, 8);
        setRange(set, "Pushed", 1, 8);
    }
    frames("instancename.is", 120, 20, {12, 0, 10, 2, 0.3, 0.65, 0, 1.0, 0});
    knob2Set(add("knob3.is"));
    knob4Set(add("knob4.is"));
    {
        // Rings round the knob's dial (29 units at most), which stays visible through the middle.
        CImageSet& set = add("knoblabels.is");
        simpleSet(set, 0, 240, 240,
                  [](SPicture& p)
                  {
                      cover(p.alpha, ring(120, 120, 60, 118), 0.85);
                      paint(p.value, ring(120, 120, 60, 118), 0.12);
                  });
        simpleSet(set, 1, 160, 160,
                  [](SPicture& p)
                  {
                      cover(p.alpha, ring(80, 80, 60, 78), 0.85);
                      paint(p.value, ring(80, 80, 60, 78), 0.12);
                  });
        setRange(set, "LabelBG", 0, 0);
        setRange(set, "LabelSmallBG", 1, 1);
    }
    frames("multichange.is", 120, 20, {12, 0, 8, 2, 0.4, 1.0, 0, 1.0, 0});
    frames("popup.is", 120, 20, {16, 4, 8, 1, 0.18, 0.45, 0, 1.0, 0.5});
    frames("popup2.is", 120, 20, {16, 4, 4, 1, 0.25, 0.55, 0, 1.0, 0.5});
    {
        CImageSet& set = add("ruler.is");
        // Hairlines of twelve lengths, across (0-11) and along (12-23).
        for (int32_t i = 0; i < 24; ++i)
            simpleSet(set, i, 80, 80,
                      [i](SPicture& p)
                      {
                          const double len = 6.0 * (i % 12 + 1) / 2;
                          const FDistance hair = i < 12 ? line(40 - len, 40, 40 + len, 40, 2)
                                                        : line(40, 40 - len, 40, 40 + len, 2);
                          cover(p.alpha, hair);
                          paint(p.value, hair, 1.0);
                      });
        setRange(set, "", 0, 23);
    }
    scrollerSet(add("scroller.is"));
    frames("shadow.is", 120, 20, {20, 18, 10, 0, 0.0, 0.0, 0, 0.5, 0.5});
    frames("shadowhard.is", 240, 20, {12, 6, 6, 0, 0.0, 0.0, 0, 0.7, 0.7});
    {
        CImageSet& set = add("shadowknob.is");
        // Under the dial of the knob container, a little low, as light from above would cast it.
        simpleSet(set, 1, kKnobBox, kKnobBox,
                  [](SPicture& p)
                  {
                      shadow(p.alpha, disc(kKnobX, kKnobY + 4, 46), 12, 0.8);
                      cover(p.alpha, disc(kKnobX, kKnobY + 4, 46), 0.8);
                  });
        setRange(set, "", 1, 1);
    }
    frames("statusbar.is", 120, 20, {12, 0, 0, 1, 0.2, 0.35, 0, 1.0, 0});
    {
        CImageSet& set = add("texture.is");
        // Tileable fine grain: a hash of the position, so the picture repeats seamlessly.
        simpleSet(set, 0, 480, 480,
                  [](SPicture& p)
                  {
                      for (int32_t y = 0; y < 480; ++y)
                          for (int32_t x = 0; x < 480; ++x)
                          {
                              uint32_t hsh = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
                              hsh = (hsh ^ (hsh >> 13)) * 1274126177u;
                              p.value.at(x, y) = float((hsh >> 24) & 1 ? 1.0 : 0.0);
                              p.alpha.at(x, y) = float(((hsh >> 8) & 255) / 255.0 * 0.08);
                          }
                  });
    }
    logoSet(add("qorvant.is"), boldFace);
    return out;
}

void buildSampleSet(CImageSet& set)
{
    setRange(set, "", 1, 2);
    setRange(set, "Mark", 3, 3);
    icon(set, 1, disc(6, 6, 4), 12);
    frameSet(set, 2, 6, 3, kPanelFlat, {4});
    SPicture p(6, 5);
    cover(p.alpha, ring(3, 2.5, 1, 2.5));
    paint(p.red, disc(3, 2.5, 3), 1);
    CImage& image = newImage(set, 3);
    addLayer(image, p, 4, 0, false);
    addLayer(image, p, 1, 1, true);
}

} // namespace qrv::assets
