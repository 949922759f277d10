// The editing engine of the text wrapper: caret, character selection, keys, clipboard and undo.
#include <algorithm>
#include <cmath>

#include "Core/CClipboard.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/UIKeyCodes.h"

namespace qrv
{
namespace
{

// Turns keys, pointer drags and clipboard text into edits of the paragraph texts, and keeps caret,
// selection and undo history in step with them. A position names its line only by lineTop, so an
// edit finds the line and its paragraph through findLineAt first, and sets the caret anew after
// updateLayout, because a new layout can move the lines. The usual order is snapshot where one is
// wanted, drop redo, change the text, lay out, place the caret, collapse the selection. Selection
// rectangles are stored, so the old area has to be redrawn before they are computed again.
constexpr double kNoLine = -1000.0;
// Stands in as the limit in insertText when maxParagraphLength is 0, which means no limit.
constexpr int32_t kUnlimitedLength = 999999999;
// Snapshots hold every paragraph (shared while unchanged); a long session would otherwise grow
// without end.
constexpr int32_t kMaxUndoSnapshots = 200;

CString withChar(const CString& text, int32_t at, uint32_t code)
{
    CString out = qrvStringMid(text, 0, at);
    qrvStringAppendCodePoint(out, code);
    qrvStringAppend(out, qrvStringMid(text, at));
    return out;
}

// A caret move calls this before and after the change: once to clear the old place, once to paint
// the new one. A position whose line is not found redraws nothing.
void redrawCaretAt(CTextWrapper& w, const CTextPosition& position)
{
    if (w.owner == nullptr) return;
    if (STextLine* line = w.findLineAt(position.lineTop, false))
        w.owner->redrawTextRect(position.x, line->y, 2.0, line->height);
}

void redrawCaret(CTextWrapper& w)
{
    redrawCaretAt(w, w.caret);
}

void redrawParagraph(CTextWrapper& w, int32_t index)
{
    if (w.owner == nullptr) return;
    const STextParagraph& p = w.paragraphAt(index);
    // Uses the top and height of the last layout, so an edit calls it before the change for the
    // old area and again after updateLayout for the new one. With a layoutWidth of 200 the area
    // runs from -4 to 204.
    w.owner->redrawTextRect(-4.0, p.top, w.layoutWidth + 8.0, p.height + 1.0);
}

// Works from the stored rectangles, not from selAnchor and selEnd. Called before
// updateSelectionRects it covers the old selection, called after it the new one. Unused rectangles
// are all zero and are skipped.
void redrawSelection(CTextWrapper& w)
{
    if (w.owner == nullptr) return;
    for (const STextRect& rect : w.selectionRects)
        if (rect.width > 0.0 && rect.height > 0.0)
            w.owner->redrawTextRect(rect.x, rect.y, rect.width, rect.height);
}

void dropRedo(CTextWrapper& w)
{
    // An edit after an undo starts a new history from the restored state; what redo held is gone.
    if (w.undoSnapshots.count() <= w.undoIndex + 1) return;
    // The snapshot of the state now shown sits one above undoIndex and is kept as the next undo
    // step. After one undo with two snapshots undoIndex is -1; it becomes 0, snapshot 1 is removed
    // and snapshot 0 stays.
    ++w.undoIndex;
    while (w.undoSnapshots.count() > w.undoIndex + 1)
        w.undoSnapshots.removeAt(w.undoSnapshots.count() - 1);
}

} // namespace

// Without a node the holder stays empty, and text() gives the empty string.
CTextSharedText::CTextSharedText(const CString& text) : m_node(qrvNew<SNode>())
{
    if (m_node != nullptr) m_node->text = text;
}

CTextSharedText::CTextSharedText(const CTextSharedText& other) noexcept : m_node(other.m_node)
{
    if (m_node != nullptr) ++m_node->refs;
}

CTextSharedText& CTextSharedText::operator=(const CTextSharedText& other) noexcept
{
    if (other.m_node != nullptr) ++other.m_node->refs;
    release();
    m_node = other.m_node;
    return *this;
}

CTextSharedText::~CTextSharedText()
{
    release();
}

void CTextSharedText::release() noexcept
{
    if (m_node != nullptr && --m_node->refs == 0) qrvDelete(m_node);
    // Cleared even while other holders keep the node alive, so that this holder reads as empty
    // afterwards.
    m_node = nullptr;
}

const CString& CTextSharedText::text() const noexcept
{
    return m_node != nullptr ? m_node->text : qrvEmptyString;
}

// Values up to 0xDFFF are characters to insert, higher ones are key codes. The branches that edit
// return on their own; only caret movement reaches the end, where shift decides between extending
// and collapsing the selection. done becomes true for Escape alone.
void CTextWrapper::handleKey(int32_t code, bool isCtrl, bool isShift, bool& done)
{
    isCaretVisible = 1;
    // Makes the next blinkCaret call leave the caret shown, so it does not vanish right after a
    // key.
    isBlinkHeld = 1;
    done = false;
    if (code < 1 || isReadOnly != 0) return;
    if (code <= 0xDFFF && !isAcceptedChar(code)) return;
    STextLine* line = findLineAt(caret.lineTop, false);
    if (line == nullptr) return;
    const int32_t count = undoSnapshots.count();
    if (code == kKeyUndo)
    {
        // undoIndex is the snapshot the next undo restores, and -1 means there is none. Undo steps
        // it down by one after restoring.
        if (undoIndex >= 0)
        {
            // The newest state is kept first, so that redo can come back to it.
            if (undoIndex == count - 1)
            {
                pushUndoSnapshot();
                // The push moved undoIndex onto the state just saved; stepping back makes it point
                // again at the older snapshot to restore.
                --undoIndex;
            }
            applyUndoSnapshot();
            --undoIndex;
        }
        return;
    }
    if (code == kKeyRedo)
    {
        // The state on show is at undoIndex + 1, so redo restores undoIndex + 2. Example: one
        // snapshot, then undo, leaves two snapshots and undoIndex -1; here -1 + 2 <= 1 holds,
        // snapshot 1 is restored and undoIndex ends at 0, ready to undo again.
        if (undoIndex + 2 <= count - 1)
        {
            ++undoIndex;
            ++undoIndex;
            applyUndoSnapshot();
            --undoIndex;
        }
        return;
    }
    // An empty selection is pulled to the caret before the key moves it, so that a shifted
    // movement starts selecting from where the caret was.
    if (selAnchor == selEnd) collapseSelection(false);
    if (code <= 0xDFFF)
    {
        // Among typed characters only a space takes a snapshot, so undo goes back over typing in
        // stretches of about a word.
        if (code == 32) pushUndoSnapshot();
        deleteSelection(false);
        insertChar(code, 1);
        collapseSelection(false);
        return;
    }
    if (code > kKeyPaste || code == 0xE000) return;
    switch (code)
    {
    case kKeyEscape:
        isCancelled = 1;
        done = true;
        collapseSelection(true);
        return;
    case kKeyDelete:
    case kKeyBackspace:
        pushUndoSnapshot();
        if (selAnchor == selEnd)
        {
            // The sign gives the side: a positive count deletes after the caret, a negative one
            // before it. With ctrl the count grows to the word distance.
            int32_t n = code == kKeyDelete ? 1 : -1;
            if (isCtrl) n = wordDistance(caret, n);
            deleteChars(caret, n);
        }
        else
            deleteSelection(false);
        return;
    case kKeyTab:
        // The snapshot is taken even when nothing is selected, so the inserted spaces can be
        // undone too. Return and paste rely on the same.
        deleteSelection(true);
        insertText(CString("    "), true);
        collapseSelection(false);
        return;
    case kKeyReturn:
        deleteSelection(true);
        if (isCtrl)
            insertChar(10, 1);
        else
            splitParagraph();
        collapseSelection(false);
        return;
    case kKeySelectAll:
        selectAll(true);
        return;
    case kKeyCut:
        copySelection();
        deleteSelection(true);
        return;
    case kKeyCopy:
        copySelection();
        return;
    case kKeyPaste:
        // This is the one snapshot of the paste; insertText and splitParagraph take none, so a
        // single undo removes all the pasted paragraphs.
        deleteSelection(true);
        pasteFromClipboard();
        if (owner != nullptr) owner->invalidate();
        return;
    default:
        break;
    }
    if (code < kKeyHome || code > kKeyDown) return;
    if (code == kKeyHome || code == kKeyEnd)
    {
        STextLine* target = line;
        if (isCtrl)
        {
            if (code == kKeyHome)
                while (target->previous != nullptr)
                    target = target->previous;
            else
                while (target->next != nullptr)
                    target = target->next;
        }
        // x only has to lie at or beyond an end of the line: placeCaretAtX stops before the first
        // glyph or after the last.
        placeCaretAtX(target, caret, true, true, code == kKeyHome ? 0.0 : layoutWidth);
    }
    else if (code == kKeyLeft || code == kKeyRight)
    {
        int32_t n = code == kKeyLeft ? -1 : 1;
        if (isCtrl) n = wordDistance(caret, n);
        setPositionByIndex(line->paragraphIndex, int32_t(caret.charIndex) + n, caret, true, true, n < 0);
        isCaretVisible = 1;
    }
    else
    {
        const int32_t n = code == kKeyPageUp ? -10 : code == kKeyPageDown ? 10 : code == kKeyUp ? -1 : 1;
        STextLine* target = line;
        // Vertical movement aims at desiredX and leaves it unchanged, so the caret returns to its
        // column after passing a shorter line. Only at the first or last line, where it goes to
        // the line's start or end, is desiredX set anew.
        double x = caret.desiredX;
        bool setDesired = false;
        if (n < 0 && line->previous == nullptr)
        {
            x = 0.0;
            setDesired = true;
        }
        else if (n > 0 && line->next == nullptr)
        {
            x = layoutWidth;
            setDesired = true;
        }
        else
            target = stepLines(line, n);
        placeCaretAtX(target, caret, true, setDesired, x);
    }
    if (isShift)
        extendSelectionTo(caret);
    else
        collapseSelection(true);
}

void CTextWrapper::startEditing(bool selectAllText, bool keepWholeSelection)
{
    isCaretVisible = 1;
    isBlinkHeld = 1;
    isCancelled = 0;
    redrawCaret(*this);
    if (selectAllText && isReadOnly == 0)
    {
        isSelectAllKept = keepWholeSelection ? 1 : 0;
        selectAll(true);
    }
}

void CTextWrapper::endEditing()
{
    isCaretVisible = 0;
    isBlinkHeld = 0;
    // Redrawn while caret still holds its old position; after the reset below that place could no
    // longer be found.
    redrawCaret(*this);
    caret = CTextPosition{};
    collapseSelection(true);
}

void CTextWrapper::blinkCaret()
{
    // A held blink uses up one call and leaves the caret as it is; toggling resumes with the call
    // after.
    if (isBlinkHeld != 0)
    {
        isBlinkHeld = 0;
        return;
    }
    isCaretVisible = isCaretVisible != 0 ? 0 : 1;
    if (owner != nullptr) owner->updateRegions();
    redrawCaret(*this);
}

void CTextWrapper::selectAll(bool placeCaret)
{
    if (placeCaret)
    {
        const CTextPosition before = caret;
        // Lines sit up to half a pixel below their slot, so the first line may not hold y = 0 itself.
        STextLine* first = findLineAt(0.0, false);
        if (first == nullptr && !linesByY.empty()) first = linesByY.begin()->second;
        // An x this far right puts the caret at the end of the first line when that line is
        // narrower. The caret does not follow the selection to the end of the text.
        placeCaretAtX(first, caret, true, true, 9999.0);
        if (!(before == caret)) collapseSelection(true);
    }
    // Without paragraphs this gives 0, and paragraphAt then hands out emptyParagraph, so the
    // length below can still be read.
    const int32_t last = std::max(0, paragraphCount() - 1);
    setPositionByIndex(0, 0, selAnchor, false, false, false);
    setPositionByIndex(last, paragraphAt(last).text.length(), selEnd, false, false, false);
    // Still the old rectangles; the call after updateSelectionRects covers the new ones.
    redrawSelection(*this);
    updateSelectionRects();
    if (owner != nullptr) owner->updateRegions();
    redrawSelection(*this);
}

// Makes the selection empty at the caret. Pass redrawFirst when the old selection may still be on
// screen and nothing else redraws its area.
void CTextWrapper::collapseSelection(bool redrawFirst)
{
    if (redrawFirst) redrawSelection(*this);
    selAnchor = caret;
    selEnd = caret;
    updateSelectionRects();
    if (owner != nullptr) owner->updateRegions();
    redrawSelection(*this);
}

// Moves only the end; selAnchor stays, so the selection can shrink, or turn over to the other side
// of the anchor.
void CTextWrapper::extendSelectionTo(const CTextPosition& position)
{
    redrawSelection(*this);
    selEnd = position;
    updateSelectionRects();
    if (owner != nullptr) owner->updateRegions();
    redrawSelection(*this);
}

// Builds at most three rectangles: the first line from the start position to the right edge, a
// full-width band for the lines between, and the last line from the left edge to the end position.
// Must run after each change of selAnchor, selEnd or the layout, as the rectangles are not derived
// when drawn.
void CTextWrapper::updateSelectionRects()
{
    for (STextRect& rect : selectionRects)
        rect = STextRect{};
    if (isReadOnly != 0 || selAnchor == selEnd) return;
    STextLine* anchorLine = findLineAt(selAnchor.lineTop, false);
    STextLine* endLine = findLineAt(selEnd.lineTop, false);
    if (anchorLine == nullptr || endLine == nullptr) return;
    // The anchor may lie after the end when the user selects backwards, so the two are ordered
    // first, by paragraph and then by character.
    bool anchorFirst = anchorLine->paragraphIndex < endLine->paragraphIndex;
    if (anchorLine->paragraphIndex == endLine->paragraphIndex)
        anchorFirst = selAnchor.charIndex <= selEnd.charIndex;
    const CTextPosition& first = anchorFirst ? selAnchor : selEnd;
    const CTextPosition& last = anchorFirst ? selEnd : selAnchor;
    STextLine* firstLine = anchorFirst ? anchorLine : endLine;
    STextLine* lastLine = anchorFirst ? endLine : anchorLine;
    if (firstLine == lastLine)
    {
        // The extra pixel takes in the end position itself: from x 20 to x 50 the width is 31.
        selectionRects[0] = {first.x, firstLine->y, last.x - first.x + 1.0, firstLine->height};
        return;
    }
    selectionRects[0] = {first.x, firstLine->y, layoutWidth - first.x, firstLine->height};
    selectionRects[2] = {0.0, lastLine->y, last.x + 1.0, lastLine->height};
    const double bottom = firstLine->y + firstLine->height;
    // Neighbouring lines may touch or overlap, and a negative height must not become a rectangle.
    if (lastLine->y - bottom >= 0.0) selectionRects[1] = {0.0, bottom, layoutWidth, lastLine->y - bottom};
}

// Walks the glyphs with a pen and puts the position at the glyph edge nearest to x. Without a line
// only lineTop is marked; charIndex and x keep their values.
void CTextWrapper::placeCaretAtX(STextLine* line, CTextPosition& position, bool redraw, bool setDesired,
                                 double x)
{
    if (redraw) redrawCaretAt(*this, position);
    if (line == nullptr)
        position.lineTop = kNoLine;
    else
    {
        position.lineTop = line->y;
        double c = line->x;
        const int32_t n = line->glyphs.count();
        int32_t before = n;
        for (int32_t i = 0; i < n; ++i)
        {
            const STextGlyph& glyph = line->glyphs[i];
            // In the left half of a glyph the position goes before it, in the right half after it.
            // With advances of 10 from 0, x = 14 stops at the second glyph (15 > 14) with the pen
            // at 10; x = 16 passes that test and ends after it at 20.
            if (c + glyph.advance / 2.0 > x)
            {
                before = i;
                break;
            }
            c += glyph.advance;
            if (c > x)
            {
                before = i + 1;
                break;
            }
            // Justified lines widen their spaces, so the pen must add the same extra here and in
            // setPositionByIndex, or the caret drifts off the glyphs.
            if (glyph.isSpace != 0) c += line->justifyExtra;
        }
        if (n == 0)
            position.charIndex = line->firstChar;
        else if (before < n)
            position.charIndex = line->glyphs[before].charIndex;
        else
            position.charIndex = line->glyphs[n - 1].charIndex + 1;
        position.x = std::max(0.0, c);
    }
    if (setDesired) position.desiredX = position.x;
    if (redraw) redrawCaretAt(*this, position);
}

void CTextWrapper::setPositionByIndex(int32_t paragraph, uint32_t index, CTextPosition& position, bool redraw,
                                      bool setDesired, bool preferPrevious)
{
    if (redraw) redrawCaretAt(*this, position);
    int32_t p = paragraph;
    // A step left from index 0 arrives as the unsigned form of -1; the cast brings the -1 back,
    // and normalizePosition carries it into the paragraph before.
    int32_t i = int32_t(index);
    normalizePosition(p, i);
    STextParagraph& para = paragraphAt(p);
    STextLine* taken = nullptr;
    double c = 0.0;
    bool matched = false;
    for (int32_t l = 0; l < para.lines.count() && !matched; ++l)
    {
        STextLine* line = para.lines[l];
        // Lines are in text order, so once one starts beyond the index the line taken before it is
        // the right one to stay on.
        if (int32_t(line->firstChar) > i) break;
        taken = line;
        c = line->x;
        const int32_t n = line->glyphs.count();
        for (int32_t g = 0; g < n; ++g)
        {
            const STextGlyph& glyph = line->glyphs[g];
            const bool match = preferPrevious ? (g == n - 1 || int32_t(line->glyphs[g + 1].charIndex) > i)
                                              : int32_t(glyph.charIndex) >= i;
            if (match)
            {
                i = int32_t(glyph.charIndex);
                matched = true;
                break;
            }
            c += glyph.advance;
            if (glyph.isSpace != 0) c += line->justifyExtra;
        }
    }
    // Without a matching glyph the pen is at the end of the last line taken, which is the place
    // for an index at the end of the text.
    position.lineTop = taken != nullptr ? taken->y : kNoLine;
    position.charIndex = uint32_t(i);
    position.x = c;
    if (setDesired) position.desiredX = c;
    if (redraw) redrawCaretAt(*this, position);
}

// Brings an index outside its paragraph into the neighbouring ones, counting each paragraph as its
// length plus one for the break after it. With lengths 5 and 3, paragraph 1 index -1 becomes
// paragraph 0 index 5, and paragraph 0 index 6 becomes paragraph 1 index 0. Beyond either end of
// the text the result is clamped to that end.
void CTextWrapper::normalizePosition(int32_t& paragraph, int32_t& index)
{
    const int32_t count = paragraphCount();
    while (index < 0)
    {
        if (paragraph <= 0)
        {
            paragraph = 0;
            index = 0;
            return;
        }
        --paragraph;
        index += paragraphAt(paragraph).text.length() + 1;
    }
    while (index > paragraphAt(paragraph).text.length())
    {
        if (paragraph >= count - 1)
        {
            paragraph = std::max(0, count - 1);
            index = paragraphAt(paragraph).text.length();
            return;
        }
        index -= paragraphAt(paragraph).text.length() + 1;
        ++paragraph;
    }
}

// Stops at the first or last line when n asks for more, so a page step near an end still lands on
// a line. A null line is returned as null.
STextLine* CTextWrapper::stepLines(STextLine* line, int32_t n)
{
    for (; n > 0 && line != nullptr && line->next != nullptr; --n)
        line = line->next;
    for (; n < 0 && line != nullptr && line->previous != nullptr; ++n)
        line = line->previous;
    return line;
}

// Returns a signed count of characters for the caller to add to the index. In "ab cd", going left
// from 5 gives -2, to just after the space; going right from 0 gives 2, to just before it.
int32_t CTextWrapper::wordDistance(const CTextPosition& position, int32_t direction)
{
    if (direction == 0) return 0;
    STextLine* line = findLineAt(position.lineTop, false);
    if (line == nullptr) return 0;
    int32_t paragraph = line->paragraphIndex;
    int32_t index = int32_t(position.charIndex) - (direction < 0 ? 1 : 0);
    int32_t count = 0;
    // Bounded by the text: every step moves one position and the ends stop the walk.
    for (;;)
    {
        index += direction;
        normalizePosition(paragraph, index);
        count += direction;
        if (direction < 0 && index < 1)
        {
            // The walk looks at the character ahead of the caret's target, so at the start of the
            // text one more step is needed: from index 3 of "ab cd" the count is -2 here and
            // becomes -3, which reaches 0.
            count -= 1;
            break;
        }
        if (direction > 0 && index >= paragraphAt(paragraph).text.length() - 1)
        {
            count += 1;
            break;
        }
        if (paragraphAt(paragraph).text.charAt(index) == 32) break;
    }
    return count;
}

void CTextWrapper::insertChar(int32_t code, bool advance)
{
    STextLine* line = findLineAt(caret.lineTop, false);
    if (line == nullptr) return;
    const int32_t p = line->paragraphIndex;
    const CString text = paragraphAt(p).text;
    if (maxParagraphLength >= 1 && uint32_t(text.length()) >= maxParagraphLength) return;
    const int32_t at = std::min<int32_t>(int32_t(caret.charIndex), text.length());
    dropRedo(*this);
    // The paragraph can change its height with the edit, so its area is redrawn both before and
    // after the layout.
    redrawParagraph(*this, p);
    setParagraphTextIfChanged(p, withChar(text, at, uint32_t(code)));
    updateLayout();
    redrawParagraph(*this, p);
    // Needs the finished layout, since it reads the paragraph's new lines for lineTop and x.
    setPositionByIndex(p, uint32_t(at + (advance ? 1 : 0)), caret, true, true, false);
}

void CTextWrapper::insertText(const CString& text, bool advance)
{
    STextLine* line = findLineAt(caret.lineTop, false);
    if (line == nullptr) return;
    const int32_t p = line->paragraphIndex;
    const CString old = paragraphAt(p).text;
    const int32_t limit = maxParagraphLength >= 1 ? int32_t(maxParagraphLength) : kUnlimitedLength;
    if (old.length() >= limit) return;
    // Text that does not fit is cut at its end: with a limit of 10 and 8 characters present, 2 of
    // 5 new ones go in.
    const int32_t n = std::min(text.length(), limit - old.length());
    if (n <= 0) return;
    const int32_t at = std::min<int32_t>(int32_t(caret.charIndex), old.length());
    CString out = qrvStringMid(old, 0, at);
    qrvStringAppend(out, qrvStringMid(text, 0, n));
    qrvStringAppend(out, qrvStringMid(old, at));
    dropRedo(*this);
    redrawParagraph(*this, p);
    setParagraphTextIfChanged(p, out);
    updateLayout();
    redrawParagraph(*this, p);
    setPositionByIndex(p, uint32_t(at + (advance ? n : 0)), caret, true, true, false);
}

void CTextWrapper::deleteChars(const CTextPosition& position, int32_t count)
{
    STextLine* line = findLineAt(position.lineTop, false);
    if (line == nullptr || count == 0) return;
    const int32_t p = line->paragraphIndex;
    const int32_t index = int32_t(position.charIndex);
    int32_t rp = 0;
    int32_t ri = 0;
    // The second index may leave the paragraph, and deleteRange then joins the two: backspace at
    // index 0 of paragraph 1 passes -1, which is the end of paragraph 0, so just the break between
    // them goes.
    deleteRange(p, index, p, index + count, rp, ri);
    updateLayout();
    setPositionByIndex(rp, uint32_t(ri), caret, true, true, false);
    collapseSelection(false);
}

// Accepts the two ends in either order and hands back the earlier one, where the caret belongs.
// The text before it is joined to the text after the later end, in the first paragraph. The caller
// still has to place the caret.
void CTextWrapper::deleteRange(int32_t paragraphA, int32_t indexA, int32_t paragraphB, int32_t indexB,
                               int32_t& paragraph, int32_t& index)
{
    normalizePosition(paragraphA, indexA);
    normalizePosition(paragraphB, indexB);
    if (paragraphB < paragraphA || (paragraphB == paragraphA && indexB < indexA))
    {
        std::swap(paragraphA, paragraphB);
        std::swap(indexA, indexB);
    }
    paragraph = paragraphA;
    index = indexA;
    if (paragraphA == paragraphB && indexA == indexB) return;
    CString text = qrvStringMid(paragraphAt(paragraphA).text, 0, indexA);
    // Both pieces are taken before the loop below removes the paragraph that holds the second one.
    qrvStringAppend(text, qrvStringMid(paragraphAt(paragraphB).text, indexB));
    dropRedo(*this);
    redrawCaret(*this);
    redrawParagraph(*this, paragraphA);
    // Runs downwards so that removing a paragraph does not shift the indexes still to come.
    for (int32_t p = paragraphB; p > paragraphA; --p)
    {
        redrawParagraph(*this, p);
        removeParagraph(p);
    }
    setParagraphTextIfChanged(paragraphA, text);
    updateLayout();
    redrawParagraph(*this, paragraphA);
}

void CTextWrapper::deleteSelection(bool takeSnapshot)
{
    if (takeSnapshot) pushUndoSnapshot();
    redrawSelection(*this);
    STextLine* anchorLine = findLineAt(selAnchor.lineTop, false);
    STextLine* endLine = findLineAt(selEnd.lineTop, false);
    if (anchorLine != nullptr && endLine != nullptr && !(selAnchor == selEnd))
    {
        int32_t p = 0;
        int32_t i = 0;
        deleteRange(anchorLine->paragraphIndex, int32_t(selAnchor.charIndex), endLine->paragraphIndex,
                    int32_t(selEnd.charIndex), p, i);
        updateLayout();
        setPositionByIndex(p, uint32_t(i), caret, true, true, false);
    }
    collapseSelection(false);
}

void CTextWrapper::splitParagraph()
{
    STextLine* line = findLineAt(caret.lineTop, false);
    if (line == nullptr) return;
    const int32_t p = line->paragraphIndex;
    // The old text is kept first, because both halves are cut from it after the paragraphs have
    // changed. Splitting "hello" at 2 leaves "he" in p and "llo" in p + 1.
    const CString text = paragraphAt(p).text;
    const int32_t at = std::min<int32_t>(int32_t(caret.charIndex), text.length());
    dropRedo(*this);
    redrawParagraph(*this, p);
    insertParagraph(p, CString());
    setParagraphTextIfChanged(p, qrvStringMid(text, 0, at));
    setParagraphTextIfChanged(p + 1, qrvStringMid(text, at));
    updateLayout();
    redrawParagraph(*this, p);
    redrawParagraph(*this, p + 1);
    setPositionByIndex(p + 1, 0, caret, true, true, false);
}

// Writes a line feed inside a paragraph as [BR] and the end of a paragraph as CR LF, so that
// pasteFromClipboard can tell the two apart and restore both.
void CTextWrapper::copySelection()
{
    STextLine* anchorLine = findLineAt(selAnchor.lineTop, false);
    STextLine* endLine = findLineAt(selEnd.lineTop, false);
    if (anchorLine == nullptr || endLine == nullptr || selAnchor == selEnd) return;
    int32_t pa = anchorLine->paragraphIndex;
    int32_t ia = int32_t(selAnchor.charIndex);
    int32_t pb = endLine->paragraphIndex;
    int32_t ib = int32_t(selEnd.charIndex);
    normalizePosition(pa, ia);
    normalizePosition(pb, ib);
    if (pb < pa || (pb == pa && ib < ia))
    {
        std::swap(pa, pb);
        std::swap(ia, ib);
    }
    CString out;
    if (pa == pb)
        out = qrvStringMid(paragraphAt(pa).text, ia, ib - ia);
    else
        for (int32_t p = pa; p <= pb; ++p)
        {
            const CString& text = paragraphAt(p).text;
            const int32_t from = p == pa ? ia : 0;
            const int32_t to = p == pb ? ib : text.length();
            for (int32_t i = from; i < to; ++i)
            {
                const uint32_t c = text.charAt(i);
                if (c == 10)
                    qrvStringAppendC(out, "[BR]");
                else
                    qrvStringAppendCodePoint(out, c);
            }
            if (p < pb) qrvStringAppendC(out, "\r\n");
        }
    qrvClipboardSetText(out);
}

void CTextWrapper::pasteFromClipboard()
{
    CString raw;
    qrvClipboardGetText(raw);
    CString text;
    for (int32_t i = 0; i < raw.length(); ++i)
    {
        const uint32_t c = raw.charAt(i);
        // The filter also applies to line feeds: when the accepted set lacks them they are dropped
        // here, and the text is no longer split into paragraphs.
        if (!acceptChars.empty() && (c < 1 || c > 0xDFFF || acceptChars.count(int32_t(c)) == 0)) continue;
        qrvStringAppendCodePoint(text, c);
    }
    CStringList parts;
    qrvStringSplit(text, parts, 10, true, true);
    const CString lineBreakMark("[BR]");
    for (int32_t n = 0; n < parts.count(); ++n)
    {
        CString part;
        const CString& source = *parts[n];
        for (int32_t i = 0; i < source.length(); ++i)
        {
            if (source.charAt(i) == 13) continue;
            if (qrvStringFind(source, lineBreakMark, i) == i)
            {
                qrvStringAppendCodePoint(part, 10);
                // The loop's own increment steps over the last character of the mark: found at 3,
                // i becomes 6 and the next round reads 7.
                i += lineBreakMark.length() - 1;
                continue;
            }
            qrvStringAppendCodePoint(part, source.charAt(i));
        }
        insertText(part, true);
        // The split leaves the caret at the start of the new paragraph, where the next part goes.
        // Pasting two lines, x and y, between the letters of "ab" gives "ax" and "yb".
        if (n + 1 < parts.count()) splitParagraph();
    }
    collapseSelection(false);
}

void CTextWrapper::pushUndoSnapshot()
{
    ++undoIndex;
    // Everything from undoIndex up is replaced by the new snapshot, the redo states included.
    while (undoSnapshots.count() > undoIndex)
        undoSnapshots.removeAt(undoSnapshots.count() - 1);
    STextUndoSnapshot* snapshot = undoSnapshots.addNew();
    if (snapshot == nullptr)
    {
        --undoIndex;
        return;
    }
    snapshot->caret = caret;
    snapshot->caretLineIndex = -1;
    if (STextLine* line = findLineAt(caret.lineTop, false))
    {
        // The line is kept as its number from the top, because applyUndoSnapshot lays the text out
        // again and looks the line up by that number.
        snapshot->caretLineIndex = 0;
        for (STextLine* l = line->previous; l != nullptr; l = l->previous)
            ++snapshot->caretLineIndex;
    }
    // Blocks of paragraphs that did not change since the last snapshot are shared with it.
    const int32_t count = paragraphs.count();
    const int32_t size = STextUndoBlock::kParagraphs;
    // Rounded up so that a last, partly filled block counts: 130 paragraphs need 3 blocks, the
    // third holding paragraphs 128 and 129.
    m_undoBlocks.resize(size_t((count + size - 1) / size));
    snapshot->blocks.reserve(m_undoBlocks.size());
    for (size_t b = 0; b < m_undoBlocks.size(); ++b)
    {
        if (m_undoBlocks[b] == nullptr)
        {
            auto block = std::make_shared<STextUndoBlock>();
            const int32_t first = int32_t(b) * size;
            const int32_t end = std::min(count, first + size);
            block->texts.reserve(size_t(end - first));
            for (int32_t p = first; p < end; ++p)
            {
                STextParagraph& paragraph = *paragraphs[p];
                // In a block built anew, paragraphs that did not change still hand over the text
                // they already share; only changed ones are copied.
                if (paragraph.undoText.empty()) paragraph.undoText = CTextSharedText(paragraph.text);
                block->texts.push_back(paragraph.undoText);
            }
            m_undoBlocks[b] = std::move(block);
        }
        snapshot->blocks.push_back(m_undoBlocks[b]);
    }
    while (undoSnapshots.count() > kMaxUndoSnapshots)
    {
        undoSnapshots.removeAt(0);
        // Removing the oldest moves the others down by one, and undoIndex has to follow to stay on
        // the same snapshot.
        --undoIndex;
    }
}

// Restores the snapshot at undoIndex and leaves undoIndex alone; handleKey moves it around the
// call.
void CTextWrapper::applyUndoSnapshot()
{
    if (undoIndex < 0 || undoIndex >= undoSnapshots.count()) return;
    const STextUndoSnapshot& snapshot = *undoSnapshots[undoIndex];
    clearParagraphs();
    for (const auto& block : snapshot.blocks)
    {
        for (const CTextSharedText& text : block->texts)
            addParagraph(text.text());
    }
    updateLayout();
    caret.charIndex = snapshot.caret.charIndex;
    caret.x = snapshot.caret.x;
    caret.desiredX = snapshot.caret.desiredX;
    STextLine* line = snapshot.caretLineIndex >= 0 ? findLineAt(0.0, false) : nullptr;
    // The line found at the top need not be the first, so the links are followed back before
    // counting caretLineIndex lines forward.
    if (line != nullptr)
        for (STextLine* first = line; first->previous != nullptr; first = first->previous)
            line = first->previous;
    for (int32_t i = 0; line != nullptr && i < snapshot.caretLineIndex; ++i)
        line = line->next;
    caret.lineTop = line != nullptr ? line->y : kNoLine;
    collapseSelection(false);
    if (owner != nullptr) owner->invalidate();
}

void CTextWrapper::trackPointer(bool isDragging, double x, double y)
{
    updateLayout();
    STextLine* line = (x < 0.0 || x > layoutWidth) ? nullptr : findLineAt(y, false);
    if (isParagraphHoverable != 0)
    {
        int32_t hovered = line != nullptr ? line->paragraphIndex : -1;
        // A disabled paragraph counts as no hover, the same as a pointer outside the text.
        if (hovered >= 0 && paragraphAt(hovered).isDisabled != 0) hovered = -1;
        if (hovered != hoverParagraph)
        {
            redrawParagraph(*this, hoverParagraph);
            hoverParagraph = hovered;
            if (owner != nullptr) owner->updateRegions();
            redrawParagraph(*this, hovered);
        }
    }
    if (isDragging && isSelectAllKept == 0 && line != nullptr)
    {
        // Works on a copy, so a drag moves only the end of the selection and the caret stays put.
        // A selection kept whole by startEditing is not changed by dragging.
        CTextPosition position = caret;
        placeCaretAtX(line, position, false, false, x);
        extendSelectionTo(position);
    }
}

// An empty set means no restriction: any character from 1 to 0xDFFF is then accepted.
bool CTextWrapper::isAcceptedChar(int32_t c) const
{
    return c >= 1 && c < 0xE000 && (acceptChars.empty() || acceptChars.count(c) != 0);
}

// Replaces the whole set; a text without a usable character leaves it empty, which lifts the
// restriction.
void CTextWrapper::setAcceptChars(const CString& text)
{
    acceptChars.clear();
    for (int32_t i = 0; i < text.length(); ++i)
    {
        const uint32_t c = text.charAt(i);
        if (c >= 1 && c <= 0xDFFF) acceptChars.insert(int32_t(c));
    }
}

} // namespace qrv
