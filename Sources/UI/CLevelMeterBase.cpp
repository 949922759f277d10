/*
 * Turns the channel values of the first listener into a summary peak and level, per-channel texts
 * and a set of thresholds. Listeners call updateMeter after new data or a reset; it fills the
 * output list, combines the channels and writes the two summary attributes. Parameter handles
 * attach by name and later report changes, which set band or channel counts or rebuild the
 * thresholds. A "freeze" event stops or restarts all listeners, and a group change restarts them.
 * init must check the output format before formatValue uses it.
 */
#include "UI/CLevelMeterBase.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/MathHelpers.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace qrv
{

namespace
{

CError* acceptSingleBandThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = static_cast<CLevelMeterBase*>(object)->attrAcceptSingleBand(value))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CError* freezeThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = static_cast<CLevelMeterBase*>(object)->onFreeze(arguments))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CError* groupChangeThunk(CObject* object)
{
    if (CError* error = static_cast<CLevelMeterBase*>(object)->onGroupChange())
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

bool isDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

} // namespace

CLevelMeterBase::CLevelMeterBase() = default;

CLevelMeterBase::~CLevelMeterBase() = default;

CObject* CLevelMeterBase::create()
{
    return qrvCreateObject<CLevelMeterBase>();
}

void CLevelMeterBase::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    qrvClassSetAttr(record, "accept-single-band", acceptSingleBandThunk);
    qrvClassSetEventArgs(record, "freeze", freezeThunk);
    qrvClassSetEvent(record, "group-change", groupChangeThunk);
}

// Walks the text as printf would: after a '%' it skips flags, width, precision and one 'l', then
// demands a floating-point letter. "%.1f dB" passes; "%d", "%*f" and "%s" fail at the letter test,
// and "%f %f" fails because it counts two conversions.
bool CLevelMeterBase::isValidOutFormat(const CString& format)
{
    int32_t conversions = 0;
    const int32_t n = format.length();
    for (int32_t i = 0; i < n; ++i)
    {
        if (format.charAt(i) != '%') continue;
        ++i;
        // "%%" prints a percent sign and takes no argument, so it is not counted.
        if (i < n && format.charAt(i) == '%') continue;
        while (i < n && (format.charAt(i) == '-' || format.charAt(i) == '+' || format.charAt(i) == ' ' ||
                         format.charAt(i) == '#' || format.charAt(i) == '0'))
            ++i;
        while (i < n && isDigit(format.charAt(i)))
            ++i;
        if (i < n && format.charAt(i) == '.')
        {
            ++i;
            while (i < n && isDigit(format.charAt(i)))
                ++i;
        }
        // For printf "%lf" means the same as "%f". A capital 'L' would ask for a long double and
        // is refused below.
        if (i < n && format.charAt(i) == 'l') ++i;
        // The text ended inside a conversion, as in "100%".
        if (i >= n) return false;
        switch (format.charAt(i))
        {
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            ++conversions;
            break;
        default:
            return false;
        }
    }
    return conversions == 1;
}

CParamGroupSelector* CLevelMeterBase::groupSelector()
{
    return m_groupSelector.find();
}

CError* CLevelMeterBase::init()
{
    if (CError* error = CView::init()) return QRV_PASS_ERROR(error, getFullName());
    m_groupSelector.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("group-selector"));
    m_groupSelector.reportMissing = true;
    m_groupSelector.listen(CString("group-change"), CString("group-change"));
    // Without the attribute every band is taken.
    acceptSingleBand =
        qrvAttrMapFind(attributes(), "accept-single-band") != nullptr ? getAttrInt("accept-single-band") : -1;
    m_alwaysShowAllChannels = getAttrBool("is-always-show-all-channels");
    showAllChannels = m_alwaysShowAllChannels;
    m_exportPeaks = getAttrBool("is-export-peaks");
    m_inverted = getAttrBool("is-inverted");
    m_multibandDisplay = getAttrBool("is-multiband-display");
    m_rawData = getAttrBool("is-raw-data");
    m_surroundCombo = getAttrBool("is-surround-combo");
    // Only the presence of a bridge name matters here; the thresholds themselves are read through
    // the attached parameter handle.
    m_thresholdsEnabled = !getAttrString("threshold-bridge").isEmpty();
    m_thresholdInverse = getAttrBool("is-threshold-inverse");
    m_zeroBase = getAttrBool("is-zerobase");
    const CString& format = getAttrString("out-format");
    // The format reaches printf with one double, so nothing else may stand in it.
    if (!format.isEmpty() && !isValidOutFormat(format))
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CLevelMeterBase_init_BadOutFormat The output format must hold exactly one "
                         "floating-point conversion: '%1'.",
                         format);
    m_outFormat = format;
    m_outFormatBytes = qrvStringToUtf8(format);
    m_outValueList.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("out-value-list"));
    return nullptr;
}

CError* CLevelMeterBase::initChilds()
{
    if (CError* error = CView::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = readComboModes(this)) return QRV_PASS_ERROR(error, getFullName());
    if (getAttrBool("use-channel-routing"))
    {
        CValueList* names = nullptr;
        if (CError* error = findObjectByAttr(&names, CString("audio-channels-names"), true))
            return QRV_PASS_ERROR(error, getFullName());
        m_channelNames = names;
    }
    // Does nothing while there are no listeners, so it may stand before the check that demands
    // one.
    updateThresholds();
    if (listeners.empty())
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CLevelMeterBase_init_NoListeners At least one listener object is required.");
    // A handle that attached earlier has not yet passed its element count to the listeners, so the
    // change handler is run once by hand.
    if (m_corrFreqsParam != nullptr)
        if (CError* error = onUIParamChanged(m_corrFreqsParam, 0, 0))
            return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CObject* CLevelMeterBase::freezeSource()
{
    // An empty path would name the meter itself.
    return m_freezeSource.getTargetName().isEmpty() ? nullptr : m_freezeSource.find();
}

void CLevelMeterBase::detachFromParent()
{
    // The object that froze the meter is switched off before the meter leaves its parent. This
    // method returns nothing, so an error can only be freed.
    if (CObject* source = freezeSource()) qrvFreeError(source->setAttrInt(CString("is-active"), 0, true));
    CView::detachFromParent();
}

// Sorts the handles by name, so that onUIParamChanged can tell them apart by pointer. A handle
// with another name is not kept, and its changes have no effect.
void CLevelMeterBase::attachUIParam(CUIParam* uiParam)
{
    const CString name = uiParam->getName();
    if (name == "ui-param-corr-freqs")
        m_corrFreqsParam = uiParam;
    else if (name == "ui-param-show-all-channels")
        m_showAllParam = uiParam;
    else if (name == "ui-param-threshold")
        m_thresholdParam = uiParam;
    else if (name == "ui-param-threshold-enabled")
        m_thresholdEnabledParam = uiParam;
}

CError* CLevelMeterBase::onUIParamChanged(CUIParam* uiParam, int32_t, int32_t)
{
    if (uiParam == nullptr) return nullptr;
    if (uiParam == m_corrFreqsParam)
    {
        const int32_t n = uiParam->getElementCount(-1);
        for (CLevelMeterListener* listener : listeners)
        {
            // One frequency per element: a multiband meter shows them as bands, with a fixed
            // count, and other meters show each as a channel.
            if (m_multibandDisplay)
                listener->setBandCount(n, true);
            else
                listener->setChannelCount(n);
        }
    }
    else if (uiParam == m_showAllParam)
    {
        // The attribute wins over the parameter: a meter set to show all channels ignores the
        // switch. Otherwise a value of 0.5 or more turns it on.
        if (!m_alwaysShowAllChannels) showAllChannels = uiParam->getValues(0, -1)[0] >= 0.5;
        return nullptr;
    }
    else if (uiParam != m_thresholdParam && uiParam != m_thresholdEnabledParam)
        return nullptr;
    // Reached after a change of the frequencies, the threshold or its enable switch.
    updateThresholds();
    return nullptr;
}

bool CLevelMeterBase::isInverted() const
{
    return m_inverted;
}

bool CLevelMeterBase::isMultibandDisplay() const
{
    return m_multibandDisplay;
}

bool CLevelMeterBase::isRawData() const
{
    return m_rawData;
}

bool CLevelMeterBase::isZeroBase() const
{
    return m_zeroBase;
}

// Thresholds are stored by position in the listener's group list, so a new list makes the old
// positions invalid.
void CLevelMeterBase::onGroupPerChannelChanged()
{
    updateThresholds();
}

// Rebuilds the whole map from the first listener's group list, with one threshold per list
// position. The key is the position, not the group: groups {2, 5} give the keys 0 and 1.
void CLevelMeterBase::updateThresholds()
{
    if (!m_thresholdsEnabled || listeners.empty()) return;
    // Cleared before the checks below, so that switching the thresholds off leaves none from
    // earlier.
    m_thresholds.clear();
    invalidate();
    // A meter that accepts all bands has -1 here and reads its threshold from element 0.
    const int32_t e = acceptSingleBand < 0 ? 0 : acceptSingleBand;
    if (m_thresholdEnabledParam != nullptr && m_thresholdEnabledParam->getValues(e, -1)[0] < 0.5) return;
    // A tree that names a threshold bridge but has no threshold handle gets no thresholds.
    if (m_thresholdParam == nullptr) return;
    m_selectedThresholdPos = 0;
    CParamGroupSelector* selector = m_groupSelector.find();
    // Without a selector the group is -1, which matches no entry of the list because the listener
    // keeps only groups of 0 or more.
    const int32_t selected = selector != nullptr ? selector->getGroup() : -1;
    CParamBridge* bridge = m_thresholdParam->bridge();
    const bool singleGroup = bridge != nullptr && m_thresholdParam->checkActive() && bridge->isSingleGroup();
    const CArray<int32_t>& groups = listeners[0]->groupPerChannel();
    for (int32_t k = 0; k < groups.count(); ++k)
    {
        const int32_t g = groups[k];
        CString text;
        m_thresholdParam->getValueText(e, text, 0, g, 0);
        bool ok = false;
        double t = qrvStringToDouble(text, &ok);
        // Text that is not a finite number counts as 0.0, so the map holds finite values only.
        if (!ok || !std::isfinite(t)) t = 0.0;
        if (m_thresholdInverse) t = -t;
        m_thresholds[k] = t;
        // When several positions carry the selected group the last one stays: groups {0, 1, 1}
        // with group 1 selected give position 2. A single-group parameter keeps position 0.
        if (g == selected && !singleGroup) m_selectedThresholdPos = k;
    }
}

// Publishes the texts of all channels first, then combines the active ones into one peak and one
// value. Only the first listener is read, even when the meter has several.
CError* CLevelMeterBase::updateMeter()
{
    CLevelMeterListener* first = listeners.empty() ? nullptr : listeners[0];
    const int32_t n = first != nullptr ? first->channelCount() : 0;
    if (CError* error = writeOutValueList()) return QRV_PASS_ERROR(error, getFullName());
    int32_t count = 0;
    double sum = 0.0;
    double peak = 0.0;
    for (int32_t c = 0; c < n; ++c)
    {
        double weight = 1.0;
        if (m_surroundCombo && m_channelNames != nullptr)
        {
            const CString name =
                c < m_channelNames->count() ? qrvStringToLower(m_channelNames->title(c)) : CString();
            // The low-frequency channel stays out of both the peak and the value, and is not
            // counted in the mean.
            if (name == "lfe") continue;
            // The weight acts only in the RMS mode below; the peak and the plain mean ignore it.
            if (name == "ls" || name == "rs") weight = 1.41;
        }
        double channelPeak = 0.0;
        double level = 0.0;
        if (!first->computeChannelValue(c, channelPeak, level)) continue;
        // The first channel sets the start value. Starting from 0.0 would make 0.0 win each
        // minimum of positive peaks and each maximum of negative raw ones.
        if (count == 0)
            peak = channelPeak;
        else if (peakComboMode == kLevelComboMin)
            peak = std::min(peak, channelPeak);
        else
            peak = std::max(peak, channelPeak);
        // RMS sums squares and takes the root of their mean; the other modes take the plain mean.
        // Levels 0.3 and 0.4 give sqrt((0.09 + 0.16) / 2), about 0.354, against 0.35.
        if (comboMode == kLevelComboRms)
            sum += weight * level * level;
        else
            sum += level;
        ++count;
    }
    if (count > 0)
    {
        // Divides by the channels that contributed, so inactive ones do not pull the result down.
        sum /= double(count);
        if (comboMode == kLevelComboRms) sum = std::sqrt(sum);
    }
    m_summaryPeak = m_rawData ? peak : levelToDb(peak);
    m_summaryValue = m_rawData ? sum : levelToDb(sum);
    if (CError* error = setAttributeText(CString("sum-peak"), formatValue(m_summaryPeak), true))
        return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = setAttributeText(CString("sum-value"), formatValue(m_summaryValue), true))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CString CLevelMeterBase::formatValue(double v) const
{
    if (v < -222.1) return CString("-inf");
    if (m_outFormat.isEmpty()) return CString();
    // snprintf cuts a longer result to 31 characters and still ends it with a zero byte.
    char buffer[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format was checked by init to hold one floating-point conversion.
    std::snprintf(buffer, sizeof buffer, m_outFormatBytes.c_str(), v);
#pragma GCC diagnostic pop
    const char* text = buffer;
    // Drops the sign of a value that rounds to zero: with "%.1f", -0.04 prints as "-0.0" and
    // becomes "0.0", while "-0.5" keeps its minus.
    if (text[0] == '-' && text[1] != 0)
    {
        bool zeros = true;
        for (const char* p = text + 1; *p != 0 && zeros; ++p)
            zeros = *p == '0' || *p == '.';
        if (zeros) ++text;
    }
    CString out;
    qrvStringFromUtf8(out, text);
    return out;
}

// Writes one text per channel of the first listener, in channel order. A channel without a value
// still adds an empty text, so that list positions and channel numbers stay equal.
CError* CLevelMeterBase::writeOutValueList()
{
    CValueList* list = m_outValueList.find();
    if (list == nullptr) return nullptr;
    CStringList texts;
    CLevelMeterListener* first = listeners.empty() ? nullptr : listeners[0];
    const int32_t n = first != nullptr ? first->channelCount() : 0;
    for (int32_t c = 0; c < n; ++c)
    {
        double value = 0.0;
        CString text;
        if (first->getChannelValue(c, m_exportPeaks, value))
            text = formatValue(value);
        else
        {
            // An inactive channel borrows the text of the first active channel in its group. With
            // groups {0, 0, 1} and only channel 0 active, channel 1 shows the value of channel 0
            // and channel 2 stays empty.
            const CArray<int32_t>& groups = first->groupPerChannel();
            if (c < groups.count())
                for (int32_t k = 0; k < groups.count(); ++k)
                {
                    double other = 0.0;
                    if (k == c || groups[k] != groups[c] || !first->getChannelValue(k, m_exportPeaks, other))
                        continue;
                    text = formatValue(other);
                    break;
                }
        }
        if (qrvStringListAdd(texts, text) == nullptr)
            return QRV_ERROR(nullptr, getFullName(),
                             "@qrvstr_CLevelMeterBase_writeOutValueList_OutOfMemory Out of memory.");
    }
    if (CError* error = list->setValues(texts)) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CLevelMeterBase::attrAcceptSingleBand(CAttrValue& value)
{
    acceptSingleBand = qrvAttrGetInt(value);
    // The band also picks the element the thresholds are read from.
    updateThresholds();
    return nullptr;
}

CError* CLevelMeterBase::onFreeze(CAttrMap& arguments)
{
    CAttrValue* source = qrvAttrMapFind(arguments, "source");
    const CString sourceName = source != nullptr ? CString(qrvAttrGetString(*source)) : CString();
    // An empty name replaces an earlier source, after which freezeSource returns null.
    m_freezeSource.attach(this, sourceName, qrvEmptyString, nullptr, qrvEmptyString);
    CAttrValue* state = qrvAttrMapFind(arguments, "state");
    // The sense is inverted: a false or missing "state" freezes the listeners, a true one releases
    // them.
    const bool frozen = state == nullptr || !qrvAttrGetBool(*state);
    for (CLevelMeterListener* listener : listeners)
        listener->setFrozen(frozen);
    return nullptr;
}

// Ends a freeze, since held values belong to the group shown before: the source is switched off
// and the listeners are released. The thresholds follow because the selected position depends on
// the new group.
CError* CLevelMeterBase::onGroupChange()
{
    if (CObject* source = freezeSource())
        if (CError* error = source->setAttrInt(CString("is-active"), 0, true))
            return QRV_PASS_ERROR(error, getFullName());
    for (CLevelMeterListener* listener : listeners)
        listener->setFrozen(false);
    updateThresholds();
    return nullptr;
}

} // namespace qrv
