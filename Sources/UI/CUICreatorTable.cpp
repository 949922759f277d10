#include "UI/CUICreatorTable.h"

#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CDynListPresets.h"
#include "UI/CStateSwitch.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamConverter.h"
#include "UI/CValueList.h"
#include "UI/CDynListValueList.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/CURLOpener.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CStyle.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CSimpleViews.h"
#include "UI/CValueListAudio.h"
#include "UI/CControlArray.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonOK.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CRulerArea.h"
// Preset and history UI.
#include "UI/CPluginControl.h"
#include "UI/CPresetManager.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CInstancePresetSelector.h"
// Scroller bars and sliders.
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CLevelMeterListener.h"
// Button-row, scale and channel-group selectors.
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "UI/Controls/CQuickPresetSelector.h"

namespace qrv
{

// Constant-initialised: the bootstrap may read it before any dynamic initialiser of the module ran.
constinit const qrvCreatorEntry qrvUICreatorTable[] = {
    {"font", qrvCreateObject<CFontObject>, CObject::classSetup},
    {"imageset", CImageSetObject::create, CImageSetObject::classSetup},
    {"ui:viz-exchange", CVizExchange::create, CVizExchange::classSetup},
    // UI parameters.
    {"ui:ui-param", CUIParam::create, CUIParam::classSetup},
    {"ui:param-bridge", CParamBridge::create, CParamBridge::classSetup},
    {"ui:ui-param-converter", CUIParamConverter::create, CUIParamConverter::classSetup},
    {"ui:min-max", CMinMax::create, CMinMax::classSetup},
    {"ui:param-group-selector", CParamGroupSelector::create, CParamGroupSelector::classSetup},
    {"ui:value-list-manual", CValueList::create, CValueList::classSetup},
    {"ui:dynlist-value-list", CDynListValueList::create, CDynListValueList::classSetup},
    {"ui:dynlist-whats-new", CDynListWhatsNew::create, CObject::classSetup},
    {"ui:caption", CCaption::create, CCaption::classSetup},
    {"ui:param-group-controller", CParamGroupController::create, CParamGroupController::classSetup},
    {"ui:update-timer", CUpdateTimer::create, CUpdateTimer::setupClass},
    {"ui:update-timer-group", CUpdateTimerGroup::create, CUpdateTimerGroup::setupClass},
    {"ui:window-renderer", CWindowRenderer::create, CWindowRenderer::setupClass},
    {"ui:window-opener", CWindowOpener::create, CWindowOpener::setupClass},
    {"ui:window-closer", CWindowCloser::create, CWindowCloser::setupClass},
    {"ui:view-state", CViewState::create, CViewState::classSetup},
    {"ui:view-command", CViewCommand::create, CViewCommand::classSetup},
    {"ui:window-shared-data", CWindowSharedData::create, CWindowSharedData::classSetup},
    {"ui:global-settings", CGlobalSettings::create, CGlobalSettings::classSetup},
    {"ui:view", qrvCreateView<CView>, CView::classSetup},
    {"ui:multichange-display-item", qrvCreateView<CView>, CView::classSetup},
    {"ui:view-color-slot", CViewColorSlot::create, CObject::classSetup},
    {"ui:interval-timer", CIntervalTimer::create, CIntervalTimer::classSetup},
    {"ui:frame-base", CFrame::create, CFrame::classSetup},
    {"ui:shadow", CFrame::create, CFrame::classSetup},
    {"ui:status-line-controller", CStatusLineController::create, CStatusLineController::classSetup},
    {"ui:window-drag", CWinDrag::create, CWinDrag::classSetup},
    {"ui:win-error-message", CWinErrorMessage::create, CWinErrorMessage::classSetup},
    {"ui:url-opener", CURLOpener::create, CURLOpener::classSetup},
    // Drag and wheel controller.
    {"ui:ui-param-controller", CUIParamController::create, CUIParamController::classSetup},
    {"ui:multichange-display", CMultiChangeDisplay::create, CMultiChangeDisplay::classSetup},
    // Colour scheme.
    {"ui:dynamic-color", CDynamicColor::create, CDynamicColor::classSetup},
    {"ui:dynamic-palette", CDynamicPalette::create, CDynamicPalette::classSetup},
    {"ui:color-swatch", CColorSwatch::create, CColorSwatch::classSetup},
    {"ui:style", CStyle::create, CStyle::classSetup},
    {"ui:color-fill", qrvCreateView<CColorFill>, CView::classSetup},
    {"ui:gradient-base", qrvCreateView<CGradientBase>, CView::classSetup},
    {"ui:spotlight-base", qrvCreateView<CSpotlightBase>, CView::classSetup},
    {"ui:picture", qrvCreateView<CPicture>, CView::classSetup},
    {"ui:color-picker", CColorPicker::create, CColorPicker::classSetup},
    // Text editing and view utilities.
    {"ui:mouse-move-notifier", CMouseMoveNotifier::create, CView::classSetup},
    {"ui:state-switch", CStateSwitch::create, CObject::classSetup},
    // Audio value lists and control arrays.
    {"ui:value-list", CValueListAudio::create, CValueListAudio::classSetup},
    {"ui:control-array", CControlArray::create, CControlArray::classSetup},
    // Controls I.
    {"ui:button-base", CButton::create, CButton::classSetup},
    {"ui:button-ok", CButtonOK::create, CButtonOK::classSetup},
    {"ui:readout", CReadOut::create, CReadOut::classSetup},
    {"ui:last-check-date", CLastCheckDate::create, CLastCheckDate::classSetup},
    // A fixed argument of a view command ("attr", "value"), read by the command's run.
    {"ui:param-data", qrvCreateObject<CObject>, CObject::classSetup},
    // Text views.
    {"ui:textview", CTextView::create, CTextView::classSetup},
    {"ui:textview-p", CTextView::createParagraph, CObject::classSetup},
    // Alternative readout.
    {"ui:readout-alt", CReadOutAlt::create, CReadOutAlt::classSetup},
    {"ui:dynlist-presets", CDynListPresets::create, CDynListPresets::classSetup},
    // Rulers.
    {"ui:ruler", CRuler::create, CRuler::classSetup},
    {"ui:ruler-area", CRulerArea::create, CView::classSetup},
    // Preset and history UI.
    {"ui:plugin-control", CPluginControl::create, CPluginControl::classSetup},
    {"ui:preset-manager", CPresetManager::create, CPresetManager::classSetup},
    {"ui:history", CHistory::create, CHistory::classSetup},
    {"ui:instance-preset-selector", CInstancePresetSelector::create, CInstancePresetSelector::classSetup},
    // Scroller bars and sliders.
    {"ui:scroller-bar", CScrollerBar::create, CScrollerBar::classSetup},
    {"ui:simple-slider", CSimpleSlider::create, CSimpleSlider::classSetup},
    // Level meters.
    {"ui:level-meter-listener", CLevelMeterListener::create, CLevelMeterListener::classSetup},
    {"ui:level-meter-base", CLevelMeterBase::create, CLevelMeterBase::classSetup},
    // Knob, knob labels, A/B button.
    {"ui:knob", CKnob::create, CKnob::classSetup},
    {"ui:knob-labels", CKnobLabels::create, CKnobLabels::classSetup},
    {"ui:button-ab", CButtonAB::create, CButtonAB::classSetup},
    // Button-row, scale and channel-group selectors.
    {"ui:selector-fps", CSelectorFPS::create, CSelectorFPS::classSetup},
    {"ui:selector-shared-attr", CSelectorSharedAttr::create, CSelectorSharedAttr::classSetup},
    {"ui:selector-group-minimal2", CSelectorGroupMinimal::create, CSelectorGroupMinimal::classSetup},
    {"ui:selector-scale", CSelectorScale::create, CSelectorScale::classSetup},
    // The states a state switch reads: plain objects with a class record of their own.
    {"ui:state-data", qrvCreateObject<CObject>, CObject::classSetup},
    {"ui:quick-preset-selector", CQuickPresetSelector::create, CQuickPresetSelector::classSetup},
    // Level meters.
    {"ui:level-meter", CLevelMeter::create, CLevelMeter::classSetup},
    {"", nullptr, nullptr},
};

} // namespace qrv
