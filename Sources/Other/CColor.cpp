/*
 * Stores colour ramps, builds them, and converts between the colour spaces involved. In memory a
 * ramp is 256 interleaved entries of red, green, blue and 255; in a stream it is the opacity
 * followed by three 256-byte planes, so load interleaves and save splits. Both builders raise the
 * change counter, get the table, set the opacity and then fill the entries. The tone ramp goes
 * through L*a*b* and back for each entry, while the linear ramp scales the channels directly.
 */
#include "Other/CColor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Core/CMemPool.h"
#include "Core/MathHelpers.h"

namespace qrv
{
namespace
{
constexpr const char* kColorSource = "Other/CColor";
constexpr int32_t kTableBytes = 1024;

uint8_t roundByte(double v) noexcept
{
    // Clamped to 0..1 first; NaN falls to 0.
    if (!(v > 0.0)) v = 0.0;
    if (v > 1.0) v = 1.0;
    return uint8_t(std::floor(v * 255.0 + 0.5));
}

// Undoes the sRGB curve for one channel given as 0 to 255. Values up to 10 take the straight
// segment, since 10 / 255 = 0.0392 lies below 0.04045 and 11 / 255 = 0.0431 above it.
double linearOf(double c) noexcept
{
    const double v = c / 255.0;
    return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
}

double labF(double t) noexcept
{
    // The 16 / 116 makes the two branches meet at about 0.2069, and makes black come out as
    // lightness 116 * 16 / 116 - 16 = 0.
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

double labFInverse(double f) noexcept
{
    // The cube is compared, not f, so the threshold is the same one labF uses. A negative f has a
    // negative cube and takes the straight branch.
    const double f3 = f * f * f;
    return f3 > 0.008856 ? f3 : (f - 16.0 / 116.0) / 7.787;
}

double gammaOf(double v) noexcept
{
    // Negative light takes the straight segment, so pow gets no negative base.
    return (v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v) * 255.0;
}
// Three planes of 256 bytes into the table's (r, g, b, 255) entries. Every cached ramp goes through
// here when the editor opens, so sixteen entries are interleaved at a time.
void interleavePlanes(const uint8_t* planes, uint8_t* table) noexcept
{
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi8(char(0xFF));
    for (int i = 0; i < 256; i += 16)
    {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + i));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 256 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 512 + i));
        // The first pass pairs bytes as r0 g0 r1 g1 and b0 255 b1 255; the 16-bit pass joins those
        // pairs into r0 g0 b0 255. Sixteen entries fill 64 bytes, hence the step of i * 4 in the
        // table.
        const __m128i rgLow = _mm_unpacklo_epi8(r, g);
        const __m128i rgHigh = _mm_unpackhi_epi8(r, g);
        const __m128i baLow = _mm_unpacklo_epi8(b, opaque);
        const __m128i baHigh = _mm_unpackhi_epi8(b, opaque);
        __m128i* out = reinterpret_cast<__m128i*>(table + i * 4);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(rgLow, baLow));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(rgLow, baLow));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(rgHigh, baHigh));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(rgHigh, baHigh));
    }
#else
    for (int i = 0; i < 256; ++i)
    {
        table[i * 4] = planes[i];
        table[i * 4 + 1] = planes[256 + i];
        table[i * 4 + 2] = planes[512 + i];
        table[i * 4 + 3] = 255;
    }
#endif
}
} // namespace

CColor::CColor(const CColor& other) noexcept : opacity(other.opacity), changeCounter(other.changeCounter)
{
    if (other.m_table != nullptr && ensureTable() != nullptr)
        std::memcpy(m_table, other.m_table, kTableBytes);
}

CColor& CColor::operator=(const CColor& other) noexcept
{
    if (this == &other) return *this;
    opacity = other.opacity;
    changeCounter = other.changeCounter;
    // A source without a table takes this colour's table away; otherwise a block already held is
    // reused and only its bytes change.
    if (other.m_table == nullptr)
    {
        if (m_table != nullptr) qrvMemFree(m_table);
        m_table = nullptr;
    }
    else if (ensureTable() != nullptr)
    {
        std::memcpy(m_table, other.m_table, kTableBytes);
    }
    return *this;
}

CColor::~CColor()
{
    if (m_table != nullptr) qrvMemFree(m_table);
}

uint8_t* CColor::ensureTable() noexcept
{
    if (m_table == nullptr) m_table = static_cast<uint8_t*>(qrvMemAlloc(kTableBytes));
    return m_table;
}

CError* CColor::load(CInputStream& stream)
{
    if (CError* e = stream.read(&opacity, 8))
        return qrvMakeError(e, kColorSource, __LINE__, qrvEmptyString, qrvEmptyString);
    // The planes are read in full before the table is touched, so a short read leaves the old
    // entries in place.
    uint8_t planes[768];
    if (CError* e = stream.read(planes, 768))
        return qrvMakeError(e, kColorSource, __LINE__, qrvEmptyString, qrvEmptyString);
    uint8_t* t = ensureTable();
    if (t == nullptr)
    {
        return qrvMakeError(nullptr, kColorSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CColor_load_OutOfMemory Out of memory for a colour table.");
    }
    interleavePlanes(planes, t);
    return nullptr;
}

CError* CColor::save(COutputStream& stream) const
{
    if (m_table == nullptr)
    {
        return qrvMakeError(nullptr, kColorSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CColor_save_NoTable Colour has no table to save.");
    }
    // The fourth byte is left out because load and both builders set it to 255.
    uint8_t planes[768];
    for (int i = 0; i < 256; ++i)
    {
        planes[i] = m_table[i * 4];
        planes[256 + i] = m_table[i * 4 + 1];
        planes[512 + i] = m_table[i * 4 + 2];
    }
    if (CError* e = stream.write(&opacity, 8))
        return qrvMakeError(e, kColorSource, __LINE__, qrvEmptyString, qrvEmptyString);
    if (CError* e = stream.write(planes, 768))
        return qrvMakeError(e, kColorSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

void qrvRgbToLab(const double rgb[3], double lab[3])
{
    const double r = linearOf(rgb[0]), g = linearOf(rgb[1]), b = linearOf(rgb[2]);
    // The matrix is scaled by 100 to match the white point: full white has y = 21.26 + 71.52 +
    // 7.22 = 100, so fy = 1 and the lightness is 100.
    const double x = 41.24 * r + 35.76 * g + 18.05 * b;
    const double y = 21.26 * r + 71.52 * g + 7.22 * b;
    const double z = 1.93 * r + 11.92 * g + 95.05 * b;
    const double fx = labF(x / 95.047), fy = labF(y / 100.0), fz = labF(z / 108.883);
    lab[0] = 116.0 * fy - 16.0;
    lab[1] = 500.0 * (fx - fy);
    lab[2] = 200.0 * (fy - fz);
}

void qrvLabToRgb(const double lab[3], double rgb[3])
{
    const double fy = (lab[0] + 16.0) / 116.0;
    const double fx = fy + lab[1] / 500.0;
    const double fz = fy - lab[2] / 200.0;
    const double xr = labFInverse(fx), yr = labFInverse(fy), zr = labFInverse(fz);
    // labFInverse gives ratios to the white point, so 0.95047 and 1.08883 turn them back into X
    // and Z; Y needs no factor.
    const double r = 3.2406 * 0.95047 * xr - 1.5372 * yr - 0.4986 * 1.08883 * zr;
    const double g = -0.9689 * 0.95047 * xr + 1.8758 * yr + 0.0415 * 1.08883 * zr;
    const double b = 0.0557 * 0.95047 * xr - 0.2040 * yr + 1.0570 * 1.08883 * zr;
    rgb[0] = gammaOf(r);
    rgb[1] = gammaOf(g);
    rgb[2] = gammaOf(b);
}

void qrvBuildToneRamp(CColor& color, int32_t r, int32_t g, int32_t b, double tone, double opacity,
                      double lightnessOffset)
{
    ++color.changeCounter;
    uint8_t* t = color.ensureTable();
    color.opacity = opacity;
    if (t == nullptr) return;
    // Tone 0.5 gives exponent 1, a lightness rising in step with i; tone 1 gives 0, full lightness
    // in each entry; tone 0 gives 4, which holds the lower entries dark.
    const double e = (2.0 - 2.0 * tone) * (2.0 - 2.0 * tone);
    const double rgb[3] = {double(r), double(g), double(b)};
    double lab[3];
    qrvRgbToLab(rgb, lab);
    lab[0] += lightnessOffset;
    for (int i = 0; i < 256; ++i)
    {
        // Entries 0 to 7 repeat entry 8, so the dark end keeps some lightness: with exponent 1 it
        // is 8 / 255, about 3 percent of the full value.
        const double s = std::pow(double(i < 8 ? 8 : i) / 255.0, e);
        // Only the lightness is scaled, so dark entries of a strong colour can fall outside the
        // sRGB range; roundByte clamps them.
        const double scaled[3] = {s * lab[0], lab[1], lab[2]};
        double out[3];
        qrvLabToRgb(scaled, out);
        t[i * 4] = roundByte(out[0] / 255.0);
        t[i * 4 + 1] = roundByte(out[1] / 255.0);
        t[i * 4 + 2] = roundByte(out[2] / 255.0);
        t[i * 4 + 3] = 255;
    }
}

void qrvBuildLinearRamp(CColor& color, int32_t r, int32_t g, int32_t b)
{
    ++color.changeCounter;
    uint8_t* t = color.ensureTable();
    color.opacity = 1.0;
    if (t == nullptr) return;
    const int32_t c[3] = {r, g, b};
    for (int i = 0; i < 256; ++i)
    {
        for (int k = 0; k < 3; ++k)
        {
            // Entry 255 gives the channel itself; with c = 200, entry 128 gives 100.39 and is
            // stored as 100. The clamp covers channels outside 0 to 255.
            const double v = double(i) / 255.0 * c[k];
            const double rounded = roundHalfAway(v);
            t[i * 4 + k] = uint8_t(std::clamp(rounded, 0.0, 255.0));
        }
        t[i * 4 + 3] = 255;
    }
}

void qrvHueToRgb(double rgb[3], double hue)
{
    if (!(hue > 0.0)) hue = 0.0;
    if (hue > 1.0) hue = 1.0;
    const double h = 6.0 * hue;
    const double fl = std::floor(h);
    // Hue 1 gives h = 6, and the remainder brings it back to sector 0 with f = 0, the same red as
    // hue 0. Hue 0.25 gives h = 1.5: sector 1, f = 0.5, colour (0.5, 1, 0).
    const int k = int(fl) % 6;
    const double f = h - fl;
    switch (k)
    {
    case 0:
        rgb[0] = 1;
        rgb[1] = f;
        rgb[2] = 0;
        break;
    case 1:
        rgb[0] = 1 - f;
        rgb[1] = 1;
        rgb[2] = 0;
        break;
    case 2:
        rgb[0] = 0;
        rgb[1] = 1;
        rgb[2] = f;
        break;
    case 3:
        rgb[0] = 0;
        rgb[1] = 1 - f;
        rgb[2] = 1;
        break;
    case 4:
        rgb[0] = f;
        rgb[1] = 0;
        rgb[2] = 1;
        break;
    default:
        rgb[0] = 1;
        rgb[1] = 0;
        rgb[2] = 1 - f;
        break;
    }
}

} // namespace qrv

namespace qrv
{

namespace
{

bool isSameHsv(double a, double b) noexcept
{
    return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * 2.2204461e-16;
}

} // namespace

void qrvRgbToHsv(const double rgb[3], double hsv[3])
{
    const double r = rgb[0];
    const double g = rgb[1];
    const double b = rgb[2];
    const double max = std::max(r, std::max(g, b));
    const double min = std::min(r, std::min(g, b));
    const double delta = max - min;
    hsv[2] = max;
    // A zero delta also catches max == 0, so the division below is safe.
    if (!(std::fabs(delta) * 2.2204461e-16 < std::fabs(delta)))
    {
        hsv[0] = 0.0;
        hsv[1] = 0.0;
        return;
    }
    hsv[1] = delta / max;
    // The added halves cancel in the subtractions below. For (1, 0.5, 0), dg = 0.5833 and db =
    // 0.6667, so h = 0.0833, one twelfth of the circle.
    const double dr = ((max - r) / 6.0 + delta / 2.0) / delta;
    const double dg = ((max - g) / 6.0 + delta / 2.0) / delta;
    const double db = ((max - b) / 6.0 + delta / 2.0) / delta;
    double h = 0.0;
    if (isSameHsv(r, max))
        h = db - dg;
    else if (isSameHsv(g, max))
        h = 1.0 / 3.0 + dr - db;
    else
        h = 2.0 / 3.0 + dg - dr;
    // A red maximum with more blue than green goes below 0: (1, 0, 0.5) gives -0.0833, wrapped to
    // 0.9167.
    if (h < 0.0) h += 1.0;
    if (h > 1.0) h -= 1.0;
    hsv[0] = h;
}

} // namespace qrv
