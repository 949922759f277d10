// The readable sources of the built-in application data: what the tool refuses, and the scheme data
// it builds.
#include <gtest/gtest.h>

#include <cstring>

#include "AppDataSource.h"

using namespace qrv::appdata;

namespace
{

TEST(AppDataSource, SchemeLinesBecomeTheSchemeData)
{
    std::vector<uint8_t> data;
    std::string error;
    // The text also covers a comment line, an empty line, a comment after the values and
    // upper-case hex digits; none of them may show in the data.
    ASSERT_TRUE(buildScheme(
        "# comment\n\nAction 0 0.4112 1 d0d0d0\nAlarm -5 0.5 0.75 FF0000 000000  # tail\n", data, error))
        << error;
    // version, "Action" (4 + 6 + 24 + 12), "Alarm" (4 + 5 + 24 + 12), end mark.
    ASSERT_EQ(data.size(), 4u + 46u + 45u + 4u);
    uint32_t u = 0;
    std::memcpy(&u, data.data(), 4);
    EXPECT_EQ(u, 1u);
    // The name starts at 8, after the 4-byte version and its own 4-byte length, and ends at 14,
    // where the three doubles begin.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()) + 8, 6), "Action");
    double contrast = 0;
    // Copied with memcpy because offset 22 is not aligned for a double.
    std::memcpy(&contrast, data.data() + 14 + 8, 8);
    EXPECT_EQ(contrast, 0.4112);
    uint32_t tones[3];
    std::memcpy(tones, data.data() + 14 + 24, 12);
    EXPECT_EQ(tones[0], 0xd0d0d0u);
    EXPECT_EQ(tones[1], 0xFFFFFFFFu);
    // The second entry starts at 50. Its length and name take 9 bytes and its doubles 24, so its
    // tones lie at 83.
    const size_t alarm = 4 + 46;
    std::memcpy(tones, data.data() + alarm + 9 + 24, 12);
    EXPECT_EQ(tones[0], 0xff0000u);
    // Black written out is tone 0, while a tone left out is 0xFFFFFFFF; the two must stay apart.
    EXPECT_EQ(tones[1], 0u);
    EXPECT_EQ(tones[2], 0xFFFFFFFFu);
    std::memcpy(&u, data.data() + data.size() - 4, 4);
    // The end mark is a name of length zero.
    EXPECT_EQ(u, 0u);
}

TEST(AppDataSource, FaultySourcesAreRefusedWithTheirLine)
{
    // The flag picks the parser, and message is only a part of the expected error, so wording
    // around it may change.
    struct SCase
    {
        bool scheme;
        const char* text;
        const char* message;
    };
    // The texts each hold one fault, since a source is judged by a single message. Where the
    // message names a line, counting starts at 1 and the second of two equal entries is the one
    // reported.
    const SCase cases[] = {
        {true, "", "no colours"},
        {true, "Action 0 0.5 1", "line 1: expected"},
        {true, "Action 0 0.5 1 d0d0d0\nAction 0 0.5 1 d0d0d0", "line 2: colour listed twice"},
        {true, "Action x 0.5 1 d0d0d0", "not a number"},
        {true, "Action nan 0.5 1 d0d0d0", "not a number"},
        {true, "Action 0 1.5 1 d0d0d0", "contrast and opacity"},
        {true, "Action 0 0.5 1 d0d0g0", "not a tone"},
        {true, "Action 0 0.5 1 d0d0d", "not a tone"},
        {false, "", "no presets"},
        {false, "in-routing = 1", "line 1: a value before the first [title]"},
        {false, "[A]\n[A]", "line 2: empty or repeated title"},
        {false, "[A]\nin-routing = 17", "not a whole number in range"},
        {false, "[A]\ngrouping = 1.5", "not a whole number in range"},
        {false, "[A]\nsidechain = 1", "unknown key"},
        {false, "[A]\ngrouping = 0,0,0,0,0,0,0,0,0", "one to 8 values"},
        {false, "[A]\ngroup-names = Mid", "must be quoted"},
        {false, "[A]\nms-pairs = 1, 0", "pair 1 of \"A\" must join exactly two channels"},
        {false, "[A]\nms-pairs = 1, 1, 1", "exactly two channels"},
        {false, "[A]\ngrouping = 0\ngrouping = 1", "line 3: key given twice"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::string error;
        std::vector<uint8_t> data;
        std::vector<SRoutingPreset> presets;
        // Both parsers return false on a fault, so one check serves for either.
        EXPECT_FALSE(c.scheme ? buildScheme(c.text, data, error)
                              : buildRoutingPresets(c.text, presets, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(AppDataSource, RoutingPresetsKeepTheirOrderAndValues)
{
    std::vector<SRoutingPreset> presets;
    std::string error;
    // Mid/Side comes before Stereo here, so sorting the presets by title would not change their
    // order, but losing a section or its values would show.
    ASSERT_TRUE(buildRoutingPresets("[Mid/Side]\nms-pairs = 1, 1\ngroup-names = \"Mid\", \"Side\"\n[Stereo]\n"
                                    "grouping = 0, 0\n",
                                    presets, error))
        << error;
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].title, "Mid/Side");
    // Values keep the order of their lines: ms-pairs is first with numbers, group-names second
    // with its quoted strings in texts.
    ASSERT_EQ(presets[0].values.size(), 2u);
    EXPECT_EQ(presets[0].values[0].numbers, (std::vector<double>{1, 1}));
    EXPECT_EQ(presets[0].values[1].texts, (std::vector<std::string>{"Mid", "Side"}));
    EXPECT_EQ(presets[1].title, "Stereo");
}

} // namespace
