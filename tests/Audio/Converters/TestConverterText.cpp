// Text in both directions, one table of cases per converter class.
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
    // A null `states` leaves both name lists empty, and a null `switchName` adds no switch entry,
    // so the rows of checkTable, which pass only range and states, run without one.
    TestInfo t(min, max);
    if (states != nullptr)
    {
        CStringList names;
        qrvStringSplit(CString(states), names, ';', true, true);
        for (int32_t i = 0; i < names.count(); ++i)
        {
            qrvStringListAdd(t.info.stateNames, *names[i]);
            // The short name is the first seven characters of the state name: "Processing" becomes
            // "Process", which the enum table expects back in style 2 and matches when reading.
            qrvStringListAdd(t.info.stateShortNames, qrvStringMid(*names[i], 0, 7));
        }
    }
    if (switchName != nullptr) t.switchEntry(switchValue, switchName);
    return t;
}

/// One row of a class's table: a value shown as text in a style, or a text read back (clamped to the
/// range, or unclamped), with the flag that says whether it was read.
struct Row
{
    enum Kind
    {
        kShow,
        kRead,
        kReadUnclamped,
    } kind;
    // The bounds may be given in reverse: one freq row uses 20000 to 20 and still expects "5" to
    // clamp to 20.
    double min;
    double max;
    const char* states;
    // Used by kShow rows only; the reading rows carry 0 here.
    int32_t style;
    // The input of a kShow row, but the expected result of a reading row, after clamping where the
    // kind clamps.
    double value;
    // The expected output of a kShow row, but the input of a reading row.
    const char* text;
    // Compared for reading rows only. When it is false, `value` still matters: it is the fallback
    // that the converter must return for text it can't read.
    bool ok;
};

Row show(double min, double max, const char* states, int32_t style, double value, const char* text)
{
    return {Row::kShow, min, max, states, style, value, text, true};
}

// With `ok` false, `value` is normally the lower bound: "k" in 20 to 20000 gives 20.
Row read(double min, double max, const char* states, const char* text, double value, bool ok)
{
    return {Row::kRead, min, max, states, 0, value, text, ok};
}

// Unclamped readings happen before a range exists; the range given here must not matter.
Row unclamped(const char* text, double value, bool ok)
{
    // Every unclamped row in the tables expects a value outside 0.5 to 0.75, so a converter that
    // did clamp would fail: "30k" would come back as 0.75 instead of 30000.
    return {Row::kReadUnclamped, 0.5, 0.75, nullptr, 0, value, text, ok};
}

// The divisor is 20 / ln 10, so this is 10^(12.04 / 20), a factor of about 4. The gain table needs
// it to come out as 12.04 dB, which style 1 shows as "12".
const double kGain12dB = std::exp(12.04 / 8.685889638065037);

class ConverterTable : public ConverterTest
{
protected:
    // ASSERT_EQ needs a void function and leaves only this one on failure, so a test that adds
    // steps after the call would still run them. Rows share one converter, and each builds its own
    // description.
    void checkTable(const char* name, std::initializer_list<Row> rows)
    {
        CAudioParamConverter* converter = product(name);
        ASSERT_EQ(buildError, nullptr) << name;
        for (const Row& row : rows)
        {
            const TestInfo t = describe(row.min, row.max, row.states);
            if (row.kind == Row::kShow)
            {
                EXPECT_EQ(shown(converter, t.info, row.style, row.value), row.text)
                    << name << " style " << row.style << " value " << row.value;
                continue;
            }
            // Preset to the opposite of the expected flag, so a converter that never writes it
            // fails the row.
            bool ok = !row.ok;
            const CString text(row.text);
            const double v = row.kind == Row::kRead ? converter->textToValue(t.info, 0, text, &ok)
                                                    : converter->textToValueUnclamped(t.info, 0, text, &ok);
            // The relative part scales with the expected value, 2e-5 for 20000, while the 1e-12
            // keeps a usable margin when 0 is expected.
            EXPECT_NEAR(v, row.value, 1e-9 * std::fabs(row.value) + 1e-12) << name << " '" << row.text << "'";
            EXPECT_EQ(ok, row.ok) << name << " '" << row.text << "'";
            // The flag pointer is optional.
            if (row.kind == Row::kRead)
            {
                // Compared exactly, because the missing flag pointer must not change the result
                // for the same text.
                EXPECT_EQ(converter->textToValue(t.info, 0, text, nullptr), v);
            }
        }
    }
};

// Shown values go to the nearest state, so 1.4 is "On", while 2 and -1 have no state and give the
// reserve word, "Rsv" in style 1. Reading ignores case and outer blanks. The number "2" is clamped
// to 1 and counts as read, but "maybe" falls back to 0 with the flag false.
TEST_F(ConverterTable, EnumEnableTable)
{
    // "Off;On", boolean words, clamped to 0..1.
    checkTable("enum-enable",
               {show(0, 1, nullptr, 0, 1.4, "On"), show(0, 1, nullptr, 0, 0.0, "Off"),
                show(0, 1, nullptr, 0, 2.0, "Reserve"), show(0, 1, nullptr, 1, 2.0, "Rsv"),
                show(0, 1, nullptr, 2, 2.0, "Reserve"), show(0, 1, nullptr, 0, -1.0, "Reserve"),
                read(0, 1, nullptr, " ON ", 1.0, true), read(0, 1, nullptr, "true", 1.0, true),
                read(0, 1, nullptr, "FALSE", 0.0, true), read(0, 1, nullptr, "2", 1.0, true),
                read(0, 1, nullptr, "maybe", 0.0, false), unclamped("on", 1.0, true)});
}

// Names count from the range's minimum: with 1 to 3, value 2 is the second name, "Decoder", and 0
// lies below the first. Reading tries names before numbers, so "-12" among "-6;-12;-24" is state
// 1, not a number that would clamp to 0, while "1" matches no name and is taken as a number.
// Boolean words are refused here, and a failed read in 0.6 to 3 gives 1, a whole state.
TEST_F(ConverterTable, EnumTable)
{
    // Without own names: the description's names, else numbers; below the first name the reserve word.
    checkTable(
        "enum",
        {show(0, 4, "Auto;1X;2X;4X;8X", 0, 3.0, "4X"), show(0, 4, "Auto;1X;2X;4X;8X", 1, 3.0, "4X"),
         show(0, 4, "Auto;1X;2X;4X;8X", 2, 3.0, "4X"), show(0, 4, "Auto;1X;2X;4X;8X", 3, 3.0, "4X"),
         show(1, 2, nullptr, 0, 1.0, "1"), show(1, 2, nullptr, 0, 2.0, "2"),
         show(1, 3, "Encoder;Decoder", 0, 2.0, "Decoder"), show(1, 3, "Encoder;Decoder", 0, 0.0, "Reserve"),
         show(0, 1, "Processing;Bypassed", 2, 0.0, "Process"),
         show(0, 1, "Processing;Bypassed", 1, 0.0, "Pro"), read(0, 4, "Auto;1X;2X;4X;8X", "4x", 3.0, true),
         read(0, 4, "Auto;1X;2X;4X;8X", "auto", 0.0, true), read(0, 4, "Auto;1X;2X;4X;8X", "9", 4.0, true),
         read(0, 4, "Auto;1X;2X;4X;8X", "0x3", 3.0, true), read(0, 4, "Auto;1X;2X;4X;8X", "true", 0.0, false),
         read(1, 3, "Encoder;Decoder", "decoder", 2.0, true),
         read(0, 1, "Processing;Bypassed", "processed", 0.0,
              true), // first 7 characters match a short name
         read(0.6, 3, nullptr, "x", 1.0, false), unclamped("?", 0.0, false), unclamped("-7", -7.0, true),
         // States named like numbers are those states.
         read(0, 2, "-6;-12;-24", "-12", 1.0, true), read(0, 2, "-6;-12;-24", "-24", 2.0, true),
         read(0, 2, "-6;-12;-24", "1", 1.0, true)});
}

TEST_F(ConverterTable, FreqTable)
{
    // Style 0 keeps three digits and chooses the decimals and the "k" after rounding: 99.96
    // becomes "100" rather than "100.0", and 999.5 becomes "1.00k". Style 1 shows the same 999.5
    // as "1000", without "k". In reading, the "k" must directly follow the number, in either case.
    checkTable("freq", {show(20, 20000, nullptr, 0, 40.0, "40.0"),
                        show(20, 20000, nullptr, 0, 99.96, "100"),
                        show(20, 20000, nullptr, 0, 999.5, "1.00k"),
                        show(20, 20000, nullptr, 0, 8000.0, "8.00k"),
                        show(20, 20000, nullptr, 0, 9995.0, "10.0k"),
                        show(20, 20000, nullptr, 1, 5.0, "5.0"),
                        show(20, 20000, nullptr, 1, 999.5, "1000"),
                        show(20, 20000, nullptr, 1, 8000.0, "8.0k"),
                        show(20, 20000, nullptr, 1, 10000.0, "10k"),
                        show(20, 20000, nullptr, 3, 700.0, "700.00"),
                        read(20, 20000, nullptr, "2.5k", 2500.0, true),
                        read(20, 20000, nullptr, "2.5K", 2500.0, true),
                        read(20, 20000, nullptr, "2.5 k", 20.0, false),
                        read(20, 20000, nullptr, "k", 20.0, false),
                        read(20, 20000, nullptr, "", 20.0, false),
                        read(20, 20000, nullptr, "100", 100.0, true),
                        read(20, 20000, nullptr, "50000", 20000.0, true),
                        read(20000, 20, nullptr, "5", 20.0, true),
                        unclamped("?", 0.0, false),
                        unclamped("30k", 30000.0, true)});
}

// A factor of 2 is 20 log10(2) = 6.02 dB. "1e9" is a readable number whose factor is far too
// large, so it clamps to 4 with the flag true; "1e999" doesn't fit a double and fails, giving the
// minimum. An unclamped failure gives factor 1, which is 0 dB, and not 0.
TEST_F(ConverterTable, GainTable)
{
    // Text in decibels (decimals 1); a factor of 0 or below shows the floor of the logarithms, a
    // finite number.
    checkTable("gain",
               {show(0.001, 4, nullptr, 0, 2.0, "6.0"), show(0.001, 4, nullptr, 3, 2.0, "6.02"),
                show(0.001, 4, nullptr, 0, 1.0, "0.0"), show(0.001, 4, nullptr, 1, 1.0, "0"),
                show(0.001, 4, nullptr, 1, kGain12dB, "12"), show(0.001, 4, nullptr, 1, 0.5, "-6.0"),
                show(0.001, 4, nullptr, 0, 0.9999, "0.0"), show(0.001, 4, nullptr, 1, 0.0, "-6153"),
                show(0.001, 4, nullptr, 1, -3.0, "-6153"), read(0.001, 4, nullptr, "-inf", 0.001, false),
                read(0.001, 4, nullptr, "0", 1.0, true),
                read(0.001, 4, nullptr, "-6.020599913279624", 0.5, true),
                read(0.001, 4, nullptr, "1e9", 4.0, true), read(0.001, 4, nullptr, "1e999", 0.001, false),
                unclamped("?", 1.0, false), unclamped("-20", 0.1, true)});
}

// Values are fractions and text is in percent, so "140" reads as 1.4 and clamps to 1. A trailing
// "%" makes the text unreadable.
TEST_F(ConverterTable, PercentTable)
{
    checkTable("percent", {show(0, 1, nullptr, 0, 0.4, "40.0"), show(0, 1, nullptr, 1, 0.4, "40"),
                           read(0, 1, nullptr, "40", 0.4, true), read(0, 1, nullptr, "140", 1.0, true),
                           read(0, 1, nullptr, "40%", 0.0, false), unclamped("?", 0.0, false),
                           unclamped("250", 2.5, true)});
}

// A comma works as the decimal separator, but a point needs a digit after it: "1." fails and gives
// the minimum.
TEST_F(ConverterTable, RealTable)
{
    // Decimals 2; a value rounding to 0 from below has no sign.
    checkTable("real", {show(0, 100, nullptr, 0, 1.5, "1.50"), show(0, 100, nullptr, 1, 1.5, "1.5"),
                        show(0, 100, nullptr, 1, 12.3, "12"), show(-1, 1, nullptr, 1, -0.04, "0.0"),
                        show(-1, 1, nullptr, 0, -0.004, "0.00"), show(-1, 1, nullptr, 0, -0.5, "-0.50"),
                        read(0, 100, nullptr, "1,5", 1.5, true), read(0, 100, nullptr, "1.", 0.0, false),
                        read(0, 100, nullptr, "-3", 0.0, true), unclamped("?", 0.0, false),
                        unclamped("-1e3", -1000.0, true)});
}

// An unclamped failure gives 0.001 here rather than 0, whereas a clamped one gives the range's
// minimum, 0.1.
TEST_F(ConverterTable, BWTable)
{
    checkTable("bw", {show(0.1, 4, nullptr, 0, 1.5, "1.50"), show(0.1, 4, nullptr, 3, 1.5, "1.500"),
                      read(0.1, 4, nullptr, "2", 2.0, true), read(0.1, 4, nullptr, "two", 0.1, false),
                      unclamped("?", 0.001, false), unclamped("12", 12.0, true)});
}

TEST_F(ConverterTable, TimeMsTable)
{
    // Values are seconds and text is milliseconds: 0.0015 shows as "1.50". Style 1 switches to
    // seconds from one second up and marks that with "*", so 1.5 is "1.5*" but 0.5 is "500".
    // Reading takes milliseconds without a unit: "20" is 0.02.
    checkTable("time", {show(0, 1, nullptr, 0, 0.0015, "1.50"), show(0, 1, nullptr, 0, 0.015, "15.0"),
                        show(0, 1, nullptr, 0, 0.25, "250"), show(0, 20, nullptr, 1, 1.5, "1.5*"),
                        show(0, 20, nullptr, 1, 12.0, "12*"), show(0, 20, nullptr, 1, 0.00004, "0"),
                        show(0, 20, nullptr, 1, 0.005, "5.0"), show(0, 20, nullptr, 1, 0.5, "500"),
                        read(0, 1, nullptr, "20", 0.02, true), read(0.001, 1, nullptr, "20 ms", 0.001, false),
                        unclamped("?", 0.0, false), unclamped("1500", 1.5, true)});
}

TEST_F(ConverterTable, TimeSecondsTable)
{
    checkTable("time-sec", {show(0, 20, nullptr, 0, 1.5, "1.50"), show(0, 20, nullptr, 0, 15.0, "15.0"),
                            read(0, 20, nullptr, "1.5", 1.5, true)});
}

// Reading succeeds with 0 whatever the text, even "?", which the numeric converters refuse.
TEST_F(ConverterTable, TextTable)
{
    checkTable("text", {read(0, 8388608, nullptr, "anything", 0.0, true), unclamped("?", 0.0, true)});
}

// Around 0 the relative margin vanishes, so the 0.005 decides: 0.004 is "Off" but 0.006 is "0.6".
// At 20000 half a percent is 100, so 19950 still shows "Max". The expected flags alternate from
// call to call, so a call that left `ok` untouched would be caught.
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
    // Switch names are case sensitive, unlike state names. The fallback equals the entry's value,
    // 0, so only the flag shows that nothing matched.
    EXPECT_EQ(percent->textToValue(pct.info, 0, CString("off"), &ok), 0.0);
    EXPECT_FALSE(ok);

    TestInfo hz = describe(20, 20000, nullptr, "Max", 20000.0);
    // A second entry at 20 must be ignored both ways: 20 shows as "20", and "Min" fails. The 20 it
    // returns is the range's minimum, not the entry's value.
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
