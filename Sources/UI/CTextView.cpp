/*
 * Sets up a text view and keeps its paragraphs in step with their source. init reads the
 * attributes that fix its behaviour and creates the text wrapper; initChilds then fills the
 * wrapper from the title, a dynamic list, a value list or the child paragraphs, in that order of
 * preference. Afterwards "text-source-update" events lead to updateFromTextSource, and attribute
 * handlers pass single changes on to the wrapper or the colour table. The wrapper holds the
 * paragraphs and is owned here, so code that can run before init has to test it for null.
 */
#include "UI/CTextView.h"

#include <cmath>
#include <vector>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Other/CImageSet.h"
#include "UI/CDynList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaGraph.h"
#include "UI/CViewColorTable.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace qrv
{

namespace
{

const char* const kTextViewSource = "Sources/UI/CTextView";
const char* const kTextViewHeader = "Sources/UI/CTextView.h";

// Lets a member function serve as a plain handler in the class record. The cast is valid because
// classSetup registers the thunks for CTextView objects.
template <CError* (CTextView::*Op)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* e = (static_cast<CTextView*>(object)->*Op)(value))
        return qrvMakeError(e, kTextViewHeader, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

template <CError* (CTextView::*Op)()> CError* eventThunk(CObject* object)
{
    if (CError* e = (static_cast<CTextView*>(object)->*Op)())
        return qrvMakeError(e, kTextViewHeader, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

template <CError* (CTextView::*Op)(CAttrMap&)> CError* eventArgsThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* e = (static_cast<CTextView*>(object)->*Op)(arguments))
        return qrvMakeError(e, kTextViewHeader, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

/// Every occurrence of `what` replaced by `with`.
CString replaceAll(const CString& text, const CString& what, const CString& with)
{
    CString out = text;
    // The search goes on behind the inserted text, so a replacement that contains `what` is not
    // replaced again. With "." and "--", "a.b.c" becomes "a--b.c", the search resumes at 3, and
    // the result is "a--b--c".
    for (int32_t at = qrvStringFind(out, what, 0); at >= 0; at = qrvStringFind(out, what, at + with.length()))
        qrvStringReplace(out, at, what.length(), with);
    return out;
}

} // namespace

CTextView::CTextView() = default;

CTextView::~CTextView()
{
    // Line records first: they point into the wrapper's lines and the frame's layer pool.
    lineDraws.clear();
    // The links go before the wrapper, so that no source is attached any more while the text is
    // torn down.
    textSource.clear();
    valueSource.clear();
    globalSettings.clear();
    delete textWrapper;
    textWrapper = nullptr;
}

CObject* CTextView::create()
{
    return qrvCreateView<CTextView>();
}

CObject* CTextView::createParagraph()
{
    return qrvCreateObject<CObject>();
}

// Attributes without an entry here, such as "is-password" and "accept-chars", are copied by init
// instead.
void CTextView::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    qrvClassSetAttr(record, "font-name", attrThunk<&CTextView::attrFontName>);
    qrvClassSetAttr(record, "is-paragraph-hoverable", attrThunk<&CTextView::attrIsParagraphHoverable>);
    qrvClassSetAttr(record, "is-paragraph-selectable", attrThunk<&CTextView::attrIsParagraphSelectable>);
    qrvClassSetAttr(record, "is-text-wrapped", attrThunk<&CTextView::attrIsTextWrapped>);
    qrvClassSetAttr(record, "line-height-modifier", attrThunk<&CTextView::attrLineHeightModifier>);
    qrvClassSetAttr(record, "max-text-height", attrThunk<&CTextView::attrMaxTextHeight>);
    qrvClassSetAttr(record, "paragraph-hover-color", attrThunk<&CTextView::attrParagraphHoverColor>);
    qrvClassSetAttr(record, "paragraph-select-color", attrThunk<&CTextView::attrParagraphSelectColor>);
    qrvClassSetAttr(record, "paragraph-select-text-color",
                    attrThunk<&CTextView::attrParagraphSelectTextColor>);
    qrvClassSetAttr(record, "paragraph-spacing", attrThunk<&CTextView::attrParagraphSpacing>);
    qrvClassSetAttr(record, "text-alignment", attrThunk<&CTextView::attrTextAlignment>);
    qrvClassSetAttr(record, "text-alignment-v", attrThunk<&CTextView::attrTextAlignmentV>);
    qrvClassSetAttr(record, "text-color", attrThunk<&CTextView::attrTextColor>);
    qrvClassSetAttr(record, "text-color1", attrThunk<&CTextView::attrTextColor1>);
    qrvClassSetAttr(record, "text-color2", attrThunk<&CTextView::attrTextColor2>);
    qrvClassSetAttr(record, "title", attrThunk<&CTextView::attrTitle>);
    qrvClassSetEventArgs(record, "auto-click", eventArgsThunk<&CTextView::onAutoClick>);
    qrvClassSetEvent(record, "copy", eventThunk<&CTextView::onCopy>);
    qrvClassSetEvent(record, "cursor-timer", eventThunk<&CTextView::onCursorTimer>);
    qrvClassSetEventArgs(record, "editbox-text-changed", eventArgsThunk<&CTextView::onEditboxTextChanged>);
    qrvClassSetEvent(record, "editbox-timer", eventThunk<&CTextView::onEditboxTimer>);
    qrvClassSetEvent(record, "paste", eventThunk<&CTextView::onPaste>);
    qrvClassSetEvent(record, "text-source-update", eventThunk<&CTextView::onTextSourceUpdate>);
    qrvClassSetEventArgs(record, "virtual-keyboard-press",
                         eventArgsThunk<&CTextView::onVirtualKeyboardPress>);
}

// Takes the line from the caller, because __LINE__ in here would give the same number for every
// error.
CError* CTextView::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, kTextViewSource, line, getFullName(), qrvEmptyString);
}

// ---- Lifecycle ------------------------------------------------------------------------------------

CError* CTextView::init()
{
    if (CError* e = CView::init()) return wrapError(e, __LINE__);
    disabledParagraphOpacity = getAttrDouble("disabled-paragraph-opacity");
    separatorChar = getAttrString("separator-char");
    textRegion = 1;

    isAcceptEnter = getAttrBool("is-accept-enter");
    isEditboxOnDblClick = getAttrBool("is-editbox-on-dblclick");
    // Editing on double click rules out the other two ways; those two can be on together.
    isEditboxOnSingleClick = !isEditboxOnDblClick && getAttrBool("is-editbox-on-singleclick");
    isEditboxOnClick = !isEditboxOnDblClick && getAttrBool("is-editbox-on-click");
    isSelectAllOnFocus = getAttrBool("is-select-all-on-focus");
    isVirtualKeyboardAllowed = getAttrBool("is-virtual-keyboard-allowed");
    doSendSameResult = getAttrBool("do-send-same-result");
    doUpdateWhenFocused = getAttrBool("do-update-when-focused");
    maxParagraphLength = getAttrInt("max-paragraph-length");

    tabGroup = getAttrString("tab-group");
    if (!tabGroup.isEmpty())
    {
        // Turns the group into the name of its value list: "main.page#1" gives
        // ".tab-group-value-list-main--page--1". From here on tabGroup holds this name and no
        // longer the attribute's text.
        CString name = replaceAll(tabGroup, CString("."), CString("--"));
        name = replaceAll(name, CString("#"), CString("--"));
        tabGroup = qrvStringConcat(CString(".tab-group-value-list-"), name);
        // The list hangs under the root view, so that views of one group find the same list.
        // Without a root view this object takes its place.
        CObject* root = rootView() != nullptr ? static_cast<CObject*>(rootView()) : this;
        CValueList* list = dynamic_cast<CValueList*>(root->findObject(tabGroup));
        if (list == nullptr)
        {
            // The first view of a group creates the list. The leading dot belongs to the search
            // path, so it is cut off for the child's name.
            CObject* created = nullptr;
            if (CError* e =
                    root->createChild<CObject>(&created, getAttrString("value-list-manual-tag"),
                                               qrvStringMid(tabGroup, 1, tabGroup.length() - 1), false))
                return wrapError(e, __LINE__);
            list = dynamic_cast<CValueList*>(created);
            if (list == nullptr)
                return qrvMakeError(nullptr, kTextViewSource, __LINE__, getFullName(),
                                    "@qrvstr_CTextView_init_FailTabGroupValueList Unable to create tab group "
                                    "value list");
        }
        // setValues takes a whole list, so the present names are copied and this view's name is
        // added at the end. The list therefore follows the order in which the views were
        // initialised.
        CStringList items;
        for (const CString* item : list->values())
            qrvStringListAdd(items, *item);
        qrvStringListAdd(items, getFullName());
        if (CError* e = list->setValues(items)) return wrapError(e, __LINE__);
    }

    caretRegion = addRegion();
    hoverRegion = addRegion();
    selectedRegion = addRegion();
    for (int32_t& region : selectionRegions)
        region = addRegion();

    // The new wrapper is created before the old one is deleted, so a failed allocation leaves the
    // old one in place.
    CTextWrapper* wrapper = new (std::nothrow) CTextWrapper(this);
    if (wrapper == nullptr)
        return qrvMakeError(nullptr, kTextViewSource, __LINE__, getFullName(),
                            "@qrvstr_CTextView_init_OutOfMemory Out of memory.");
    // The line records point into the old wrapper's lines and have to go before it does.
    lineDraws.clear();
    delete textWrapper;
    textWrapper = wrapper;

    textWrapper->isPassword = getAttrBool("is-password") ? 1 : 0;
    textWrapper->isReadOnly = getAttrBool("is-read-only") ? 1 : 0;
    textWrapper->setAcceptChars(getAttrString("accept-chars"));
    textWrapper->activeParagraphPrefix = getAttrString("active-paragraph-prefix");
    textWrapper->allowNoParagraphs = getAttrBool("allow-no-paragraphs") ? 1 : 0;

    isTextWrapped = getAttrBool("is-text-wrapped");
    // The member and the wrapper are set together, because attrIsTextWrapped returns early when
    // the member already has the new value.
    textWrapper->setTextWrapped(isTextWrapped);
    // A negative limit becomes 0; converted directly, -1 would turn into 4294967295.
    textWrapper->maxParagraphLength = uint32_t(std::max(0, maxParagraphLength));
    selectionRects = textWrapper->selectionRects;

    globalSettings.attach(this, CString("ui.global-settings"), qrvEmptyString, nullptr, qrvEmptyString);
    globalSettings.reportMissing = true;

    // The rest concerns the glyph for removing paragraphs, so setup meant for every view belongs
    // above this line.
    if (!getAttrBool("is-paragraph-removable")) return nullptr;
    CImageSetObject* setObject = nullptr;
    if (CError* e =
            findObjectByAttr<CImageSetObject>(&setObject, CString("remove-paragraph-image-set"), false))
        return wrapError(e, __LINE__);
    if (getAttrString("remove-paragraph-image-set").isEmpty() || setObject == nullptr ||
        setObject->getImageSet() == nullptr)
        return qrvMakeError(nullptr, kTextViewSource, __LINE__, getFullName(),
                            "@qrvstr_CTextView_init_BadRemoveParagraphImageSet Image set not found");
    const CImageSet* set = setObject->getImageSet();
    // The glyph's name stands for a range of images in the set, and the first of them is used.
    removeGlyph = set->getImage(set->getRangeStart(getAttrString("remove-paragraph-glyph")));
    if (removeGlyph == nullptr)
        return qrvMakeError(nullptr, kTextViewSource, __LINE__, getFullName(),
                            "@qrvstr_CTextView_init_BadRemoveGlyph Glyph not found");
    return nullptr;
}

CError* CTextView::initChilds()
{
    if (CError* e = CView::initChilds()) return wrapError(e, __LINE__);
    if (textWrapper == nullptr) return nullptr;
    {
        // Slots 3 to 5 are the ones that the handlers of these three attributes write.
        CAttrValue color = CAttrValue::ofString(getAttrString("text-color"));
        if (CError* e = setColorSlot(3, color)) return wrapError(e, __LINE__);
        color = CAttrValue::ofString(getAttrString("text-color1"));
        if (CError* e = setColorSlot(4, color)) return wrapError(e, __LINE__);
        color = CAttrValue::ofString(getAttrString("text-color2"));
        if (CError* e = setColorSlot(5, color)) return wrapError(e, __LINE__);
    }

    // A title takes precedence: with one set, no text source is attached and child paragraphs are
    // not collected.
    if (getAttrString("title").isEmpty())
    {
        textWrapper->clearParagraphs();
        // The same "text-source" attribute is tried as a dynamic list first and as a value list
        // second.
        textSource.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("text-source"));
        if (CDynList* list = textSource.find())
        {
            (void)list;
            // Both numbers are needed by updateFromTextSource to find the sublist, so they are
            // read before the first fill.
            listParentId = getAttrInt("dynamic-list-parent-id");
            listParentItem = getAttrInt("dynamic-list-parent-item");
            textSource.listen(CString("dynamic-list-updated"), CString("text-source-update"));
            subListGlyph = nullptr;
            // The arrow is optional: without the image, or with an image that has no layers, the
            // glyph stays null.
            if (CImage* arrow =
                    CImageSetObject::findImage(CString("is.button"), CString("DynListArrow"), false))
                subListGlyph = arrow->layers.count() > 0 ? arrow->layers[0] : nullptr;
            if (CError* e = updateFromTextSource()) return wrapError(e, __LINE__);
        }
        else
        {
            // updateFromTextSource asks textSource first, so this link is dropped before the value
            // list takes over.
            textSource.clear();
            valueSource.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("text-source"));
            // A missing source is normal, since the children may supply the text; it is reported
            // when the attribute says that the source is required.
            valueSource.reportMissing = getAttrBool("is-text-source-forced");
            valueSource.listen(CString("values-changed"), CString("text-source-update"));
            if (valueSource.find() != nullptr)
            {
                if (CError* e = updateFromTextSource()) return wrapError(e, __LINE__);
            }
            else
            {
                // Neither kind of source exists, so the paragraphs among the children are taken
                // once, with no event to refresh them.
                CStringList texts;
                CValueList::collectParagraphs(this, texts);
                for (const CString* text : texts)
                    textWrapper->addParagraph(*text);
                if (CError* e = updateCompactSize()) return wrapError(e, __LINE__);
            }
        }
    }

    const int32_t maxItems = getAttrInt("max-item-count");
    if (maxItems > 0)
    {
        // The layout is brought up to date before the font's ascent and descent are read.
        textWrapper->updateLayout();
        // A scale that is not positive counts as 1, which avoids a division by zero below.
        const double scale = windowScale() > 0.0 ? windowScale() : 1.0;
        // Leaves room for one line more than the item count. With 4 items, ascent 10, descent 3,
        // spacing 2 and scale 2 this is (5 * 13 + 4 * 2) / 2 = 36.5. The result replaces any
        // "max-text-height" given.
        const double height = ((maxItems + 1) * (textWrapper->fontAscent + textWrapper->fontDescent) +
                               maxItems * textWrapper->paragraphSpacing) /
                              scale;
        if (CError* e = setAttrDouble(CString("max-text-height"), height, true))
            return wrapError(e, __LINE__);
    }

    // Has to follow the filling above, since the index refers to paragraphs that must exist by
    // then.
    textWrapper->changeSelectedParagraph(getAttrInt("selected-paragraph"));
    scrollTargetParagraph = textWrapper->selectedParagraph;
    // The selected paragraph stays the scroll target until one second from now.
    selectionScrollDeadline = getAnimationTime() + 1.0;
    if (CViewArea* area = viewArea())
    {
        // An area that already waits for its compact size is not queued a second time.
        if (area->graph() != nullptr && !area->waitsInBatch(kQueueCompactSize))
            area->graph()->queueCompactSizeUpdate(area);
    }
    return nullptr;
}

// Sets the same scroll target and deadline as the end of initChilds, for a selection that is to be
// brought into view later.
CError* CTextView::revealSelection()
{
    if (textWrapper == nullptr) return nullptr;
    scrollTargetParagraph = textWrapper->selectedParagraph;
    selectionScrollDeadline = getAnimationTime() + 1.0;
    if (CViewArea* area = viewArea())
    {
        if (area->graph() != nullptr && !area->waitsInBatch(kQueueCompactSize))
            area->graph()->queueCompactSizeUpdate(area);
    }
    return nullptr;
}

// ---- Text sources ---------------------------------------------------------------------------------

CError* CTextView::updateFromTextSource()
{
    // Builds the list of texts to show, then changes just the paragraphs that differ. With no
    // source found the list stays empty, and the view is treated like one whose source has no
    // items.
    if (textWrapper == nullptr) return nullptr;
    isNoItems = false;
    // The shown items point into sourceItems, or into `shaped` for the ones that had to be cut or
    // marked, so that an unchanged refill copies no text.
    std::vector<const CString*> items;
    CStringList shaped;
    // Stays -1 for a value list, which leaves the active paragraph as it is.
    int32_t selected = -1;
    static const CString disabledMark(kTextDisabledMark);
    static const CString separatorText(kTextSeparatorText);
    auto cut = [this, &shaped](const CString& item) -> const CString*
    {
        // Cuts at the last separator: with '|', "a|b|7" shows "a|b". An item without one is not
        // copied; its pointer goes straight into the list.
        const int32_t at = separatorChar.isEmpty() ? -1 : qrvStringFindLast(item, separatorChar);
        return at >= 0 ? qrvStringListAdd(shaped, qrvStringMid(item, 0, at)) : &item;
    };

    if (CDynList* list = textSource.find())
    {
        listId = list->getSubListId(listParentId, listParentItem);
        // The cached content is dropped before the items are read, so that the refill does not
        // show the old ones.
        list->dropCache(listId);
        qrvStringListClear(sourceItems);
        if (CError* e = list->getListItems(listId, sourceItems)) return wrapError(e, __LINE__);
        for (int32_t i = 0; i < sourceItems.count(); ++i)
        {
            const CString* text = cut(*sourceItems[i]);
            // Unavailable items get the disabled mark in front. Separators stay as they are, and
            // an item that already has the mark does not get a second one.
            if (text != nullptr && list->isItemUnavailable(listId, i) && !(*text == separatorText) &&
                !qrvStringStartsWith(*text, disabledMark))
                text = qrvStringListAdd(shaped, qrvStringConcat(disabledMark, *text));
            if (text != nullptr) items.push_back(text);
        }
        selected = list->getSelectedIndex(listId);
    }
    else if (CValueList* values = valueSource.find())
    {
        const CStringList& given = values->values();
        // sourceItems is matched to the given list in place: surplus entries go from the end,
        // missing ones are added, and an entry is overwritten when its text differs. Going from 5
        // items to 3 removes the last two.
        while (sourceItems.count() > given.count())
            qrvStringArrayRemoveAt(sourceItems, sourceItems.count() - 1);
        for (int32_t i = 0; i < given.count(); ++i)
        {
            if (i >= sourceItems.count())
                qrvStringListAdd(sourceItems, *given[i]);
            else if (!(*sourceItems[i] == *given[i]))
                *sourceItems[i] = *given[i];
        }
        // A negative index shows the whole list; otherwise a single entry is shown.
        const int32_t single = getAttrInt("text-source-single-value");
        if (single < 0)
        {
            for (const CString* item : sourceItems)
            {
                if (const CString* text = cut(*item)) items.push_back(text);
            }
        }
        else
        {
            // An index past the end shows one empty text. That still counts as an item, so the
            // view is not disabled.
            const CString* text = single < sourceItems.count() ? cut(*sourceItems[single]) : &qrvEmptyString;
            if (text != nullptr) items.push_back(text);
        }
    }

    const int32_t itemCount = int32_t(items.size());
    // "is-disabled" follows the item count on every refill, so a value set elsewhere is
    // overwritten here.
    if (itemCount == 0)
    {
        if (CError* e = setAttrInt(CString("is-disabled"), 1, true)) return wrapError(e, __LINE__);
        textWrapper->clearParagraphs();
        isNoItems = true;
    }
    else if (CError* e = setAttrInt(CString("is-disabled"), 0, true))
        return wrapError(e, __LINE__);

    // Surplus paragraphs go from the end, so the indexes of the remaining ones do not shift. With
    // 5 shown and 3 wanted, 4 and then 3 are removed.
    while (textWrapper->paragraphCount() > itemCount)
        textWrapper->removeParagraph(textWrapper->paragraphCount() - 1);
    const int32_t oldCount = textWrapper->paragraphCount();
    // Paragraphs whose text is unchanged are left alone. The placeholder from an earlier empty
    // fill is paragraph 0 here and is overwritten by the first item.
    for (int32_t j = 0; j < itemCount; ++j)
    {
        if (j >= oldCount)
            textWrapper->addParagraph(*items[size_t(j)]);
        else if (!(textWrapper->paragraphAt(j).sourceText == *items[size_t(j)]))
            // Compared with the text as given: the shown text may lack a mark the item dropped.
            textWrapper->setParagraphText(j, *items[size_t(j)]);
    }
    // The placeholder is added after the loops, which would otherwise take it for a surplus
    // paragraph and remove it.
    if (isNoItems) textWrapper->addParagraph(getAttrString("no-items-title"));
    // The index refers to the new paragraphs, so it is set once they are all in place.
    if (selected >= 0) textWrapper->setActiveParagraph(selected);

    // Size, regions and redraw come before the event, so that a listener finds the view already
    // matching the new text.
    if (CError* e = updateCompactSize()) return wrapError(e, __LINE__);
    updateRegions();
    invalidate();
    if (CError* e = postEvent(CString("text-source-updated"), false)) return wrapError(e, __LINE__);
    return nullptr;
}

CError* CTextView::onTextSourceUpdate()
{
    if (CError* e = updateFromTextSource()) return wrapError(e, __LINE__);
    return nullptr;
}

// ---- Attribute handlers ---------------------------------------------------------------------------

CError* CTextView::attrFontName(CAttrValue& value)
{
    const CString name = qrvAttrGetString(value);
    if (name.isEmpty())
        return qrvMakeError(nullptr, kTextViewSource, __LINE__, getFullName(),
                            "@qrvstr_CTextView_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    if (name == fontName) return nullptr;
    CFontObject* font = dynamic_cast<CFontObject*>(findObject(name));
    // The name is kept only once the font is found, so that a bad name fails every time.
    if (font == nullptr)
        return qrvMakeError(nullptr, kTextViewSource, __LINE__, getFullName(),
                            "@qrvstr_CTextView_attrFontName_NoFont Font '%1' not found.", name);
    // Returns before the name is stored, so that the same font is not taken as already set once
    // the wrapper exists.
    if (textWrapper == nullptr) return nullptr;
    if (CError* e = textWrapper->setFontObject(font)) return wrapError(e, __LINE__);
    // Stored after the wrapper has accepted the font; after a failure, setting the same name tries
    // again.
    fontName = name;
    if (CError* e = updateCompactSize()) return wrapError(e, __LINE__);
    return nullptr;
}

// Like the handlers below, this can be reached before init has created the wrapper, hence the
// test.
CError* CTextView::attrIsParagraphHoverable(CAttrValue& value)
{
    if (textWrapper != nullptr) textWrapper->isParagraphHoverable = qrvAttrGetBool(value) ? 1 : 0;
    return nullptr;
}

CError* CTextView::attrIsParagraphSelectable(CAttrValue& value)
{
    if (textWrapper != nullptr) textWrapper->isParagraphSelectable = qrvAttrGetBool(value) ? 1 : 0;
    return nullptr;
}

CError* CTextView::attrIsTextWrapped(CAttrValue& value)
{
    const bool wrapped = qrvAttrGetBool(value);
    if (wrapped == isTextWrapped) return nullptr;
    // Kept even without a wrapper, unlike the settings that live in the wrapper alone.
    isTextWrapped = wrapped;
    if (textWrapper != nullptr) textWrapper->setTextWrapped(wrapped);
    return nullptr;
}

CError* CTextView::attrLineHeightModifier(CAttrValue& value)
{
    if (textWrapper != nullptr) textWrapper->setLineHeightModifier(qrvAttrGetDouble(value));
    return nullptr;
}

CError* CTextView::attrParagraphSpacing(CAttrValue& value)
{
    if (textWrapper != nullptr) textWrapper->setParagraphSpacing(qrvAttrGetDouble(value));
    return nullptr;
}

CError* CTextView::attrMaxTextHeight(CAttrValue& value)
{
    maxTextHeight = qrvAttrGetDouble(value);
    // The limit changes the arrangement and not the text, so only a new arrangement is queued. A
    // view without an area has nothing to arrange yet.
    if (CViewArea* area = viewArea())
    {
        if (area->graph() != nullptr) area->graph()->queueArrange(area);
    }
    return nullptr;
}

CError* CTextView::attrTextAlignment(CAttrValue& value)
{
    const CString text = qrvAttrGetString(value);
    // Any other text, including an empty one, gives 0.
    const uint32_t alignment = text == "left" ? 1 : text == "right" ? 2 : text == "justify" ? 3 : 0;
    if (textWrapper == nullptr || alignment == textWrapper->textAlignment) return nullptr;
    textWrapper->setTextAlignment(alignment);
    invalidate();
    return nullptr;
}

CError* CTextView::attrTextAlignmentV(CAttrValue& value)
{
    // Anything but "top" turns top alignment off.
    const uint32_t top = qrvAttrGetString(value) == "top" ? 1 : 0;
    if (textWrapper == nullptr || top == textWrapper->isTopAligned) return nullptr;
    textWrapper->setTopAligned(top);
    invalidate();
    return nullptr;
}

// The attribute handlers below share this one setter and differ in the slot: 0 hovered paragraph,
// 1 selected paragraph, 2 selected text, 3 to 5 the three text colours. The drawing code has to
// use the same numbers.
CError* CTextView::setColorSlot(int32_t slot, CAttrValue& value)
{
    if (CViewColorTable* table = colorTable())
    {
        // Grows the table with empty slots and marks it changed only when the text differs.
        table->setSlotName(slot, qrvAttrGetString(value));
    }
    invalidate();
    return nullptr;
}

CError* CTextView::attrParagraphHoverColor(CAttrValue& value)
{
    return setColorSlot(0, value);
}

CError* CTextView::attrParagraphSelectColor(CAttrValue& value)
{
    return setColorSlot(1, value);
}

CError* CTextView::attrParagraphSelectTextColor(CAttrValue& value)
{
    return setColorSlot(2, value);
}

CError* CTextView::attrTextColor(CAttrValue& value)
{
    return setColorSlot(3, value);
}

CError* CTextView::attrTextColor1(CAttrValue& value)
{
    return setColorSlot(4, value);
}

CError* CTextView::attrTextColor2(CAttrValue& value)
{
    return setColorSlot(5, value);
}

CError* CTextView::attrTitle(CAttrValue& value)
{
    if (textWrapper == nullptr) return nullptr;
    // While the user is editing, a new title would overwrite the typed text, so it is ignored
    // unless "do-update-when-focused" allows it.
    if (isEditing && !doUpdateWhenFocused) return nullptr;
    const CString title = qrvAttrGetString(value);
    // An unchanged title causes no rebuild and no "title-changed" event. With two or more
    // paragraphs the text is always replaced, even if the first one matches.
    if (textWrapper->paragraphCount() < 2 && textWrapper->paragraphAt(0).text == title) return nullptr;
    textWrapper->clearParagraphs();
    textWrapper->addParagraph(title);
    if (CError* e = updateCompactSize()) return wrapError(e, __LINE__);
    invalidate();
    // The earlier selection belonged to the replaced text, so during editing the new text is
    // selected as a whole.
    if (isEditing) textWrapper->selectAll(true);
    if (CError* e = postEvent(CString("title-changed"), false)) return wrapError(e, __LINE__);
    return nullptr;
}

} // namespace qrv
