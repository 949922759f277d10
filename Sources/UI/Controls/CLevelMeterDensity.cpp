// The level meter's density mode: per column a decaying histogram of how long the level stayed at
// each lamp, fed by the listeners' reports.
#include <cmath>

#include "UI/CLevelMeterListener.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CLevelMeterMath.h"

namespace qrv
{

// The arrays stay empty here. updateChannelTime and addDensityValue grow them again, channel by
// channel, as the next reports arrive.
void CLevelMeter::resetDensity()
{
    m_timeDeltas.clear();
    m_times.clear();
    m_lastLevels.clear();
    m_histograms.clear();
    invalidate();
}

void CLevelMeter::onChannelValueChanged(int32_t listenerIndex, int32_t channel, double time)
{
    if (m_densityMode == 0 || isMultibandDisplay()) return;
    if (channel < 0)
    {
        resetDensity();
        return;
    }
    if (listenerIndex < 0 || listenerIndex >= listeners.count()) return;
    double value = -300.0;
    const bool active = listeners[listenerIndex]->getChannelValue(channel, false, value);
    // The histogram is updated before the clock, so addDensityValue weighs this report with the
    // interval that the previous one stored. A channel's first report therefore has dt 0: nothing
    // decays and nothing is added.
    addDensityValue(channel, active, value);
    updateChannelTime(channel, time);
}

void CLevelMeter::onBandValueChanged(int32_t listenerIndex, int32_t band, double time)
{
    if (m_densityMode == 0 || !isMultibandDisplay()) return;
    if (band < 0)
    {
        resetDensity();
        return;
    }
    if (listenerIndex < 0 || listenerIndex >= listeners.count()) return;
    const CLevelMeterListener* listener = listeners[listenerIndex];
    double value = -300.0;
    bool active = false;
    if (band < listener->bandCount())
    {
        value = listener->bandLevel()[band];
        if (!isRawData()) value = levelToDb(value);
        active = band < listener->bandActive().count() && listener->bandActive()[band] != 0;
    }
    addDensityValue(band, active, value);
    updateChannelTime(band, time);
}

void CLevelMeter::updateChannelTime(int32_t c, double time)
{
    if (c < 0) return;
    const double t = time < 0.0 ? getAnimationTime() : time;
    while (m_times.count() <= c)
        if (!m_times.add(time)) return;
    while (m_timeDeltas.count() <= c)
        if (!m_timeDeltas.add(0.0)) return;
    const double d = t - m_times[c];
    // Two reports with the same time leave the stored interval alone. Without this test the second
    // would set it to 0 and the next report would count for nothing.
    if (std::fabs(d) > (std::fabs(m_times[c]) + std::fabs(t)) * DBL_EPSILON)
    {
        m_timeDeltas[c] = d;
        m_times[c] = t;
    }
}

void CLevelMeter::addDensityValue(int32_t c, bool active, double v)
{
    if (m_densityMode == 0 || c < 0) return;
    while (m_histograms.count() <= c)
        if (m_histograms.addNew() == nullptr) return;
    CArray<double>& h = *m_histograms[c];
    if (h.count() != m_lampCount)
    {
        if (!h.setCount(m_lampCount)) return;
        for (double& d : h)
            d = 0.0;
    }
    const double dt = c < m_timeDeltas.count() ? m_timeDeltas[c] : 0.0;
    // The factor is log2(10), so a lamp keeps 10^(-dt / m_peakTime) of its density: a tenth after
    // a dt equal to m_peakTime, about 0.32 after half of it.
    const double decay = std::exp2(-3.321928094887362 * dt / m_peakTime);
    for (double& d : h)
        d *= decay;
    // An inactive channel still fades, but adds nothing and leaves its last level as it was.
    if (!active) return;
    while (m_lastLevels.count() <= c)
        if (!m_lastLevels.add(v)) return;
    const double prev = m_lastLevels[c];
    m_lastLevels[c] = v;
    int32_t f = 0;
    int32_t l = -1;
    double cf = 0.0;
    double cl = 0.0;
    getLampSpan(v, prev, f, cf, l, cl);
    // A flat span of three or more lamps gives up its first one; the coverage cf then applies to
    // the lamp after it.
    if (m_flat != 0 && std::abs(f - l) >= 2) f += 1;
    if (f > l) return;
    // With m_peakTime 1 and dt 0.02 a fully covered lamp gains 0.18, or 0.24 when flat. Sums may
    // pass 1; setColumnValue clamps them for display.
    const double weight = dt * (m_flat != 0 ? 12.0 : 9.0) / std::sqrt(m_peakTime);
    for (int32_t j = 0; j <= l - f; ++j)
    {
        const int32_t lamp = f + j;
        if (lamp < 0 || lamp >= h.count()) continue;
        double coverage = 1.0;
        if (j == 0)
            coverage = cf;
        else if (j == l - f)
            coverage = cl;
        h[lamp] += coverage * weight;
    }
}

CError* CLevelMeter::attrIsDensityMode(CAttrValue& value)
{
    m_densityMode = qrvAttrGetBool(value) ? 1 : 0;
    for (CLevelMeterListener* listener : listeners)
        listener->clearBandData();
    onChannelValueChanged(0, -1, 0.0);
    return nullptr;
}

} // namespace qrv
