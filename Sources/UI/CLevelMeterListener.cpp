/*
 * Receives meter records from the visualisation exchange, keeps the latest peak and level of each
 * channel and band, and tells its owner what changed. init finds the owner and registers as a
 * receiver; the owner then calls attachToOwner, which gives the listener its index, and with an
 * index below 0 most owner callbacks are held back. A record passes filters for group, band and
 * channel, is stored, and is combined per channel and per band before the owner updates its
 * summary. Channel and band activity carry time stamps, and a timer event drops what has been
 * silent too long. Freezing blocks both new records and resets.
 */
#include "UI/CLevelMeterListener.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioVizData.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/MathHelpers.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"

namespace qrv
{

namespace
{

// Records naming a channel or band at or above these are damage: no meter shows that many, and
// sizing arrays from them would cost memory for nothing.
constexpr uint32_t kMaxMeterChannels = 1024;
constexpr uint32_t kMaxMeterBands = 1024;

// The start value of the finished channel values. The per-band values start from m_silence
// instead, which init sets to 0.0.
constexpr double kSilenceDb = -300.0;

CError* audioChannelsThunk(CObject* object)
{
    if (CError* error = static_cast<CLevelMeterListener*>(object)->onAudioChannelsListUpdate())
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CError* groupPerChannelThunk(CObject* object)
{
    if (CError* error = static_cast<CLevelMeterListener*>(object)->onGroupPerChannelListUpdate())
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CError* listenerTimerThunk(CObject* object)
{
    if (CError* error = static_cast<CLevelMeterListener*>(object)->onUpdateTimer())
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

/// An error of the owner's update that no caller can take.
void dropError(CError* error)
{
    qrvFreeError(error);
}

} // namespace

CLevelMeterListener::CLevelMeterListener() = default;

CLevelMeterListener::~CLevelMeterListener() = default;

CObject* CLevelMeterListener::create()
{
    return qrvCreateObject<CLevelMeterListener>();
}

void CLevelMeterListener::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    qrvClassSetEvent(record, "audio-channels-list-update", audioChannelsThunk);
    qrvClassSetEvent(record, "group-per-channel-list-update", groupPerChannelThunk);
    qrvClassSetEvent(record, "update-timer", listenerTimerThunk);
}

double CLevelMeterListener::nowSeconds()
{
    // Shares the interval timer's clock, so that a replaced clock moves the time stamps and the
    // ticks together.
    return double(CIntervalTimer::nowNanos()) * 1e-9;
}

CError* CLevelMeterListener::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    CLevelMeterListenerOwner* owner = nullptr;
    if (CError* error = findObjectChecked(&owner, CString("^"))) return QRV_PASS_ERROR(error, getFullName());
    m_owner = owner;
    m_groupSelector.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("group-selector"));
    m_groupSelector.reportMissing = true;
    m_silence = 0.0;
    m_bandCountFixed = false;
    m_ignoreAllChannelMeters = getAttrBool("is-ignore-all-channel-meters");
    m_rawMode = getAttrBool("is-raw-mode");
    m_initBandCount = getAttrInt("init-band-count");
    m_vizName = getAttrString("viz-name");
    if (m_vizName.isEmpty())
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CLevelMeterListener_init_NoVizName Visual object name is not defined.");
    m_vizExchange.attach(this, CString("ui.viz-exchange"), qrvEmptyString, nullptr, qrvEmptyString);
    m_vizExchange.reportMissing = true;
    if (CVizExchange* exchange = m_vizExchange.getChecked())
    {
        exchange->addReceiver(this, m_vizName, kVizNoExportSlot, 0xFFFFFFFFu, 0xFFFFFFFFu);
        // Remembered so that detachFromParent removes only a registration that was made.
        m_registered = true;
    }
    m_inactiveTimeout = getAttrDouble("inactive-timeout");
    // Written as a negation so that NaN also ends here. Without a timer, values stay until a reset
    // or a change of groups.
    if (!(m_inactiveTimeout > 0.01)) return nullptr;
    CAttrMap attributes;
    // The check period equals the timeout, so a value can outlive it by nearly one period. With 2
    // s and checks at 0, 2 and 4 s, data last seen at 0.1 s is 1.9 s old at the second check and
    // goes at the third.
    if (CAttrValue* v = qrvAttrMapGet(attributes, "interval"))
        qrvAttrStore(*v, CAttrValue::ofDouble(m_inactiveTimeout));
    CObject* timer = nullptr;
    if (CError* error = createChild<CObject>(&timer, getAttrString("interval-timer-tag"),
                                             CString("update-timer"), true, nullptr, &attributes))
        return QRV_PASS_ERROR(error, getFullName());
    m_timer = timer;
    listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
    return nullptr;
}

CError* CLevelMeterListener::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    m_groupPerChannelList.attach(this, CString(".group-per-channel-values"),
                                 CString("group-per-channel-list-update"), nullptr, qrvEmptyString);
    m_groupPerChannelList.listen(CString("values-changed"), CString("group-per-channel-list-update"));
    return nullptr;
}

void CLevelMeterListener::detachFromParent()
{
    if (m_registered)
    {
        // The exchange must stop delivering to this object before it leaves the tree.
        if (CVizExchange* exchange = m_vizExchange.find()) exchange->removeReceiver(this, m_vizName);
        m_registered = false;
    }
    CObject::detachFromParent();
}

int32_t CLevelMeterListener::selectedGroup()
{
    CParamGroupSelector* selector = m_groupSelector.getChecked();
    // Without a selector this returns -1.
    return selector != nullptr ? selector->getGroup() : -1;
}

bool CLevelMeterListener::isActiveChannel(int32_t c) const
{
    return c >= 0 && c < m_channelActive.count() && m_channelActive[c] != 0;
}

void CLevelMeterListener::attachToOwner(int32_t index, CValueList* channelsList, CValueList* inChannelLabels)
{
    // Set before the reset below, which calls the owner only when the index is 0 or more.
    m_listenerIndex = index;
    if (channelsList != nullptr)
    {
        m_channelsList = channelsList;
        listenObject(channelsList->getFullName(), CString("values-changed"),
                     CString("audio-channels-list-update"));
    }
    if (inChannelLabels != nullptr)
    {
        m_inChannelLabels = inChannelLabels;
        listenObject(inChannelLabels->getFullName(), CString("values-changed"),
                     CString("audio-channels-list-update"));
    }
    // With no channel list and no initial bands there is nothing to lay out yet; the first record
    // sizes the arrays.
    if (channelsList == nullptr && inChannelLabels == nullptr && m_initBandCount < 1) return;
    resetValues();
}

void CLevelMeterListener::onVizInactive()
{
    resetValues();
}

void CLevelMeterListener::onVizRecord(const CString& vizName, CAudioVizData& record)
{
    onMeterData(vizName, record);
}

// Checks a record from the cheapest test to the dearest, finds its channel, stores both values and
// then reports. A record that fails a test is dropped without a message. The order matters: the
// arrays must have room before the values are written, and the activity flags must be set before
// anything is combined.
void CLevelMeterListener::onMeterData(const CString& vizName, CAudioVizData& record)
{
    if (m_frozen || record.type != kVizTypeMeter || !(vizName == m_vizName)) return;
    auto* meter = dynamic_cast<CAudioVizDataMeter*>(&record);
    if (meter == nullptr || m_owner == nullptr) return;

    // A record of another group passes only when the owner shows all channels and this listener
    // does not ignore them.
    if (int32_t(record.group) != selectedGroup() &&
        (m_ignoreAllChannelMeters || !m_owner->isShowAllChannels()))
        return;

    uint32_t band = record.element;
    if (m_owner->acceptSingleBand >= 0)
    {
        if (band != uint32_t(m_owner->acceptSingleBand)) return;
        // The single accepted band is stored in slot 0: with band 3 accepted, band 3 becomes band
        // 0 and the others are dropped.
        band = 0;
    }
    if (record.index >= kMaxMeterChannels || band >= kMaxMeterBands) return;
    // A fixed band count has no slots for higher bands: such records are dropped whole.
    if (!m_rawMode && m_bandCountFixed && int32_t(band) >= bandCount()) return;

    const int32_t channelIndex = int32_t(record.index);
    int32_t n = 0;
    // With a list, its length is the channel count. Without one the count only grows here: a first
    // record for channel 5 makes six channels.
    if (m_channelsList != nullptr)
        n = m_channelsList->count();
    else
        n = std::max(channelCount(), channelIndex + 1);
    setChannelCount(n);
    const double now = nowSeconds();
    if (n <= 0) return;

    int32_t c = -1;
    if (m_channelsList != nullptr)
    {
        // Channels are matched by one-character titles, where 49 is the code of '1': index 0 looks
        // for "1" and index 1 for "2". The position of that title, not the index, is the channel
        // used below.
        const uint32_t key = 49u + record.index;
        for (int32_t i = 0; i < n && i < m_channelsList->count() && c < 0; ++i)
        {
            const CString& item = m_channelsList->title(i);
            if (item.length() == 1 && item.charAt(0) == key) c = i;
        }
    }
    else if (channelIndex < n)
        c = channelIndex;
    // The title was not found, or the arrays could not grow to the wanted count.
    if (c < 0 || c >= channelCount()) return;

    // Raw mode hands both values to the owner unchanged and stores nothing, so neither bands nor
    // activity are tracked.
    if (m_rawMode)
    {
        m_owner->onRawValue(m_listenerIndex, c, record.time, meter->value1, meter->value2);
        return;
    }

    CArray<double>& peaks = *m_channelBandPeaks[c];
    CArray<double>& levels = *m_channelBandLevels[c];
    // The channel's own arrays grow first, then the shared band count. A first record for band 2
    // makes three bands, of which 0 and 1 stay inactive and are left out of the sums.
    const int32_t needed = int32_t(band) + 1;
    if (peaks.count() < needed && !peaks.setCount(needed)) return;
    if (levels.count() < needed && !levels.setCount(needed)) return;
    if (int32_t(band) >= bandCount() && !m_bandCountFixed) setBandCount(needed, false);
    // The band count may have failed to grow; writing the flags below would then pass the end of
    // the arrays.
    if (int32_t(band) >= bandCount()) return;

    peaks[int32_t(band)] = meter->value2;
    levels[int32_t(band)] = meter->value1;
    markBandDirty(int32_t(band));
    m_channelActive[c] = 1;
    m_channelTime[c] = now;
    m_bandActive[int32_t(band)] = 1;
    m_bandTime[int32_t(band)] = now;

    double peak = 0.0;
    double level = 0.0;
    // Combined from the stored bands, not taken from the record alone, since one record carries
    // only one band of the channel.
    if (computeChannelValue(c, peak, level))
    {
        if (m_owner->isRawData())
        {
            m_channelPeak[c] = peak;
            m_channelLevel[c] = level;
        }
        else
        {
            m_channelPeak[c] = levelToDb(peak);
            m_channelLevel[c] = levelToDb(level);
        }
        if (m_listenerIndex >= 0) m_owner->onChannelValueChanged(m_listenerIndex, c, record.time);
    }
    if (m_listenerIndex >= 0)
    {
        // The bands come first, so that they are current when the owner updates its summary.
        updateBandValues(record.time);
        dropError(m_owner->updateMeter());
    }
}

// Combines the active bands of one channel, with separate modes for peak and level. Both results
// are silence when the channel is inactive. The result is false when there is nothing to combine,
// and callers then keep their earlier value.
bool CLevelMeterListener::computeChannelValue(int32_t channel, double& peak, double& level)
{
    peak = level = m_silence;
    if (!isActiveChannel(channel) || channel >= m_channelBandPeaks.count()) return false;
    const CArray<double>& peaks = *m_channelBandPeaks[channel];
    const CArray<double>& levels = *m_channelBandLevels[channel];
    m_scratchPeaks.clear();
    m_scratchLevels.clear();
    for (int32_t b = 0; b < peaks.count() && b < m_bandActive.count(); ++b)
    {
        // Band activity is shared by all channels, so a band seen on one channel counts for each
        // channel that has a slot for it.
        if (m_bandActive[b] == 0) continue;
        m_scratchPeaks.add(peaks[b]);
        m_scratchLevels.add(b < levels.count() ? levels[b] : m_silence);
    }
    // Without an owner, the maximum of the peaks and the sum of the levels are used.
    const uint32_t peakMode = m_owner != nullptr ? m_owner->peakComboMode : kLevelComboMax;
    const uint32_t levelMode = m_owner != nullptr ? m_owner->comboMode : kLevelComboSum;
    if (!CLevelMeterListenerOwner::combineValues(m_scratchPeaks.data(), m_scratchPeaks.count(), peak,
                                                 peakMode))
    {
        // Sets silence again, so that a failed combination leaves a defined peak.
        peak = m_silence;
        return false;
    }
    return CLevelMeterListenerOwner::combineValues(m_scratchLevels.data(), m_scratchLevels.count(), level,
                                                   levelMode);
}

// The counterpart of computeChannelValue: one band combined over the active channels. Both share
// the scratch arrays, so neither may run inside the other.
bool CLevelMeterListener::computeBandValue(int32_t band, double& peak, double& level)
{
    peak = level = m_silence;
    if (band < 0 || band >= m_bandActive.count() || m_bandActive[band] == 0) return false;
    m_scratchPeaks.clear();
    m_scratchLevels.clear();
    for (int32_t c = 0; c < m_channelBandPeaks.count(); ++c)
    {
        const CArray<double>& peaks = *m_channelBandPeaks[c];
        const CArray<double>& levels = *m_channelBandLevels[c];
        // A channel that has not yet stored this band is left out.
        if (peaks.count() <= band || !isActiveChannel(c)) continue;
        m_scratchPeaks.add(peaks[band]);
        m_scratchLevels.add(band < levels.count() ? levels[band] : m_silence);
    }
    const uint32_t peakMode = m_owner != nullptr ? m_owner->peakComboMode : kLevelComboMax;
    const uint32_t levelMode = m_owner != nullptr ? m_owner->comboMode : kLevelComboSum;
    if (!CLevelMeterListenerOwner::combineValues(m_scratchPeaks.data(), m_scratchPeaks.count(), peak,
                                                 peakMode))
    {
        peak = m_silence;
        return false;
    }
    return CLevelMeterListenerOwner::combineValues(m_scratchLevels.data(), m_scratchLevels.count(), level,
                                                   levelMode);
}

void CLevelMeterListener::updateBandValues(double time)
{
    for (int32_t b = 0; b < bandCount() && b < m_bandDirty.count(); ++b)
    {
        if (m_bandDirty[b] == 0) continue;
        double peak = 0.0;
        double level = 0.0;
        // A band that cannot be computed keeps its dirty mark and is tried again at the next
        // record.
        if (!computeBandValue(b, peak, level)) continue;
        m_bandPeak[b] = peak;
        m_bandLevel[b] = level;
        m_bandDirty[b] = 0;
        if (m_listenerIndex >= 0 && m_owner != nullptr) m_owner->onBandValueChanged(m_listenerIndex, b, time);
    }
}

void CLevelMeterListener::markBandDirty(int32_t band)
{
    if (band < 0) return;
    const int32_t old = m_bandDirty.count();
    if (band >= old)
    {
        if (!m_bandDirty.setCount(band + 1)) return;
        // Slots added on the way to this band are marked too, so that no new entry is left unset.
        for (int32_t i = old; i <= band; ++i)
            m_bandDirty[i] = 1;
    }
    m_bandDirty[band] = 1;
}

// Resizes the channel arrays and returns true only when the count changed. Remaining channels keep
// their values; new ones start inactive and silent.
bool CLevelMeterListener::setChannelCount(int32_t n)
{
    n = std::max(n, 0);
    const int32_t old = channelCount();
    if (n == old) return false;
    // All six arrays take the new count together, or none does.
    if (!m_channelActive.setCount(n) || !m_channelTime.setCount(n) || !m_channelPeak.setCount(n) ||
        !m_channelBandPeaks.resize(n) || !m_channelBandLevels.resize(n) || !m_channelLevel.setCount(n))
    {
        // Growth failed part way: all arrays go back to a length that each of them can hold.
        const int32_t keep = std::min(old, m_channelBandPeaks.count());
        m_channelActive.setCount(keep);
        m_channelTime.setCount(keep);
        m_channelPeak.setCount(keep);
        m_channelBandPeaks.resize(keep);
        m_channelBandLevels.resize(keep);
        m_channelLevel.setCount(keep);
        return false;
    }
    for (int32_t i = old; i < n; ++i)
    {
        // The time stamp needs no start value, because it is read only for active channels and is
        // written together with the active flag.
        m_channelActive[i] = 0;
        m_channelPeak[i] = kSilenceDb;
        m_channelLevel[i] = kSilenceDb;
    }
    if (m_owner != nullptr)
    {
        m_owner->needsUpdate = true;
        m_owner->onChannelCountChanged(m_listenerIndex);
    }
    return true;
}

void CLevelMeterListener::setBandCount(int32_t n, bool fixed)
{
    n = std::max(n, 0);
    const int32_t old = bandCount();
    // These four arrays are indexed by the same band number, so after a failure they are cut to a
    // common length as well.
    if (!m_bandActive.setCount(n) || !m_bandTime.setCount(n) || !m_bandLevel.setCount(n) ||
        !m_bandPeak.setCount(n))
    {
        const int32_t keep = std::min({old, m_bandActive.count(), m_bandTime.count(), m_bandPeak.count()});
        m_bandActive.setCount(keep);
        m_bandTime.setCount(keep);
        m_bandLevel.setCount(keep);
        m_bandPeak.setCount(keep);
        return;
    }
    for (int32_t i = old; i < n; ++i)
    {
        m_bandLevel[i] = m_silence;
        m_bandPeak[i] = m_silence;
        m_bandActive[i] = 0;
    }
    const int32_t oldDirty = m_bandDirty.count();
    if (n > oldDirty)
    {
        if (m_bandDirty.setCount(n))
            for (int32_t i = oldDirty; i < n; ++i)
                m_bandDirty[i] = 1;
    }
    else
        m_bandDirty.setCount(n);
    if (fixed)
    {
        // A fixed count also becomes the one that resetValues goes back to.
        m_initBandCount = n;
        m_bandCountFixed = true;
    }
    if (m_owner != nullptr) m_owner->needsUpdate = true;
}

void CLevelMeterListener::clearBandData()
{
    for (int32_t b = 0; b < bandCount(); ++b)
    {
        m_bandLevel[b] = m_silence;
        m_bandPeak[b] = m_silence;
        // Cleared bands are not dirty: updateBandValues should report only bands that received
        // data.
        if (b < m_bandDirty.count()) m_bandDirty[b] = 0;
        m_bandActive[b] = 0;
    }
    for (int32_t c = 0; c < m_channelBandPeaks.count(); ++c)
    {
        // Emptying the arrays makes each channel store a band again before that band counts for
        // it.
        m_channelBandPeaks[c]->clear();
        m_channelBandLevels[c]->clear();
    }
}

// Returns to silence and the initial layout, then tells the owner. Callbacks get -1 in place of a
// channel or band, because no single one changed.
void CLevelMeterListener::resetValues()
{
    // A frozen listener keeps its picture; setFrozen runs the reset when the freeze ends.
    if (m_frozen) return;
    m_bandCountFixed = false;
    for (uint8_t& a : m_bandActive)
        a = 0;
    for (uint8_t& a : m_channelActive)
        a = 0;
    // Without a list the channel count stays as it is and only the activity is cleared.
    if (m_channelsList != nullptr) setChannelCount(m_channelsList->count());
    setBandCount(m_initBandCount, false);
    clearBandData();
    if (m_listenerIndex < 0 || m_owner == nullptr) return;
    if (m_rawMode)
    {
        m_owner->onRawValue(m_listenerIndex, -1, 0.0, 0.0, 0.0);
        return;
    }
    m_owner->onChannelValueChanged(m_listenerIndex, -1, 0.0);
    m_owner->onBandValueChanged(m_listenerIndex, -1, -1.0);
    dropError(m_owner->updateMeter());
}

// Fills the value even when the result is false: an inactive channel gives its last stored value,
// a channel out of range gives -300.
bool CLevelMeterListener::getChannelValue(int32_t channel, bool peak, double& value) const
{
    if (channel < 0 || channel >= channelCount())
    {
        value = kSilenceDb;
        return false;
    }
    value = peak ? m_channelPeak[channel] : m_channelLevel[channel];
    return isActiveChannel(channel);
}

void CLevelMeterListener::setFrozen(bool frozen)
{
    if (frozen == m_frozen) return;
    // Must be set before the reset, which returns at once while the flag is on. Records were
    // dropped during the freeze, so the old values are out of date.
    m_frozen = frozen;
    if (!frozen) resetValues();
}

CError* CLevelMeterListener::onAudioChannelsListUpdate()
{
    resetValues();
    return nullptr;
}

// Copies the group numbers from the list, skipping negative ones, and lets the owner react. Unless
// all channels are shown, it then switches off the channels of other groups.
CError* CLevelMeterListener::onGroupPerChannelListUpdate()
{
    CValueList* list = m_groupPerChannelList.find();
    if (list == nullptr) return nullptr;
    m_groupPerChannel.clear();
    for (int32_t i = 0; i < list->count(); ++i)
    {
        const int32_t g = qrvStringToInt(list->title(i), -1);
        if (g >= 0) m_groupPerChannel.add(g);
    }
    if (m_owner == nullptr) return nullptr;
    // Called after the list is complete, since the owner reads it back through groupPerChannel.
    m_owner->onGroupPerChannelChanged();
    if (!m_ignoreAllChannelMeters && m_owner->isShowAllChannels()) return nullptr;
    CParamGroupSelector* selector = m_groupSelector.getChecked();
    if (selector == nullptr) return nullptr;
    const int32_t selected = selector->getGroup();
    bool differed = false;
    for (int32_t i = 0; i < m_groupPerChannel.count(); ++i)
    {
        if (m_groupPerChannel[i] == selected) continue;
        differed = true;
        // Switched off at once instead of waiting for the timeout. With groups {0, 1} and group 0
        // selected, channel 1 stops counting in the summary.
        if (i < channelCount()) m_channelActive[i] = 0;
    }
    if (differed && m_listenerIndex >= 0) m_owner->onBandValueChanged(m_listenerIndex, -1, 0.0);
    return nullptr;
}

CError* CLevelMeterListener::onUpdateTimer()
{
    if (m_inactiveTimeout < 0.01) return nullptr;
    CVizExchange* exchange = m_vizExchange.find();
    // A stopped exchange delivers no records, so their absence says nothing about the signal and
    // the values stay.
    if (exchange == nullptr || !exchange->isRunning()) return nullptr;
    const double now = nowSeconds();

    bool dropped = false;
    bool anyActive = false;
    for (int32_t b = 0; b < bandCount(); ++b)
    {
        if (m_bandActive[b] == 0) continue;
        // An age equal to the timeout already counts as silent.
        if (now - m_bandTime[b] >= m_inactiveTimeout)
        {
            m_bandActive[b] = 0;
            dropped = true;
        }
        else
            anyActive = true;
    }
    // The owner hears of it only when the last active band has gone. While others remain, the next
    // record brings the summary up to date.
    if (dropped && !anyActive && m_listenerIndex >= 0 && m_owner != nullptr)
    {
        m_owner->onBandValueChanged(m_listenerIndex, -1, -1.0);
        if (CError* error = m_owner->updateMeter()) return QRV_PASS_ERROR(error, getFullName());
    }

    dropped = false;
    anyActive = false;
    for (int32_t c = 0; c < channelCount(); ++c)
    {
        if (m_channelActive[c] == 0) continue;
        if (now - m_channelTime[c] >= m_inactiveTimeout)
        {
            m_channelActive[c] = 0;
            dropped = true;
        }
        else
            anyActive = true;
    }
    // Full silence on all channels restores the initial layout; a single silent channel only loses
    // its active flag.
    if (dropped && !anyActive) resetValues();
    return nullptr;
}

} // namespace qrv
