// qrv_sheets <out>: one PNG contact sheet per embedded font and image set, loaded by name and drawn
// through the scaled-layer cache and the layer drawing of the editor.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Core/CResources.h"
#include "Other/CColor.h"
#include "Other/CFont.h"
#include "Other/CLinearBitmap.h"
#include "tools/png/QrvPng.h"

using namespace qrv;

namespace
{
// imageSetSheet sizes its cells for the sum of these, 4.5; a changed list needs that factor and
// the number of pads changed too.
constexpr double kScales[3] = {1.0, 1.5, 2.0};
constexpr int32_t kPad = 8;
constexpr int32_t kLabel = 18;

/// A distinct ramp per colour slot, so a sheet shows which layer is tinted by which slot.
struct SRamps
{
    SRamps()
    {
        const int32_t rgb[6][3] = {{205, 210, 222}, {245, 150, 40},  {60, 200, 235},
                                   {235, 235, 150}, {120, 235, 120}, {220, 110, 220}};
        for (int32_t i = 0; i < 6; ++i)
            qrvBuildLinearRamp(slot[i], rgb[i][0], rgb[i][1], rgb[i][2]);
        qrvBuildLinearRamp(ink[0], 20, 20, 24);
        qrvBuildLinearRamp(ink[1], 240, 240, 240);
        qrvBuildLinearRamp(background[0], 228, 228, 224);
        qrvBuildLinearRamp(background[1], 36, 38, 44);
        qrvBuildLinearRamp(guide[0], 230, 80, 80);
        qrvBuildLinearRamp(guide[1], 80, 160, 240);
    }
    // Slots outside 0 to 5 take the nearest ramp, so an odd slot number still draws. The pointer
    // leads into this object and is valid only as long as it lives.
    const CColor* forSlot(int32_t s) const { return &slot[std::clamp(s, 0, 5)]; }
    // ink[0] is dark and belongs on the light background[0]; ink[1] is light, for the dark
    // background[1].
    CColor slot[6], ink[2], background[2], guide[2];
};

// x and y are canvas pixels and are not scaled with the layer. The rectangle passed is the whole
// canvas, not a cell, so a picture may spill over its cell's edge.
void drawLayer(CLinearBitmap& canvas, CImageLayer& layer, double scale, const CColor* color, int32_t x,
               int32_t y)
{
    CImageLayer* scaled = layer.getScaled(scale);
    SLayerDraw record;
    CLinearBitmap::prepareLayerDraw(record, *scaled, color, false, 1.0);
    canvas.drawLayer(record, x, y, {0, 0, canvas.width, canvas.height});
}

/// Sets text with the font at a scale; returns the pen's end.
int32_t drawText(CLinearBitmap& canvas, CFont& font, const char* text, double scale, const CColor* color,
                 int32_t x, int32_t baseline)
{
    // The pen stays fractional and is rounded only for each glyph, so rounding errors do not add
    // up along the line.
    double pen = x;
    for (const char* p = text; *p != 0; ++p)
    {
        // The cast to uint8_t keeps codes above 0x7F from turning negative where char is signed. A
        // character without a glyph is skipped and takes no room.
        auto* glyph = const_cast<CImageLayer*>(font.findGlyph(uint8_t(*p)));
        if (glyph == nullptr) continue;
        drawLayer(canvas, *glyph, scale, color, int32_t(std::lround(pen)), baseline);
        // invScale brings the stored advance to scale 1.0. With an advance of 20 and an invScale
        // of 0.5, scale 1.5 moves the pen by 15.
        pen += glyph->advance * scale * glyph->invScale;
    }
    return int32_t(std::lround(pen));
}

bool writeSheet(const CLinearBitmap& canvas, const std::filesystem::path& path)
{
    // channels stays at its default of 3, so the fourth byte of each canvas pixel is left out.
    png::SPngImage shot;
    shot.pixels = canvas.pixels;
    shot.width = canvas.width;
    shot.height = canvas.height;
    shot.pixelBytes = 4;
    shot.stride = size_t(canvas.stride);
    return png::writeFile(path.string().c_str(), shot);
}

/// Every image at the three scales on a light and a dark ground, numbered, in rows of cells sized
/// by each image's box.
bool imageSetSheet(CImageSet& set, CFont& labels, const SRamps& ramps, const std::filesystem::path& path)
{
    struct SCell
    {
        int32_t number, boxW, boxH, x, y, w, h;
    };
    // The first pass only places the cells, because the canvas can be sized only once the rows are
    // known. Empty images are dropped here, which lets the drawing pass use each number unchecked.
    std::vector<SCell> cells;
    const int32_t sheetW = 2400;
    int32_t x = 0, y = 0, shelf = 0, width = 1;
    for (int32_t number = 0; number < set.images.count(); ++number)
    {
        CImage* image = set.images[number];
        if (image == nullptr || image->layers.count() == 0) continue;
        const CImageLayer& first = *image->layers[0];
        const int32_t boxW =
            std::max(4, int32_t(std::ceil((first.width + first.boxExtraWidth) * first.invScale)));
        const int32_t boxH =
            std::max(4, int32_t(std::ceil((first.height + first.boxExtraHeight) * first.invScale)));
        // Layers may reach outside the box (glows, offsets), so each picture has room around it.
        const int32_t w = std::max(int32_t(boxW * 4.5) + 8 * kPad, 40);
        // A box of 20 by 10 gives w = 90 + 64 = 154 and h = 2 * (20 + 16) + 18 = 90: three scales
        // side by side, on two grounds, under one label. The eight pads in w are two before the
        // first picture and two after each.
        const int32_t h = 2 * (boxH * 2 + 2 * kPad) + kLabel;
        // Starts a new row when the cell would pass sheetW; y moves down by the tallest cell of
        // the row just closed. A cell wider than sheetW gets a row to itself, and the canvas grows
        // with it.
        if (x > 0 && x + w > sheetW) x = 0, y += shelf, shelf = 0;
        cells.push_back({number, boxW, boxH, x, y, w, h});
        x += w, shelf = std::max(shelf, h), width = std::max(width, x);
    }
    CLinearBitmap canvas;
    // A set without drawable images still yields a sheet, of 1 by 1 pixel.
    canvas.resize(width, std::max(1, y + shelf), true);
    canvas.fillRect({0, 0, canvas.width, canvas.height}, &ramps.background[0], 200, 1.0);
    for (const SCell& c : cells)
    {
        CImage& image = *set.images[c.number];
        drawText(canvas, labels, std::to_string(c.number).c_str(), 1.0, &ramps.ink[0], c.x + kPad, c.y + 14);
        const int32_t rowH = c.boxH * 2 + 2 * kPad;
        for (int32_t ground = 0; ground < 2; ++ground)
        {
            const int32_t gy = c.y + kLabel + ground * rowH;
            canvas.fillRect({c.x + 2, gy, c.w - 4, rowH - 2}, &ramps.background[ground], 255, 1.0);
            int32_t px = c.x + 2 * kPad;
            for (double scale : kScales)
            {
                for (CImageLayer* layer : image.layers)
                    drawLayer(canvas, *layer, scale, ramps.forSlot(layer->colorSlot), px, gy + kPad);
                px += int32_t(c.boxW * scale) + 2 * kPad;
            }
        }
    }
    return writeSheet(canvas, path);
}

/// Every glyph in a grid at the stored scale, then a pangram at 1.0 and 2.0 with its line guides.
bool fontSheet(CFont& font, CFont& labels, const SRamps& ramps, const std::filesystem::path& path)
{
    // The grid draws its glyphs at 2.0, so a cell takes the line height at that scale.
    const int32_t lineH = int32_t(std::ceil((font.ascent + font.descent) * 2.0));
    const int32_t cellW = std::max(lineH, 40) + 8, cellH = lineH + kLabel + 8, perRow = 20;
    int32_t glyphs = 0;
    for (CImage* image : font.images)
        glyphs += image != nullptr;
    // Rounded up: 45 glyphs at 20 a row need 3 rows.
    const int32_t gridRows = (glyphs + perRow - 1) / perRow;
    // The pangram lines at 1.0 and 2.0 together take three times the line height at 1.0.
    const int32_t pangramH = int32_t(std::ceil((font.ascent + font.descent) * 3.0)) + 3 * kPad;
    CLinearBitmap canvas;
    canvas.resize(perRow * cellW + 2 * kPad, gridRows * cellH + pangramH + 2 * kPad, true);
    canvas.fillRect({0, 0, canvas.width, canvas.height}, &ramps.background[1], 255, 1.0);
    // n counts drawn cells while c is the character code, so gaps in the font leave no holes in
    // the grid.
    int32_t n = 0;
    for (int32_t c = 0; c < font.images.count(); ++c)
    {
        CImage* image = font.images[c];
        if (image == nullptr) continue;
        const int32_t x = kPad + (n % perRow) * cellW, y = kPad + (n / perRow) * cellH;
        ++n;
        drawText(canvas, labels, std::to_string(c).c_str(), 1.0, &ramps.guide[1], x, y + 12);
        const int32_t baseline = y + kLabel + int32_t(std::lround(font.ascent * 2.0));
        canvas.drawHLine(x, x + cellW - 4, baseline, 90, 90, 110, 32768);
        if (!image->layers.empty()) drawLayer(canvas, *image->layers[0], 2.0, &ramps.ink[1], x + 4, baseline);
    }
    int32_t top = kPad + gridRows * cellH + kPad;
    // The last three bytes are single-byte codes, 196, 214 and 220, not UTF-8, because drawText
    // looks up one glyph per byte.
    const char* pangram = "Sphinx of black quartz, judge my vow! 0123456789 (+-%) \xC4\xD6\xDC";
    for (double scale : {1.0, 2.0})
    {
        const int32_t ascent = int32_t(std::lround(font.ascent * scale));
        const int32_t descent = int32_t(std::lround(font.descent * scale));
        const int32_t baseline = top + ascent;
        const int32_t end = drawText(canvas, font, pangram, scale, &ramps.ink[1], kPad, baseline);
        canvas.drawHLine(kPad, std::min(end, canvas.width - 1), top, 230, 80, 80, 24000);
        canvas.drawHLine(kPad, std::min(end, canvas.width - 1), baseline, 80, 160, 240, 24000);
        canvas.drawHLine(kPad, std::min(end, canvas.width - 1), baseline + descent, 230, 80, 80, 24000);
        top += ascent + descent + kPad;
    }
    return writeSheet(canvas, path);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: qrv_sheets <out>\n");
        return 2;
    }
    if (!qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable)) return 1;
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    const SRamps ramps;
    CFont labels;
    if (CError* e = labels.load(CString("../../../Gfx/Fonts/base.fnt")))
    {
        qrvFreeError(e);
        std::fprintf(stderr, "qrv_sheets: the base font does not load\n");
        return 1;
    }
    int failures = 0;
    // The table ends at the entry whose block is null. A resource that fails is counted and the
    // loop goes on, so one run reports all failures.
    for (const SResourceEntry* entry = qrvResourceTable; entry->block != nullptr; ++entry)
    {
        const std::string name = entry->name;
        const bool isFont = name.ends_with(".fnt");
        std::unique_ptr<CImageSet> set(isFont ? new CFont() : new CImageSet());
        // The extra ".font" keeps a font and an image set with the same stem apart: base.fnt
        // becomes base.font.png.
        const std::string file =
            std::filesystem::path(name).stem().string() + (isFont ? ".font.png" : ".png");
        bool ok = false;
        // isFont also chose the object's type above, which is what makes the downcast to CFont
        // valid.
        if (CError* e = set->load(CString(name.c_str())))
            qrvFreeError(e);
        else if (isFont)
            ok = fontSheet(static_cast<CFont&>(*set), labels, ramps, out / file);
        else
            ok = imageSetSheet(*set, labels, ramps, out / file);
        if (!ok)
        {
            std::fprintf(stderr, "qrv_sheets: %s failed\n", name.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
