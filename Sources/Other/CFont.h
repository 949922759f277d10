#pragma once
// Bitmap fonts: an image set of glyphs numbered by code point, with line metrics.
#include "Other/CImageSet.h"

namespace qrv
{

/// Glyph c is layer 0 of image c: an alpha mask at the set's scale, placed relative to the pen
/// position and the baseline, with its advance. Metrics are in logical units. Threads as for
/// CImageSet.
class CFont : public CImageSet
{
public:
    using CDataSet::load;
    using CDataSet::save;

    uint32_t getTypeTag() override;
    /// A version other than 1 leaves the font as it was. When the inner set's version is not 1 the
    /// glyphs are empty and the metrics keep their values: nothing after that version is read.
    CError* load(CInputStream& stream) override;
    CError* save(COutputStream& stream) override;

    /// Layer 0 of the glyph of code point c, else of the currency sign (164), else null.
    const CImageLayer* findGlyph(uint32_t codePoint) const noexcept;

    double ascent = 0.0;
    double descent = 0.0;
    double spareMetric = 0.0;
    double riseHeight = 0.0;
};

} // namespace qrv
