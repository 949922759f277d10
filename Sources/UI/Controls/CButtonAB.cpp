/*
 * A button that switches between two states, A and B, and keeps a parameter, a companion button
 * and two labels in step with it. Changes by click and by parameter notification meet in
 * setStateA, whose send flag tells whether the change is passed on or only shown. The look is
 * reapplied even if the state is the same, which is how initChilds and a late companion catch up.
 * The labels are looked up in initChilds, after init has registered the parameter and attached the
 * companion.
 */
#include "UI/Controls/CButtonAB.h"

#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CPluginControl.h"
#include "UI/CUIParam.h"

namespace qrv
{

namespace
{

const char* const kButtonABSource = "UI/Controls/CButtonAB";

CError* copyButtonReadyThunk(CObject* object)
{
    if (CError* error = static_cast<CButtonAB*>(object)->onCopyButtonReady())
        return qrvMakeError(error, kButtonABSource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

} // namespace

CButtonAB::~CButtonAB()
{
    m_copyButton.clear();
}

CObject* CButtonAB::create()
{
    return qrvCreateView<CButtonAB>();
}

// Adds only the event that init asks for when the companion is not there yet; everything else
// comes from the base.
void CButtonAB::classSetup(CClassRecord* record)
{
    CButton::classSetup(record);
    qrvClassSetEvent(record, "copy-button-ready", copyButtonReadyThunk);
}

CError* CButtonAB::wrapAB(CError* error, int32_t line)
{
    return qrvMakeError(error, kButtonABSource, line, getFullName(), qrvEmptyString);
}

CError* CButtonAB::init()
{
    // The base goes first and registers its own activity parameter, so the button ends up
    // listening to two ids, told apart in onUIParamIdChanged.
    if (CError* error = CButton::init()) return wrapAB(error, __LINE__);
    allowAbsent = true;
    m_abId = registerUIParam(CString(".ui-param-ab-state"), true);
    m_copyButton.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("copy-button-path"));
    if (m_copyButton.find() == nullptr)
    {
        // The companion is usually made after this button: catch up once it is there.
        const CString& path = getAttrString("copy-button-path");
        if (!path.isEmpty())
            listenObject(resolveName(path), CString("view-ready"), CString("copy-button-ready"));
    }
    if (CError* error = findObjectChecked<CPluginControl>(&m_pluginControl, CString("ui.plugin-control")))
        return wrapAB(error, __LINE__);
    return nullptr;
}

CError* CButtonAB::initChilds()
{
    if (CError* error = CButton::initChilds()) return wrapAB(error, __LINE__);
    if (CError* error = findObjectChecked<CView>(&m_labelsView, CString(".labels")))
        return wrapAB(error, __LINE__);
    if (CError* error = findObjectChecked<CView>(&m_labelA, CString(".labels.a")))
        return wrapAB(error, __LINE__);
    if (CError* error = findObjectChecked<CView>(&m_labelB, CString(".labels.b")))
        return wrapAB(error, __LINE__);
    // Passing the current state with send = false changes nothing and sends nothing, but gives the
    // labels and the "b-state" look their starting values.
    if (CError* error = setStateA(m_stateA, false)) return wrapAB(error, __LINE__);
    return nullptr;
}

CError* CButtonAB::setStateA(bool stateA, bool send)
{
    // Only a real change is sent. The member is set before the parameter is written, so a
    // notification coming back from that write finds the same state and goes no further than the
    // look.
    if (stateA != m_stateA)
    {
        m_stateA = stateA;
        if (send)
        {
            CUIParam* param = isActive ? registeredUIParam(m_abId) : nullptr;
            if (param != nullptr)
            {
                SUIParamValues values;
                // State A is stored as 0 and B as 1, the mapping that onUIParamIdChanged reads
                // back.
                values[0] = stateA ? 0.0 : 1.0;
                param->setValues(0, -1, values);
            }
            // Raised after the parameter has been written, so a handler of "on-ab" that reads it
            // finds the new state.
            if (m_pluginControl != nullptr)
                if (CError* error = m_pluginControl->runEvent(CString("on-ab")))
                    return wrapAB(error, __LINE__);
        }
    }
    // Looked up on each call, since the companion can appear later; while it is missing only this
    // button shows the state.
    CButton* copy = m_copyButton.find();
    if (stateA)
    {
        if (CError* error = unsetState(CString("b-state"))) return wrapAB(error, __LINE__);
        if (copy != nullptr)
            if (CError* error = copy->unsetState(CString("b-state"))) return wrapAB(error, __LINE__);
    }
    else
    {
        if (CError* error = setState(CString("b-state"))) return wrapAB(error, __LINE__);
        if (copy != nullptr)
            if (CError* error = copy->setState(CString("b-state"))) return wrapAB(error, __LINE__);
    }
    // The colours are a pair, with "Selection" on the label of the current state, so both labels
    // must be there before either is touched.
    if (m_labelA != nullptr && m_labelB != nullptr)
    {
        if (CError* error = m_labelA->setAttributeText(CString("color"),
                                                       CString(stateA ? "Selection" : "ButtonAB"), true))
            return wrapAB(error, __LINE__);
        if (CError* error = m_labelB->setAttributeText(CString("color"),
                                                       CString(stateA ? "ButtonAB" : "Selection"), true))
            return wrapAB(error, __LINE__);
    }
    return nullptr;
}

CError* CButtonAB::onMouseRelease(CAttrMap& arguments)
{
    // Switches before the base runs the "mouse-release" command, so that command already sees the
    // new state. A cancelled click takes another path and does not switch.
    if (CError* error = setStateA(!m_stateA, true)) return wrapAB(error, __LINE__);
    if (CError* error = CButton::onMouseRelease(arguments)) return wrapAB(error, __LINE__);
    return nullptr;
}

CError* CButtonAB::onUIParamIdChanged(const SUIParamChange& change)
{
    if (CError* error = CButton::onUIParamIdChanged(change)) return wrapAB(error, __LINE__);
    if (int32_t(change.id) != m_abId || change.uiParam == nullptr) return nullptr;
    // Rounded before the comparison: 0.4 becomes 0 and means A, while 0.5 becomes 1 and means B.
    // It is shown with send = false, so the value is not written back.
    const double v = std::round(change.uiParam->getValues(0, -1)[0]);
    if (CError* error = setStateA(v == 0.0, false)) return wrapAB(error, __LINE__);
    return nullptr;
}

// The state itself has not changed; calling setStateA again hands the present look to the
// companion that has just been made.
CError* CButtonAB::onCopyButtonReady()
{
    if (CError* error = setStateA(m_stateA, false)) return wrapAB(error, __LINE__);
    return nullptr;
}

// Called by the base on press and release, and also when the pointer leaves or re-enters a held
// button, so the label borders follow the pushed look and not the mouse button. Each label is
// optional here.
CError* CButtonAB::onPushedChanged(bool pushed)
{
    if (m_labelsView == nullptr) return nullptr;
    const CString border(pushed ? "LT1 BR-1" : "");
    if (m_labelA != nullptr)
        if (CError* error = m_labelA->setAttributeText(CString("outer-border"), border, true))
            return wrapAB(error, __LINE__);
    if (m_labelB != nullptr)
        if (CError* error = m_labelB->setAttributeText(CString("outer-border"), border, true))
            return wrapAB(error, __LINE__);
    return nullptr;
}

} // namespace qrv
