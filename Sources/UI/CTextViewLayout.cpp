// The text view's compact size, scroll state, scrolling a paragraph into sight, leaving its tab group
// and the layout dump of its wrapper.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Core/MathHelpers.h"
#include "Other/CFont.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Resources/CFontObject.h"

namespace qrv
{

namespace
{

// Both names go to qrvMakeError together with an explicit number. The second is used by
// onTextChanged, the first by the other methods here.
const char* const kTextViewLayoutSource = "Sources/UI/CTextView";
const char* const kTextLayoutHeader = "Sources/UI/CTextView.h";

/// The scroll bar below a scrollable view, or null.
CView* findScroller(CView& view)
{
    // The bar is looked up by a relative name, and an object there that is not a view also gives
    // null.
    if (!view.scrollable()) return nullptr;
    return dynamic_cast<CView*>(view.findObject(CString(".scroller-v.bar")));
}

/// The visible ratio of an axis: viewport over content, 1 for content of at most one pixel, and 1
/// once nearly everything shows.
double visibleRatio(double visible, double content) noexcept
{
    // The first test avoids dividing by an empty content. A viewport of 100 over 200 gives 0.5,
    // while 199 over 200 gives 0.995, which the last line turns into 1 so that a sliver does not
    // count as scrollable.
    double ratio = content <= 1.0 ? 1.0 : visible / content;
    ratio = std::clamp(ratio, 0.0, 1.0);
    return ratio > 0.99 ? 1.0 : ratio;
}

// Two decimals, rounded half away from zero: 1.236 becomes 124 hundredths and prints as "1.24".
CString fixed(double v)
{
    return qrvFormatFixed(int64_t(roundHalfAway(v * 100.0)), 2);
}

void addLine(CStringList& lines, const CString& text)
{
    qrvStringListAdd(lines, text);
}

// Leaves the bracket open for the caller to close: "Paragraph[" with 3 gives "Paragraph[3".
CString indexed(const char* prefix, int32_t i)
{
    return qrvStringConcat(CString(prefix), qrvStringFromInt(i));
}

} // namespace

// A scrollable area loses the part held in kScrH; any other uses its whole rectangle. Without an
// area the result is 0, which updateScrollState takes as not laid out yet.
double CTextView::visibleTextHeight() const
{
    const CViewArea* area = viewArea();
    if (area == nullptr) return 0.0;
    return area->isScrollable() ? area->var(CViewArea::kH) - area->var(CViewArea::kScrH)
                                : area->totalRect().height;
}

double CTextView::visibleTextWidth() const
{
    const CViewArea* area = viewArea();
    if (area == nullptr) return 0.0;
    return area->isScrollable() ? area->var(CViewArea::kW) - area->var(CViewArea::kScrW)
                                : area->totalRect().width;
}

// Gives the window position of the text's top left corner, moved back by the scrolled distance.
// Without an area both values are 0.
void CTextView::getTextOrigin(double& x, double& y) const
{
    x = 0.0;
    y = 0.0;
    const CViewArea* area = viewArea();
    if (area == nullptr) return;
    x = area->totalRect().x;
    y = area->totalRect().y;
    if (!area->isScrollable()) return;
    // The text moves as the area's scrolled content does: offset times the content size.
    const double ratioX = std::max(area->var(CViewArea::kRatioX), 1e-6);
    // The lower limit keeps the division below defined when a ratio is still zero. With 100
    // visible, a ratio of 0.5 and an offset of 0.25, the content is 200 high and the text moves up
    // by 50.
    const double ratioY = std::max(area->var(CViewArea::kRatioY), 1e-6);
    x -= area->var(CViewArea::kOffX) * visibleTextWidth() / ratioX;
    y -= area->var(CViewArea::kOffY) * visibleTextHeight() / ratioY;
}

// Publishes the measured text size as attributes, then refreshes what depends on it: scroll state
// first, then the caret, then a pending scroll to a paragraph.
CError* CTextView::updateCompactSize()
{
    if (textWrapper == nullptr) return nullptr;
    double width = 0.0;
    double height = 0.0;
    textWrapper->measure(width, height);
    // A scale of zero or less is replaced by 1, so the divisions below stay valid.
    const double scale = windowScale() > 0.0 ? windowScale() : 1.0;
    // Wrapped text takes its width from the layout, so publishing a measured width would feed the
    // result back into its own input. Editable text gets two extra pixels.
    if (!isTextWrapped)
    {
        if (textWrapper->isReadOnly == 0) width += 2.0;
        if (CError* e = setAttrDouble(CString("compact-width"), width / scale, true))
            return qrvMakeError(e, kTextViewLayoutSource, 1834, getFullName(), qrvEmptyString);
    }
    // Rounding up comes before the division, so the height covers whole window pixels: 40.2 at
    // scale 2 gives 41 / 2 = 20.5.
    if (CError* e = setAttrDouble(CString("compact-height"), std::ceil(height) / scale, true))
        return qrvMakeError(e, kTextViewLayoutSource, 1838, getFullName(), qrvEmptyString);
    if (CError* e = updateScrollState())
        return qrvMakeError(e, kTextViewLayoutSource, 1840, getFullName(), qrvEmptyString);
    textWrapper->refreshCaret();
    // Until the deadline passes, each size change scrolls to the target paragraph again, since
    // earlier positions may have moved. The argument 1.0 leaves a paragraph at the very top alone.
    if (selectionScrollDeadline > getAnimationTime())
    {
        if (CError* e = scrollToParagraph(1.0))
            return qrvMakeError(e, kTextViewLayoutSource, 1846, getFullName(), qrvEmptyString);
    }
    return nullptr;
}

// Works out how much of the text shows on each axis and keeps the offsets within it. Offsets and
// ratios are fractions of the content size, not pixels.
CError* CTextView::updateScrollState()
{
    if (textWrapper == nullptr || !scrollable()) return nullptr;
    const double visibleHeight = visibleTextHeight();
    // Below one pixel the area has no usable size yet; going on would spoil the stored offset and
    // divide by almost nothing in the step size.
    if (visibleHeight < 1.0) return nullptr;
    CTextWrapper& w = *textWrapper;
    w.updateLayout();
    const double contentWidth = roundHalfAway(w.textWidth + w.innerBorderLeft + w.innerBorderRight);
    const double contentHeight = roundHalfAway(w.textHeight + w.innerBorderTop + w.innerBorderBottom);

    const double ratioX = visibleRatio(visibleTextWidth(), contentWidth);
    // The largest offset is what remains outside the viewport. With a ratio of 0.4, an offset of
    // 0.7 is pulled back to 0.6; when everything fits, the limit is 0. The offset is corrected
    // before the new ratio is published.
    if (getAttrDouble("offset-x") > 1.0 - ratioX)
    {
        if (CError* e = setAttrDouble(CString("offset-x"), 1.0 - ratioX, true))
            return qrvMakeError(e, kTextViewLayoutSource, 2399, getFullName(), qrvEmptyString);
    }
    if (CError* e = setAttrDouble(CString("ratio-x"), ratioX, true))
        return qrvMakeError(e, kTextViewLayoutSource, 2402, getFullName(), qrvEmptyString);

    const double ratioY = visibleRatio(visibleHeight, contentHeight);
    if (getAttrDouble("offset-y") > 1.0 - ratioY)
    {
        if (CError* e = setAttrDouble(CString("offset-y"), 1.0 - ratioY, true))
            return qrvMakeError(e, kTextViewLayoutSource, 2418, getFullName(), qrvEmptyString);
    }
    if (CError* e = setAttrDouble(CString("ratio-y"), ratioY, true))
        return qrvMakeError(e, kTextViewLayoutSource, 2421, getFullName(), qrvEmptyString);

    if (CView* bar = findScroller(*this))
    {
        const double scale = windowScale() > 0.0 ? windowScale() : 1.0;
        // One step is one line as a fraction of the viewport. A modifier of 3 at scale 1 rounds to
        // 2 * 2 = 4, an ascent plus descent of 14.2 rounds up to 15, and 19 over a height of 190
        // gives 0.1.
        const double step = (2.0 * roundHalfAway(w.lineHeightModifier * 0.5 * scale) +
                             std::ceil(w.fontAscent + w.fontDescent)) /
                            visibleHeight;
        if (CError* e = bar->setAttrDouble(CString("scroll-step-size"), step, true))
            return qrvMakeError(e, kTextViewLayoutSource, 2434, getFullName(), qrvEmptyString);
    }
    if (CError* e = updateScroller())
        return qrvMakeError(e, kTextViewLayoutSource, 2437, getFullName(), qrvEmptyString);
    return nullptr;
}

// Centres the target paragraph in the viewport as far as the ends of the text allow. Any non-zero
// argument skips paragraphs starting within the first pixel. A negative target means there is
// nothing to scroll to.
CError* CTextView::scrollToParagraph(double onlyBelowTop)
{
    if (textWrapper == nullptr || scrollTargetParagraph < 0) return nullptr;
    const CViewArea* area = viewArea();
    if (area == nullptr || area->totalRect().height < 1.0) return nullptr;
    CTextWrapper& w = *textWrapper;
    w.updateLayout();
    const double ratio = area->isScrollable() ? area->var(CViewArea::kRatioY) : 1.0;
    double offset = 0.0;
    // A target past the last paragraph means the end of the text, so the offset goes to its
    // maximum.
    if (scrollTargetParagraph >= w.paragraphCount())
    {
        offset = 1.0 - ratio;
        if (CError* e = setAttrDouble(CString("offset-y"), offset, true))
            return qrvMakeError(e, kTextViewLayoutSource, 1868, getFullName(), qrvEmptyString);
        if (CError* e = updateScroller())
            return qrvMakeError(e, kTextViewLayoutSource, 1869, getFullName(), qrvEmptyString);
        return nullptr;
    }
    const STextParagraph& p = w.paragraphAt(scrollTargetParagraph);
    if (onlyBelowTop != 0.0 && p.top <= 1.0) return nullptr;
    const STextParagraph& next = w.paragraphAt(scrollTargetParagraph + 1);
    // The next paragraph's top marks the end of this one. When that top is below 1 it cannot serve
    // as an end, and the paragraph's own top is used instead.
    const double bottom = next.top >= 1.0 ? next.top : p.top;
    // An empty text has no height to divide by: it stays at the top.
    if (w.textHeight > 0.0) offset = ((p.top + bottom) * 0.5 - visibleTextHeight() * 0.5) / w.textHeight;
    // For tops of 300 and 340, 200 visible and a text height of 1000, the offset is (320 - 100) /
    // 1000 = 0.22. Paragraphs near either end would fall outside the range and are held at 0 or 1
    // - ratio.
    offset = std::clamp(offset, 0.0, std::max(0.0, 1.0 - ratio));
    if (CError* e = setAttrDouble(CString("offset-y"), offset, true))
        return qrvMakeError(e, kTextViewLayoutSource, 1901, getFullName(), qrvEmptyString);
    if (CError* e = updateScroller())
        return qrvMakeError(e, kTextViewLayoutSource, 1903, getFullName(), qrvEmptyString);
    return nullptr;
}

// Takes the view out of its tab group so that tabToNext no longer meets its name. This has to
// happen before the base call, while the root view and the full name can still be reached.
void CTextView::detachFromParent()
{
    if (!tabGroup.isEmpty() && rootView() != nullptr)
    {
        if (CValueList* list =
                dynamic_cast<CValueList*>(static_cast<CObject*>(rootView())->findObject(tabGroup)))
        {
            CStringList items;
            bool removed = false;
            const CString& self = getFullName();
            for (const CString* item : list->values())
            {
                // Only the first matching entry is dropped; the others are kept in order, so the
                // Tab sequence of the remaining views does not change.
                if (!removed && *item == self)
                    removed = true;
                else
                    qrvStringListAdd(items, *item);
            }
            // Leaving the group must not stop the detach.
            if (removed) (void)list->setValues(items);
        }
    }
    CView::detachFromParent();
}

// Posts the event and changes nothing itself, so callers update the wrapper first. onBlur skips it
// for a cancelled edit.
CError* CTextView::onTextChanged()
{
    if (CError* e = postEvent(CString("text-changed"), false))
        return qrvMakeError(e, kTextLayoutHeader, 709, getFullName(), qrvEmptyString);
    return nullptr;
}

// Writes the layout as text lines, from font figures down to single glyphs. Without a regular font
// it adds nothing, and the layout is refreshed before any position is read.
void CTextWrapper::printLayout(CStringList& lines)
{
    CFont* regular = fonts[kFontStyleRegular];
    if (regular == nullptr) return;
    updateLayout();
    const double scale = windowScale();
    addLine(lines, qrvStringConcat(CString("FontAscent "), fixed(regular->ascent * scale * 0.9998)));
    addLine(lines, qrvStringConcat(CString("FontDescent "), fixed(regular->descent * scale)));
    addLine(lines, qrvStringConcat(CString("FontHeight "), fixed(regular->riseHeight * scale)));
    // Half the modifier is scaled and rounded, then doubled, which keeps the result even: 5 at
    // scale 1.5 gives 3.75, rounded to 4, so 8. The unscaled value and the scale follow in
    // brackets for comparison.
    CString modifier = qrvStringConcat(CString("LineHeightModifier "),
                                       fixed(2.0 * roundHalfAway(lineHeightModifier * 0.5 * scale)));
    qrvStringAppend(modifier, CString(" (original "));
    qrvStringAppend(modifier, fixed(lineHeightModifier));
    qrvStringAppend(modifier, CString(", winscale "));
    qrvStringAppend(modifier, fixed(scale));
    qrvStringAppend(modifier, CString(")"));
    addLine(lines, modifier);
    CString size = qrvStringConcat(CString("TextSize "), fixed(textWidth));
    qrvStringAppend(size, CString(" x "));
    qrvStringAppend(size, fixed(textHeight));
    addLine(lines, size);
    addLine(lines, qrvStringConcat(CString("AvailableHeight "), fixed(viewHeight)));
    // Text that is not top aligned is centred: a view of 100 with 40 of text gives 30. Text taller
    // than the view gives a negative offset.
    addLine(lines, qrvStringConcat(CString("AlignOffsetY "),
                                   fixed(isTopAligned == 0 ? (viewHeight - textHeight) * 0.5 : 0.0)));
    // Each level extends the name of the one above it, so every line can be read alone, for
    // example "Paragraph[0].Line[1].Char[2].ShiftY 0.00".
    for (int32_t i = 0; i < paragraphs.count(); ++i)
    {
        const STextParagraph& p = *paragraphs[i];
        const CString para = qrvStringConcat(indexed("Paragraph[", i), CString("]"));
        addLine(lines, qrvStringConcat(qrvStringConcat(para, CString(".StartY ")), fixed(p.top)));
        for (int32_t j = 0; j < p.lines.count(); ++j)
        {
            const STextLine& line = *p.lines[j];
            const CString ln = qrvStringConcat(para, qrvStringConcat(indexed(".Line[", j), CString("]")));
            addLine(lines, qrvStringConcat(qrvStringConcat(ln, CString(".StartY ")), fixed(line.y)));
            addLine(lines, qrvStringConcat(qrvStringConcat(ln, CString(".Height ")), fixed(line.height)));
            for (int32_t k = 0; k < line.glyphs.count(); ++k)
            {
                const CString ch = qrvStringConcat(ln, qrvStringConcat(indexed(".Char[", k), CString("]")));
                addLine(lines, qrvStringConcat(qrvStringConcat(ch, CString(".ShiftY ")),
                                               fixed(line.glyphs[k].shiftY)));
            }
        }
    }
}

} // namespace qrv
