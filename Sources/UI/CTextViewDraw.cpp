// The text view's frame: the prepare step picks the visible lines and glyphs and collects their
// tinted layers; the draw step fills the highlights and blits what prepare collected.
#include <algorithm>
#include <cmath>

#include "Core/MathHelpers.h"
#include "Other/CImageSet.h"
#include "Other/CImageLayer.h"
#include "UI/CDynList.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CKeptLayerDraw.h"
#include "UI/CTextView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"

namespace qrv
{

namespace
{

/// roundHalfAway for values the integer conversion holds: the same floor of v + 0.5 (the two agree
/// on non-negative sums), without the library's floor, which costs more than the glyph it places.
int64_t roundHalfAwayFast(double v) noexcept
{
    // The operand is non-negative in either branch, so the truncating cast acts as floor: 2.5
    // becomes 3 and -2.5 becomes -3.
    return v < 0.0 ? -int64_t(-v + 0.5) : int64_t(v + 0.5);
}

/// Snapped in two steps: to 1/128 of a pixel, then to a whole pixel.
int32_t snapGlyph(double v) noexcept
{
    // Written as a negated comparison so that NaN, like huge values, goes to snapPixel and never
    // reaches the integer casts below.
    if (!(std::fabs(v) < 1.0e12)) return snapPixel(v);
    // The first step absorbs small errors just below a half: 10.498 * 128 rounds to 1344, which is
    // 10.5, and ends at 11, where rounding once would give 10.
    return int32_t(roundHalfAwayFast(double(roundHalfAwayFast(v * 128.0)) / 128.0));
}

/// A slot's colour, or null when the slot is missing or names no colour.
const CColor* resolveSlot(CViewColorTable* table, int32_t slot)
{
    // An unnamed slot counts as no colour here, so getColor is asked only for slots that carry a
    // name. draw() relies on the resulting null to leave out a highlight.
    if (table == nullptr || slot < 0 || size_t(slot) >= table->slotNames.size() ||
        table->slotNames[size_t(slot)].isEmpty())
        return nullptr;
    return table->getColor(slot);
}

// A view counts as disabled when it or an ancestor is, so the walk starts at the view itself and
// ends at the root.
bool isDisabledUp(const CView* view) noexcept
{
    for (const CView* v = view; v != nullptr; v = v->parentView())
    {
        if (v->disabled()) return true;
    }
    return false;
}

} // namespace

// Works in two passes per line: one finds the range of visible glyphs and sizes the records, the
// other fills them. The counts must be settled first because the fill loop stops at the number of
// records that exist.
bool CTextView::prepareDraw()
{
    if (textWrapper == nullptr) return true;
    CTextWrapper& w = *textWrapper;
    w.updateLayout();
    double viewX = 0.0;
    double viewY = 0.0;
    getTextOrigin(viewX, viewY);

    // The stored point is in window coordinates and becomes text-relative by subtracting the
    // origin. The pair (0, 0) means nothing is waiting, so clearing both makes each stored point
    // count once.
    if (pendingHoverX != 0.0 || pendingHoverY != 0.0)
    {
        w.trackPointer(false, pendingHoverX - viewX, pendingHoverY - viewY);
        pendingHoverX = 0.0;
        pendingHoverY = 0.0;
    }

    CViewColorTable* table = colorTable();
    // Slots 0 to 2 hold the hover, selection and selected-text colours; the text's own colours
    // start at slot 3.
    hoverColor = resolveSlot(table, 0);
    selectColor = resolveSlot(table, 1);
    selectTextColor = resolveSlot(table, 2);

    const SViewAreaRect& visible = lastClip();
    // Vertical limits are text-relative because linesByY is keyed that way, while left and right
    // stay in window coordinates to match the pen, which starts from viewX.
    const double top = visible.y - viewY;
    const double bottom = top + visible.height;
    const double left = visible.x;
    const double right = visible.x + visible.width;
    // Rounded once for the whole view, so a fractional scroll moves all lines by the same whole
    // step instead of letting each line round by itself.
    const double baseY = roundHalfAway(viewY);
    const double scale = windowScale() > 0.0 ? windowScale() : 1.0;

    int32_t lineCount = 0;
    // upper_bound finds the first line starting below top, and the step back reaches the line that
    // spans it. With lines at 0, 20 and 40, top 25 and bottom 45, it lands on 40, steps back to
    // 20, and two lines are counted.
    auto first = w.linesByY.upper_bound(top);
    if (first != w.linesByY.begin()) --first;
    for (auto it = first; it != w.linesByY.end() && (it == first || it->first < bottom); ++it)
        ++lineCount;
    // Records are trimmed or added at the end rather than rebuilt, so the surviving glyph records
    // keep their kept layer draws for reuse.
    while (lineDraws.count() > lineCount)
        lineDraws.removeAt(lineDraws.count() - 1);
    while (lineDraws.count() < lineCount)
    {
        if (lineDraws.addNew() == nullptr) break;
    }

    // The list is looked up only when there is an arrow image, so a set hasSubList also guarantees
    // that subListGlyph can be dereferenced below.
    CDynList* list = subListGlyph != nullptr ? textSource.find() : nullptr;
    CDynamicPaletteBase* palette = table != nullptr ? table->palette : nullptr;
    int32_t index = 0;
    for (auto it = first; index < lineDraws.count() && it != w.linesByY.end(); ++it, ++index)
    {
        const STextLine& line = *it->second;
        const STextParagraph& p = w.paragraphAt(line.paragraphIndex);
        STextLineDraw& draw = *lineDraws[index];
        draw.y = it->first;
        draw.hasSeparator = 0;
        draw.subListLayer = nullptr;
        const double opacity = p.isDisabled != 0 ? disabledParagraphOpacity : 1.0;
        draw.hasSubList = list != nullptr && list->getSubListId(listId, line.paragraphIndex) != -1 ? 1 : 0;

        // The visible glyphs: from the first that reaches the left edge to the one crossing the right.
        int32_t firstGlyph = -1;
        int32_t glyphCount = 0;
        double pen = viewX + line.x;
        for (int32_t g = 0; g < line.glyphs.count(); ++g)
        {
            const STextGlyph& glyph = line.glyphs[g];
            if (glyph.isSeparator != 0) draw.hasSeparator = 1;
            // A separator opens the range even when it lies left of the visible area. Otherwise,
            // with a line starting at 0, advances of 10, left 25 and right 45, the range starts at
            // glyph 2 and the break after glyph 4 gives a count of 3.
            if (firstGlyph < 0 && (pen + glyph.advance >= left || glyph.isSeparator != 0)) firstGlyph = g;
            if (firstGlyph >= 0) ++glyphCount;
            pen += glyph.advance;
            if (glyph.isSpace != 0) pen += line.justifyExtra;
            if (firstGlyph >= 0 && pen >= right) break;
        }
        while (draw.glyphDraws.count() > glyphCount)
            draw.glyphDraws.removeAt(draw.glyphDraws.count() - 1);
        while (draw.glyphDraws.count() < glyphCount)
        {
            if (draw.glyphDraws.addNew() == nullptr) break;
        }

        const bool isSelectedLine = line.paragraphIndex == w.selectedParagraph && w.selectedParagraph >= 0;
        const CColor* remembered = nullptr;
        int32_t lastSlot = -1;
        const CColor* lastSlotColor = nullptr;
        double lastShiftY = 0.0;
        // This is the row for a shift of 0, matching lastShiftY, so snapping is repeated only when
        // a glyph's shift differs from the one before it.
        int32_t lastPy = snapGlyph(0.0 + line.y + baseY + line.imageShiftY);
        pen = viewX + line.x;
        int32_t slot = 0;
        // The pen restarts at the line's beginning and must advance over the skipped glyphs too,
        // with the same justification extra as the counting pass, or the visible ones would land
        // too far left.
        for (int32_t g = 0; g < line.glyphs.count() && slot < draw.glyphDraws.count(); ++g)
        {
            const STextGlyph& glyph = line.glyphs[g];
            const double x = pen;
            pen += glyph.advance;
            if (glyph.isSpace != 0) pen += line.justifyExtra;
            if (g < firstGlyph) continue;
            STextGlyphDraw& gd = *draw.glyphDraws[slot++];
            gd.x = x;
            gd.right = x + glyph.advance;
            gd.px = snapGlyph(x);
            if (glyph.shiftY != lastShiftY)
            {
                lastShiftY = glyph.shiftY;
                lastPy = snapGlyph(glyph.shiftY + line.y + baseY + line.imageShiftY);
            }
            gd.py = lastPy;
            const int32_t layers = glyph.image != nullptr ? glyph.image->layers.count() : 0;
            // Capped by the fixed size of the layers array; further layers of the image are not
            // drawn.
            gd.layerCount = std::min(layers, STextGlyphDraw::kMaxLayers);
            for (int32_t k = 0; k < gd.layerCount; ++k)
            {
                CImageLayer& layer = *glyph.image->layers[k];
                const CColor* color = nullptr;
                bool isTextSlot = false;
                // On the selected line, characters and glyphs flagged useTextColor take the
                // selection's text colour ahead of their own. Other glyphs there still go through
                // the two cases below.
                if (isSelectedLine && (glyph.isChar != 0 || glyph.useTextColor != 0))
                {
                    color = selectTextColor;
                    isTextSlot = true;
                }
                else if (glyph.colorNameIndex < 0)
                {
                    const int32_t colorSlot = 3 + int32_t(glyph.colorIndex);
                    // Runs of one colour are the rule: look the slot up once per run.
                    if (colorSlot != lastSlot)
                    {
                        lastSlot = colorSlot;
                        lastSlotColor = table != nullptr ? table->getColor(colorSlot) : nullptr;
                    }
                    color = lastSlotColor;
                    isTextSlot = colorSlot == 3;
                }
                else if (palette != nullptr)
                {
                    // A layer with its own colour slot looks up a derived name: "accent" with slot
                    // 2 becomes "accent[2]", while slot 0 uses the plain name. An index past the
                    // paragraph's names gives an empty name.
                    CString name = glyph.colorNameIndex < p.colorNames.count()
                                       ? *p.colorNames[glyph.colorNameIndex]
                                       : CString();
                    if (layer.colorSlot != 0)
                    {
                        qrvStringAppend(name, CString("["));
                        qrvStringAppend(name, qrvStringFromInt(layer.colorSlot));
                        qrvStringAppend(name, CString("]"));
                    }
                    color = palette->findColor(name, 0.0);
                }
                // Cleared first because draw() skips null entries. Only the first kKeptLayers
                // layers have a kept record; later ones, and those for which no kept draw comes
                // back, go through addLayerDraw.
                gd.layers[k] = nullptr;
                // Disabled characters take the text's disabled colour, images the first one.
                SLayerDraw* kept = k < STextGlyphDraw::kKeptLayers
                                       ? qrvKeepLayerDraw(*this, gd.kept[k], layer, color, glyph.isChar != 0,
                                                          false, opacity, windowScale())
                                       : nullptr;
                if (kept != nullptr)
                    gd.layers[k] = kept;
                else
                    addLayerDraw(gd.layers[k], layer, color, glyph.isChar != 0, false, opacity);
                // The last text colour met on the line also tints its sub-list arrow, so the arrow
                // follows the selection; without one, the hover colour is used.
                if (isTextSlot) remembered = color;
            }
        }

        if (draw.hasSubList != 0)
        {
            const double arrowW = std::trunc(subListGlyph->width * scale / qrvLayerScale(*subListGlyph));
            const double arrowH = std::trunc(subListGlyph->height * scale / qrvLayerScale(*subListGlyph));
            const CViewArea* area = viewArea();
            const double viewRight = area != nullptr ? area->totalRect().x + area->totalRect().width : 0.0;
            draw.subListX = int32_t(roundHalfAway(viewRight - arrowW));
            // Centres the arrow in the line: a height of 20 and an arrow of 8 give an offset of 6
            // from the line's top.
            draw.subListY =
                int32_t(roundHalfAway((line.height - arrowH) * 0.5 + line.y + baseY + line.imageShiftY));
            addLayerDraw(draw.subListLayer, *subListGlyph, remembered != nullptr ? remembered : hoverColor,
                         false, false, 1.0);
        }
    }
    prepareRemoveGlyph(true);
    return true;
}

void CTextView::prepareRemoveGlyph(bool withLayer)
{
    // Zeroed before the early returns, because draw() takes a width of 0 to mean that no remove
    // glyph is shown.
    for (int32_t& v : removeGlyphRect)
        v = 0;
    if (withLayer) removeGlyphLayer = nullptr;
    if (textWrapper == nullptr) return;
    CTextWrapper& w = *textWrapper;
    // The hover index may outlive a shrunken paragraph list, so it is reset before paragraphAt
    // uses it.
    if (w.hoverParagraph >= w.paragraphCount()) w.hoverParagraph = -1;
    CImageLayer* layer = qrvFirstLayer(removeGlyph);
    if (layer == nullptr || w.hoverParagraph < 0) return;
    const bool isSelected = w.hoverParagraph == w.selectedParagraph;
    const SViewRegion* r = region(isSelected ? selectedRegion : hoverRegion);
    if (r == nullptr) return;
    const double scale = windowScale() > 0.0 ? windowScale() : 1.0;
    const STextParagraph& p = w.paragraphAt(w.hoverParagraph);
    double viewX = 0.0;
    double viewY = 0.0;
    getTextOrigin(viewX, viewY);
    const double baseY = roundHalfAway(viewY);
    const int32_t width = int32_t(std::trunc(layer->width * scale / qrvLayerScale(*layer)));
    const int32_t height = int32_t(std::trunc(layer->height * scale / qrvLayerScale(*layer)));
    // Right-aligned in the highlight with a margin of 4 scaled pixels: a region from 0 to 200 at
    // scale 2 with a 16 pixel glyph gives 200 - 16 - 8 = 176.
    removeGlyphRect[0] = int32_t(std::trunc(r->own.x + r->own.w - width - 4.0 * scale));
    removeGlyphRect[1] = snapGlyph((std::trunc(p.height) - height) * 0.5 + std::trunc(p.top + baseY));
    removeGlyphRect[2] = width;
    removeGlyphRect[3] = height;
    if (withLayer)
    {
        CViewColorTable* table = colorTable();
        const CColor* color = table != nullptr ? table->getColor(isSelected ? 2 : 3) : nullptr;
        addLayerDraw(removeGlyphLayer, *layer, color, false, false, 1.0);
    }
}

void CTextView::draw(SSectorDrawContext& context)
{
    const SViewRegion* textArea = region(textRegion);
    if (textArea == nullptr || context.target == nullptr || textWrapper == nullptr) return;
    SRect clip;
    if (!qrvClipRectToSector(*textArea, context, clip)) return;
    // The copy carries the narrowed clip to the region fills and inversions, leaving the caller's
    // context unchanged.
    SSectorDrawContext clipped = context;
    clipped.clip = clip;
    const CTextWrapper& w = *textWrapper;

    // Highlights go down before the glyphs so the text stays on top. The selection needs both
    // colours resolved and no disabled ancestor; the hover fill follows and covers it where they
    // overlap.
    if (w.selectedParagraph != -1 && hoverColor != nullptr && selectColor != nullptr && !isDisabledUp(this))
        fillRegion(clipped, selectedRegion, getSlotColor(context, 1), 255);
    if (hoverColor != nullptr) fillRegion(clipped, hoverRegion, getSlotColor(context, 0), 255);

    double viewX = 0.0;
    double viewY = 0.0;
    getTextOrigin(viewX, viewY);
    const double sectorTop = context.originY - viewY;
    const double sectorBottom = sectorTop + context.sectorHeight;
    const double sectorLeft = context.originX;
    const double sectorRight = sectorLeft + context.sectorWidth;
    const double scale = windowScale() > 0.0 ? windowScale() : 1.0;
    const bool hidesUnderGlyph = removeGlyphRect[2] > 0;

    for (int32_t i = 0; i < lineDraws.count(); ++i)
    {
        // A line is passed over once its successor starts at or above the sector's top: with lines
        // at 0, 20 and 40 and a top of 20, drawing begins at the second. This and the break below
        // depend on ascending y.
        if (i + 1 < lineDraws.count() && lineDraws[i + 1]->y <= sectorTop) continue;
        const STextLineDraw& line = *lineDraws[i];
        if (line.y >= sectorBottom) break;
        for (const STextGlyphDraw* glyph : line.glyphDraws)
        {
            // In a line with a separator, glyphs ending left of the sector are still drawn.
            if (glyph->right < sectorLeft && line.hasSeparator == 0) continue;
            if (glyph->x >= sectorRight) break;
            // Leaves out text beneath and just before the remove glyph: with its left edge at 176
            // and scale 2, glyphs placed beyond 144 are skipped if their top falls strictly inside
            // its height.
            if (hidesUnderGlyph && glyph->py > removeGlyphRect[1] &&
                glyph->py < removeGlyphRect[1] + removeGlyphRect[3] &&
                glyph->px > removeGlyphRect[0] - 16.0 * scale)
                continue;
            for (int32_t k = 0; k < glyph->layerCount; ++k)
            {
                if (glyph->layers[k] != nullptr)
                    context.target->drawLayer(*glyph->layers[k], glyph->px - context.originX,
                                              glyph->py - context.originY, clip);
            }
        }
        if (line.hasSubList != 0 && line.subListLayer != nullptr)
            context.target->drawLayer(*line.subListLayer, line.subListX - context.originX,
                                      line.subListY - context.originY, clip);
    }

    // Inversion acts on pixels already in the target, so it has to follow the text it marks.
    if (hasTextSelection)
    {
        for (int32_t r : selectionRegions)
            invertRect(clipped, r);
        invertRect(clipped, caretRegion);
    }
    if (removeGlyphRect[2] >= 1 && removeGlyphLayer != nullptr)
        context.target->drawLayer(*removeGlyphLayer, removeGlyphRect[0] - context.originX,
                                  removeGlyphRect[1] - context.originY, clip);
}

} // namespace qrv
