#pragma once
// The A/B button: shows which of the plug-in's two states is current, swaps them on a click through
// the plug-in control, follows the A/B state the audio side reports, and keeps its copy button
// pointing the right way.
#include <cstdint>

#include "Core/CTarget.h"
#include "UI/Controls/CButton.h"

namespace qrv
{

class CClassRecord;
class CPluginControl;

/// Tag "ui:button-ab". Children ".labels", ".labels.a" and ".labels.b" (required) and the handle
/// ".ui-param-ab-state"; "copy-button-path" names the companion copy button, which may be made
/// after this one. The view state "b-state" is set on both buttons exactly while B is current.
///
/// Threads: main thread only.
class CButtonAB : public CButton
{
public:
    CButtonAB() = default;
    ~CButtonAB() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseRelease(CAttrMap& arguments) override;
    CError* onUIParamIdChanged(const SUIParamChange& change) override;
    CError* onPushedChanged(bool pushed) override;
    /// Handler of "copy-button-ready".
    virtual CError* onCopyButtonReady();

    /// The one place where the current state changes and is shown; with send the audio side is told.
    CError* setStateA(bool stateA, bool send);

    bool isStateA() const noexcept { return m_stateA; }

private:
    CError* wrapAB(CError* error, int32_t line);

    CTarget<CButton*> m_copyButton;
    bool m_stateA = true;
    CView* m_labelsView = nullptr;
    CView* m_labelA = nullptr;
    CView* m_labelB = nullptr;
    CPluginControl* m_pluginControl = nullptr;
    int32_t m_abId = -1;
};

} // namespace qrv
