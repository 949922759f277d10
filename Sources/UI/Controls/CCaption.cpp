/*
 * Measures, places and draws one line of text in which bracketed tags stand for images. Attribute
 * handlers and view-area updates write into the embedded layout record and re-measure it when the
 * font, text or scale changes. Before drawing, the record is turned into a flat list of placed
 * glyph layers, shadow passes first, and drawing merely replays that list. Measuring and placing
 * must round advances in the same way, because alignment relies on the stored text size matching
 * where the glyphs really end.
 */
#include "UI/Controls/CCaption.h"

#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/MathHelpers.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace qrv
{

namespace
{

const char* const kCaptionSource = "Sources/UI/Controls/CCaption";

// Prints the whole caption, not just the bad tag. A broken tag is reported on each measuring and
// placing pass that meets it.
void logBroken(const CString& text)
{
    qrvLogf("Errors in caption: %s", qrvStringToUtf8(text).c_str());
}

// Adapts a member handler to the plain function pointer the class record stores. The cast is
// unchecked, so these thunks may only be registered for CCaption and classes derived from it.
template <CError* (CCaption::*Handler)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CCaption*>(object)->*Handler)(value))
        return qrvMakeError(error, CString("Sources/UI/Controls/CCaption.h"), 0, object->getFullName(),
                            qrvEmptyString);
    return nullptr;
}

} // namespace

// ---- Layout record --------------------------------------------------------------------------------

CFont* CCaptionLayout::regularFace() const
{
    // The override wins even when a font is set.
    if (faceOverride != nullptr) return faceOverride;
    return font != nullptr ? font->getFace(kFontStyleRegular) : nullptr;
}

// Leaves position on the last character it consumed, so the caller's own increment moves on to the
// next one. A non-empty colorName on return tells the caller that the layer came from a
// well-formed image tag.
const CImageLayer* CCaptionLayout::layoutLine(CFont* face, int32_t& position, CString& colorName)
{
    colorName = CString();
    const uint32_t c = text.charAt(position);
    if (c != '[')
    {
        // The character code indexes the face's images directly. A code past the table, or one
        // without a layer, falls back to entry 164, provided the table is long enough to have it.
        CImage* image = c < uint32_t(face->images.count()) ? face->images[int32_t(c)] : nullptr;
        if (qrvFirstLayer(image) == nullptr && face->images.count() >= 165) image = face->images[164];
        return qrvFirstLayer(image);
    }
    const int32_t start = position;
    // In "[IMG=Icons#gear:Accent]" the set starts at 5, '#' is at 10, ':' at 15 and ']' at 22.
    // That yields set "Icons", item "gear" and colour "Accent", and position becomes 22.
    if (qrvStringFind(text, CString("IMG="), start + 1) == start + 1)
    {
        const int32_t hash = qrvStringFind(text, CString("#"), start + 5);
        const int32_t close = hash >= 0 ? qrvStringFind(text, CString("]"), hash + 1) : -1;
        if (hash >= 0 && close >= 0)
        {
            const int32_t colon = qrvStringFind(text, CString(":"), hash + 1);
            // The search may run past the tag and find a colon in later text, so only one before
            // the closing bracket counts.
            const bool hasColon = colon >= 0 && colon < close;
            const CString set = qrvStringMid(text, start + 5, hash - start - 5);
            const CString item = qrvStringMid(text, hash + 1, (hasColon ? colon : close) - hash - 1);
            // Without a colour part the name becomes "Text", which addGlyphLayers maps to the
            // caption's own text colour.
            colorName = hasColon ? qrvStringMid(text, colon + 1, close - colon - 1) : CString("Text");
            position = close;
            CImage* image =
                imageLookup != nullptr ? imageLookup(set, item) : CImageSetObject::findImage(set, item, true);
            return qrvFirstLayer(image);
        }
    }
    logBroken(text);
    const int32_t close = qrvStringFind(text, CString("]"), start + 1);
    // A malformed tag is skipped as a whole: up to its closing bracket, or to the end of the text
    // if there is none.
    position = close >= 0 ? close : text.length() - 1;
    colorName = CString();
    return nullptr;
}

void CCaptionLayout::measure(double& width, double& height, bool precise)
{
    width = 0.0;
    height = 0.0;
    CFont* face = regularFace();
    if (face == nullptr || text.isEmpty()) return;
    const double s = windowScale;
    // The line height comes from the face, so it is the same for any characters; only an image can
    // raise it further down.
    height = (face->ascent + face->descent) * s;
    const int32_t last = text.length() - 1;
    for (int32_t pos = 0; pos <= last; ++pos)
    {
        const bool isImage = text.charAt(pos) == '[';
        const CImageLayer* layer = nullptr;
        CString colorName;
        if (isImage)
            layer = layoutLine(face, pos, colorName);
        else
        {
            // The glyph lookup of layoutLine, without its tag handling.
            const uint32_t c = text.charAt(pos);
            CImage* image = c < uint32_t(face->images.count()) ? face->images[int32_t(c)] : nullptr;
            if (qrvFirstLayer(image) == nullptr && face->images.count() >= 165) image = face->images[164];
            layer = qrvFirstLayer(image);
        }
        if (layer == nullptr) continue;
        // Images count with their full box, extra size included, and are rounded to whole pixels.
        // An image taller than the line raises the caption's height.
        if (isImage && !colorName.isEmpty())
        {
            width += roundHalfAway((layer->width + layer->boxExtraWidth) * s / qrvLayerScale(*layer));
            height = std::max(height, (layer->height + layer->boxExtraHeight) * s / qrvLayerScale(*layer));
        }
        else
        {
            // Every advance but the last is floored, the last is rounded. Two glyphs of advance 7
            // at scale 1.5 with layer scale 1 give 10 + 11 = 21; with precise set the last keeps
            // its thousandths and the result is 20.5.
            const double advance = s * layer->advance / qrvLayerScale(*layer);
            if (pos == last)
                width += precise ? roundHalfAway(advance * 1000.0) / 1000.0 : roundHalfAway(advance);
            else
                width += std::floor(advance);
        }
    }
}

void CCaptionLayout::addGlyphLayers(CFont* face, const CColor* ramp, double dx, double dy)
{
    double x0 = areaX;
    if (alignH == 1)
        x0 += areaWidth - textWidth - rightSideGap * windowScale - rightBorder;
    else if (alignH == 0)
        x0 += std::max(0.0, (areaWidth - textWidth) * 0.5);
    double y0 = areaY;
    if (alignV == 1)
        y0 += areaHeight - textHeight;
    else if (alignV == 0)
        y0 += (areaHeight - textHeight) * 0.5;
    // Ascent and descent are scaled once here and used for the baseline of the whole line.
    const double a = face->ascent * windowScale;
    const double d = face->descent * windowScale;
    // The face's own box is centred within the text height, which matters when an image has made
    // the line taller. With textHeight 30, ascent 12 and descent 4 the baseline lies 12 + 7 = 19
    // below the top.
    const int32_t baseline = snapPixel(y0 + dy + a + (textHeight - a - d) * 0.5);
    double pen = x0 + dx;
    const int32_t last = text.length() - 1;
    for (int32_t pos = 0; pos <= last; ++pos)
    {
        CString colorName;
        const bool isImage = text.charAt(pos) == '[';
        const CImageLayer* layer = layoutLine(face, pos, colorName);
        if (layer == nullptr) continue;
        SCaptionGlyphDraw entry;
        entry.x = snapPixel(pen);
        double advance;
        if (isImage && !colorName.isEmpty())
        {
            const double height =
                (layer->height + layer->boxExtraHeight) * windowScale / qrvLayerScale(*layer);
            // Images are centred on the area's height rather than set on the baseline, so the
            // vertical alignment does not move them.
            entry.y = snapPixel(areaY + areaHeight * 0.5 - height * 0.5);
            advance =
                roundHalfAway((layer->width + layer->boxExtraWidth) * windowScale / qrvLayerScale(*layer));
        }
        else
        {
            entry.y = baseline;
            const double raw = windowScale * layer->advance / qrvLayerScale(*layer);
            // Same rounding as the imprecise measure, so the pen stops where textWidth says it
            // does; change both together or right-aligned and centred text will drift.
            advance = pos == last ? roundHalfAway(raw) : std::floor(raw);
        }
        // A given ramp tints everything, images too, which is how the shadow passes work.
        // Otherwise a tag's colour name is looked up in the palette, and characters and "Text"
        // images use the text slot of the colour table.
        const CColor* color = ramp;
        if (color == nullptr && owner != nullptr)
        {
            if (!colorName.isEmpty() && !(colorName == "Text"))
            {
                CDynamicPaletteBase* palette =
                    dynamic_cast<CDynamicPaletteBase*>(owner->findObject(CString("ui.palette")));
                color = palette != nullptr ? palette->findColor(colorName, 0.0) : nullptr;
            }
            else if (owner->colorTable() != nullptr)
                color = owner->colorTable()->getColor(textColorIndex);
        }
        // Characters of a disabled caption take the text's disabled colour, so they stay readable on
        // a disabled frame; images take the frame's.
        if (owner != nullptr)
            owner->addLayerDraw(entry.layer, const_cast<CImageLayer&>(*layer), color, !isImage, false, 1.0);
        // Without an owner no layer draw is made; the entry keeps a null layer and draw passes
        // over it.
        glyphDraws.add(entry);
        pen += advance;
    }
}

bool CCaptionLayout::prepareDraw()
{
    CFont* face = regularFace();
    if (face == nullptr) return false;
    // The list is rebuilt from nothing, since every pass below appends to it. For an empty text it
    // stays empty, so the previous glyphs are no longer drawn.
    glyphDraws.clear();
    if (text.isEmpty()) return true;
    if (shadowColorIndex >= 0)
    {
        const CColor* shadow = owner != nullptr && owner->colorTable() != nullptr
                                   ? owner->colorTable()->getColor(shadowColorIndex)
                                   : nullptr;
        // Four passes shifted by one pixel form an outline around the glyphs.
        const double offsets[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
        for (const auto& o : offsets)
            addGlyphLayers(face, shadow, o[0], o[1]);
        // The drop part is a run of diagonal copies reaching 0.75 of the window scale: at scale 2
        // there are two, shifted by 0.75 and 1.5. A scale that rounds to 0 makes none.
        const int32_t n = int32_t(roundHalfAway(windowScale));
        for (int32_t i = 1; i <= n; ++i)
        {
            const double s = windowScale * 0.75 * i / n;
            addGlyphLayers(face, shadow, s, s);
        }
    }
    // The text itself goes in last, so it is drawn over its shadow.
    addGlyphLayers(face, nullptr, 0.0, 0.0);
    return true;
}

void CCaptionLayout::draw(SSectorDrawContext& context)
{
    if (context.target == nullptr) return;
    for (const SCaptionGlyphDraw& entry : glyphDraws)
    {
        if (entry.layer == nullptr) continue;
        // Glyph positions are in the same space as the context's origin, so a glyph at x 130 in a
        // sector starting at 128 is drawn at 2.
        context.target->drawLayer(*entry.layer, entry.x - context.originX, entry.y - context.originY,
                                  context.clip);
    }
}

// ---- Caption view ---------------------------------------------------------------------------------

CCaption::CCaption() = default;
CCaption::~CCaption() = default;

CObject* CCaption::create()
{
    return qrvCreateView<CCaption>();
}

void CCaption::classSetup(CClassRecord* record)
{
    // The base class registers first, so the entries below win where both use the same name.
    CView::classSetup(record);
    *qrvClassAttrMapGet(record->attrHandlers, CString("font-name")) = attrThunk<&CCaption::attrFontName>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("text-alignment")) =
        attrThunk<&CCaption::attrTextAlignment>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("text-alignment-v")) =
        attrThunk<&CCaption::attrTextAlignmentV>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("text-color")) = attrThunk<&CCaption::attrTextColor>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("title")) = attrThunk<&CCaption::attrTitle>;
}

CError* CCaption::init()
{
    if (CError* error = CView::init())
        return qrvMakeError(error, kCaptionSource, 11, getFullName(), qrvEmptyString);
    // The record needs its owner for colours, the palette lookup and making layer draws.
    layout.owner = this;
    layout.rightSideGap = getAttrDouble("right-side-gap");
    return nullptr;
}

CError* CCaption::initChilds()
{
    if (CError* error = CView::initChilds())
        return qrvMakeError(error, kCaptionSource, 23, getFullName(), qrvEmptyString);
    const CString width = getAttrString("width");
    // A fixed width is copied to "compact-width"; for "compact" that attribute is filled by
    // updateCompactSize instead. Height works the same way.
    if (!(width == "compact"))
    {
        if (CError* error = setAttributeText(CString("compact-width"), width, true))
            return qrvMakeError(error, kCaptionSource, 30, getFullName(), qrvEmptyString);
    }
    const CString height = getAttrString("height");
    if (!(height == "compact"))
    {
        if (CError* error = setAttributeText(CString("compact-height"), height, true))
            return qrvMakeError(error, kCaptionSource, 35, getFullName(), qrvEmptyString);
    }
    if (colorTable() != nullptr)
    {
        colorTable()->setSlotName(0, getAttrString("text-color"));
        layout.textColorIndex = 0;
        const CString shadow = getAttrString("shadow-color");
        // Without a shadow colour the index stays -1, and prepareDraw then skips all shadow
        // passes.
        if (!shadow.isEmpty())
        {
            colorTable()->setSlotName(1, shadow);
            layout.shadowColorIndex = 1;
        }
    }
    return nullptr;
}

CError* CCaption::attrFontName(CAttrValue& value)
{
    const CString name = qrvAttrGetString(value);
    if (name.isEmpty())
        return qrvMakeError(nullptr, kCaptionSource, 71, getFullName(),
                            "@qrvstr_CCaption_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    // The cast gives null for an object of another type as well as for an unknown name; both are
    // reported and the old font stays.
    CFontObject* font = dynamic_cast<CFontObject*>(findObject(name));
    if (font == nullptr)
        return qrvMakeError(nullptr, kCaptionSource, 80, getFullName(),
                            "@qrvstr_CCaption_attrFontName_NoFont Font '%1' not found.", name);
    if (font == layout.font) return nullptr;
    // Stored before the size update, which measures with the new font.
    layout.font = font;
    if (CError* error = updateCompactSize())
        return qrvMakeError(error, kCaptionSource, 87, getFullName(), qrvEmptyString);
    invalidate();
    return nullptr;
}

CError* CCaption::attrTextAlignment(CAttrValue& value)
{
    const CString text = qrvAttrGetString(value);
    // Alignment codes are 1 for right, 0 for centre and -1 for anything else, unknown words
    // included.
    const int32_t align = text == "right" ? 1 : text == "center" ? 0 : -1;
    if (align != layout.alignH)
    {
        layout.alignH = align;
        invalidate();
    }
    return nullptr;
}

CError* CCaption::attrTextAlignmentV(CAttrValue& value)
{
    const CString text = qrvAttrGetString(value);
    const int32_t align = text == "bottom" ? 1 : text == "center" ? 0 : -1;
    if (align != layout.alignV)
    {
        layout.alignV = align;
        invalidate();
    }
    return nullptr;
}

CError* CCaption::attrTextColor(CAttrValue& value)
{
    if (colorTable() != nullptr) colorTable()->setSlotName(0, qrvAttrGetString(value));
    invalidate();
    return nullptr;
}

CError* CCaption::attrTitle(CAttrValue& value)
{
    const CString title = qrvAttrGetString(value);
    // Setting the same title again neither re-measures nor posts "title-changed".
    if (title == layout.text) return nullptr;
    layout.text = title;
    if (CError* error = updateCompactSize())
        return qrvMakeError(error, kCaptionSource, 151, getFullName(), qrvEmptyString);
    invalidate();
    // Posted after the size update, so a listener that reads the compact size gets the one for the
    // new title.
    if (CError* error = postEvent(CString("title-changed"), false))
        return qrvMakeError(error, kCaptionSource, 155, getFullName(), qrvEmptyString);
    return nullptr;
}

// Fills the caller's variables only; the stored size used for alignment is untouched.
void CCaption::measureText(double& width, double& height, bool precise)
{
    layout.measure(width, height, precise);
}

CError* CCaption::updateCompactSize()
{
    // The stored size is refreshed even when neither dimension is compact, because addGlyphLayers
    // aligns with it.
    layout.measure(layout.textWidth, layout.textHeight, false);
    const double scale = layout.windowScale > 0.0 ? layout.windowScale : 1.0;
    if (getAttrString("width") == "compact")
    {
        if (CError* error = setAttrValue(CString("compact-width"), layout.textWidth / scale, true))
            return qrvMakeError(error, kCaptionSource, 186, getFullName(), qrvEmptyString);
    }
    if (getAttrString("height") == "compact")
    {
        // Height is rounded up to whole pixels before it becomes logical: 31.2 px at scale 1.5
        // gives 32 / 1.5, about 21.33.
        if (CError* error =
                setAttrValue(CString("compact-height"), std::ceil(layout.textHeight) / scale, true))
            return qrvMakeError(error, kCaptionSource, 192, getFullName(), qrvEmptyString);
    }
    return nullptr;
}

CError* CCaption::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return qrvMakeError(error, kCaptionSource, 203, getFullName(), qrvEmptyString);
    if (CViewArea* area = viewArea())
    {
        layout.rightBorder = area->var(CViewArea::kIbR);
        const double scale = area->windowScale();
        // Text size is kept in device pixels, so a new window scale makes it stale and it is
        // measured again.
        if (scale != layout.windowScale)
        {
            layout.windowScale = scale;
            if (CError* error = updateCompactSize())
                return qrvMakeError(error, kCaptionSource, 209, getFullName(), qrvEmptyString);
        }
    }
    layout.areaX = total.x;
    layout.areaY = total.y;
    layout.areaWidth = total.width;
    layout.areaHeight = total.height;
    return nullptr;
}

bool CCaption::prepareDraw()
{
    return layout.prepareDraw();
}

void CCaption::draw(SSectorDrawContext& context)
{
    layout.draw(context);
}

} // namespace qrv
