#pragma once
// The level-meter view without drawing: owns the listeners, publishes summary texts and per-channel
// texts, keeps the per-group thresholds and handles freezing.
#include <cstdint>
#include <map>
#include <string>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qrv
{

class CClassRecord;
class CParamGroupSelector;
class CUIParam;
class CValueList;

/// Tag "ui:level-meter-base". Attributes read by init: "accept-single-band" (also handled),
/// "is-always-show-all-channels", "is-export-peaks", "is-inverted", "is-multiband-display",
/// "is-raw-data", "is-surround-combo", "threshold-bridge", "is-threshold-inverse", "is-zerobase",
/// "out-format" (one floating-point conversion), "group-selector", "out-value-list"; by initChilds:
/// "use-channel-routing", "audio-channels-list", "audio-in-channel-labels", "audio-channels-names",
/// "combo-mode", "combo-mode-peak". Writes "sum-peak" and "sum-value". Handles "freeze" and
/// "group-change". Child handles "ui-param-corr-freqs", "ui-param-show-all-channels",
/// "ui-param-threshold", "ui-param-threshold-enabled". Needs at least one listener child.
///
/// Threads: main thread only; no locks.
class CLevelMeterBase : public CView, public CLevelMeterListenerOwner, public CUIParamUpdateHandler
{
public:
    using CView::operator new;
    using CView::operator delete;

    CLevelMeterBase();
    ~CLevelMeterBase() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    void detachFromParent() override;

    void attachUIParam(CUIParam* uiParam) override;
    CError* onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount) override;
    CError* updateMeter() override;
    bool isInverted() const override;
    bool isMultibandDisplay() const override;
    bool isRawData() const override;
    bool isZeroBase() const override;
    void onGroupPerChannelChanged() override;
    virtual void updateThresholds();
    virtual CError* attrAcceptSingleBand(CAttrValue& value);
    virtual CError* onFreeze(CAttrMap& arguments);
    virtual CError* onGroupChange();

    CError* writeOutValueList();
    /// "-inf" below -222.1; else the out format applied to v, without a lone minus before zeros.
    CString formatValue(double v) const;
    /// True when the format holds exactly one floating-point conversion (and any number of "%%").
    static bool isValidOutFormat(const CString& format);

    const std::map<int32_t, double>& thresholds() const noexcept { return m_thresholds; }
    int32_t selectedThresholdPos() const noexcept { return m_selectedThresholdPos; }
    double summaryPeak() const noexcept { return m_summaryPeak; }
    double summaryValue() const noexcept { return m_summaryValue; }
    CUIParam* corrFreqsParam() const noexcept { return m_corrFreqsParam; }
    CUIParam* showAllParam() const noexcept { return m_showAllParam; }
    CUIParam* thresholdParam() const noexcept { return m_thresholdParam; }
    CUIParam* thresholdEnabledParam() const noexcept { return m_thresholdEnabledParam; }
    CValueList* channelNames() const noexcept { return m_channelNames; }
    const CString& outFormat() const noexcept { return m_outFormat; }
    bool isThresholdInverse() const noexcept { return m_thresholdInverse; }
    bool isThresholdsEnabled() const noexcept { return m_thresholdsEnabled; }
    bool isExportPeaks() const noexcept { return m_exportPeaks; }
    bool isSurroundCombo() const noexcept { return m_surroundCombo; }
    bool isAlwaysShowAllChannels() const noexcept { return m_alwaysShowAllChannels; }
    /// The channel-group selector, or null when its link does not resolve.
    CParamGroupSelector* groupSelector();
    /// The object of the last "freeze" event's "source", or null.
    CObject* freezeSource();

protected:
    bool m_inverted = false;
    bool m_multibandDisplay = false;
    bool m_thresholdInverse = false;
    bool m_thresholdsEnabled = false;
    bool m_zeroBase = false;
    CTarget<CParamGroupSelector*> m_groupSelector;
    int32_t m_selectedThresholdPos = 0;
    std::map<int32_t, double> m_thresholds;
    double m_summaryPeak = -300.0;
    double m_summaryValue = -300.0;
    CUIParam* m_corrFreqsParam = nullptr;
    CTarget<CObject*> m_freezeSource;
    bool m_exportPeaks = false;
    bool m_rawData = false;
    bool m_surroundCombo = false;
    bool m_alwaysShowAllChannels = false;
    CString m_outFormat;
    /// The out format as handed to printf, converted once by init.
    std::string m_outFormatBytes;
    CTarget<CValueList*> m_outValueList;
    CUIParam* m_showAllParam = nullptr;
    CUIParam* m_thresholdParam = nullptr;
    CUIParam* m_thresholdEnabledParam = nullptr;
    CValueList* m_channelNames = nullptr;
};

} // namespace qrv
