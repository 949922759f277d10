/*
 * Swaps a button's title for a short confirmation and puts the old one back when a timer child
 * ticks. The show event saves title and width, overwrites both and creates the timer, whose tick
 * is wired to the hide event; hiding releases the timer and restores the saved pair. The shown
 * flag joins the two halves and makes a repeated show do nothing until the texts are back.
 */
#include "UI/Controls/CButtonOK.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CIntervalTimer.h"
#include "UI/CViewArea.h"

namespace qrv
{

namespace
{

const char* const kButtonOKSource = "UI/Controls/CButtonOK";

template <CError* (CButtonOK::*Op)()> CError* eventThunk(CObject* object)
{
    if (CError* error = (static_cast<CButtonOK*>(object)->*Op)())
        return qrvMakeError(error, kButtonOKSource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

} // namespace

CButtonOK::CButtonOK() = default;

CButtonOK::~CButtonOK()
{
    m_timer.clear();
}

CObject* CButtonOK::create()
{
    return qrvCreateView<CButtonOK>();
}

void CButtonOK::classSetup(CClassRecord* record)
{
    CButton::classSetup(record);
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("hide-ok-title")))
        *entry = SEventEntry{eventThunk<&CButtonOK::onHideOkTitle>, nullptr, 0};
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("show-ok-title")))
        *entry = SEventEntry{eventThunk<&CButtonOK::onShowOkTitle>, nullptr, 0};
}

CError* CButtonOK::restoreTexts()
{
    if (CError* error = setAttributeText(CString("title"), m_savedTitle, true)) return error;
    return setAttributeText(CString("width"), m_savedWidth, true);
}

CError* CButtonOK::onShowOkTitle()
{
    // A second show would save the confirmation title as the one to restore, so it is ignored; the
    // running timer is not extended.
    if (m_okShown) return nullptr;
    m_savedTitle = getAttrString("title");
    m_savedWidth = getAttrString("width");
    double width = 0.0;
    if (viewArea() != nullptr)
    {
        const CViewBasePlacement* top = rootView() != nullptr ? rootView() : this;
        const double scale = top->viewArea() != nullptr ? top->viewArea()->windowScale() : 1.0;
        // The laid-out width is in device pixels while the attribute is logical: 180 px at scale
        // 1.5 is stored as 120. A scale of zero or less counts as 1.
        width = viewArea()->totalRect().width / (scale > 0.0 ? scale : 1.0);
    }
    if (CError* error = setAttrDouble(CString("width"), width, true)) return wrapError(error, __LINE__);
    if (CError* error = setAttributeText(CString("title"), getAttrString("ok-title"), true))
        return wrapError(error, __LINE__);
    CAttrMap attributes;
    qrvAttrStore(*qrvAttrMapGet(attributes, "interval"),
                 CAttrValue::ofDouble(getAttrDouble("ok-title-timeout")));
    CObject* timer = nullptr;
    if (CError* error = createChild(&timer, getAttrString("timer-tag"), CString("ok-wait-timer"), true,
                                    &attributes, nullptr))
    {
        // Nothing would ever bring the saved texts back: restore them before reporting.
        if (CError* restoreError = restoreTexts()) qrvFreeError(restoreError);
        return wrapError(error, __LINE__);
    }
    m_timer.attach(this, timer->getFullName(), qrvEmptyString, nullptr, qrvEmptyString);
    m_timer.reportMissing = true;
    m_timer.listen(CString("tick"), CString("hide-ok-title"));
    // Set last, so a failed timer leaves the button ready for another show.
    m_okShown = true;
    return nullptr;
}

CError* CButtonOK::onHideOkTitle()
{
    if (CIntervalTimer* timer = m_timer.find())
    {
        timer->sendReleaseChildBridged();
        m_timer.clear();
    }
    if (CError* error = restoreTexts()) return wrapError(error, __LINE__);
    // Cleared only after both texts are back; if restoring fails, the button still counts as
    // shown.
    m_okShown = false;
    return nullptr;
}

} // namespace qrv
