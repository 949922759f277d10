#pragma once
// Value converters: a parameter value to text and back, and between the plain value, the host's
// normalized range and the display value.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/ConverterMath.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioParamData;
struct CAttrValue;

/// Text styles of valueToText; a converter treats a style it does not single out as normal.
enum : int32_t
{
    kParamTextNormal = 0,
    kParamTextCompact = 1, // readouts with little room
    kParamTextShort = 2,   // host display, names of at most 7 characters
    kParamTextPrecise = 3, // more decimals
};

/// A converter of the shared object tree. It keeps only its own settings; the range, state names
/// and switch entries of a value position come from the description passed to every operation.
/// `valueIndex` is the position of the value inside an element; a position the description has no
/// range for reads as the range 0 to 1.
///
/// Threads: settings are read from attributes while the shared tree is built; afterwards every
/// operation is const and lock-free, so the audio thread, the editor and start-up code may share a
/// converter. The mappings and the display pair allocate nothing; only the text operations do.
class CAudioParamConverter : public CObject
{
public:
    CError* initChilds() override;

    /// Text in display units to a plain value clamped to the range; an unreadable text gives the
    /// class's fallback and sets *ok false (ok may be null).
    virtual double textToValue(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                               bool* ok) const = 0;
    /// The same without a range, with its own fallback; used to read a description's range.
    virtual double textToValueUnclamped(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                                        bool* ok) const = 0;
    /// dataPool (may be null) is read by the text converter only.
    virtual CString valueToText(const CAudioParamInfo& info, int32_t valueIndex,
                                const CAudioParamData* dataPool, int32_t textStyle, double value) const = 0;
    /// The mappings do not clamp their argument; their results are always finite. The usual mappings
    /// (linear, whole numbers, plain logarithmic) take their short path here without a call: the host
    /// and the editor map values one at a time, where a call through the class costs more than the
    /// formula. The rest goes to the class's mapNormalizedToValue and mapValueToNormalized.
    double normalizedToValue(const CAudioParamInfo& info, int32_t valueIndex, double normalized) const;
    double valueToNormalized(const CAudioParamInfo& info, int32_t valueIndex, double value) const;
    virtual double normalizedToDisplay(const CAudioParamInfo& info, int32_t valueIndex,
                                       double normalized) const;
    /// The display value as a plain value, clamped to the range, then normalized.
    virtual double displayToNormalized(const CAudioParamInfo& info, int32_t valueIndex, double display) const;
    /// Attribute handlers of the enum converter; the other classes ignore them.
    virtual void setIsBoolean(CAttrValue& value);
    virtual void setStateNames(CAttrValue& value);

    const CString& label() const noexcept { return m_label; }
    bool isDiscrete() const noexcept { return m_isDiscrete; }

private:
    /// The linear valueToNormalized with its guards: range ends that are not finite, empty spans.
    [[gnu::noinline]] double guardedToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                 double value) const;

protected:
    /// How normalizedToValue and valueToNormalized reach a class's mapping.
    enum EMapping : uint8_t
    {
        /// Through the class's virtual mapping.
        kMapVirtual = 0,
        /// The base class's linear mapping, inline.
        kMapLinear = 1,
        /// The whole-number mapping (to values only), inline.
        kMapRound = 2,
        /// The logarithmic mapping without threshold and power, inline.
        kMapPlainLog = 3,
    };

    /// The mappings as the class defines them; a class that overrides one keeps its kind virtual.
    virtual double mapNormalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                        double normalized) const;
    virtual double mapValueToNormalized(const CAudioParamInfo& info, int32_t valueIndex, double value) const;

    /// Set by the constructors (and init) of the classes whose mapping is one of the inline kinds.
    EMapping m_toValueMapping = kMapVirtual;
    EMapping m_toNormalizedMapping = kMapVirtual;

    /// A number in display units as a plain value; ok tells whether the text held one.
    using NumberReader = double (*)(const CString& text, bool& ok);
    /// textToValue of the numeric classes: with switches, a switch entry's value first; then the
    /// reader's number clamped to the range; the range's minimum when nothing was read.
    static double readClamped(const CAudioParamInfo& info, int32_t valueIndex, const CString& text, bool* ok,
                              NumberReader reader, bool switches);
    /// textToValueUnclamped of the numeric classes: with switches, a switch entry's value clamped to
    /// the range first; then the reader's number, kept finite; fallback when nothing was read.
    static double readUnclamped(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                                bool* ok, NumberReader reader, bool switches, double fallback);

    CString m_label;
    bool m_isDiscrete = false;
};

/// The object as a converter, or null; the descriptions resolve converter names through it.
CAudioParamConverter* qrvAsParamConverter(CObject* object);
/// textToValue, or textToValueUnclamped when unclamped is set.
double qrvParamConverterTextToValue(CAudioParamConverter* converter, const CAudioParamInfo& info,
                                    int32_t valueIndex, const CString& text, bool unclamped, bool* ok);

/// Logarithmic mappings (frequency, gain). Without a threshold the range runs logarithmically from
/// the minimum to the maximum, shaped by the power; with a threshold t the plain value 1 sits at
/// normalized t. Plain values and range ends at or below 0 are taken as the smallest positive
/// normal double, so every result stays finite.
class CAudioParamConverterLog : public CAudioParamConverter
{
public:
    CError* init() override;

    double scalePower() const noexcept { return m_scalePower; }
    double scaleThreshold() const noexcept { return m_scaleThreshold; }

protected:
    double mapNormalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                double normalized) const override;
    double mapValueToNormalized(const CAudioParamInfo& info, int32_t valueIndex, double value) const override;

    double m_scalePower = 0.0;
    double m_scaleThreshold = 0.0;
    /// The power differs from 1 by more than rounding; decided once by init.
    bool m_powerApplies = false;
    /// No threshold and no power: the mappings take their short path.
    bool m_plainLog = false;

private:
    /// The mappings with every guard: thresholds, and quotients or results that leave the doubles.
    [[gnu::noinline]] double guardedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                            double normalized) const;
    [[gnu::noinline]] double guardedToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                 double value) const;
};

/// Linear mapping whose plain values are whole numbers (indexed choices).
class CAudioParamConverterRound : public CAudioParamConverter
{
public:
    CAudioParamConverterRound() noexcept
    {
        m_toValueMapping = kMapRound;
        m_toNormalizedMapping = kMapLinear;
    }

protected:
    double mapNormalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                double normalized) const override;
};

// The short paths of the mappings, in line with their callers. Each gives what the class's mapping
// gives; whatever one does not decide goes to the class's mapping, which starts over.

inline double CAudioParamConverter::normalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                                      double normalized) const
{
    const cvt::SRange r = cvt::rawRangeOf(info, valueIndex);
    switch (m_toValueMapping)
    {
    case kMapLinear:
    {
        // Ends that are not finite, or a sum that leaves the doubles, give a sum that is not finite.
        const double v = r.min + normalized * (r.max - r.min);
        if (std::isfinite(v)) [[likely]]
            return v;
        break;
    }
    case kMapRound:
    {
        // roundHalfAway through a 32-bit integer: |x| + 0.5 is the sum both of its branches floor, and
        // truncating a positive sum floors it. The integer's 0 has no sign. Beyond the 32-bit indices,
        // and for NaN, the class's mapping saturates.
        const double x = r.min + normalized * (r.max - r.min);
        const double s = std::fabs(x) + 0.5;
        if (s < 2147483647.0) [[likely]]
        {
            const int32_t k = int32_t(s);
            return double(x < 0.0 ? -k : k);
        }
        break;
    }
    case kMapPlainLog:
    {
        // Range ends at least the smallest normal, their quotient a normal double and a finite
        // argument (NaN fails every test): the result can then only overflow, to the largest double.
        const double a = r.min;
        const double q = r.max / a;
        if (std::min(a, r.max) >= DBL_MIN && q >= DBL_MIN && q <= DBL_MAX && std::fabs(normalized) <= DBL_MAX)
            [[likely]]
            return std::min(std::exp(std::log(q) * normalized + std::log(a)), DBL_MAX);
        break;
    }
    default:
        break;
    }
    return mapNormalizedToValue(info, valueIndex, normalized);
}

inline double CAudioParamConverter::valueToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                      double value) const
{
    const cvt::SRange r = cvt::rawRangeOf(info, valueIndex);
    // The linear kind first: its body is a few instructions around one division, where every
    // instruction the call adds shows.
    if (m_toNormalizedMapping == kMapLinear) [[likely]]
    {
        // A finite span and quotient are what the guarded mapping gives. One test covers both: an
        // infinity or NaN in either makes the sum one; a sum of two finite ones that leaves the doubles
        // only sends the rare case to the guarded mapping.
        const double span = r.max - r.min;
        const double n = (value - r.min) / span;
        if (std::fabs(n + span) <= DBL_MAX) [[likely]]
            return n;
    }
    else if (m_toNormalizedMapping == kMapPlainLog)
    {
        // Ends, value and both quotients at least the smallest normal, and the quotients finite:
        // the floors have nothing to do and the guarded mapping takes the logarithms of these same
        // quotients. ln(B/A) is then 0 only for B = A, where the guarded mapping gives 0, and
        // otherwise the quotient of the logarithms is finite. All is decided before the logarithms,
        // so that only the quotients are kept across their calls. A NaN input makes a quotient NaN,
        // which the first operand of each minimum or maximum passes on.
        const double a = r.min;
        const double qv = value / a;
        const double qb = r.max / a;
        const double low = std::min(std::min(std::min(std::min(qv, qb), a), r.max), value);
        if (low >= DBL_MIN && std::max(qb, qv) <= DBL_MAX) [[likely]]
        {
            const double span = std::log(qb);
            const double offset = std::log(qv);
            return span != 0.0 ? offset / span : 0.0;
        }
    }
    return mapValueToNormalized(info, valueIndex, value);
}

} // namespace qrv
