#pragma once
// The scale record of a ruler: value range to pixels, and the hairlines and labels of one layout pass.
#include <cstddef>
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CUIParam;
class CValueList;

/// One hairline: pixel position relative to the ruled view's clip origin; fine marks the finest step.
struct SRulerHairline
{
    double position = 0.0;
    uint8_t fine = 0;
};

using SRulerHairlineList = CArray<SRulerHairline>;

/// One label: pixel position along the ruler (clip coordinates) and its text.
struct SRulerLabel
{
    double position = 0.0;
    CString text;
};

/// Index of the three parts of a stepping entry.
enum : int32_t
{
    kRulerStepFine = 0,
    kRulerStepMiddle = 1,
    kRulerStepLabel = 2,
};

/// One stepping choice: per part either an absolute step (value units) or, with its percent flag,
/// a fraction of the value range.
struct SRulerStep
{
    uint8_t isPercent[3] = {0, 0, 0};
    double step[3] = {0.0, 0.0, 0.0};
    double fraction[3] = {0.0, 0.0, 0.0};
};

/// Largest number of candidates one stepping pass looks at; a tiny step over a huge range would
/// otherwise walk for ever (and a step below the spacing of doubles never moves at all).
constexpr int32_t kRulerMaxStepCandidates = 65536;
/// Largest number of passes in line-count mode: the refinement halves the spacing each pass and
/// would never end when no position falls inside the visible window.
constexpr int32_t kRulerMaxLineCountPasses = 12;
/// Largest line count honoured; more lines than that cannot be told apart on any screen.
constexpr int32_t kRulerMaxLineCount = 4096;

/// The scale embedded in every ruler and read by the level meter, so that meter and ruler agree on
/// where a value lies. The owner fills the inputs, runs update and reads the hairline map (level to
/// hairlines; 3 fixed lines, 2 label step, 1 middle step, 0 fine step) and the label list. Pixel
/// values are window pixels relative to the ruled view's clip origin.
///
/// Threads: main thread; valueToPos only reads and may be called from the owner's draw preparation.
struct SRulerScale
{
    SRulerScale() = default;
    SRulerScale(const SRulerScale&) = delete;
    SRulerScale& operator=(const SRulerScale&) = delete;

    /// Offset of a value from the base (absolute false) or its pixel position (absolute true).
    double valueToPos(bool invert, bool absolute, double value) const;
    /// Regenerates the hairlines, labels and label values; isVertical enables the end clamp of step
    /// hairlines.
    void update(uint8_t isVertical);
    /// The text shown for a value.
    CString labelText(double value);
    /// The position of the hairline nearest to a position, over the levels in ascending order and
    /// each level's entries in order; a later hairline wins only when strictly nearer. The position
    /// itself when there is no hairline.
    double snapToHairline(double position) const;

    /// The normalised value before the curve (not clamped); 0 for a zero range.
    double norm(double value) const;
    /// Offset from the base, without inversion.
    double offset(double value) const;

    /// Pixel position of the maximum.
    double start = 0.0;
    /// Pixel position of the minimum; in waveform mode the far end, where the maximum repeats.
    double end = 0.0;
    CTreeMap<int32_t, SRulerHairlineList> hairlines;
    uint8_t hideOverlapping = 1;
    uint8_t labelsLinear = 0;
    uint8_t isLog = 0;
    uint8_t isWaveform = 0;
    /// printf format with one double; the ruler only accepts formats qrvIsRulerLabelFormat allows.
    CString labelFormat;
    double labelSize = 0.0;
    CObjArray<SRulerLabel> labels;
    int32_t lineCount = 0;
    CUIParam* lineCountParam = nullptr;
    CUIParam* scaleParam = nullptr;
    CArray<SRulerStep> steps;
    double stepThreshold = 0.0;
    double power = 1.0;
    CTarget<CValueList*> titles;
    double minimum = 0.0;
    double maximum = 1.0;
    double visibleLow = 0.0;
    double visibleHigh = 0.0;
    double windowScale = 1.0;
    double base = 0.0;
    /// Value of each label the stepped mode added, in the order of addition.
    CArray<double> labelValues;
    double length = 0.0;
    /// Bit L set: the hairlines of level L (below 32) are strictly ordered, as update left them.
    uint32_t orderedLevels = 0;

private:
    enum : uint8_t
    {
        kPassFormatUnchecked = 0,
        kPassFormatValid = 1,
        kPassFormatInvalid = 2,
    };
    /// The narrowed label format and its check, for the labels of one update.
    CString passFormat;
    uint8_t passFormatState = kPassFormatUnchecked;

    void generate(uint8_t isVertical);
    CString textFor(CValueList* list, double value);
    void addHairline(int32_t level, double position, uint8_t fine);
    bool addLabel(double position, CString&& text);
    void addEndLabels(CValueList* list);
    void addSteps(CValueList* list, bool labelPass, bool finePass, uint8_t isVertical,
                  const SRulerStep& entry);
    void addLinearLabels(CValueList* list);
    void addLineCountLabels();
    void removeDuplicateLabels(int32_t fixed);
};

/// The text of a value: an item of list (by the value's place in min..max) when a list is given, else
/// the value printed with format, "-0" shown as "0", and with kiloSuffix values above 999.9 in
/// thousands with "k". A format that qrvIsRulerLabelFormat rejects prints nothing.
CString formatRulerValue(bool kiloSuffix, const CString& format, CValueList* list, double value, double min,
                         double max);
/// formatRulerValue without a list, for a narrowed format that qrvIsRulerLabelFormat accepts.
CString formatCheckedRulerValue(bool kiloSuffix, const CString& narrowFormat, double value);
/// Writes what snprintf with "%.0f" writes for value; -1 (nothing written) for a value it leaves
/// to snprintf (not finite, 1e15 or more in magnitude) or a buffer under 18 bytes.
int qrvFormatWholeNumber(char* buffer, size_t size, double value);
/// True when format holds exactly one floating-point conversion (flags, width and precision allowed)
/// and no other conversion than "%%".
bool qrvIsRulerLabelFormat(const CString& format);
/// Appends a copy of a label; false (list unchanged) when out of memory.
bool qrvRulerLabelListAdd(CObjArray<SRulerLabel>& list, const SRulerLabel& label);
/// Makes target a copy of source; false (target unchanged) when out of memory.
bool qrvRulerLabelListAssign(CObjArray<SRulerLabel>& target, const CObjArray<SRulerLabel>& source);

} // namespace qrv
