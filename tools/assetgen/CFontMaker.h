#pragma once
// Bitmap fonts rendered from outline faces with FreeType, and text set into planes for pictures.
#include <cstdint>
#include <string>
#include <vector>

#include "Other/CFont.h"
#include "tools/assetgen/CShapeKit.h"

namespace qrv::assets
{

/// One embedded font: its file, its face and its metrics in logical units.
struct SFontSpec
{
    const char* file;
    bool bold;
    double ascent, descent, spareMetric, riseHeight;
};

/// The embedded fonts, in the order they are written.
const std::vector<SFontSpec>& fontSpecs();
/// The code points every embedded font holds.
const std::vector<uint32_t>& fontCodePoints();

/// An outline face opened with FreeType; closes it on destruction.
class CFace
{
public:
    explicit CFace(const std::string& path);
    ~CFace();
    CFace(const CFace&) = delete;
    CFace& operator=(const CFace&) = delete;

    /// Pixels per em that make the face's ascender plus descender span the given height.
    double pixelsPerEmFor(double lineHeight) const;
    /// Fills font with one raw glyph layer per code point at scale 2.0, and the spec's metrics.
    void makeFont(CFont& font, const SFontSpec& spec);
    /// Sets text into alpha at pen x and baseline y (pixels), at the given pixels per em.
    double drawText(SPlane& alpha, const char* text, double x, double baseline, double pixelsPerEm);

private:
    void* m_library = nullptr;
    void* m_face = nullptr;
};

} // namespace qrv::assets
