/*
 * Renders glyphs with FreeType, either into the images of a font or straight onto a picture plane.
 * CFace owns one library and one face; makeFont and drawText both set that face's size before
 * loading characters, so neither depends on the size the other left. makeFont walks
 * fontCodePoints() and stores each glyph under its code point, then copies the metrics from the
 * spec.
 */
#include "tools/assetgen/CFontMaker.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tools/assetgen/CAssetBuilder.h"

namespace qrv::assets
{
namespace
{
FT_Face faceOf(void* p)
{
    return static_cast<FT_Face>(p);
}

void setSize(FT_Face face, double pixelsPerEm)
{
    // The size is in 64ths of a point, and at 72 dpi a point is one pixel: 18.5 pixels become
    // 1184.
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(pixelsPerEm * 64)), 72, 72) != 0)
        throw std::runtime_error("cannot size the face");
}

// Anti-aliased and unhinted: the layers are resampled, so hinting for the stored size would only
// distort them at the others.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL;
} // namespace

// The list is built once, and the reference stays valid for the whole run.
const std::vector<SFontSpec>& fontSpecs()
{
    static const std::vector<SFontSpec> specs = {
        {"base.fnt", false, 14.5, 3.25, 3.0, 10.5},
        {"base_b.fnt", true, 14.5, 3.25, 3.0, 10.5},
        {"small.fnt", false, 9.875, 2.375, 1.75, 7.5},
        {"compact.fnt", false, 13.75, 3.375, 2.375, 10.5},
        {"compact-small.fnt", false, 9.875, 2.375, 1.75, 7.5},
        {"micro.fnt", false, 15.5, 2.25, 2.5, 11.5},
        {"micro-sm.fnt", false, 12.375, 3.625, 2.0, 9.0},
        {"micro-sm2.fnt", false, 10.375, 2.125, 1.625, 8.0},
        {"title.fnt", false, 16.625, 4.75, 3.5, 12.5},
    };
    return specs;
}

const std::vector<uint32_t>& fontCodePoints()
{
    static const std::vector<uint32_t> points = []
    {
        std::vector<uint32_t> p;
        auto span = [&p](uint32_t a, uint32_t b)
        {
            for (uint32_t c = a; c <= b; ++c)
                p.push_back(c);
        };
        // Both ends of a span are included. The spans around 215 and 247 leave those two code
        // points out.
        span(32, 126);
        p.insert(p.end(), {161, 164, 170, 181, 183, 186});
        span(191, 214);
        span(216, 246);
        span(248, 255);
        p.insert(p.end(), {305, 321, 322, 338, 339, 352, 353, 376, 381, 382, 402, 731, 915,
                           920, 931, 934, 937, 945, 948, 949, 956, 960, 963, 964, 966, 8710});
        return p;
    }();
    return points;
}

CFace::CFace(const std::string& path)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("cannot start FreeType");
    m_library = library;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0)
    {
        // The destructor does not run when a constructor throws, so the library is released here.
        FT_Done_FreeType(library);
        throw std::runtime_error("cannot open the face " + path);
    }
    m_face = face;
}

CFace::~CFace()
{
    // The face goes first, because closing the library also frees the faces it still holds.
    FT_Done_Face(faceOf(m_face));
    FT_Done_FreeType(static_cast<FT_Library>(m_library));
}

double CFace::pixelsPerEmFor(double lineHeight) const
{
    const FT_Face face = faceOf(m_face);
    // The descender is negative, so the subtraction gives the full height. With 2048 units per em,
    // 1900 and -500, a line of 35 pixels needs 35 * 2048 / 2400, about 29.9 pixels per em.
    return lineHeight * face->units_per_EM / double(face->ascender - face->descender);
}

void CFace::makeFont(CFont& font, const SFontSpec& spec)
{
    const FT_Face face = faceOf(m_face);
    // Twice the spec's line height, to match the scale of 2.0 at which layers are stored.
    setSize(face, pixelsPerEmFor(2.0 * (spec.ascent + spec.descent)));
    font.clear();
    for (uint32_t c : fontCodePoints())
    {
        if (FT_Load_Char(face, c, kLoadFlags) != 0) throw std::runtime_error("cannot render a glyph");
        const FT_GlyphSlot g = face->glyph;
        // The advance is 16.16 fixed point and unrounded: 819200 is 12.5 pixels.
        const double advance = g->linearHoriAdvance / 65536.0;
        const FT_Bitmap& b = g->bitmap;
        std::vector<uint8_t> px;
        bool ink = false;
        for (unsigned y = 0; y < b.rows; ++y)
            for (unsigned x = 0; x < b.width; ++x)
            {
                // Rows may be padded, so they are stepped by the pitch and not by the width.
                const uint8_t v = b.buffer[y * unsigned(std::abs(b.pitch)) + x];
                ink |= v != 0;
                px.push_back(v);
            }
        CImage& image = newImage(font, int32_t(c));
        // A glyph without ink, such as the space, gets a clear 3 by 3 layer that still carries its
        // advance.
        if (!ink)
            addRawLayer(image, 0, 3, 3, 0, 0, 0, 0, 1, std::vector<uint8_t>(9, 0), advance);
        else
            addRawLayer(image, 0, int32_t(b.width), int32_t(b.rows), g->bitmap_left, -g->bitmap_top, 0, 0, 1,
                        px, advance);
    }
    font.ranges.clear();
    font.ascent = spec.ascent;
    font.descent = spec.descent;
    font.spareMetric = spec.spareMetric;
    font.riseHeight = spec.riseHeight;
}

double CFace::drawText(SPlane& alpha, const char* text, double x, double baseline, double pixelsPerEm)
{
    const FT_Face face = faceOf(m_face);
    setSize(face, pixelsPerEm);
    // Each byte is taken as one code point, so the text must be ASCII or Latin-1, not UTF-8.
    for (const char* p = text; *p != 0; ++p)
    {
        // The fraction of the pen position is rendered into the glyph and the whole part places
        // it: 10.25 gives a shift of 16/64 and column 10. The shift has to be set before the glyph
        // is loaded.
        FT_Vector shift = {FT_Pos(std::lround((x - std::floor(x)) * 64)), 0};
        FT_Set_Transform(face, nullptr, &shift);
        if (FT_Load_Char(face, FT_ULong(uint8_t(*p)), kLoadFlags) != 0)
            throw std::runtime_error("cannot render text");
        const FT_GlyphSlot g = face->glyph;
        const int32_t left = int32_t(std::floor(x)) + g->bitmap_left;
        const int32_t top = int32_t(std::lround(baseline)) - g->bitmap_top;
        for (unsigned y = 0; y < g->bitmap.rows; ++y)
            for (unsigned i = 0; i < g->bitmap.width; ++i)
            {
                const int32_t px = left + int32_t(i), py = top + int32_t(y);
                if (px < 0 || py < 0 || px >= alpha.width || py >= alpha.height) continue;
                const float v = g->bitmap.buffer[y * unsigned(std::abs(g->bitmap.pitch)) + i] / 255.0f;
                // Where glyphs overlap the stronger coverage stays, so edges do not add up.
                alpha.at(px, py) = std::max(alpha.at(px, py), v);
            }
        x += g->linearHoriAdvance / 65536.0;
    }
    // The face is shared with makeFont, whose glyphs would otherwise be shifted too. The returned
    // pen position lets a caller continue or measure the text.
    FT_Set_Transform(face, nullptr, nullptr);
    return x;
}

} // namespace qrv::assets
