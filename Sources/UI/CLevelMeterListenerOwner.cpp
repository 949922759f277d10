/*
 * Gives a level-meter view neutral defaults for its listeners' questions and reports, plus shared
 * setup and arithmetic. readComboModes turns the host's attribute texts into stored mode numbers,
 * finds the optional routing lists and hands each listener child its index. That index is what the
 * listener passes back in its reports. combineValues folds a list of values using a mode the
 * caller passes in, so parsing and folding must agree on the numbering.
 */
#include "UI/CLevelMeterListenerOwner.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CValueList.h"

namespace qrv
{

CError* CLevelMeterListenerOwner::updateMeter()
{
    return nullptr;
}

void CLevelMeterListenerOwner::onBandValueChanged(int32_t, int32_t, double) {}

void CLevelMeterListenerOwner::onChannelValueChanged(int32_t, int32_t, double) {}

void CLevelMeterListenerOwner::onRawValue(int32_t, int32_t, double, double, double) {}

bool CLevelMeterListenerOwner::isInverted() const
{
    return false;
}

bool CLevelMeterListenerOwner::isMultibandDisplay() const
{
    return false;
}

bool CLevelMeterListenerOwner::isRawData() const
{
    return false;
}

bool CLevelMeterListenerOwner::isShowAllChannels() const
{
    return showAllChannels;
}

bool CLevelMeterListenerOwner::isZeroBase() const
{
    return false;
}

void CLevelMeterListenerOwner::onChannelCountChanged(int32_t) {}

void CLevelMeterListenerOwner::onGroupPerChannelChanged() {}

bool CLevelMeterListenerOwner::parseComboMode(const CString& text, uint32_t& mode)
{
    // The position is stored as the mode, so this order must match the kLevelCombo values: "avg"
    // sits at 3, which is kLevelComboAvg.
    static const char* const kNames[] = {"sum", "max", "min", "avg", "rms"};
    for (uint32_t i = 0; i < 5; ++i)
        if (text == kNames[i])
        {
            mode = i;
            return true;
        }
    // On failure mode keeps its previous value.
    return false;
}

// For the values 3 and 4 the modes give sum 7, max 4, min 3, avg 3.5 and rms sqrt(25 / 2), about
// 3.54.
bool CLevelMeterListenerOwner::combineValues(const double* values, int32_t n, double& out, uint32_t mode)
{
    out = 0.0;
    // Also keeps the avg and rms cases from dividing by zero.
    if (n <= 0) return false;
    switch (mode)
    {
    case kLevelComboSum:
        for (int32_t i = 0; i < n; ++i)
            out += values[i];
        break;
    case kLevelComboMax:
        // Starts far below any expected value; starting at 0.0 would hide the maximum of an
        // all-negative list.
        out = -1e15;
        for (int32_t i = 0; i < n; ++i)
            if (values[i] > out) out = values[i];
        break;
    case kLevelComboMin:
        out = 1e15;
        for (int32_t i = 0; i < n; ++i)
            if (values[i] < out) out = values[i];
        break;
    case kLevelComboAvg:
        for (int32_t i = 0; i < n; ++i)
            out += values[i];
        out /= double(n);
        break;
    case kLevelComboRms:
        for (int32_t i = 0; i < n; ++i)
            out += values[i] * values[i];
        out = std::sqrt(out / double(n));
        break;
    default:
        break;
    }
    return true;
}

// Both modes and the lists are settled before the first attachment, so an error returns without
// attaching a listener.
CError* CLevelMeterListenerOwner::readComboModes(CObject* host)
{
    needsUpdate = true;
    if (!parseComboMode(host->getAttrString("combo-mode"), comboMode))
        return QRV_ERROR(nullptr, qrvEmptyString,
                         "@qrvstr_CLevelMeterBase_init_InvalidComboMode Invalid combo mode.");
    if (!parseComboMode(host->getAttrString("combo-mode-peak"), peakComboMode))
        return QRV_ERROR(nullptr, qrvEmptyString,
                         "@qrvstr_CLevelMeterBase_init_InvalidComboModePeak Invalid peak combo mode.");
    // Without channel routing both stay null, and the listeners are attached with null lists.
    CValueList* channels = nullptr;
    CValueList* inLabels = nullptr;
    if (host->getAttrBool("use-channel-routing"))
    {
        if (CError* error = host->findObjectByAttr(&channels, CString("audio-channels-list"), true))
            return QRV_PASS_ERROR(error, qrvEmptyString);
        if (CError* error = host->findObjectByAttr(&inLabels, CString("audio-in-channel-labels"), true))
            return QRV_PASS_ERROR(error, qrvEmptyString);
    }
    for (CObject* child : host->children())
    {
        auto* listener = dynamic_cast<CLevelMeterListener*>(child);
        if (listener == nullptr) continue;
        // A child that add() declines is skipped, since count() - 1 would otherwise give it the
        // index of a listener already listed.
        if (!listeners.add(listener)) continue;
        listener->attachToOwner(listeners.count() - 1, channels, inLabels);
    }
    return nullptr;
}

} // namespace qrv
