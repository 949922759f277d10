// Channel configuration: the routing follows the host's layout while it is the automatic routing of
// the last layout, and stays as the user left it otherwise; the host's labels imported on request.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Core/CArray.h"
#include "WrapperTestSupport.h"

namespace
{

using namespace qrv;
using namespace qrvtest;

// Gives an instance a series of channel layouts and checks which routing parameters change. Tests
// pass labels through `layout`, which plays the part of a host binding, and compare the
// parameters, read by path, before and after. Routing that still looks automatic is rewritten for
// the new layout, while a user's edit keeps all of it as it was. Importing labels is a separate
// request and is checked through the undo history.
const char* const kNames = "plugin.modMain.io-params.in-channel-names";
const char* const kGroups = "plugin.modMain.io-params.group-names";
const char* const kIn = "plugin.modMain.io-params.in-routing";
const char* const kOut = "plugin.modMain.io-params.out-routing";
const char* const kGrouping = "plugin.modMain.io-params.grouping";
const char* const kPairs = "plugin.modMain.io-params.ms-pairs";

using Numbers = std::vector<double>;
using Texts = std::vector<std::string>;

CStringList list(const Texts& texts)
{
    CStringList out;
    for (const std::string& t : texts)
        qrvStringListAdd(out, CString(t.c_str()));
    return out;
}

class WrapperRouting : public WrapperTest
{
protected:
    /// What the binding does after taking labels from the host's arrangements.
    static void layout(CTestWrapper& w, const Texts& inputs, const Texts& sidechain = {})
    {
        // Labels, the known flag and the update form one step under the configuration mutex. The
        // update comes last because it works from the labels and the flag set before it.
        std::lock_guard<std::recursive_mutex> config(w.getConfigMutex());
        w.setInputLabels(list(inputs));
        w.setSidechainLabels(list(sidechain));
        w.setLabelsKnown(true);
        w.updateChannelConfig(true, nullptr, nullptr);
    }

    // Only the first group's name depends on the layout; groups 2 to 8 keep their numbered names.
    static Texts autoGroups(const char* first)
    {
        return {first, "G-2", "G-3", "G-4", "G-5", "G-6", "G-7", "G-8"};
    }

    // The values an automatic update may rewrite, taken together so that "nothing changed" is a
    // single comparison.
    struct SSnapshot
    {
        Texts names, groups;
        Numbers in, out, grouping;
        bool operator==(const SSnapshot&) const = default;
    };
    SSnapshot snapshot(CTestWrapper& w)
    {
        return {texts(w, kNames), texts(w, kGroups), values(w, kIn), values(w, kOut), values(w, kGrouping)};
    }
};

TEST_F(WrapperRouting, AutomaticRoutingFollowsTheLayout)
{
    // All cases run in turn on one instance, so each layout must recognise the routing written by
    // the one before as automatic. Stereo comes again at the end to show that the six-channel
    // grouping is undone.
    struct SCase
    {
        Texts labels;
        Texts groups;
        // Routing entries count from 1, with 0 for a channel that is not connected; group numbers
        // count from 0. Six channels all join group 0, while channels 7 and 8 stay in group 3.
        Numbers in, out, grouping;
    } cases[] = {
        {{"L", "R"},
         autoGroups("STEREO"),
         {1, 2, 0, 0, 0, 0, 0, 0},
         {1, 2, 0, 0, 0, 0, 0, 0},
         {0, 0, 1, 1, 2, 2, 3, 3}},
        {{"M"},
         autoGroups("MONO"),
         {1, 0, 0, 0, 0, 0, 0, 0},
         {1, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 1, 1, 2, 2, 3, 3}},
        {{"L", "R", "C", "Lfe", "Ls", "Rs"},
         autoGroups("MULTI"),
         {1, 2, 3, 4, 5, 6, 0, 0},
         {1, 2, 3, 4, 5, 6, 0, 0},
         {0, 0, 0, 0, 0, 0, 3, 3}},
        {{"L", "R"},
         autoGroups("STEREO"),
         {1, 2, 0, 0, 0, 0, 0, 0},
         {1, 2, 0, 0, 0, 0, 0, 0},
         {0, 0, 1, 1, 2, 2, 3, 3}},
    };
    auto w = start();
    ASSERT_NE(w, nullptr);
    // Before the layout is known, a registry's request changes nothing.
    const SSnapshot before = snapshot(*w);
    // The labels have not been marked as known yet, so the request has no layout to follow.
    w->updateRouting(nullptr, nullptr);
    EXPECT_EQ(snapshot(*w), before);
    for (const SCase& c : cases)
    {
        layout(*w, c.labels);
        const std::string at = c.labels[0] + " x" + std::to_string(c.labels.size());
        EXPECT_EQ(texts(*w, kNames), c.labels) << at;
        EXPECT_EQ(texts(*w, kGroups), c.groups) << at;
        EXPECT_EQ(values(*w, kIn), c.in) << at;
        EXPECT_EQ(values(*w, kOut), c.out) << at;
        EXPECT_EQ(values(*w, kGrouping), c.grouping) << at;
    }
}

TEST_F(WrapperRouting, UserRoutingIsLeftAlone)
{
    // Each case makes one edit on a fresh instance and then switches to mono. `automatic` tells
    // whether the edited state still counts as untouched.
    struct SCase
    {
        const char* what;
        void (*edit)(CTestWrapper&);
        bool automatic;
    } cases[] = {
        {"group 1 renamed",
         [](CTestWrapper& w) {
             setTexts(w, kGroups, {"Drums", "2", "3", "4", "5", "6", "7", "8"});
         },
         false},
        {"group 2 as G2",
         [](CTestWrapper& w) {
             // "ALL CH" for the first group, "G2" and bare numbers all pass as automatic names, so
             // this edit does not stop the update.
             setTexts(w, kGroups, {"ALL CH", "G2", "3", "4", "5", "6", "7", "8"});
         },
         true},
        {"group 2 as G-2",
         [](CTestWrapper& w) {
             setTexts(w, kGroups, {"1", "G-2", "3", "4", "5", "6", "7", "8"});
         },
         true},
        {"group 2 as Grp2",
         [](CTestWrapper& w) {
             // Differs from the accepted spellings only in its prefix, and that is enough to count
             // as the user's own name.
             setTexts(w, kGroups, {"1", "Grp2", "3", "4", "5", "6", "7", "8"});
         },
         false},
        {"a mid/side pair",
         [](CTestWrapper& w) {
             setNumbers(w, kPairs, {0, 0, 0, 1, 0, 0, 0, 0});
         },
         false},
        {"input 3 to channel 1",
         [](CTestWrapper& w) {
             setNumbers(w, kIn, {3, 2, 0, 0, 0, 0, 0, 0});
         },
         false},
        {"output of channel 2 moved",
         [](CTestWrapper& w) {
             setNumbers(w, kOut, {1, 3, 0, 0, 0, 0, 0, 0});
         },
         false},
        {"grouping changed",
         [](CTestWrapper& w) {
             // Moves channel 2 from group 0 to group 1 and leaves the other entries of the usual
             // pairs as they are.
             setNumbers(w, kGrouping, {0, 1, 1, 1, 2, 2, 3, 3});
         },
         false},
    };
    for (const SCase& c : cases)
    {
        auto w = start();
        ASSERT_NE(w, nullptr);
        c.edit(*w);
        const SSnapshot edited = snapshot(*w);
        layout(*w, {"M"});
        // An automatic case must show the mono input routing, with just channel 1 connected.
        // Otherwise the whole snapshot has to equal the edited one, so a partial update fails as
        // well.
        if (c.automatic)
            EXPECT_EQ(values(*w, kIn), (Numbers{1, 0, 0, 0, 0, 0, 0, 0})) << c.what;
        else
            EXPECT_EQ(snapshot(*w), edited) << c.what;
    }
}

TEST_F(WrapperRouting, WithoutInputLabelsNothingIsWritten)
{
    auto w = start();
    ASSERT_NE(w, nullptr);
    const SSnapshot before = snapshot(*w);
    // An empty layout still counts as known, but there is nothing to route, so the parameters keep
    // their values.
    layout(*w, {});
    EXPECT_TRUE(w->isChannelConfigKnown());
    EXPECT_EQ(snapshot(*w), before);
}

TEST_F(WrapperRouting, LabelImportRecordsOneUndoEntryOnlyWhenLabelsDiffer)
{
    auto w = start();
    ASSERT_NE(w, nullptr);
    layout(*w, {"L", "R"});
    CStringList history;
    const int32_t before = w->getInterfaceBase()->getHistory(history);
    const int32_t entries = history.count();
    // The parameter already holds "L" and "R", so the import must not leave an undo step that
    // changes nothing.
    w->importChannelLabels();
    history.clear();
    w->getInterfaceBase()->getHistory(history);
    EXPECT_EQ(history.count(), entries);

    // The labels are set without going through `layout`, so it is the import that has to bring the
    // names over.
    w->setInputLabels(list({"Kick", "Snare"}));
    w->importChannelLabels();
    history.clear();
    const int32_t after = w->getInterfaceBase()->getHistory(history);
    ASSERT_EQ(history.count(), entries + 1);
    EXPECT_EQ(qrvStringToUtf8(*history[history.count() - 1]), "Channel label import");
    // The position in the history moves on together with the new entry, so the import is the step
    // that an undo would take back.
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(texts(*w, kNames), (Texts{"Kick", "Snare"}));
}

} // namespace
