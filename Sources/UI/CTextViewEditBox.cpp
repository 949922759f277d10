// The text view's editing side: focus and keys, Tab through the tab group, the temporary in-place
// edit box and its result, the virtual keyboard and the view-area update that places them.
#include <cmath>

#include "Core/CError.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaGraph.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CommandArgs.h"
#include "UI/UIKeyCodes.h"

namespace qrv
{
namespace
{

// Seconds during which the window ignores "focus-lost" after a virtual keyboard opened: the
// keyboard's own window takes the system focus for a moment.
constexpr double kKeyboardFocusGuard = 0.2;

void setArgString(CAttrMap& map, const char* name, const CString& text)
{
    setArg(map, name, CAttrValue::ofString(text));
}

/// "4.0000": rounded half away from zero to 1/10000.
CString fourDecimals(double v)
{
    return qrvFormatFixed(int64_t(std::round(v * 10000.0)), 4);
}

// The walk starts at the view itself and climbs through its parents, so a view inside a disabled
// container counts as disabled even when its own flag is clear. A null view gives false.
bool isInsideDisabled(CViewBasePlacement* view)
{
    for (CViewBasePlacement* v = view; v != nullptr; v = v->parentView())
        if (v->disabled()) return true;
    return false;
}

// The name is built from the root view, or from the view itself while it has no root. onFocus
// listens under this name and onBlur stops listening under it, so both must arrive at the same
// string or the tick listener stays registered.
CString cursorTimerName(CView* view)
{
    CView* root = view->rootView() != nullptr ? view->rootView() : view;
    CString name = root->getFullName();
    qrvStringAppend(name, CString(".window-renderer.cursor-timer"));
    return name;
}

} // namespace

// Both the view's own flag and the global setting must agree. When no settings object can be found
// the answer is no, so the keyboard paths in onFocus and onBlur are skipped.
bool CTextView::showsVirtualKeyboard()
{
    if (!isVirtualKeyboardAllowed) return false;
    CGlobalSettings* settings = globalSettings.find();
    return settings != nullptr && settings->showVirtualKeyboard;
}

// Asks for another pass through handleViewAreaUpdate, which is where the pending edit box and
// virtual keyboard get created. Without an area or its graph nothing is queued, but the pending
// flags stay set, so the next update that does run picks them up.
void CTextView::queueArrange()
{
    CViewArea* area = viewArea();
    if (area == nullptr || area->graph() == nullptr) return;
    // Setting the level again marks the rectangle for an update even when it stays the same, so
    // the view-area update runs at the next layout pass.
    area->setUnclipLevel(area->unclipLevel());
}

// Needed after a change that affects the measured text, because the graph works out compact sizes
// separately from the rectangle update that queueArrange triggers. A view without an area or graph
// is skipped.
void CTextView::queueCompactSize()
{
    CViewArea* area = viewArea();
    if (area == nullptr || area->graph() == nullptr) return;
    area->graph()->queueCompactSizeUpdate(area);
}

// ---------------------------------------------------------------------------------------------
// Focus and keys

CError* CTextView::onFocus(CAttrMap& arguments)
{
    // The flag goes up before updateViewArea runs, so that update already sees the view as being
    // edited.
    isEditing = true;
    if (textWrapper != nullptr)
    {
        // Both copies are taken before any key can reach the wrapper. onBlur uses them to undo a
        // cancelled edit: focusText feeds the title, and focusTexts rebuilds the paragraphs when
        // there was more than one.
        focusText = textWrapper->paragraphAt(0).text;
        qrvStringListClear(focusTexts);
        for (int32_t i = 0; i < textWrapper->paragraphCount(); ++i)
            qrvStringListAdd(focusTexts, textWrapper->paragraphAt(i).text);
    }
    // Paired with the unlistenObject call in onBlur; both use the same timer name and the same
    // "tick" event.
    listenObject(cursorTimerName(this), CString("tick"), CString("cursor-timer"));
    if (CError* error = updateViewArea()) return wrapError(error, __LINE__);
    // Arriving by Tab sets the first argument even when isSelectAllOnFocus is off, while the
    // second one follows that flag alone.
    if (textWrapper != nullptr)
        textWrapper->startEditing(isSelectAllOnFocus || argBool(arguments, "is-tab"), isSelectAllOnFocus);
    if (showsVirtualKeyboard())
    {
        // The keyboard is not opened here. The flag is consumed by handleViewAreaUpdate, and
        // queueArrange below makes sure such an update comes, so the popup opens after the layout
        // has been brought up to date.
        isVirtualKeyboardPending = true;
        // The guard must be in place before the keyboard window appears. It counts from the frame
        // clock, so at clock 10.0 the time handed over is 10.2.
        if (CWindowRenderer* window = getWindowRenderer())
            if (CWindowSharedData* shared = windowSharedData())
                window->setFocusLostTime(shared->frameClock() + kKeyboardFocusGuard);
        queueArrange();
    }
    if (CError* error = CViewBaseCtlEvents::onFocus(arguments)) return wrapError(error, __LINE__);
    return nullptr;
}

// Keys are offered in a fixed order: Return for views that accept it, then Tab, then the text
// wrapper. A key taken by one of the first two never reaches the wrapper.
CError* CTextView::onKeyPress(CAttrMap& arguments)
{
    const int32_t code = argInt(arguments, "keycode");
    const bool ctrl = argBool(arguments, "is-ctrl");
    const bool shift = argBool(arguments, "is-shift");
    // Return asks the window to change the key focus to an empty view name. Without isAcceptEnter
    // it falls through to the wrapper like an ordinary key.
    if (isAcceptEnter && code == kKeyReturn)
    {
        if (CError* error = changeKeyFocus(CString(), false)) return wrapError(error, __LINE__);
        return nullptr;
    }
    // Only Tab without Ctrl walks the tab group, with Shift reversing the direction. Ctrl+Tab goes
    // on to the wrapper.
    if (code == kKeyTab && !ctrl)
    {
        if (CError* error = tabToNext(shift)) return wrapError(error, __LINE__);
        return nullptr;
    }
    if (textWrapper == nullptr) return nullptr;
    bool done = false;
    textWrapper->handleKey(code, ctrl, shift, done);
    // The key may have changed the text, so the size and scroll state are refreshed before a
    // finished edit gives up the focus.
    if (CError* error = updateCompactSize()) return wrapError(error, __LINE__);
    if (done)
    {
        // A zero time replaces the guard that onFocus may have set, and it has to do so before
        // releaseFocus, because this loss of focus is intended.
        if (CWindowRenderer* window = getWindowRenderer()) window->setFocusLostTime(0.0);
        if (CError* error = releaseFocus()) return wrapError(error, __LINE__);
    }
    return nullptr;
}

// Ends the edit in one of two ways. A cancelled edit puts back the text saved by onFocus and posts
// no "text-changed" from here; any other edit reports through onTextChanged. Both then post
// "editbox-text-changed", which is how the owner of a temporary edit box learns the result.
CError* CTextView::onBlur()
{
    // The same event opened the keyboard in handleViewAreaUpdate. Here it runs without a popup tag
    // or the always-create argument.
    if (showsVirtualKeyboard())
    {
        CAttrMap none;
        if (CError* error = runEvent(CString("popup-toggle"), none)) return wrapError(error, __LINE__);
    }
    isEditing = false;
    if (textWrapper != nullptr) textWrapper->endEditing();
    unlistenObject(cursorTimerName(this), CString("tick"));
    // Read after endEditing and kept in a local, so the restore below and the event at the end
    // work from the same answer even though the base handler and the title change run in between.
    const bool cancelled = textWrapper != nullptr && textWrapper->isCancelled != 0;
    if (CError* error = CViewBaseCtlEvents::onBlur()) return wrapError(error, __LINE__);
    if (cancelled)
    {
        // The title is restored first, and the paragraphs are rebuilt after it. In the other order
        // the title would overwrite the rebuilt text.
        if (CError* error = setAttribute(CString("title"), CAttrValue::ofString(focusText), true))
            return wrapError(error, __LINE__);
        // "title" gives one paragraph; a text edited over several comes back whole.
        if (textWrapper != nullptr && focusTexts.count() > 1)
        {
            textWrapper->clearParagraphs();
            for (int32_t i = 0; i < focusTexts.count(); ++i)
                textWrapper->addParagraph(*focusTexts[i]);
            if (CError* error = updateCompactSize()) return wrapError(error, __LINE__);
            invalidate();
        }
    }
    else if (CError* error = onTextChanged())
        return wrapError(error, __LINE__);
    // These argument names are the ones onEditboxTextChanged reads. Only the first paragraph's
    // text is sent, and without a wrapper the text is empty.
    CAttrMap result;
    setArgString(result, "text", textWrapper != nullptr ? textWrapper->paragraphAt(0).text : CString());
    setArg(result, "paragraph-index", CAttrValue::ofInt(getAttrInt("paragraph-index")));
    setArg(result, "is-cancelled", CAttrValue::ofBool(cancelled));
    if (CError* error = postEventArgs(CString("editbox-text-changed"), result, false))
        return wrapError(error, __LINE__);
    return nullptr;
}

CError* CTextView::onMouseEnter()
{
    if (CError* error = setState(CString("hover"))) return wrapError(error, __LINE__);
    if (CError* error = CViewBaseCtlEvents::onMouseEnter()) return wrapError(error, __LINE__);
    return nullptr;
}

// The hover state is dropped before the base handler runs, mirroring onMouseEnter. The wrapper is
// told last, with false and -1 for both coordinates, that the pointer is no longer over the text.
CError* CTextView::onMouseExit()
{
    if (CError* error = unsetState(CString("hover"))) return wrapError(error, __LINE__);
    if (CError* error = CViewBaseCtlEvents::onMouseExit()) return wrapError(error, __LINE__);
    if (textWrapper != nullptr) textWrapper->trackPointer(false, -1.0, -1.0);
    return nullptr;
}

// Only the wrapper's pointer tracking is reset; the hover state is left to onMouseExit.
CError* CTextView::onMouseTopExit()
{
    if (textWrapper != nullptr) textWrapper->trackPointer(false, -1.0, -1.0);
    return nullptr;
}

// The view does not move the focus itself but runs an event on its window, and without a window
// the request is dropped silently. onFocus looks for an argument of the same name, "is-tab", when
// it decides on the selection.
CError* CTextView::changeKeyFocus(const CString& viewName, bool isTab)
{
    CWindowRenderer* window = getWindowRenderer();
    if (window == nullptr) return nullptr;
    CAttrMap arguments;
    setArgString(arguments, "key-focus-view", viewName);
    setArg(arguments, "is-tab", CAttrValue::ofBool(isTab));
    if (CError* error = window->runEvent(CString("change-key-focus"), arguments))
        return wrapError(error, __LINE__);
    return nullptr;
}

// Looks for the next member of the tab group that can take input, wrapping at both ends. A missing
// group, a group of fewer than two, or a view not listed in it leaves the focus where it is, with
// no error.
CError* CTextView::tabToNext(bool backwards)
{
    CTextView* base = this;
    // A temporary edit box is not itself a member of the group, so its owner stands in for it. Tab
    // then continues from the view being edited. If the owner cannot be found, the view uses its
    // own group.
    const CString& ownerName = getAttrString("temp-editbox-owner");
    if (!ownerName.isEmpty())
        if (auto* owner = dynamic_cast<CTextView*>(findObject(ownerName))) base = owner;
    if (base->tabGroup.isEmpty()) return nullptr;
    // The group is searched from the root view, so the name resolves alike for views at different
    // depths.
    CObject* lookupFrom = base->rootView() != nullptr ? static_cast<CObject*>(base->rootView()) : base;
    auto* group = dynamic_cast<CValueList*>(lookupFrom->findObject(base->tabGroup));
    if (group == nullptr || group->count() < 2) return nullptr;
    const int32_t n = group->count();
    int32_t i = -1;
    // The search stops at the first match, so a name listed twice counts at its earlier position.
    for (int32_t k = 0; k < n && i < 0; ++k)
        if (group->value(k) == base->getFullName()) i = k;
    if (i < 0) return nullptr;
    const int32_t step = backwards ? -1 : 1;
    CView* next = nullptr;
    // The limit ends the search when no member qualifies; without it a group of hidden or disabled
    // views would loop forever.
    for (int32_t tries = 0; tries < 2 * n && next == nullptr; ++tries)
    {
        // Adding n keeps the value from going negative on a backward step. With three members and
        // i at 0, going back gives (0 - 1 + 3) % 3 = 2, the last one.
        i = (i + step + n) % n;
        auto* candidate = dynamic_cast<CView*>(findObject(group->value(i)));
        // Names that no longer resolve to a view are passed over, as are the starting view and the
        // temporary edit box standing for it.
        if (candidate == nullptr || candidate == base || candidate == this) continue;
        if (candidate->viewArea() == nullptr || !candidate->viewArea()->isShown()) continue;
        if (isInsideDisabled(candidate)) continue;
        next = candidate;
    }
    if (next == nullptr) return nullptr;
    auto* text = dynamic_cast<CTextView*>(next);
    // Text views edited through a click get their temporary edit box instead of the plain key
    // focus. The rename check applies here just as it does for the delayed click in
    // onEditboxTimer.
    if (text != nullptr && (text->isEditboxOnDblClick || text->isEditboxOnSingleClick))
    {
        if (CError* error = text->requestEditbox(0, true)) return wrapError(error, __LINE__);
        return nullptr;
    }
    if (CError* error = changeKeyFocus(next->getFullName(), true)) return wrapError(error, __LINE__);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The temporary edit box

CError* CTextView::requestEditbox(int32_t paragraph, bool checkRename)
{
    const CString eventName = getAttrString("editbox-can-rename-event");
    // With a rename event configured, the request stops here after running it on the target. No
    // box is queued, even if the target is missing; that takes another call with checkRename
    // false.
    if (checkRename && !eventName.isEmpty())
    {
        const CString& targetName = getAttrString("editbox-can-rename-target");
        if (CObject* target = targetName.isEmpty() ? nullptr : findObject(targetName))
            if (CError* error = target->runEvent(eventName)) return wrapError(error, __LINE__);
        return nullptr;
    }
    editboxRequest = paragraph;
    isEditboxPending = true;
    queueArrange();
    return nullptr;
}

// The listener is removed while the timer still exists to give its name. Clearing the pointer
// after the release means a second call skips the cleanup and goes straight to the request.
CError* CTextView::onEditboxTimer()
{
    if (editboxTimer != nullptr)
    {
        unlistenObject(editboxTimer->getFullName(), CString("tick"));
        editboxTimer->sendReleaseChildBridged();
        editboxTimer = nullptr;
    }
    return requestEditbox(-1, true);
}

// Opens the in-place box over one paragraph. It is reached from handleViewAreaUpdate after the
// wrapper has its borders and sizes, because the box is placed from the paragraph's measured top.
CError* CTextView::createEditbox()
{
    // At most one temporary box is tracked. This must come before editboxParagraph is set below,
    // since closeEditbox resets it to -1.
    if (CError* error = closeEditbox()) return wrapError(error, __LINE__);
    if (textWrapper == nullptr) return nullptr;
    const int32_t index = editboxRequest >= 0 ? editboxRequest : textWrapper->selectedParagraph;
    // The 0.0 switches off the shortcut for paragraphs near the top, so the view scrolls back up
    // even when the first paragraph is the target.
    scrollTargetParagraph = index;
    if (CError* error = scrollToParagraph(0.0)) return wrapError(error, __LINE__);
    editboxParagraph = index;

    const CString& fullName = getFullName();
    CAttrMap attrs;
    setArgString(attrs, "accept-chars", getAttrString("accept-chars"));
    const CString keyboardTag = getAttrString("virtual-keyboard-tag");
    setArgString(attrs, "virtual-keyboard-tag",
                 keyboardTag.isEmpty() ? CString("ui:virtual-keyboard") : keyboardTag);
    setArg(attrs, "max-paragraph-length", CAttrValue::ofInt(maxParagraphLength));
    setArg(attrs, "paragraph-index", CAttrValue::ofInt(index));
    setArgString(attrs, "placement", getAttrString("editbox-placement"));
    // The box is matched against this view by full name, and its readout likewise. The owner name
    // set further down lets tabToNext and its group search find the way back.
    setArgString(attrs, "placement-match", fullName);
    setArgString(attrs, "readout-placement", getAttrString("editbox-readout-placement"));
    setArgString(attrs, "readout-placement-match", fullName);
    setArgString(attrs, "tab-group", getAttrString("tab-group"));
    const CString alignment = getAttrString("editbox-text-alignment");
    // "inherit" takes the view's own alignment; any other value, including an empty one, is passed
    // on unchanged. The vertical alignment follows the same rule.
    setArgString(attrs, "text-alignment",
                 alignment == "inherit" ? getAttrString("text-alignment") : alignment);
    const CString alignmentV = getAttrString("editbox-text-alignment-v");
    setArgString(attrs, "text-alignment-v",
                 alignmentV == "inherit" ? getAttrString("text-alignment-v") : alignmentV);
    setArgString(attrs, "temp-editbox-owner", fullName);
    setArgString(attrs, "title", textWrapper->paragraphAt(index).text);
    // The large step lifts the box above its owner: an owner at 5 gives a box at 10005.
    setArg(attrs, "z-index", CAttrValue::ofInt(zIndex() + 10000));
    // A full box covers the area by percentage and needs no offset. Otherwise it takes its compact
    // size and is pushed to the paragraph by an outer border.
    if (getAttrBool("is-editbox-full"))
    {
        setArgString(attrs, "width", CString("100%"));
        setArgString(attrs, "height", CString("100%"));
    }
    else
    {
        setArgString(attrs, "width", CString("compact"));
        setArgString(attrs, "height", CString("compact"));
        const double left = viewArea() != nullptr ? viewArea()->var(CViewArea::kIbL) : 0.0;
        // The wrapper measures in window pixels while the border is written in unscaled units. A
        // top of 30 at scale 1.5 becomes 20, and with a left of 4 the border reads "L4.0000
        // T20.0000".
        const double top = textWrapper->paragraphAt(index).top / getWindowScale();
        CString border("L");
        qrvStringAppend(border, fourDecimals(left));
        qrvStringAppend(border, CString(" T"));
        qrvStringAppend(border, fourDecimals(top));
        setArgString(attrs, "outer-border", border);
    }

    CObject* box = nullptr;
    if (CError* error =
            createChild(&box, getAttrString("editbox-popup-tag"), CString("temp-editbox"), false, &attrs))
        return wrapError(error, __LINE__);
    // The name is stored rather than a pointer, so closeEditbox can look the box up again and cope
    // with one that has already gone.
    editboxName = box->getFullName();
    CString readoutName = editboxName;
    qrvStringAppend(readoutName, CString(".readout"));
    // The result comes from the readout inside the box, not from the box. The listener is added
    // before the focus moves there, so no result can be missed.
    listenObject(readoutName, CString("editbox-text-changed"), CString("editbox-text-changed"));
    if (CError* error = changeKeyFocus(readoutName, true)) return wrapError(error, __LINE__);
    textWrapper->trackPointer(false, -1.0, -1.0);
    invalidate();
    if (CError* error = postEvent(CString("editbox-shown"), false)) return wrapError(error, __LINE__);
    return nullptr;
}

// Safe to call with no box open: the stored name and paragraph are reset and "editbox-hidden" is
// posted either way. createEditbox relies on this and calls it first each time.
CError* CTextView::closeEditbox()
{
    if (!editboxName.isEmpty())
        if (CObject* box = findObject(editboxName))
        {
            // The listener is removed before the box is released, using the same ".readout" name
            // that createEditbox built.
            CString readoutName = editboxName;
            qrvStringAppend(readoutName, CString(".readout"));
            unlistenObject(readoutName, CString("editbox-text-changed"));
            box->sendReleaseChildBridged();
        }
    editboxName = CString();
    editboxParagraph = -1;
    invalidate();
    if (CError* error = postEvent(CString("editbox-hidden"), false)) return wrapError(error, __LINE__);
    return nullptr;
}

// Receives what onBlur of the temporary box posted. The box is closed first in all cases, and only
// a changed, uncancelled text is written to the wrapper and reported.
CError* CTextView::onEditboxTextChanged(CAttrMap& arguments)
{
    // Set before the early returns, so a cancelled or unchanged edit raises it too.
    skipNextDelayedEdit = true;
    if (CError* error = closeEditbox()) return wrapError(error, __LINE__);
    if (argBool(arguments, "is-cancelled") || textWrapper == nullptr) return nullptr;
    CString text = argText(arguments, "text");
    // The replacement happens before the comparison below, so clearing a paragraph that already
    // shows the configured empty value counts as no change.
    if (text.isEmpty()) text = getAttrString("editbox-empty-value");
    // Views edited by single or double click use their first paragraph whatever index the event
    // carries.
    const int32_t index =
        isEditboxOnDblClick || isEditboxOnSingleClick ? 0 : argInt(arguments, "paragraph-index");
    if (textWrapper->paragraphAt(index).text == text) return nullptr;
    textWrapper->setParagraphTextIfChanged(index, text);
    // The size is brought up to date before listeners hear of the change, so a "text-changed"
    // handler can read current values.
    if (CError* error = updateCompactSize()) return wrapError(error, __LINE__);
    if (CError* error = onTextChanged()) return wrapError(error, __LINE__);
    invalidate();
    if (CError* error = updateScroller()) return wrapError(error, __LINE__);
    CAttrMap changed;
    setArg(changed, "paragraph-index", CAttrValue::ofInt(index));
    if (CError* error = postEventArgs(CString("paragraph-text-changed"), changed, false))
        return wrapError(error, __LINE__);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Virtual keyboard and paste

CError* CTextView::onVirtualKeyboardPress(CAttrMap& arguments)
{
    const CString key = argText(arguments, "key");
    // An empty label must stop here, because the last branch reads the first character.
    if (key.isEmpty()) return nullptr;
    const CString capsName = argText(arguments, "caps-button");
    CObject* caps = capsName.isEmpty() ? nullptr : findObject(capsName);
    const bool capsOn = caps != nullptr && caps->getAttrBool("is-active");
    int32_t code = -1;
    if (key == "OK")
        code = kKeyReturn;
    else if (key == "Cancel")
        code = kKeyEscape;
    else if (key == "Bkspace")
        code = kKeyBackspace;
    else if (key == "Tab")
        code = kKeyTab;
    else if (key == "CAPS")
    {
        // Caps only flips the button's active state and sends no key. The state is stored on the
        // button itself and read again at the next press.
        if (caps != nullptr)
        {
            if (CError* error = caps->setAttrInt(CString("is-active"), capsOn ? 0 : 1, true))
                return wrapError(error, __LINE__);
            return nullptr;
        }
    }
    else
    {
        // Letter labels are capitals and only the first character counts. With caps off, 'Q' (81)
        // becomes 'q' (113); digits and signs pass unchanged.
        code = int32_t(key.charAt(0));
        if (!capsOn && code >= 'A' && code <= 'Z') code += 'a' - 'A';
    }
    CAttrMap press;
    setArg(press, "is-ctrl", CAttrValue::ofBool(false));
    setArg(press, "is-shift", CAttrValue::ofBool(false));
    setArg(press, "keycode", CAttrValue::ofInt(code));
    if (CError* error = runEvent(CString("key-press"), press)) return wrapError(error, __LINE__);
    return nullptr;
}

// Replaces the text instead of inserting into it: editing starts with everything selected, the
// selection is deleted, and the clipboard goes in its place. The steps depend on this order, and
// endEditing closes the session before the change is reported.
CError* CTextView::onPaste()
{
    if (textWrapper == nullptr) return nullptr;
    textWrapper->startEditing(true, true);
    textWrapper->deleteSelection(true);
    textWrapper->pasteFromClipboard();
    textWrapper->endEditing();
    if (CError* error = onTextChanged()) return wrapError(error, __LINE__);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// View-area update

CError* CTextView::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return wrapError(error, __LINE__);
    CViewArea* area = viewArea();
    if (textWrapper == nullptr || area == nullptr) return nullptr;
    const double left = area->var(CViewArea::kIbL), right = area->var(CViewArea::kIbR);
    const double top = area->var(CViewArea::kIbT), bottom = area->var(CViewArea::kIbB);
    // The wrap is thrown away only when a border really moved, as this runs on each update and
    // wrapping again is wasted work otherwise.
    if (qrvTextNumberChanged(left, textWrapper->innerBorderLeft) ||
        qrvTextNumberChanged(right, textWrapper->innerBorderRight) ||
        qrvTextNumberChanged(top, textWrapper->innerBorderTop) ||
        qrvTextNumberChanged(bottom, textWrapper->innerBorderBottom))
    {
        textWrapper->innerBorderLeft = left;
        textWrapper->innerBorderRight = right;
        textWrapper->innerBorderTop = top;
        textWrapper->innerBorderBottom = bottom;
        textWrapper->invalidateWrap();
    }
    double width = 0.0, height = 0.0;
    textWrapper->measure(width, height);
    // A maxTextHeight of 1 or less turns automatic height off. Remembering the last measured
    // height stops the change of "height" from triggering itself again at the next update.
    if (maxTextHeight > 1.0 && qrvTextNumberChanged(height, lastTextHeight))
    {
        lastTextHeight = height;
        const double h = height / getWindowScale();
        // The view follows its text until it passes the maximum by 8 units. With a maximum of 100,
        // a height of 60 gives 60.3 and 107 gives 107.3, but 108 gives 100.
        const double newHeight = h < maxTextHeight + 8.0 ? h + 0.3 : maxTextHeight;
        if (CError* error = setAttrDouble(CString("height"), newHeight, true))
            return wrapError(error, __LINE__);
        queueCompactSize();
    }
    if (qrvTextNumberChanged(total.width, textWrapper->layoutWidth))
    {
        textWrapper->setLayoutWidth(total.width);
        queueCompactSize();
    }
    if (qrvTextNumberChanged(total.height, textWrapper->viewHeight))
    {
        textWrapper->setViewHeight(total.height);
        queueCompactSize();
    }
    updateRegions();
    if (isEditboxPending)
    {
        // Cleared before the call, so a failure or a nested update does not create the box a
        // second time.
        isEditboxPending = false;
        if (CError* error = createEditbox()) return wrapError(error, __LINE__);
    }
    if (isVirtualKeyboardPending)
    {
        isVirtualKeyboardPending = false;
        CWindowRenderer* window = getWindowRenderer();
        if (window != nullptr)
        {
            // The window remembers the last keyboard opened from any of its text views, and that
            // one is closed before a new one appears.
            const CString& lastName = window->getAttrString("last-virtual-keyboard");
            if (CObject* last = lastName.isEmpty() ? nullptr : findObject(lastName))
                if (CError* error = last->runEvent(CString("close-window")))
                    return wrapError(error, __LINE__);
        }
        CAttrMap popup;
        setArgString(popup, "popup-tag", getAttrString("virtual-keyboard-tag"));
        setArg(popup, "is-popup-toggle-always-create", CAttrValue::ofBool(true));
        setArgString(popup, "window-alignment", CString("bottom-local-center"));
        if (CError* error = runEvent(CString("popup-toggle"), popup)) return wrapError(error, __LINE__);
        if (window != nullptr)
        {
            // A keyboard is no local popup: the top root view keeps it under its tag.
            CString opened = localPopupWindow() != nullptr ? *localPopupWindow() : CString();
            if (CView* top = opened.isEmpty() ? getTopRootView() : nullptr)
            {
                auto it = top->popupWindowMap().find(getAttrString("virtual-keyboard-tag"));
                if (it != top->popupWindowMap().end() && findObject(it->second) != nullptr)
                    opened = it->second;
            }
            // Stored even when no name was found, which clears the old entry so the next opening
            // does not try to close a keyboard that is gone.
            if (CError* error = window->setAttribute(CString("last-virtual-keyboard"),
                                                     CAttrValue::ofString(opened), true))
                return wrapError(error, __LINE__);
        }
    }
    return nullptr;
}

} // namespace qrv
