// Audio value lists over the product's instance: every mode against the instance's counts and names,
// the activity rule, and the routing labels over routings set on the audio side.
#include <random>

#include "UI/CParamGroupSelector.h"
#include "UI/CValueListAudio.h"
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

using Strings = std::vector<std::string>;

const char* const kIo = "plugin.modMain.io-params.";

// Drives lists whose items come from the product's instance. open() builds an editor with the
// bridges, a group selector and the list; a test then changes the instance or a handle, calls
// pump() where messages have to reach the editor, and compares items() with a string joined by
// '|'. Lookups go to the newest editor, so one must be open.
class ValueListAudioTest : public UIParamHarness
{
protected:
    static std::string io(const char* name) { return std::string(kIo) + name; }

    /// The routing bridges, a group selector on group `group` and the list "l" with `attrs`.
    CValueListAudio* open(const std::string& attrs, int group = 0, bool pairs = true,
                          const std::string& extra = "", std::string* error = nullptr)
    {
        // With `pairs` off, ms-pairs gets no pair bridge, so a test can give that parameter
        // another role through `extra`. A non-null `error` receives the load error; with null, a
        // load error fails the test.
        openEditor(
            bridgeXml("grouping-bridge", io("grouping")) +
                bridgeXml("group-names-bridge", io("group-names")) +
                bridgeXml("in-channel-names-bridge", io("in-channel-names")) +
                bridgeXml("in-routing-bridge", io("in-routing")) +
                (pairs ? bridgeXml("ms-pairs-bridge", io("ms-pairs")) : "") + extra +
                "<ui:param-group-selector name=\"groupsel\" group-index=\"" + std::to_string(group) +
                "\"/>"
                "<test:listener name=\"w\" listen=\"ui.l\" events=\"values-changed\"/>"
                "<ui:value-list name=\"l\" ui-param-tag=\"ui:ui-param\" group-selector=\"ui.groupsel\" " +
                attrs + "/>",
            true, error);
        return at<CValueList>("l") != nullptr ? at<CValueListAudio>("l") : nullptr;
    }
    // Reads value(i), the full text, so a label such as "L;1" keeps its part after the semicolon.
    // A null list gives no items.
    static Strings titles(CValueList* l)
    {
        Strings out;
        for (int32_t i = 0; l != nullptr && i < l->count(); ++i)
            out.push_back(utf8(l->value(i)));
        return out;
    }
    Strings items() { return titles(at<CValueList>("l")); }
    int changes() { return at<CListener>("w")->events; }
    std::string routingMode(const char* mode)
    {
        return std::string("mode=\"audio-routing-labels\" routing-label-mode=\"") + mode + "\"";
    }
};

std::string joined(const Strings& items)
{
    std::string out;
    for (const std::string& s : items)
        out += (out.empty() ? "" : "|") + s;
    return out;
}

TEST_F(ValueListAudioTest, CountModesFollowTheInstance)
{
    struct Case
    {
        const char* mode;
        const char* before; // two inputs, two outputs
        const char* after;  // four inputs of which two sidechains
    };
    // Names in parentheses are sidechain inputs: of four inputs the last two are marked. Group and
    // channel modes list all eight whatever the inputs are, outputs do not follow the input count,
    // and the current group is index 0, named "1".
    const Case cases[] = {
        {"audio-groups", "1|2|3|4|5|6|7|8", "1|2|3|4|5|6|7|8"},
        {"audio-channels", "1|2|3|4|5|6|7|8", "1|2|3|4|5|6|7|8"},
        {"audio-ins", "L|R", "L|R|(IN3)|(IN4)"},
        {"audio-outs", "OUT1|OUT2", "OUT1|OUT2"},
        {"audio-curgroup", "1", "1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        // The instance outlives each case, so the four inputs left by the one before are set back
        // to two, and the audio side runs, before the next editor opens.
        instance->setInputChannelCounts(2, 0);
        instance->processSilentSample();
        pump();
        open(std::string("mode=\"") + c.mode + "\"");
        EXPECT_EQ(joined(items()), c.before);
        // The counts reach the editor once the audio side runs again.
        ASSERT_TRUE(instance->setInputChannelCounts(4, 2));
        instance->processSilentSample();
        pump();
        EXPECT_EQ(joined(items()), c.after);
        closeEditor(editors.back());
    }
}

TEST_F(ValueListAudioTest, NoOutputsNoItems)
{
    open("mode=\"audio-outs\"");
    ASSERT_TRUE(instance->setOutputChannelCount(0));
    instance->processSilentSample();
    pump();
    EXPECT_EQ(joined(items()), "");
}

TEST_F(ValueListAudioTest, EmptyNamesShowAsQuestionMarksAndNameEditsRebuild)
{
    open("mode=\"audio-groups\"");
    const int before = changes();
    // Elements count from 0, so 2 is the third group. The edit goes through the list's own handle
    // and has to give exactly one event, even after the audio side's messages are delivered.
    at<CUIParam>("l.ui-param-group-names")->setValueFromText(2, CString(""), 0);
    pump();
    EXPECT_EQ(joined(items()), "1|2|?|4|5|6|7|8");
    EXPECT_EQ(changes(), before + 1);
    at<CUIParam>("l.ui-param-group-names")->setValueFromText(2, CString("Drums"), 0);
    pump();
    EXPECT_EQ(items()[2], "Drums");
}

TEST_F(ValueListAudioTest, CurrentGroupFollowsTheSelector)
{
    // Group -1 means no current group, which shows as "?". Index 2 then shows "3", because the
    // group names count from 1 and the indexes from 0; no pump is needed in between.
    open("mode=\"audio-curgroup\"", -1);
    EXPECT_EQ(joined(items()), "?");
    auto* selector = at<CParamGroupSelector>("groupsel");
    ASSERT_EQ(selector->setGroup(2), nullptr);
    EXPECT_EQ(joined(items()), "3");
    const int before = changes();
    CAttrMap same;
    qrvAttrStore(*qrvAttrMapGet(same, "index"), CAttrValue::ofInt(2));
    ASSERT_EQ(at<CObject>("l")->runEvent(CString("group-change"), same), nullptr);
    EXPECT_EQ(changes(), before);
}

TEST_F(ValueListAudioTest, MinMaxSpacesValuesOverTheRange)
{
    struct Case
    {
        int count;
        const char* format;
        const char* items;
    };
    // Values are spread evenly with both ends included: three over 0 to 10 lie 10 / 2 = 5 apart. A
    // single value takes the middle, 5, and a count of zero lists nothing. In the last format %%
    // prints a percent sign and %03.0f pads to three digits, so 10 becomes "%010".
    const Case cases[] = {
        {3, "%1.0f", "0|5|10"},
        {1, "%1.0f", "5"},
        {0, "%1.0f", ""},
        {2, "%+.1f dB", "+0.0 dB|+10.0 dB"},
        {2, "%%%03.0f", "%000|%010"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        open(std::string("mode=\"audio-min-max\" min-value=\"0\" max-value=\"10\" format=\"") + c.format +
             "\" value-count=\"" + std::to_string(c.count) + "\"");
        EXPECT_EQ(joined(items()), c.items);
        closeEditor(editors.back());
    }
    // The count is an attribute the knob changes at run time.
    open("mode=\"audio-min-max\" min-value=\"0\" max-value=\"10\" format=\"%1.0f\" value-count=\"2\"");
    // Five values lie 2.5 apart: 0, 2.5, 5, 7.5, 10. With no decimals, an exact half is rounded to
    // the even digit, so 2.5 prints as 2 and 7.5 as 8.
    ASSERT_EQ(at<CObject>("l")->setAttrInt(CString("value-count"), 5, true), nullptr);
    EXPECT_EQ(joined(items()), "0|2|5|8|10");
    // Through a bridge: the element texts of the parameter.
    closeEditor(editors.back());
    open("mode=\"audio-min-max\" bridge=\"ui.in-channel-names-bridge\" value-count=\"3\"");
    EXPECT_EQ(joined(items()), "L|R|IN3");
}

TEST_F(ValueListAudioTest, MinMaxTakesOnlyOneRealConversion)
{
    // Rejected are texts with no complete conversion or more than one, a conversion of another
    // type, a width taken from an extra argument, and a three-digit width or precision. A doubled
    // percent sign is plain text and does not count as a conversion.
    for (const char* bad : {"", "%d", "%s", "%f %f", "%n", "%100f", "%.100f", "%*f", "text", "%"})
        EXPECT_FALSE(CValueListAudio::isValidRealFormat(CString(bad))) << bad;
    for (const char* good : {"%f", "%1.0f", "%-8.3e dB", "%%%g%%", "%lf", "%#G"})
        EXPECT_TRUE(CValueListAudio::isValidRealFormat(CString(good))) << good;
    std::string error;
    open("mode=\"audio-min-max\" format=\"%s%s\" value-count=\"2\"", 0, true, "", &error);
    EXPECT_NE(error.find("Invalid value format specified: %s%s"), std::string::npos) << error;
}

TEST_F(ValueListAudioTest, EnumAndElementTexts)
{
    struct Case
    {
        std::string attrs;
        const char* items;
    };
    // Index mode lists element names from the lowest to the highest index, both included: 1 to 3
    // gives R, IN3, IN4. Equal bounds give an empty list, not one item. Without index mode the
    // texts are the parameter's enum values, and audio-param-values shows the present value of
    // each element instead.
    const Case cases[] = {
        {"mode=\"audio-enum-value\" bridge=\"ui.ms-pairs-bridge\"", "---|MS1|MS2|MS3|MS4"},
        {"mode=\"audio-enum-value\" bridge=\"ui.in-channel-names-bridge\" is-enum-index-mode=\"true\" "
         "enum-min-index=\"1\" enum-max-index=\"3\"",
         "R|IN3|IN4"},
        {"mode=\"audio-enum-value\" bridge=\"ui.in-channel-names-bridge\" is-enum-index-mode=\"true\" "
         "enum-min-index=\"3\" enum-max-index=\"3\"",
         ""},
        {"mode=\"audio-enum-value\" bridge=\"ui.in-channel-names-bridge\" is-enum-index-mode=\"true\" "
         "enum-min-index=\"0\" enum-max-index=\"8388608\"",
         ""},
        {"mode=\"audio-param-values\" bridge=\"ui.grouping-bridge\"", "0|0|1|1|2|2|3|3"},
        {"mode=\"audio-enum-value\"", ""}, // no bridge: the value role never attaches
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attrs);
        open(c.attrs);
        EXPECT_EQ(joined(items()), c.items);
        closeEditor(editors.back());
    }
    // A huge index range lists a bounded number of items.
    open("mode=\"audio-enum-value\" bridge=\"ui.in-channel-names-bridge\" is-enum-index-mode=\"true\" "
         "enum-min-index=\"-2000000000\" enum-max-index=\"2000000000\"");
    // The span of 4000000000 does not fit in an int32_t, so the limit has to hold without relying
    // on a signed 32-bit difference.
    EXPECT_EQ(int(items().size()), CValueListAudio::kMaxEnumItems);
}

TEST_F(ValueListAudioTest, BadModesFailInit)
{
    std::string error;
    open("mode=\"audio-everything\"", 0, true, "", &error);
    EXPECT_NE(error.find("Invalid value list mode specified: audio-everything"), std::string::npos) << error;
    open(routingMode("sideways"), 0, true, "", &error);
    EXPECT_NE(error.find("Invalid routing label mode specified: sideways"), std::string::npos) << error;
}

TEST_F(ValueListAudioTest, InactiveListsAreEmptyUntilEveryHandleIsBack)
{
    open(routingMode("full") + " add-empty-value=\"true\"", 0, true, "");
    EXPECT_EQ(joined(items()), "---|L[SUP]1[/SUP]|R[SUP]2[/SUP]");
    // These are the list's own handles. Emptying `bridge` detaches a handle but leaves it in the
    // tree, so the same pointers serve to attach it again.
    CObject* routing = at<CObject>("l.ui-param-in-routing");
    CObject* names = at<CObject>("l.ui-param-in-channel-names");
    int before = changes();
    ASSERT_EQ(routing->setAttributeText(CString("bridge"), CString(""), true), nullptr);
    EXPECT_EQ(joined(items()), ""); // not even "---"
    EXPECT_EQ(changes(), before + 1);
    before = changes();
    ASSERT_EQ(names->setAttributeText(CString("bridge"), CString(""), true), nullptr);
    EXPECT_EQ(changes(), before); // still inactive: no rebuild
    ASSERT_EQ(names->setAttributeText(CString("bridge"), CString("ui.in-channel-names-bridge"), true),
              nullptr);
    ASSERT_EQ(routing->setAttributeText(CString("bridge"), CString("ui.in-routing-bridge"), true), nullptr);
    EXPECT_EQ(joined(items()), "---|L[SUP]1[/SUP]|R[SUP]2[/SUP]");
}

TEST_F(ValueListAudioTest, UnknownChildNamesAttachWithoutEffect)
{
    openEditor(bridgeXml("group-names-bridge", io("group-names")) +
               "<ui:value-list name=\"l\" mode=\"audio-groups\" ui-param-tag=\"ui:ui-param\">"
               "<ui:ui-param name=\"ui-param-elsewhere\" bridge=\"\"/></ui:value-list>");
    EXPECT_EQ(at<CValueListAudio>("l")->uiParams().size(), 1u);
    EXPECT_EQ(joined(items()), "1|2|3|4|5|6|7|8");
}

/// Routing labels over routings set on the audio side; four inputs L, R, IN3, IN4.
class RoutingLabelsTest : public ValueListAudioTest
{
protected:
    void SetUp() override
    {
        ValueListAudioTest::SetUp();
        instance->setInputChannelCounts(4, 0);
    }
    struct Routing
    {
        // `routing` holds per input the internal channel it feeds, counted from 1, with 0 for
        // none. `grouping` holds per channel its group, counted from 0. `pairs` holds per channel
        // a pair number, with 0 for no pair.
        std::vector<double> routing, grouping, pairs;
    };
    void route(const Routing& r)
    {
        setAudio(io("in-routing"), r.routing);
        setAudio(io("grouping"), r.grouping);
        setAudio(io("ms-pairs"), r.pairs);
        pump();
    }
    /// Every mode's items for one routing, as "mode: items".
    std::vector<std::string> allModes(const Routing& r, int group, const std::string& extraAttrs = "",
                                      bool pairs = true, const std::string& extraXml = "")
    {
        std::vector<std::string> out;
        for (const char* mode :
             {"full", "active-channels", "active-channel-names", "active-in-channel-labels", "active-groups",
              "active-groups-with-channels", "active-group-per-channel"})
        {
            // Each mode gets an editor of its own. Results keep the order of the modes above,
            // which the expected tables must follow.
            open(routingMode(mode) + " " + extraAttrs, group, pairs, extraXml);
            route(r);
            out.push_back(std::string(mode) + ": " + joined(items()));
            closeEditor(editors.back());
        }
        return out;
    }
};

TEST_F(RoutingLabelsTest, ModesOverRoutings)
{
    const std::vector<double> zero(8, 0.0);
    struct Case
    {
        const char* name;
        Routing routing;
        int group;
        std::vector<std::string> expected;
    };
    // The channel modes show only channels of the current group that some input feeds. In the
    // first case L and R both feed channel 1, so its full label is "(L+R)", yet its name stays L,
    // the name of channel 1. Two channels with the same pair number become mid and side; three do
    // not. active-groups needs only channels assigned to a group, active-groups-with-channels
    // needs one that is fed, and active-group-per-channel keeps eight entries, with -1 for a
    // channel not shown. Target 12 lies past the eight channels, so L drops out.
    const Case cases[] = {
        {"two inputs into one channel",
         {{1, 1, 0, 0}, {0, 0, 1, 1, 2, 2, 3, 3}, zero},
         0,
         {"full: (L+R)[SUP]1[/SUP]", "active-channels: 1", "active-channel-names: L",
          "active-in-channel-labels: L;1", "active-groups: 1;1|2;2|3;3|4;4",
          "active-groups-with-channels: 1;1", "active-group-per-channel: 0|-1|-1|-1|-1|-1|-1|-1"}},
        {"a mid/side pair",
         {{1, 2, 0, 0}, {0, 0, 1, 1, 2, 2, 3, 3}, {1, 1, 0, 0, 0, 0, 0, 0}},
         0,
         {"full: m(L & R)[SUP]1[/SUP]|s(L & R)[SUP]2[/SUP]", "active-channels: 1|2",
          "active-channel-names: L|R", "active-in-channel-labels: L;1|R;2", "active-groups: 1;1|2;2|3;3|4;4",
          "active-groups-with-channels: 1;1", "active-group-per-channel: 0|0|-1|-1|-1|-1|-1|-1"}},
        {"three channels with one pair number form no pair",
         {{1, 2, 3, 0}, {0, 0, 0, 1, 1, 1, 1, 1}, {2, 2, 2, 0, 0, 0, 0, 0}},
         0,
         {"full: L[SUP]1[/SUP]|R[SUP]2[/SUP]|IN3[SUP]3[/SUP]", "active-channels: 1|2|3",
          "active-channel-names: L|R|IN3", "active-in-channel-labels: L;1|R;2|IN3;3",
          "active-groups: 1;1|2;2", "active-groups-with-channels: 1;1",
          "active-group-per-channel: 0|0|0|-1|-1|-1|-1|-1"}},
        {"the second group shown",
         {{1, 2, 3, 4}, {0, 1, 1, 0, 2, 2, 3, 3}, zero},
         1,
         {"full: R[SUP]2[/SUP]|IN3[SUP]3[/SUP]", "active-channels: 2|3", "active-channel-names: R|IN3",
          "active-in-channel-labels: R;2|IN3;3", "active-groups: 1;1|2;2|3;3|4;4",
          "active-groups-with-channels: 1;1|2;2", "active-group-per-channel: -1|1|1|-1|-1|-1|-1|-1"}},
        {"no current group",
         {{1, 2, 0, 0}, {0, 0, 1, 1, 2, 2, 3, 3}, zero},
         -1,
         {"full: ", "active-channels: ", "active-channel-names: ", "active-in-channel-labels: ",
          "active-groups: 1;1|2;2|3;3|4;4", "active-groups-with-channels: 1;1",
          "active-group-per-channel: -1|-1|-1|-1|-1|-1|-1|-1"}},
        {"a target past the internal channels counts as unrouted",
         {{12, 2, 0, 0}, {0, 0, 1, 1, 2, 2, 3, 3}, zero},
         0,
         {"full: R[SUP]2[/SUP]", "active-channels: 2", "active-channel-names: R",
          "active-in-channel-labels: R;2", "active-groups: 1;1|2;2|3;3|4;4",
          "active-groups-with-channels: 1;1", "active-group-per-channel: -1|0|-1|-1|-1|-1|-1|-1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(allModes(c.routing, c.group), c.expected);
    }
}

TEST_F(RoutingLabelsTest, AllGroupsAndTheMarkedCurrentGroup)
{
    open(routingMode("full"), 0);
    route({{1, 2, 3, 0}, {0, 1, 1, 1, 2, 2, 3, 3}, std::vector<double>(8, 0.0)});
    EXPECT_EQ(joined(items()), "L[SUP]1[/SUP]");
    ASSERT_EQ(
        at<CObject>("l")->setAttributeText(CString("routing-label-show-all-groups"), CString("true"), true),
        nullptr);
    EXPECT_EQ(joined(items()), "L[SUP]1[/SUP]|R[SUP]2[/SUP]|IN3[SUP]3[/SUP]");

    open(routingMode("active-groups") + " routing-label-disable-current=\"true\"", 0);
    // A leading [N/A] is the marker that qrvIsSelectableItemText refuses, so the current group
    // shows as not selectable. The grouping set above is still in the instance, so this second
    // editor needs no route().
    EXPECT_EQ(joined(items()), "[N/A]1;1|2;2|3;3|4;4");
    const int before = changes();
    ASSERT_EQ(at<CParamGroupSelector>("groupsel")->setGroup(1), nullptr);
    EXPECT_EQ(joined(items()), "1;1|[N/A]2;2|3;3|4;4");
    EXPECT_EQ(changes(), before + 1);
}

TEST_F(RoutingLabelsTest, ParametersArrivingTogetherRebuildOnceToTheLastValues)
{
    const std::vector<double> zero(8, 0.0);
    open(routingMode("full"), 0);
    route({{1, 2, 0, 0}, {0, 0, 1, 1, 2, 2, 3, 3}, zero});
    ASSERT_EQ(joined(items()), "L[SUP]1[/SUP]|R[SUP]2[/SUP]");
    // Two parameters, each of which alone would change the items, reach the editor in one poll of
    // the product's connector, which dispatches what waits as one batch.
    const int before = changes();
    // R now feeds channel 1, and channel 2, fed by L, moves to group 1. The new routing alone
    // would show both channels, the new grouping alone only L on channel 1; together only R on
    // channel 1 remains.
    setAudio(io("in-routing"), {2, 1, 0, 0});
    setAudio(io("grouping"), {0, 1, 1, 1, 2, 2, 3, 3});
    auto* connector = dynamic_cast<CTapConnector*>(ui(".interface-client-connector"));
    ASSERT_NE(connector, nullptr);
    // The base class's poll is called by name, since the override in CTapConnector queues messages
    // itself; pump() would go through that override.
    ASSERT_EQ(connector->CParamInterfaceClientConnectorUni::poll(), nullptr);
    EXPECT_EQ(joined(items()), "R[SUP]1[/SUP]");
    EXPECT_EQ(changes(), before + 1);
    // One alone still rebuilds at once.
    at<CUIParam>("l.ui-param-in-routing")->setValueFromText(0, CString("1"), 0);
    EXPECT_EQ(joined(items()), "(L+R)[SUP]1[/SUP]");
    EXPECT_EQ(changes(), before + 2);
}

TEST_F(RoutingLabelsTest, SidechainsAndMutes)
{
    // Stand-ins on the audio side: the output routing as sidechain sources, the pair numbers as mutes.
    const std::string extra =
        bridgeXml("sidechain-bridge", io("out-routing")) + bridgeXml("sidechain-mute-bridge", io("ms-pairs"));
    // Sources are channel indexes from 0: channel 1 takes index 2, which is IN3, and channel 3
    // takes index 0, which is L. Channel 2 names index 1, itself. This is set before the editors
    // open, and route() leaves it alone.
    setAudio(io("out-routing"), {2, 1, 0, 0, 0, 0, 0, 0});
    const std::vector<std::string> expected = {
        "full: L:sc(IN3)[SUP]1[/SUP]|IN3:sc(L)[SUP]3[/SUP]", // R muted; channel 2's own index ignored
        "active-channels: 1|3",
        "active-channel-names: L|IN3",
        "active-in-channel-labels: L;1|IN3;3",
        "active-groups: 1;1|4;4",
        "active-groups-with-channels: 1;1",
        "active-group-per-channel: 0|-1|0|-1|-1|-1|-1|-1",
    };
    // Pairs are off, so the third vector acts only as mutes. Channels 2, 4, 5 and 6 are muted; 4
    // to 6 are all of group 2, so active-groups lists only 1 and 4.
    EXPECT_EQ(
        allModes({{1, 2, 3, 0}, {0, 0, 0, 1, 1, 1, 3, 3}, {0, 1, 0, 1, 1, 1, 0, 0}}, 0, "", false, extra),
        expected);
}

TEST_F(RoutingLabelsTest, RandomRoutingsNeverReadOutOfBounds)
{
    std::mt19937 random(34);
    // Drawn values can be negative, fractional or far past the eight channels, so each parameter
    // the list turns into an index also gets values that are no index at all.
    std::uniform_real_distribution<double> any(-40.0, 40.0);
    const char* const modes[] = {"full", "active-groups-with-channels", "active-group-per-channel"};
    for (const char* mode : modes)
    {
        open(routingMode(mode) + " routing-label-show-all-groups=\"true\"", 0, true,
             bridgeXml("sidechain-bridge", io("out-routing")));
        for (int round = 0; round < 30; ++round)
        {
            std::vector<double> r(8), g(8), p(8), s(8);
            for (int i = 0; i < 8; ++i)
                r[size_t(i)] = any(random), g[size_t(i)] = any(random), p[size_t(i)] = any(random),
                s[size_t(i)] = any(random);
            // Set before route(), whose pump then delivers the sidechains with the other three.
            // The editor stays open for all thirty rounds, so a rebuild starts from the items of
            // the round before.
            setAudio(io("out-routing"), s);
            route({r, g, p});
            EXPECT_LE(items().size(), 8u) << mode;
        }
        closeEditor(editors.back());
    }
}

} // namespace
} // namespace uitest
