// Text in both directions for each converter class, as tables of cases.
#include <cmath>

#include "Audio/CAudioParamData.h"
#include "ConverterTestSupport.h"

using namespace qrvtest;

namespace
{

/// A description for a case: the range, state names separated by ';' (may be null) and an optional
/// first switch entry.
TestInfo describe(double min, double max, const char* states, const char* switchName = nullptr,
                  double switchValue = 0.0)
{
    TestInfo t(min, max);
    if (states != nullptr)
    {
        CStringList names;
        qrvStringSplit(CString(states), names, ';', true, true);
        for (int32_t i = 0; i < names.count(); ++i)
        {
            qrvStringListAdd(t.info.stateNames, *names[i]);
            qrvStringListAdd(t.info.stateShortNames, qrvStringMid(*names[i], 0, 7));
        }
    }
    if (switchName != nullptr) t.switchEntry(switchValue, switchName);
    return t;
}

struct ShowCase
{
    const char* converter; // a product converter
    double min;
    double max;
    const char* states;
    int32_t style;
    double value;
    const char* expected;
};

const double kGain12dB = std::exp(12.04 / 8.685889638065037);

const ShowCase kShowCases[] = {
    // Enum: the converter's own names, then the description's, else the reserve word.
    {"enum-enable", 0, 1, nullptr, 0, 1.4, "On"},
    {"enum-enable", 0, 1, nullptr, 0, 0.0, "Off"},
    {"enum-enable", 0, 1, nullptr, 0, 2.0, "Reserve"},
    {"enum-enable", 0, 1, nullptr, 1, 2.0, "Rsv"},
    {"enum-enable", 0, 1, nullptr, 2, 2.0, "Reserve"},
    {"enum-enable", 0, 1, nullptr, 0, -1.0, "Reserve"},
    {"enum", 0, 4, "Auto;1X;2X;4X;8X", 0, 3.0, "4X"},
    {"enum", 0, 4, "Auto;1X;2X;4X;8X", 1, 3.0, "4X"},
    {"enum", 0, 4, "Auto;1X;2X;4X;8X", 2, 3.0, "4X"},
    {"enum", 0, 4, "Auto;1X;2X;4X;8X", 3, 3.0, "4X"},
    {"enum", 1, 2, nullptr, 0, 1.0, "1"},
    {"enum", 1, 2, nullptr, 0, 2.0, "2"},
    {"enum", 1, 3, "Encoder;Decoder", 0, 2.0, "Decoder"},
    {"enum", 1, 3, "Encoder;Decoder", 0, 0.0, "Reserve"},
    {"enum", 0, 1, "Processing;Bypassed", 2, 0.0, "Process"},
    {"enum", 0, 1, "Processing;Bypassed", 1, 0.0, "Pro"},
    // Freq.
    {"freq", 20, 20000, nullptr, 0, 40.0, "40.0"},
    {"freq", 20, 20000, nullptr, 0, 99.96, "100"},
    {"freq", 20, 20000, nullptr, 0, 999.5, "1.00k"},
    {"freq", 20, 20000, nullptr, 0, 8000.0, "8.00k"},
    {"freq", 20, 20000, nullptr, 0, 9995.0, "10.0k"},
    {"freq", 20, 20000, nullptr, 1, 5.0, "5.0"},
    {"freq", 20, 20000, nullptr, 1, 999.5, "1000"},
    {"freq", 20, 20000, nullptr, 1, 8000.0, "8.0k"},
    {"freq", 20, 20000, nullptr, 1, 10000.0, "10k"},
    {"freq", 20, 20000, nullptr, 3, 700.0, "700.00"},
    // Gain (decimals 1).
    {"gain", 0.001, 4, nullptr, 0, 2.0, "6.0"},
    {"gain", 0.001, 4, nullptr, 3, 2.0, "6.02"},
    {"gain", 0.001, 4, nullptr, 0, 1.0, "0.0"},
    {"gain", 0.001, 4, nullptr, 1, 1.0, "0"},
    {"gain", 0.001, 4, nullptr, 1, kGain12dB, "12"},
    {"gain", 0.001, 4, nullptr, 1, 0.5, "-6.0"},
    {"gain", 0.001, 4, nullptr, 0, 0.9999, "0.0"},
    // A factor of 0 or below shows the floor of the logarithms, a finite number.
    {"gain", 0.001, 4, nullptr, 1, 0.0, "-6153"},
    {"gain", 0.001, 4, nullptr, 1, -3.0, "-6153"},
    // Percent.
    {"percent", 0, 1, nullptr, 0, 0.4, "40.0"},
    {"percent", 0, 1, nullptr, 1, 0.4, "40"},
    // Real (decimals 2); a value rounding to 0 from below has no sign.
    {"real", 0, 100, nullptr, 0, 1.5, "1.50"},
    {"real", 0, 100, nullptr, 1, 1.5, "1.5"},
    {"real", 0, 100, nullptr, 1, 12.3, "12"},
    {"real", -1, 1, nullptr, 1, -0.04, "0.0"},
    {"real", -1, 1, nullptr, 0, -0.004, "0.00"},
    {"real", -1, 1, nullptr, 0, -0.5, "-0.50"},
    // BW.
    {"bw", 0.1, 4, nullptr, 0, 1.5, "1.50"},
    {"bw", 0.1, 4, nullptr, 3, 1.5, "1.500"},
    // Time in milliseconds, and in seconds.
    {"time", 0, 1, nullptr, 0, 0.0015, "1.50"},
    {"time", 0, 1, nullptr, 0, 0.015, "15.0"},
    {"time", 0, 1, nullptr, 0, 0.25, "250"},
    {"time", 0, 20, nullptr, 1, 1.5, "1.5*"},
    {"time", 0, 20, nullptr, 1, 12.0, "12*"},
    {"time", 0, 20, nullptr, 1, 0.00004, "0"},
    {"time", 0, 20, nullptr, 1, 0.005, "5.0"},
    {"time", 0, 20, nullptr, 1, 0.5, "500"},
    {"time-sec", 0, 20, nullptr, 0, 1.5, "1.50"},
    {"time-sec", 0, 20, nullptr, 0, 15.0, "15.0"},
};

TEST_F(ConverterTest, ValueToTextTable)
{
    for (const ShowCase& c : kShowCases)
    {
        CAudioParamConverter* converter = product(c.converter);
        ASSERT_EQ(buildError, nullptr) << c.converter;
        const TestInfo t = describe(c.min, c.max, c.states);
        EXPECT_EQ(shown(converter, t.info, c.style, c.value), c.expected)
            << c.converter << " style " << c.style << " value " << c.value;
    }
}

struct ReadCase
{
    const char* converter;
    double min;
    double max;
    const char* states;
    const char* text;
    double expected;
    bool ok;
};

const ReadCase kReadCases[] = {
    // Enum: integers, then names (trimmed, any case), clamped; the fallback is round(minimum).
    {"enum-enable", 0, 1, nullptr, " ON ", 1.0, true},
    {"enum-enable", 0, 1, nullptr, "true", 1.0, true},
    {"enum-enable", 0, 1, nullptr, "FALSE", 0.0, true},
    {"enum-enable", 0, 1, nullptr, "2", 1.0, true},
    {"enum-enable", 0, 1, nullptr, "maybe", 0.0, false},
    {"enum", 0, 4, "Auto;1X;2X;4X;8X", "4x", 3.0, true},
    {"enum", 0, 4, "Auto;1X;2X;4X;8X", "auto", 0.0, true},
    {"enum", 0, 4, "Auto;1X;2X;4X;8X", "9", 4.0, true},
    {"enum", 0, 4, "Auto;1X;2X;4X;8X", "0x3", 3.0, true},
    {"enum", 0, 4, "Auto;1X;2X;4X;8X", "true", 0.0, false},
    {"enum", 1, 3, "Encoder;Decoder", "decoder", 2.0, true},
    {"enum", 0, 1, "Processing;Bypassed", "processed", 0.0, true}, // first 7 characters match a short name
    {"enum", 0.6, 3, nullptr, "x", 1.0, false},
    // Freq.
    {"freq", 20, 20000, nullptr, "2.5k", 2500.0, true},
    {"freq", 20, 20000, nullptr, "2.5K", 2500.0, true},
    {"freq", 20, 20000, nullptr, "2.5 k", 20.0, false},
    {"freq", 20, 20000, nullptr, "k", 20.0, false},
    {"freq", 20, 20000, nullptr, "", 20.0, false},
    {"freq", 20, 20000, nullptr, "100", 100.0, true},
    {"freq", 20, 20000, nullptr, "50000", 20000.0, true},
    {"freq", 20000, 20, nullptr, "5", 20.0, true},
    // Gain reads decibels.
    {"gain", 0.001, 4, nullptr, "-inf", 0.001, false},
    {"gain", 0.001, 4, nullptr, "0", 1.0, true},
    {"gain", 0.001, 4, nullptr, "-6.020599913279624", 0.5, true},
    {"gain", 0.001, 4, nullptr, "1e9", 4.0, true},
    {"gain", 0.001, 4, nullptr, "1e999", 0.001, false},
    // Percent, Real, BW, Time.
    {"percent", 0, 1, nullptr, "40", 0.4, true},
    {"percent", 0, 1, nullptr, "140", 1.0, true},
    {"percent", 0, 1, nullptr, "40%", 0.0, false},
    {"real", 0, 100, nullptr, "1,5", 1.5, true},
    {"real", 0, 100, nullptr, "1.", 0.0, false},
    {"real", 0, 100, nullptr, "-3", 0.0, true},
    {"bw", 0.1, 4, nullptr, "2", 2.0, true},
    {"bw", 0.1, 4, nullptr, "two", 0.1, false},
    {"time", 0, 1, nullptr, "20", 0.02, true},
    {"time", 0.001, 1, nullptr, "20 ms", 0.001, false},
    {"time-sec", 0, 20, nullptr, "1.5", 1.5, true},
    // Text never fails.
    {"text", 0, 8388608, nullptr, "anything", 0.0, true},
};

TEST_F(ConverterTest, TextToValueTable)
{
    for (const ReadCase& c : kReadCases)
    {
        CAudioParamConverter* converter = product(c.converter);
        ASSERT_EQ(buildError, nullptr) << c.converter;
        const TestInfo t = describe(c.min, c.max, c.states);
        bool ok = !c.ok;
        const double v = converter->textToValue(t.info, 0, CString(c.text), &ok);
        EXPECT_NEAR(v, c.expected, 1e-9 * std::fabs(c.expected) + 1e-12)
            << c.converter << " '" << c.text << "'";
        EXPECT_EQ(ok, c.ok) << c.converter << " '" << c.text << "'";
        // The flag pointer is optional.
        EXPECT_EQ(converter->textToValue(t.info, 0, CString(c.text), nullptr), v);
    }
}

struct UnclampedCase
{
    const char* converter;
    const char* text;
    double expected;
    bool ok;
};

const UnclampedCase kUnclampedCases[] = {
    // Fallbacks of unreadable texts, and readings beyond any range.
    {"bw", "?", 0.001, false},        {"bw", "12", 12.0, true},   {"enum", "?", 0.0, false},
    {"enum", "-7", -7.0, true},       {"freq", "?", 0.0, false},  {"freq", "30k", 30000.0, true},
    {"gain", "?", 1.0, false},        {"gain", "-20", 0.1, true}, {"percent", "?", 0.0, false},
    {"percent", "250", 2.5, true},    {"real", "?", 0.0, false},  {"real", "-1e3", -1000.0, true},
    {"text", "?", 0.0, true},         {"time", "?", 0.0, false},  {"time", "1500", 1.5, true},
    {"enum-enable", "on", 1.0, true},
};

TEST_F(ConverterTest, TextToValueUnclampedTable)
{
    const TestInfo t(0.5, 0.75);
    for (const UnclampedCase& c : kUnclampedCases)
    {
        CAudioParamConverter* converter = product(c.converter);
        ASSERT_EQ(buildError, nullptr) << c.converter;
        bool ok = !c.ok;
        EXPECT_NEAR(converter->textToValueUnclamped(t.info, 0, CString(c.text), &ok), c.expected,
                    1e-9 * std::fabs(c.expected))
            << c.converter << " '" << c.text << "'";
        EXPECT_EQ(ok, c.ok) << c.converter << " '" << c.text << "'";
    }
}

TEST_F(ConverterTest, FirstSwitchEntryNamesAValue)
{
    // Percent and Freq consult only the first switch entry: an exact name, and values within half a
    // percent of it (or within 0.005).
    const TestInfo pct = describe(0, 1, nullptr, "Off", 0.0);
    CAudioParamConverter* percent = product("percent");
    EXPECT_EQ(shown(percent, pct.info, 0, 0.004), "Off");
    EXPECT_EQ(shown(percent, pct.info, 0, 0.006), "0.6");
    bool ok = false;
    EXPECT_EQ(percent->textToValue(pct.info, 0, CString("Off"), &ok), 0.0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(percent->textToValue(pct.info, 0, CString("off"), &ok), 0.0);
    EXPECT_FALSE(ok);

    TestInfo hz = describe(20, 20000, nullptr, "Max", 20000.0);
    hz.switchEntry(20.0, "Min");
    CAudioParamConverter* freq = product("freq");
    EXPECT_EQ(shown(freq, hz.info, 1, 19950.0), "Max");
    EXPECT_EQ(shown(freq, hz.info, 1, 20.0), "20");
    EXPECT_EQ(freq->textToValue(hz.info, 0, CString("Max"), &ok), 20000.0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(freq->textToValue(hz.info, 0, CString("Min"), &ok), 20.0);
    EXPECT_FALSE(ok);

    // Unclamped reading still clamps a switch value into the range.
    const TestInfo outside = describe(20, 200, nullptr, "Max", 20000.0);
    EXPECT_EQ(freq->textToValueUnclamped(outside.info, 0, CString("Max"), &ok), 200.0);
    EXPECT_TRUE(ok);
}

TEST_F(ConverterTest, TextConverterShowsStringItems)
{
    CAudioParamConverter* converter = product("text");
    ASSERT_EQ(buildError, nullptr);
    CAudioParamData pool;
    const uint32_t id = pool.addString(CString("Left bus"));
    const uint32_t raw = pool.addEmptyRaw();
    const TestInfo t(0, 8388608);
    EXPECT_EQ(shown(converter, t.info, 0, double(id), &pool), "Left bus");
    EXPECT_EQ(shown(converter, t.info, 0, double(id) + 0.4, &pool), "Left bus");
    EXPECT_EQ(shown(converter, t.info, 0, double(raw), &pool), "");
    EXPECT_EQ(shown(converter, t.info, 0, 99.0, &pool), "");
    EXPECT_EQ(shown(converter, t.info, 0, double(id), nullptr), "");
}

} // namespace
