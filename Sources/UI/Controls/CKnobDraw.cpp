// The knob's pictures: geometry per layout change, colour slots with the optional pointer ramp, and
// the list of image layers prepared per frame.
#include <cmath>
#include <numbers>

#include "Core/CError.h"
#include "Core/MathHelpers.h"
#include "Other/CImageSet.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CUIParam.h"
#include "UI/CViewBaseState.h"
#include "UI/CViewColorTable.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"

namespace qrv
{

namespace
{

const char* const kKnobDrawSource = "UI/Controls/CKnob";

// The order must match ERange: handleViewAreaUpdate uses one index both to pick the name here and
// to store the range found in m_ranges.
const char* const kRangeNames[CKnob::kRangeCount] = {
    "Base",         "Indicator",   "LED",       "Color",     "ColorHover", "Hairlines",
    "HairlineZero", "KnobPointer", "KnobLight", "KnobTeeth", "KnobStatic", "KnobStaticColor",
};

} // namespace

// Binds colour slots 0 to 4 of the view's table to names. Slot 2, the pointer, has two sources:
// the swatch entry named here, or, with m_usePointerColor set, the ramp that updatePointerRamp
// installs from prepareDraw. Resetting the stamp to -1 makes that ramp count as outdated.
void CKnob::setupColorSlots()
{
    CViewColorTable* table = colorTable();
    if (table == nullptr) return;
    // Writes a slot only when its name differs or the table is still too short, so repeated calls
    // leave an unchanged table alone.
    auto setName = [table](int32_t slot, const CString& name)
    {
        if (size_t(slot) < table->indexNames.size() && table->indexNames[size_t(slot)] == name) return;
        table->setIndexName(slot, name);
    };
    setName(0, qrvEmptyString);
    setName(1, CString("Indicator"));
    if (m_usePointerColor != 0)
        m_pointerStamp = -1;
    else
    {
        // An unresolved swatch gives no entry: the pointer takes the palette's default.
        CString name("/");
        if (CColorSwatch* swatch = m_colorSwatch.find())
        {
            auto it = swatch->colors.find(m_colorIndex);
            if (it != swatch->colors.end()) qrvStringAppend(name, it->second);
        }
        setName(2, name);
    }
    setName(3, CString("/RulerLabelText"));
    setName(4, CString("/KnobHoverGlow"));
}

// An empty name means the view's current range: the one of the state data if set, else the
// "image-set-range" attribute. A missing set or name gives the empty range {0, -1}, which
// frameIndex turns into -1 and addLayer then drops.
SKnobRange CKnob::findImageRange(const CString& name)
{
    SKnobRange out;
    CImageSet* set = imageSet();
    if (set == nullptr) return out;
    CString key = name;
    if (key.isEmpty())
    {
        const SViewStateData* data = stateData();
        key = data != nullptr && !data->from.imageSetRange.isEmpty() ? data->from.imageSetRange
                                                                     : getAttrString("image-set-range");
    }
    if (auto* node = set->ranges.find(key))
    {
        out.first = node->value.first;
        out.last = node->value.last;
    }
    return out;
}

// Recomputes what depends on the view's size or image set: pixel geometry, the zero hairline's
// place and the image kind with its ranges. prepareDraw relies on these results and does not look
// up the named ranges again.
CError* CKnob::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return qrvMakeError(error, kKnobDrawSource, __LINE__, getFullName(), qrvEmptyString);
    m_imagePos = SPointI{};
    getAlignedImageCoords(0, true, -1, -1, 1, m_imagePos);
    const double w = total.width;
    const double h = total.height;
    m_centerPxX = m_centerX * w;
    m_centerPxY = m_centerY * h;
    // Both radii scale with the width alone, so the zones stay circles in a view that is not
    // square.
    m_innerRadiusPx = m_innerRadius * w;
    m_outerRadiusPx = m_outerRadius * w;

    m_zeroHairlinePos = SPointI{};
    if (m_uiParam != nullptr)
    {
        // Finds the normalized position whose display value is 0, taking the scale as linear. A
        // scale from -20 to 60 gives r = 20 / 80 = 0.25. Equal end values divide by zero, and the
        // isfinite test below rejects the result.
        const double d0 = m_uiParam->toDisplayValue(0, 0.0);
        const double d1 = m_uiParam->toDisplayValue(0, 1.0);
        const double r = -d0 / (d1 - d0);
        // A unipolar scale, or zero at the middle (the hairlines show it already), has no zero line.
        if (std::isfinite(r) && !(r < 0.05 || r > 0.95 || (r > 0.45 && r < 0.55)))
        {
            // The scale runs clockwise over 270 degrees, from 225 at the lower left to -45 at the
            // lower right. With r = 0.25 the angle is 157.5; a radius of 40 pixels then shifts the
            // image by -37 in x and -15 in y. The sine is subtracted because y grows downwards.
            const double angle = (225.0 - 270.0 * r) * std::numbers::pi / 180.0;
            m_zeroHairlinePos.x = m_imagePos.x + roundNearestInt(std::cos(angle) * m_outerRadiusPx);
            m_zeroHairlinePos.y = m_imagePos.y - roundNearestInt(std::sin(angle) * m_outerRadiusPx);
        }
    }

    CImageSet* set = imageSet();
    auto hasRange = [set](const char* name) { return set != nullptr && set->ranges.find(name) != nullptr; };
    // "KnobTeeth" is tested first, so a set that also has "BG" still becomes kind 4. Only the
    // ranges of the chosen kind are refreshed; the other slots may keep old values, which
    // prepareDraw does not read for this kind.
    if (hasRange("KnobTeeth"))
    {
        m_imageKind = 4;
        for (int32_t r = kRangeKnobPointer; r <= kRangeKnobStaticColor; ++r)
            m_ranges[r] = findImageRange(CString(kRangeNames[r]));
    }
    else if (hasRange("BG"))
    {
        m_imageKind = 2;
        for (int32_t r = kRangeBase; r <= kRangeHairlineZero; ++r)
            m_ranges[r] = findImageRange(CString(kRangeNames[r]));
    }
    else
    {
        m_imageKind = 1;
        // The film strip's frames come from the view's own current range, kept in the first slot.
        m_ranges[kRangeBase] = findImageRange(qrvEmptyString);
    }
    return nullptr;
}

// Maps 0..1 linearly onto first..last, both ends included: for 0..127, a fraction of 0.25 gives
// 31.75, so frame 32. The fraction is not clamped here, so callers must pass one within 0..1. An
// empty range gives -1.
int32_t CKnob::frameIndex(ERange which, double fraction) const
{
    const SKnobRange& r = m_ranges[which];
    if (r.last < r.first) return -1;
    return roundNearestInt(double(r.first) + double(r.last - r.first) * fraction);
}

int32_t CKnob::rangeStart()
{
    CImageSet* set = imageSet();
    if (set == nullptr) return 0;
    const SViewStateData* data = stateData();
    const CString& range = data != nullptr && !data->from.imageSetRange.isEmpty()
                               ? data->from.imageSetRange
                               : getAttrString("image-set-range");
    return set->getRangeStart(range);
}

// Appends one image layer to the frame's list. An image or layer index out of bounds is skipped
// silently, which lets prepareDraw pass -1 for an empty range and ask for layers that a picture
// may not have. A record without a draw object is not stored, so draw can dereference each entry
// unchecked.
void CKnob::addLayer(int32_t image, int32_t layer, SPointI at, double opacity)
{
    CImageSet* set = imageSet();
    if (set == nullptr || image < 0 || image >= set->images.count()) return;
    CImage* picture = set->getImage(image);
    if (picture == nullptr || layer < 0 || layer >= picture->layers.count()) return;
    CImageLayer& source = *picture->layers[layer];
    SKnobLayer record;
    record.x = at.x;
    record.y = at.y;
    addLayerDraw(record.draw, source, qrvColorListGet(colorTable(), source.colorSlot), false, false, opacity);
    if (record.draw != nullptr) m_layers.push_back(record);
}

// Rebuilds the pointer ramp only when the followed colour has changed. m_pointerStamp holds the
// change counter of that source colour, not the one of m_pointerRamp, which qrvBuildKnobRamp
// advances by itself.
void CKnob::updatePointerRamp()
{
    CViewColorTable* table = colorTable();
    if (table == nullptr) return;
    CDynamicPaletteBase* palette = table->rootColors != nullptr ? table->rootColors->palette : table->palette;
    // Without a palette there is no colour to follow: slot 2 keeps its name.
    if (palette == nullptr) return;
    CString name;
    if (CColorSwatch* swatch = m_colorSwatch.find())
    {
        auto it = swatch->colors.find(m_colorIndex);
        if (it != swatch->colors.end()) name = it->second;
    }
    const CColor* color = palette->findColor(name, 0.0);
    if (color == nullptr || color->changeCounter == m_pointerStamp) return;
    // White is the fallback for a colour without a table; otherwise the last of its 256 four-byte
    // entries supplies the channels.
    double r = 1.0, g = 1.0, b = 1.0;
    if (const uint8_t* entries = color->table())
    {
        r = entries[255 * 4 + 0] / 255.0;
        g = entries[255 * 4 + 1] / 255.0;
        b = entries[255 * 4 + 2] / 255.0;
    }
    qrvBuildKnobRamp(m_pointerRamp, r, g, b);
    m_pointerStamp = color->changeCounter;
    table->setRawColor(2, &m_pointerRamp);
}

// Builds the layer list from back to front, since draw paints in list order. The ramp comes first
// because addLayer looks up the slot colours while the list is being filled.
bool CKnob::prepareDraw()
{
    if (m_usePointerColor != 0) updatePointerRamp();
    m_layers.clear();
    const double v = m_value;
    // m_value starts at -1, so until a value arrives kinds 1 and 4 show their first frame.
    const double clamped = clamp01(v);
    switch (m_imageKind)
    {
    case 1:
    {
        CImageSet* set = imageSet();
        const int32_t start = rangeStart();
        // Image 200 is an absolute index, not offset by the range start. It goes beneath the strip
        // and is used only if the set holds more than 200 images.
        if (set != nullptr && set->images.count() > 200) addLayer(200, 0, m_imagePos, 1.0);
        const int32_t frame = frameIndex(kRangeBase, clamped);
        if (frame >= 0)
        {
            addLayer(start + frame, 0, m_imagePos, 1.0);
            addLayer(start + frame, 1, m_imagePos, 1.0);
        }
        // Layer 2 is taken from the range's first image whatever the value is, and lies on top of
        // the moving frame.
        addLayer(start, 2, m_imagePos, 1.0);
        break;
    }
    case 2:
    {
        const int32_t start = rangeStart();
        // The unclamped value in degrees of the 270 degree turn; the fractions made from it below
        // are clamped instead.
        const int32_t deg = roundNearestInt(v * 270.0);
        // Kind 2 adds the start of the current range to each index. The -1 of an empty range must
        // pass through unchanged, or it would become start - 1 and draw an unrelated image.
        auto frame = [&](ERange which, double f) -> int32_t
        {
            const int32_t i = frameIndex(which, f);
            return i < 0 ? -1 : start + i;
        };
        addLayer(frame(kRangeHairlines, 0.0), 0, m_imagePos, 1.0);
        // handleViewAreaUpdate leaves (0, 0) when there is no zero line to show.
        if (m_zeroHairlinePos.x != 0 || m_zeroHairlinePos.y != 0)
            addLayer(frame(kRangeHairlineZero, 0.0), 0, m_zeroHairlinePos, 1.0);
        addLayer(start, 0, m_imagePos, 1.0);
        if (m_glowLevel != 0.0)
        {
            // The fade level is multiplied by the opacity of the glow colour in slot 4, so a
            // translucent colour stays translucent at full hover.
            const CColor* glow = qrvColorListGet(colorTable(), 4);
            const double opacity = m_glowLevel * (glow != nullptr ? glow->opacity : 1.0);
            addLayer(frame(kRangeColorHover, 0.0), 0, m_imagePos, opacity);
        }
        // The base pictures repeat every 10 degrees. A value of 0.51 gives 138 degrees, (138 + 45)
        // % 10 = 3 and the fraction 3 / 9. For a value of -1 the remainder is negative and clamps
        // to the first picture.
        addLayer(frame(kRangeBase, clamp01(double((deg + 45) % 10) / 9.0)), 0, m_imagePos, 1.0);
        addLayer(frame(kRangeLED, clamp01(double(deg) / 270.0)), 0, m_imagePos, 1.0);
        addLayer(frame(kRangeColor, 0.0), 0, m_imagePos, 1.0);
        addLayer(frame(kRangeIndicator, clamp01(double(deg) / 270.0)), 0, m_imagePos, 1.0);
        break;
    }
    case 4:
    {
        const SKnobRange pointer = m_ranges[kRangeKnobPointer];
        const SKnobRange teeth = m_ranges[kRangeKnobTeeth];
        // Kind 4 uses its range indices directly, without rangeStart. The static pictures ignore
        // the value and take the first image of their range.
        addLayer(m_ranges[kRangeKnobStatic].last >= m_ranges[kRangeKnobStatic].first
                     ? m_ranges[kRangeKnobStatic].first
                     : -1,
                 0, m_imagePos, 1.0);
        // An empty range {0, -1} gives a count of 0, which the test below keeps out of the modulo.
        const int32_t teethCount = teeth.last - teeth.first + 1;
        // Clamped like the pointer, so no teeth frame stands for a value not known yet.
        if (teethCount > 0 && pointer.last >= pointer.first)
        {
            // The teeth follow the pointer's step and repeat after teethCount images. With pointer
            // frames 0..127, 8 teeth images and a value of 0.3, n is 38 and 38 % 8 picks the teeth
            // image at offset 6.
            const int32_t n = roundNearestInt(double(pointer.last - pointer.first) * clamped);
            addLayer(teeth.first + n % teethCount, 0, m_imagePos, 1.0);
        }
        addLayer(frameIndex(kRangeKnobPointer, clamped), 0, m_imagePos, 1.0);
        addLayer(m_ranges[kRangeKnobStaticColor].last >= m_ranges[kRangeKnobStaticColor].first
                     ? m_ranges[kRangeKnobStaticColor].first
                     : -1,
                 0, m_imagePos, 1.0);
        addLayer(frameIndex(kRangeKnobLight, clamped), 0, m_imagePos, 1.0);
        break;
    }
    default:
        break;
    }
    return true;
}

// Only replays the list made by prepareDraw, moved from view coordinates to the sector's origin.
// Render workers run it, so it must not change any member.
void CKnob::draw(SSectorDrawContext& context)
{
    if (context.target == nullptr) return;
    for (const SKnobLayer& layer : m_layers)
        context.target->drawLayer(*layer.draw, layer.x - context.originX, layer.y - context.originY,
                                  context.clip);
}

} // namespace qrv
