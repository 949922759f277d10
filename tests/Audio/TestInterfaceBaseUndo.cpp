// The parameter interface base's undo requests and the history it reports to every client.
#include "InterfaceBaseTestSupport.h"

namespace qrvtest
{
namespace
{

// Every test starts with parameter listener 1 on "gain", so the changes below are sent under id 1.
class UndoRequests : public InterfaceBaseTest
{
public:
    void SetUp() override
    {
        // The base fixture has to be set up first, as listenParam already sends a request. The
        // replies it causes are dropped.
        InterfaceBaseTest::SetUp();
        listenParam("gain", 1);
        replies();
    }

    /// One gesture: create, change gain of group 0 to v, submit.
    void gesture(uint32_t undoId, const char* title, double v, bool merge = false, uint32_t key = 0)
    {
        // The title is given only here. submitUndo without one sends an empty title, and the entry
        // keeps the title it was created with.
        createUndo(undoId, title, merge, key);
        const std::vector<double> values{v};
        changeParam(1, undoId, floatSpan(0, 0, values, true));
        submitUndo(undoId);
    }

    struct SHistory
    {
        uint32_t client;
        uint32_t position;
        std::vector<std::string> lines;
    };
    /// The "update-undo-history" messages among the replies.
    std::vector<SHistory> histories()
    {
        // Takes all waiting replies and throws the other kinds away. Tests also call it for that
        // effect alone, to forget what happened so far.
        std::vector<SHistory> out;
        for (const SentMessage& m : replies())
        {
            if (m.name() != "update-undo-history") continue;
            FieldReader r(m);
            // The position is read inside the braces and the line count after it, which matches
            // the order of the fields in the message.
            SHistory h{m.client, r.u32(), {}};
            h.lines = r.strings(r.u32());
            out.push_back(h);
        }
        return out;
    }
    // The position is absolute, so one request can undo or redo several entries.
    void gotoPos(uint32_t position)
    {
        request("set-undo-history-pos", [&](CParamInterfaceMessageWriter& w) { w.writeU32(position); });
    }
};

// An answer to a request goes only to the client that asked, here 3, while a submit reports to all
// of them.
TEST_F(UndoRequests, FreshHistoryAnswersTheStartLineToTheRequester)
{
    request("request-undo-history", [](CParamInterfaceMessageWriter& w) { w.writeU32(3); });
    const auto h = histories();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].client, 3u);
    EXPECT_EQ(h[0].position, 0u);
    EXPECT_EQ(h[0].lines, std::vector<std::string>{"Undo history start"});
}

TEST_F(UndoRequests, SubmitAddsOneLineForTwoChangesAndTellsEveryClient)
{
    createUndo(7, "Gain");
    const std::vector<double> a{5}, b{6};
    changeParam(1, 7, floatSpan(0, 0, a, true));
    changeParam(1, 7, floatSpan(0, 0, b, true));
    // Pending changes are not part of the history, so nothing is reported until the submit.
    EXPECT_TRUE(histories().empty());
    submitUndo(7);
    const auto h = histories();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].client, kAll);
    EXPECT_EQ(h[0].lines, (std::vector<std::string>{"Undo history start", "Gain"}));
    EXPECT_EQ(h[0].position, 1u);
    EXPECT_EQ(base->getPendingUndoCount(), 0);
    // The first change opens the gesture for gain's element 0 and the submit closes it. The second
    // change finds it open and announces nothing.
    EXPECT_EQ(base->edits, (std::vector<std::string>{"begin gain 0 0", "end gain 0 0"}));
}

TEST_F(UndoRequests, SubmitTitleReplacesTheCreationTitleUnlessEmpty)
{
    createUndo(7, "Old");
    const std::vector<double> a{5};
    changeParam(1, 7, floatSpan(0, 0, a, true));
    submitUndo(7, "New");
    gesture(8, "Kept", 6);
    const auto h = histories();
    ASSERT_EQ(h.size(), 2u);
    // The second report holds both entries: "New" replaced "Old" at the submit, while "Kept" was
    // submitted without a title.
    EXPECT_EQ(h[1].lines, (std::vector<std::string>{"Undo history start", "New", "Kept"}));
}

// Entry 2 has the key of entry 1 and goes into it. The lines stay as they were, so no message is
// sent and the count remains 1. Key 78 differs and starts a second entry.
TEST_F(UndoRequests, MergeableGesturesWithEqualKeysMakeOneLineAndOneMessage)
{
    gesture(1, "Drag", 2, true, 77);
    EXPECT_EQ(histories().size(), 1u);
    gesture(2, "Drag", 3, true, 77);
    EXPECT_TRUE(histories().empty());
    EXPECT_EQ(base->getCount(), 1);
    gesture(3, "Drag", 4, true, 78);
    EXPECT_EQ(histories().size(), 1u);
    EXPECT_EQ(base->getCount(), 2);
}

TEST_F(UndoRequests, HistoryKeepsTheNewestEntriesUpToTheLimit)
{
    // One more gesture than the limit of 32. "Step 0" falls out, which leaves the start line plus
    // 32 entries: 33 lines, "Step 1" first and position 32.
    for (uint32_t i = 0; i < 33; ++i)
        gesture(100 + i, ("Step " + std::to_string(i)).c_str(), double(i % 40));
    auto h = histories();
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h.back().lines.size(), 33u);
    EXPECT_EQ(h.back().lines[1], "Step 1");
    EXPECT_EQ(h.back().position, 32u);
}

TEST_F(UndoRequests, GotoUndoesAndRedoesAndANewEntryDropsTheUndone)
{
    const double start = value("gain");
    gesture(1, "A", 5);
    gesture(2, "B", 6);
    // Drops the reports of the two submits, so that the next one belongs to the move.
    histories();
    gotoPos(0);
    EXPECT_EQ(value("gain"), start);
    auto h = histories();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].position, 0u);
    gotoPos(2);
    EXPECT_EQ(value("gain"), 6.0);
    gotoPos(1);
    EXPECT_EQ(value("gain"), 5.0);
    histories();
    // Made at position 1, with only "A" applied. The new entry takes the place of "B", which can
    // no longer be redone.
    gesture(3, "C", 7);
    h = histories();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].lines, (std::vector<std::string>{"Undo history start", "A", "C"}));
}

TEST_F(UndoRequests, PositionsOutsideTheHistoryDoNothing)
{
    gesture(1, "A", 5);
    histories();
    // With one entry the history is at position 1 already, so going there is no move. 2 lies past
    // the end, and the two large values would be negative as signed numbers.
    for (uint32_t position : {1u, 2u, 0x80000000u, kAll})
    {
        gotoPos(position);
        EXPECT_TRUE(histories().empty()) << position;
        EXPECT_EQ(value("gain"), 5.0);
    }
}

TEST_F(UndoRequests, RemoveClosesEveryAnnouncedElementAndKeepsTheHistory)
{
    listenParam("drive", 2);
    createUndo(4, "Two params");
    const std::vector<double> three{1, 2, 3};
    changeParam(2, 4, floatSpan(1, 0, three));
    changeParam(1, 4, floatSpan(0, 0, three));
    // Forgets the "begin" lines of the six changed elements, so the list below holds only what the
    // removal closes.
    base->edits.clear();
    request("remove-undo-data", [](CParamInterfaceMessageWriter& w) { w.writeU32(4); });
    // Parameter names in order, then elements ascending.
    EXPECT_EQ(base->edits, (std::vector<std::string>{"end drive 1 0", "end drive 1 1", "end drive 1 2",
                                                     "end gain 0 0", "end gain 0 1", "end gain 0 2"}));
    EXPECT_EQ(base->getCount(), 0);
    EXPECT_EQ(base->getPendingUndoCount(), 0);
    EXPECT_TRUE(histories().empty());
    // Removing a pending entry drops its undo record and does not take the changes back.
    EXPECT_EQ(value("drive", 1, 2), 3.0);
}

TEST_F(UndoRequests, ReplacingAPendingEntryClosesItsGestureFirst)
{
    createUndo(4, "First");
    const std::vector<double> v{9};
    changeParam(1, 4, floatSpan(0, 0, v, true));
    // The id is still pending. The old entry's gesture has to end before the new one begins, or
    // gain's "begin" would stay without an "end".
    createUndo(4, "Second");
    EXPECT_EQ(base->edits, (std::vector<std::string>{"begin gain 0 0", "end gain 0 0"}));
    // The new entry announces the element again and closes it on submit.
    changeParam(1, 4, floatSpan(0, 0, v, true));
    submitUndo(4);
    EXPECT_EQ(base->edits,
              (std::vector<std::string>{"begin gain 0 0", "end gain 0 0", "begin gain 0 0", "end gain 0 0"}));
    EXPECT_EQ(base->getPendingUndoCount(), 0);
}

// Entry 4 is submitted without a change, while 99 and 98 were never created. None of them may add
// a line or send a report.
TEST_F(UndoRequests, EntriesThatSavedNothingAddNoLine)
{
    createUndo(4, "Nothing");
    submitUndo(4);
    request("remove-undo-data", [](CParamInterfaceMessageWriter& w) { w.writeU32(99); });
    submitUndo(98);
    EXPECT_TRUE(histories().empty());
    EXPECT_EQ(base->getCount(), 0);
}

} // namespace
} // namespace qrvtest
