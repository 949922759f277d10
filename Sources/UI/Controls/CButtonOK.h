#pragma once
// A button that confirms an action by showing a short title for a moment.
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Controls/CButton.h"

namespace qrv
{

class CClassRecord;
class CIntervalTimer;

/// Tag "ui:button-ok". "show-ok-title" shows "ok-title" for "ok-title-timeout" seconds with the
/// width frozen at its laid-out value; the timer child (from "timer-tag") runs "hide-ok-title",
/// which brings the saved title and width back. Main thread.
class CButtonOK : public CButton
{
public:
    CButtonOK();
    ~CButtonOK() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    virtual CError* onHideOkTitle();
    virtual CError* onShowOkTitle();

    bool isOkShown() const noexcept { return m_okShown; }
    const CString& savedTitle() const noexcept { return m_savedTitle; }
    const CString& savedWidth() const noexcept { return m_savedWidth; }

private:
    CError* restoreTexts();

    bool m_okShown = false;
    CString m_savedTitle;
    CString m_savedWidth;
    CTarget<CIntervalTimer*> m_timer;
};

} // namespace qrv
