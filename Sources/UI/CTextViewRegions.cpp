// The few selection and region operations the text display needs: the selected paragraph, paragraph
// redraws, the caret after a re-layout and the view's highlight regions.
#include "UI/CTextView.h"
#include "UI/CViewArea.h"

namespace qrv
{

namespace
{

constexpr double kMinRect = 1e-5;

bool isNonEmpty(const STextRect& r) noexcept
{
    return r.width >= kMinRect && r.height >= kMinRect;
}

} // namespace

// Layout and regions are refreshed first, so the redraw uses current positions. The rectangle
// sticks out 4 pixels on both sides: for a layout 200 wide it runs from -4 to 204. An index
// outside the list, such as -1, falls on the shared empty paragraph.
void CTextWrapper::invalidateParagraph(int32_t index)
{
    updateLayout();
    if (owner == nullptr) return;
    owner->updateRegions();
    const STextParagraph& p = paragraphAt(index);
    owner->redrawTextRect(-4.0, p.top, layoutWidth + 8.0, p.height + 1.0);
}

// A disabled paragraph cannot become the selection: the current one stays if it is enabled,
// otherwise the target is -1. The old paragraph is redrawn before the index changes and the new
// one after it, so both show the right highlight. Returns false when nothing changed.
bool CTextWrapper::changeSelectedParagraph(int32_t index)
{
    updateLayout();
    int32_t target = index;
    if (paragraphAt(index).isDisabled != 0)
        target = paragraphAt(selectedParagraph).isDisabled == 0 ? selectedParagraph : -1;
    if (isParagraphSelectable == 0 || target == selectedParagraph) return false;
    invalidateParagraph(selectedParagraph);
    selectedParagraph = target;
    invalidateParagraph(target);
    return true;
}

void CTextWrapper::refreshCaret()
{
    STextLine* line = findLineAt(caret.lineTop, false);
    if (line == nullptr || owner == nullptr) return;
    owner->redrawTextRect(caret.x, line->y, 2.0, line->height);
    // The character index is what survives a re-layout. The caret's place is worked out from it
    // again, so its line has to be looked up anew before the second redraw.
    setPositionByIndex(line->paragraphIndex, caret.charIndex, caret, true, true, false);
    if (STextLine* moved = findLineAt(caret.lineTop, false))
        owner->redrawTextRect(caret.x, moved->y, 2.0, moved->height);
}

void CTextView::redrawTextRect(double x, double y, double width, double height)
{
    invalidateRect(x, y, width, height);
}

void CTextView::updateRegions()
{
    if (textWrapper == nullptr || regionCount() <= selectionRegions[2]) return;
    CTextWrapper& w = *textWrapper;
    if (w.hoverParagraph >= w.paragraphCount()) w.hoverParagraph = -1;
    const double width = viewArea() != nullptr ? viewArea()->totalRect().width : 0.0;

    SViewAreaRect hover{};
    // A paragraph that is both hovered and selected gets an empty hover rectangle, leaving only
    // the selected region to mark it.
    if (w.hoverParagraph != w.selectedParagraph)
    {
        const STextParagraph& p = w.paragraphAt(w.hoverParagraph);
        hover = SViewAreaRect{0.0, p.top, width, p.height};
    }
    setRegionRect(hoverRegion, hover);
    const STextParagraph& selected = w.paragraphAt(w.selectedParagraph);
    setRegionRect(selectedRegion, SViewAreaRect{0.0, selected.top, width, selected.height});
    for (int32_t i = 0; i < 3; ++i)
    {
        const STextRect& r = w.selectionRects[i];
        setRegionRect(selectionRegions[i], SViewAreaRect{r.x, r.y, r.width, r.height});
    }
    STextRect caretRect;
    if (w.isCaretVisible != 0)
    {
        if (STextLine* line = w.findLineAt(w.caret.lineTop, false))
            caretRect = STextRect{w.caret.x, line->y, 2.0, line->height};
    }
    setRegionRect(caretRegion, SViewAreaRect{caretRect.x, caretRect.y, caretRect.width, caretRect.height});
    // This method only raises the flag and never lowers it; a visible caret alone is enough to
    // raise it.
    if (!hasTextSelection)
    {
        hasTextSelection = isNonEmpty(caretRect);
        for (const STextRect& r : w.selectionRects)
            hasTextSelection = hasTextSelection || isNonEmpty(r);
    }
}

} // namespace qrv
