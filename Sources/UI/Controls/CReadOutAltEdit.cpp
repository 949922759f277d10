// The edit box of the alternative readout: focus and blur, keys, mouse selection, word-wise undo,
// clipboard, committing the typed text, Tab moves and the on-screen keyboard.
#include <algorithm>
#include <utility>
#include <vector>

#include "Core/CClipboard.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CommandArgs.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/UIKeyCodes.h"

namespace qrv
{

namespace
{

// onFocus and onBlur must resolve this same name from the same object, or the tick listener added
// on focus would stay registered after the edit.
const char* const kCursorTimer = ".window-renderer.cursor-timer";

// An event without an "x" argument reads as 0.0, so it counts as a hit at the window's left
// border.
double argX(const CAttrMap& arguments)
{
    CAttrValue* value = qrvAttrMapFind(arguments, "x");
    return value != nullptr ? qrvAttrGetDouble(*value) : 0.0;
}

} // namespace

// ---- Caret rules ----------------------------------------------------------------------------------

int32_t CReadOutAlt::clampIndex(int32_t value) const noexcept
{
    // -1 stands for "no caret" or "no selection", so it is the lower bound. The upper bound is the
    // length itself, because the caret may stand behind the last character: with five characters,
    // 9 becomes 5 and -7 becomes -1.
    return value < -1 ? -1 : std::min(value, m_editText.length());
}

// Must run before m_caret is assigned, since it compares the new index with the old one. An
// unchanged index leaves the blink phase alone.
void CReadOutAlt::caretMoveRule(int32_t caret) noexcept
{
    if (caret == m_caret) return;
    m_caretShown = true;
    m_caretHold = true;
}

// For callers that have set the caret and selection fields directly. Both rectangles derive from
// those indices, so a change without this call would leave the old marks on screen.
void CReadOutAlt::updateRects()
{
    updateCaretRect(false);
    updateSelectionRect();
}

// Takes away caret and selection together. onBlur uses it at the end of an edit, and onPaste after
// it has replaced the whole text.
void CReadOutAlt::dropCaret()
{
    caretMoveRule(-1);
    m_caret = m_selectionAnchor = m_selectionEnd = -1;
    updateRects();
}

void CReadOutAlt::setCaret(int32_t caret, int32_t anchor, int32_t end, bool keepPlace)
{
    // Gets the index before clamping, and has to come ahead of the assignment to m_caret below.
    caretMoveRule(caret);
    const bool keep = keepPlace && m_scrollOffset != 0.0;
    // The old caret's x has to be read here, before m_caret is overwritten; the scroll correction
    // below is the difference between the two places. A missing caret counts as the start of the
    // text.
    const double before = m_textX + (m_caret >= 0 ? px(m_caret) : 0.0);
    m_caret = clampIndex(caret);
    m_selectionAnchor = clampIndex(anchor);
    m_selectionEnd = clampIndex(end);
    if (keep)
    {
        // Keeps the characters left of the caret where they were on screen.
        m_scrollOffset += m_textX + (m_caret >= 0 ? px(m_caret) : 0.0) - before;
        invalidate();
    }
    updateRects();
}

// ---- Focus and commit -----------------------------------------------------------------------------

bool CReadOutAlt::isVirtualKeyboardOn()
{
    // When no settings object is found, the on-screen keyboard counts as switched off.
    CGlobalSettings* settings = m_settings.find();
    return settings != nullptr && settings->showVirtualKeyboard;
}

// Starts an edit: remembers the text, optionally selects all of it, resets the undo states, starts
// the caret blink and asks for the on-screen keyboard. Without select-all the caret is left as it
// is, and a mouse press then places it.
CError* CReadOutAlt::onFocus(CAttrMap& arguments)
{
    // onBlur compares against this copy to decide whether anything has to be committed.
    m_savedText = m_editText;
    m_editing = true;
    const bool isTab = argBool(arguments, "is-tab");
    if (m_selectAllOnFocus || isTab)
    {
        const int32_t length = m_editText.length();
        caretMoveRule(length);
        m_caret = clampIndex(length);
        m_selectionAnchor = clampIndex(0);
        m_selectionEnd = clampIndex(length);
        updateRects();
        // Tells onMousePress to leave the fresh selection alone until onMouseRelease clears the
        // flag; otherwise the click that gave the focus would collapse the selection at once. A
        // Tab move has no such click, and the flag would swallow the next real one.
        if (!isTab) m_selectAllClick = true;
    }
    // Undo must not reach back into an earlier edit. The starting state is not stored here but by
    // the first key press, which m_firstKeyPending requests.
    m_history.clear();
    m_firstKeyPending = true;
    invalidate();

    CObject* from = rootView() != nullptr ? static_cast<CObject*>(rootView()) : this;
    listenObject(from->resolveName(CString(kCursorTimer)), CString("tick"), CString("cursor-timer"));

    if (m_keyboardAllowed && isVirtualKeyboardOn())
    {
        // Only a request: the keyboard is opened later by openVirtualKeyboard, which clears this
        // flag.
        m_keyboardPending = true;
        // The popup's own focus change must not end the edit that opened it.
        if (CWindowRenderer* renderer = getWindowRenderer())
            if (CWindowSharedData* shared = windowSharedData())
                renderer->setFocusLostTime(shared->frameClock() + 0.2);
        // Forces an area update at the next layout pass, which opens the keyboard.
        if (CViewArea* area = viewArea()) area->setUnclipLevel(area->unclipLevel());
    }
    if (CError* error = runCommand(CString("focus"), &arguments)) return wrap(error, __LINE__);
    return nullptr;
}

// Ends the edit and is the place where typed text gets committed. The caret is dropped and the
// title attribute updated even if the text is unchanged; the commit and the "editbox-text-changed"
// event follow only for a text that differs from the one saved on focus.
CError* CReadOutAlt::onBlur()
{
    // Uses the same condition as onFocus, so the popup is toggled only in fields that would have
    // asked for one.
    if (m_keyboardAllowed && isVirtualKeyboardOn())
        if (CError* error = runEvent(CString("popup-toggle"))) return wrap(error, __LINE__);
    m_editing = false;
    invalidate();
    CObject* from = rootView() != nullptr ? static_cast<CObject*>(rootView()) : this;
    unlistenObject(from->resolveName(CString(kCursorTimer)), CString("tick"));
    if (CError* error = runCommand(CString("blur"), nullptr)) return wrap(error, __LINE__);
    dropCaret();
    if (CError* error = setAttributeText(CString("title"), m_editText, false)) return wrap(error, __LINE__);
    // An edit that ends with the text it began with, for example after Escape, writes nothing to
    // the parameter and posts no event.
    if (m_editText == m_savedText) return nullptr;
    m_savedText = m_editText;
    commitEditText();
    CAttrMap event;
    setArg(event, "text", CAttrValue::ofString(m_editText));
    setArg(event, "paragraph-index", CAttrValue::ofInt(0));
    setArg(event, "is-cancelled", CAttrValue::ofInt(0));
    if (CError* error = postEventArgs(CString("editbox-text-changed"), event, false))
        return wrap(error, __LINE__);
    return nullptr;
}

// Writes the text to the element of the UI parameter, if there is one. The text goes in as text;
// turning it into a value is left to the parameter.
void CReadOutAlt::commitEditText()
{
    if (m_uiParam == nullptr) return;
    CString current;
    m_uiParam->getValueText(m_element, current, 0, -1, 0);
    // An emptied field stands for the "default-value" attribute. With a default of "0", clearing a
    // field whose parameter already reads "0" changes nothing.
    const CString typed = m_editText.isEmpty() ? getAttrString("default-value") : m_editText;
    // Stops here when the parameter already shows this text, so no empty change group is opened.
    if (typed == current) return;
    // The opened change group must be closed by endChange below; keep an early return from
    // slipping in between.
    m_uiParam->openChangeGroup(0, -1, nullptr, false);
    m_uiParam->setValueFromText(m_element, typed, 0);
    m_uiParam->endChange(false);
}

// Used by Return and Escape alike. It commits nothing itself: the text is written in onBlur, so
// whatever m_editText holds when the focus goes is the result of the edit.
CError* CReadOutAlt::finishEdit()
{
    // Takes back the focus-lost time that onFocus may have set 0.2 ahead of the frame clock for
    // the keyboard popup, since this loss of focus is wanted.
    if (CWindowRenderer* renderer = getWindowRenderer()) renderer->setFocusLostTime(0.0);
    if (CError* error = releaseFocus()) return wrap(error, __LINE__);
    return nullptr;
}

// ---- Keys -----------------------------------------------------------------------------------------

void CReadOutAlt::insertText(const CString& text, bool typedSeparator)
{
    // Undo works by words. A typed separator only sets m_undoBoundary; the next other character
    // stores the state before it goes in. With a space as separator, typing "ab cd" stores "ab "
    // when "c" arrives, so one undo takes away "cd" and leaves "ab ".
    if (!typedSeparator && m_undoBoundary)
    {
        m_undoBoundary = false;
        pushUndoState();
    }
    if (hasSelection())
    {
        // The anchor may lie right of the end after a selection made backwards, so the bounds are
        // sorted before the text is cut.
        const int32_t lo = std::min(m_selectionAnchor, m_selectionEnd);
        const int32_t hi = std::max(m_selectionAnchor, m_selectionEnd);
        CString next = qrvStringMid(m_editText, 0, lo);
        qrvStringAppend(next, text);
        qrvStringAppend(next, qrvStringMid(m_editText, hi));
        qrvLogAndFreeError(setEditText(std::move(next)));
        // The caret goes behind the inserted text. setEditText may have cut the result to the
        // maximum length, which is why the index is clamped in the next step.
        caretMoveRule(lo + text.length());
        m_caret = clampIndex(lo + text.length());
        m_selectionAnchor = m_selectionEnd = -1;
        updateRects();
        return;
    }
    // Without a caret (a "paste" event arrived during the edit) the text goes to the end.
    const int32_t at = m_caret >= 0 ? std::min(m_caret, m_editText.length()) : m_editText.length();
    CString next = qrvStringMid(m_editText, 0, at);
    qrvStringAppend(next, text);
    qrvStringAppend(next, qrvStringMid(m_editText, at));
    qrvLogAndFreeError(setEditText(std::move(next)));
    // Place keeping is asked for here because the caret moves on with the typed text; it has an
    // effect only in a field that is already scrolled.
    setCaret(at + text.length(), -1, -1, true);
}

// Shared by the arrow, Home and End keys. Without shift the selection goes; with shift it grows or
// shrinks from a fixed anchor.
void CReadOutAlt::moveTo(int32_t target, bool shift)
{
    if (!shift)
    {
        caretMoveRule(target);
        m_caret = clampIndex(target);
        m_selectionAnchor = m_selectionEnd = -1;
    }
    else
    {
        // Read before m_caret changes. A first shift move from caret 3 to 4 anchors at 3; the next
        // one to 5 keeps that anchor, giving 3 to 5, and moving back to 4 shrinks it to 3 to 4.
        const int32_t a = hasSelection() ? m_selectionAnchor : m_caret;
        caretMoveRule(target);
        m_caret = clampIndex(target);
        m_selectionAnchor = clampIndex(a);
        m_selectionEnd = m_caret;
    }
    updateRects();
}

// Sorts a key code into typed text and control keys. Refused characters are dropped silently,
// without an error.
CError* CReadOutAlt::onKeyPress(CAttrMap& arguments)
{
    const int32_t code = argInt(arguments, "keycode");
    const bool ctrl = argBool(arguments, "is-ctrl");
    const bool shift = argBool(arguments, "is-shift");
    if (code < 1) return nullptr;
    // Runs for the first key of the edit, even if that is only an arrow. The undo list then holds
    // the starting text, and the snapshot keeps this list for Escape, whatever later keys add to
    // or drop from the live one.
    if (m_firstKeyPending)
    {
        m_firstKeyPending = false;
        pushUndoState();
        m_historySnapshot = m_history;
    }
    // Control keys use codes from 0xE000 up, where Unicode's private use area begins, so they
    // cannot collide with ordinary letters below it.
    if (uint32_t(code) < 0xE000)
    {
        // A maximum length below 1 means no limit.
        if (m_maxLength >= 1 && m_editText.length() >= m_maxLength) return nullptr;
        // An empty set accepts every character.
        if (!m_acceptedChars.empty() && m_acceptedChars.count(uint32_t(code)) == 0) return nullptr;
        bool separator = false;
        for (int32_t i = 0; i < m_wordBreakChars.length() && !separator; ++i)
            separator = m_wordBreakChars.charAt(i) == uint32_t(code);
        // Set before the insertion, but insertText is told that this is a separator and so leaves
        // the flag for the following character. The separator thus stays in the same undo state as
        // the word before it.
        if (separator) m_undoBoundary = true;
        CString one;
        qrvStringAppendCodePoint(one, uint32_t(code));
        insertText(one, separator);
        return nullptr;
    }
    return keyControl(uint32_t(code), ctrl, shift);
}

// Carries out one control key. Codes without a case are ignored.
CError* CReadOutAlt::keyControl(uint32_t code, bool ctrl, bool shift)
{
    const int32_t length = m_editText.length();
    // Without a selection both bounds can be -1, so lo and hi may be used only after hasSelection
    // has been checked.
    const int32_t lo = std::min(m_selectionAnchor, m_selectionEnd);
    const int32_t hi = std::max(m_selectionAnchor, m_selectionEnd);
    const int32_t key = int32_t(code);
    switch (key)
    {
    // Goes back to the text of the first key press. The snapshot has one state; stepUndo adds the
    // current text as a second one and steps back to the first. If that is the text saved on
    // focus, onBlur sees no change and commits nothing.
    case kKeyEscape:
        m_history = m_historySnapshot;
        stepUndo(-1);
        if (CError* error = finishEdit()) return wrap(error, __LINE__);
        return nullptr;
    case kKeyDelete:
    case kKeyBackspace:
        // With a selection, Delete and Backspace do the same: the range goes and the caret lands
        // at its left end. The state is stored first, and the boundary flag makes the next typed
        // character begin a new one.
        if (hasSelection())
        {
            pushUndoState();
            m_undoBoundary = true;
            CString next = qrvStringMid(m_editText, 0, lo);
            qrvStringAppend(next, qrvStringMid(m_editText, hi));
            qrvLogAndFreeError(setEditText(std::move(next)));
            setCaret(lo, -1, -1, false);
            return nullptr;
        }
        if (key == kKeyDelete)
        {
            // Nothing after the caret, or no caret at all: nothing to delete.
            if (m_caret < 0 || m_caret >= length) return nullptr;
            // A plain Delete takes one character and stores no undo state of its own, so it
            // belongs to the running one.
            int32_t j = m_caret + 1;
            if (ctrl)
            {
                pushUndoState();
                m_undoBoundary = true;
                // With ctrl the cut runs up to the next word start: in "ab cd" with the caret at 0
                // it ends at 3, which removes "ab " including the space.
                j = findWordBoundary(m_caret + 1, +1);
            }
            CString next = qrvStringMid(m_editText, 0, m_caret);
            qrvStringAppend(next, qrvStringMid(m_editText, std::min(j, length)));
            qrvLogAndFreeError(setEditText(std::move(next)));
            // The caret index stays the same, because the removed text lay behind it; only the
            // rectangles need a refresh.
            updateRects();
            return nullptr;
        }
        if (m_caret <= 0) return nullptr;
        {
            const int32_t caret = std::min(m_caret, length);
            int32_t j = caret - 1;
            if (ctrl)
            {
                pushUndoState();
                m_undoBoundary = true;
                // Searches from one place left of the caret. In "ab cd" with the caret at 5,
                // position 4 lies in the second word, so the cut starts at 3 and leaves "ab ".
                j = std::max(0, findWordBoundary(caret - 1, -1));
            }
            CString next = qrvStringMid(m_editText, 0, j);
            qrvStringAppend(next, qrvStringMid(m_editText, caret));
            qrvLogAndFreeError(setEditText(std::move(next)));
            setCaret(j, -1, -1, false);
        }
        return nullptr;
    case kKeyTab:
        if (CError* error = moveTabFocus(shift)) return wrap(error, __LINE__);
        return nullptr;
    // Return ends the edit and keeps the text; onBlur then commits it.
    case kKeyReturn:
        if (CError* error = finishEdit()) return wrap(error, __LINE__);
        return nullptr;
    // With a single line there is nowhere to go up or down, so these keys jump to the ends of the
    // text.
    case kKeyHome:
    case kKeyPageUp:
    case kKeyUp:
        moveTo(0, shift);
        return nullptr;
    case kKeyEnd:
    case kKeyPageDown:
    case kKeyDown:
        moveTo(length, shift);
        return nullptr;
    case kKeyLeft:
    case kKeyRight:
    {
        const bool left = key == kKeyLeft;
        int32_t target;
        // An arrow without shift first collapses a selection to its edge: with 2 to 5 selected,
        // Left goes to 2 and Right to 5.
        if (!shift && hasSelection())
            target = left ? lo : hi;
        else if (ctrl)
            target = findWordBoundary(m_caret, left ? -1 : +1);
        else
            target = left ? m_caret - 1 : m_caret + 1;
        // Also covers a missing caret: Left from -1 gives -2 and is lifted to 0.
        moveTo(std::clamp(target, 0, length), shift);
        return nullptr;
    }
    case kKeySelectAll:
        setCaret(length, 0, length, false);
        return nullptr;
    case kKeyCut:
    case kKeyCopy:
        // Without a selection the clipboard keeps its content.
        if (!hasSelection()) return nullptr;
        qrvClipboardSetText(qrvStringMid(m_editText, lo, hi - lo));
        if (key == kKeyCut)
        {
            // Cutting is inserting nothing over the selection. The flag makes insertText store the
            // state first, so the cut can be undone alone.
            m_undoBoundary = true;
            insertText(CString(), false);
        }
        return nullptr;
    case kKeyPaste:
    {
        CString clip;
        qrvClipboardGetText(clip);
        // Filtered before insertText, because that places the caret by the length of the text it
        // gets; characters dropped later would put it too far right. If nothing remains, the
        // selection survives.
        const CString t = filterText(clip);
        if (t.isEmpty()) return nullptr;
        m_undoBoundary = true;
        insertText(t, false);
        return nullptr;
    }
    case kKeyUndo:
        stepUndo(-1);
        return nullptr;
    case kKeyRedo:
        stepUndo(+1);
        return nullptr;
    default:
        return nullptr;
    }
}

// ---- Words and undo -------------------------------------------------------------------------------

int32_t CReadOutAlt::findWordBoundary(int32_t position, int32_t direction) const
{
    // Splits the text at the separators and collects the index at which each word starts; a run of
    // separators adds no start. "ab  cd" with two spaces gives 0 and 4.
    const int32_t length = m_editText.length();
    auto isBreak = [this](uint32_t c)
    {
        for (int32_t i = 0; i < m_wordBreakChars.length(); ++i)
            if (m_wordBreakChars.charAt(i) == c) return true;
        return false;
    };
    std::vector<int32_t> starts;
    for (int32_t p = 0; p <= length;)
    {
        int32_t q = p;
        if (p < length)
        {
            q = length;
            for (int32_t k = p; k < length; ++k)
                if (isBreak(m_editText.charAt(k)))
                {
                    q = k;
                    break;
                }
        }
        if (q > p) starts.push_back(p);
        p = q + 1;
    }
    // Index of the last word that starts at or before the position, or -1 if there is none.
    int32_t i = -1;
    for (int32_t k = 0; k < int32_t(starts.size()); ++k)
        if (starts[size_t(k)] <= position) i = k;
    // Moving left from inside a word stops at its own start; from the start itself it goes on to
    // the previous word. In "ab cd", 4 leads to 3 and 3 leads to 0.
    if (direction < 0 && i >= 0 && starts[size_t(i)] < position) return starts[size_t(i)];
    const int32_t j = i + direction;
    if (j < 0) return 0;
    // Past the last word the end of the text is the boundary, so in "ab cd" moving right from 3
    // gives 5.
    if (j >= int32_t(starts.size())) return length;
    return starts[size_t(j)];
}

// Stores the caret and text as they are now, so callers must call it before they change the text.
// In an empty history the index goes from -1 to 0.
void CReadOutAlt::pushUndoState()
{
    ++m_history.index;
    // A new state drops the redo states.
    m_history.entries.resize(size_t(m_history.index) + 1);
    SEditHistoryEntry& entry = m_history.entries[size_t(m_history.index)];
    entry.caret = m_caret;
    entry.text = m_editText;
}

// Moves by one differing state, -1 for undo and +1 for redo. The selection is not part of a state
// and is dropped.
void CReadOutAlt::stepUndo(int32_t direction)
{
    // At the newest state the current text is stored first, or redo could not return to it. With
    // "" and "ab " stored and "ab cd" shown, the push makes three states with the index at 2, and
    // the undo lands on 1.
    if (direction < 0 && m_history.index == int32_t(m_history.entries.size()) - 1) pushUndoState();
    const int32_t count = int32_t(m_history.entries.size());
    int32_t k = m_history.index + direction;
    // Clicks and deletions can store the same text twice; such states are passed over, so that
    // each step shows a change.
    while (k >= 0 && k < count && m_history.entries[size_t(k)].text == m_editText)
        k += direction;
    if (k < 0 || k >= count) return;
    const SEditHistoryEntry entry = m_history.entries[size_t(k)];
    qrvLogAndFreeError(setEditText(entry.text));
    caretMoveRule(entry.caret);
    m_caret = clampIndex(entry.caret);
    m_selectionAnchor = m_selectionEnd = -1;
    updateRects();
    // Moved only after a state was really taken; when no differing state exists, the return above
    // leaves the text alone.
    m_history.index = k;
}

// ---- Mouse, timer, clipboard ----------------------------------------------------------------------

int32_t CReadOutAlt::charIndexAtX(double x) const
{
    // Window x at which the first character is drawn, scrolling included.
    const double base = m_textX + m_scrollOffset;
    if (base > x) return 0;
    const int32_t length = m_editText.length();
    // The caret goes before a glyph if the hit lies in the first 60 percent of its width. For a
    // glyph from 10 to 20 the limit is 16: x = 15 puts the caret before it, x = 17 behind it.
    for (int32_t k = 0; k < length; ++k)
        if (base + px(k) + (px(k + 1) - px(k)) * 0.6 > x) return k;
    return length;
}

// Places the caret, or selects all on a double click. Each path sets the undo boundary, so text
// typed after a click is undone separately from text typed before it.
CError* CReadOutAlt::onMousePress(CAttrMap& arguments)
{
    m_pressed = true;
    // The press belongs to the click that just gave the focus and selected everything, so the
    // selection stays.
    if (m_selectAllClick)
    {
        m_undoBoundary = true;
        return nullptr;
    }
    if (argBool(arguments, "is-double-click"))
    {
        const int32_t length = m_editText.length();
        caretMoveRule(length);
        m_caret = length;
        m_selectionAnchor = 0;
        m_selectionEnd = length;
    }
    else
    {
        const int32_t c = clampIndex(charIndexAtX(argX(arguments)));
        caretMoveRule(c);
        // Equal indices select nothing yet; the anchor is the fixed end for a drag, which
        // onMouseMove continues.
        m_caret = m_selectionAnchor = m_selectionEnd = c;
    }
    updateRects();
    m_undoBoundary = true;
    return nullptr;
}

CError* CReadOutAlt::onMouseMove(CAttrMap& arguments)
{
    // Moves count only during a drag in an active edit, and not in the click that selected
    // everything.
    if (!m_editing || !m_pressed || m_selectAllClick) return nullptr;
    const int32_t c = clampIndex(charIndexAtX(argX(arguments)));
    caretMoveRule(c);
    m_caret = c;
    // The text may have become shorter since the press, so the anchor is clamped again.
    m_selectionAnchor = clampIndex(m_selectionAnchor);
    m_selectionEnd = m_caret;
    updateRects();
    return nullptr;
}

CError* CReadOutAlt::onMouseRelease(CAttrMap&)
{
    m_pressed = false;
    m_selectAllClick = false;
    return nullptr;
}

// Blinks the caret. After a caret move one tick is used up by the hold flag, so the caret stays
// visible until the second tick.
CError* CReadOutAlt::onCursorTimer()
{
    if (m_caretHold)
    {
        m_caretHold = false;
        return nullptr;
    }
    m_caretShown = !m_caretShown;
    updateCaretRect(true);
    return nullptr;
}

// Copies the whole text whatever is selected, unlike the copy key, which takes the selection only.
CError* CReadOutAlt::onCopy()
{
    qrvClipboardSetText(m_editText);
    return nullptr;
}

// Replaces the whole text and commits it at once, without waiting for onBlur, so it also works
// outside an edit. A key typed afterwards finds no caret and insertText appends at the end.
CError* CReadOutAlt::onPaste()
{
    CString clip;
    qrvClipboardGetText(clip);
    if (CError* error = setEditText(clip)) return wrap(error, __LINE__);
    dropCaret();
    commitEditText();
    return nullptr;
}

// ---- Tab moves ------------------------------------------------------------------------------------

CError* CReadOutAlt::moveTabFocus(bool backwards)
{
    CValueList* list = findTabGroupList();
    if (list == nullptr || list->count() == 0) return nullptr;
    const int32_t count = list->count();
    int32_t i = -1;
    // The group lists views by full name. A field that is not in its own list makes no Tab move.
    for (int32_t k = 0; k < count && i < 0; ++k)
        if (list->title(k) == getFullName()) i = k;
    if (i < 0) return nullptr;
    const int32_t step = backwards ? -1 : 1;
    CView* target = nullptr;
    // Goes round the list and wraps at both ends. The bound ends the search when no other view is
    // usable.
    for (int32_t n = 0; n < 2 * count && target == nullptr; ++n)
    {
        i += step;
        if (i < 0) i = count - 1;
        if (i >= count) i = 0;
        // A name that leads to no object, or to one that is not a view, gives null here and is
        // passed over.
        auto* view = dynamic_cast<CView*>(findObject(list->title(i)));
        if (view == nullptr || view == this) continue;
        bool usable = true;
        // A disabled or hidden parent rules the view out as well, so the whole chain upwards is
        // checked. A view without an area counts as shown.
        for (CView* v = view; v != nullptr && usable; v = v->parentView())
            usable = !v->disabled() && (v->viewArea() == nullptr || v->viewArea()->isShown());
        if (usable) target = view;
    }
    if (target == nullptr || rootView() == nullptr) return nullptr;
    // The focus change is left to the window. The "is-tab" argument sent with it is the one
    // onFocus reads to select the whole text.
    CObject* window = findObject(rootView()->getAttrString("window"));
    if (window == nullptr) return nullptr;
    CAttrMap event;
    setArg(event, "key-focus-view", CAttrValue::ofString(target->getFullName()));
    setArg(event, "is-tab", CAttrValue::ofInt(1));
    if (CError* error = window->runEvent(CString("change-key-focus"), event)) return wrap(error, __LINE__);
    return nullptr;
}

// ---- On-screen keyboard ---------------------------------------------------------------------------

CError* CReadOutAlt::openVirtualKeyboard()
{
    // Cleared first, so that an early return or an error does not leave the request standing for
    // the next layout pass.
    m_keyboardPending = false;
    if (rootView() == nullptr) return nullptr;
    const CString& windowName = rootView()->getAttrString("window");
    CObject* window = windowName.isEmpty() ? nullptr : findObject(windowName);
    if (window == nullptr) return nullptr;
    // The window remembers the keyboard opened last. Closing it first keeps keyboards of several
    // fields from piling up.
    const CString previous = window->getAttrString("last-virtual-keyboard");
    if (!previous.isEmpty())
        if (CObject* popup = findObject(previous))
            if (CError* error = popup->runEvent(CString("close-window"))) return wrap(error, __LINE__);
    CAttrMap toggle;
    setArg(toggle, "popup-tag", CAttrValue::ofString(getAttrString("virtual-keyboard-tag")));
    setArg(toggle, "is-popup-toggle-always-create", CAttrValue::ofInt(1));
    setArg(toggle, "window-alignment", CAttrValue::ofString(CString("bottom-local-center")));
    if (CError* error = runEvent(CString("popup-toggle"), toggle)) return wrap(error, __LINE__);
    // Without a popup an empty name is stored, and the next call then has nothing to close.
    const CString open = localPopupWindow() != nullptr ? *localPopupWindow() : CString();
    if (CError* error = window->setAttributeText(CString("last-virtual-keyboard"), open, true))
        return wrap(error, __LINE__);
    return nullptr;
}

// Turns the label of an on-screen key into a key code and sends it on as a "key-press" event
// without ctrl or shift, so that no second editing path is needed.
CError* CReadOutAlt::onVirtualKeyboardPress(CAttrMap& arguments)
{
    const CString key = argText(arguments, "key");
    if (key.isEmpty()) return nullptr;
    const CString capsPath = argText(arguments, "caps-button");
    CObject* capsButton = capsPath.isEmpty() ? nullptr : findObject(capsPath);
    // Without a caps button, letters come out in lower case.
    const bool caps = capsButton != nullptr && capsButton->getAttrBool("is-active");
    int32_t code;
    if (key == "OK")
        code = 0xE006;
    else if (key == "Cancel")
        code = 0xE001;
    else if (key == "Bkspace")
        code = 0xE004;
    else if (key == "Tab")
        code = 0xE005;
    else if (key == "CAPS")
    {
        // Without a button there is no state to switch; -1 is below the smallest code onKeyPress
        // accepts, so the press has no effect.
        if (capsButton == nullptr)
            code = -1;
        else
        {
            if (CError* error = capsButton->setAttrInt(CString("is-active"), caps ? 0 : 1, true))
                return wrap(error, __LINE__);
            return nullptr;
        }
    }
    else
    {
        const uint32_t c = key.charAt(0);
        // Key labels carry capitals. Without caps, 32 is added to an ASCII capital: "A" is 65 and
        // becomes 97, "a". Other characters pass unchanged.
        code = int32_t(c) + (!caps && c >= 'A' && c <= 'Z' ? 32 : 0);
    }
    CAttrMap press;
    setArg(press, "is-ctrl", CAttrValue::ofInt(0));
    setArg(press, "is-shift", CAttrValue::ofInt(0));
    setArg(press, "keycode", CAttrValue::ofInt(code));
    if (CError* error = runEvent(CString("key-press"), press)) return wrap(error, __LINE__);
    return nullptr;
}

} // namespace qrv
