#pragma once
// Value converters: a parameter value to text and back, and between the plain value, the host's
// normalized range and the display value.
#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioParamData;
class CAudioParamInfo;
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
    /// The mappings do not clamp their argument; their results are always finite.
    virtual double normalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                     double normalized) const;
    virtual double valueToNormalized(const CAudioParamInfo& info, int32_t valueIndex, double value) const;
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
    double normalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                             double normalized) const override;
    double valueToNormalized(const CAudioParamInfo& info, int32_t valueIndex, double value) const override;

    double scalePower() const noexcept { return m_scalePower; }
    double scaleThreshold() const noexcept { return m_scaleThreshold; }

protected:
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
    double normalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                             double normalized) const override;
};

} // namespace qrv
