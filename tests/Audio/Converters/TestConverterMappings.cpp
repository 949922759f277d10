// Normalized, plain and display values: the worked cases, the inverse property of every mapping
// across its range, and finite results for the inputs the logarithms cannot take.
#include <cfloat>
#include <cmath>

#include "ConverterTestSupport.h"

using namespace qrvtest;

namespace
{

struct LogCase
{
    const char* power;
    const char* threshold;
    double min;
    double max;
    double normalized;
    double value;
};

const LogCase kLogCases[] = {
    {"1.0", "-1.0", 20, 20000, 0.5, 632.455532033676},
    {"1.0", "-1.0", 20, 20000, 0.0, 20.0},
    {"1.0", "-1.0", 20, 20000, 1.0, 20000.0},
    {"1.0", "0", 20000, 20, 0.5, 632.455532033676},
    // The power shapes the normalized axis: n^(1/p).
    {"2.0", "-1.0", 20, 20000, 0.25, 632.455532033676},
    {"0.5", "-1.0", 20, 20000, 0.5, 112.468265038069},
    // With a threshold the plain value 1 sits at normalized t.
    {"1.0", "0.5", 0.25, 4, 0.25, 0.5},
    {"1.0", "0.5", 0.25, 4, 0.5, 1.0},
    {"1.0", "0.5", 0.25, 4, 0.75, 2.0},
    {"1.0", "0.5", 0.25, 4, 0.0, 0.25},
    {"1.0", "0.5", 0.25, 4, 1.0, 4.0},
    // Only the lower segment takes the power.
    {"2.0", "0.5", 0.25, 4, 0.125, 0.5},
    {"2.0", "0.5", 0.25, 4, 0.75, 2.0},
};

TEST_F(ConverterTest, LogMappingTable)
{
    for (const char* tag : {"audio:cvt-freq", "audio:cvt-gain"})
    {
        for (const LogCase& c : kLogCases)
        {
            CAudioParamConverter* cvt =
                make(tag, {{"scale-power", c.power}, {"scale-threshold", c.threshold}});
            ASSERT_EQ(buildError, nullptr);
            const TestInfo t(c.min, c.max);
            const double tolerance = 1e-12 * c.value;
            EXPECT_NEAR(cvt->normalizedToValue(t.info, 0, c.normalized), c.value, tolerance)
                << tag << " p " << c.power << " t " << c.threshold << " n " << c.normalized;
            EXPECT_NEAR(cvt->valueToNormalized(t.info, 0, c.value), c.normalized, 1e-12)
                << tag << " p " << c.power << " t " << c.threshold << " v " << c.value;
        }
    }
}

/// A converter with the range it is tested over.
struct Mapped
{
    const char* tag;
    Attributes attributes;
    double min;
    double max;
};

std::vector<Mapped> mappedConverters()
{
    return {
        {"audio:cvt-bw", {}, 0.1, 4.0},
        {"audio:cvt-bw", {}, 4.0, 0.1},
        {"audio:cvt-freq", {{"scale-power", "1.0"}, {"scale-threshold", "-1.0"}}, 20.0, 20000.0},
        {"audio:cvt-freq", {{"scale-power", "3.0"}, {"scale-threshold", "-1.0"}}, 20000.0, 20.0},
        {"audio:cvt-gain", {{"scale-power", "1.0"}, {"scale-threshold", "-1.0"}}, 0.0039810717, 251.18864315},
        {"audio:cvt-gain", {{"scale-power", "0.4"}, {"scale-threshold", "0.75"}}, 0.001, 4.0},
        {"audio:cvt-gain", {{"scale-power", "2.0"}, {"scale-threshold", "0.25"}}, 0.0001, 10.0},
        {"audio:cvt-percent", {}, 0.0, 1.0},
        {"audio:cvt-percent", {}, 1.0, -1.0},
        {"audio:cvt-real", {}, -48.0, 48.0},
        {"audio:cvt-text", {}, 0.0, 8388608.0},
        {"audio:cvt-time", {{"scale", "0.001"}}, 0.0001, 2.0},
        {"audio:cvt-time", {{"scale", "0.001"}, {"is-exact", "true"}}, 0.0, 0.5},
        {"audio:cvt-time", {{"scale", "1"}, {"is-log", "true"}}, 0.01, 30.0},
    };
}

TEST_F(ConverterTest, EveryMappingInvertsAcrossItsRange)
{
    for (const Mapped& m : mappedConverters())
    {
        CAudioParamConverter* cvt = make(m.tag, m.attributes);
        ASSERT_EQ(buildError, nullptr) << m.tag;
        const TestInfo t(m.min, m.max);
        EXPECT_NEAR(cvt->normalizedToValue(t.info, 0, 0.0), m.min, 1e-12 * std::fabs(m.min) + 1e-15) << m.tag;
        EXPECT_NEAR(cvt->normalizedToValue(t.info, 0, 1.0), m.max, 1e-12 * std::fabs(m.max)) << m.tag;
        double previous = cvt->normalizedToValue(t.info, 0, 0.0);
        for (int i = 0; i <= 256; ++i)
        {
            const double n = i / 256.0;
            const double v = cvt->normalizedToValue(t.info, 0, n);
            EXPECT_NEAR(cvt->valueToNormalized(t.info, 0, v), n, 1e-9) << m.tag << " n " << n;
            // The display pair inverts as well, through the display units; compared as plain values
            // because a power below 1 magnifies rounding near normalized 0.
            const double d = cvt->normalizedToDisplay(t.info, 0, n);
            const double back = cvt->normalizedToValue(t.info, 0, cvt->displayToNormalized(t.info, 0, d));
            EXPECT_NEAR(back, v, 1e-9 * std::fabs(v) + 1e-12) << m.tag << " n " << n;
            // Every mapping is monotonic in the direction of its range.
            if (i > 0)
            {
                EXPECT_TRUE(m.max > m.min ? v >= previous : v <= previous) << m.tag << " n " << n;
            }
            previous = v;
        }
    }
}

TEST_F(ConverterTest, DisplayUnitsOfEachClass)
{
    const TestInfo gainRange(0.001, 4.0);
    CAudioParamConverter* gain = product("gain");
    EXPECT_NEAR(gain->normalizedToDisplay(gainRange.info, 0, 1.0), 12.0411998, 1e-6);
    EXPECT_NEAR(gain->displayToNormalized(gainRange.info, 0, 100.0), 1.0, 1e-12); // clamped to the range

    const TestInfo fraction(0.0, 1.0);
    CAudioParamConverter* percent = product("percent");
    EXPECT_NEAR(percent->normalizedToDisplay(fraction.info, 0, 0.25), 25.0, 1e-12);
    EXPECT_NEAR(percent->displayToNormalized(fraction.info, 0, 25.0), 0.25, 1e-12);
    EXPECT_EQ(percent->displayToNormalized(fraction.info, 0, -30.0), 0.0);

    const TestInfo seconds(0.0, 2.0);
    CAudioParamConverter* time = product("time");
    EXPECT_NEAR(time->normalizedToDisplay(seconds.info, 0, 0.5), 500.0, 1e-9); // quadratic, in ms
    EXPECT_NEAR(time->displayToNormalized(seconds.info, 0, 500.0), 0.5, 1e-12);

    const TestInfo octaves(0.0, 4.0);
    CAudioParamConverter* bw = product("bw");
    EXPECT_NEAR(bw->normalizedToValue(octaves.info, 0, 0.5), 1.0, 1e-12);
    EXPECT_NEAR(bw->normalizedToDisplay(octaves.info, 0, 0.5), 1.0, 1e-12);
    EXPECT_NEAR(bw->valueToNormalized(octaves.info, 0, -1.0), 0.5, 1e-12); // |(v - min) / span|
}

TEST_F(ConverterTest, EnumMapsToWholeNumbers)
{
    CAudioParamConverter* e = product("enum");
    ASSERT_EQ(buildError, nullptr);
    const TestInfo t(0.0, 4.0);
    for (int k = 0; k <= 4; ++k)
        EXPECT_EQ(e->normalizedToValue(t.info, 0, e->valueToNormalized(t.info, 0, k)), double(k));
    EXPECT_EQ(e->normalizedToValue(t.info, 0, 0.3), 1.0);   // 1.2
    EXPECT_EQ(e->normalizedToValue(t.info, 0, 0.375), 2.0); // 1.5, half away from zero
    const TestInfo negative(-3.0, 3.0);
    EXPECT_EQ(e->normalizedToValue(negative.info, 0, 0.25), -2.0); // -1.5
    EXPECT_EQ(e->valueToNormalized(negative.info, 0, 0.0), 0.5);
    EXPECT_EQ(e->normalizedToDisplay(negative.info, 0, 1.0), 3.0);
}

TEST_F(ConverterTest, WholeNumbersRoundHalfAwayAtEveryBorder)
{
    // Over the range 0 to 1 the sum is the normalized value itself: sums a rounding step away from a
    // half, halves of both signs, zeros and the ends of the 32-bit indices.
    CAudioParamConverter* e = product("enum");
    ASSERT_EQ(buildError, nullptr);
    const TestInfo unit(0.0, 1.0);
    const double below = std::nextafter(0.5, 0.0);
    const struct
    {
        double sum;
        double whole;
    } cases[] = {
        {0.5, 1.0},
        {-0.5, -1.0},
        {below, 1.0},
        {-below, -1.0},
        {0.49, 0.0},
        {-0.49, 0.0},
        {-0.0, 0.0},
        {2.5, 3.0},
        {-2.5, -3.0},
        {1e-300, 0.0},
        {2147483646.4, 2147483646.0},
        {2147483646.5, 2147483647.0},
        {-2147483647.5, -2147483648.0},
        {1e15, 2147483647.0},
        {-1e15, -2147483648.0},
    };
    for (const auto& c : cases)
    {
        const double v = e->normalizedToValue(unit.info, 0, c.sum);
        EXPECT_EQ(v, c.whole) << c.sum;
        EXPECT_FALSE(std::signbit(v) && v == 0.0) << c.sum;
    }
    EXPECT_EQ(e->normalizedToValue(unit.info, 0, NAN), 0.0);
}

TEST_F(ConverterTest, LinearAndLogShortPathsFallBackOnlyWhenNotFinite)
{
    // Spans and quotients beyond the doubles take the guarded mapping and its defined values; the
    // largest finite ones stay on the short path.
    CAudioParamConverter* e = product("enum");
    ASSERT_EQ(buildError, nullptr);
    const TestInfo wide(-DBL_MAX, DBL_MAX);
    EXPECT_EQ(e->valueToNormalized(wide.info, 0, DBL_MAX), 0.0); // span beyond the doubles
    const TestInfo huge(0.0, DBL_MAX);
    EXPECT_EQ(e->valueToNormalized(huge.info, 0, DBL_MAX), 1.0); // the largest finite span
    const TestInfo tiny(0.0, 1e-300);
    EXPECT_EQ(e->valueToNormalized(tiny.info, 0, 1.0), 1.0 / 1e-300);
    EXPECT_EQ(e->valueToNormalized(tiny.info, 0, 1e10), DBL_MAX); // quotient beyond the doubles
    const TestInfo empty(2.0, 2.0);
    EXPECT_EQ(e->valueToNormalized(empty.info, 0, 3.0), 0.0);
    for (const char* tag : {"audio:cvt-freq", "audio:cvt-gain"})
    {
        CAudioParamConverter* cvt = make(tag, {{"scale-power", "1"}, {"scale-threshold", "-1"}});
        ASSERT_EQ(buildError, nullptr);
        const TestInfo flat(5.0, 5.0);
        EXPECT_EQ(cvt->valueToNormalized(flat.info, 0, 7.0), 0.0) << tag;
        const TestInfo t(20.0, 20000.0);
        EXPECT_EQ(cvt->valueToNormalized(t.info, 0, 2000.0), std::log(100.0) / std::log(1000.0)) << tag;
        EXPECT_TRUE(std::isfinite(cvt->valueToNormalized(t.info, 0, INFINITY))) << tag;
        EXPECT_TRUE(std::isfinite(cvt->valueToNormalized(t.info, 0, NAN))) << tag;
    }
}

TEST_F(ConverterTest, LogResultsStayFiniteOutsideTheirDomain)
{
    struct Degenerate
    {
        const char* threshold;
        double min;
        double max;
    };
    // Ranges with an end at or below 0, an empty range, and the threshold at 1.
    const Degenerate ranges[] = {{"-1", 0.0, 20000.0},     {"-1", -5.0, 10.0}, {"-1", 1.0, 1.0},
                                 {"-1", 0.0, 0.0},         {"0.5", 0.0, 4.0},  {"0.5", 0.25, 1.0},
                                 {"0.5", 1.0, 4.0},        {"1", 0.25, 4.0},   {"1", 0.0, -1.0},
                                 {"-1", DBL_MIN, DBL_MAX}, {"-1", NAN, 10.0},  {"0.5", 0.25, INFINITY},
                                 {"-1", -INFINITY, 1.0}};
    const double values[] = {0.0, -1.0, -DBL_MAX, 1e-320, NAN, INFINITY, -INFINITY, DBL_MAX, 1.0, 0.5};
    const double normals[] = {0.0, 1.0, 0.5, -2.0, 3.0, 1e300, -1e300, NAN, INFINITY, -INFINITY};
    for (const char* tag : {"audio:cvt-freq", "audio:cvt-gain"})
    {
        for (const Degenerate& r : ranges)
        {
            for (const char* power : {"1", "2.5"})
            {
                CAudioParamConverter* cvt =
                    make(tag, {{"scale-power", power}, {"scale-threshold", r.threshold}});
                ASSERT_EQ(buildError, nullptr);
                const TestInfo t(r.min, r.max);
                for (double v : values)
                {
                    EXPECT_TRUE(std::isfinite(cvt->valueToNormalized(t.info, 0, v)))
                        << tag << " t " << r.threshold << " [" << r.min << ", " << r.max << "] v " << v;
                    EXPECT_TRUE(std::isfinite(cvt->displayToNormalized(t.info, 0, v)))
                        << tag << " t " << r.threshold << " d " << v;
                    EXPECT_FALSE(cvt->valueToText(t.info, 0, nullptr, 0, v).isEmpty());
                }
                for (double n : normals)
                {
                    EXPECT_TRUE(std::isfinite(cvt->normalizedToValue(t.info, 0, n)))
                        << tag << " t " << r.threshold << " [" << r.min << ", " << r.max << "] n " << n;
                    EXPECT_TRUE(std::isfinite(cvt->normalizedToDisplay(t.info, 0, n)))
                        << tag << " t " << r.threshold << " n " << n;
                }
            }
        }
    }
}

TEST_F(ConverterTest, ThresholdAtOneEndsTheRangeAtOne)
{
    // The upper segment is empty: normalized 1 is the plain value 1, and values above 1 map to 1.
    CAudioParamConverter* gain = make("audio:cvt-gain", {{"scale-threshold", "1"}});
    ASSERT_EQ(buildError, nullptr);
    const TestInfo t(0.25, 4.0);
    EXPECT_EQ(gain->normalizedToValue(t.info, 0, 1.0), 1.0);
    EXPECT_NEAR(gain->normalizedToValue(t.info, 0, 0.5), 0.5, 1e-12);
    EXPECT_EQ(gain->valueToNormalized(t.info, 0, 1.0), 1.0);
    EXPECT_EQ(gain->valueToNormalized(t.info, 0, 3.0), 1.0);
    EXPECT_NEAR(gain->valueToNormalized(t.info, 0, 0.5), 0.5, 1e-12);
}

TEST_F(ConverterTest, PlainValuesAtOrBelowZeroMapToTheLowEnd)
{
    // A factor of 0 (silence) sits below every positive range end: normalized below 0, which
    // callers clamp; the text is a number.
    CAudioParamConverter* gain = product("gain");
    const TestInfo t(0.001, 4.0);
    const double n0 = gain->valueToNormalized(t.info, 0, 0.0);
    EXPECT_LT(n0, 0.0);
    EXPECT_EQ(gain->valueToNormalized(t.info, 0, -1.0), n0);
    bool ok = false;
    gain->textToValue(t.info, 0, gain->valueToText(t.info, 0, nullptr, 0, 0.0), &ok);
    EXPECT_TRUE(ok);

    // A range written as 0 Hz starts at the smallest positive value instead.
    CAudioParamConverter* freq = product("freq");
    const TestInfo fromZero(0.0, 1000.0);
    EXPECT_NEAR(freq->normalizedToValue(fromZero.info, 0, 0.0), DBL_MIN, DBL_MIN * 1e-9);
    EXPECT_NEAR(freq->normalizedToValue(fromZero.info, 0, 1.0), 1000.0, 1e-9);
    EXPECT_NEAR(freq->valueToNormalized(fromZero.info, 0, 1000.0), 1.0, 1e-12);
}

TEST_F(ConverterTest, LinearMappingsOfDamagedRangesStayFinite)
{
    // Records are loaded without a range test: an empty range, a position without a range and
    // non-finite ends must not produce NaN.
    const TestInfo empty(2.0, 2.0);
    const TestInfo nanRange(NAN, 1.0);
    for (const char* name : {"bw", "enum", "percent", "real", "text", "time"})
    {
        CAudioParamConverter* cvt = product(name);
        for (const TestInfo* t : {&empty, &nanRange})
        {
            EXPECT_TRUE(std::isfinite(cvt->valueToNormalized(t->info, 0, 1.5))) << name;
            EXPECT_TRUE(std::isfinite(cvt->displayToNormalized(t->info, 0, 1.5))) << name;
            EXPECT_TRUE(std::isfinite(cvt->normalizedToValue(t->info, 0, 0.5))) << name;
        }
        EXPECT_EQ(cvt->normalizedToValue(empty.info, 7, 0.5), cvt->normalizedToValue(empty.info, -1, 0.5))
            << name;
        EXPECT_TRUE(std::isfinite(cvt->normalizedToValue(empty.info, 0, NAN))) << name;
    }
}

TEST_F(ConverterTest, ShortAndGuardedPathsAgreeAtTheirBorder)
{
    // A subnormal range end is taken as the smallest normal: the range that starts there on the
    // guarded path and the one that starts at the smallest normal on the short path map alike.
    const TestInfo subnormal(DBL_MIN / 4, 1e-300);
    const TestInfo normal(DBL_MIN, 1e-300);
    for (const char* tag : {"audio:cvt-freq", "audio:cvt-gain"})
    {
        CAudioParamConverter* cvt = make(tag, {{"scale-power", "1"}, {"scale-threshold", "-1"}});
        ASSERT_EQ(buildError, nullptr);
        for (double v : {1e-305, 3e-302, 1e-300, 1e-290})
            EXPECT_EQ(cvt->valueToNormalized(subnormal.info, 0, v), cvt->valueToNormalized(normal.info, 0, v))
                << tag << " v " << v;
        for (double n : {0.0, 0.3, 1.0, 1.5})
            EXPECT_EQ(cvt->normalizedToValue(subnormal.info, 0, n), cvt->normalizedToValue(normal.info, 0, n))
                << tag << " n " << n;
        // A quotient of the ends beyond the doubles: the logarithms are taken one by one.
        const TestInfo wide(1e-300, 1e300);
        EXPECT_NEAR(cvt->valueToNormalized(wide.info, 0, 1.0), 0.5, 1e-12) << tag;
        EXPECT_NEAR(cvt->normalizedToValue(wide.info, 0, 0.5), 1.0, 1e-9) << tag;
        // A result beyond the doubles is the largest one.
        const TestInfo t(20.0, 20000.0);
        EXPECT_EQ(cvt->normalizedToValue(t.info, 0, 1e6), DBL_MAX) << tag;
    }

    // Quotients at their borders: below the smallest normal, beyond the doubles, and ends that are
    // equal. The logarithm of the quotient where that is a positive double, else their difference.
    struct QuotientCase
    {
        double min, max, value;
    };
    const QuotientCase quotients[] = {
        {1e200, 1e300, 1e-200},         // value / min is 0 in doubles
        {1e-200, 1e-100, 1e200},        // value / min beyond the doubles
        {1e300, 1e301, 1e-10},          // value / min subnormal
        {1.0, 1.0 + 0x1p-52, 1.5},      // ends one unit apart
        {7.0, 7.0, 7.0},                // empty range
        {DBL_MIN, 2 * DBL_MIN, 1e-300}, // both quotients normal, ends at the smallest normal
    };
    for (const char* tag : {"audio:cvt-freq", "audio:cvt-gain"})
    {
        CAudioParamConverter* cvt = make(tag, {{"scale-power", "1"}, {"scale-threshold", "-1"}});
        ASSERT_EQ(buildError, nullptr);
        for (const QuotientCase& c : quotients)
        {
            const TestInfo info(c.min, c.max);
            const auto ratio = [](double b, double a)
            {
                const double q = b / a;
                return q > 0.0 && q <= DBL_MAX ? std::log(q) : std::log(b) - std::log(a);
            };
            const double span = ratio(c.max, c.min);
            const double expected = span == 0.0 ? 0.0 : ratio(c.value, c.min) / span;
            EXPECT_EQ(cvt->valueToNormalized(info.info, 0, c.value), expected)
                << tag << " " << c.min << " " << c.max << " " << c.value;
        }
    }

    // Whole numbers: rounding leaves no negative zero, and sums beyond the 32-bit indices saturate.
    CAudioParamConverter* e = product("enum");
    const TestInfo symmetric(-3.0, 3.0);
    EXPECT_FALSE(std::signbit(e->normalizedToValue(symmetric.info, 0, 0.45)));
    const TestInfo huge(0.0, 4e9);
    EXPECT_EQ(e->normalizedToValue(huge.info, 0, 1.0), 2147483647.0);
    EXPECT_EQ(e->normalizedToValue(huge.info, 0, -1.0), -2147483648.0);
}

} // namespace
