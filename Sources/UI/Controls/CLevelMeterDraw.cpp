// The level meter's drawing: lamp and column images, lamp colours, the items of a frame and draw.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Other/CLinearBitmap.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CLevelMeterMath.h"
#include "UI/Controls/CRuler.h"

namespace qrv
{

namespace
{

const char* const kLevelMeterDrawSource = "Sources/UI/Controls/CLevelMeterDraw";

// Opaque pixel with three equal colour bytes and 255 in the top byte: grey(160) is 0xFFA0A0A0.
constexpr uint32_t grey(uint32_t g) noexcept
{
    return g | (g << 8) | (g << 16) | (255u << 24);
}

/// The full tone of a ramp (entry 255); a colour without a ramp counts as white.
void topColor(const CColor* color, uint8_t out[3])
{
    const uint8_t* table = color != nullptr ? color->table() : nullptr;
    for (int32_t k = 0; k < 3; ++k)
        out[k] = table != nullptr ? table[255 * 4 + k] : 255;
}

/// Grey value of one shaded line: 255 minus the top bits of the accumulator.
struct SShade
{
    // Kept in 64 bits so that adding the increment cannot overflow when the sum is already close
    // to 2147483647.
    int64_t acc = 0;
    int64_t increment = 0;
    int32_t steps = 0;

    uint32_t next() noexcept
    {
        // The grey is read before the accumulator moves, so the first line is always 255. At its
        // peak of about 2147483647 the shift yields 63, which makes 192 the darkest grey.
        const uint32_t g = uint32_t(255 - (acc >> 25));
        // The accumulator climbs while steps remain and falls back after that.
        if (steps > 0)
        {
            acc += increment;
            --steps;
        }
        else
        {
            acc -= increment;
        }
        return g;
    }
};

// Spreads the climb of the accumulator over the inner lines of a lamp. For inner 4 there are 4
// steps of 536870911, and next() gives 255, 240, 224, 208 and then 192.
SShade shadeFor(int32_t inner) noexcept
{
    SShade s;
    if (inner == 0)
    {
        // Without inner lines the general formula would give no steps and no increment, so a fixed
        // pair is used.
        s.steps = 2;
        s.increment = 1073741823;
        return s;
    }
    s.steps = int32_t(std::ceil(inner * 0.99));
    s.increment = s.steps > 0 ? 2147483647 / s.steps : 0;
    return s;
}

/// Column images shared by every meter of the process. An editor shows many meters of a few sizes
/// and colours, and each open would otherwise tint every lamp of every column again. An entry is
/// found by everything its pixels depend on, so a change of size, scale or colour misses and draws
/// anew. The view tree's thread uses it; the lock only keeps a second tree's thread safe.
class CColumnImageCache
{
public:
    struct SEntry
    {
        std::string key;
        uint64_t lastUse = 0;
        int32_t width = 0;
        int32_t height = 0;
        int32_t fillValue = 0;
        double scale = 1.0;
        std::vector<uint8_t> rows;
    };

    /// Copies the entry for key into the layer; false when there is none.
    bool take(const std::string& key, CImageLayer& layer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (SEntry& entry : m_entries)
        {
            // The whole key is compared, not a hash of it, so two different images can never be
            // taken for each other.
            if (entry.key != key) continue;
            // When the layer gets no memory the caller sees a miss and goes on to draw the image
            // itself.
            if (!layer.rowData.setCount(int32_t(entry.rows.size()))) return false;
            CImageLayerData::setup(layer, 0, entry.width, entry.height, 0, 0, 0, 0, 0, 4, entry.fillValue,
                                   nullptr, 32, entry.scale, 0.0);
            if (!entry.rows.empty()) std::memcpy(layer.rowData.data(), entry.rows.data(), entry.rows.size());
            // The stored rows were copied from a layer that had already been encoded, so they must
            // not be encoded a second time.
            layer.isEncoded = 1;
            // A hit also counts as a use, which keeps images that are often asked for away from
            // the eviction in store().
            entry.lastUse = ++m_clock;
            return true;
        }
        return false;
    }

    /// Keeps a copy of a layer just drawn; the entry used longest ago goes when the cache is full.
    void store(const std::string& key, const CImageLayer& layer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Counted before the test below, so builds() tells how many images were drawn, including
        // those that are not kept.
        ++m_builds;
        if (layer.isBorrowed()) return;
        SEntry* slot = nullptr;
        // The pointer into the vector is good only until the next insertion, so it is filled at
        // once while the lock is held.
        if (m_entries.size() < kMaxEntries)
            slot = &m_entries.emplace_back();
        else
            slot = &*std::min_element(m_entries.begin(), m_entries.end(),
                                      [](const SEntry& a, const SEntry& b) { return a.lastUse < b.lastUse; });
        slot->key = key;
        slot->lastUse = ++m_clock;
        slot->width = layer.width;
        slot->height = layer.height;
        slot->fillValue = layer.fillValue;
        slot->scale = layer.scale;
        slot->rows.assign(layer.rows(), layer.rows() + layer.rowsSize());
    }

    uint64_t builds()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_builds;
    }
    // Drops the images only; the use clock and the build count run on.
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.clear();
    }

private:
    // Limits the number of entries, not their bytes. It also bounds the linear search in take()
    // and the search for the oldest entry in store().
    static constexpr size_t kMaxEntries = 256;
    std::mutex m_lock;
    std::vector<SEntry> m_entries;
    // Raised by each hit and each stored image, so no two uses share a number and the oldest entry
    // is unambiguous.
    uint64_t m_clock = 0;
    uint64_t m_builds = 0;
};

CColumnImageCache& columnImageCache()
{
    // Created on the first call; the language makes this initialization safe when two threads
    // arrive together.
    static CColumnImageCache cache;
    return cache;
}

// Appends the object's memory as it is, so T should be a plain value without padding or pointers:
// padding bytes could differ between equal values and cause needless misses.
template <class T> void appendBytes(std::string& key, const T& value)
{
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

// ---- Images -------------------------------------------------------------------------------------

uint64_t CLevelMeter::columnImageBuilds()
{
    return columnImageCache().builds();
}

void CLevelMeter::clearColumnImageCache()
{
    columnImageCache().clear();
}

// Whatever influences the pixels in buildColumnImage has to be appended here. If a new input is
// left out, take() may return an image drawn with another value of it. The order of the fields is
// free, but it must be the same for every key.
void CLevelMeter::columnImageKey(std::string& key, int32_t variant, int32_t W, int32_t H, int32_t length,
                                 int32_t zeroLamp) const
{
    const CImageLayer& lamp = m_lampImage[variant];
    key.clear();
    appendBytes(key, variant);
    appendBytes(key, W);
    appendBytes(key, H);
    appendBytes(key, m_vertical);
    appendBytes(key, m_lampImageWidth);
    appendBytes(key, m_lampImageHeight);
    appendBytes(key, m_lampCount);
    appendBytes(key, zeroLamp);
    appendBytes(key, m_fromOrigin);
    appendBytes(key, m_mirroredZones);
    appendBytes(key, length);
    appendBytes(key, windowScaleOf());
    // The lamp image as drawn: its geometry and rows.
    appendBytes(key, lamp.width);
    appendBytes(key, lamp.height);
    appendBytes(key, lamp.offsetX);
    appendBytes(key, lamp.offsetY);
    appendBytes(key, lamp.alignFlags);
    appendBytes(key, lamp.pixelFormat);
    appendBytes(key, lamp.fillValue);
    appendBytes(key, lamp.scale);
    appendBytes(key, lamp.isEncoded);
    // The size goes in front of the rows, so the variable part has a known end and cannot be
    // confused with the colour fields that follow it.
    appendBytes(key, lamp.rowsSize());
    key.append(reinterpret_cast<const char*>(lamp.rows()), size_t(std::max(lamp.rowsSize(), 0)));
    // The lamp colours as the tint ramps take them.
    appendBytes(key, m_lampColors.count());
    for (const SLevelMeterColor& c : m_lampColors)
    {
        // Rounded to bytes just as buildColumnImage rounds them for the ramp. Colours that differ
        // by less than that give the same pixels and share one image.
        appendBytes(key, int32_t(roundHalfAway(255.0 * c.r)));
        appendBytes(key, int32_t(roundHalfAway(255.0 * c.g)));
        appendBytes(key, int32_t(roundHalfAway(255.0 * c.b)));
    }
}

// Paints a lamp in greys only; buildColumnImage adds the colour through the tint ramp. The lamp
// gets a fill, a darker separator line at one end and a shade running along its length. The
// outermost pixels across the lamp keep the fill or separator. W and H must be at least 1, which
// buildLampImage checks.
void CLevelMeter::renderLampPixels(uint32_t* px, int32_t W, int32_t H, bool vertical, bool flat,
                                   bool inverted, bool zeroBase)
{
    const int32_t n = W * H;
    const uint32_t fill = W == 1 || H == 1 ? grey(240) : grey(160);
    for (int32_t i = 0; i < n; ++i)
        px[i] = fill;
    // Only a flat lamp one pixel thick shows its end marks, as its fill is 240. A thicker one is
    // already 160 everywhere.
    if (flat)
    {
        px[0] = grey(160);
        px[n - 1] = grey(160);
        return;
    }
    if (!vertical)
    {
        const int32_t sep = W >= 3 && inverted ? 0 : W - 1;
        for (int32_t y = 0; y < H; ++y)
            px[y * W + sep] = grey(100);
        if (W == 1) return;
        SShade shade = shadeFor(W == 2 ? 0 : W - 2);
        // When the separator sits in column 0 of an inverted lamp without zero base, the shade
        // starts one column later so that it does not paint over it.
        const int32_t first = W >= 3 && inverted && !zeroBase ? 1 : 0;
        // With two rows or fewer there is no inner row to shade.
        if ((H - 2) * W < 1) return;
        for (int32_t k = 0; k <= W - 2; ++k)
        {
            const uint32_t g = grey(shade.next());
            for (int32_t y = 1; y <= H - 2; ++y)
                px[y * W + first + k] = g;
        }
        return;
    }
    const int32_t sep = H < 3 || inverted ? H - 1 : 0;
    for (int32_t x = 0; x < W; ++x)
        px[sep * W + x] = grey(100);
    if (H == 1) return;
    int32_t rows = 1;
    int32_t from = 0;
    SShade shade = shadeFor(0);
    if (H >= 3)
    {
        // A lamp of three or more rows shades H - 2 of them. For H 6 these are rows 1 to 4, or
        // rows 0 to 3 when inverted without zero base, where the separator takes row 5.
        rows = H - 2;
        from = inverted && !zeroBase ? 0 : 1;
        shade = shadeFor(H - 2);
    }
    for (int32_t r = 0; r < rows; ++r)
    {
        const uint32_t g = grey(shade.next());
        for (int32_t x = 1; x <= W - 2; ++x)
            px[(from + r) * W + x] = g;
    }
}

// Variant 0 is the normal lamp, variant 1 the same lamp for a column one pixel wider. A call for
// variant 0 builds both and then the column images, which are made from the lamps, so the order
// matters.
CError* CLevelMeter::buildLampImage(int32_t columnWidth, int32_t lampSize, int32_t variant)
{
    const int32_t W = m_vertical != 0 ? columnWidth : lampSize;
    const int32_t H = m_vertical != 0 ? lampSize : columnWidth;
    if (W < 1 || H < 1) return nullptr;
    // An unchanged size ends the call here, so the column images are not rebuilt either. A change
    // of colour reaches them through updateLampColors instead.
    if (variant == 0 && W == m_lampImageWidth && H == m_lampImageHeight) return nullptr;

    uint32_t small[16];
    CArray<uint32_t> big;
    uint32_t* px = small;
    // Up to 16 pixels, such as a 4 by 4 lamp, fit the stack buffer. The product is taken in 64
    // bits so that the comparison itself cannot overflow.
    if (int64_t(W) * H > 16)
    {
        if (!big.setCount(W * H))
            return qrvMakeError(nullptr, kLevelMeterDrawSource, __LINE__, getFullName(),
                                "@qrvstr_CLevelMeter_buildLampImage_NoMemory Out of memory.");
        px = big.data();
    }
    renderLampPixels(px, W, H, m_vertical != 0, m_flat != 0, isInverted(), isZeroBase());
    CImageLayer& layer = m_lampImage[variant];
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(px);
    CImageLayerData::setup(layer, 0, W, H, 0, 0, 0, 0, 0, 2, -1, bytes, 32, windowScaleOf(), 0.0);
    CImageLayerData::encode(layer, bytes, 32);
    // Ends the recursion, and keeps the recorded size that of the normal lamp; buildColumnImage
    // adds the variant to it.
    if (variant == 1) return nullptr;
    m_lampImageWidth = W;
    m_lampImageHeight = H;
    if (CError* error = buildLampImage(columnWidth + 1, lampSize, 1)) return error;
    return buildColumnImage(0);
}

// Draws all lamps of a column, each in its own colour, into one image, from which addLampRun later
// shows sections at different opacities. A call for variant 0 goes on to variant 1, and only the
// outer call invalidates, once both images are ready.
CError* CLevelMeter::buildColumnImage(int32_t variant)
{
    CImageLayer& layer = m_columnImage[variant];
    if (m_lampColors.empty())
    {
        layer.clear();
        return nullptr;
    }
    const double areaW = viewArea() != nullptr ? viewArea()->totalRect().width : 0.0;
    const double areaH = viewArea() != nullptr ? viewArea()->totalRect().height : 0.0;
    int32_t W = 0;
    int32_t H = 0;
    if (m_vertical != 0)
    {
        // Only the size across the column grows with the variant, matching the lamp image that is
        // one pixel wider.
        W = m_lampImageWidth + variant;
        H = int32_t(roundHalfAway(areaH));
    }
    else
    {
        W = int32_t(roundHalfAway(areaW));
        H = m_lampImageHeight + variant;
    }
    if (W < 1 || H < 1 || m_lampImageWidth < 1 || m_lampImageHeight < 1)
    {
        layer.clear();
        return nullptr;
    }
    const int32_t n = m_lampCount;
    // The number of the lamp at zero. Rounding to 1/128 first removes small floating point errors:
    // with 30 lamps and a zero position of 0.5 the product may come out as 14.4999999, which
    // becomes 14.5 and then 15 instead of 14.
    const int32_t z = int32_t(roundHalfAway(roundHalfAway(m_zeroPosition * 128.0 * (n - 1)) / 128.0));
    const double L = m_vertical != 0 ? areaH : areaW;
    std::string key;
    // The key is made before anything is drawn, and the same string serves the lookup and the
    // later store.
    columnImageKey(key, variant, W, H, int32_t(roundHalfAway(L)), z);
    if (columnImageCache().take(key, layer))
    {
        if (variant == 1) return nullptr;
        if (CError* error = buildColumnImage(1)) return error;
        invalidate();
        return nullptr;
    }
    CLinearBitmap bitmap;
    if (CError* error = bitmap.resize(W, H, true))
        return qrvMakeError(error, kLevelMeterDrawSource, __LINE__, getFullName(), qrvEmptyString);
    if (bitmap.pixels == nullptr) return nullptr;
    const int32_t s = m_vertical != 0 ? m_lampImageHeight : m_lampImageWidth;
    const SRect clip{0, 0, W, H};
    const int32_t last = m_lampColors.count() - 1;
    for (int32_t i = 0; i < n; ++i)
    {
        // Lamp 0 lies at the start of the image when counting from the origin, otherwise at the
        // far end. With a length of 100 and lamps of 4, lamp 0 is then at 96 and lamp 24 at 0.
        const int32_t pos = m_fromOrigin != 0 ? s * i : int32_t(roundHalfAway(L)) - s * (i + 1);
        int32_t index = i;
        if (m_mirroredZones != 0)
        {
            // Reflects the lamps below zero onto those above it. With z 10, lamps 9 and 11 both
            // give m 11 and colour 10, while lamp 10 itself takes colour 9.
            const int32_t m = i > z ? i : 2 * z - i;
            index = m <= 0 ? 0 : m - 1;
        }
        // Reflection can point past the end of the colour list, for example when zero lies in the
        // upper half; such lamps take the last colour.
        index = std::min(index, last);
        const SLevelMeterColor& c = m_lampColors[index];
        // One ramp member is refilled for every lamp, so each lamp has to be drawn before the next
        // round changes it.
        qrvBuildLinearRamp(m_lampTint, int32_t(roundHalfAway(255.0 * c.r)),
                           int32_t(roundHalfAway(255.0 * c.g)), int32_t(roundHalfAway(255.0 * c.b)));
        SLayerDraw record;
        CLinearBitmap::prepareLayerDraw(record, m_lampImage[variant], &m_lampTint, true, 1.0);
        if (m_vertical != 0)
            bitmap.drawLayer(record, 0, pos, clip);
        else
            bitmap.drawLayer(record, pos, 0, clip);
    }
    // Canvas bytes to the layer's byte order; black, where no lamp lies, becomes transparent.
    for (int32_t y = 0; y < H; ++y)
    {
        uint8_t* p = bitmap.pixelAt(0, y);
        for (int32_t x = 0; x < W; ++x, p += 4)
        {
            std::swap(p[0], p[2]);
            // The rows hold no alpha of their own at this point, so it is derived from the colour:
            // a pixel with any nonzero colour byte becomes fully opaque.
            p[3] = p[0] != 0 || p[1] != 0 || p[2] != 0 ? 255 : 0;
        }
    }
    // The bitmap's rows may be padded; the layer wants them packed.
    CArray<uint8_t> packed;
    const uint8_t* bytes = bitmap.pixels;
    // The packed copy is declared outside this block because bytes may point into it until the
    // layer has been encoded.
    if (bitmap.stride != W * 4)
    {
        if (!packed.setCount(W * H * 4))
            return qrvMakeError(nullptr, kLevelMeterDrawSource, __LINE__, getFullName(),
                                "@qrvstr_CLevelMeter_buildLampImage_NoMemory Out of memory.");
        for (int32_t y = 0; y < H; ++y)
            std::copy(bitmap.pixelAt(0, y), bitmap.pixelAt(0, y) + W * 4, packed.data() + y * W * 4);
        bytes = packed.data();
    }
    CImageLayerData::setup(layer, 0, W, H, 0, 0, 0, 0, 0, 4, -1, bytes, 32, windowScaleOf(), 0.0);
    CImageLayerData::encode(layer, bytes, 32);
    // Must come after encode, since take() marks the copied rows as encoded without converting
    // them.
    columnImageCache().store(key, layer);
    if (variant == 1) return nullptr;
    if (CError* error = buildColumnImage(1)) return error;
    invalidate();
    return nullptr;
}

// Gives each lamp a place x on a ramp that runs from a1 at 0 through a2 at 0.5 to a3 at 1. R and Y
// are positions along the meter, 0 to 1 for its length. Their order selects the branch: R above Y
// for a normal meter, R below Y for an inverted one, with a separate curve for a zero base.
void CLevelMeter::computeLampColors(CArray<SLevelMeterColor>& out, int32_t n, const uint8_t a1[3],
                                    const uint8_t a2[3], const uint8_t a3[3], double R, double Y,
                                    bool zeroBase)
{
    out.clear();
    auto append = [&](double x)
    {
        const uint8_t* pa = x >= 0.5 ? a2 : a1;
        const uint8_t* pb = x >= 0.5 ? a3 : a2;
        // Rescales the half in use to 0..1: x 0.75 gives f 0.5, halfway from a2 to a3.
        const double f = x >= 0.5 ? 2.0 * x - 1.0 : 2.0 * x;
        double c[3];
        for (int32_t k = 0; k < 3; ++k)
            // Where R equals Y only by the relative test q can pass 1; keep the colour in range.
            c[k] = std::clamp(pa[k] / 255.0 + f * (pb[k] / 255.0 - pa[k] / 255.0), 0.0, 1.0);
        out.add(SLevelMeterColor{c[0], c[1], c[2]});
    };
    // A single lamp has no position t, as n - 1 would be a zero divisor, so it takes the a1
    // colour.
    if (n <= 1)
    {
        append(0.0);
        return;
    }
    // Where the two borders coincide, the branches below avoid dividing by their difference.
    const bool same = nearlyEqual(R, Y);
    for (int32_t i = 0; i < n; ++i)
    {
        const double t = double(i) / double(n - 1);
        double q = 0.0;
        double b = 0.0;
        // The normal order. With Y 0.6 and R 0.9, a lamp at 0.3 has q 0.5 and x 0.125, one at 0.75
        // has q 0.5 and x 0.625, and from 0.9 on x stays 1.
        if (R > Y)
        {
            if (t < Y)
                q = qrvMeterIsZero(Y) ? 0.0 : t / Y;
            else if (!same)
            {
                b = 0.5;
                q = t < R ? (t - Y) / (R - Y) : 1.0;
            }
            else
                q = qrvMeterIsZero(Y) ? 0.0 : t / Y;
        }
        else if (!zeroBase)
        {
            // The mirror image of the first branch: x is 1 up to R, falls to 0.5 at Y and reaches
            // 0 at the end of the meter.
            b = 0.5;
            if (t < R || same)
                q = 1.0;
            else if (t < Y)
                q = 1.0 + (R - t) / (Y - R);
            else
            {
                b = 0.0;
                // With Y at the very end there is nothing left to fade over, and 1 - Y would be a
                // zero divisor.
                const bool yIsOne = std::fabs(Y - 1.0) <= std::fabs(Y) * DBL_EPSILON + DBL_EPSILON;
                q = yIsOne ? 1.0 : 1.0 + (Y - t) / (1.0 - Y);
            }
        }
        else if (t >= R && !same)
        {
            if (t < Y)
            {
                // The two roots hold the colour longer before it drops. With R 0.2 and Y 0.6, a
                // lamp at 0.4 gets q of about 0.77 and x of about 0.30, where a plain linear q of
                // 0.5 would give 0.125. From Y on, q stays 0.
                const double u = std::sqrt(1.0 + (R - t) / (Y - R));
                q = (std::sqrt(u) + u) * 0.5;
            }
        }
        else
        {
            b = 0.5;
            q = qrvMeterIsZero(R) ? 1.0 : 1.0 - t / R;
        }
        // Squaring q makes the colour change slowly near q 0 and faster towards 1; b selects the
        // half of the ramp.
        append(0.5 * q * q + b);
    }
}

CError* CLevelMeter::updateLampColors()
{
    uint8_t a[3][3];
    CViewColorTable* table = colorTable();
    // Brought up to date before its colours are read; entries 3, 4 and 5 are the three tones of
    // the ramp.
    if (table != nullptr) table->update();
    for (int32_t k = 0; k < 3; ++k)
        topColor(table != nullptr ? table->getColor(3 + k) : nullptr, a[k]);
    // Without a valid range both borders lie just before the first lamp.
    double R = -0.0001;
    double Y = -0.0001;
    if (m_rangeValid != 0)
    {
        R = (m_zoneRed - m_rangeMinimum) / m_rangeSpan;
        Y = (m_zoneYellow - m_rangeMinimum) / m_rangeSpan;
        // The borders turn round with the meter. With a minimum of -60, a span of 60 and a red
        // zone from -6, R is 0.9, or 0.1 when inverted.
        if (isInverted())
        {
            R = 1.0 - R;
            Y = 1.0 - Y;
        }
    }
    // Kept for addPeakItem, which picks the colour of a peak by comparing with m_redPosition.
    m_redPosition = R;
    m_yellowPosition = Y;
    computeLampColors(m_lampColors, m_lampCount, a[0], a[1], a[2], R, Y, isZeroBase());
    // A one-lamp meter rebuilds its column images too, so a colour change reaches the screen.
    if (CError* error = buildColumnImage(0))
        return qrvMakeError(error, kLevelMeterDrawSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

// ---- Items --------------------------------------------------------------------------------------

bool CLevelMeter::isDisabledAnywhere() const
{
    // The walk starts at the meter itself and goes up, so one disabled parent is enough to dim it.
    for (const CView* v = this; v != nullptr; v = v->parentView())
        if (v->disabled() || v->isDrawnDisabled()) return true;
    return false;
}

// Converts two values to positions counted in lamps and returns the lamps between them, with a
// share for both end lamps. Positions 2.25 and 5.5 give first 2 with 0.75 and last 6 with 0.5;
// lamps 3 to 5 count as full. Two equal values at 2.25 give lamp 2 with 0.75 and lamp 3 with 0.25.
// The span may reach beyond the lamps of the meter.
void CLevelMeter::getLampSpan(double a, double b, int32_t& first, double& firstCoverage, int32_t& last,
                              double& lastCoverage)
{
    // An empty span, which callers recognize by last < first. It is what they get without a ruler,
    // without a lamp size or for a NaN.
    first = 0;
    last = -1;
    firstCoverage = lastCoverage = 0.0;
    CRuler* ruler = m_valueRuler.find();
    if (ruler == nullptr) return;
    const SRulerScale& scale = ruler->scale;
    const double s = m_vertical != 0 ? m_lampImageHeight : m_lampImageWidth;
    if (s <= 0.0) return;
    const bool invert = m_fromOrigin == 0 && !isZeroBase();
    const double pa = scale.valueToPos(invert, false, a);
    const double pb = scale.valueToPos(invert, false, b);
    double ua = 0.0;
    double ub = 0.0;
    if (!isZeroBase())
    {
        // Half a lamp is taken off so that a value at the centre of lamp k gives exactly k, which
        // lights that lamp fully and its neighbour not at all.
        const double shift = m_flat != 0 ? 0.0 : 0.5;
        ua = pa / s - shift;
        ub = pb / s - shift;
    }
    else
    {
        const double p0 = scale.valueToPos(false, false, 0.0);
        // With a zero base, positions are measured from the lamp at zero, and the sign turns the
        // ruler distance into the direction in which the lamps are numbered.
        const double z = (m_lampCount - 1) * m_zeroPosition;
        const double sign = m_fromOrigin != 0 ? -1.0 : 1.0;
        ua = z + sign * (p0 - pa) / s;
        ub = z + sign * (p0 - pb) / s;
    }
    double lo = ua;
    double hi = ub;
    if (ub < ua && !nearlyEqual(ua, ub)) std::swap(lo, hi);
    // Values far outside any view collapse to lamps that are never drawn.
    lo = std::clamp(lo, -1e6, 1e6);
    hi = std::clamp(hi, -1e6, 1e6);
    // The clamp has already replaced infinities, so this catches NaN. It must come before the
    // conversions to int32_t, which are undefined for such values.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return;
    first = int32_t(std::floor(lo));
    firstCoverage = 1.0 - (lo - std::floor(lo));
    last = int32_t(std::floor(hi)) + 1;
    lastCoverage = hi - std::floor(hi);
}

// Adds one item for the lamps from..to at a common brightness. The item is a window onto the
// finished column image: its rectangle selects the lamps, while the image itself keeps its place.
// An empty run adds nothing, so callers need not check their limits.
void CLevelMeter::addLampRun(int32_t column, int32_t from, int32_t to, double brightness)
{
    if (to < from || viewArea() == nullptr) return;
    const SViewAreaRect& area = viewArea()->totalRect();
    int32_t x = 0;
    int32_t y = 0;
    // The rectangle needs its top or left edge. That is lamp from when counting from the origin,
    // otherwise lamp to, because positions then fall as numbers rise.
    getLampPoint(column, m_fromOrigin != 0 ? from : to, true, x, y);
    double rx = x - area.x;
    double ry = y - area.y;
    double rw = 0.0;
    double rh = 0.0;
    if (m_vertical != 0)
    {
        rw = area.width;
        rh = double(to - from + 1) * m_lampImageHeight;
    }
    else
    {
        rw = double(to - from + 1) * m_lampImageWidth;
        rh = area.height;
    }
    // Columns marked in m_widening use the images of variant 1.
    const bool wide = column >= 0 && column < m_widening.count() && m_widening[column] != 0;
    int32_t layerX = 0;
    int32_t layerY = 0;
    getLampPoint(column, 0, true, layerX, layerY);
    // Along the meter the image starts at the edge of the area, whichever lamps the run covers;
    // otherwise every run would show the colours of the first lamps.
    const int32_t along0 = int32_t(roundHalfAway(m_vertical != 0 ? area.y : area.x));
    (m_vertical != 0 ? layerY : layerX) = along0;
    // Window and image move by the same offset, so the colours stay on their lamps.
    if (isZeroBase())
    {
        (m_vertical != 0 ? layerY : layerX) += m_zeroBaseOffset;
        (m_vertical != 0 ? ry : rx) += m_zeroBaseOffset;
    }
    // In density mode the runs are cut so that the strip of a partial lamp stays free. With a
    // strip of 4 at the start and a length of 100, a run from -2 to 10 becomes 4 to 10.
    if (m_densityMode != 0 && m_partialLampSize > 0 && rw >= 1e-5 && rh >= 1e-5)
    {
        const double L = m_vertical != 0 ? area.height : area.width;
        const double lo = m_fromOrigin != 0 ? 0.0 : m_partialLampSize;
        const double hi = m_fromOrigin != 0 ? L - m_partialLampSize : L;
        double& p = m_vertical != 0 ? ry : rx;
        double& e = m_vertical != 0 ? rh : rw;
        const double a = std::max(p, lo);
        const double b = std::min(p + e, hi);
        if (b <= a)
        {
            rw = rh = 0.0;
        }
        else
        {
            p = a;
            e = b - a;
        }
    }
    SLevelMeterItem* item = m_items.add();
    if (item == nullptr) return;
    *item = SLevelMeterItem{};
    // Unlit lamps stay faintly visible: brightness 0 gives opacity 0.1, 0.5 gives 0.55 and 1 gives
    // 1. A disabled meter shows a quarter of that.
    item->opacity = std::clamp(brightness * 0.9 + 0.1, 0.0, 1.0) * (isDisabledAnywhere() ? 0.25 : 1.0);
    item->x = rx;
    item->y = ry;
    item->width = rw;
    item->height = rh;
    item->layerX = layerX;
    item->layerY = layerY;
    // Points to the meter's own image, so an item is valid only as long as that member is.
    item->layer = &m_columnImage[wide ? 1 : 0];
    item->hasRegion = 1;
}

// Draws a bar from the value to its base: zero for a zero base, otherwise the end of the range
// where the meter starts. At or below that start the base remains the value itself, so the span
// covers only the spot around it.
void CLevelMeter::addLevelRuns(int32_t column, double value)
{
    double base = value;
    if (isZeroBase())
        base = 0.0;
    else if (m_rangeValid != 0)
    {
        double t = (value - m_rangeMinimum) / m_rangeSpan;
        if (isInverted()) t = 1.0 - t;
        if (t > 0.0) base = isInverted() ? m_rangeMinimum + m_rangeSpan : m_rangeMinimum;
    }
    int32_t f = 0;
    int32_t l = -1;
    double cf = 0.0;
    double cl = 0.0;
    getLampSpan(value, base, f, cf, l, cl);
    if (l < f) return;
    // The column is split into unlit, partly lit, full, partly lit and unlit. With 30 lamps, f 2
    // and l 6 these are 0-1, 2, 3-5, 6 and 7-29. The unlit runs are needed because they paint the
    // dim lamps.
    addLampRun(column, 0, f - 1, 0.0);
    addLampRun(column, f, f, cf);
    addLampRun(column, f + 1, l - 1, 1.0);
    addLampRun(column, l, l, cl);
    addLampRun(column, l + 1, m_lampCount - 1, 0.0);
}

void CLevelMeter::setColumnValue(int32_t column, bool active, int32_t channel, double value)
{
    if (!active)
    {
        // The run reaches one lamp beyond both ends, so space left over at the edges is covered
        // too.
        addLampRun(column, -1, m_lampCount, 0.0);
        return;
    }
    if (m_densityMode == 0)
    {
        addLevelRuns(column, value);
        return;
    }
    // A column may show another channel's data, so the histogram is chosen by channel; the summary
    // column passes -1 and uses its own number.
    const int32_t hc = channel >= 0 ? channel : column;
    if (hc < 0) return;
    while (m_histograms.count() <= hc)
        if (m_histograms.addNew() == nullptr) return;
    const CArray<double>& h = *m_histograms[hc];
    double cur = 0.0;
    int32_t start = -1;
    // Joins neighbouring lamps of nearly equal density into one run, which keeps the number of
    // items low. The loop goes one past the last lamp, where the density counts as 0. Densities 0,
    // 0, 0.5, 0.5 give the runs -1..1, 2..3 and 4..4.
    for (int32_t k = 0; k <= m_lampCount; ++k)
    {
        const double d = std::clamp(k < h.count() ? h[k] : 0.0, 0.0, 1.0);
        // Compared with the first lamp of the run, not with the previous one, so a slow drift
        // still starts a new run. Two zeros never split.
        if (std::fabs(d - cur) > (std::fabs(cur) + std::fabs(d)) * 0.001)
        {
            addLampRun(column, start, k - 1, cur);
            cur = d;
            start = k;
        }
    }
    addLampRun(column, start, m_lampCount, cur);
}

// Places a single lamp image, tinted in a table colour, at the peak. It can stand between the lamp
// positions of the column, as it is centred on the ruler position and not snapped to a lamp.
void CLevelMeter::addPeakItem(int32_t column, double peak)
{
    if (viewArea() == nullptr) return;
    CRuler* ruler = m_valueRuler.find();
    if (ruler == nullptr) return;
    const SViewAreaRect& area = viewArea()->totalRect();
    const bool wide = column >= 0 && column < m_widening.count() && m_widening[column] != 0;
    int32_t cross = columnStart(column) + int32_t(roundHalfAway(m_vertical != 0 ? area.x : area.y));
    if (m_halfLampMargin != 0) cross -= m_columnWidth / 2;
    const int32_t o = int32_t(roundHalfAway(m_vertical != 0 ? area.y : area.x));
    const double p = ruler->scale.valueToPos(false, true, peak);
    // Tested before the conversions to int32_t below, which could not hold such values.
    if (!std::isfinite(p) || std::fabs(p) > 1e7) return;
    int32_t x = 0;
    int32_t y = 0;
    if (m_vertical != 0)
    {
        y = o + int32_t(qrvMeterRound128(p)) - int32_t(std::floor(0.5 * m_lampImageHeight));
        // The peak lamp is kept inside the area at the end where the scale runs out, so a peak
        // beyond the top of the range still shows whole.
        if (m_fromOrigin != 0)
            y = std::min(y, int32_t(qrvMeterRound128(area.y - m_lampImageHeight + area.height)));
        else
            y = std::max(int32_t(qrvMeterRound128(area.y)), y);
        x = cross;
    }
    else
    {
        x = o + int32_t(qrvMeterRound128(p)) - int32_t(std::floor(0.5 * m_lampImageWidth));
        if (m_fromOrigin != 0)
            x = std::min(x, int32_t(qrvMeterRound128(area.x - m_lampImageWidth + area.width)));
        else
            x = std::max(int32_t(qrvMeterRound128(area.x)), x);
        y = cross;
    }
    double t = -0.0001;
    if (m_rangeValid != 0)
    {
        t = (peak - m_rangeMinimum) / m_rangeSpan;
        if (isInverted()) t = 1.0 - t;
    }
    // Peaks from m_redPosition on take table colour 1, others colour 0. The tolerance lets a peak
    // exactly on the border count as past it despite rounding.
    const int32_t slot = t > m_redPosition || nearlyEqual(t, m_redPosition) ? 1 : 0;
    SLevelMeterItem* item = m_items.add();
    if (item == nullptr) return;
    *item = SLevelMeterItem{};
    item->opacity = 1.0;
    item->layerX = x;
    item->layerY = y;
    item->layer = &m_lampImage[wide ? 1 : 0];
    item->color = colorTable() != nullptr ? colorTable()->getColor(slot) : nullptr;
}

void CLevelMeter::addThresholdItem(int32_t column)
{
    // Columns without a stored threshold get no line.
    const auto it = m_thresholds.find(column);
    if (it == m_thresholds.end() || viewArea() == nullptr) return;
    CRuler* ruler = m_valueRuler.find();
    if (ruler == nullptr) return;
    const SViewAreaRect& area = viewArea()->totalRect();
    const double p = ruler->scale.valueToPos(false, true, it->second);
    if (!std::isfinite(p)) return;
    int32_t x0 = 0;
    int32_t y0 = 0;
    getLampPoint(column, 0, true, x0, y0);
    // The line grows with the window scale: 2 pixels at scale 1, 3 at scale 2 would be 3 as well
    // as at 1.5, since the scale is rounded first.
    const double t = roundHalfAway(windowScaleOf()) + 1.0;
    const double q = p - std::floor(0.5 * t);
    const bool wide = column >= 0 && column < m_widening.count() && m_widening[column] != 0;
    SLevelMeterItem* item = m_items.add();
    if (item == nullptr) return;
    *item = SLevelMeterItem{};
    if (m_vertical != 0)
    {
        // Stored relative to the area, as region rectangles are; the position q from the ruler is
        // used without such a shift.
        item->x = x0 - area.x;
        item->y = q;
        // The lamp image of the matching variant supplies the width across the column.
        item->width = m_lampImage[wide ? 1 : 0].width;
        item->height = t;
    }
    else
    {
        item->x = q;
        item->y = y0 - area.y;
        item->width = t;
        item->height = m_lampImage[wide ? 1 : 0].height;
    }
    item->opacity = 1.0;
    item->hasRegion = 1;
    // The item has no layer, which makes draw() fill its region with a plain colour.
    item->color = colorTable() != nullptr ? colorTable()->getColor(2) : nullptr;
}

// Rebuilds the list for one frame from the first listener. Items are drawn in list order, so
// within a column the peak lies over the lamps and the threshold over both.
void CLevelMeter::buildItems()
{
    m_items.clear();
    CLevelMeterListener* listener = firstListener();
    const bool multiband = isMultibandDisplay();
    const int32_t k = listener == nullptr ? 0 : multiband ? listener->bandCount() : listener->channelCount();
    if (k == 0) return;
    // The minimal display has a single column for all channels, which is lit as soon as one
    // channel is active.
    if (m_minimal != 0)
    {
        int32_t a = 0;
        for (uint8_t active : listener->channelActive())
            a += active;
        setColumnValue(0, a != 0, -1, summaryValue());
        if (a != 0 && m_peakShown != 0) addPeakItem(0, summaryPeak());
        if (isThresholdsEnabled()) addThresholdItem(0);
        return;
    }
    const CArray<uint8_t>& chActive = listener->channelActive();
    const CArray<uint8_t>& bActive = listener->bandActive();
    const CArray<int32_t>& groups = listener->groupPerChannel();
    auto groupOf = [&](int32_t c) { return c < groups.count() ? groups[c] : -1; };
    for (int32_t i = 0; i < k; ++i)
    {
        int32_t c = -1;
        if (!multiband)
        {
            // An inactive channel shows the first active channel before it in the same group. With
            // groups 0, 0, 1 and only channel 0 active, column 1 repeats channel 0 and column 2
            // gets no level. Channels beyond the group list share group -1.
            if (i < chActive.count() && chActive[i] != 0)
                c = i;
            else
                for (int32_t j = 0; j < i && c < 0; ++j)
                    if (j < chActive.count() && chActive[j] != 0 && groupOf(j) == groupOf(i)) c = j;
        }
        else
        {
            if (i < bActive.count() && bActive[i] != 0)
                c = i;
            else
                for (int32_t j = 0; j < i && c < 0; ++j)
                    if (j < bActive.count() && bActive[j] != 0) c = j;
        }
        if (c >= 0)
        {
            double value = -300.0;
            bool active = false;
            if (!multiband)
            {
                if (c < listener->channelCount()) value = listener->channelLevel()[c];
                active = c < chActive.count() && chActive[c] != 0;
            }
            else if (c < listener->bandCount())
            {
                value = listener->bandLevel()[c];
                // Band levels are converted to decibels unless the data is raw; channel levels are
                // used as they come.
                if (!isRawData()) value = levelToDb(value);
                active = c < bActive.count() && bActive[c] != 0;
            }
            setColumnValue(i, active, c, value);
            if (m_peakShown != 0)
            {
                double peak = 0.0;
                if (!multiband)
                    peak = c < listener->channelPeak().count() ? listener->channelPeak()[c] : -300.0;
                else
                    peak = levelToDb(c < listener->bandPeak().count() ? listener->bandPeak()[c] : 1.0);
                addPeakItem(i, peak);
            }
        }
        // Outside the test for c, so a column without any level still shows its threshold.
        if (isThresholdsEnabled()) addThresholdItem(i);
    }
}

// ---- Frame --------------------------------------------------------------------------------------

bool CLevelMeter::prepareDraw()
{
    // Colours come first, then the layout, then the items, since each step uses what the one
    // before has set up.
    CViewColorTable* table = colorTable();
    if (table != nullptr)
    {
        table->update();
        // The newer of the two rebuild times counts, so a change in the root view's table also
        // renews the lamp colours.
        double stamp = table->rebuildTime;
        if (CView* root = rootView(); root != nullptr && root->colorTable() != nullptr)
            stamp = std::max(stamp, root->colorTable()->rebuildTime);
        if (stamp > m_colorStamp)
        {
            // Stored before the update, so a failure is logged once and not repeated every frame
            // until a table is rebuilt.
            m_colorStamp = stamp;
            if (CError* error = updateLampColors())
            {
                qrvLogError(error);
                qrvFreeError(error);
            }
        }
    }
    if (needsUpdate)
    {
        // Cleared before the call for the same reason: a layout that fails is not tried again
        // until something requests it.
        needsUpdate = false;
        if (CError* error = updateLayout())
        {
            qrvLogError(error);
            qrvFreeError(error);
        }
    }
    // Without ruler, range, columns or lamp size no item could be placed, so m_items is not
    // rebuilt.
    if (m_range.find() == nullptr || m_valueRuler.find() == nullptr || m_rangeValid == 0 || m_lampsFit == 0 ||
        m_widening.count() == 0 || m_lampImageWidth == 0 || m_lampImageHeight == 0)
        return false;
    buildItems();
    for (int32_t i = 0; i < m_items.count(); ++i)
    {
        SLevelMeterItem& item = m_items[i];
        if (item.hasRegion != 0)
        {
            // Regions are reused from frame to frame by item number, and the list only grows. It
            // is filled up to i even if earlier items had no region, so that both indexes stay
            // equal.
            while (m_itemRegions.count() <= i)
            {
                const int32_t index = addRegion();
                if (index < 0 || !m_itemRegions.add(index)) break;
            }
            if (i < m_itemRegions.count())
                setRegionRect(m_itemRegions[i], SViewAreaRect{item.x, item.y, item.width, item.height});
            else
                item.hasRegion = 0, item.layer = nullptr, item.opacity = 0.0;
        }
        // The opacity goes into the draw record here, so later changes to the item would have no
        // effect.
        if (item.layer != nullptr) fillLayerDraw(item.draw, *item.layer, item.color, false, item.opacity);
    }
    return true;
}

void CLevelMeter::draw(SSectorDrawContext& context)
{
    if (context.target == nullptr) return;
    for (int32_t i = 0; i < m_items.count(); ++i)
    {
        const SLevelMeterItem& item = m_items[i];
        // Peak lamps have no region of their own and are clipped to region 1.
        const int32_t index = item.hasRegion != 0 && i < m_itemRegions.count() ? m_itemRegions[i] : 1;
        if (item.layer != nullptr)
        {
            const SViewRegion* r = region(index);
            SRect clip;
            // Skips items that do not touch this sector; draw runs per sector and sees the whole
            // list each time.
            if (item.draw == nullptr || r == nullptr || !qrvClipRectToSector(*r, context, clip)) continue;
            // Layer positions are moved by the sector's origin, as the target starts there.
            context.target->drawLayer(*item.draw, item.layerX - context.originX,
                                      item.layerY - context.originY, clip);
        }
        else if (item.hasRegion != 0 && item.width > 0.0 && item.height > 0.0)
        {
            fillRegion(context, index, getSlotColor(context, 2), 255);
        }
    }
}

} // namespace qrv
