/*
 * Reads and writes a glyph set with its four line metrics, and finds the mask to draw for a code
 * point. The stream holds a version, the inherited image set and 32 bytes of metrics, in that
 * order for both load and save.
 */
#include "Other/CFont.h"

#include "Core/CCompressedData.h"

namespace qrv
{
namespace
{
constexpr const char* kFontSource = "Other/CFont";

CError* fontError(CError* e, int32_t line)
{
    return qrvMakeError(e, kFontSource, line, qrvEmptyString, qrvEmptyString);
}

const CImageLayer* firstLayer(const CImageSet& set, uint32_t number) noexcept
{
    // Numbers past the end, empty image slots and images without layers all give null, so
    // findGlyph can fall back for each of them.
    const CImage* image = number < uint32_t(set.images.count()) ? set.images[int32_t(number)] : nullptr;
    return image != nullptr && image->layers.count() > 0 ? image->layers[0] : nullptr;
}
} // namespace

uint32_t CFont::getTypeTag()
{
    return qrvRecordId("font");
}

CError* CFont::load(CInputStream& stream)
{
    uint32_t version = 0;
    if (CError* e = stream.read(&version, 4)) return fontError(e, __LINE__);
    if (version != 1) return nullptr;
    bool versionOne = false;
    if (CError* e = loadSet(stream, versionOne)) return fontError(e, __LINE__);
    // Bytes after an unknown inner version belong to a form we cannot read; they are not metrics.
    if (!versionOne) return nullptr;
    // Read into a local array, so a short read leaves the font's metrics unchanged.
    double metrics[4] = {};
    if (CError* e = stream.read(metrics, 32)) return fontError(e, __LINE__);
    ascent = metrics[0];
    descent = metrics[1];
    spareMetric = metrics[2];
    riseHeight = metrics[3];
    return nullptr;
}

CError* CFont::save(COutputStream& stream)
{
    const uint32_t version = 1;
    if (CError* e = stream.write(&version, 4)) return fontError(e, __LINE__);
    if (CError* e = saveSet(stream)) return fontError(e, __LINE__);
    const double metrics[4] = {ascent, descent, spareMetric, riseHeight};
    if (CError* e = stream.write(metrics, 32)) return fontError(e, __LINE__);
    return nullptr;
}

const CImageLayer* CFont::findGlyph(uint32_t codePoint) const noexcept
{
    if (const CImageLayer* glyph = firstLayer(*this, codePoint)) return glyph;
    // Index 164 exists only from 165 images on.
    return images.count() >= 165 ? firstLayer(*this, 164) : nullptr;
}

} // namespace qrv
