/*
 * Turns a value range and a span of coordinates into the hairlines, label texts and snap positions
 * of a ruler. offset() and valueToPos() share one mapping: norm() gives the linear or logarithmic
 * fraction, curve() bends it, and the result is scaled to the span. update() checks the label
 * format once, lets generate() rebuild hairlines and labels from nothing, then records which
 * hairline levels are sorted, so that snapToHairline() can search those by halving. While steps
 * are placed, labelValues runs parallel to labels, which removeDuplicateLabels() relies on.
 */
#include "UI/Controls/SRulerScale.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "Core/MathHelpers.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace qrv
{

namespace
{

bool isFloatConversion(char c) noexcept
{
    switch (c)
    {
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- Formatting ---------------------------------------------------------------------------------

bool qrvIsRulerLabelFormat(const CString& format)
{
    // The format later goes to snprintf with a single double, so it must hold exactly one
    // floating-point conversion. "%5.1f dB" and "%.0f%%" pass; "%d", "%s", "%*f", "%lf", a plain
    // text and a lone "%" at the end fail.
    const CString narrow = qrvStringNarrowCopy(format);
    const char* s = narrow.data8();
    const int32_t n = narrow.length();
    int32_t conversions = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        if (s[i] != '%') continue;
        ++i;
        if (i < n && s[i] == '%') continue;
        while (i < n && (s[i] == '-' || s[i] == '+' || s[i] == ' ' || s[i] == '#' || s[i] == '0'))
            ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i < n && s[i] == '.')
        {
            ++i;
            while (i < n && s[i] >= '0' && s[i] <= '9')
                ++i;
        }
        if (i >= n || !isFloatConversion(s[i])) return false;
        ++conversions;
    }
    return conversions == 1;
}

CString formatRulerValue(bool kiloSuffix, const CString& format, CValueList* list, double value, double min,
                         double max)
{
    if (list != nullptr)
    {
        const double range = max - min;
        double t = range == 0.0 ? 0.0 : (value - min) / range;
        if (!(t >= 0.0)) t = 0.0; // NaN included
        if (t > 1.0) t = 1.0;
        // With three titles, 5 in a range of 0 to 10 gives t = 0.5 and index 1, the middle title.
        // An empty list gives -1 * t, which is negative or, for t = 0, a zero that the second half
        // of the next test catches.
        const double i = roundHalfAway(double(list->count() - 1) * t);
        if (i < 0.0 || i >= double(list->count())) return CString();
        return list->title(int32_t(i));
    }
    // A format held in 32-bit characters is narrowed, each character keeping its low byte.
    const CString narrow = qrvStringNarrowCopy(format);
    if (!qrvIsRulerLabelFormat(narrow)) return CString();
    return formatCheckedRulerValue(kiloSuffix, narrow, value);
}

int qrvFormatWholeNumber(char* buffer, size_t size, double value)
{
    // Below 1e15 every double has an exact integer part in 64 bits; nearbyint rounds as printf
    // does, in the current rounding mode (ties to even by default), and keeps the sign of a value
    // that rounds to zero ("-0").
    if (!(std::fabs(value) < 1e15) || size < 18) return -1;
    const double whole = std::nearbyint(value);
    uint64_t n = uint64_t(std::fabs(whole));
    char digits[20];
    int count = 0;
    do
    {
        digits[count++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    int written = 0;
    if (std::signbit(whole)) buffer[written++] = '-';
    while (count > 0)
        buffer[written++] = digits[--count];
    buffer[written] = 0;
    return written;
}

CString formatCheckedRulerValue(bool kiloSuffix, const CString& narrowFormat, double value)
{
    bool suffix = false;
    // The limit lies just under 1000 so that 999.95 with "%.0f" reads "1k" and not "1000"; 2500
    // with "%.1f" reads "2.5k".
    if (kiloSuffix && value > 999.9)
    {
        value *= 0.001;
        suffix = true;
    }
    char buffer[64];
    int written = narrowFormat == "%.0f" ? qrvFormatWholeNumber(buffer, sizeof buffer, value) : -1;
    if (written < 0)
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        written = std::snprintf(buffer, sizeof buffer, narrowFormat.data8(), value);
#pragma GCC diagnostic pop
    }
    if (written < 0) return CString();
    // A small negative value such as -0.3 rounds to "-0" with "%.0f" and is shown as a plain zero.
    if (buffer[0] == '-' && buffer[1] == '0' && buffer[2] == 0) return CString("0");
    CString text(buffer);
    if (suffix) qrvStringAppendChar(text, 'k');
    return text;
}

bool qrvRulerLabelListAdd(CObjArray<SRulerLabel>& list, const SRulerLabel& label)
{
    SRulerLabel* copy = list.addNew();
    if (copy == nullptr) return false;
    copy->position = label.position;
    qrvStringAssign(copy->text, label.text);
    return true;
}

bool qrvRulerLabelListAssign(CObjArray<SRulerLabel>& target, const CObjArray<SRulerLabel>& source)
{
    if (&target == &source) return true;
    // The copy is built aside and moved in at the end, so a failed allocation leaves the target as
    // it was.
    CObjArray<SRulerLabel> copy;
    for (const SRulerLabel* label : source)
        if (!qrvRulerLabelListAdd(copy, *label)) return false;
    target = std::move(copy);
    return true;
}

// ---- Mapping ------------------------------------------------------------------------------------

double SRulerScale::norm(double value) const
{
    if (isLog != 0)
    {
        // From 10 to 1000 the value 100 gives ln 10 / ln 100 = 0.5. Neither scale clamps: a value
        // outside the range gives a fraction below 0 or above 1.
        if (!(minimum > 0.0 && maximum > 0.0)) return 0.0;
        const double span = std::log(maximum / minimum);
        // minimum = maximum is a zero range, as on a linear scale.
        if (span == 0.0) return 0.0;
        return std::log(value / minimum) / span;
    }
    const double range = maximum - minimum;
    if (range == 0.0) return 0.0;
    return (value - minimum) / range;
}

namespace
{

double curve(double n, double power) noexcept
{
    // A power within rounding of 1 returns n untouched, so values below the range keep their
    // negative fraction. With another power a negative n becomes 0, because pow() of a negative
    // base and a fractional exponent is NaN.
    if (std::fabs(power - 1.0) > std::fabs(power) * DBL_EPSILON + DBL_EPSILON)
        return n >= 0.0 ? std::pow(n, power) : 0.0;
    return n;
}

} // namespace

// Without a waveform this is the distance from the lower coordinate of the span, and the maximum
// always lies at start. For a range of 0 to 10 and power 1, start 0 and end 200 put the value 10
// at 0; start 200 and end 0 put it at 200. Adding base gives the position.
double SRulerScale::offset(double value) const
{
    const double len = (end - start) * (isWaveform != 0 ? 0.5 : 1.0);
    const double k = curve(norm(value), power);
    return start < end ? len * (1.0 - k) : -len * k;
}

double SRulerScale::valueToPos(bool invert, bool absolute, double value) const
{
    const double len = (end - start) * (isWaveform != 0 ? 0.5 : 1.0);
    double k = curve(norm(value), power);
    if (invert) k = 1.0 - k;
    double o = start < end ? len * (1.0 - k) : -len * k;
    // With start 200 and end 0, len is -200 and start + len = 0 is the lower end from which o
    // counts. With start below end the min() term is 0 and o counts from start.
    if (absolute) o += start + std::min(0.0, len);
    return o;
}

// ---- Texts --------------------------------------------------------------------------------------

CString SRulerScale::textFor(CValueList* list, double value)
{
    if (list != nullptr) return formatRulerValue(isLog != 0, labelFormat, list, value, minimum, maximum);
    // The parameter converts from the normalized scale, so the value passes through norm() first.
    // A title list takes precedence and never gets here.
    if (scaleParam != nullptr) value = scaleParam->toDisplayValue(0, norm(value));
    // A layout pass checks the format once for all its labels.
    if (passFormatState == kPassFormatValid) return formatCheckedRulerValue(isLog != 0, passFormat, value);
    if (passFormatState == kPassFormatInvalid) return CString();
    return formatRulerValue(isLog != 0, labelFormat, nullptr, value, 0.0, 1.0);
}

CString SRulerScale::labelText(double value)
{
    return textFor(titles.find(), value);
}

// ---- Snapping -----------------------------------------------------------------------------------

namespace
{

bool isStrictlyOrdered(const SRulerHairlineList& list)
{
    // The two ends decide the direction; equal neighbours and NaN fail the test. Lists can be
    // unordered: with ends at 0 and 200 and zero at 100, addEndLabels() fills its level as 0, 200,
    // 100.
    const int32_t n = list.count();
    if (n < 2) return true;
    const bool ascending = list[0].position < list[n - 1].position;
    for (int32_t i = 1; i < n; ++i)
        if (ascending ? !(list[i - 1].position < list[i].position)
                      : !(list[i - 1].position > list[i].position))
            return false;
    return true;
}

/// The first entry of a strictly ordered list that lies nearest to a position.
int32_t nearestInOrderedList(const SRulerHairlineList& list, double position)
{
    const int32_t n = list.count();
    if (n == 0) return -1;
    const bool ascending = list[0].position < list[n - 1].position;
    // First index whose entry lies at or beyond the position in list order.
    int32_t low = 0;
    int32_t high = n;
    while (low < high)
    {
        const int32_t mid = (low + high) / 2;
        const bool before = ascending ? list[mid].position < position : list[mid].position > position;
        if (before)
            low = mid + 1;
        else
            high = mid;
    }
    // For 10, 20, 30 and the position 24, low ends at 2, and the distances 4 and 6 choose index 1.
    // With low at 0 or n there is a neighbour on one side only.
    if (low == 0) return 0;
    if (low == n) return n - 1;
    // On a tie the earlier entry wins, as in a walk in list order.
    const double previous = std::fabs(list[low - 1].position - position);
    const double next = std::fabs(list[low].position - position);
    return next < previous ? low : low - 1;
}

} // namespace

double SRulerScale::snapToHairline(double position) const
{
    double snapped = position;
    double best = 999999.0;
    for (auto node = hairlines.begin(); node != hairlines.end() && best > 0.0; ++node)
    {
        const SRulerHairlineList& list = node->value;
        // Shifting by a key outside 0 to 31 is undefined, so such levels take the full scan below,
        // as unordered ones do.
        const bool ordered = node->key >= 0 && node->key < 32 && (orderedLevels >> node->key & 1u) != 0;
        const int32_t nearest = ordered ? nearestInOrderedList(list, position) : -1;
        if (nearest >= 0)
        {
            const double distance = std::fabs(list[nearest].position - position);
            // The strict comparison lets the level met first win a tie. With no hairline at all
            // the position comes back unchanged.
            if (distance < best)
            {
                best = distance;
                snapped = list[nearest].position;
            }
            continue;
        }
        for (const SRulerHairline& h : list)
        {
            const double distance = std::fabs(h.position - position);
            if (distance < best)
            {
                best = distance;
                snapped = h.position;
                // Nothing can be strictly nearer than an exact hit.
                if (best == 0.0) break;
            }
        }
    }
    return snapped;
}

// ---- Generation ---------------------------------------------------------------------------------

void SRulerScale::addHairline(int32_t level, double position, uint8_t fine)
{
    // A position that is no number (an absurd range) is dropped before it can reach pixel rounding.
    if (!std::isfinite(position)) return;
    if (SRulerHairlineList* list = qrvIntMapGet(hairlines, level)) list->add(SRulerHairline{position, fine});
}

// False means that nothing was added. addEndLabels() and addSteps() then leave labelValues alone
// too; otherwise the indexes of the two lists would drift apart.
bool SRulerScale::addLabel(double position, CString&& text)
{
    if (!std::isfinite(position)) return false;
    SRulerLabel* label = labels.addNew();
    if (label == nullptr) return false;
    label->position = position;
    label->text = std::move(text);
    return true;
}

void SRulerScale::update(uint8_t isVertical)
{
    passFormat = qrvStringNarrowCopy(labelFormat);
    passFormatState = qrvIsRulerLabelFormat(passFormat) ? kPassFormatValid : kPassFormatInvalid;
    generate(isVertical);
    // Texts asked for after the pass check labelFormat anew, so a format changed in the meantime
    // takes effect.
    passFormatState = kPassFormatUnchecked;
    orderedLevels = 0;
    for (const auto& node : hairlines)
        if (node.key >= 0 && node.key < 32 && isStrictlyOrdered(node.value)) orderedLevels |= 1u << node.key;
}

void SRulerScale::generate(uint8_t isVertical)
{
    hairlines.clear();
    labels.clear();
    labelValues.clear();
    length = end - start;
    // The lower coordinate of the span, to which the results of offset() are added. It must be
    // taken before a waveform halves length.
    base = length > 0.0 ? start : end;
    if (isWaveform != 0) length *= 0.5;

    if (minimum == 0.0 && maximum == 0.0) return;
    CValueList* list = titles.find();
    if (length == 0.0)
    {
        addLabel(start, textFor(list, maximum));
        return;
    }
    // The order of these tests is a precedence: a line count overrides labelsLinear, and both
    // leave the steps unused.
    if (lineCount >= 2)
    {
        addLineCountLabels();
        return;
    }
    if (labelsLinear != 0)
    {
        addLinearLabels(list);
        return;
    }
    addEndLabels(list);
    if (steps.empty()) return;

    const double range = maximum - minimum;
    // Percentage steps follow the range, so they are worked out again on every pass: a fraction of
    // 0.1 on a range of 50 gives a step of 5.
    for (SRulerStep& entry : steps)
        for (int32_t part = 0; part < 3; ++part)
            if (entry.isPercent[part] != 0) entry.step[part] = entry.fraction[part] * range;

    const SRulerStep* chosen = &steps[steps.count() - 1];
    const double offMax = offset(maximum);
    // Takes the first entry whose middle step is wide enough next to the maximum, else the last
    // one. On 0 to 100 over a length of 200 with power 1, steps of 1, 5 and 10 are 2, 10 and 20
    // wide; a limit of 8 picks 5.
    for (const SRulerStep& entry : steps)
        if (std::fabs(offMax - offset(maximum - entry.step[kRulerStepMiddle])) > windowScale * stepThreshold)
        {
            chosen = &entry;
            break;
        }

    const int32_t fixed = labels.count();
    const SRulerStep entry = *chosen;
    // The label pass comes first because the middle and fine passes test their lines against its
    // level 2 lines, and the middle pass also tests its labels against the ones already placed.
    addSteps(list, true, false, isVertical, entry);
    addSteps(list, false, false, isVertical, entry);
    addSteps(list, false, true, isVertical, entry);

    const CString format = qrvStringNarrowCopy(labelFormat);
    const int32_t fl = format.length();
    // Without decimals several steps can share a text: 2.5, 2 and 1.5 all print "2" with "%.0f".
    // The search starts at fl - 3, so ".0f" counts only at the very end of the format.
    const bool integerFormat = qrvStringFind(format, CString(".")) < 0 ||
                               (fl >= 3 && qrvStringFind(format, CString(".0f"), fl - 3) == fl - 3);
    if (integerFormat) removeDuplicateLabels(fixed);

    if (isWaveform != 0)
    {
        // Mirroring comes after the removal of duplicates, which would otherwise drop each
        // mirrored label for its equal text. The count is taken beforehand because the loop
        // extends the list. With start 0 and end 200 a label at 30 gets a twin at 170.
        const int32_t n = labels.count();
        for (int32_t i = fixed; i < n; ++i)
        {
            const SRulerLabel* label = labels[i];
            addLabel(end - label->position + start, CString(label->text));
        }
    }
}

void SRulerScale::addEndLabels(CValueList* list)
{
    const int32_t level = isLog != 0 ? 1 : 3;
    auto fixedLine = [&](double position, double value)
    {
        addHairline(level, position, 0);
        if (addLabel(position, textFor(list, value))) labelValues.add(value);
    };
    fixedLine(start, maximum);
    // A waveform has its maximum at both ends and its minimum in the middle, since length is only
    // half the span there.
    if (isWaveform != 0) fixedLine(end, maximum);
    fixedLine(start + length, minimum);

    if (isLog != 0 || std::min(minimum, maximum) > 0.0 || std::max(minimum, maximum) < 0.0) return;
    const double o0 = offset(0.0);
    const double p0 = base + o0;
    addHairline(level, p0, 0);
    if (isWaveform != 0) addHairline(level, end - p0 + start, 0);
    // Half a label apart the zero label's text still covers the end label's; when overlapping
    // labels are to be hidden it needs a whole label of room, as every other label does.
    const double room = labelSize * (hideOverlapping != 0 ? 1.0 : 0.5) * windowScale;
    // When zero is itself an end of the range, one distance is 0 and the end's own label is not
    // repeated.
    if (std::fabs(o0 - offset(maximum)) > room && std::fabs(o0 - offset(minimum)) > room)
    {
        if (addLabel(p0, textFor(list, 0.0))) labelValues.add(0.0);
    }
}

void SRulerScale::addSteps(CValueList* list, bool labelPass, bool finePass, uint8_t isVertical,
                           const SRulerStep& entry)
{
    const int32_t part = labelPass ? kRulerStepLabel : finePass ? kRulerStepFine : kRulerStepMiddle;
    double step = entry.step[part];
    // "abc", "0%" and a percentage of a zero range give 0; a step that is no positive number would
    // walk for ever.
    if (!std::isfinite(step) || !(step > 0.0)) return;
    const bool reversed = maximum < minimum;
    if (reversed) step = -step;

    const int32_t level = isLog != 0 ? 1 : labelPass ? 2 : finePass ? 0 : 1;
    const double offMax = offset(maximum);
    const double offMin = offset(minimum);
    const bool hasZero = std::min(minimum, maximum) <= 0.0 && 0.0 <= std::max(minimum, maximum);
    const double offZero = hasZero ? offset(0.0) : -1e20;
    const double d = windowScale * labelSize;
    double lastLine = 2.0 * length;
    double lastLabel = 2.0 * length;
    const SRulerHairlineList* level2 = nullptr;
    if (!labelPass && hideOverlapping != 0)
        if (const auto* node = hairlines.find(2)) level2 = &node->value;
    // A tall ruler has hundreds of candidates: on an ordered list only the entries around p - 1 can
    // lie within 2 of it.
    const bool level2Ordered = level2 != nullptr && isStrictlyOrdered(*level2);
    auto nearLevel2 = [&](double p)
    {
        // The zone is shifted by one: a level 2 line at 50 blocks positions above 49 and below 53.
        auto near = [&](const SRulerHairline& h) { return std::fabs(h.position + 1.0 - p) < 2.0; };
        if (!level2Ordered)
        {
            for (const SRulerHairline& h : *level2)
                if (near(h)) return true;
            return false;
        }
        const int32_t n = level2->count();
        const int32_t i = nearestInOrderedList(*level2, p - 1.0);
        if (i < 0) return false;
        for (int32_t j = std::max(0, i - 1); j <= std::min(n - 1, i + 1); ++j)
            if (near((*level2)[j])) return true;
        return false;
    };

    auto place = [&](double v)
    {
        const double o = offset(v);
        const double p = base + o;
        if (!std::isfinite(p)) return;
        // Lines keep more than 2 from the previous line of this pass and more than 3 from the
        // lines at zero and both ends, so the fixed lines have priority.
        bool line = std::fabs(lastLine - o) > 2.0 && std::fabs(offZero - o) > 3.0 &&
                    std::fabs(offMin - o) > 3.0 && std::fabs(offMax - o) > 3.0;
        if (line && level2 != nullptr && nearLevel2(p)) line = false;
        if (line && isVertical != 0 && p > start + length) line = false;
        if (line)
        {
            addHairline(level, p, finePass ? 1 : 0);
            if (isWaveform != 0) addHairline(level, end - p + start, finePass ? 1 : 0);
            lastLine = o;
        }
        if (finePass) return;
        // A label needs more than d to the previous one of its pass and to zero and both ends.
        // Labels of other passes count only when overlapping ones are to be hidden.
        if (!(std::fabs(lastLabel - o) > d && std::fabs(offMin - o) > d && std::fabs(offMax - o) > d &&
              std::fabs(offZero - o) > d))
            return;
        const bool inside = reversed ? (v >= maximum && v <= minimum) : (v >= minimum && v <= maximum);
        if (!inside) return;
        if (!labelPass && hideOverlapping != 0)
            for (const SRulerLabel* label : labels)
                if (std::fabs(label->position - p) < d) return;
        if (addLabel(p, textFor(list, v))) labelValues.add(v);
        lastLabel = o;
    };

    // A logarithmic ruler walks a fixed series of round values; its step only decides whether the
    // pass runs at all.
    if (isLog != 0)
    {
        const double lo = std::min(minimum, maximum);
        const double hi = std::max(minimum, maximum);
        bool previousAbove = false;
        bool crossed = false;
        auto candidate = [&](double v)
        {
            // The flags are updated before the range filter, because the candidate that reveals
            // the crossing lies above the maximum and is filtered out. With a maximum of 22000,
            // 30000 is above and 20000 is the first below; within d of the maximum it gets neither
            // line nor label.
            const bool above = v > maximum;
            const bool firstBelow = !crossed && previousAbove && v < maximum;
            if (firstBelow) crossed = true;
            previousAbove = above;
            if (v < lo || v > hi || nearlyEqual(v, minimum) || nearlyEqual(v, maximum)) return;
            if (firstBelow && std::fabs(offMax - offset(v)) <= d) return;
            place(v);
        };
        // Runs downwards from 1000000 to 10000 in steps of 10000; the loops below continue with
        // 9000 to 1000, 900 to 100, 90 to 10 and 9 to 2.
        for (int32_t m = 100; m >= 1; --m)
            candidate(m * 1e4);
        for (double scale : {1e3, 1e2, 1e1})
            for (int32_t m = 9; m >= 1; --m)
                candidate(m * scale);
        for (int32_t m = 9; m >= 2; --m)
            candidate(double(m));
        return;
    }

    // The walk visits multiples of the step, not distances from the maximum. For 0 to 10 and a
    // step of 3, first is 4: 12 is skipped as beyond the maximum, 9, 6 and 3 are placed, and 0
    // ends the walk.
    const double first = roundHalfAway(maximum / step) + 1.0;
    if (!std::isfinite(first)) return;
    for (int32_t i = 0; i < kRulerMaxStepCandidates; ++i)
    {
        // Multiplying afresh, instead of subtracting the step each time, keeps rounding errors
        // from adding up. On a reversed range the step is negative and the values rise.
        const double v = (first - double(i)) * step;
        const bool atOrPastMin = nearlyEqual(v, minimum) || (reversed ? v > minimum : v < minimum);
        if (atOrPastMin) return;
        const bool beyondMax = reversed ? v < maximum : v > maximum;
        // The maximum and zero are skipped because addEndLabels() has already dealt with them.
        if (beyondMax || nearlyEqual(v, maximum) || v == 0.0) continue;
        place(v);
    }
}

void SRulerScale::addLinearLabels(CValueList* list)
{
    if (list == nullptr) return;
    const int32_t n = list->count();
    if (n == 0) return;
    if (n == 1)
    {
        addLabel(start + length * 0.5, textFor(list, minimum));
        return;
    }
    const double d = windowScale * labelSize;
    for (int32_t i = 0; i < n; ++i)
    {
        const double f = double(i) / double(n - 1);
        const double o = length * f;
        const double p = start + o;
        const double v = minimum + (maximum - minimum) * f;
        // The first and last titles always stay. Five titles over a length of 200 lie 50 apart;
        // with d = 60 those at 50 and 150 go, leaving 0, 100 and 200.
        if (hideOverlapping != 0 && i != 0 && i != n - 1 && labels.count() > 0)
        {
            const double q = labels[labels.count() - 1]->position;
            if (std::fabs(q - p) < d || std::fabs(o) < d || std::fabs(length - o) < d) continue;
        }
        addLabel(p, textFor(list, v));
    }
}

void SRulerScale::addLineCountLabels()
{
    CParamBridge* bridge = lineCountParam != nullptr ? lineCountParam->bridge() : nullptr;
    const int32_t valueIndex = bridge != nullptr && lineCountParam->getElementSize() == 2 ? 1 : 0;
    const int32_t count = std::min(lineCount, kRulerMaxLineCount);
    bool first = true;
    double from = 0.0;
    // Five lines give a step of 0.25 and the fractions 0, 0.25, 0.5, 0.75 and 1. When the visible
    // part shows fewer than five, later passes fill in the midpoints.
    double step = 1.0 / double(count - 1);
    CObjArray<SRulerLabel> local;
    for (int32_t pass = 0; pass < kRulerMaxLineCountPasses; ++pass)
    {
        local.clear();
        int32_t walked = 0;
        // The bound just over 1 still admits the last fraction when the repeated addition has
        // rounded it slightly upwards.
        for (double f = from; f < 1.0001 && walked < kRulerMaxStepCandidates; f += step, ++walked)
        {
            const double p = start + (1.0 - f) * length;
            if (!(visibleLow - 0.1 <= p && p <= visibleHigh + 0.1)) continue;
            SRulerLabel* label = local.addNew();
            if (label == nullptr) return;
            label->position = p;
            if (bridge != nullptr) label->text = bridge->formatNormValue(valueIndex, 0, f);
            // A pass counts as a whole or not at all: if it would exceed the wanted number, its
            // local labels are dropped and the ruler stays evenly spaced.
            if (labels.count() + local.count() > count) return;
        }
        for (SRulerLabel* label : local)
        {
            addHairline(first ? 1 : 0, label->position, 0);
            qrvRulerLabelListAdd(labels, *label);
        }
        if (labels.count() >= count) return;
        // After a step of 0.25 the second pass starts at 0.125 and keeps the step; the third
        // starts at 0.0625 with a step of 0.125. Each thus hits the midpoints left so far.
        from = (first ? step : from) * 0.5;
        step = first ? step : step * 0.5;
        first = false;
    }
}

void SRulerScale::removeDuplicateLabels(int32_t fixed)
{
    const int32_t n = labels.count();
    if (fixed >= n) return;
    // Labels of equal text form a group led by its first label; a group led by one of the first
    // fixed labels, and every label but one per group, goes. Sorting by text finds the groups
    // without comparing every pair.
    CArray<int32_t> order;
    CArray<int32_t> leader;
    CArray<int32_t> next;
    CArray<uint8_t> keep;
    CArray<SRulerLabel*> kept;
    // All arrays get their size before labels is touched, so a failed allocation leaves the ruler
    // with its duplicates but intact.
    if (!order.setCount(n) || !leader.setCount(n) || !next.setCount(n) || !keep.setCount(n) ||
        !kept.storage().resize(n))
        return;
    for (int32_t i = 0; i < n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [this](int32_t a, int32_t b)
                     { return qrvStringCompare(labels[a]->text, labels[b]->text) < 0; });
    for (int32_t k = 0; k < n;)
    {
        int32_t end = k + 1;
        while (end < n && labels[order[end]]->text == labels[order[k]]->text)
            ++end;
        // Stable: the run lists its labels in index order, the first being the leader.
        for (int32_t m = k; m < end; ++m)
        {
            leader[order[m]] = order[k];
            next[order[m]] = m + 1 < end ? order[m + 1] : -1;
        }
        k = end;
    }
    for (int32_t i = 0; i < fixed; ++i)
        kept.add(labels[i]);
    for (int32_t i = fixed; i < n; ++i)
    {
        const CString& text = labels[i]->text;
        // A group led by a fixed label has no leader in this loop, so all its later members go.
        // Labels with an empty text go too.
        if (leader[i] != i || text.isEmpty()) continue;
        bool ok = false;
        double x = qrvStringToDouble(text, &ok);
        if (!ok) x = -999.0;
        // The first of the group whose value lies nearest to the text's number, else label i.
        int32_t best = i;
        double bestDistance = 999.0;
        // For 2.5, 2 and 1.5, all printed as "2", x is 2 and the distances are 0.5, 0 and 0.5, so
        // the label standing exactly at 2 stays.
        for (int32_t j = i; j >= 0; j = next[j])
            if (j < labelValues.count() && std::fabs(labelValues[j] - x) < bestDistance)
            {
                bestDistance = std::fabs(labelValues[j] - x);
                best = j;
            }
        keep[best] = 1;
        kept.add(labels[best]);
    }
    // The dropped labels are deleted while the old list still holds their pointers; the kept ones
    // pass to the new list. From here on labelValues no longer matches labels by index.
    for (int32_t i = fixed; i < n; ++i)
        if (keep[i] == 0) qrvDelete(labels[i]);
    labels.entries() = std::move(kept);
}

} // namespace qrv
