// The pointer side of the text view: hover and selection of paragraphs, press, release, double and
// right clicks, the wheel, results and sub-list popups, the delayed edit, removal and "copy".
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/CDynList.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CommandArgs.h"

namespace qrv
{
namespace
{

double roundAway(double v)
{
    // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    return std::round(v);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Wrapper side

void CTextWrapper::selectParagraphAt(double x, double y)
{
    (void)x;
    // Only the height of the point chooses the paragraph. A point between lines, on a separator or
    // on a disabled paragraph leaves the selection as it is.
    STextLine* line = findLineAt(y, false);
    if (line == nullptr || paragraphAt(line->paragraphIndex).isDisabled != 0) return;
    changeSelectedParagraph(line->paragraphIndex);
    if (isSelectAllKept != 0)
    {
        // The flag is cleared before the last whole-text selection, so that later calls of
        // placeCaretAtPoint no longer select everything again.
        isSelectAllKept = 0;
        selectAll(true);
    }
}

void CTextWrapper::placeCaretAtPoint(bool selectWhole, double x, double y)
{
    STextLine* line = findLineAt(y, false);
    if (line == nullptr || paragraphAt(line->paragraphIndex).isDisabled != 0) return;
    // Read-only text gets no caret, but the kept whole-text selection below is renewed for it as
    // well.
    if (isReadOnly == 0)
    {
        if (selectWhole)
            selectAll(true);
        else
        {
            placeCaretAtX(line, caret, true, true, x);
            collapseSelection(true);
        }
    }
    // A whole-text selection taken at the focus outlives clicks until a paragraph is chosen.
    if (isSelectAllKept != 0) selectAll(true);
}

// ---------------------------------------------------------------------------------------------
// View side

CError* CTextView::onMouseMove(CAttrMap& arguments)
{
    // A real pointer position replaces the one that removeHoveredParagraph stored for the time
    // after a removal.
    pendingHoverX = 0.0;
    pendingHoverY = 0.0;
    const double x = argDouble(arguments, "x");
    const double y = argDouble(arguments, "y");
    if (textWrapper != nullptr)
    {
        // The list may have become shorter since the last event. An index past its end is turned
        // into "no hover" before it is compared or used.
        if (textWrapper->hoverParagraph >= textWrapper->paragraphCount()) textWrapper->hoverParagraph = -1;
        const int32_t before = textWrapper->hoverParagraph;
        const bool held = isMouseDown && argBool(arguments, "is-button-l");
        textWrapper->trackPointer(held, x, y);
        // Moving within one paragraph does not send the event; only a change of the hovered
        // paragraph does.
        if (textWrapper->hoverParagraph != before)
            if (CWindowRenderer* window = getWindowRenderer())
                if (CError* error = window->runEvent(CString("reset-auto-click")))
                    return wrapError(error, __LINE__);
    }
    // Comes after trackPointer because it redraws the paragraph that is hovered now, not the one
    // before the move.
    updateRemoveGlyphHover(x, y);
    if (CError* error = runCommand(CString("mouse-move"), &arguments)) return wrapError(error, __LINE__);
    return nullptr;
}

// Compares the pointer with the glyph's rectangle after adding the view area's origin and widening
// the rectangle by a margin that grows with the window scale. At scale 1.5 the margin is 6 pixels.
// The left and top edges belong to the hit area, the right and bottom ones do not: with rx 100, w
// 16 and a margin of 4, px may run from 96 to 119.
void CTextView::updateRemoveGlyphHover(double x, double y)
{
    // Without a glyph, text or area there is nothing to hit, so a press begun earlier is forgotten
    // as well.
    if (removeGlyph == nullptr || textWrapper == nullptr || viewArea() == nullptr)
    {
        isRemoveGlyphHovered = false;
        isRemovePressed = false;
        return;
    }
    prepareRemoveGlyph(false);
    const SViewAreaRect& total = viewArea()->totalRect();
    const double px = roundAway(x + total.x);
    const double py = roundAway(y + total.y);
    const double m = roundAway(getWindowScale() * 4.0);
    const double rx = removeGlyphRect[0], ry = removeGlyphRect[1];
    const double w = removeGlyphRect[2], h = removeGlyphRect[3];
    const bool hovered = rx - m <= px && px < rx + w + m && ry - m <= py && py < ry + h + m;
    // Redraws only when the state flips, since this runs on every pointer move.
    if (hovered != isRemoveGlyphHovered)
    {
        isRemoveGlyphHovered = hovered;
        textWrapper->invalidateParagraph(textWrapper->hoverParagraph);
    }
}

// A press on the remove glyph only notes the press and redraws; the caret, the edit box and the
// "mouse-press" command are left out, and onMouseRelease does the removal. Any other press may
// open an edit box in read-only text, then places the caret and runs the command.
CError* CTextView::onMousePress(CAttrMap& arguments)
{
    bool dbl = argBool(arguments, "is-double-click");
    const double x = argDouble(arguments, "x");
    const double y = argDouble(arguments, "y");
    updateRemoveGlyphHover(x, y);
    if (textWrapper == nullptr) return nullptr;
    if (textWrapper->hoverParagraph >= textWrapper->paragraphCount()) textWrapper->hoverParagraph = -1;
    if (dbl && (isRemoveGlyphHovered || textWrapper->isUnavailableAt(y)))
    {
        // The first press of this double click did not land on a paragraph it could act on.
        dbl = false;
        // The argument is changed along with the local flag, so that the "mouse-press" command
        // below also sees a single click.
        setArg(arguments, "is-double-click", CAttrValue::ofInt(0));
    }
    isMouseDown = true;
    if (isRemoveGlyphHovered)
    {
        isRemovePressed = true;
        textWrapper->invalidateParagraph(textWrapper->hoverParagraph);
        return nullptr;
    }
    if (textWrapper->isReadOnly != 0)
    {
        if (isEditboxOnSingleClick && !dbl)
        {
            if (CError* error = requestEditbox(0, true)) return wrapError(error, __LINE__);
        }
        else if (!dbl || textWrapper->isUnavailableAt(y))
        {
        }
        else if (isEditboxOnDblClick)
        {
            if (CError* error = requestEditbox(0, true)) return wrapError(error, __LINE__);
        }
        else
        {
            // The release that ends this double click would otherwise start the delayed edit;
            // onMouseRelease uses the flag up once.
            skipNextDelayedEdit = true;
            if (textWrapper->selectedParagraph >= 0)
                if (CError* error = postEvent(CString("paragraph-dbl-clicked"), false))
                    return wrapError(error, __LINE__);
        }
    }
    textWrapper->placeCaretAtPoint(dbl, x, y);
    if (CError* error = runCommand(CString("mouse-press"), &arguments)) return wrapError(error, __LINE__);
    return nullptr;
}

// Ends a press in a fixed order: removal if it began on the glyph, otherwise selection, result,
// closing the window, the delayed edit and the "mouse-release" command. A release over no line, a
// separator or a disabled paragraph stops before all of these.
CError* CTextView::onMouseRelease(CAttrMap& arguments)
{
    isMouseDown = false;
    const double x = argDouble(arguments, "x");
    const double y = argDouble(arguments, "y");
    if (textWrapper == nullptr) return nullptr;
    if (textWrapper->hoverParagraph >= textWrapper->paragraphCount()) textWrapper->hoverParagraph = -1;
    if (textWrapper->isUnavailableAt(y)) return nullptr;
    if (isRemovePressed) return removeHoveredParagraph(x, y);

    const int32_t old = textWrapper->selectedParagraph;
    textWrapper->selectParagraphAt(x, y);
    const int32_t now = textWrapper->selectedParagraph;
    const int32_t hovered = textWrapper->hoverParagraph;
    // True for a click on the paragraph that was already selected: with 2 selected, clicking 2
    // leaves old and now both at 2. Closing the window and the delayed edit depend on it, so the
    // click that first selects a paragraph does neither.
    const bool sameClick =
        now == old && now >= 0 && hovered >= 0 && textWrapper->paragraphAt(hovered).isDisabled == 0;

    CDynList* list = textSource.find();
    if (now != old || doSendSameResult)
        if (CError* error = sendSelectionResult(list)) return error;

    // An item with a sub-list leads on to a further choice, so clicking it again does not close
    // the window. Without a list the click always counts as final.
    if (sameClick && getAttrBool("is-selected-paragraph-click-cancels"))
        if (list == nullptr || list->getSubListId(listId, now) == -1)
            if (CError* error = runEvent(CString("close-window"))) return wrapError(error, __LINE__);

    // Drops the timer of an earlier click, so at most one delayed edit is pending. The listener
    // goes first because its removal needs the timer's name.
    if (editboxTimer != nullptr)
    {
        unlistenObject(editboxTimer->getFullName(), CString("tick"));
        editboxTimer->destroy();
        editboxTimer = nullptr;
    }

    if (skipNextDelayedEdit)
        skipNextDelayedEdit = false;
    else if (sameClick && isEditboxOnClick)
    {
        CAttrMap timerArgs;
        setArg(timerArgs, "interval", CAttrValue::ofDouble(getAttrDouble("paragraph-click-edit-delay")));
        CObject* timer = nullptr;
        if (CError* error = createChild(&timer, getAttrString("interval-timer-tag"), CString("editbox-timer"),
                                        false, &timerArgs))
            return wrapError(error, __LINE__);
        editboxTimer = timer;
        listenObject(timer->getFullName(), CString("tick"), CString("editbox-timer"));
    }

    if (CError* error = runCommand(CString("mouse-release"), &arguments)) return wrapError(error, __LINE__);
    return nullptr;
}

// Announces the new selection, closes the edit box and tries the item's sub-list. Only when no
// sub-list opened does the result go out: the index as an attribute of the target, then a
// "popup-result" event to the object whose name the target holds in its redirect attribute. An
// empty name or an object that is not found ends the chain without an error.
CError* CTextView::sendSelectionResult(CDynList* list)
{
    if (CError* error = postEvent(CString("selected-paragraph-changed"), false))
        return wrapError(error, __LINE__);
    if (CError* error = closeEditbox()) return wrapError(error, __LINE__);
    const CString& targetName = getAttrString("result-target");
    CObject* target = targetName.isEmpty() ? nullptr : findObject(targetName);
    bool opened = false;
    if (CError* error = openSubListPopup(textWrapper->selectedParagraph, opened))
        return wrapError(error, __LINE__);
    if (opened || target == nullptr) return nullptr;

    const int32_t selected = textWrapper->selectedParagraph;
    const CString indexAttr = getAttrString("result-target-index-attr");
    if (!indexAttr.isEmpty())
        if (CError* error = target->setAttrInt(indexAttr, selected, true)) return wrapError(error, __LINE__);

    const CString redirectAttr = getAttrString("result-target-redirect-attr");
    if (redirectAttr.isEmpty()) return nullptr;
    const CString redirectName = target->getAttrStringC(qrvStringToUtf8(redirectAttr).c_str());
    CObject* redirect = redirectName.isEmpty() ? nullptr : findObject(redirectName);
    if (redirect == nullptr) return nullptr;

    CAttrMap result;
    if (list != nullptr)
    {
        CAttrMap listAttrs;
        if (CError* error = list->getListAttrs(listId, selected, listAttrs))
            return wrapError(error, __LINE__);
        for (auto& node : listAttrs)
            setArgText(result, qrvStringToUtf8(node.key).c_str(), qrvAttrGetString(node.value));
    }
    // Written after the list's own attributes, so that for an attribute called "index" or "text"
    // the view's value comes later.
    setArg(result, "list-id", CAttrValue::ofInt(list != nullptr ? listId : -1));
    setArg(result, "index", CAttrValue::ofInt(selected));
    // The wrapper's text is the fallback for an index outside sourceItems. setParagraphText may
    // have taken the disabled mark off it or cut it to the maximum length.
    const CString text = selected >= 0 && selected < sourceItems.count()
                             ? CString(*sourceItems[selected])
                             : CString(textWrapper->paragraphAt(selected).text);
    setArgText(result, "text", text);
    CView* root = rootView() != nullptr ? rootView() : this;
    setArgText(result, "source-popup", root->getFullName());
    if (CError* error = redirect->runEvent(CString("popup-result"), result))
        return wrapError(error, __LINE__);
    return nullptr;
}

// Removes the hovered paragraph from both the value list and the wrapper, and keeps the same text
// at the top of the view. The scroll offset is a fraction of the text height, so it is turned into
// pixels before the removal and back into a fraction of the new height afterwards.
CError* CTextView::removeHoveredParagraph(double x, double y)
{
    isRemovePressed = false;
    const int32_t h = textWrapper->hoverParagraph;
    CValueList* values = valueSource.find();
    if (values == nullptr || h < 0) return nullptr;

    double width = 0.0, h0 = 0.0;
    textWrapper->measure(width, h0);
    double offset = 0.0, visible = 1.0;
    CViewArea* area = viewArea();
    if (area != nullptr && area->isScrollable())
    {
        offset = area->var(CViewArea::kOffY);
        visible = std::clamp(area->var(CViewArea::kRatioY), 0.0, 1.0);
    }
    const double keptTop = offset * h0;

    CStringList items;
    for (int32_t i = 0; i < values->count(); ++i)
        qrvStringListAdd(items, values->value(i));
    // A view that shows one item of its list ("text-source-single-value") shows that item as
    // paragraph 0: the item to drop is the shown one, not the paragraph's index.
    const int32_t single = getAttrInt("text-source-single-value");
    // With a single value of 4 in a list of 6, item 4 is dropped although the paragraph is 0. A
    // single value past the end gives -1, and no item is dropped.
    const int32_t item = single < 0 ? h : single < values->count() ? single : -1;
    if (item >= 0 && item < items.count())
    {
        qrvStringArrayRemoveAt(items, item);
        const int32_t selected = textWrapper->selectedParagraph;
        // Indices behind the gap move down by one: with h 2, a selection of 5 asks for 4. This
        // must happen before removeParagraph, because changeSelectedParagraph redraws the old
        // selection by its old index.
        if (selected == h)
            textWrapper->changeSelectedParagraph(-1);
        else if (selected > h)
            textWrapper->changeSelectedParagraph(selected - 1);
    }
    textWrapper->removeParagraph(h);
    // The old index would now name the paragraph that moved into the gap.
    textWrapper->hoverParagraph = -1;
    if (CError* error = values->setValues(items)) return wrapError(error, __LINE__);

    double h1 = 0.0;
    textWrapper->measure(width, h1);
    // With an offset of 0.5 and a height of 1000 the kept top is 500; at a new height of 800 that
    // is 0.625. If half the text is visible, the offset is capped at 0.5, so the view does not
    // scroll past the end.
    double newOffset = h1 > 0.0 ? std::min(1.0 - visible, keptTop / h1) : 0.0;
    if (newOffset < 0.0) newOffset = 0.0;
    if (CError* error = setAttrDouble(CString("offset-y"), newOffset, true))
        return wrapError(error, __LINE__);
    if (CError* error = updateScroller()) return wrapError(error, __LINE__);
    const SViewAreaRect total = area != nullptr ? area->totalRect() : SViewAreaRect{};
    pendingHoverX = x + total.x;
    pendingHoverY = y + total.y;
    return nullptr;
}

CError* CTextView::onMouseReleaseR(CAttrMap& arguments)
{
    // The whole left release runs first, including its "mouse-release" command, so a right click
    // can also select and send a result.
    if (getAttrBool("is-right-click-selects"))
        if (CError* error = onMouseRelease(arguments)) return error;
    if (CError* error = runCommand(CString("mouse-release-r"), &arguments)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CTextView::onMouseWheel(CAttrMap& arguments)
{
    if (CWindowRenderer* window = getWindowRenderer()) window->setFocusLostTime(0.0);
    if (CError* error = releaseFocus()) return wrapError(error, __LINE__);
    if (!scrollable() || state() < kObjectChildrenInitialised) return nullptr;
    if (CError* error = forwardWheelToScroller(arguments)) return wrapError(error, __LINE__);
    if (CError* error = updateViewArea()) return wrapError(error, __LINE__);
    // The text has moved under a pointer that stood still, so no move event will correct the
    // hover. The position is read only after the view area has taken over the new scroll offset.
    double x = 0.0, y = 0.0;
    getMousePos(x, y, false, true);
    const SViewAreaRect total = viewArea() != nullptr ? viewArea()->totalRect() : SViewAreaRect{};
    if (textWrapper != nullptr && x >= 0.0 && x < total.width && y >= 0.0 && y < total.height)
        textWrapper->trackPointer(false, x, y);
    return nullptr;
}

CError* CTextView::onAutoClick(CAttrMap& arguments)
{
    if (textWrapper == nullptr) return nullptr;
    const int32_t old = textWrapper->selectedParagraph;
    textWrapper->selectParagraphAt(argDouble(arguments, "x"), argDouble(arguments, "y"));
    // Unlike a release, an automatic click sends no result; it only selects, and opens the
    // sub-list if the selection changed.
    if (textWrapper->selectedParagraph == old) return nullptr;
    bool opened = false;
    if (CError* error = openSubListPopup(textWrapper->selectedParagraph, opened))
        return wrapError(error, __LINE__);
    return nullptr;
}

// Sets opened once the selected item is known to have a sub-list; sendSelectionResult then holds
// its result back.
CError* CTextView::openSubListPopup(int32_t index, bool& opened)
{
    opened = false;
    CDynList* list = textSource.find();
    if (list == nullptr || textWrapper == nullptr) return nullptr;
    CAttrMap none;
    // Runs with empty arguments before the sub-list test, and so for items without a sub-list too.
    if (CError* error = runEvent(CString("popup-toggle"), none)) return wrapError(error, __LINE__);
    if (list->getSubListId(listId, textWrapper->selectedParagraph) == -1) return nullptr;
    opened = true;
    CAttrMap args;
    setArg(args, "popup-tag", CAttrValue::ofString(CString("ui:window-app-popup-list")));
    setArg(args, "is-local-popup", CAttrValue::ofInt(1));
    setArg(args, "is-popup-window", CAttrValue::ofInt(0));
    setArg(args, "is-same-width", CAttrValue::ofInt(0));
    setArg(args, "original-opener", CAttrValue::ofString(CString("{original-opener}")));
    setArg(args, "popup-dynamic-list-parent-id", CAttrValue::ofInt(listId));
    setArg(args, "popup-dynamic-list-parent-item", CAttrValue::ofInt(index));
    setArg(args, "popup-inner-border", CAttrValue::ofString(CString("LR6")));
    setArg(args, "popup-result-target-redirect-attr", CAttrValue::ofString(CString("original-opener")));
    setArg(args, "popup-text-alignment", CAttrValue::ofString(CString("left")));
    setArg(args, "shift-x", CAttrValue::ofInt(-5));
    // Paragraph positions are in device pixels and the shift is given without the window scale: a
    // top of 60 at scale 2 becomes 30.
    setArg(args, "shift-y", CAttrValue::ofDouble(textWrapper->paragraphAt(index).top / getWindowScale()));
    setArg(args, "window-alignment", CAttrValue::ofString(CString("right")));
    if (CError* error = runEvent(CString("popup-toggle"), args)) return wrapError(error, __LINE__);
    return nullptr;
}

// Copies the whole text, whatever was selected before, and leaves no selection behind.
CError* CTextView::onCopy()
{
    if (textWrapper == nullptr) return nullptr;
    textWrapper->selectAll(false);
    textWrapper->copySelection();
    textWrapper->collapseSelection(true);
    return nullptr;
}

CError* CTextView::printDebugInfo(CObject* object, int32_t depth, const CStringList* extraLines)
{
    // The caller's lines are copied because the layout lines are added to the list and the
    // caller's list is const.
    CStringList lines;
    if (extraLines != nullptr)
        for (int32_t i = 0; i < extraLines->count(); ++i)
            qrvStringListAdd(lines, *(*extraLines)[i]);
    if (textWrapper != nullptr) textWrapper->printLayout(lines);
    return CView::printDebugInfo(object, depth, &lines);
}

CError* CTextView::onCursorTimer()
{
    if (textWrapper != nullptr) textWrapper->blinkCaret();
    return nullptr;
}

CError* CTextView::validateSelection(bool notify)
{
    if (textWrapper == nullptr) return nullptr;
    const int32_t n = textWrapper->paragraphCount();
    const int32_t s = textWrapper->selectedParagraph;
    // Brings the index into range: with 3 paragraphs, 5 becomes 2 and -1 becomes 0; without
    // paragraphs it is -1. If the resulting paragraph is disabled, changeSelectedParagraph decides
    // what remains selected.
    const int32_t t = n == 0 ? -1 : s < 0 ? 0 : s >= n ? n - 1 : s;
    if (t == s && textWrapper->paragraphAt(t).isDisabled == 0) return nullptr;
    if (notify)
        if (CError* error = postEvent(CString("selected-paragraph-changed"), false))
            return wrapError(error, __LINE__);
    textWrapper->changeSelectedParagraph(t);
    return nullptr;
}

} // namespace qrv
