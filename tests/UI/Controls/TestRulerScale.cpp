// The ruler's scale record: value to pixels, the choice of stepping, hairlines, label texts and the
// guards against steps and ranges that would never end or give no number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Core/CString.h"
#include "UI/CValueList.h"
#include "UI/Controls/SRulerScale.h"
#include "../ViewTestSupport.h"

namespace qrvtest
{
namespace
{

using namespace qrv;

// Fills the three absolute steps of one stepping entry and leaves its percent flags at their
// defaults, so the update reads "step" and not "fraction". The tests see the label step as the
// hairlines at level 2.
SRulerStep stepOf(double fine, double middle, double label)
{
    SRulerStep s;
    s.step[kRulerStepFine] = fine;
    s.step[kRulerStepMiddle] = middle;
    s.step[kRulerStepLabel] = label;
    return s;
}

// Sets the geometry, range, format and label size, and nothing else. A scale that is set up a
// second time keeps its steps, log, waveform, power and overlap settings, so a test that reuses
// one has to reset those itself.
void setUp(SRulerScale& scale, double start, double end, double min, double max, const char* format = "%.0f")
{
    scale.start = start;
    scale.end = end;
    scale.minimum = min;
    scale.maximum = max;
    scale.labelFormat = CString(format);
    scale.labelSize = 13.0;
    // 13 * 1.6 = 20.8 pixels is the width a middle step has to exceed at window scale 1. The
    // stepping test chooses its lengths just around this value.
    scale.stepThreshold = 13.0 * 1.6;
}

// Keeps the order in which the update added the labels, which is not their order on the screen:
// the fixed labels come first and the stepped ones follow. The expected lists therefore check the
// order of creation too.
std::vector<std::string> texts(const SRulerScale& scale)
{
    std::vector<std::string> out;
    for (const SRulerLabel* label : scale.labels)
        out.push_back(qrvStringToUtf8(label->text));
    return out;
}

// A level without hairlines may have no node at all, which reads as 0 here. Level 3 holds the
// fixed lines (maximum, minimum, zero) and level 2 those of the label step.
int32_t levelCount(const SRulerScale& scale, int32_t level)
{
    const auto* node = scale.hairlines.find(level);
    return node != nullptr ? node->value.count() : 0;
}

/// Every hairline and label position is a number.
void expectFinite(const SRulerScale& scale)
{
    // isfinite rejects infinities as well as NaN, so a division by an empty range shows up in
    // either form.
    for (const auto& node : scale.hairlines)
        for (const SRulerHairline& h : node.value)
            EXPECT_TRUE(std::isfinite(h.position)) << "level " << node.key;
    for (const SRulerLabel* label : scale.labels)
        EXPECT_TRUE(std::isfinite(label->position));
}

// On the plain vertical scale the position is the distance from the maximum as a share of the
// range, times the length: for -30 in -60..0 that is 30 / 60 * 199 = 99.5. A linear value outside
// the range is not clamped (-90 gives 298.5), while with power 2 the share below the minimum stops
// at 0 and gives 199. For -30 the power case computes 1 - 0.5 * 0.5 = 0.75 of the length.
TEST(RulerScale, ValueToPosFollowsTheCurveOnEveryKindOfScale)
{
    struct Case
    {
        const char* what;
        double start, end, min, max, power;
        // "absolute" adds the base offset of the scale. For 2000 in 20..20000 the log share is
        // log(100) / log(1000) = 2/3, so the relative result is 299 * 2/3 and the absolute one is
        // 10 more.
        bool log, waveform, invert, absolute;
        double value, expected;
    } cases[] = {
        // Vertical: the maximum at the top (start), offsets grow downwards.
        {"linear middle", 0, 199, -60, 0, 1, false, false, false, true, -30, 99.5},
        {"linear max", 0, 199, -60, 0, 1, false, false, false, true, 0, 0},
        {"linear below min", 0, 199, -60, 0, 1, false, false, false, true, -90, 298.5},
        {"linear inverted", 0, 199, -60, 0, 1, false, false, true, true, -15, 149.25},
        {"power 2", 0, 199, -60, 0, 2, false, false, false, true, -30, 199 * 0.75},
        {"power below min", 0, 199, -60, 0, 2, false, false, false, true, -90, 199},
        // Horizontal: start right of end; absolute adds the base (the end).
        {"log middle", 299, 0, 20, 20000, 1, true, false, false, true, std::sqrt(20.0 * 20000.0), 149.5},
        {"log relative", 309, 10, 20, 20000, 1, true, false, false, false, 2000, 299 * 2.0 / 3.0},
        {"log absolute", 309, 10, 20, 20000, 1, true, false, false, true, 2000, 10 + 299 * 2.0 / 3.0},
        {"linear horizontal", 299, 0, 0, 1, 1, false, false, false, true, 0.25, 74.75},
        // Waveform: the minimum in the middle.
        {"waveform min", 0, 200, 0, 1, 1, false, true, false, true, 0, 100},
        {"waveform half", 0, 200, 0, 1, 1, false, true, false, true, 0.5, 50},
        {"waveform inverted max", 0, 200, 0, 1, 1, false, true, true, true, 1, 100},
    };
    for (const Case& c : cases)
    {
        SRulerScale scale;
        setUp(scale, c.start, c.end, c.min, c.max);
        scale.power = c.power;
        scale.isLog = c.log;
        scale.isWaveform = c.waveform;
        // The log and power curves go through transcendental functions, so the comparison needs a
        // tolerance.
        EXPECT_NEAR(scale.valueToPos(c.invert, c.absolute, c.value), c.expected, 1e-9) << c.what;
    }
}

// Entries are tried in the order they were added, which is why the finest goes in first. The
// chosen entry is read off the count of label lines: a step of 3 cuts 60 into 20 parts, and the 19
// inner borders count because both ends belong to the fixed lines.
TEST(RulerScale, SteppingEntryIsTheFirstWhoseMiddleStepIsWideEnough)
{
    // "0.5/1/3 1/3/6 3/6/12" over -60..0: the label step shows in the number of level-2 hairlines
    // (step 3: 19, step 6: 9, step 12: 4).
    struct Case
    {
        double length, windowScale;
        int32_t level2;
    } cases[] = {
        {1259, 1.0, 19}, // 1 dB spans 20.98 px > 20.8
        {1240, 1.0, 9},  // 1 dB spans 20.67 px: the next entry
        {1259, 1.5, 9},  // 31.2 px needed: 3 dB spans 62.9
        {700, 1.5, 9},   // 3 dB spans 35 px > 31.2
        {700, 2.0, 4},   // 35 px < 41.6: the last entry
        {100, 1.0, 4},   // nothing qualifies: the last entry
    };
    for (const Case& c : cases)
    {
        SRulerScale scale;
        setUp(scale, 0, c.length, -60, 0);
        // The window scale multiplies the needed width: 20.8 * 1.5 = 31.2. setUp does not touch
        // it, so it is set here for each case.
        scale.windowScale = c.windowScale;
        scale.steps.add(stepOf(0.5, 1, 3));
        scale.steps.add(stepOf(1, 3, 6));
        scale.steps.add(stepOf(3, 6, 12));
        scale.update(1);
        EXPECT_EQ(levelCount(scale, 2), c.level2) << c.length << " @" << c.windowScale;
    }
}

// A fraction is taken of the whole range: 0.25 * 200 = 50 units, which is 100 pixels on a scale of
// 400.
TEST(RulerScale, PercentStepsAreFractionsOfTheRange)
{
    SRulerScale scale;
    setUp(scale, 0, 400, 0, 200);
    // The "step" values stay at their defaults. The percent flag of each part decides that
    // "fraction" is read instead.
    SRulerStep entry;
    for (int32_t part = 0; part < 3; ++part)
    {
        entry.isPercent[part] = 1;
        entry.fraction[part] = 0.25;
    }
    scale.steps.add(entry);
    scale.update(1);
    // Multiples of 50: 150, 100 and 50 between the fixed lines.
    EXPECT_EQ(texts(scale), (std::vector<std::string>{"200", "0", "150", "100", "50"}));
    // 200 and 0 are multiples of 50 as well, but they sit on the fixed lines and are not repeated
    // at level 2.
    EXPECT_EQ(levelCount(scale, 2), 3);
}

// Without any stepping entry the scale still shows its maximum, its minimum and, where the range
// crosses it, zero. They are added in that order, so zero has index 2.
TEST(RulerScale, FixedLinesZeroLineAndEmptyStepList)
{
    SRulerScale scale;
    setUp(scale, 0, 300, -20, 10);
    scale.update(1);
    EXPECT_EQ(texts(scale), (std::vector<std::string>{"10", "-20", "0"}));
    ASSERT_EQ(levelCount(scale, 3), 3);
    // Zero lies 10 of 30 units below the maximum: 10 / 30 * 300 = 100.
    EXPECT_DOUBLE_EQ(scale.hairlines.find(3)->value[2].position, 100.0);
    // With no steps, the fixed lines' level is the only node in the map.
    EXPECT_EQ(scale.hairlines.count(), 1);

    // A zero line within half a label of the maximum keeps its hairline but gets no label.
    setUp(scale, 0, 300, -20, 0.2);
    scale.update(1);
    // This "0" is the maximum of 0.2 as "%.0f" prints it. The real zero line lies 0.2 / 20.2 *
    // 300, about 3 pixels, below it, which is less than half a label (6.5).
    EXPECT_EQ(texts(scale), (std::vector<std::string>{"0", "-20"}));
    EXPECT_EQ(levelCount(scale, 3), 3);

    // -60..+6 dB on 100 pixels puts 0 nine pixels below 6: hidden with overlapping labels hidden
    // (a 13-pixel label), shown when overlaps are allowed (more than half a label away).
    for (const uint8_t hide : {uint8_t(1), uint8_t(0)})
    {
        setUp(scale, 0, 100, -60, 6);
        scale.labelSize = 13;
        scale.hideOverlapping = hide;
        scale.update(1);
        EXPECT_EQ(texts(scale), hide != 0 ? (std::vector<std::string>{"6", "-60"})
                                          : (std::vector<std::string>{"6", "-60", "0"}));
    }
}

// With the bare "%.0f", labels whose texts repeat are thinned out to one. "%.0f dB" prints whole
// numbers too but keeps its repeats and its "-0", so the suffix alone is enough to switch the rule
// off.
TEST(RulerScale, DuplicateTextsGoOnlyWithIntegerFormats)
{
    struct Case
    {
        const char* format;
        // Maximum and minimum come first, then the steps from the top down. Halves round to even,
        // which is why -1.5 and -2.5 meet at "-2" and -3.5 joins the minimum at "-4".
        std::vector<std::string> expected;
    } cases[] = {
        // -0.5 prints "-0" and shows "0" like the maximum; -1.5, -2 and -2.5 all print "-2" and the
        // one nearest -2 stays; -3.5 prints "-4" like the minimum.
        {"%.0f", {"0", "-4", "-1", "-2", "-3"}},
        {"%.0f dB", {"0 dB", "-4 dB", "-0 dB", "-1 dB", "-2 dB", "-2 dB", "-2 dB", "-3 dB", "-4 dB"}},
        {"%.1f", {"0.0", "-4.0", "-0.5", "-1.0", "-1.5", "-2.0", "-2.5", "-3.0", "-3.5"}},
    };
    for (const Case& c : cases)
    {
        SRulerScale scale;
        setUp(scale, 0, 400, -4, 0, c.format);
        // Seven inner values at a distance of 50 pixels, so the step is wide enough and crowding
        // does not drop any of them.
        scale.steps.add(stepOf(0.5, 0.5, 0.5));
        scale.update(1);
        EXPECT_EQ(texts(scale), c.expected) << c.format;
    }
    SRulerScale scale;
    setUp(scale, 0, 400, -4, 0, "%.0f");
    scale.steps.add(stepOf(0.5, 0.5, 0.5));
    scale.update(1);
    ASSERT_EQ(scale.labels.count(), 5);
    // Three candidates print "-2", at 150, 200 and 250. The label kept is the one whose value is
    // exactly -2, in the middle of the 400 pixels.
    EXPECT_DOUBLE_EQ(scale.labels[3]->position, 200.0);

    // "%.1f" keeps repeated texts.
    setUp(scale, 0, 400, -0.4, 0, "%.1f");
    // setUp keeps the steps. The old entry of 0.5 would span 500 pixels here, win as the first one
    // wide enough, and have no multiple inside a range of 0.4.
    scale.steps.clear();
    scale.steps.add(stepOf(0.05, 0.05, 0.05));
    scale.update(1);
    const std::vector<std::string> all = texts(scale);
    // A lower bound is enough: whether -0.05 and -0.15 round to "-0.1" depends on their binary
    // values, not on the scale.
    EXPECT_GE(std::count(all.begin(), all.end(), "-0.1"), 2);
}

// In waveform mode the range fills half the length and is reflected about the centre, so a
// position p has its twin at 400 - p. The minimum lies on the centre, is its own twin and is
// labelled once.
TEST(RulerScale, WaveformMirrorsStepHairlinesAndLabels)
{
    SRulerScale scale;
    setUp(scale, 0, 400, 0, 1, "%.1f");
    scale.isWaveform = 1;
    scale.steps.add(stepOf(0.5, 0.5, 0.5));
    scale.update(1);
    // Fixed: 1 at both ends, 0 in the middle; 0.5 at 100 and mirrored at 300.
    EXPECT_EQ(texts(scale), (std::vector<std::string>{"1.0", "1.0", "0.0", "0.5", "0.5"}));
    ASSERT_EQ(scale.labels.count(), 5);
    EXPECT_DOUBLE_EQ(scale.labels[1]->position, 400.0);
    EXPECT_DOUBLE_EQ(scale.labels[2]->position, 200.0);
    EXPECT_DOUBLE_EQ(scale.labels[3]->position, 100.0);
    EXPECT_DOUBLE_EQ(scale.labels[4]->position, 300.0);
    ASSERT_EQ(levelCount(scale, 2), 2);
    // The original line is stored before its mirror image, so index 1 is the reflected one at 400
    // - 100 = 300.
    EXPECT_DOUBLE_EQ(scale.hairlines.find(2)->value[1].position, 300.0);
}

// Log scales do not walk the step of 1 that is given here. The candidates are the multiples 1 to 9
// of each power of ten inside the range, plus the two ends.
TEST(RulerScale, LogarithmicCandidatesBetweenTwentyAndTwentyThousand)
{
    SRulerScale scale;
    setUp(scale, 0, 1000, 20, 20000);
    scale.isLog = 1;
    scale.steps.add(stepOf(1, 1, 1));
    scale.update(1);
    EXPECT_EQ(scale.hairlines.count(), 1) << "every hairline of a log scale is at level 1";
    std::set<long> found;
    // Turns positions back into values: the top is 20000 and each pixel goes down by the same
    // factor, so p = 0 gives 20 * 1000 = 20000 and p = 1000 gives 20. Rounding removes the error
    // of the log and back.
    for (const SRulerHairline& h : scale.hairlines.find(1)->value)
        found.insert(std::lround(20.0 * std::pow(1000.0, 1.0 - h.position / 1000.0)));
    // The ends are fixed lines. The loop adds 30 to 90, 100 to 900 and 1000 to 9000; 10 lies below
    // the range and 20 is already in as the minimum.
    std::set<long> expected{20, 20000};
    for (long decade : {1000L, 100L, 10L})
        for (long m = 1; m <= 9; ++m)
            if (m * decade >= 30) expected.insert(m * decade);
    expected.insert(10000);
    EXPECT_EQ(found, expected);
    // Log scales print thousands with "k".
    EXPECT_EQ(qrvStringToUtf8(scale.labels[0]->text), "20k");
}

TEST(RulerScale, FormatRulesAndFormatChecks)
{
    struct Case
    {
        bool kilo;
        const char* format;
        double value;
        const char* expected;
    } cases[] = {
        {false, "%.0f", -0.3, "0"},
        {false, "%.1f", -0.04, "-0.0"},
        {true, "%.0f", 2000, "2k"},
        {true, "%.0f", 999.9, "1000"},
        {true, "%.0f", 1000.0, "1k"},
        {false, "%.0f", 2000, "2000"},
        {false, "%.0f", 999.9, "1000"},
        {false, "%+06.1f dB", 3, "+003.0 dB"},
        {false, "100%% %g", 0.5, "100% 0.5"},
        // Formats that would read other arguments print nothing.
        {false, "%s", 1, ""},
        {false, "%d", 1, ""},
        {false, "%f %f", 1, ""},
        {false, "plain", 1, ""},
        {false, "%*f", 1, ""},
        {false, "%Lf", 1, ""},
        {false, "%n", 1, ""},
        {false, "%", 1, ""},
        {false, "", 1, ""},
    };
    // No value list is passed, so the format alone decides the text. The range 0..1 does not limit
    // the value, as 2000 shows.
    for (const Case& c : cases)
        EXPECT_EQ(qrvStringToUtf8(formatRulerValue(c.kilo, CString(c.format), nullptr, c.value, 0, 1)),
                  c.expected)
            << c.format << " " << c.value;

    // The same checks and output have to hold when the format string is stored widened.
    CString wide("%.2f");
    ASSERT_TRUE(qrvStringWiden(wide, wide.length()));
    EXPECT_EQ(formatRulerValue(false, wide, nullptr, 1.5, 0, 1), "1.50");
    EXPECT_TRUE(qrvIsRulerLabelFormat(wide));
    // The check has to read to the end: after a valid "%.0f" and a literal "%%" there is a second
    // conversion, "%x", which would fetch an argument nobody passes.
    EXPECT_FALSE(qrvIsRulerLabelFormat(CString("%.0f%%%x")));
}

TEST(RulerScale, WholeNumbersPrintAsSnprintfPrintsThem)
{
    // Ties go to even, values that round to zero keep their sign, and what is left to snprintf is
    // said so.
    const double values[] = {0.0,
                             -0.0,
                             0.4,
                             0.5,
                             1.5,
                             2.5,
                             -0.5,
                             -1.5,
                             -2.5,
                             -0.3,
                             6.0,
                             -60.0,
                             59.5,
                             -59.5,
                             999.49999,
                             1e-300,
                             -1e-300,
                             5e-324,
                             0.49999999999999994,
                             4503599627370495.5,
                             123456789012345.5,
                             999999999999999.9,
                             1e15,
                             -1e15,
                             1e300,
                             INFINITY,
                             -INFINITY,
                             NAN};
    // The list aims at rounding traps. Adding 0.5 to 0.49999999999999994 gives 1 in doubles, so a
    // simple add-and-truncate would print "1" instead of "0", and 999999999999999.9 passes the
    // limit as an input although it rounds up to 1e15.
    for (double v : values)
    {
        // 1e300 needs far more than 64 characters, but snprintf cuts it off, and values that large
        // leave through the -1 branch before the text is compared.
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.0f", v);
        char buffer[64];
        const int written = qrvFormatWholeNumber(buffer, sizeof buffer, v);
        // Written as a negation so that NaN, for which each comparison is false, takes this branch
        // together with the large values and infinities.
        if (!(std::fabs(v) < 1e15))
        {
            EXPECT_EQ(written, -1) << v;
            continue;
        }
        // An assertion, because the buffer has no defined content to compare if the call refused
        // the value.
        ASSERT_GE(written, 0) << expected;
        EXPECT_STREQ(buffer, expected);
        EXPECT_EQ(written, int(std::strlen(expected)));
        // Through the label formatting, with the "-0" rule.
        const std::string label = std::strcmp(expected, "-0") == 0 ? "0" : expected;
        EXPECT_EQ(qrvStringToUtf8(formatCheckedRulerValue(false, CString("%.0f"), v)), label);
    }
    char small[8];
    // The buffer size is checked against a fixed need and not against the value: 8 bytes are
    // refused although "1" with its terminator takes two.
    EXPECT_EQ(qrvFormatWholeNumber(small, sizeof small, 1.0), -1);
}

// Ranges or lengths that would divide by zero, or take the log of zero or less, still have to give
// finite positions. The label count shows how far each gets: none for 0..0, one for a scale
// without length, otherwise the two ends.
TEST(RulerScale, DegenerateRangesGiveNoNaN)
{
    struct Case
    {
        const char* what;
        double start, end, min, max;
        bool log;
        int32_t labels;
    } cases[] = {
        {"both zero", 0, 199, 0, 0, false, 0},
        {"zero length", 50, 50, -60, 0, false, 1},
        {"linear min = max", 0, 199, 5, 5, false, 2},
        {"log min = max", 0, 199, 100, 100, true, 2},
        {"log with minimum 0", 0, 199, 0, 100, true, 2},
        {"log with negative maximum", 199, 0, 10, -10, true, 2},
    };
    for (const Case& c : cases)
    {
        SRulerScale scale;
        setUp(scale, c.start, c.end, c.min, c.max);
        scale.isLog = c.log;
        scale.steps.add(stepOf(1, 1, 1));
        SRulerStep percent;
        percent.isPercent[0] = percent.isPercent[1] = percent.isPercent[2] = 1;
        // A fraction of an empty range is a step of 0, which must not start an endless walk
        // either.
        percent.fraction[0] = percent.fraction[1] = percent.fraction[2] = 0.5;
        scale.steps.add(percent);
        scale.update(1);
        EXPECT_EQ(scale.labels.count(), c.labels) << c.what;
        expectFinite(scale);
        // The ends are asked for directly as well, since valueToPos can be called without going
        // through the update's own checks.
        EXPECT_TRUE(std::isfinite(scale.valueToPos(false, true, c.max))) << c.what;
        EXPECT_TRUE(std::isfinite(scale.valueToPos(true, true, c.min))) << c.what;
    }
    SRulerScale one;
    setUp(one, 50, 50, -60, 0);
    one.update(1);
    ASSERT_EQ(one.labels.count(), 1);
    // With start equal to end there is one place to draw at. It gets the label of the maximum,
    // which is 0 here, and no hairline.
    EXPECT_EQ(one.labels[0]->position, 50.0);
    EXPECT_EQ(one.labels[0]->text, "0");
    EXPECT_TRUE(one.hairlines.empty());
}

// Two kinds of trouble are covered. Adding 1e-300 to -60 does not change it, so a walk would stand
// still, and 1e-3 over 2e12 units would take 2e15 steps, so a walk would end only at the cap.
TEST(RulerScale, StepsThatWouldNeverEndAddNothingOrStopAtTheCap)
{
    struct Case
    {
        const char* what;
        double min, max, step;
    } cases[] = {
        {"zero step", -60, 0, 0.0},
        {"negative step", -60, 0, -3.0},
        {"no number", -60, 0, NAN},
        {"infinite", -60, 0, INFINITY},
        {"below the spacing of doubles", -60, 0, 1e-300},
        {"tiny step over a huge range", -1e12, 1e12, 1e-3},
        {"reversed range, zero step", 0, -60, 0.0},
    };
    for (const Case& c : cases)
    {
        SRulerScale scale;
        setUp(scale, 0, 399, c.min, c.max);
        scale.steps.add(stepOf(c.step, c.step, c.step));
        scale.update(1);
        expectFinite(scale);
        // The negated comparison also catches NaN. The infinite step is greater than 0 and is held
        // just to the checks for finite positions and for the total.
        if (!(c.step > 0.0))
        {
            EXPECT_EQ(levelCount(scale, 2) + levelCount(scale, 1) + levelCount(scale, 0), 0) << c.what;
        }
        int32_t total = 0;
        for (const auto& node : scale.hairlines)
            total += node.value.count();
        // An upper bound with room to spare: the cap for each of the three step levels, doubled.
        // The fixed lines are in the total as well.
        EXPECT_LE(total, 3 * 2 * kRulerMaxStepCandidates) << c.what;
    }
}

// The maximum stays at the top even when it is the smaller number, so the walk from top to bottom
// meets -20 first, at 10 / 30 * 300 = 100 pixels.
TEST(RulerScale, ReversedRangeWalksTheOtherWay)
{
    SRulerScale scale;
    setUp(scale, 0, 300, 0, -30);
    scale.steps.add(stepOf(10, 10, 10));
    scale.update(1);
    // -30 at the top, 0 at the bottom: -20 and -10 between them.
    EXPECT_EQ(texts(scale), (std::vector<std::string>{"-30", "0", "-20", "-10"}));
    EXPECT_DOUBLE_EQ(scale.labels[2]->position, 100.0);
}

// With a line count set, no stepping entry is needed: the range is halved again and again until
// enough lines fall into the visible part. Lines of the last full pass are at level 1, and the
// midpoints that fill up the rest are at level 0.
TEST(RulerScale, LineCountModeRefinesUntilTheCountAndStopsWhenNothingIsVisible)
{
    SRulerScale scale;
    setUp(scale, 0, 400, 0, 1);
    scale.lineCount = 5;
    scale.visibleLow = 0;
    scale.visibleHigh = 400;
    scale.update(1);
    ASSERT_EQ(scale.labels.count(), 5);
    EXPECT_EQ(levelCount(scale, 1), 5);
    // Labels run from the minimum upwards in this mode. Index 1 is 0.25, which lies at 400 * 0.75
    // = 300.
    EXPECT_DOUBLE_EQ(scale.labels[1]->position, 300.0);

    // Only the upper half visible: 5 of the 9 lines, then 4 midpoints.
    scale.lineCount = 9;
    scale.visibleHigh = 200;
    scale.update(1);
    EXPECT_EQ(scale.labels.count(), 9);
    EXPECT_EQ(levelCount(scale, 1), 5);
    EXPECT_EQ(levelCount(scale, 0), 4);

    // Three quarters visible: 4 of 5 lines; the 3 visible midpoints would overflow and are dropped.
    scale.lineCount = 5;
    scale.visibleHigh = 300;
    scale.update(1);
    // The lines at 0, 100, 200 and 300 are visible. Adding the midpoints 50, 150 and 250 would
    // make 7 where 5 are wanted, so the pass is dropped as a whole and not cut short.
    EXPECT_EQ(scale.labels.count(), 4);

    // Nothing visible: the refinement ends after its last pass.
    scale.visibleLow = 1000;
    scale.visibleHigh = 2000;
    scale.update(1);
    EXPECT_EQ(scale.labels.count(), 0);
    scale.lineCount = 1 << 30;
    scale.visibleLow = 0;
    scale.visibleHigh = 400;
    scale.update(1);
    // A huge request is limited to the constant, so neither the time nor the number of labels
    // follows the number asked for.
    EXPECT_EQ(scale.labels.count(), kRulerMaxLineCount);
}

// Loads a small tree in which "owner" names a value list through its "titles" attribute, and links
// the scale's titles to that attribute. The scale then takes its label texts from the list.
class RulerScaleTitles : public ViewTreeTest
{
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        ASSERT_EQ(loadViews("<core:object name=\"owner\" titles=\"lists.vl\"/>"
                            "<core:object name=\"lists\"><ui:value-list-manual name=\"vl\"/></core:object>"),
                  "");
        list = view<CValueList>("lists.vl");
        ASSERT_NE(list, nullptr);
        // The link starts from the object that carries the attribute, so the tree has to be loaded
        // before this call.
        scale.titles.attach(root->findObject(CString("owner")), qrvEmptyString, qrvEmptyString, nullptr,
                            CString("titles"));
    }
    // Replaces the whole list, so an empty argument leaves a list that exists but has no items.
    void setItems(std::initializer_list<const char*> items)
    {
        CStringList values;
        for (const char* item : items)
            qrvStringListAdd(values, CString(item));
        ASSERT_EQ(list->setValues(values), nullptr);
    }

    CValueList* list = nullptr;
    SRulerScale scale;
};

// The value's place in the range, clamped to 0..1, picks the nearest item: place * (count - 1),
// with halves going up. For three items 0.24 gives 0.48 and "A", while 0.25 gives 0.5 and "B". An
// empty range and NaN fall back to the first item, and a reversed range counts from its own
// minimum, so 0.9 in 1..0 is place 0.1.
TEST_F(RulerScaleTitles, ValueListTextsFollowTheValuesPlace)
{
    setItems({"A", "B", "C"});
    struct Case
    {
        double value, min, max;
        const char* expected;
    } cases[] = {
        {0.4, 0, 1, "B"}, {0.24, 0, 1, "A"}, {0.25, 0, 1, "B"}, {5, 0, 1, "C"},
        {-5, 0, 1, "A"},  {3, 3, 3, "A"},    {NAN, 0, 1, "A"},  {0.9, 1, 0, "A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qrvStringToUtf8(formatRulerValue(false, CString("%.0f"), list, c.value, c.min, c.max)),
                  c.expected)
            << c.value;
    setItems({});
    // An empty list gives an empty text. The number is not printed in its place, even though the
    // format is valid.
    EXPECT_TRUE(formatRulerValue(false, CString("%.0f"), list, 0.5, 0, 1).isEmpty());
}

// Eight items on 70 pixels stand 70 / 7 = 10 apart. "7" at 60 would fit after "5" at 40, but it is
// within 13 pixels of "8" at 70 and gives way to it.
TEST_F(RulerScaleTitles, LinearLabelsSpreadTheItemsAndSkipCrowdedOnes)
{
    setUp(scale, 0, 70, 0, 1);
    scale.labelsLinear = 1;
    setItems({"1", "2", "3", "4", "5", "6", "7", "8"});
    scale.update(0);
    // 10 px apart for labels of 13 px: every other one fits, none within a label of the far end but
    // the last, which always shows.
    EXPECT_EQ(texts(scale), (std::vector<std::string>{"1", "3", "5", "8"}));
    EXPECT_TRUE(scale.hairlines.empty());
    EXPECT_EQ(scale.labelValues.count(), 0);

    scale.hideOverlapping = 0;
    scale.update(0);
    EXPECT_EQ(scale.labels.count(), 8);

    setItems({"Mono"});
    scale.update(0);
    ASSERT_EQ(scale.labels.count(), 1);
    EXPECT_EQ(scale.labels[0]->text, "Mono");
    // A single item goes to the middle, since spreading it would divide by count - 1 = 0.
    EXPECT_DOUBLE_EQ(scale.labels[0]->position, 35.0);

    // Stepped labels take their texts from the list too.
    scale.labelsLinear = 0;
    setItems({"low", "high"});
    scale.update(0);
    // In 0..1 the maximum is labelled first and maps to the last item, the minimum to the first.
    EXPECT_EQ(texts(scale), (std::vector<std::string>{"high", "low"}));
}

} // namespace
} // namespace qrvtest
