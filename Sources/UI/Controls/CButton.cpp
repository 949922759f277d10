/*
 * Turns mouse events, attribute changes and parameter notifications into the button's on, pushed,
 * hover and disabled looks. The attribute handlers funnel into a few update methods that recompute
 * a result from all its inputs, so the order in which the attributes arrive matters little.
 * m_pressed holds the mouse state apart from the pushed look, since the pointer can leave the
 * button while it is held. List choices are not stored here: they go out as a "popup-result"
 * event. In picture mode the frame's own sizing and drawing are replaced by those of one image.
 * init must run before initChilds, which needs the picture flag.
 */
#include "UI/Controls/CButton.h"

#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
#include "Core/MathHelpers.h"
#include "UI/CDynList.h"
#include "UI/CDynListValueList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qrv
{

namespace
{

const char* const kButtonSource = "UI/Controls/CButton";

// The list a button reads: the root items of its dynamic list.
constexpr int32_t kListId = 0;

// Adapts a member function to the plain function pointer the class record stores. Calling through
// a pointer to a virtual member still dispatches, so a subclass override runs without being
// registered again. The cast is valid only for objects that are a CButton.
template <CError* (CButton::*Op)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CButton*>(object)->*Op)(value))
        return qrvMakeError(error, kButtonSource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

template <CError* (CButton::*Op)()> CError* eventThunk(CObject* object)
{
    if (CError* error = (static_cast<CButton*>(object)->*Op)())
        return qrvMakeError(error, kButtonSource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

template <CError* (CButton::*Op)(CAttrMap&)> CError* eventArgsThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = (static_cast<CButton*>(object)->*Op)(arguments))
        return qrvMakeError(error, kButtonSource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

/// The value's integer form when it has or converts to one.
bool tryInt(CAttrValue& value, int32_t& out)
{
    // A form that is already there is used as it is. Otherwise the table is indexed by the value's
    // type, so types from kAttrPointer up have to be turned away before the lookup. A null table
    // entry means there is no conversion. On failure out keeps what the caller put in it.
    if ((value.flags & kAttrHasInt) == 0)
    {
        if (value.type >= kAttrPointer) return false;
        const AttrConversion convert = qrvAttrConvTable[value.type][kAttrInt];
        if (convert == nullptr || !convert(value)) return false;
    }
    out = value.intForm;
    return true;
}

// Same steps as tryInt, for the double form; out is left alone on failure, so callers set their
// default first.
bool tryDouble(CAttrValue& value, double& out)
{
    if ((value.flags & kAttrHasDouble) == 0)
    {
        if (value.type >= kAttrPointer) return false;
        const AttrConversion convert = qrvAttrConvTable[value.type][kAttrDouble];
        if (convert == nullptr || !convert(value)) return false;
    }
    out = value.doubleForm;
    return true;
}

} // namespace

CButton::CButton() = default;

// The handles and image layers are released here, while the CButton part still exists and before
// the base destructors run.
CButton::~CButton()
{
    m_sharedAttribute.clear();
    m_itemList.clear();
    m_pictureLayers.layers.setCount(0);
    m_globalSettings.clear();
}

CObject* CButton::create()
{
    return qrvCreateView<CButton>();
}

// The base registers its handlers first, then the button adds its own to the same record.
// Subclasses chain up in the same way, so these names also work for them.
void CButton::classSetup(CClassRecord* record)
{
    CFrame::classSetup(record);
    qrvClassSetAttr(record, "image-set-index", attrThunk<&CButton::attrImageSetIndex>);
    qrvClassSetAttr(record, "is-active", attrThunk<&CButton::attrIsActive>);
    qrvClassSetAttr(record, "is-item-list-empty", attrThunk<&CButton::attrIsItemListEmpty>);
    qrvClassSetAttr(record, "is-temp-pushed", attrThunk<&CButton::attrIsTempPushed>);
    qrvClassSetAttr(record, "selected-item", attrThunk<&CButton::attrSelectedItem>);
    qrvClassSetAttr(record, "title", attrThunk<&CButton::attrTitle>);
    qrvClassSetAttr(record, "ui-style-shadow-hidden", attrThunk<&CButton::attrUiStyleShadowHidden>);
    qrvClassSetEvent(record, "item-list-updated", eventThunk<&CButton::onItemListUpdated>);
    qrvClassSetEventArgs(record, "popup-toggle-check-press",
                         eventArgsThunk<&CButton::onPopupToggleCheckPress>);
    qrvClassSetEvent(record, "popup-toggle-check-release", eventThunk<&CButton::onPopupToggleCheckRelease>);
    qrvClassSetEvent(record, "shared-attr-toggle", eventThunk<&CButton::onSharedAttrToggle>);
}

// The caller passes its own __LINE__, because taken in here it would name this line for every
// error.
CError* CButton::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, kButtonSource, line, getFullName(), qrvEmptyString);
}

// ---- Lifecycle ------------------------------------------------------------------------------------

CError* CButton::init()
{
    if (CError* error = CFrame::init()) return wrapError(error, __LINE__);
    // Attach the handles and register the activity parameter before updateItemListState further
    // down: its result feeds updateDisabled, which asks for both the list and the parameter.
    m_sharedAttribute.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("shared-attribute"));
    m_globalSettings.attach(this, CString("ui.global-settings"), qrvEmptyString, nullptr, qrvEmptyString);
    m_globalSettings.reportMissing = true;
    m_activityId = registerUIParam(CString(".ui-param-activity"), false);
    // These flags are read once, here. Changing the attributes later does not reach the members.
    m_wheelDisabled = getAttrBool("is-mouse-wheel-disabled");
    m_picture = getAttrBool("is-picture");
    m_xButtonAllowed = getAttrBool("is-x-button-allowed");
    if (m_picture)
    {
        const CString& h = getAttrString("pic-alignment-h");
        // Alignment is kept as -1, 0 or 1, and any text not named here gives -1. For example
        // "right" gives m_picAlignH = 1, while a missing or unknown text gives -1.
        m_picAlignH = h == "center" ? 0 : h == "right" ? 1 : -1;
        const CString& v = getAttrString("pic-alignment-v");
        m_picAlignV = v == "center" ? 0 : v == "bottom" ? 1 : -1;
    }
    m_inverse = getAttrBool("is-inverse");
    m_checkbox = getAttrBool("is-checkbox");
    m_rightClickAllowed = getAttrBool("is-right-click-allowed");
    if (CError* error = CDynListValueList::resolveDynList(this, m_itemList, CString("item-list"),
                                                          CString("item-list-updated"), false))
        return wrapError(error, __LINE__);
    // Needs the list resolved just above, because it counts the items to decide whether the button
    // starts out as empty.
    if (CError* error = updateItemListState()) return wrapError(error, __LINE__);
    // An inverse button is "active" while off, from the start.
    if (m_inverse != m_active)
    {
        ensureStateData();
        if (CError* error = setState(CString("active"))) return wrapError(error, __LINE__);
    }
    return nullptr;
}

CError* CButton::initChilds()
{
    if (CError* error = CFrame::initChilds()) return wrapError(error, __LINE__);
    // The compact size of a picture button is its image's; nothing else asks for it before layout.
    if (m_picture)
        if (CError* error = updateCompactSize()) return wrapError(error, __LINE__);
    return nullptr;
}

CDynListObject* CButton::itemList()
{
    return m_itemList.find();
}

// isActive is an inherited member and has nothing to do with the button's on state, which is
// m_active. Callers must expect null and then work without a parameter.
CUIParam* CButton::activityParam()
{
    if (!isActive || !usesRegistration) return nullptr;
    return registeredUIParam(m_activityId);
}

// ---- Derived state --------------------------------------------------------------------------------

CError* CButton::updateItemListState()
{
    // Without a linked list this stays false, so a plain button is not disabled for want of items.
    bool empty = false;
    if (CDynListObject* list = itemList())
    {
        CStringList items;
        if (CError* error = list->getListItems(kListId, items)) return wrapError(error, __LINE__);
        // A list whose single entry is the placeholder "---" counts as empty, just like one with
        // no items. With two entries it is not empty, even if one of them is "---".
        empty = items.count() == 0 || (items.count() == 1 && *items[0] == "---");
    }
    const CString& title = getAttrString("title");
    const bool undefined = title == "---" || title == "?";
    // The value is undefined if either the title is a placeholder or the list is empty. The title
    // alone does not make the list empty, so it does not disable the button.
    if (CError* error = setAttrInt(CString("is-value-undefined"), undefined || empty ? 1 : 0, true))
        return wrapError(error, __LINE__);
    if (CError* error = setAttrInt(CString("is-item-list-empty"), empty ? 1 : 0, true))
        return wrapError(error, __LINE__);
    return nullptr;
}

// Combines three reasons to be disabled: the caller's flag, an empty list and an inactive activity
// parameter. For example flag = false with an inactive parameter still disables, and flag = false
// with an active one leaves the decision to the list.
CError* CButton::updateDisabled(bool flag)
{
    bool disabled;
    if (CUIParam* param = activityParam())
    {
        const bool paramActive = param->checkActive();
        disabled = paramActive && !flag ? getAttrBool("is-item-list-empty") : true;
    }
    else
        disabled = flag || getAttrBool("is-item-list-empty");
    // The qualified call is needed: a plain setDisabled would come back to the override below,
    // which calls this method, and never end.
    if (CError* error = CViewBasePlacement::setDisabled(disabled)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CButton::setDisabled(bool disabled)
{
    // The handler mixin reports "is-disabled" alone; the list and the activity handle count too.
    return updateDisabled(disabled);
}

CError* CButton::updateShadow(bool pressed)
{
    // An active button hides its shadow as if held down, but a checkbox does not, so a ticked
    // checkbox keeps its shadow until it is pressed.
    const bool hidden = getAttrBool("ui-style-shadow-hidden") || pressed || (m_active && !m_checkbox);
    if (CError* error = setAttrInt(CString("is-shadow-hidden"), hidden ? 1 : 0, true))
        return wrapError(error, __LINE__);
    return nullptr;
}

// Does nothing if the state is unchanged, which also ends the loop between attribute and
// parameter. toParameter is false when the change came from the parameter or is only a look.
CError* CButton::setActive(bool active, bool toParameter)
{
    if (active == m_active) return nullptr;
    // Set before the shadow and the parameter are touched: updateShadow reads it, and a
    // notification arriving during the write finds the new state in place and stops.
    m_active = active;
    if (CError* error = updateShadow(m_pressed)) return wrapError(error, __LINE__);
    if (toParameter)
        if (CUIParam* param = activityParam())
        {
            // The write is bracketed as a change group, so openChangeGroup and endChange must stay
            // paired around setValues.
            param->openChangeGroup(0, -1, nullptr, false);
            SUIParamValues values;
            values[0] = active ? 1.0 : 0.0;
            param->setValues(0, -1, values);
            param->endChange(false);
        }
    // An inverse button shows the opposite of its state: with m_inverse true, active = false sets
    // "active" and active = true removes it. The parameter above still gets the real state, not
    // the inverted one.
    CError* error = active != m_inverse ? setState(CString("active")) : unsetState(CString("active"));
    if (error != nullptr) return wrapError(error, __LINE__);
    if (CError* e = postEvent(CString("state-changed"), false)) return wrapError(e, __LINE__);
    return nullptr;
}

// ---- Attribute handlers ---------------------------------------------------------------------------

CError* CButton::attrIsDisabled(CAttrValue& value)
{
    return updateDisabled(qrvAttrGetBool(value));
}

CError* CButton::attrImageSetIndex(CAttrValue& value)
{
    int32_t index = 0;
    // A value with no integer form falls back to image 0 instead of keeping the previous index.
    if (!tryInt(value, index)) index = 0;
    m_imageIndex = index;
    if (!m_picture) return nullptr;
    invalidate();
    // Before the object is initialised there is no need to measure, since initChilds computes the
    // compact size itself.
    if (state() >= kObjectInitialised)
        if (CError* error = updateCompactSize()) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CButton::attrIsItemListEmpty(CAttrValue&)
{
    // The passed value is not used: updateDisabled reads the list attribute itself, so only the
    // button's own "is-disabled" has to be handed over.
    return updateDisabled(getAttrBool("is-disabled"));
}

CError* CButton::attrIsActive(CAttrValue& value)
{
    // While showPopupLook has m_popupLook raised, the change is shown without being written to the
    // parameter.
    return setActive(qrvAttrGetBool(value), !m_popupLook);
}

CError* CButton::attrIsTempPushed(CAttrValue& value)
{
    const bool pushed = qrvAttrGetBool(value);
    if (pushed == m_tempPushed) return nullptr;
    m_tempPushed = pushed;
    CError* error = pushed ? setState(CString("temp-pushed")) : unsetState(CString("temp-pushed"));
    if (error != nullptr) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CButton::attrSelectedItem(CAttrValue&)
{
    return updateItemListState();
}

CError* CButton::attrTitle(CAttrValue&)
{
    return updateItemListState();
}

CError* CButton::attrUiStyleShadowHidden(CAttrValue&)
{
    return updateShadow(m_pressed);
}

CError* CButton::onItemListUpdated()
{
    return updateItemListState();
}

// ---- Parameter side -------------------------------------------------------------------------------

CError* CButton::onUIParamIdChanged(const SUIParamChange& change)
{
    if (int32_t(change.id) != m_activityId || change.uiParam == nullptr) return nullptr;
    // The value is rounded, so 0.5 and above reads as on and 0.4 as off. Non-zero whole values
    // also count as on.
    const bool on = roundHalfAwayInt(change.uiParam->getValues(0, -1)[0]) != 0;
    if (on == m_active) return nullptr;
    // Brings the attribute in line with the parameter first; setActive then updates the member and
    // the look, with toParameter false so that nothing is written back.
    if (CError* error = setAttrInt(CString("is-active"), on ? 1 : 0, false))
        return wrapError(error, __LINE__);
    return setActive(on, false);
}

// ---- Mouse ----------------------------------------------------------------------------------------

CError* CButton::pressSequence()
{
    // State, hook and shadow go in this order, and releaseSequence mirrors it. A subclass's
    // onPushedChanged therefore runs once the "pushed" state is already set.
    if (CError* error = setState(CString("pushed"))) return wrapError(error, __LINE__);
    if (CError* error = onPushedChanged(true)) return wrapError(error, __LINE__);
    return updateShadow(true);
}

CError* CButton::releaseSequence()
{
    if (CError* error = unsetState(CString("pushed"))) return wrapError(error, __LINE__);
    if (CError* error = onPushedChanged(false)) return wrapError(error, __LINE__);
    return updateShadow(false);
}

// m_pressed is raised before the command runs so that onPopupToggle, if the command leads there,
// can lower it again. Going on regardless would put the pushed look back on a button that has
// already been released.
CError* CButton::pressWith(const char* trigger)
{
    m_pressed = true;
    if (CError* error = runCommand(CString(trigger), nullptr)) return wrapError(error, __LINE__);
    // A bound command may have opened a popup, which lets go of the button.
    if (m_pressed) return pressSequence();
    return nullptr;
}

CError* CButton::releaseWith(const char* trigger)
{
    // Cleared before the command, so code run by it sees the button as up, although the pushed
    // look goes away only afterwards.
    m_pressed = false;
    if (CError* error = runCommand(CString(trigger), nullptr)) return wrapError(error, __LINE__);
    return releaseSequence();
}

CError* CButton::onMousePress(CAttrMap&)
{
    return pressWith("mouse-press");
}

CError* CButton::onMousePressR(CAttrMap&)
{
    return m_rightClickAllowed ? pressWith("mouse-press-r") : nullptr;
}

CError* CButton::onMouseRelease(CAttrMap&)
{
    return releaseWith("mouse-release");
}

CError* CButton::onMouseReleaseR(CAttrMap&)
{
    return m_rightClickAllowed ? releaseWith("mouse-release-r") : nullptr;
}

CError* CButton::onMouseCancel()
{
    // Undoes the press like a release does, but under its own trigger, so a command bound to
    // "mouse-release" is not run by a cancelled click.
    return releaseWith("mouse-cancel");
}

CError* CButton::onMouseCancelR()
{
    return m_rightClickAllowed ? releaseWith("mouse-cancel-r") : nullptr;
}

bool CButton::isEnabledChain() const
{
    // Starts at the button itself and walks up to the root; one disabled ancestor is enough to
    // stop the hover handling.
    for (const CViewBasePlacement* view = this; view != nullptr; view = view->parentView())
        if (view->disabled()) return false;
    return true;
}

CError* CButton::onMouseEnterTop()
{
    if (!isEnabledChain()) return nullptr;
    // The button is still held and the pointer has come back: the pushed look that onMouseExitTop
    // removed is restored along with the hover.
    if (m_pressed)
    {
        if (CError* error = setState(CString("hover pushed"))) return wrapError(error, __LINE__);
        if (CError* error = onPushedChanged(true)) return wrapError(error, __LINE__);
        // Returned unwrapped, because updateShadow has already wrapped its error.
        if (CError* error = updateShadow(true)) return error;
    }
    else if (CError* error = setState(CString("hover")))
        return wrapError(error, __LINE__);
    if (CError* error = runCommand(CString("mouse-enter"), nullptr)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CButton::onMouseExitTop()
{
    if (!isEnabledChain()) return nullptr;
    if (m_pressed)
    {
        // Only the look is dropped. m_pressed stays true, so coming back with the button still
        // held shows it pushed again.
        if (CError* error = unsetState(CString("hover pushed"))) return wrapError(error, __LINE__);
        if (CError* error = onPushedChanged(false)) return wrapError(error, __LINE__);
        if (CError* error = updateShadow(false)) return error;
    }
    else if (CError* error = unsetState(CString("hover")))
        return wrapError(error, __LINE__);
    if (CError* error = runCommand(CString("mouse-exit"), nullptr)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CButton::onMouseWheel(CAttrMap& arguments)
{
    if (m_wheelDisabled) return nullptr;
    // Without the global settings the wheel counts as off for lists.
    CGlobalSettings* settings = m_globalSettings.find();
    if (settings == nullptr || !settings->isMouseWheelOnLists) return nullptr;
    double delta = 0.0;
    CAttrValue* value = qrvAttrMapFind(arguments, "delta");
    const bool known = value != nullptr && tryDouble(*value, delta);
    CAttrMap xbutton;
    // The wheel is turned into an extra mouse button: a delta of -1.0 becomes button 1, which
    // steps to the next item, and 1.0 becomes button 2, which steps back. A missing or unreadable
    // delta is treated as button 2.
    qrvAttrStore(*qrvAttrMapGet(xbutton, "xbutton"), CAttrValue::ofInt(known && delta < 0.0 ? 1 : 2));
    return onMouseXbuttonRelease(xbutton);
}

CError* CButton::onMouseXbuttonRelease(CAttrMap& arguments)
{
    if (m_wheelDisabled) return nullptr;
    // The bound command runs even when stepping is not allowed; m_xButtonAllowed below guards the
    // list alone, for wheel events passed on from onMouseWheel too.
    if (CError* error = runCommand(CString("mouse-xbutton-release"), &arguments))
        return wrapError(error, __LINE__);
    if (!m_xButtonAllowed) return nullptr;
    int32_t xbutton = 0;
    CAttrValue* value = qrvAttrMapFind(arguments, "xbutton");
    if (value == nullptr || !tryInt(*value, xbutton)) return nullptr;
    if (xbutton == 1) return stepSelection(1, true);
    if (xbutton == 2) return stepSelection(-1, true);
    return nullptr;
}

// ---- Lists and popups -----------------------------------------------------------------------------

CError* CButton::stepSelection(int32_t step, bool combineChanges)
{
    CDynListObject* list = itemList();
    if (list == nullptr) return nullptr;
    CStringList items;
    if (CError* error = list->getListItems(kListId, items)) return wrapError(error, __LINE__);
    const int32_t n = items.count();
    if (n <= 0) return nullptr;
    const int32_t start = getAttrInt("selected-item");
    int32_t i = start;
    bool taken = false;
    // Each rejected item uses up one try, so a list with nothing selectable ends after n steps
    // instead of circling forever.
    for (int32_t tries = n; tries > 0;)
    {
        i += step;
        // Wraps at both ends. With 4 items and item 3 selected, a step of 1 gives 4 and then 0;
        // from item 0 a step of -1 gives -1 and then 3.
        if (i < 0) i = n - 1;
        if (i >= n) i = 0;
        if (list->isItemUnavailable(kListId, i) || !qrvIsSelectableItemText(*items[i]))
        {
            --tries;
            continue;
        }
        taken = true;
        break;
    }
    // Coming full circle to the starting item is no change, so no event is raised.
    if (!taken || i == start) return nullptr;
    CAttrMap result;
    qrvAttrStore(*qrvAttrMapGet(result, "combine-changes"), CAttrValue::ofInt(combineChanges ? 1 : 0));
    qrvAttrStore(*qrvAttrMapGet(result, "index"), CAttrValue::ofInt(i));
    qrvAttrStore(*qrvAttrMapGet(result, "text"), CAttrValue::ofString(*items[i]));
    if (CError* error = runEvent(CString("popup-result"), result)) return wrapError(error, __LINE__);
    return nullptr;
}

bool CButton::hasOpenPopup()
{
    // A popup can be known in two ways: as a local popup window, looked up by name, or as the
    // window data's shared popup, which is this button's only if the recorded opener name matches.
    if (localPopupWindow() != nullptr && findObject(*localPopupWindow()) != nullptr) return true;
    CWindowSharedData* shared = windowSharedData();
    return shared != nullptr && shared->getPopupWindow() != nullptr &&
           shared->popupOpenerName == getFullName();
}

CError* CButton::onPopupToggleCheckPress(CAttrMap& arguments)
{
    if (CDynListObject* list = itemList())
    {
        CStringList items;
        if (CError* error = list->getListItems(kListId, items)) return wrapError(error, __LINE__);
        // Short lists open no popup. Those with one or two items are handled on release by
        // onPopupToggleCheckRelease, so the limits in the two methods must be changed together.
        if (items.count() < 3) return nullptr;
    }
    // An open popup is left alone here, so a second press does not raise "popup-toggle" again.
    if (hasOpenPopup()) return nullptr;
    if (CError* error = runEvent(CString("popup-toggle"), arguments)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CButton::onPopupToggleCheckRelease()
{
    CDynListObject* list = itemList();
    if (list == nullptr) return nullptr;
    CStringList items;
    if (CError* error = list->getListItems(kListId, items)) return wrapError(error, __LINE__);
    const int32_t n = items.count();
    if (n == 0 || n > 2) return nullptr;
    // With 2 items, selected item 1 gives 2, which wraps to 0. With one item the result is 0 each
    // time, and the event is raised even though the choice is the same.
    int32_t next = getAttrInt("selected-item") + 1;
    if (next >= n || next < 0) next = 0;
    if (!qrvIsSelectableItemText(*items[next])) return nullptr;
    CAttrMap result;
    qrvAttrStore(*qrvAttrMapGet(result, "index"), CAttrValue::ofInt(next));
    if (CError* error = runEvent(CString("popup-result"), result)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CButton::showPopupLook(bool open)
{
    // The look only: an open list is no user edit of the activity parameter.
    bool on = open;
    // On closing, the look returns to what the parameter says. Without a parameter it goes to off.
    if (!open)
        if (CUIParam* param = activityParam()) on = roundHalfAwayInt(param->getValues(0, -1)[0]) != 0;
    m_popupLook = true;
    CError* error = setAttrInt(CString("is-active"), on ? 1 : 0, true);
    // Lowered before the error check, so a failed set cannot leave later changes cut off from the
    // parameter.
    m_popupLook = false;
    if (error != nullptr) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CButton::onPopupToggle(CAttrMap& arguments)
{
    if (CError* error = CFrame::onPopupToggle(arguments)) return wrapError(error, __LINE__);
    // The base call may have closed the popup or opened none; only an open one changes the look
    // and releases the button.
    if (!hasOpenPopup()) return nullptr;
    if (CError* error = showPopupLook(true)) return error;
    // Tells a pressWith still on the call stack not to apply the pushed look. releaseSequence is
    // called directly, so no release command runs.
    m_pressed = false;
    return releaseSequence();
}

CError* CButton::onPopupClosed()
{
    if (CError* error = CFrame::onPopupClosed()) return wrapError(error, __LINE__);
    return showPopupLook(false);
}

CError* CButton::onSharedAttrToggle()
{
    CSharedAttribute* shared = m_sharedAttribute.find();
    if (shared == nullptr) return nullptr;
    const CString name = shared->getAttrString("attribute");
    bool value = false;
    if (CAttrValue* v = qrvAttrMapFind(shared->attributes(), name))
    {
        bool ok = false;
        // A ready boolean form wins over the type. Otherwise integers count as true when non-zero,
        // doubles from 0.5 in size (0.4 is false), and text that does not parse is false.
        if (v->type == kAttrBool || (v->flags & kAttrHasBool) != 0)
            value = v->boolForm != 0;
        else if (v->type == kAttrInt)
            value = v->intForm != 0;
        else if (v->type == kAttrDouble)
            value = std::fabs(v->doubleForm) >= 0.5;
        else if (v->type == kAttrString)
        {
            value = qrvStringToBool(v->stringForm, false, &ok);
            if (!ok) value = false;
        }
    }
    // Writes the opposite as text. A missing attribute was read as false, so the first toggle
    // makes it "true".
    shared->setValue(CString(value ? "false" : "true"));
    return nullptr;
}

CError* CButton::onPushedChanged(bool)
{
    return nullptr;
}

// ---- Picture mode ---------------------------------------------------------------------------------

CError* CButton::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (CError* error = CFrame::handleViewAreaUpdate(total, clip)) return wrapError(error, __LINE__);
    // The position is worked out after the base has taken in the new area, and draw uses the
    // stored result.
    if (m_picture) getAlignedImageCoords(m_imageIndex, true, m_picAlignH, m_picAlignV, 1, m_picturePos);
    return nullptr;
}

// A picture button takes its size from the current image, so this has to run again whenever
// m_imageIndex changes.
CError* CButton::updateCompactSize()
{
    if (!m_picture) return CFrame::updateCompactSize();
    double width = 0.0;
    double height = 0.0;
    getImageSize(m_imageIndex, true, width, height, false);
    if (CError* error = setAttrDouble(CString("compact-width"), width, true))
        return wrapError(error, __LINE__);
    if (CError* error = setAttrDouble(CString("compact-height"), height, true))
        return wrapError(error, __LINE__);
    return nullptr;
}

bool CButton::prepareDraw()
{
    if (!m_picture) return CFrame::prepareDraw();
    // Fills the layers that draw paints later, so drawing itself does not need the image index.
    prepareImage(m_pictureLayers, m_imageIndex, true, false, nullptr, 1.0);
    return true;
}

void CButton::draw(SSectorDrawContext& context)
{
    if (!m_picture)
    {
        CFrame::draw(context);
        return;
    }
    drawImage(context, m_pictureLayers, m_picturePos, 1, false, false);
}

} // namespace qrv
