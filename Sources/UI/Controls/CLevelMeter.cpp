/*
 * Computes the geometry of a lamp meter and passes its mouse events on to a knob. The range gives
 * the zero position, and the view area's size gives the column widths, the lamp count and the
 * pixel spans written to the attached rulers. updateLayout runs these steps in order: lamps,
 * channel rulers, lamp colours. Attribute, parameter and range changes update the stored state
 * and, where needed, set needsUpdate or call invalidate. Press, move and release share two flags
 * that tell a drag from a plain click, and after a drag the cursor is put back on the selected
 * threshold.
 */
#include "UI/Controls/CLevelMeter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaGraph.h"
#include "UI/CViewColorTable.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CLevelMeterMath.h"

namespace qrv
{

namespace
{

const char* const kLevelMeterSource = "Sources/UI/Controls/CLevelMeter";

// The handler is a template argument, so each attribute gets a plain function of its own with the
// signature the class record takes. An error is wrapped with the object's full name before it goes
// on.
template <CError* (CLevelMeter::*Handler)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CLevelMeter*>(object)->*Handler)(value))
        return qrvMakeError(error, kLevelMeterSource, 0, object->getFullName(), qrvEmptyString);
    return nullptr;
}

CError* minMaxUpdateThunk(CObject* object)
{
    if (CError* error = static_cast<CLevelMeter*>(object)->onMinMaxUpdate())
        return qrvMakeError(error, kLevelMeterSource, 0, object->getFullName(), qrvEmptyString);
    return nullptr;
}

CError* showRulerChannelsThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = static_cast<CLevelMeter*>(object)->onShowRulerChannels(arguments))
        return qrvMakeError(error, kLevelMeterSource, 0, object->getFullName(), qrvEmptyString);
    return nullptr;
}

void setIntArg(CAttrMap& arguments, const char* name, int32_t value)
{
    if (CAttrValue* v = qrvAttrMapGet(arguments, name)) qrvAttrStore(*v, CAttrValue::ofInt(value));
}

} // namespace

CLevelMeter::CLevelMeter()
{
    m_lampTint.opacity = 1.0;
}

CLevelMeter::~CLevelMeter() = default;

CObject* CLevelMeter::create()
{
    return qrvCreateView<CLevelMeter>();
}

void CLevelMeter::classSetup(CClassRecord* record)
{
    CLevelMeterBase::classSetup(record);
    qrvClassSetAttr(record, "is-density-mode", attrThunk<&CLevelMeter::attrIsDensityMode>);
    qrvClassSetAttr(record, "is-flat", attrThunk<&CLevelMeter::attrIsFlat>);
    qrvClassSetEvent(record, "min-max-update", minMaxUpdateThunk);
    qrvClassSetEventArgs(record, "show-ruler-channels", showRulerChannelsThunk);
}

CError* CLevelMeter::wrap(CError* error, int32_t line)
{
    return qrvMakeError(error, kLevelMeterSource, line, getFullName(), qrvEmptyString);
}

CLevelMeterListener* CLevelMeter::firstListener() const
{
    return listeners.empty() ? nullptr : listeners[0];
}

double CLevelMeter::windowScaleOf() const
{
    return viewArea() != nullptr ? viewArea()->windowScale() : 1.0;
}

// Lamps are stacked along this length: the height of a vertical meter, the width of a horizontal
// one. Without a view area it is 0, which the lamp layout turns into a count of one lamp.
double CLevelMeter::alongLength() const
{
    if (viewArea() == nullptr) return 0.0;
    const SViewAreaRect& r = viewArea()->totalRect();
    return m_vertical != 0 ? r.height : r.width;
}

double CLevelMeter::crossLength() const
{
    if (viewArea() == nullptr) return 0.0;
    const SViewAreaRect& r = viewArea()->totalRect();
    return m_vertical != 0 ? r.width : r.height;
}

// ---- Lifecycle ----------------------------------------------------------------------------------

CError* CLevelMeter::init()
{
    if (CError* error = CLevelMeterBase::init()) return wrap(error, __LINE__);
    m_channelRuler.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("ruler-channels"));
    m_corrFreqsRuler.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("ruler-corr-freqs"));
    m_valueRuler.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("ruler-scale"));
    m_valueRuler.reportMissing = true;

    m_rangeValid = 0;
    m_zeroBaseOffset = 0;
    m_colorStamp = 0.0;
    m_densityMode = 0;
    m_movedLeft = m_movedRight = 0;
    m_flat = 0;
    m_rangeMinimum = 0.0;
    // A span of -1 goes with m_rangeValid 0 and stands for "no usable range", as in updateMinMax.
    m_rangeSpan = -1.0;
    m_zeroPosition = m_redPosition = m_yellowPosition = 0.0;
    m_lampCount = 1;
    m_peakTime = 1.0;
    m_partialLampSize = 0;

    m_halfLampMargin = getAttrBool("is-half-lamp-margin");
    m_minimal = getAttrBool("is-minimal");
    m_mirroredZones = getAttrBool("is-mirrored-zones");
    m_peakShown = getAttrBool("is-peak-shown");
    m_updateRulerScale = getAttrBool("is-update-ruler-scale");
    m_vertical = getAttrBool("is-vertical");
    m_rulerLabelSize = getAttrDouble("ruler-label-size");
    m_zoneRed = getAttrDouble("zone-red");
    m_zoneYellow = getAttrDouble("zone-yellow");
    // Tells whether lamp 0 sits at pixel 0 of the axis. That holds for a horizontal meter that is
    // not inverted (left edge) and for a vertical inverted one (top edge). In the other two cases
    // the lamps count from the far end, so a normal vertical meter fills from the bottom.
    m_fromOrigin = (m_vertical != 0) == isInverted() ? 1 : 0;
    m_densityMode = getAttrBool("is-density-mode");

    for (CLevelMeterListener* listener : listeners)
        listener->clearBandData();
    onChannelValueChanged(0, -1, 0.0);

    for (int32_t v = 0; v < 2; ++v)
    {
        m_lampImage[v].clear();
        m_columnImage[v].clear();
    }
    m_lampImageWidth = m_lampImageHeight = 0;

    if (CViewColorTable* table = colorTable())
    {
        static const char* const kSlots[] = {"Peak", "PeakRed", "Threshold", "Zone1", "Zone2", "Zone3"};
        // The position in kSlots is the slot index. The size test comes first so that a shorter
        // table is not read past its end, and names that already match are not set again.
        for (int32_t i = 0; i < 6; ++i)
            if (int32_t(table->slotNames.size()) <= i || table->slotNames[size_t(i)] != kSlots[i])
                table->setSlotName(i, CString(kSlots[i]));
    }
    return nullptr;
}

CError* CLevelMeter::initChilds()
{
    if (CError* error = CLevelMeterBase::initChilds()) return wrap(error, __LINE__);
    m_range.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("min-max"));
    m_range.reportMissing = true;
    m_range.listen(CString("min-max-update"), CString("min-max-update"));
    // Reads the range once now, so the zero position does not have to wait for the first
    // "min-max-update" event.
    updateMinMax();
    return nullptr;
}

void CLevelMeter::release()
{
    // The links unregister their listeners while the tree still exists.
    m_range.clear();
    m_valueRuler.clear();
    m_channelRuler.clear();
    m_corrFreqsRuler.clear();
    CLevelMeterBase::release();
}

// ---- Range and layout ---------------------------------------------------------------------------

void CLevelMeter::updateMinMax()
{
    CMinMax* range = m_range.find();
    // Missing, infinite, NaN or zero-width ranges are turned away here, because the span is used
    // as a divisor below.
    if (range != nullptr && std::isfinite(range->min) && std::isfinite(range->max) &&
        !qrvMeterIsZero(range->max - range->min))
    {
        m_rangeMinimum = range->min;
        m_rangeSpan = range->max - range->min;
        m_rangeValid = 1;
        // Zero as a fraction of the range: for -60 to 20 it is 60 / 80 = 0.75, and 0.25 when
        // inverted. A range that does not contain zero gives a value outside 0 to 1.
        m_zeroPosition = -m_rangeMinimum / m_rangeSpan;
        if (isInverted()) m_zeroPosition = 1.0 - m_zeroPosition;
    }
    else
    {
        m_rangeMinimum = range != nullptr ? range->min : 0.0;
        m_rangeSpan = -1.0;
        m_rangeValid = 0;
        // Just below 0, so that without a valid range the zero point lies off the meter.
        m_zeroPosition = -0.0001;
    }
    // Histograms gathered under the previous range do not fit the new one, so they start afresh.
    if (m_densityMode != 0) m_histograms.clear();
}

// Handles three cases: flat (one lamp per pixel), zero base (lamps on both sides of a middle lamp)
// and plain stacking from one end. The count is at least 1 even when nothing fits; fits tells
// these apart in the flat and zero-base cases. Flat ignores s, while the others divide by it.
SLevelMeterLampLayout CLevelMeter::computeLampLayout(double length, int32_t s, bool flat, bool zeroBase,
                                                     bool fromOrigin, bool updateRuler)
{
    SLevelMeterLampLayout out;
    const double L = length;
    if (flat)
    {
        double e = L - 1.0;
        // A zero-based meter needs an odd number of lamps so that one is in the middle. With L =
        // 100, L - 1 is 99 and odd, so e becomes 98 and 99 lamps result; L = 101 keeps all 101.
        if (zeroBase && (int64_t(roundHalfAway(L - 1.0)) & 1) != 0) e = L - 2.0;
        out.lampCount = std::max(1, int32_t(roundHalfAway(e + 1.0)));
        out.fits = e >= 0.0;
        if (!updateRuler || e < 0.0) return out;
        out.hasSpan = true;
        out.spanStart = 0.0;
        out.spanEnd = e;
        return out;
    }
    if (zeroBase)
    {
        // h pixels lie on one side of the zero lamp and o on the other; rounding can make them
        // differ by one, so the smaller decides how many whole lamps fit. L = 100 and s = 8 give h
        // = 46, o = 46, n = 5.
        const int32_t h = int32_t(roundHalfAway((L - s) * 0.5));
        const int32_t o = int32_t(roundHalfAway(L)) - s - h;
        // The division truncates toward zero, so n alone does not reveal a lack of room: L = 5 and
        // s = 8 give h = -2, o = -1 and n = 0. That is why o and h are tested as well.
        const int32_t n = std::min(o, h) / s;
        // Fewer pixels than one lamp: no lamp fits on either side of the zero lamp.
        if (n < 0 || o < 0 || h < 0)
        {
            out.lampCount = 1;
            out.fits = false;
            return out;
        }
        // Continuing with L = 100 and s = 8: 11 lamps, an offset of 6 or -6 depending on
        // fromOrigin, and a span from 6 to 93, which is exactly 11 times 8 pixels.
        out.lampCount = 2 * n + 1;
        out.zeroBaseOffset = fromOrigin ? h - n * s : n * s - o;
        if (!updateRuler) return out;
        out.hasSpan = true;
        out.spanStart = std::max(h - n * s, 0);
        out.spanEnd = std::min(L - 1.0, double((n + 1) * s + h - 1));
        return out;
    }
    // Rounding up counts a cut-off lamp at the end as a lamp too.
    out.lampCount = std::max(1, int32_t(std::ceil(L / s)));
    if (!updateRuler) return out;
    // v is the number of pixels missing from the last lamp. If more than a third is missing, the
    // scale ends at the last whole lamp: L = 100 and s = 8 give 13 lamps, v = 4, q = 95 and a
    // partial lamp of 4. With L = 102, v is 2, so the scale runs over the full axis to 101.
    const int32_t v = out.lampCount * s - int32_t(std::floor(L));
    double q = L - 1.0;
    if (v > s / 3)
    {
        q = (out.lampCount - 1) * s - 1;
        out.partialLampSize = s - v;
    }
    // Happens when the single lamp is itself cut off: L = 3 and s = 8 give q = -1. There is no
    // whole lamp to place a scale on, yet fits stays true.
    if (q < 0.0) return out;
    out.hasSpan = true;
    if (fromOrigin)
    {
        out.spanStart = (L - 1.0) - q;
        out.spanEnd = L - 1.0;
    }
    else
    {
        out.spanStart = 0.0;
        out.spanEnd = q;
    }
    return out;
}

CError* CLevelMeter::updateLamps()
{
    updateMinMax();
    const double scale = windowScaleOf();
    const int32_t s = m_flat != 0 ? 1 : int32_t(roundHalfAway(getAttrDouble("lamp-size") * scale));
    // The layout divides by s, so a size that rounds to 0 has to stop here. Flat mode cannot get
    // here, as its size is fixed at 1.
    if (s < 1)
        return qrvMakeError(nullptr, kLevelMeterSource, __LINE__, getFullName(),
                            "@qrvstr_CLevelMeter_updateLamps_BadLampHeight Invalid lamp height.");
    // Must come before buildLampImage, which takes the column width found here.
    const int32_t w = updateColumnWidths(crossLength());
    if (CError* error = buildLampImage(w, s, 0)) return wrap(error, __LINE__);
    m_zeroBaseOffset = 0;
    m_partialLampSize = 0;
    const double L = alongLength();
    const SLevelMeterLampLayout layout =
        computeLampLayout(L, s, m_flat != 0, isZeroBase(), m_fromOrigin != 0, m_updateRulerScale != 0);
    m_lampCount = layout.lampCount;
    m_lampsFit = layout.fits ? 1 : 0;
    m_zeroBaseOffset = layout.zeroBaseOffset;
    m_partialLampSize = layout.partialLampSize;
    if (!layout.hasSpan) return nullptr;
    // The lamp fields are already stored at this point, so a missing ruler leaves the meter itself
    // correctly laid out.
    CRuler* ruler = m_valueRuler.getChecked();
    if (ruler == nullptr) return nullptr;
    const double a = layout.spanStart;
    const double b = layout.spanEnd;
    const double p = m_vertical != 0 ? b : a;
    const double r = m_vertical != 0 ? a : b;
    // The span counts from the opposite end of the axis, so both ends are mirrored. On a vertical
    // meter with L = 100 and the span 0 to 95, start becomes 4 and end 99, which leaves the
    // cut-off lamp at pixels 0 to 3 outside the scale.
    ruler->scale.start = (L - 1.0) - p;
    ruler->scale.end = (L - 1.0) - r;
    ruler->rangeSet = 1;
    ruler->requestLayout();
    return nullptr;
}

int32_t CLevelMeter::updateColumnWidths(double C)
{
    CLevelMeterListener* listener = firstListener();
    int32_t k = 1;
    // A minimal meter has one column whatever the listener offers. Without a listener there are no
    // columns, although a width is still computed.
    if (m_minimal == 0)
        k = listener == nullptr ? 0 : isMultibandDisplay() ? listener->bandCount() : listener->channelCount();
    int32_t w = 0;
    bool distributed = false;
    if (k >= 2 && m_minimal == 0)
    {
        w = int32_t(std::floor(C / k));
        if (m_halfLampMargin != 0)
        {
            // Widens the total by one column, because getLampPoint later moves everything back by
            // half a column and the outer columns then overlap the edges. C = 100 with 4 columns
            // first gives 25, then C = 125 and a width of 31.
            C += w;
            w = int32_t(std::floor(C / k));
        }
        distributed = true;
    }
    else
    {
        w = int32_t(roundHalfAway(C));
        if (m_halfLampMargin != 0)
        {
            C += w;
            w = int32_t(roundHalfAway(C));
        }
    }
    m_widening.setCount(std::max(k, 0));
    // Just the distributed case below sets flags, so they all have to start at 0.
    for (uint32_t& flag : m_widening)
        flag = 0;
    if (distributed)
    {
        // Spreads the pixels left over by rounding down, so that columns differ by at most one
        // pixel. C = 100 with 3 columns has its borders at 0, 33, 67 and 100; the base width is 33
        // and the second column is flagged as one wider.
        const double step = std::floor(C) / k;
        for (int32_t i = 0; i < k; ++i)
            m_widening[i] = int32_t(roundHalfAway((i + 1) * step) - roundHalfAway(i * step)) != w ? 1u : 0u;
    }
    m_columnWidth = w;
    return w;
}

// Adds one pixel for each widened column in front of this one. With base width 33 and flags 0, 1,
// 0, column 2 starts at 66 + 1 = 67, the border computed in updateColumnWidths.
int32_t CLevelMeter::columnStart(int32_t column) const
{
    int32_t widened = 0;
    for (int32_t i = 0; i < column && i < m_widening.count(); ++i)
        widened += m_widening[i] != 0 ? 1 : 0;
    return m_columnWidth * column + widened;
}

void CLevelMeter::getLampPoint(int32_t column, int32_t lamp, bool withOrigin, int32_t& x, int32_t& y)
{
    // The lamp size comes from the stored image size, which init resets to 0, so the lamp image
    // has to be built before positions mean anything.
    const int32_t s = m_vertical != 0 ? m_lampImageHeight : m_lampImageWidth;
    int32_t cross = columnStart(column);
    // Counting from the far end, L = 100 and s = 8 put lamp 0 at 92 and lamp 12 at -4: the cut-off
    // lamp begins outside the area.
    int32_t along = m_fromOrigin != 0 ? s * lamp : int32_t(roundHalfAway(alongLength())) - s * (lamp + 1);
    if (withOrigin && viewArea() != nullptr)
    {
        const SViewAreaRect& r = viewArea()->totalRect();
        cross += int32_t(roundHalfAway(m_vertical != 0 ? r.x : r.y));
        along += int32_t(roundHalfAway(m_vertical != 0 ? r.y : r.x));
        // Undoes half of the extra column added by updateColumnWidths. It applies just to
        // positions that include the area's origin.
        if (m_halfLampMargin != 0) cross -= m_columnWidth / 2;
    }
    x = m_vertical != 0 ? cross : along;
    y = m_vertical != 0 ? along : cross;
}

CError* CLevelMeter::updateChannelRulers()
{
    CRuler* channels = m_channelRuler.find();
    CRuler* corr = m_corrFreqsRuler.find();
    if (channels == nullptr && corr == nullptr) return nullptr;
    if (channels != nullptr)
    {
        CAttrMap arguments;
        setIntArg(arguments, "is-hidden", m_minimal != 0 ? 1 : 0);
        sendBridgeEvent(getFullName(), CString("show-ruler-channels"), arguments);
    }
    CLevelMeterListener* listener = firstListener();
    const double C = crossLength();
    int32_t k = 1;
    if (m_minimal == 0)
        k = listener == nullptr ? 0 : isMultibandDisplay() ? listener->bandCount() : listener->channelCount();
    const double cw = m_minimal != 0 ? C : k >= 1 ? C / k : 0.0;
    // The scale runs from the centre of the first column to the centre of the last: C = 100 with 4
    // columns gives 12.5 and 87.5.
    double start = 0.5 * cw;
    double end = (k - 0.5) * cw;
    if (m_halfLampMargin != 0 && corr != nullptr)
    {
        // With the half-column margin the outer columns are centred on the edges, so the scale
        // takes the full width. The channel ruler below uses the same values.
        start = 1.0;
        end = C;
    }
    // A size that is not positive means the label follows the column: 25 pixels at window scale 2
    // give 11.5, since the ruler's size is taken before scaling.
    const double labelSize = m_rulerLabelSize > 0.0 && !qrvMeterIsZero(m_rulerLabelSize)
                                 ? m_rulerLabelSize
                                 : cw / windowScaleOf() - 1.0;
    if (m_minimal == 0 && channels != nullptr && listener != nullptr)
    {
        // The in-channel labels take precedence over the channel list. If neither exists, the
        // ruler keeps its former scale and titles.
        CValueList* titles = listener->inChannelLabelsList() != nullptr ? listener->inChannelLabelsList()
                                                                        : listener->channelsList();
        if (titles != nullptr)
        {
            channels->scale.start = start;
            channels->scale.end = end;
            channels->rangeSet = 1;
            if (CError* error = channels->setAttrDouble(CString("label-size"), labelSize, true))
                return wrap(error, __LINE__);
            if (CError* error = channels->setAttributeText(CString("titles"), titles->getFullName(), true))
                return wrap(error, __LINE__);
            channels->requestLayout();
        }
    }
    if (corr != nullptr)
    {
        corr->scale.start = start;
        corr->scale.end = end;
        corr->rangeSet = 1;
        if (CError* error = corr->setAttrDouble(CString("label-size"), labelSize, true))
            return wrap(error, __LINE__);
        corr->requestLayout();
    }
    return nullptr;
}

CError* CLevelMeter::updateLayout()
{
    // The lamps come first since they settle the column widths and the lamp count. The first error
    // ends the chain.
    if (CError* error = updateLamps()) return error;
    if (CError* error = updateChannelRulers()) return error;
    return updateLampColors();
}

CError* CLevelMeter::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (CError* error = CLevelMeterBase::handleViewAreaUpdate(total, clip)) return wrap(error, __LINE__);
    // Set before the early return, so a new area size marks the meter for update even when no
    // ruler depends on it. The early layout below leaves the lamp colours alone.
    needsUpdate = true;
    if (m_updateRulerScale == 0) return nullptr;
    if (CError* error = updateLamps()) return error;
    return updateChannelRulers();
}

// ---- UI parameters and reports ------------------------------------------------------------------

void CLevelMeter::attachUIParam(CUIParam* uiParam)
{
    if (uiParam == nullptr) return;
    const CString name = uiParam->getName();
    // The pointers are kept so that onUIParamChanged can tell the parameters apart by identity
    // rather than by name.
    if (name == "ui-param-zone-red")
        m_zoneRedParam = uiParam;
    else if (name == "ui-param-zone-yellow")
        m_zoneYellowParam = uiParam;
    else if (name == "ui-param-peaktime")
        m_peakTimeParam = uiParam;
    else
        CLevelMeterBase::attachUIParam(uiParam);
}

CError* CLevelMeter::onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount)
{
    if (CError* error = CLevelMeterBase::onUIParamChanged(uiParam, elementOffset, elementCount))
        return wrap(error, __LINE__);
    // Needed before the comparisons: a null argument would equal any of the three pointers that
    // was not attached, and would then be dereferenced.
    if (uiParam == nullptr) return nullptr;
    if (uiParam == m_peakTimeParam)
    {
        // The time converter hands the value over in seconds, the unit of the listeners' time
        // stamps; a value that is no positive time would stop the decay or divide by zero.
        const double seconds = uiParam->getValues(0, -1)[0];
        if (std::isfinite(seconds) && seconds > 0.0) m_peakTime = seconds;
    }
    else if (uiParam == m_zoneRedParam || uiParam == m_zoneYellowParam)
    {
        const double v = uiParam->getValues(0, -1)[0];
        (uiParam == m_zoneRedParam ? m_zoneRed : m_zoneYellow) = v;
        needsUpdate = true;
        invalidate();
    }
    return nullptr;
}

CError* CLevelMeter::updateMeter()
{
    if (CError* error = CLevelMeterBase::updateMeter()) return wrap(error, __LINE__);
    invalidate();
    return nullptr;
}

CError* CLevelMeter::onMinMaxUpdate()
{
    // The range is read before the redraw is requested, so that the zero position already matches
    // the new limits.
    updateMinMax();
    if (CError* error = updateMeter()) return error;
    if (CViewArea* area = viewArea()) area->requestRectUpdate();
    return nullptr;
}

CError* CLevelMeter::attrIsFlat(CAttrValue& value)
{
    // Reduced to 0 or 1 so that it compares directly with m_flat; setting the same value again
    // then clears no data.
    const uint8_t flat = qrvAttrGetBool(value) ? 1 : 0;
    if (flat == m_flat) return nullptr;
    m_flat = flat;
    for (CLevelMeterListener* listener : listeners)
        listener->clearBandData();
    onChannelValueChanged(0, -1, 0.0);
    if (state() >= 3) needsUpdate = true;
    return nullptr;
}

CError* CLevelMeter::onShowRulerChannels(CAttrMap& arguments)
{
    CRuler* ruler = m_channelRuler.find();
    if (ruler == nullptr) return nullptr;
    CAttrValue* hidden = qrvAttrMapFind(arguments, "is-hidden");
    const bool hide = hidden != nullptr && qrvAttrGetBool(*hidden);
    if (CError* error = ruler->setAttrInt(CString("is-hidden"), hide ? 1 : 0, true))
        return wrap(error, __LINE__);
    return nullptr;
}

// ---- Knob ---------------------------------------------------------------------------------------

CView* CLevelMeter::findTargetKnob()
{
    // Gives null without thresholds, without a path, or when the object found is not a CKnob. The
    // knob is looked up anew on each call and no pointer is kept between events. A path "a.b"
    // looks for "a.b.knob-base".
    if (m_thresholds.empty()) return nullptr;
    const CString& path = getAttrString("target-knob");
    if (path.isEmpty()) return nullptr;
    return dynamic_cast<CKnob*>(findObject(qrvStringConcat(path, CString(".knob-base"))));
}

// Calls through a CView member pointer, so the knob's own override runs. Having no knob counts as
// success, and the event ends here.
CError* CLevelMeter::forwardToKnob(CError* (CView::*handler)(CAttrMap&), CAttrMap& arguments)
{
    CView* knob = findTargetKnob();
    if (knob == nullptr) return nullptr;
    if (CError* error = (knob->*handler)(arguments)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CLevelMeter::onMouseEnter()
{
    CView* knob = findTargetKnob();
    if (knob == nullptr) return nullptr;
    if (CError* error = knob->onMouseEnter()) return wrap(error, __LINE__);
    return nullptr;
}

CError* CLevelMeter::onMouseExit()
{
    CView* knob = findTargetKnob();
    if (knob == nullptr) return nullptr;
    if (CError* error = knob->onMouseExit()) return wrap(error, __LINE__);
    return nullptr;
}

CError* CLevelMeter::onMouseMove(CAttrMap& arguments)
{
    if (findTargetKnob() != nullptr)
    {
        setIntArg(arguments, "is-from-level-meter", 1);
        setIntArg(arguments, "is-level-meter-inverse", isThresholdInverse() ? 1 : 0);
        setIntArg(arguments, "is-level-meter-vertical", m_vertical != 0 ? 1 : 0);
        if (CError* error = forwardToKnob(&CView::onMouseMove, arguments)) return error;
    }
    // Both flags are set on every move that gets here, with or without a knob. Since a press
    // clears its own flag, a set flag at release means the mouse moved in between.
    m_movedLeft = m_movedRight = 1;
    return nullptr;
}

CError* CLevelMeter::onMousePress(CAttrMap& arguments)
{
    if (findTargetKnob() != nullptr)
    {
        setIntArg(arguments, "is-from-level-meter", 1);
        setIntArg(arguments, "is-level-meter-vertical", m_vertical != 0 ? 1 : 0);
        if (CError* error = forwardToKnob(&CView::onMousePress, arguments)) return error;
    }
    // Clears just the left button's flag, so a right-button drag in progress keeps its own.
    m_movedLeft = 0;
    return nullptr;
}

CError* CLevelMeter::onMousePressR(CAttrMap& arguments)
{
    if (findTargetKnob() != nullptr)
    {
        setIntArg(arguments, "is-from-level-meter", 1);
        setIntArg(arguments, "is-level-meter-vertical", m_vertical != 0 ? 1 : 0);
        if (CError* error = forwardToKnob(&CView::onMousePressR, arguments)) return error;
    }
    m_movedRight = 0;
    return nullptr;
}

CError* CLevelMeter::onMouseRelease(CAttrMap& arguments)
{
    if (findTargetKnob() == nullptr) return nullptr;
    if (CError* error = forwardToKnob(&CView::onMouseRelease, arguments)) return error;
    // The knob handles the release first. After a click without movement the cursor stays where it
    // is.
    if (m_movedLeft != 0) snapCursorToThreshold();
    return nullptr;
}

CError* CLevelMeter::onMouseReleaseR(CAttrMap& arguments)
{
    if (findTargetKnob() == nullptr) return nullptr;
    if (CError* error = forwardToKnob(&CView::onMouseReleaseR, arguments)) return error;
    if (m_movedRight != 0) snapCursorToThreshold();
    return nullptr;
}

CError* CLevelMeter::onMouseWheel(CAttrMap& arguments)
{
    return forwardToKnob(&CView::onMouseWheel, arguments);
}

CError* CLevelMeter::onMouseXbuttonRelease(CAttrMap& arguments)
{
    return forwardToKnob(&CView::onMouseXbuttonRelease, arguments);
}

void CLevelMeter::snapCursorToThreshold()
{
    // The selected position may have no threshold, in which case the cursor is left alone.
    const auto it = m_thresholds.find(m_selectedThresholdPos);
    if (it == m_thresholds.end() || viewArea() == nullptr) return;
    CRuler* ruler = m_valueRuler.find();
    if (ruler == nullptr) return;
    // The ruler turns the threshold's value into a position within the area, so the area's origin
    // is added below. For a vertical meter, p = 40 in an area starting at y = 200 puts the cursor
    // at y = 240.
    const double p = ruler->scale.valueToPos(false, false, it->second);
    double x = 0.0;
    double y = 0.0;
    // Supplies the coordinate across the axis, which is kept; the one along the axis is replaced.
    getMousePos(x, y, false, false);
    const SViewAreaRect& r = viewArea()->totalRect();
    if (m_vertical != 0)
        y = p + r.y;
    else
        x = p + r.x;
    moveMouseCursor(x, y);
}

} // namespace qrv
