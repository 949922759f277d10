/*
 * Shows the value of one element for several groups in a panel placed relative to an owner view.
 * setShown switches the "show" state and the controller's multi-group mode. updateItems then gets
 * labels and values from getAffectedGroups, matches the number of item views to them, fills the
 * items and places the panel. updateItems does nothing until setShown(true) has taken effect, so
 * that call comes first.
 */
#include "UI/Controls/CMultiChangeDisplay.h"

#include <algorithm>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CUIParamController.h"

namespace qrv
{

namespace
{

// Turns a member handler into the plain function pointer that the attribute table stores. The cast
// relies on the object being a CMultiChangeDisplay, which holds because classSetup enters these
// thunks in this class's record.
template <CError* (CMultiChangeDisplay::*Handler)(CAttrValue&)>
CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CMultiChangeDisplay*>(object)->*Handler)(value))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

} // namespace

CObject* CMultiChangeDisplay::create()
{
    return qrvCreateView<CMultiChangeDisplay>();
}

void CMultiChangeDisplay::classSetup(CClassRecord* record)
{
    CFrame::classSetup(record);
    *qrvClassAttrMapGet(record->attrHandlers, CString("element")) =
        attrThunk<&CMultiChangeDisplay::attrElement>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("offset-y")) =
        attrThunk<&CMultiChangeDisplay::attrOffsetY>;
}

CError* CMultiChangeDisplay::init()
{
    if (CError* error = CFrame::init()) return QRV_PASS_ERROR(error, getFullName());
    m_element = getAttrInt("element");
    m_offsetY = getAttrDouble("offset-y");
    m_isShown = false;
    m_owner.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("owner-path"));
    m_owner.reportMissing = true;
    m_controller.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("ui-param-controller-path"));
    m_controller.reportMissing = true;
    return nullptr;
}

// m_items holds plain pointers, so clearing it destroys no view.
void CMultiChangeDisplay::release()
{
    m_items.clear();
    m_controller.clear();
    m_owner.clear();
    CFrame::release();
}

// Only stores the number; texts already on display stay until the next updateItems.
CError* CMultiChangeDisplay::attrElement(CAttrValue& value)
{
    m_element = qrvAttrGetInt(value);
    return nullptr;
}

CError* CMultiChangeDisplay::attrOffsetY(CAttrValue& value)
{
    // Kept for the placement above the owner; the panel is not offset by it.
    m_offsetY = qrvAttrGetDouble(value);
    return nullptr;
}

// Without a controller the call changes nothing, whether showing or hiding. A repeated value also
// returns early, so setMultiGroup runs once per change.
CError* CMultiChangeDisplay::setShown(bool show)
{
    CUIParamController* controller = m_controller.find();
    if (controller == nullptr || show == m_isShown) return nullptr;
    if (show)
    {
        if (CError* error = setState(CString("show"))) return QRV_PASS_ERROR(error, getFullName());
    }
    else if (CError* error = unsetState(CString("show")))
        return QRV_PASS_ERROR(error, getFullName());
    // Reached only after the state change succeeded. On an error both the controller's mode and
    // m_isShown keep their old values, so a later call tries again.
    controller->setMultiGroup(show);
    m_isShown = show;
    return nullptr;
}

// Fills both lists in step: the same index in labels and values means the same group. With no
// controller or no parameter both come back empty without an error.
CError* CMultiChangeDisplay::getAffectedGroups(CStringList& labels, CStringList& values)
{
    qrvStringListClear(labels);
    qrvStringListClear(values);
    CUIParamController* controller = m_controller.find();
    if (controller == nullptr) return nullptr;
    CUIParam* uiParam = controller->uiParam();
    if (uiParam == nullptr)
    {
        // The controller resolves its handle lazily: one cheap query settles it.
        controller->getElementCountToUse();
        uiParam = controller->uiParam();
    }
    if (uiParam == nullptr) return nullptr;
    CValueList* list = nullptr;
    if (CError* error = findObjectByAttr(&list, CString("active-audio-groups"), true))
        return QRV_PASS_ERROR(error, getFullName());
    // The lookup can end without an error and still leave no list. That is reported, unlike a
    // missing parameter above.
    if (list == nullptr)
        return QRV_ERROR(nullptr, getFullName(), CString("No group list (attr: active-audio-groups)"));
    for (int32_t i = 0; i < list->count(); ++i)
    {
        CStringList parts;
        qrvStringSplit(list->value(i), parts, ';', true, false);
        // An entry that does not split into exactly two parts is skipped, so the results can be
        // shorter than the source list.
        if (parts.count() != 2) continue;
        // Numbers in the list count from one, while the group index passed on counts from zero:
        // "Drums;3" gives the label "Drums" and g = 2.
        const int32_t g = qrvStringToInt(*parts[1], 0) - 1;
        qrvStringListAdd(labels, *parts[0]);
        CString text;
        uiParam->getValueText(m_element, text, 0, g, 0);
        qrvStringListAdd(values, text);
    }
    return nullptr;
}

CError* CMultiChangeDisplay::updateItems()
{
    if (!m_isShown) return nullptr;
    CView* owner = m_owner.find();
    if (owner == nullptr) return nullptr;
    CStringList labels;
    CStringList values;
    if (CError* error = getAffectedGroups(labels, values)) return QRV_PASS_ERROR(error, getFullName());
    const int32_t n = labels.count();
    CView* items = nullptr;
    if (CError* error = findObjectChecked(&items, CString(".items")))
        return QRV_PASS_ERROR(error, getFullName());
    // Items are tracked by pointer: released ones stay children until the bridge destroys them.
    while (int32_t(m_items.size()) < n)
    {
        CView* item = nullptr;
        CString name("item");
        // The number only goes up, so a new item cannot take the name of a released one that is
        // still a child. After item0 to item2, shrinking to one and growing to two creates item3.
        qrvStringAppend(name, qrvStringFromInt(m_nextItem++));
        if (CError* error = items->createChild(&item, getAttrString("multichange-item-tag"), name, true))
            return QRV_PASS_ERROR(error, getFullName());
        m_items.push_back(item);
    }
    while (int32_t(m_items.size()) > n)
    {
        CObject* surplus = m_items.back();
        // Taken off the list first, so neither the loop below nor a later call touches a view that
        // is being released.
        m_items.pop_back();
        if (CError* error = surplus->setAttrInt(CString("is-hidden"), 1, true))
            return QRV_PASS_ERROR(error, getFullName());
        surplus->sendReleaseChildBridged();
    }
    for (int32_t i = 0; i < n; ++i)
    {
        CObject* item = m_items[size_t(i)];
        if (CError* error = item->setAttributeText(CString("group-name"), *labels[i], true))
            return QRV_PASS_ERROR(error, getFullName());
        if (CError* error = item->setAttributeText(CString("value"), *values[i], true))
            return QRV_PASS_ERROR(error, getFullName());
    }
    // Changed items can change the panel's width, so the layout is brought up to date before the
    // width is read.
    if (CError* error = updateViewArea()) return QRV_PASS_ERROR(error, getFullName());
    CViewArea* area = viewArea();
    CViewArea* ownerArea = owner->viewArea();
    CView* root = rootView();
    if (area == nullptr || ownerArea == nullptr) return nullptr;
    const double ownerX = ownerArea->totalRect().x;
    const double ownerWidth = ownerArea->totalRect().width;
    const double width = area->totalRect().width;
    // Without a root area the panel's own width stands in, and the right-hand limit below becomes
    // -ownerX.
    const double rootWidth =
        root != nullptr && root->viewArea() != nullptr ? root->viewArea()->totalRect().width : width;
    // Centred on the owner and measured from its left edge. With an owner 100 wide at x = 10 and a
    // panel 160 wide this gives -30; the next line raises it to -10, the root's left edge.
    double x = (ownerWidth - width) / 2.0;
    x = std::max(x, -ownerX);
    // Applied last, so for a panel wider than the root the right edge is the one kept inside: root
    // 100, panel 160 and ownerX 10 give -70.
    x = std::min(x, rootWidth - width - ownerX);
    area->setOuterBorderLeft(x);
    // The attribute is multiplied by the window scale, so 10 at scale 1.5 becomes 15; x comes from
    // area rectangles and takes no factor.
    area->setOuterBorderTop(m_offsetY * area->windowScale());
    return nullptr;
}

} // namespace qrv
