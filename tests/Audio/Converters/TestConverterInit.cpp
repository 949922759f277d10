// Settings read from attributes, and the attribute checks of init.
#include "ConverterTestSupport.h"

using namespace qrvtest;

namespace
{

struct InitCase
{
    const char* tag;
    Attributes attributes;
    const char* message; // null: init succeeds
};

// The rows pin the borders: decimals pass at 10 and fail at 11 and -1, and a threshold passes at 1
// and fails at 1.5. With a bad threshold and bad decimals together, the threshold is the one
// reported. A time converter without a scale fails because the missing value reads as 0. Its
// message has four decimals, so -0.00125 appears as -0.0013.
const InitCase kInitCases[] = {
    {"audio:cvt-gain", {}, nullptr},
    {"audio:cvt-gain", {{"scale-power", "0"}}, "Invalid 'scale-power' attribute value 0 specified."},
    {"audio:cvt-freq", {{"scale-power", "-2.5"}}, "Invalid 'scale-power' attribute value -2.5 specified."},
    {"audio:cvt-freq", {{"scale-power", "1e999"}}, nullptr}, // no finite number: the default 1.0
    {"audio:cvt-freq", {{"scale-power", "abc"}}, nullptr},
    {"audio:cvt-freq",
     {{"scale-threshold", "1.5"}},
     "Invalid 'scale-threshold' attribute value 1.5 specified."},
    {"audio:cvt-freq", {{"scale-threshold", "1"}}, nullptr},
    // The threshold is read only once the power passed its check.
    {"audio:cvt-freq",
     {{"scale-power", "0"}, {"scale-threshold", "7"}},
     "Invalid 'scale-power' attribute value 0 specified."},
    {"audio:cvt-gain", {{"decimals", "10"}}, nullptr},
    {"audio:cvt-gain", {{"decimals", "11"}}, "Invalid 'decimals' attribute value 11 specified."},
    {"audio:cvt-gain", {{"decimals", "-1"}}, "Invalid 'decimals' attribute value -1 specified."},
    {"audio:cvt-gain",
     {{"scale-threshold", "2"}, {"decimals", "-1"}},
     "Invalid 'scale-threshold' attribute value 2 specified."},
    {"audio:cvt-real", {{"decimals", "12"}}, "Invalid decimals 12 specified."},
    {"audio:cvt-real", {{"decimals", "-3"}}, "Invalid decimals -3 specified."},
    {"audio:cvt-time", {}, "Invalid scale 0.0000 specified."},
    {"audio:cvt-time", {{"scale", "-0.00125"}}, "Invalid scale -0.0013 specified."},
    {"audio:cvt-time", {{"scale", "0.001"}}, nullptr},
    {"audio:cvt-bw", {}, nullptr},
    {"audio:cvt-enum", {}, nullptr},
    {"audio:cvt-percent", {}, nullptr},
    {"audio:cvt-text", {}, nullptr},
};

TEST_F(ConverterTest, InitChecksTable)
{
    for (const InitCase& c : kInitCases)
    {
        // The returned object is not needed. It exists even when init fails, so the type check
        // inside make holds for the failing rows too, and the next call releases this row's error.
        make(c.tag, c.attributes);
        if (c.message == nullptr)
        {
            EXPECT_EQ(buildError, nullptr) << c.tag << " " << (buildError ? errorLines(buildError)[0] : "");
            continue;
        }
        // An assertion rather than an expectation, since the lines below read the error's text.
        ASSERT_NE(buildError, nullptr) << c.tag << " " << c.message;
        const std::vector<std::string> lines = errorLines(buildError);
        EXPECT_EQ(lines[0], c.message);
        // The object's full name is the context.
        ASSERT_GE(lines.size(), 2u);
        // "cvt" is the name that build gives every object it creates.
        EXPECT_NE(lines[1].find("// cvt"), std::string::npos) << lines[1];
    }
}

TEST_F(ConverterTest, SettingsComeFromAttributes)
{
    auto* gain = dynamic_cast<CAudioParamConverterGain*>(product("gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(utf8(gain->label()), "dB");
    EXPECT_FALSE(gain->isDiscrete());
    EXPECT_EQ(gain->scalePower(), 1.0);
    EXPECT_EQ(gain->scaleThreshold(), -1.0);
    EXPECT_EQ(gain->decimals(), 1u);

    // Built without attributes, so these values are the defaults: power 1.0, threshold -1.0 and an
    // empty label.
    auto* plain = dynamic_cast<CAudioParamConverterFreq*>(make("audio:cvt-freq", {}));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->scalePower(), 1.0);
    EXPECT_EQ(plain->scaleThreshold(), -1.0);
    EXPECT_EQ(utf8(plain->label()), "");

    // The flags are written both as "true" and as "1"; either form must read as set.
    auto* time = dynamic_cast<CAudioParamConverterTime*>(
        make("audio:cvt-time",
             {{"scale", "0.001"}, {"is-log", "true"}, {"is-exact", "1"}, {"is-precise", "true"}}));
    ASSERT_NE(time, nullptr);
    EXPECT_TRUE(time->isLog());
    EXPECT_EQ(time->scale(), 0.001);
    EXPECT_TRUE(time->isExact());
    // Compared with a number because the setting is read here as a count, not as a truth value.
    EXPECT_EQ(time->isPrecise(), 1);

    auto* text = product("text");
    EXPECT_TRUE(text->isDiscrete());
}

TEST_F(ConverterTest, PreciseTimeAddsADecimal)
{
    auto* precise = make("audio:cvt-time", {{"scale", "0.001"}, {"is-precise", "true"}});
    auto* exact = make("audio:cvt-time", {{"scale", "0.001"}, {"is-exact", "true"}});
    const TestInfo t(0, 1);
    // 0.25 divided by the scale 0.001 is 250. The precise form keeps four significant digits at
    // each of these sizes: 250.0, 15.00 and 1.500.
    EXPECT_EQ(shown(precise, t.info, 0, 0.25), "250.0");
    EXPECT_EQ(shown(precise, t.info, 0, 0.015), "15.00");
    EXPECT_EQ(shown(precise, t.info, 0, 0.0015), "1.500");
    // The exact form shows two decimals for the same 250 where the precise form shows one.
    EXPECT_EQ(shown(exact, t.info, 0, 0.25), "250.00");
}

TEST_F(ConverterTest, EnumStateNamesFromTheAttribute)
{
    auto* e = dynamic_cast<CAudioParamConverterEnum*>(product("enum-enable"));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->isBoolean());
    ASSERT_EQ(e->stateNames().count(), 2);
    EXPECT_EQ(utf8(*e->stateNames()[1]), "On");
    // The entry "On" has no '|' part, so its full name serves as the short one.
    EXPECT_EQ(utf8(*e->stateShortNames()[1]), "On");

    // Applied again later through the handler: ';' splits entries, '|' gives a short name of at
    // most 7 characters; nothing is trimmed.
    ASSERT_EQ(e->setAttributeText(CString("state-names"), CString(";Low| Lo-cut filter;;High|Hi;Wide"), true),
              nullptr);
    // The text splits into five pieces, of which the two empty ones are dropped. The count of 3
    // also shows that the new names replace "Off" and "On" instead of following them.
    ASSERT_EQ(e->stateNames().count(), 3);
    ASSERT_EQ(e->stateShortNames().count(), 3);
    EXPECT_EQ(utf8(*e->stateNames()[0]), "Low");
    // The leading space is kept and counts towards the limit, so " Lo-cut filter" is cut to a
    // space and six more characters.
    EXPECT_EQ(utf8(*e->stateShortNames()[0]), " Lo-cut");
    EXPECT_EQ(utf8(*e->stateNames()[1]), "High");
    EXPECT_EQ(utf8(*e->stateShortNames()[1]), "Hi");
    EXPECT_EQ(utf8(*e->stateNames()[2]), "Wide");
    EXPECT_EQ(utf8(*e->stateShortNames()[2]), "Wide");

    ASSERT_EQ(e->setAttributeText(CString("is-boolean"), CString("false"), true), nullptr);
    EXPECT_FALSE(e->isBoolean());
    const TestInfo t(0, 2);
    // Starts as true so that the false below can only come from the call.
    bool ok = true;
    e->textToValue(t.info, 0, CString("true"), &ok);
    // With is-boolean off, "true" is no longer accepted as a word for a state, and none of the
    // three names matches it.
    EXPECT_FALSE(ok);
    // The description has no state names of its own, so the converter's list supplies them. Value
    // 0 selects the first entry; style 2 gives its short name in full, and style 1 gives the first
    // three characters, the space included.
    EXPECT_EQ(shown(e, t.info, 2, 0.0), " Lo-cut");
    EXPECT_EQ(shown(e, t.info, 1, 0.0), " Lo");
}

} // namespace
