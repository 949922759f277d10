#pragma once
// The side of a level-meter view that its listeners talk to: the combination modes, the listener
// list and the reports a listener makes after it took a record.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMemPool.h"

namespace qrv
{

class CError;
class CLevelMeterListener;
class CObject;
class CString;

/// Combination modes of "combo-mode" and "combo-mode-peak"; the values are what is stored.
enum : uint32_t
{
    kLevelComboSum = 0,
    kLevelComboMax = 1,
    kLevelComboMin = 2,
    kLevelComboAvg = 3,
    kLevelComboRms = 4,
};

/// Mixin of a view that owns level-meter listeners (its direct children). The listeners call the
/// virtual reports with their index in `listeners`; the defaults do nothing.
///
/// Threads: main thread only; no locks.
class CLevelMeterListenerOwner : public CCheckedObject
{
public:
    CLevelMeterListenerOwner() = default;
    ~CLevelMeterListenerOwner() override = default;

    virtual CError* updateMeter();
    /// band -1: every band (after a reset or a time-out).
    virtual void onBandValueChanged(int32_t listenerIndex, int32_t band, double time);
    /// channel -1: every channel (after a reset).
    virtual void onChannelValueChanged(int32_t listenerIndex, int32_t channel, double time);
    virtual void onRawValue(int32_t listenerIndex, int32_t channel, double time, double level, double peak);
    virtual bool isInverted() const;
    virtual bool isMultibandDisplay() const;
    virtual bool isRawData() const;
    virtual bool isShowAllChannels() const;
    virtual bool isZeroBase() const;
    virtual void onChannelCountChanged(int32_t listenerIndex);
    virtual void onGroupPerChannelChanged();

    /// Reads the host's "combo-mode" and "combo-mode-peak" (exact texts), its routing lists when
    /// "use-channel-routing" is set, and attaches the host's direct listener children in child order.
    CError* readComboModes(CObject* host);

    /// The mode index of a text; false for any other text.
    static bool parseComboMode(const CString& text, uint32_t& mode);
    /// Combines n linear values; n = 0 gives 0.0 and fails.
    static bool combineValues(const double* values, int32_t n, double& out, uint32_t mode);

    int32_t acceptSingleBand = -1;
    bool showAllChannels = false;
    CArray<CLevelMeterListener*> listeners;
    /// Raised on every channel or band count change; the meter control takes it as a relayout request.
    bool needsUpdate = true;
    uint32_t comboMode = kLevelComboSum;
    uint32_t peakComboMode = kLevelComboMax;
};

} // namespace qrv
