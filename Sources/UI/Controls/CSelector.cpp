/*
 * Builds a row of buttons from the titles of a linked value list, or from a plain button count,
 * and keeps at most one of them marked active. Each button gets child command objects that turn
 * its mouse events into events on this selector, with the button's index as an argument; a release
 * ends in setActiveButton, which moves the mark. A rebuild hides the old buttons and creates new
 * ones while m_activeIndex still holds the old position; restoreActiveButton then decides whether
 * that position still means the same item. A button's index is also its position in m_buttons.
 */
#include "UI/Controls/CSelector.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CValueList.h"
#include "UI/CommandArgs.h"

namespace qrv
{

namespace
{

const char* const kSelectorSource = "Sources/UI/Controls/CSelector";
const char* const kSelectorHeader = "UI/Controls/CSelector";

// Adds the thunk's line to an error on its way up. The object name stays empty here because the
// selector's own methods add it through wrapError.
CError* passOn(CError* error, int32_t line)
{
    return qrvMakeError(error, CString(kSelectorHeader), line, qrvEmptyString, qrvEmptyString);
}

// The method is a template argument, so each instantiation is a plain function that the class
// record can hold. A call through the member pointer still dispatches virtually, so a subclass's
// override runs.
template <CError* (CSelector::*Op)(CAttrMap&)> CError* argsThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = (static_cast<CSelector*>(object)->*Op)(arguments)) return passOn(error, __LINE__);
    return nullptr;
}

CError* activeButtonThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = static_cast<CSelector*>(object)->attrActiveButton(value))
        return passOn(error, __LINE__);
    return nullptr;
}

CError* rebuildThunk(CObject* object)
{
    if (CError* error = static_cast<CSelector*>(object)->onRebuildButtons()) return passOn(error, __LINE__);
    return nullptr;
}

void setValue(CAttrMap& map, const char* name, const CAttrValue& v)
{
    // Without a slot for the name, the value is dropped and no error is raised.
    if (CAttrValue* value = qrvAttrMapGet(map, name)) qrvAttrStore(*value, v);
}

/// The text after the last separator, or the whole text without one.
CString afterLast(const CString& text, const CString& separator)
{
    if (separator.isEmpty()) return text;
    // With the separator "|", "a|b|c" has its last match at 3 and yields "c"; "abc" has no match
    // and comes back whole.
    const int32_t at = qrvStringFindLast(text, separator);
    return at < 0 ? text : qrvStringMid(text, at + separator.length());
}

struct SCommand
{
    const char* name;
    const char* onEvent;
    const char* runEvent;
    bool forwardsXbutton;
};

// The flagged row has to stay last: makeButton reuses one attribute map for all rows, so
// "run-event-forward-params" would remain set for any row placed after it.
const SCommand kCommands[] = {
    {"cmd-release", "mouse-release", "button-released", false},
    {"cmd-cancel", "mouse-cancel-r", "button-cancelled-r", false},
    {"cmd-press-r", "mouse-press-r", "button-pressed-r", false},
    {"cmd-release-r", "mouse-release-r", "button-released-r", false},
    {"cmd-enter", "mouse-enter", "button-enter", false},
    {"cmd-exit", "mouse-exit", "button-exit", false},
    {"cmd-xbutton", "mouse-xbutton-release", "button-xbutton", true},
};

} // namespace

int32_t qrvSelectorAdd(int32_t a, int32_t b) noexcept
{
    // The sum is formed in 64 bits, where two int32 values cannot overflow: 2147483647 + 1 gives
    // 2147483648, which is then cut to INT32_MAX.
    const int64_t sum = int64_t(a) + int64_t(b);
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return int32_t(sum);
}

int32_t qrvSelectorSub(int32_t a, int32_t b) noexcept
{
    // Widened for the same reason; INT32_MIN - 1 is cut to INT32_MIN instead of wrapping to a
    // large positive number.
    const int64_t difference = int64_t(a) - int64_t(b);
    if (difference > INT32_MAX) return INT32_MAX;
    if (difference < INT32_MIN) return INT32_MIN;
    return int32_t(difference);
}

// The event names here must match the runEvent column of kCommands, which is what the buttons'
// commands send.
void CSelector::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    qrvClassSetAttr(record, "active-button", activeButtonThunk);
    qrvClassSetEventArgs(record, "button-released", argsThunk<&CSelector::onButtonReleased>);
    qrvClassSetEventArgs(record, "button-enter", argsThunk<&CSelector::onButtonEnter>);
    qrvClassSetEventArgs(record, "button-exit", argsThunk<&CSelector::onButtonExit>);
    qrvClassSetEventArgs(record, "button-cancelled-r", argsThunk<&CSelector::onButtonCancelledR>);
    qrvClassSetEventArgs(record, "button-pressed-r", argsThunk<&CSelector::onButtonPressedR>);
    qrvClassSetEventArgs(record, "button-released-r", argsThunk<&CSelector::onButtonReleasedR>);
    qrvClassSetEventArgs(record, "button-xbutton", argsThunk<&CSelector::onButtonXbutton>);
    qrvClassSetEvent(record, "rebuild-buttons", rebuildThunk);
}

CError* CSelector::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, CString(kSelectorSource), line, getFullName(), qrvEmptyString);
}

CError* CSelector::initChilds()
{
    if (CError* error = CView::initChilds()) return wrapError(error, __LINE__);
    // The separator and the title list must be ready before rebuildButtons, which reads both. The
    // initial "active-button" comes last because setActiveButton can only mark buttons that exist.
    m_separator = getAttrString("separator-char");
    m_titleList.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("button-title-list"));
    m_titleList.listen(CString("values-changed"), CString("rebuild-buttons"));
    if (CError* error = rebuildButtons()) return wrapError(error, __LINE__);
    if (CError* error = setActiveButton(getAttrInt("active-button"), false))
        return wrapError(error, __LINE__);
    return nullptr;
}

void CSelector::release()
{
    m_titleList.clear();
    CView::release();
}

CError* CSelector::refreshActiveButton()
{
    if (CError* error = setActiveButton(m_activeIndex, false)) return wrapError(error, __LINE__);
    return nullptr;
}

// Walks the whole row, so the old mark is cleared in the same pass that sets the new one. The base
// version ignores the notify argument; it matters only to overrides.
CError* CSelector::setActiveButton(int32_t index, bool)
{
    if (index == m_activeIndex) return nullptr;
    // Stays -1 unless the loop meets the index. With 3 buttons, index 5 clears every mark and
    // leaves no button active.
    m_activeIndex = -1;
    for (int32_t i = 0; i < m_buttons.count(); ++i)
    {
        if (i == index) m_activeIndex = i;
        if (CError* error = m_buttons[i]->setAttrInt(CString("is-active"), i == index ? 1 : 0, true))
            return wrapError(error, __LINE__);
    }
    return nullptr;
}

CError* CSelector::attrActiveButton(CAttrValue& value)
{
    if (CError* error = setActiveButton(qrvAttrGetInt(value), false)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CSelector::onButtonEnter(CAttrMap&)
{
    return nullptr;
}

CError* CSelector::onButtonExit(CAttrMap&)
{
    return nullptr;
}

CError* CSelector::onButtonCancelledR(CAttrMap&)
{
    return nullptr;
}

CError* CSelector::onButtonPressedR(CAttrMap&)
{
    return nullptr;
}

CError* CSelector::onButtonReleasedR(CAttrMap&)
{
    return nullptr;
}

CError* CSelector::onButtonXbutton(CAttrMap&)
{
    return nullptr;
}

CError* CSelector::onButtonReleased(CAttrMap& arguments)
{
    // An event without an "index" keeps -1, which lies outside the row and therefore clears the
    // active mark.
    int32_t index = -1;
    if (CAttrValue* value = qrvAttrMapFind(arguments, "index"))
        index = qrvStringToInt(qrvAttrGetString(*value), -1);
    if (CError* error = setActiveButton(index, true)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CSelector::onRebuildButtons()
{
    if (CError* error = rebuildButtons()) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CSelector::rebuildButtons()
{
    CString previousTitle;
    for (int32_t i = 0; i < m_buttons.count(); ++i)
    {
        CView* old = m_buttons[i];
        // The old title has to be read now, before the array is emptied; restoreActiveButton
        // compares it with the new button at the same position.
        if (i == m_activeIndex) previousTitle = old->getAttrString("real-title");
        if (CError* error = old->setAttrInt(CString("is-hidden"), 1, true)) return wrapError(error, __LINE__);
        // Destroyed on a later turn: the click that led here may still be running in this button.
        old->sendReleaseChildBridged();
    }
    // The old views still await their bridged release, but from here on the row counts new buttons
    // only.
    m_buttons.clear();

    int32_t n = getAttrInt("button-count");
    // The limit applies to "button-count" only, since a title list replaces n with its own length.
    // A negative count makes no buttons, as the creation loop never starts.
    if (n > kMaxButtons) n = kMaxButtons;
    CStringList titles;
    if (CValueList* list = m_titleList.find())
    {
        for (const CString* item : list->values())
            qrvStringListAdd(titles, *item);
        n = titles.count();
    }

    // Attributes that are equal for the whole row are gathered once. Inner border, height and
    // color are left out when empty, so the button does not receive an empty value for them.
    CAttrMap shared;
    const CString& innerBorder = getAttrString("button-inner-border");
    if (!innerBorder.isEmpty()) setArgText(shared, "inner-border", innerBorder);
    setValue(shared, "is-right-click-allowed",
             CAttrValue::ofInt(getAttrBool("is-right-click-allowed") ? 1 : 0));
    setArgText(shared, "placement", CString("left"));
    setArgText(shared, "width", getAttrString("button-width"));
    const CString& height = getAttrString("button-height");
    if (!height.isEmpty()) setArgText(shared, "height", height);
    const CString& color = getAttrString("button-color");
    if (!color.isEmpty()) setArgText(shared, "color", color);

    // Buttons are made in ascending order and each is appended to m_buttons, which keeps array
    // position and "index" equal.
    for (int32_t i = 0; i < n; ++i)
        if (CError* error = makeButton(i, shared, titles, titles.count())) return wrapError(error, __LINE__);

    if (CError* error = updateViewArea()) return wrapError(error, __LINE__);
    if (CError* error = refreshActiveButton()) return wrapError(error, __LINE__);
    if (CError* error = restoreActiveButton(previousTitle)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CSelector::makeButton(int32_t index, const CAttrMap& shared, const CStringList& titles,
                              int32_t titleCount)
{
    // Each button works on its own copy, so its title and active mark do not leak into the next
    // one.
    CAttrMap attrs;
    for (const auto& node : shared)
        if (CAttrValue* value = qrvAttrMapGet(attrs, node.key)) qrvAttrStore(*value, node.value);
    // m_activeIndex is not reset during a rebuild, so the new button at the old position is
    // created already active. On the first build it is -2 and matches no button.
    setValue(attrs, "is-active", CAttrValue::ofInt(index == m_activeIndex ? 1 : 0));
    if (index < titleCount)
    {
        const CString& item = *titles[index];
        CString title = item;
        // Only the text before the last separator is shown, while "real-title" keeps the whole
        // item. With the separator "|", "Film|24" is shown as "Film", and restoreActiveButton
        // later compares "24".
        if (!m_separator.isEmpty())
        {
            const int32_t at = qrvStringFindLast(item, m_separator);
            if (at >= 0) title = qrvStringMid(item, 0, at);
        }
        setValue(attrs, "real-title", CAttrValue::ofString(item));
        setValue(attrs, "title", CAttrValue::ofString(title));
    }
    else
    {
        // Reached only without a title list, because with one the row has exactly as many buttons
        // as titles.
        setValue(attrs, "real-title", CAttrValue::ofString(CString("?")));
        setValue(attrs, "title", CAttrValue::ofString(CString("?")));
    }

    CView* button = nullptr;
    const CString name = qrvStringConcat(CString("button"), qrvStringFromInt(index));
    if (CError* error = createChild(&button, getAttrString("button-tag"), name, true, &attrs))
        return wrapError(error, __LINE__);

    CObject* params = nullptr;
    // The parameter object must exist before the commands, since they refer to it by its full
    // name. It carries the index that onButtonReleased reads back.
    if (CError* error = button->createChild(&params, getAttrString("run-event-params-tag"),
                                            CString("run-event-params"), false))
        return wrapError(error, __LINE__);
    CAttrMap paramAttrs;
    setValue(paramAttrs, "attr", CAttrValue::ofString(CString("index")));
    setValue(paramAttrs, "value", CAttrValue::ofInt(index));
    CObject* param = nullptr;
    if (CError* error = params->createChild(&param, getAttrString("param-data-tag"), CString("param"), false,
                                            &paramAttrs))
        return wrapError(error, __LINE__);

    CAttrMap commandAttrs;
    setValue(commandAttrs, "run-event-target", CAttrValue::ofString(getFullName()));
    setValue(commandAttrs, "run-event-params", CAttrValue::ofString(params->getFullName()));
    const CString& commandTag = getAttrString("view-command-tag");
    for (const SCommand& c : kCommands)
    {
        setValue(commandAttrs, "on-event", CAttrValue::ofString(CString(c.onEvent)));
        setValue(commandAttrs, "run-event", CAttrValue::ofString(CString(c.runEvent)));
        if (c.forwardsXbutton)
            setValue(commandAttrs, "run-event-forward-params", CAttrValue::ofString(CString("xbutton")));
        CObject* command = nullptr;
        if (CError* error = button->createChild(&command, commandTag, CString(c.name), false, &commandAttrs))
            return wrapError(error, __LINE__);
    }
    // The button joins the row only after all its commands were created, so a failure above never
    // leaves a half-wired button in m_buttons.
    if (!m_buttons.add(button))
        return qrvMakeError(nullptr, CString(kSelectorSource), __LINE__, getFullName(),
                            "@qrvstr_CSelector_rebuildButtons_OutOfMemory Out of memory.");
    return nullptr;
}

// Must run after the new buttons are in m_buttons and while m_activeIndex still holds the position
// from before the rebuild.
CError* CSelector::restoreActiveButton(const CString& previousTitle)
{
    // With nothing selected before (-1 or -2) there is no choice to keep.
    if (m_activeIndex < 0) return nullptr;
    // A shorter row has no button at the old index: that counts as a changed title.
    bool changed = m_activeIndex >= m_buttons.count();
    if (!changed)
    {
        if (previousTitle.isEmpty()) return nullptr;
        // Only the part after the last separator identifies an item. With "|", "Film|24" becoming
        // "Cinema|24" keeps the position, while "Film|25" moves the mark to button 0.
        const CString a = afterLast(previousTitle, m_separator);
        const CString b = afterLast(m_buttons[m_activeIndex]->getAttrString("real-title"), m_separator);
        changed = !(a == b);
    }
    if (!changed) return nullptr;
    // setActiveButton returns early when the index is unchanged. The value -2 equals no button
    // index, so button 0 is marked even if it was the active position before. An empty row ends at
    // -1.
    m_activeIndex = -2;
    if (CError* error = setActiveButton(0, false)) return wrapError(error, __LINE__);
    return nullptr;
}

} // namespace qrv
