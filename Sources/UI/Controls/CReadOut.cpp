/*
 * Shows one element of a UI parameter as text and sends typed text, drags and wheel turns back to
 * it. init builds the parameter children, and an optional controller, from the view's own
 * attributes; attachUIParam recognises the parameters by child name. initChilds then selects the
 * element, which has to come later because setElement does nothing without a parameter. From there
 * each parameter change recomputes the title through updateText, while edits go to the parameter
 * and mouse input goes to the controller. All of these paths share m_element, where -1 means no
 * element.
 */
#include "UI/Controls/CReadOut.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CommandArgs.h"
#include "UI/Controls/CUIParamController.h"

namespace qrv
{

namespace
{

const char* const kReadOutSource = "UI/Controls/CReadOut";

CError* readOutElementThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = static_cast<CReadOut*>(object)->attrElement(value))
        return qrvMakeError(error, kReadOutSource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

} // namespace

CReadOut::CReadOut() = default;

CReadOut::~CReadOut() = default;

CObject* CReadOut::create()
{
    return qrvCreateView<CReadOut>();
}

void CReadOut::classSetup(CClassRecord* record)
{
    CTextView::classSetup(record);
    // CTextView's setup runs first, so this replaces the handler it may have left for "element".
    // Without an entry the record stays as it is.
    if (AttrHandler* entry = qrvClassAttrMapGet(record->attrHandlers, CString("element")))
        *entry = readOutElementThunk;
}

CError* CReadOut::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, kReadOutSource, line, getFullName(), qrvEmptyString);
}

CError* CReadOut::init()
{
    if (CError* error = CTextView::init()) return wrapError(error, __LINE__);
    // Set to "none", so that the first index given in initChilds counts as a change and is not
    // skipped by setElement.
    m_element = -1;
    const CString bridge = getAttrString("bridge");
    const CString bridgeDef = getAttrString("bridge-def");
    const CString groupSelector = getAttrString("group-selector");
    const CString sharedAttribute = getAttrString("shared-attribute");
    m_dragDisabled = getAttrBool("is-ui-param-controller-drag-disabled");
    m_sharedAttributeMode = !sharedAttribute.isEmpty();
    const CString tag = getAttrString("ui-param-tag");

    // Either attribute is enough to create the main parameter. With neither, no "ui-param" child
    // and no controller are made here.
    if (!bridge.isEmpty() || !sharedAttribute.isEmpty())
    {
        // Given as the child's own attributes: they win over the template's empty defaults.
        CAttrMap map;
        setArgText(map, "bridge", bridge);
        setArgText(map, "group-selector", groupSelector);
        setArgText(map, "shared-attribute", sharedAttribute);
        const CString& attributeName = getAttrString("shared-attribute-name");
        if (!attributeName.isEmpty())
        {
            CString reference("{*/");
            qrvStringAppend(reference, sharedAttribute);
            qrvStringAppend(reference, CString(" "));
            qrvStringAppend(reference, attributeName);
            qrvStringAppend(reference, CString("}"));
            setArgText(map, "shared-attribute-value", reference);
        }
        CObject* param = nullptr;
        if (CError* error = createChild(&param, tag, CString("ui-param"), true, &map, nullptr))
            return wrapError(error, __LINE__);
        if (getAttrBool("needs-ui-param-controller"))
        {
            // The controller is made after the parameter because it is handed that child's full
            // name.
            CAttrMap controllerMap;
            qrvAttrStore(*qrvAttrMapGet(controllerMap, "is-vertical"),
                         CAttrValue::ofInt(getAttrBool("is-vertical-controller") ? 1 : 0));
            qrvAttrStore(*qrvAttrMapGet(controllerMap, "ui-param"),
                         CAttrValue::ofString(param->getFullName()));
            qrvAttrStore(*qrvAttrMapGet(controllerMap, "update-fps"),
                         CAttrValue::ofDouble(getAttrDouble("update-fps")));
            CObject* controller = nullptr;
            if (CError* error = createChild(&controller, getAttrString("ui-param-controller-tag"),
                                            CString("ui-param-controller"), true, &controllerMap, nullptr))
                return wrapError(error, __LINE__);
            // A controller of another class is no error: the readout then has none.
            m_controller = dynamic_cast<CUIParamController*>(controller);
        }
    }
    // The fallback parameter depends on "bridge-def" alone. It shares the tag and the group
    // selector with the main one but gets no controller; updateText turns to it when nothing else
    // gives a text.
    if (!bridgeDef.isEmpty())
    {
        CAttrMap map;
        setArgText(map, "bridge", bridgeDef);
        setArgText(map, "group-selector", groupSelector);
        CObject* param = nullptr;
        if (CError* error = createChild(&param, tag, CString("ui-param-def"), true, &map, nullptr))
            return wrapError(error, __LINE__);
    }
    return nullptr;
}

CError* CReadOut::initChilds()
{
    if (CError* error = CTextView::initChilds()) return wrapError(error, __LINE__);
    if (CError* error = setElement(getAttrInt("element"))) return wrapError(error, __LINE__);
    return nullptr;
}

void CReadOut::attachUIParam(CUIParam* uiParam)
{
    const CString name = uiParam->getName();
    // These names must match the ones init gives to createChild. A parameter with another name is
    // ignored.
    if (name == "ui-param")
        m_uiParam = uiParam;
    else if (name == "ui-param-def")
        m_defaultUIParam = uiParam;
}

CError* CReadOut::attrElement(CAttrValue& value)
{
    return setElement(qrvAttrGetInt(value));
}

CError* CReadOut::setElement(int32_t index)
{
    // Asking for the current element again costs nothing, and without a parameter the index is not
    // stored.
    if (m_uiParam == nullptr || index == m_element) return nullptr;
    // Stored before the two updates, since both of them read it.
    m_element = index;
    if (CError* error = updateElementDisabled()) return wrapError(error, __LINE__);
    if (CError* error = updateText()) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CReadOut::updateElementDisabled()
{
    // A negative element disables the view, and so does an inactive parameter. The call below
    // names its class, so it runs that version of setDisabled even if a class further down
    // overrides it.
    const bool disabled = m_element < 0 || (m_uiParam != nullptr && !m_uiParam->checkActive());
    if (CError* error = CViewBasePlacement::setDisabled(disabled)) return wrapError(error, __LINE__);
    return nullptr;
}

CString CReadOut::paramText(CUIParam* param)
{
    CString text;
    // No parameter or no element gives an empty text, which callers take as a sign to fall back.
    if (param != nullptr && m_element != -1) param->getValueText(m_element, text, -1, -1, 0);
    return text;
}

CError* CReadOut::updateText()
{
    m_valueText = paramText(m_uiParam);
    // The parameter's own text wins, then "default-value", then the fallback parameter. If the
    // parameter is empty and "default-value" is "--", the title becomes "--" and the fallback
    // parameter is not asked.
    if (m_valueText.isEmpty()) m_valueText = getAttrString("default-value");
    if (m_valueText.isEmpty() && m_element != -1 && m_defaultUIParam != nullptr)
        m_valueText = paramText(m_defaultUIParam);
    if (CError* error = setAttributeText(CString("title"), m_valueText, true))
        return wrapError(error, __LINE__);
    return nullptr;
}

CError* CReadOut::onUIParamChanged(CUIParam*, int32_t, int32_t)
{
    // The arguments are not looked at: a change in the main or the fallback parameter, in
    // whichever element, rebuilds the text.
    return updateText();
}

void CReadOut::onUIParamActivated(CUIParam* uiParam)
{
    // The fallback parameter's state has no effect on whether the view is disabled. An error is
    // logged because this callback cannot return one.
    if (uiParam != m_uiParam) return;
    if (CError* error = updateElementDisabled()) qrvLogAndFreeError(error);
}

void CReadOut::onUIParamDeactivated(CUIParam* uiParam)
{
    if (uiParam != m_uiParam) return;
    if (CError* error = updateElementDisabled()) qrvLogAndFreeError(error);
}

CError* CReadOut::onTextChanged()
{
    CString typed;
    if (textWrapper != nullptr)
    {
        // The layout is brought up to date before the paragraphs are read. The first paragraph
        // alone counts as the typed text, so further lines are dropped.
        textWrapper->updateLayout();
        if (textWrapper->paragraphCount() > 0) typed = textWrapper->paragraphAt(0).text;
    }
    if (m_uiParam != nullptr)
    {
        CString current = paramText(m_uiParam);
        // Clearing the field is taken as typing the "default-value".
        if (typed.isEmpty()) typed = getAttrString("default-value");
        // The parameter's own text comes back until the parameter reports the new value.
        const CString shown =
            m_defaultUIParam != nullptr && current.isEmpty() ? paramText(m_defaultUIParam) : current;
        if (CError* error = setAttributeText(CString("title"), shown, true))
            return wrapError(error, __LINE__);
        // Text equal to the current value sends nothing, so leaving the field unchanged opens no
        // change group. Otherwise the group is opened before the value is set and closed right
        // after, so the edit forms one change.
        if (!(typed == current))
        {
            m_uiParam->openChangeGroup(0, -1, nullptr, false);
            m_uiParam->setValueFromText(m_element, typed, 0);
            m_uiParam->endChange(false);
        }
    }
    else if (!m_sharedAttributeMode)
    {
        // Without a parameter the view is a plain text field and keeps what was typed. In
        // shared-attribute mode the title is left alone.
        if (CError* error = setAttributeText(CString("title"), typed, true))
            return wrapError(error, __LINE__);
    }
    if (CError* error = CTextView::onTextChanged()) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CReadOut::onMousePress(CAttrMap& arguments)
{
    // The same condition guards press, move and release, so disabling drags shuts off all three
    // and the controller does not see half a drag. The text view still gets each event afterwards.
    if (m_controller != nullptr && !m_dragDisabled)
        m_controller->beginDrag(1, m_element, 1, nullptr, false, false);
    if (CError* error = CTextView::onMousePress(arguments)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CReadOut::onMouseMove(CAttrMap& arguments)
{
    // Moves are passed on without a check that a press came first; telling the two apart is left
    // to the controller.
    if (m_controller != nullptr && !m_dragDisabled)
        m_controller->dragTo(argBool(arguments, "is-shift"), false, true);
    if (CError* error = CTextView::onMouseMove(arguments)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CReadOut::onMouseRelease(CAttrMap& arguments)
{
    if (m_controller != nullptr && !m_dragDisabled) m_controller->endDrag();
    if (CError* error = CTextView::onMouseRelease(arguments)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CReadOut::onMouseWheel(CAttrMap& arguments)
{
    // "is-ui-param-controller-drag-disabled" has no effect on the wheel. An event without "delta"
    // is passed on as a turn of 0.0.
    if (m_controller != nullptr)
    {
        CAttrValue* delta = qrvAttrMapFind(arguments, "delta");
        m_controller->applyWheel(m_element, 1, argBool(arguments, "is-shift"),
                                 delta != nullptr ? qrvAttrGetDouble(*delta) : 0.0);
    }
    if (CError* error = CTextView::onMouseWheel(arguments)) return wrapError(error, __LINE__);
    return nullptr;
}

} // namespace qrv
