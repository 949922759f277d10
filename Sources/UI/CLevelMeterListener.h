#pragma once
// Turns the meter records of one visualisation slot into per-channel and per-band values for the
// level-meter view that owns it.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CVizExchange.h"

namespace qrv
{

class CClassRecord;
class CLevelMeterListenerOwner;
class CParamGroupSelector;
class CValueList;

/// Tag "ui:level-meter-listener". A child of a CLevelMeterListenerOwner view. Attributes "viz-name"
/// (required), "inactive-timeout", "interval-timer-tag", "init-band-count", "is-raw-mode",
/// "is-ignore-all-channel-meters", "group-selector"; optional child value list
/// "group-per-channel-values". Values stay linear while combined; channel values are stored in dB
/// unless the owner wants raw data. Time-outs read the interval timer's clock.
///
/// Threads: main thread only (exchange deliveries, timer ticks, list events); no locks.
class CLevelMeterListener : public CObject, public CVizListener
{
public:
    using CObject::operator new;
    using CObject::operator delete;

    CLevelMeterListener();
    ~CLevelMeterListener() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    void detachFromParent() override;

    virtual void resetValues();
    virtual void onMeterData(const CString& vizName, CAudioVizData& record);
    virtual CError* onAudioChannelsListUpdate();
    virtual CError* onGroupPerChannelListUpdate();
    virtual CError* onUpdateTimer();

    void onVizInactive() override;
    void onVizRecord(const CString& vizName, CAudioVizData& record) override;

    void attachToOwner(int32_t index, CValueList* channelsList, CValueList* inChannelLabels);
    /// True when the count changed.
    bool setChannelCount(int32_t n);
    void setBandCount(int32_t n, bool fixed);
    void clearBandData();
    void markBandDirty(int32_t band);
    void updateBandValues(double time);
    bool computeChannelValue(int32_t channel, double& peak, double& level);
    bool computeBandValue(int32_t band, double& peak, double& level);
    /// The channel's combined peak or level (dB unless raw data); -300 and false for channel -1 or
    /// when there are no channels. Returns whether the channel is active.
    bool getChannelValue(int32_t channel, bool peak, double& value) const;
    void setFrozen(bool frozen);

    /// Monotonic seconds as the time-outs read them.
    static double nowSeconds();

    int32_t listenerIndex() const noexcept { return m_listenerIndex; }
    CLevelMeterListenerOwner* owner() const noexcept { return m_owner; }
    int32_t channelCount() const noexcept { return m_channelLevel.count(); }
    int32_t bandCount() const noexcept { return m_bandLevel.count(); }
    bool isFrozen() const noexcept { return m_frozen; }
    bool isBandCountFixed() const noexcept { return m_bandCountFixed; }
    bool isRawMode() const noexcept { return m_rawMode; }
    double inactiveTimeout() const noexcept { return m_inactiveTimeout; }
    int32_t initBandCount() const noexcept { return m_initBandCount; }
    const CString& vizName() const noexcept { return m_vizName; }
    CObject* timer() const noexcept { return m_timer; }
    CValueList* channelsList() const noexcept { return m_channelsList; }
    CValueList* inChannelLabelsList() const noexcept { return m_inChannelLabels; }

    const CArray<uint8_t>& bandActive() const noexcept { return m_bandActive; }
    const CArray<double>& bandTime() const noexcept { return m_bandTime; }
    const CArray<double>& bandPeak() const noexcept { return m_bandPeak; }
    const CArray<double>& bandLevel() const noexcept { return m_bandLevel; }
    const CArray<uint8_t>& bandDirty() const noexcept { return m_bandDirty; }
    const CArray<uint8_t>& channelActive() const noexcept { return m_channelActive; }
    const CArray<double>& channelTime() const noexcept { return m_channelTime; }
    const CArray<double>& channelPeak() const noexcept { return m_channelPeak; }
    const CArray<double>& channelLevel() const noexcept { return m_channelLevel; }
    const CObjArray<CArray<double>>& channelBandPeaks() const noexcept { return m_channelBandPeaks; }
    const CObjArray<CArray<double>>& channelBandLevels() const noexcept { return m_channelBandLevels; }
    const CArray<int32_t>& groupPerChannel() const noexcept { return m_groupPerChannel; }

private:
    /// The owner's selected channel group, or -1 without a selector.
    int32_t selectedGroup();
    bool isActiveChannel(int32_t c) const;

    CValueList* m_channelsList = nullptr;
    CValueList* m_inChannelLabels = nullptr;
    CArray<uint8_t> m_bandActive;
    CArray<double> m_bandTime;
    CArray<double> m_bandPeak;
    CArray<double> m_bandLevel;
    CArray<uint8_t> m_channelActive;
    CArray<double> m_channelTime;
    CObjArray<CArray<double>> m_channelBandPeaks;
    CObjArray<CArray<double>> m_channelBandLevels;
    double m_silence = 0.0;
    CArray<int32_t> m_groupPerChannel;
    CTarget<CValueList*> m_groupPerChannelList;
    double m_inactiveTimeout = 0.0;
    int32_t m_initBandCount = 0;
    CArray<uint8_t> m_bandDirty;
    bool m_frozen = false;
    bool m_ignoreAllChannelMeters = false;
    bool m_bandCountFixed = false;
    bool m_rawMode = false;
    int32_t m_listenerIndex = -1;
    CLevelMeterListenerOwner* m_owner = nullptr;
    CTarget<CParamGroupSelector*> m_groupSelector;
    CArray<double> m_channelPeak;
    CObject* m_timer = nullptr;
    CArray<double> m_channelLevel;
    CTarget<CVizExchange*> m_vizExchange;
    CString m_vizName;
    bool m_registered = false;
    /// Scratch lists of the combination steps; kept so that steady metering allocates nothing.
    CArray<double> m_scratchPeaks;
    CArray<double> m_scratchLevels;
};

} // namespace qrv
