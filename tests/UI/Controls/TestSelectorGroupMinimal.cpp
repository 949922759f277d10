// The channel-group selector in a headless window: the current group shown in its control array, a
// choice setting the group selector once, changes from elsewhere only shown, the hint naming the
// channels, and links that do not resolve.
#include "UI/CControlArray.h"
#include "UI/CParamGroupSelector.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "SelectorTestSupport.h"

namespace qrv::wintest
{
namespace
{

/// Tag "test:control-array": writes down each "popup-result" it gets as "index text internal",
/// then handles it as the control array does.
class CRecordingArray : public CControlArray
{
public:
    // Writes the entry before the base class acts, so a result is on record even when its handling
    // fails. "1 ;3 1" reads as index 1, text ";3", internal flag 1.
    CError* onPopupResult(CAttrMap& arguments) override
    {
        auto text = [&](const char* name)
        {
            // An argument that was not sent is written as "-", so a missing argument and an empty
            // text stay apart in the expected strings.
            CAttrValue* v = qrvAttrMapFind(arguments, name);
            return v != nullptr ? utf8(qrvAttrGetString(*v)) : std::string("-");
        };
        seen.push_back(text("index") + " " + text("object-value-string") + " " + text("is-internal"));
        return CControlArray::onPopupResult(arguments);
    }
    // Grows as long as the view lives. Tests either clear it or remember its size before a step.
    std::vector<std::string> seen;
};

const char* const kProductHint = "Channel group selector. Channels in the current group: %s";

/// A channel-group selector with its control array, whose popup results come back to the selector
/// as in the product's description.
std::string groupSelectorXml(const std::string& name, const std::string& attrs,
                             const char* hint = kProductHint)
{
    // The three texts are pasted in without escaping: `attrs` must be whole name="value" pairs,
    // and a quote inside `name` or `hint` would end its attribute early. The item tag and the
    // dynlist tag named here need the templates that buildGroups() supplies.
    return "<ui:selector-group-minimal2 name=\"" + name + "\" placement=\"top\" height=\"20\" hint=\"" +
           hint + "\" " + attrs +
           "><test:control-array name=\"value-selector\" object-tag=\"test:item\" object-count=\"1\" "
           "object-value-list=\"ui.groups\" dynlist-value-list-tag=\"ui:dynlist-value-list\" "
           "value-separator-char=\";\" is-call-popup-result=\"true\">"
           "<ui:view-command name=\"forward\" on-event=\"popup-result\" run-event=\"popup-result\" "
           "run-event-target=\"^\" run-event-forward-params=\"index object-value object-value-string "
           "is-internal\"/></test:control-array></ui:selector-group-minimal2>";
}

// The leading dot makes the last path relative to the selector, so several selectors in one window
// can share these links and still each drive their own array.
const std::string kLinks =
    "audio-channel-list=\"ui.channels\" audio-group-list=\"ui.groups\" group-selector=\"ui.groupsel\" "
    "value-selector=\".value-selector\"";

class GroupSelectorTest : public SelectorTest
{
protected:
    // Registers the test tag before a test can build XML that uses it. The static `done` runs the
    // registration once per process, however many tests use the fixture.
    void SetUp() override
    {
        static const qrvCreatorEntry table[] = {
            {"test:control-array", qrvCreateView<CRecordingArray>, CControlArray::classSetup},
            {"", nullptr, nullptr},
        };
        static const bool done = (qrvRegisterCreatorTable(table), true);
        (void)done;
        SelectorTest::SetUp();
    }
    // Returns the error text of the build, "" on success. Item values count groups from 1 while
    // the group selector counts from 0: "Group 3;3" is group 2. The gap in the list is deliberate,
    // as no item stands for group 1.
    std::string buildGroups(const std::string& selectors)
    {
        return build(selectors, "<template name=\"test:item\"><ui:view/></template><template "
                                "name=\"ui:dynlist-value-list\"><ui:dynlist-value-list/></template>" +
                                    valueListXml("channels", {"L", "R"}) +
                                    valueListXml("groups", {"Group 1;1", "Group 3;3"}) +
                                    "<ui:param-group-selector name=\"groupsel\" group-index=\"0\"/>");
    }
    CSelectorGroupMinimal* sel(const char* name = "g")
    {
        return view<CSelectorGroupMinimal>((std::string("main.") + name).c_str());
    }
    // The reference points into the live view, so it must not be kept once the tree is rebuilt.
    std::vector<std::string>& seen(const char* name = "g")
    {
        return view<CRecordingArray>((std::string("main.") + name + ".value-selector").c_str())->seen;
    }
    CParamGroupSelector* groups() { return view<CParamGroupSelector>("groupsel"); }
    // Reads the attribute as it stands: with the names filled in, or still with its "%s" if the
    // selector never filled it.
    std::string hint(const char* name = "g") { return utf8(sel(name)->getAttrStringC("hint")); }
};

TEST_F(GroupSelectorTest, ShowsTheCurrentGroupOnceAndSetsItOnlyWhenAsked)
{
    ASSERT_EQ(buildGroups(groupSelectorXml("g", kLinks)), "");
    EXPECT_EQ(seen(), (std::vector<std::string>{"0 ;1 1"}));
    EXPECT_EQ(hint(), "Channel group selector. Channels in the current group: L, R");

    // Each row: a call, what the control array is told (nothing: "-") and the group afterwards. The
    // array's echo of each internal result comes back and ends at the remembered pair.
    const struct
    {
        // Counted from 0, while the text told to the array counts from 1: group 2 gives ";3".
        int group;
        bool apply;
        const char* told;
        // Differs from `group` in the rows that only show a group: after selectGroup(1, false) the
        // group selector still holds 2.
        int current;
    } cases[] = {
        {2, false, "1 ;3 1", 0}, // shown, not set
        {2, false, "-", 0},      // the pair is unchanged
        {2, true, "-", 2},       // set all the same
        {1, false, "0 ;2 1", 2}, // no item names group 1: the first item
        {0, true, "0 ;1 1", 0},
    };
    for (const auto& c : cases)
    {
        const size_t before = seen().size();
        ASSERT_EQ(firstLine(sel()->selectGroup(c.group, c.apply)), "");
        // Lets pending echoes arrive before anything is counted; an echo that set off another
        // round would show up as an extra entry.
        loop->runUntilIdle();
        if (std::string(c.told) == "-")
            EXPECT_EQ(seen().size(), before) << c.group;
        else
            EXPECT_EQ(seen(), (
                                  [&]
                                  {
                                      // The expected list is the old entries plus one, so the
                                      // check fails if the array is told twice as well as if it is
                                      // told nothing.
                                      std::vector<std::string> v(seen().begin(),
                                                                 seen().begin() + long(before));
                                      v.push_back(c.told);
                                      return v;
                                  }()))
                << c.group;
        EXPECT_EQ(groups()->getGroup(), c.current) << c.group;
        // The selector remembers the group it was last asked for, whether or not that group was
        // applied.
        EXPECT_EQ(sel()->lastGroup(), c.group);
    }
}

TEST_F(GroupSelectorTest, UserChoiceSetsTheGroupAndChangesElsewhereAreOnlyShown)
{
    ASSERT_EQ(buildGroups(groupSelectorXml("g", kLinks)), "");
    seen().clear();
    // Sent straight to the selector and without "is-internal", as a user's choice. The value 3
    // after the ';' gives group 2, and the array is then told once, with the internal flag set.
    ASSERT_EQ(runWith(sel(), "popup-result",
                      {{"index", CAttrValue::ofInt(1)},
                       {"object-value-string", CAttrValue::ofString(CString("Group 3;3"))}}),
              "");
    loop->runUntilIdle();
    EXPECT_EQ(groups()->getGroup(), 2);
    EXPECT_EQ(seen(), (std::vector<std::string>{"1 ;3 1"}));

    // A text without ';' names group 0.
    ASSERT_EQ(
        runWith(sel(), "popup-result", {{"object-value-string", CAttrValue::ofString(CString("Plain"))}}),
        "");
    loop->runUntilIdle();
    // Group 2 was current before, so the 0 comes from the text and is not left over.
    EXPECT_EQ(groups()->getGroup(), 0);

    // A preset or another view changes the group: shown, and the group selector is not set again.
    seen().clear();
    ASSERT_EQ(firstLine(groups()->setGroup(2)), "");
    loop->runUntilIdle();
    EXPECT_EQ(seen(), (std::vector<std::string>{"1 ;3 1"}));
    EXPECT_EQ(groups()->getGroup(), 2);
}

TEST_F(GroupSelectorTest, HintNamesTheChannelsOfTheList)
{
    // Three selectors on the same lists, with one, two and no "%s" in their hints.
    ASSERT_EQ(buildGroups(groupSelectorXml("g", kLinks) + groupSelectorXml("twice", kLinks, "%s / %s") +
                          groupSelectorXml("plain", kLinks, "No names")),
              "");
    const struct
    {
        std::vector<std::string> channels;
        const char* product;
        const char* twice;
    } cases[] = {
        {{"L", "R", "C"},
         "Channel group selector. Channels in the current group: L, R, C",
         "L, R, C / L, R, C"},
        {{}, "Channel group selector. Channels in the current group: N/A", "N/A / N/A"},
        {{"a%s"}, "Channel group selector. Channels in the current group: a%s", "a%s / a%s"},
    };
    // In the last row the channel name itself contains "%s". It must come out unchanged, so
    // inserted names are not searched for placeholders again.
    for (const auto& c : cases)
    {
        setItems("channels", c.channels);
        // The hints are read only after the loop has run, when the list change has reached all
        // three selectors.
        loop->runUntilIdle();
        EXPECT_EQ(hint("g"), c.product);
        EXPECT_EQ(hint("twice"), c.twice);
        EXPECT_EQ(hint("plain"), "No names");
    }
}

TEST_F(GroupSelectorTest, MissingLinksAreReportedAndNothingElseHappens)
{
    // "nolist" lacks both lists but has a group selector; "nogroups" has the lists but no group
    // selector. The build still succeeds, since these links are reported in the log and not as an
    // error.
    ASSERT_EQ(
        buildGroups(groupSelectorXml("nolist",
                                     "audio-channel-list=\"ui.none\" audio-group-list=\"ui.none\" "
                                     "group-selector=\"ui.groupsel\" value-selector=\".value-selector\"",
                                     "kept %s") +
                    groupSelectorXml("nogroups",
                                     "audio-channel-list=\"ui.channels\" audio-group-list=\"ui.groups\" "
                                     "group-selector=\"ui.none\" value-selector=\".value-selector\"")),
        "");
    EXPECT_TRUE(seen("nolist").empty());
    EXPECT_EQ(hint("nolist"), "kept %s");
    EXPECT_TRUE(seen("nogroups").empty());
    bool reported = false;
    // Searches within each line, because only the message part matters; one match is enough.
    for (const std::string& line : logLines())
        reported = reported || line.find("Target object not found: ui.none") != std::string::npos;
    EXPECT_TRUE(reported);

    // The group selector of "nolist" does resolve, yet the choice of group 2 is dropped: the group
    // stays 0 and the array is told nothing.
    ASSERT_EQ(runWith(sel("nolist"), "popup-result",
                      {{"object-value-string", CAttrValue::ofString(CString("Group 3;3"))}}),
              "");
    EXPECT_EQ(groups()->getGroup(), 0);
    EXPECT_TRUE(seen("nolist").empty());
    // With the lists present the choice is still shown in the array; only setting the group falls
    // away.
    ASSERT_EQ(runWith(sel("nogroups"), "popup-result",
                      {{"object-value-string", CAttrValue::ofString(CString("Group 3;3"))}}),
              "");
    EXPECT_EQ(seen("nogroups"), (std::vector<std::string>{"1 ;3 1"}));
    EXPECT_EQ(groups()->getGroup(), 0);
}

TEST_F(GroupSelectorTest, ValueSelectorIsRequired)
{
    const struct
    {
        // The first row is an empty name, the second the path of an object that exists but is no
        // control array. Both must fail the build.
        const char* valueSelector;
        const char* message;
    } cases[] = {
        {"", "Object name attribute 'value-selector' cannot be empty"},
        {"ui.channels", "Name attribute 'value-selector' refers to object 'ui.channels'"},
    };
    for (const auto& c : cases)
    {
        // Each row needs a fresh tree, since the root already holds what SetUp() or the previous
        // row put there. The new root must be initialised before anything is built in it.
        root->destroy();
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        const std::string error = buildGroups(groupSelectorXml(
            "g", std::string("audio-channel-list=\"ui.channels\" audio-group-list=\"ui.groups\" "
                             "group-selector=\"ui.groupsel\" value-selector=\"") +
                     c.valueSelector + "\""));
        // Compares only the start of the error, so text following the message does not matter.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

} // namespace
} // namespace qrv::wintest
