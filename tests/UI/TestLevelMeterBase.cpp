// The level-meter view base and its channel combination: modes, summary texts, per-channel texts,
// thresholds per channel group, freezing, and the errors of its set-up.
#include <cmath>
#include <map>

#include "LevelMeterTestSupport.h"
#include "UI/CUIParam.h"

namespace qrvtest
{
namespace
{

TEST(LevelMeterCombine, ModesOverLinearValues)
{
    struct Case
    {
        std::vector<double> values;
        uint32_t mode;
        double expected;
    };
    // The rms case is the root of (0.25 + 0.0625) / 2 = 0.15625. A lone -2 stays the maximum, so
    // the search does not start from 0, and 2e15 comes back as 1e15, the upper bound of a minimum.
    const Case cases[] = {
        {{0.5, 0.25}, kLevelComboSum, 0.75},
        {{0.5, 0.25}, kLevelComboAvg, 0.375},
        {{0.5, 0.25}, kLevelComboRms, std::sqrt(0.15625)},
        {{0.5, 0.25}, kLevelComboMax, 0.5},
        {{0.5, 0.25}, kLevelComboMin, 0.25},
        {{-2.0}, kLevelComboMax, -2.0},
        {{2.0e15}, kLevelComboMin, 1e15},
    };
    for (const Case& c : cases)
    {
        // The start value -1 is not expected by any case, so an output left unwritten would show.
        double out = -1;
        EXPECT_TRUE(
            CLevelMeterListenerOwner::combineValues(c.values.data(), int32_t(c.values.size()), out, c.mode));
        EXPECT_DOUBLE_EQ(out, c.expected) << c.mode;
    }
    double out = -1;
    // Without values the call reports failure but still sets the output to 0.
    EXPECT_FALSE(CLevelMeterListenerOwner::combineValues(nullptr, 0, out, kLevelComboMax));
    EXPECT_EQ(out, 0.0);
}

TEST(LevelMeterCombine, ModeTextsAreExact)
{
    uint32_t mode = 99;
    // Matching is exact: upper case, an empty text, a trailing space and an unknown word are each
    // refused.
    for (const char* bad : {"RMS", "", "rms ", "mean"})
        EXPECT_FALSE(CLevelMeterListenerOwner::parseComboMode(CString(bad), mode)) << bad;
    // The order matters: each name's position, 0 to 4, is the mode number it must parse to.
    const char* names[] = {"sum", "max", "min", "avg", "rms"};
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_TRUE(CLevelMeterListenerOwner::parseComboMode(CString(names[i]), mode));
        EXPECT_EQ(mode, i);
    }
}

TEST(LevelMeterFormat, OutFormatNeedsExactlyOneFloatingConversion)
{
    // A doubled percent sign is literal text and does not count as a conversion, so "%%%g" still
    // has exactly one. Flags, width, precision and the "l" modifier are accepted.
    for (const char* good : {"%0.1f", "%f", "%+.2e dB", "%%%g", "%-8.3lf", "%A"})
        EXPECT_TRUE(CLevelMeterBase::isValidOutFormat(CString(good))) << good;
    // Each of these would not fit a call that passes a single double: an integer or string
    // conversion, two conversions or none, a width taken from a further argument, or a long
    // double.
    for (const char* bad : {"%d", "%s", "%0.1f %0.1f", "abc", "%", "%*f", "%n", "%.1Lf", "%0.1f%s"})
        EXPECT_FALSE(CLevelMeterBase::isValidOutFormat(CString(bad))) << bad;
}

class LevelMeterBaseTest : public LevelMeterTreeTest
{
protected:
    // The paths starting with a dot name the lists in kRoutingLists, so the two constants have to
    // be used together.
    static constexpr const char* kRouting =
        "use-channel-routing=\"true\" audio-channels-list=\".chans\" "
        "audio-in-channel-labels=\".labels\" audio-channels-names=\".names\" ";
    static constexpr const char* kRoutingLists =
        "<ui:value-list-manual name=\"chans\"/><ui:value-list-manual name=\"labels\"/>"
        "<ui:value-list-manual name=\"names\"/>";

    std::string text(double v) { return utf8(meter->formatValue(v)); }
};

TEST_F(LevelMeterBaseTest, SetUpErrors)
{
    struct Case
    {
        std::string attrs;
        std::string children;
        const char* expected;
    };
    const std::string listener = listenerXml("");
    // The expected texts are fragments searched for in the error. The second case leaves out the
    // peak mode, which has no usable default, and the fourth hides the listener one level too
    // deep, inside a plain object.
    const Case cases[] = {
        {"combo-mode=\"RMS\" combo-mode-peak=\"max\"", listener, "Invalid combo mode."},
        {"combo-mode=\"rms\"", listener, "Invalid peak combo mode."},
        {"combo-mode=\"rms\" combo-mode-peak=\"max\"", "", "At least one listener object is required."},
        {"combo-mode=\"rms\" combo-mode-peak=\"max\"",
         "<core:object name=\"o\">" + listener + "</core:object>", "Incompatible type"},
        {"combo-mode=\"rms\" combo-mode-peak=\"max\" out-format=\"%s\"", listener,
         "floating-point conversion"},
        {"combo-mode=\"rms\" combo-mode-peak=\"max\" out-format=\"%f%f\"", listener,
         "floating-point conversion"},
        {"combo-mode=\"rms\" combo-mode-peak=\"max\" use-channel-routing=\"true\" "
         "audio-channels-list=\".none\"",
         listener, "non-existent object"},
    };
    for (const Case& c : cases)
    {
        // One test gets one fixture, so each case rebuilds the tree by hand. Starting with
        // TearDown balances the SetUp already run by the framework, which also tears down the last
        // tree.
        TearDown();
        SetUp();
        const std::string error = build(c.attrs, c.children);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.attrs << "\n" << error;
    }
}

TEST_F(LevelMeterBaseTest, ListenerChildrenAreAttachedInChildOrder)
{
    // The view between the two listeners is passed over: "b" is the third child but gets listener
    // index 1.
    ASSERT_EQ(build("combo-mode=\"avg\" combo-mode-peak=\"min\"",
                    listenerXml("", "a") + "<ui:view name=\"v\"/>" + listenerXml("", "b")),
              "");
    ASSERT_EQ(meter->listeners.count(), 2);
    EXPECT_EQ(meter->listeners[0], listener("m.a"));
    EXPECT_EQ(meter->listeners[1], listener("m.b"));
    EXPECT_EQ(listener("m.b")->listenerIndex(), 1);
    EXPECT_EQ(meter->comboMode, kLevelComboAvg);
    EXPECT_EQ(meter->peakComboMode, kLevelComboMin);
    EXPECT_EQ(meter->acceptSingleBand, -1);
}

TEST_F(LevelMeterBaseTest, SurroundRmsDropsLfeAndWeightsTheRearChannels)
{
    ASSERT_EQ(build(std::string(kRouting) +
                        "combo-mode=\"rms\" combo-mode-peak=\"max\" is-surround-combo=\"true\" "
                        "out-format=\"%0.2f\"",
                    std::string(kRoutingLists) + listenerXml("init-band-count=\"1\"")),
              "");
    // The lists are filled after the build, so the meter has to take up the channel names from a
    // change of the lists.
    setItems("m.chans", {"1", "2", "3", "4", "5", "6"});
    setItems("m.names", {"L", "R", "C", "LFE", "Ls", "Rs"});
    CLevelMeterListener* l = listener();
    // The fields of a reading are channel, group, band, time, level and peak. Channel 3, named
    // LFE, gets the highest peak, 0.9, so that counting it by mistake would change the peak
    // summary.
    for (uint32_t c = 0; c < 6; ++c)
        deliver(l, {c, 0, 0, 1.0, 0.5, c == 3 ? 0.9 : 0.5});
    // Five channels remain: three with power 0.25 and two rear ones weighted by 1.41. That is
    // 1.455 / 5 = 0.291, whose root is about 0.539, or -5.36 dB.
    const double expected = std::sqrt((3 * 0.25 + 2 * 1.41 * 0.25) / 5);
    EXPECT_NEAR(meter->summaryValue(), 20 * std::log10(expected), 1e-9);
    EXPECT_EQ(attr("sum-value"), "-5.36");
    // The dropped LFE channel's peak does not count either.
    EXPECT_EQ(attr("sum-peak"), "-6.02");
}

TEST_F(LevelMeterBaseTest, SummaryIsTheMeanOfChannelLevelsAndTheLargestPeak)
{
    ASSERT_EQ(build("combo-mode=\"sum\" combo-mode-peak=\"max\" out-format=\"%0.2f\"",
                    listenerXml("init-band-count=\"1\"")),
              "");
    // Before the first reading both texts already show silence.
    EXPECT_EQ(attr("sum-value"), "-inf");
    EXPECT_EQ(attr("sum-peak"), "-inf");
    CLevelMeterListener* l = listener();
    deliver(l, {0, 0, 0, 1.0, 0.5, 0.5});
    deliver(l, {1, 0, 0, 1.0, 0.25, 0.75});
    // Although the mode is "sum", the two channels are averaged: (0.5 + 0.25) / 2 = 0.375, or
    // -8.52 dB, and not 0.75. The larger peak, 0.75, gives -2.50 dB.
    EXPECT_NEAR(meter->summaryValue(), 20 * std::log10(0.375), 1e-9);
    EXPECT_EQ(attr("sum-value"), "-8.52");
    EXPECT_EQ(attr("sum-peak"), "-2.50");
    // Without active channels both summaries are silence.
    l->onVizInactive();
    // Silence is the number -300 inside the meter and becomes "-inf" when formatted.
    EXPECT_EQ(meter->summaryValue(), -300.0);
    EXPECT_EQ(attr("sum-value"), "-inf");
    EXPECT_EQ(attr("sum-peak"), "-inf");
}

TEST_F(LevelMeterBaseTest, RawDataStaysLinearAndMinPeakTakesTheSmallest)
{
    ASSERT_EQ(build("combo-mode=\"avg\" combo-mode-peak=\"min\" is-raw-data=\"true\" out-format=\"%0.3f\"",
                    listenerXml("")),
              "");
    CLevelMeterListener* l = listener();
    deliver(l, {0, 0, 0, 1.0, 0.5, 0.5});
    deliver(l, {1, 0, 0, 1.0, 0.25, 0.75});
    EXPECT_DOUBLE_EQ(l->channelLevel()[1], 0.25);
    // Raw data skips the conversion to decibels, so the summary is the plain mean 0.375 and the
    // peak is the smaller of 0.5 and 0.75.
    EXPECT_DOUBLE_EQ(meter->summaryValue(), 0.375);
    EXPECT_DOUBLE_EQ(meter->summaryPeak(), 0.5);
    EXPECT_EQ(attr("sum-value"), "0.375");
}

TEST_F(LevelMeterBaseTest, FormattedValues)
{
    ASSERT_EQ(build("combo-mode=\"sum\" combo-mode-peak=\"max\" out-format=\"%0.1f\"", listenerXml("")), "");
    struct Case
    {
        double v;
        const char* expected;
    };
    // -0.04 rounds to zero and must lose its minus sign. The cut to "-inf" lies between -222.0,
    // still printed, and -222.2. 1e40 has 41 digits before the point, and the expected text is the
    // first 31 of them: a longer text is cut, not refused.
    for (const Case& c :
         {Case{-0.04, "0.0"}, Case{-0.06, "-0.1"}, Case{-300, "-inf"}, Case{-222.2, "-inf"},
          Case{-222.0, "-222.0"}, Case{12.345, "12.3"}, Case{1e40, "1000000000000000030378602842700"}})
        EXPECT_EQ(text(c.v), c.expected) << c.v;
}

TEST_F(LevelMeterBaseTest, OutValueListTakesAnActivePartnerOfTheSameGroup)
{
    // Both settings of is-export-peaks are run: level 0.5 gives -6.0 and peak 0.25 gives -12.0, so
    // the list shows which of the two was exported.
    for (bool peaks : {false, true})
    {
        TearDown();
        SetUp();
        ASSERT_EQ(build(std::string("combo-mode=\"sum\" combo-mode-peak=\"max\" out-format=\"%0.1f\" "
                                    "out-value-list=\"ui.out\" is-export-peaks=\"") +
                            (peaks ? "true" : "false") + "\"",
                        listenerXml("", "l", "<ui:value-list-manual name=\"group-per-channel-values\"/>"),
                        "<ui:value-list-manual name=\"out\"/>"),
                  "");
        CLevelMeterListener* l = listener();
        deliver(l, {0, 0, 0, 1.0, 0.5, 0.25});
        deliver(l, {2, 0, 0, 1.0, 0.5, 0.25});
        // Channel 2 belongs to group 1, which is not selected: it goes inactive. Channel 1 never had data.
        setItems("m.l.group-per-channel-values", {"0", "0", "1"});
        // A newer reading for channel 0 is published with the group list in place.
        deliver(l, {0, 0, 0, 1.1, 0.5, 0.25});
        auto* out = dynamic_cast<CValueList*>(root->findObject(CString("ui.out")));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->count(), 3);
        const char* own = peaks ? "-12.0" : "-6.0";
        EXPECT_EQ(utf8(out->title(0)), own);
        // Channel 1 has no data of its own but shares group 0 with the active channel 0, so it
        // shows that channel's text. Channel 2 has no active partner in group 1 and stays empty.
        EXPECT_EQ(utf8(out->title(1)), own);
        EXPECT_EQ(utf8(out->title(2)), "");
    }
}

TEST_F(LevelMeterBaseTest, FreezeHoldsTheListenersUntilTheGroupChanges)
{
    ASSERT_EQ(build("combo-mode=\"sum\" combo-mode-peak=\"max\" out-format=\"%0.1f\"", listenerXml(""),
                    "<core:object name=\"btn\" is-active=\"1\"/>"),
              "");
    CLevelMeterListener* l = listener();
    deliver(l, {0, 0, 0, 1.0, 0.5, 0.5});
    CAttrMap args;
    // The event carries the path of the button that caused it; the meter needs it later to switch
    // that button off.
    qrvAttrStore(*qrvAttrMapGet(args, "source"), CAttrValue::ofString(CString("ui.btn")));
    ASSERT_EQ(firstLine(meter->runEvent(CString("freeze"), args)), "");
    EXPECT_TRUE(l->isFrozen());
    // A reading for a new channel is ignored while frozen, so the channel count stays at 1.
    deliver(l, {1, 0, 0, 1.0, 0.5, 0.5});
    EXPECT_EQ(l->channelCount(), 1);
    // "state" true thaws at once.
    CAttrMap thaw;
    qrvAttrStore(*qrvAttrMapGet(thaw, "state"), CAttrValue::ofBool(true));
    ASSERT_EQ(firstLine(meter->runEvent(CString("freeze"), thaw)), "");
    EXPECT_FALSE(l->isFrozen());
    // Thawing also clears the held data: the channel still exists but is inactive until its next
    // reading.
    EXPECT_EQ(l->channelActive()[0], 0);
    // Frozen again; a group change switches the source off, thaws and resets.
    deliver(l, {0, 0, 0, 1.0, 0.5, 0.5});
    ASSERT_EQ(firstLine(meter->runEvent(CString("freeze"), args)), "");
    auto* selector = dynamic_cast<CParamGroupSelector*>(root->findObject(CString("ui.groupsel")));
    // The freeze was requested through the button, so leaving it by a group change must also reset
    // the button's is-active, checked below.
    ASSERT_EQ(firstLine(selector->setGroup(1)), "");
    EXPECT_FALSE(l->isFrozen());
    EXPECT_EQ(l->channelActive()[0], 0);
    EXPECT_EQ(root->findObject(CString("ui.btn"))->getAttrInt("is-active"), 0);
}

TEST_F(LevelMeterBaseTest, ThresholdsPerGroupFromTheThresholdHandle)
{
    struct Case
    {
        const char* meterAttrs;
        const char* handles;
        std::map<int32_t, double> expected;
        int32_t selectedPos;
    };
    const char* threshold =
        "<ui:ui-param name=\"ui-param-threshold\" is-simple-attr=\"true\" shared-attribute-value=\"-12\"/>";
    // The second handle has the value 0, which turns the thresholds off even though a threshold
    // value is present.
    const std::string both = std::string(threshold) +
                             "<ui:ui-param name=\"ui-param-threshold-enabled\" is-simple-attr=\"true\" "
                             "shared-attribute-value=\"0\"/>";
    // With the bridge set, each group in the channel list gets the handle's value, negated when
    // inverse is set. A missing bridge, a disabling handle or no threshold handle leaves the map
    // empty and the position 0.
    const Case cases[] = {
        {"threshold-bridge=\"b\"", threshold, {{0, -12.0}, {1, -12.0}}, 1},
        {"threshold-bridge=\"b\" is-threshold-inverse=\"true\"", threshold, {{0, 12.0}, {1, 12.0}}, 1},
        {"", threshold, {}, 0},
        {"threshold-bridge=\"b\"", both.c_str(), {}, 0},
        {"threshold-bridge=\"b\"", "", {}, 0},
    };
    for (const Case& c : cases)
    {
        TearDown();
        SetUp();
        ASSERT_EQ(build(std::string("combo-mode=\"sum\" combo-mode-peak=\"max\" ") + c.meterAttrs,
                        listenerXml("", "l", "<ui:value-list-manual name=\"group-per-channel-values\"/>") +
                            c.handles),
                  "");
        setItems("m.l.group-per-channel-values", {"1", "0"});
        EXPECT_EQ(meter->thresholds(), c.expected) << c.meterAttrs << " " << c.handles;
        // Group 0 is the selected one and stands second in the list "1", "0", so its position is
        // 1, although its key comes first in the map.
        EXPECT_EQ(meter->selectedThresholdPos(), c.selectedPos) << c.meterAttrs;
    }
    // A changed handle value rebuilds them.
    TearDown();
    SetUp();
    ASSERT_EQ(
        build("combo-mode=\"sum\" combo-mode-peak=\"max\" threshold-bridge=\"b\"",
              listenerXml("", "l", "<ui:value-list-manual name=\"group-per-channel-values\"/>") + threshold),
        "");
    // One listed group means one entry in the map, which makes the replaced value easy to see.
    setItems("m.l.group-per-channel-values", {"0"});
    ASSERT_NE(meter->thresholdParam(), nullptr);
    ASSERT_EQ(firstLine(meter->thresholdParam()->setAttrText(CString("-3.5"), true)), "");
    EXPECT_EQ(meter->thresholds(), (std::map<int32_t, double>{{0, -3.5}}));
}

TEST_F(LevelMeterBaseTest, ShowAllHandleLetsOtherGroupsIn)
{
    ASSERT_EQ(build("combo-mode=\"sum\" combo-mode-peak=\"max\"",
                    listenerXml("") +
                        "<ui:ui-param name=\"ui-param-show-all-channels\" is-simple-attr=\"true\" "
                        "simple-min-value=\"0\" simple-max-value=\"1\" shared-attribute-value=\"0\"/>"),
              "");
    CLevelMeterListener* l = listener();
    deliver(l, {0, 2, 0, 1.0, 0.5, 0.5});
    // A reading of group 2 is dropped before it creates a channel.
    EXPECT_EQ(l->channelCount(), 0);
    ASSERT_EQ(firstLine(meter->showAllParam()->setAttrText(CString("1"), true)), "");
    EXPECT_TRUE(meter->isShowAllChannels());
    // The same reading has to be delivered again, because the one dropped earlier was not kept for
    // later.
    deliver(l, {0, 2, 0, 1.0, 0.5, 0.5});
    EXPECT_EQ(l->channelActive()[0], 1);
}

TEST_F(LevelMeterBaseTest, CorrFreqsHandleSetsChannelOrFixedBandCounts)
{
    const std::string handle =
        "<ui:ui-param name=\"ui-param-corr-freqs\" is-simple-attr=\"true\" shared-attribute-value=\"1\"/>";
    ASSERT_EQ(build("combo-mode=\"sum\" combo-mode-peak=\"max\" is-multiband-display=\"true\"",
                    listenerXml("init-band-count=\"3\"") + handle),
              "");
    CLevelMeterListener* l = listener();
    // An attribute-bound handle has one element: one fixed band.
    EXPECT_EQ(l->bandCount(), 1);
    EXPECT_TRUE(l->isBandCountFixed());
    // Band 1 lies outside the single fixed band, so the reading is dropped whole and does not even
    // add a channel.
    deliver(l, {0, 0, 1, 1.0, 0.5, 0.5});
    EXPECT_EQ(l->channelCount(), 0);
    deliver(l, {0, 0, 0, 1.0, 0.5, 0.5});
    EXPECT_EQ(l->bandActive()[0], 1);

    TearDown();
    SetUp();
    ASSERT_EQ(
        build("combo-mode=\"sum\" combo-mode-peak=\"max\"", listenerXml("init-band-count=\"3\"") + handle),
        "");
    // Without the multiband display the handle's one element sets the channel count instead, and
    // the three initial bands remain and are not fixed.
    EXPECT_EQ(listener()->channelCount(), 1);
    EXPECT_EQ(listener()->bandCount(), 3);
    EXPECT_FALSE(listener()->isBandCountFixed());
}

} // namespace
} // namespace qrvtest
