// The parameter interface base's parameter requests: listening, changes with their edit gestures,
// resets and the notifications that reach the clients.
#include "InterfaceBaseTestSupport.h"

namespace qrvtest
{
namespace
{

// The upper 16 bits carry the client number and the lower 16 the client's own id: 65537 is id 1 of
// client 1. Plain small ids such as 1 or 7 have an upper half of 0.
constexpr uint32_t kClient1Id = (1u << 16) + 1;
// Sent in place of an undo id when a change belongs to no undo entry; such changes are applied
// without edit hooks.
constexpr uint32_t kNoUndo = 0xFFFFFFFF;

using ParamRequests = InterfaceBaseTest;

TEST_F(ParamRequests, ListenAnswersInfoThenEveryGroupToTheIdsClient)
{
    set("gain", {5}, 0);
    set("gain", {6}, 1);
    set("gain", {7}, 2);
    // Empties the queue, so that what follows holds only the answer to the listen request.
    replies();
    listenParam("gain", kClient1Id);
    const auto sent = replies();
    ASSERT_EQ(names(sent), (std::vector<std::string>{"update-param-info", "update-param", "update-param",
                                                     "update-param"}));
    for (const SentMessage& m : sent)
        EXPECT_EQ(m.client, 1u);

    // The description message holds the listener's id, a 1 for a parameter that was found, the
    // description itself, the number of spans and then the spans. The single span carries the
    // default 0.0 for all groups, not the values 5, 6 and 7 set above.
    FieldReader info(sent[0]);
    EXPECT_EQ(info.u32(), kClient1Id);
    ASSERT_EQ(info.u32(), 1u);
    EXPECT_EQ(utf8(info.info().name), "audio.modMain.gain");
    ASSERT_EQ(info.u32(), 1u);
    std::vector<double> defaults;
    const CAudioParamValueSpan all = info.span(defaults);
    EXPECT_EQ(all.group, kParamAllGroups);
    EXPECT_EQ(defaults, std::vector<double>{0.0});

    // The updates follow the description in group order, so group g is at sent[1 + g]; group 2
    // must carry 5 + 2 = 7.
    for (uint32_t g = 0; g < 3; ++g)
    {
        FieldReader update(sent[1 + g]);
        EXPECT_EQ(update.u32(), kClient1Id);
        std::vector<double> values;
        const CAudioParamValueSpan span = update.span(values);
        EXPECT_EQ(span.group, g);
        EXPECT_EQ(values, std::vector<double>{5.0 + g});
    }
}

TEST_F(ParamRequests, ListenTwiceWithOneIdAnswersOnceAndEachIdHearsChanges)
{
    listenParam("drive", 1);
    // The size of the first answer is the measure for the second id: a new id gets the full answer
    // again, a repeated one gets nothing.
    const size_t first = replies().size();
    EXPECT_GT(first, 1u);
    listenParam("drive", 1);
    EXPECT_TRUE(replies().empty());
    listenParam("drive", 2);
    EXPECT_EQ(replies().size(), first);

    set("drive", {42}, 0);
    const auto sent = replies();
    ASSERT_EQ(names(sent), (std::vector<std::string>{"update-param", "update-param"}));
    // One change makes one message per listening id. The order among ids is not part of the check,
    // so they are sorted first.
    std::vector<uint32_t> ids{FieldReader(sent[0]).u32(), FieldReader(sent[1]).u32()};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2}));

    // Removes id 1 alone; id 2 listens to the same parameter and must still hear the next change.
    request("unlisten-param", [](CParamInterfaceMessageWriter& w) { w.writeU32(1); });
    set("drive", {43}, 0);
    const auto after = replies();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(FieldReader(after[0]).u32(), 2u);
}

TEST_F(ParamRequests, UnknownParameterGetsNoDescriptionAndChangesDoNothing)
{
    listenParam("no-such-param", 7);
    const auto sent = replies();
    ASSERT_EQ(names(sent), std::vector<std::string>{"update-param-info"});
    // For an unknown name the answer still comes, with the id, then 0 for no description and 0
    // spans, and nothing after that.
    FieldReader r(sent[0]);
    EXPECT_EQ(r.u32(), 7u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_TRUE(r.atEnd());
    // Id 7 was used in a listen request but stands for no parameter, so a change sent through it
    // has no effect and no reply.
    const std::vector<double> v{3};
    changeParam(7, kNoUndo, floatSpan(0, 0, v, true));
    EXPECT_TRUE(replies().empty());
}

TEST_F(ParamRequests, ChangesOfOneGroupArriveAsUpdatesAndOfAllGroupsAsInfo)
{
    listenParam("gain", 1);
    replies();
    const std::vector<double> one{4};
    changeParam(1, kNoUndo, floatSpan(0, 0, one, true));
    EXPECT_EQ(value("gain"), 4.0);
    auto sent = replies();
    ASSERT_EQ(names(sent), std::vector<std::string>{"update-param"});

    // The same value sent to all groups comes back as a description update, with one span for the
    // whole content, instead of an update of a single group.
    changeParam(1, kNoUndo, floatSpan(kParamAllGroups, 0, one, true));
    sent = replies();
    ASSERT_EQ(names(sent), std::vector<std::string>{"update-param-info"});
    FieldReader r(sent[0]);
    EXPECT_EQ(r.u32(), 1u);
    ASSERT_EQ(r.u32(), 1u);
    r.info();
    ASSERT_EQ(r.u32(), 1u);
    std::vector<double> values;
    EXPECT_EQ(r.span(values).group, kParamAllGroups);
}

TEST_F(ParamRequests, SpanOfAnotherFormatIsDropped)
{
    listenParam("gain", 1);
    replies();
    const std::vector<double> pair{1, 2};
    // Same two numbers, now described as one element of two values, where gain takes elements of
    // one value.
    CAudioParamValueSpan wide = floatSpan(0, 0, pair, true);
    wide.elementSize = 2;
    wide.elementCount = 1;
    const double before = value("gain");
    // The undo entry is really open here, so the empty edit list below shows that the span was
    // dropped before a gesture began, not that there was no entry to record it.
    createUndo(9, "Wide");
    changeParam(1, 9, wide);
    EXPECT_EQ(value("gain"), before);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(base->edits.empty());
}

// Each (group, element) of a gesture is announced once and closed once with its true values; the
// all-groups group 9999 and elements past 255 are kept apart from every other pair.
TEST_F(ParamRequests, GestureAnnouncesAndClosesEachElementOnce)
{
    // One change request of the gesture, covering elements first to first + count - 1 of the
    // group.
    struct SChange
    {
        uint32_t group;
        uint32_t first;
        uint32_t count;
    };
    // The begins are written as "group element", in the order in which the gesture first touches
    // them. In the overlapping case the first change covers elements 0 and 1 and the second 1 and
    // 2, so the second adds only "1 2".
    struct SCase
    {
        const char* label;
        std::vector<SChange> changes;
        std::vector<std::string> begins;
    };
    const std::vector<SCase> cases = {
        {"three elements, repeated", {{0, 0, 3}, {0, 0, 3}}, {"0 0", "0 1", "0 2"}},
        {"overlapping spans", {{1, 0, 2}, {1, 1, 2}}, {"1 0", "1 1", "1 2"}},
        // 9999 + 0 * 256 and 15 + 39 * 256 share one packed 8-bit key.
        {"all groups beside group 15", {{kParamAllGroups, 0, 1}, {15, 39, 1}}, {"9999 0", "15 39"}},
        {"element 256 of group 0 beside element 1 of group 0", {{0, 256, 1}, {0, 1, 1}}, {"0 256", "0 1"}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Every case listens anew with id 3 and gives it up at the end, since a repeated listen
        // with an id still in use would be ignored.
        listenParam("drive", 3);
        base->edits.clear();
        createUndo(5, c.label);
        for (const SChange& change : c.changes)
        {
            std::vector<double> values(change.count, 1.0);
            changeParam(3, 5, floatSpan(change.group, change.first, values));
        }
        std::vector<std::string> expectedBegins;
        for (const std::string& b : c.begins)
            expectedBegins.push_back("begin drive " + b);
        // Compared in order and before the submit: begins are announced while the changes arrive,
        // and no end may appear yet.
        EXPECT_EQ(base->edits, expectedBegins);

        // Cleared so that the list holds only what submitting the entry adds.
        base->edits.clear();
        submitUndo(5);
        std::vector<std::string> ends = base->edits;
        std::vector<std::string> expectedEnds;
        for (const std::string& b : c.begins)
            expectedEnds.push_back("end drive " + b);
        // The ends may come in any order, so both lists are sorted; a missing or doubled end still
        // shows.
        std::sort(ends.begin(), ends.end());
        std::sort(expectedEnds.begin(), expectedEnds.end());
        EXPECT_EQ(ends, expectedEnds);
        request("unlisten-param", [](CParamInterfaceMessageWriter& w) { w.writeU32(3); });
    }
}

TEST_F(ParamRequests, ChangeWithoutPendingEntryIsAppliedWithoutHooksOrHistory)
{
    listenParam("gain", 1);
    const std::vector<double> v{2};
    // No entry 12345 was created. The value is taken over all the same, but nothing is announced
    // and the undo list stays empty.
    changeParam(1, 12345, floatSpan(0, 0, v, true));
    EXPECT_EQ(value("gain"), 2.0);
    EXPECT_TRUE(base->edits.empty());
    EXPECT_EQ(base->getCount(), 0);
}

TEST_F(ParamRequests, ResetRestoresDefaultsOfOneGroupOrAll)
{
    listenParam("drive", 1);
    set("drive", {30}, 1);
    // Here 0xFFFFFFFF in the group field means all groups, unlike value spans, which use
    // kParamAllGroups for that.
    auto resetAll = [&]
    {
        request("reset-param",
                [&](CParamInterfaceMessageWriter& w)
                {
                    w.writeU32(1);
                    w.writeU32(0xFFFFFFFF);
                    w.writeU32(0xFFFFFFFF);
                    w.writeU32(kNoUndo);
                    w.writeFlag(true);
                });
    };
    resetAll();
    // The defaults are read back after a full reset instead of being written into the test, so
    // they may change without breaking it.
    const double default0 = value("drive", 0);
    const double default1 = value("drive", 1);
    set("drive", {50}, 0);
    set("drive", {60}, 1);
    auto reset = [&](uint32_t group)
    {
        request("reset-param",
                [&](CParamInterfaceMessageWriter& w)
                {
                    w.writeU32(1);
                    w.writeU32(group);
                    w.writeU32(0xFFFFFFFF);
                    w.writeU32(kNoUndo);
                    w.writeFlag(true);
                });
    };
    // Only group 1 goes back; group 0 must keep its 50.
    reset(1);
    EXPECT_EQ(value("drive", 0), 50.0);
    EXPECT_EQ(value("drive", 1), default1);
    set("drive", {60}, 1);
    // Group 1 was moved away from its default again, so this reset has something to restore in
    // both groups.
    reset(0xFFFFFFFF);
    EXPECT_EQ(value("drive", 0), default0);
    EXPECT_EQ(value("drive", 1), default1);
    // If the default were 60 itself, the checks on group 1 would pass without any reset.
    EXPECT_NE(default1, 60.0);
    EXPECT_TRUE(base->edits.empty());
}

} // namespace
} // namespace qrvtest
