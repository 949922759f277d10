// The text view's pointer side: selection by release, results on the redirect target, sub-list
// popups, the cancelling click, clicks in read-only text, the delayed edit, removal, "copy", the
// wheel and auto-click.
#include <algorithm>

#include "UI/CValueList.h"
#include "TextEditTestSupport.h"

using namespace qrv;
using namespace qrv::texttest;

namespace
{

// Shared by both list builders. The space at the end matters, because further attributes are
// appended directly.
const char* const kListAttrs =
    "placement=\"overlay\" width=\"200\" height=\"120\" is-paragraph-hoverable=\"true\" "
    "is-paragraph-selectable=\"true\" is-popup-recorded=\"true\" ";

/// A list view "list" over the value list "ui.vl" with the given items and attributes; its result
/// target "ui.popup" redirects through "opener" to the recorder.
std::string listXml(const std::string& attrs)
{
    // The default is added when the caller has not set this attribute, since XML does not allow
    // the same attribute twice in one tag.
    const std::string single =
        attrs.find("text-source-single-value") == std::string::npos ? "text-source-single-value=\"-1\" " : "";
    // The nested command sends the recorder a popup-result without arguments on each release that
    // gets as far as the view's commands. That bare line in a recording is told apart from a real
    // result by its missing arguments.
    return "<test:textview name=\"list\" " + std::string(kListAttrs) + single + "text-source=\"ui.vl\" " +
           attrs +
           "><ui:view-command name=\"cmd\" on-event=\"mouse-release\" run-event=\"popup-result\" "
           "run-event-target=\"ui.rec\"/></test:textview>";
}

// The index starts at -5, which no row can have, so a test can tell whether the attribute was
// written.
const char* const kPopupHolder = "<core:object name=\"popup\" opener=\"ui.rec\" preset-index=\"-5\"/>";

// Offers two kinds of list: one over fixed items, which also carries the view command, and one
// over a dynamic list, which has no command and so leaves no bare popup-result in the recording.
class TextSelect : public TextViewTest
{
protected:
    // By default a semicolon splits each item, and the view shows just the part before it. A
    // failed load is reported without stopping the test, so callers have to check the returned
    // pointer.
    CTextView* loadList(std::vector<const char*> items, const std::string& attrs = "",
                        const char* valueListAttrs = "separator-char=\";\"")
    {
        EXPECT_EQ(loadText(listXml(attrs), valueListXml("vl", items, valueListAttrs) + kPopupHolder), "");
        return text("list");
    }
    // The items Alpha, Beta and Gamma come from the test:dyn-list type, not from this function.
    // Beta is the one with a sub-list, and the tests below rely on that.
    CTextView* loadDynList(const std::string& attrs = "")
    {
        const std::string xml =
            "<test:textview name=\"list\" " + std::string(kListAttrs) +
            "text-source=\"ui.dl\" dynamic-list-parent-id=\"-1\" text-source-single-value=\"-1\" "
            "result-target=\"ui.popup\" "
            "result-target-redirect-attr=\"opener\" " +
            attrs + "/>";
        EXPECT_EQ(loadText(xml, std::string("<test:dyn-list name=\"dl\"/>") + kPopupHolder), "");
        return text("list");
    }
};

} // namespace

TEST_F(TextSelect, ReleaseOnANewParagraphSendsTheResult)
{
    CTextView* list =
        loadList({"Low;1", "High;2", "Top;3"}, "separator-char=\";\" result-target=\"ui.popup\" "
                                               "result-target-redirect-attr=\"opener\" "
                                               "result-target-index-attr=\"preset-index\"");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(paragraphs(list), "Low|High|Top");
    listen(list, kSelectedChanged);
    events().take();

    EXPECT_EQ(click(list, 1), "");
    EXPECT_EQ(list->textWrapper->selectedParagraph, 1);
    // The full item, separator part included; then the view's own "mouse-release" command.
    const std::vector<std::string> expected = {
        "selected-paragraph-changed list",
        "popup-result index=1 list-id=-1 source-popup=ui.main text=High;2",
        "popup-result",
    };
    // The order is part of the check: the selection changes first, then the result goes out, and
    // the view's command runs last.
    EXPECT_EQ(events().take(), expected);
    // The redirect applies to the event alone. The event went through "opener" to the recorder,
    // while the index is written on the popup object itself, turning -5 into 1.
    EXPECT_EQ(view<CObject>("popup")->getAttrInt("preset-index"), 1);

    // The same paragraph again: no result, only the command.
    EXPECT_EQ(click(list, 1), "");
    EXPECT_EQ(events().take(), std::vector<std::string>{"popup-result"});
}

// Lifts the rule from the test above that a second click on the same row sends no result. The
// first click is there to make row 0 the selected one, so its events are dropped.
TEST_F(TextSelect, SameParagraphIsSentAgainWhenAsked)
{
    CTextView* list =
        loadList({"Low", "High"}, "result-target=\"ui.popup\" result-target-redirect-attr=\"opener\" "
                                  "do-send-same-result=\"true\"");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(click(list, 0), "");
    events().take();
    EXPECT_EQ(click(list, 0), "");
    EXPECT_EQ(events().take(),
              (std::vector<std::string>{"popup-result index=0 list-id=-1 source-popup=ui.main text=Low",
                                        "popup-result"}));
}

TEST_F(TextSelect, IndexAttributeIsSetWithoutARedirect)
{
    // Without the redirect attribute the result does not reach the recorder, which sees the view's
    // own command and nothing else. The index is still written on the popup.
    CTextView* list =
        loadList({"a", "b", "c"}, "result-target=\"ui.popup\" result-target-index-attr=\"preset-index\"");
    ASSERT_NE(list, nullptr);
    events().take();
    EXPECT_EQ(click(list, 2), "");
    EXPECT_EQ(view<CObject>("popup")->getAttrInt("preset-index"), 2);
    EXPECT_EQ(events().take(), std::vector<std::string>{"popup-result"});
}

TEST_F(TextSelect, UnavailableParagraphsTakeNoClicks)
{
    CTextView* list = loadList({"A", "[N/A]B", "C"});
    ASSERT_NE(list, nullptr);
    // The "[N/A]" prefix in the item text is what makes the paragraph disabled.
    ASSERT_EQ(list->textWrapper->paragraphAt(1).isDisabled, 1);
    const int32_t before = list->textWrapper->selectedParagraph;
    events().take();
    // Row 1 is the disabled paragraph and row 7 lies past the last of the three. Both have to
    // leave the selection as it was after loading.
    for (int32_t row : {1, 7})
    {
        EXPECT_EQ(click(list, row), "");
        EXPECT_EQ(list->textWrapper->selectedParagraph, before) << row;
    }
    // Neither a selection nor the release's commands.
    EXPECT_TRUE(events().take().empty());

    // A double click whose press lands on a disabled paragraph reaches the commands as a single one.
    CAttrMap a = args({{"x", CAttrValue::ofDouble(15.0)},
                       {"y", CAttrValue::ofDouble(17.0)},
                       {"is-double-click", CAttrValue::ofInt(1)}});
    // The handler changes the caller's map. At 12 px a line, y=17 falls in row 1, the disabled
    // one, so the flag is written back as 0 for whatever reads the map next.
    EXPECT_EQ(run(list, "mouse-press", &a), "");
    EXPECT_EQ(qrvAttrGetInt(*qrvAttrMapFind(a, "is-double-click")), 0);
    // The same press at y=5 falls in row 0, which is available, so the double click keeps its
    // flag.
    CAttrMap b = args({{"x", CAttrValue::ofDouble(15.0)},
                       {"y", CAttrValue::ofDouble(5.0)},
                       {"is-double-click", CAttrValue::ofInt(1)}});
    EXPECT_EQ(run(list, "mouse-press", &b), "");
    EXPECT_EQ(qrvAttrGetInt(*qrvAttrMapFind(b, "is-double-click")), 1);
}

TEST_F(TextSelect, SubListItemOpensItsPopupInsteadOfAResult)
{
    CTextView* list = loadDynList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(paragraphs(list), "Alpha|Beta|Gamma");
    events().take();

    EXPECT_EQ(click(list, 1), "");
    std::vector<std::string> got = events().take();
    // Stops the test on a wrong count, as the next lines index into the vector.
    ASSERT_EQ(got.size(), 2u);
    // The toggle without arguments comes first whether or not the clicked item has a sub-list. The
    // second one, with arguments, is the request for the new popup.
    EXPECT_EQ(got[0], "popup-toggle list");
    // The vertical shift of 12 is the top of row 1 at 12 px a line, and the parent item is the
    // clicked index. The reference in braces is expected literally: the list passes it on
    // unresolved.
    EXPECT_EQ(got[1], "popup-toggle list is-local-popup=1 is-popup-window=0 is-same-width=0 "
                      "original-opener={original-opener} popup-dynamic-list-parent-id=0 "
                      "popup-dynamic-list-parent-item=1 popup-inner-border=LR6 "
                      "popup-result-target-redirect-attr=original-opener popup-tag=ui:window-app-popup-list "
                      "popup-text-alignment=left shift-x=-5 shift-y=12.0000 window-alignment=right");

    // An item without a sub-list closes the open one and sends the list's attributes along.
    EXPECT_EQ(click(list, 2), "");
    got = events().take();
    const std::vector<std::string> expected = {
        "popup-toggle list",
        "popup-result file=f0-2 index=2 list-id=0 source-popup=ui.main text=Gamma",
    };
    EXPECT_EQ(got, expected);
}

TEST_F(TextSelect, ClickOnTheSelectedItemCancelsUnlessItOpensASubList)
{
    CTextView* list = loadDynList("is-selected-paragraph-click-cancels=\"true\"");
    ASSERT_NE(list, nullptr);
    // Alpha has no sub-list. The first click selects it, and the second, on what is now the
    // selected item, asks for the window to be closed.
    EXPECT_EQ(click(list, 0), "");
    events().take();
    EXPECT_EQ(click(list, 0), "");
    EXPECT_EQ(events().take(), std::vector<std::string>{"close-window list"});

    // Beta has a sub-list, so the second click must not close the window. It does not toggle the
    // popup again either, and nothing at all is recorded.
    EXPECT_EQ(click(list, 1), "");
    events().take();
    EXPECT_EQ(click(list, 1), "");
    EXPECT_TRUE(events().take().empty());
}

TEST_F(TextSelect, ClicksInReadOnlyText)
{
    struct Case
    {
        const char* attrs;
        bool selectFirst;
        bool dbl;
        bool editbox;
        bool dblClickedEvent;
    };
    // A single press opens the box with the single-click attribute, but a double press needs an
    // attribute of its own. With neither set, the double-click event is raised when a paragraph is
    // already selected, and a double press without a selection does nothing.
    const Case cases[] = {
        {"is-editbox-on-singleclick=\"true\"", false, false, true, false},
        {"is-editbox-on-singleclick=\"true\"", false, true, false, false},
        {"is-editbox-on-singleclick=\"true\" is-editbox-on-dblclick=\"true\"", false, true, true, false},
        {"", true, true, false, true},
        {"", false, true, false, false},
        {"", true, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.attrs) + (c.dbl ? " double" : " single"));
        TearDown();
        SetUp();
        CTextView* list = loadList({"one", "two"}, std::string("is-read-only=\"true\" ") + c.attrs);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->textWrapper->isReadOnly, 1);
        // Assigned directly so that each row starts from a known selection, whatever loading has
        // chosen, and without going through a click.
        list->textWrapper->selectedParagraph = c.selectFirst ? 0 : -1;
        listen(list, kDblClicked);
        events().take();
        EXPECT_EQ(mouse(list, "mouse-press", 1, c.dbl), "");
        EXPECT_EQ(list->isEditboxPending, c.editbox);
        if (c.editbox)
        {
            // The press lands on row 1, yet the request is for paragraph 0.
            EXPECT_EQ(list->editboxRequest, 0);
        }
        const std::vector<std::string> got = events().take();
        EXPECT_EQ(std::count(got.begin(), got.end(), "paragraph-dbl-clicked list"),
                  c.dblClickedEvent ? 1 : 0);
        // A double click that opened nothing keeps the next release from starting a delayed edit.
        EXPECT_EQ(list->skipNextDelayedEdit, c.dbl && !c.editbox);
    }
}

TEST_F(TextSelect, ClickOnTheSelectedParagraphStartsTheDelayedEdit)
{
    CTextView* list =
        loadList({"one", "two"}, "is-editbox-on-click=\"true\" paragraph-click-edit-delay=\"0.5\" "
                                 "interval-timer-tag=\"ui:interval-timer\"");
    ASSERT_NE(list, nullptr);
    // The first click just selects the row. The delayed edit needs a release on a row that was
    // selected before, so there is no timer yet.
    EXPECT_EQ(click(list, 1), "");
    EXPECT_EQ(list->editboxTimer, nullptr);

    EXPECT_EQ(click(list, 1), "");
    CObject* first = list->editboxTimer;
    ASSERT_NE(first, nullptr);
    // The timer is a child object of the list, and its interval comes from
    // paragraph-click-edit-delay.
    EXPECT_EQ(utf8(first->getFullName()), "ui.main.list.editbox-timer");
    EXPECT_DOUBLE_EQ(first->getAttrDouble("interval"), 0.5);

    // A further release replaces the timer.
    EXPECT_EQ(click(list, 1), "");
    // The old timer may already be gone, so its pointer is not compared with the new one. Counting
    // the children by name shows instead that the old timer did not stay beside its replacement.
    ASSERT_NE(list->editboxTimer, nullptr);
    int32_t timers = 0;
    for (CObject* child : list->children())
        timers += child->getName() == "editbox-timer" ? 1 : 0;
    EXPECT_EQ(timers, 1);

    // The tick asks for the edit box on the selected paragraph.
    EXPECT_EQ(run(list, "editbox-timer"), "");
    // The tick was sent by hand, so the test does not have to wait for half a second. The handler
    // lets go of the timer and leaves a pending request, which holds -1 and not the number of the
    // selected row.
    EXPECT_EQ(list->editboxTimer, nullptr);
    EXPECT_TRUE(list->isEditboxPending);
    EXPECT_EQ(list->editboxRequest, -1);

    // A click elsewhere starts nothing.
    EXPECT_EQ(click(list, 0), "");
    EXPECT_EQ(list->editboxTimer, nullptr);
}

TEST_F(TextSelect, RemovalDropsTheHoveredItem)
{
    struct Case
    {
        const char* extraAttrs;
        int32_t selected;
        int32_t removed;
        int32_t selectedAfter;
        const char* itemsAfter;
    };
    // Removing row 2 moves a selection on row 4 up to 3, so it stays on e. Removing the selected
    // row itself leaves -1, and removing a later row changes nothing. In the last row the view
    // shows just d, item 3, as its paragraph 0, and d is what leaves the list.
    const Case cases[] = {
        {"", 4, 2, 3, "a|b|d|e"},
        {"", 2, 2, -1, "a|b|d|e"},
        {"", 1, 3, 1, "a|b|c|e"},
        // A view showing one item removes that item, whatever its paragraph index.
        {"text-source-single-value=\"3\"", -1, 0, -1, "a|b|c|e"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.selected) + " " + std::to_string(c.removed) + " " + c.extraAttrs);
        TearDown();
        SetUp();
        CTextView* list = loadList({"a", "b", "c", "d", "e"}, c.extraAttrs, "");
        ASSERT_NE(list, nullptr);
        // A row with -1 keeps the selection that loading gave it.
        if (c.selected >= 0) list->textWrapper->changeSelectedParagraph(c.selected);
        // The press on the remove glyph.
        list->isRemovePressed = true;
        // The release takes two things from the state set here: the flag says that the press was
        // on the glyph, and the hovered paragraph says which item to remove.
        list->textWrapper->hoverParagraph = c.removed;
        EXPECT_EQ(mouse(list, "mouse-release", c.removed), "");
        EXPECT_FALSE(list->isRemovePressed);
        EXPECT_EQ(list->textWrapper->selectedParagraph, c.selectedAfter);
        // Reads the items back from the value list, not from the view, to show that the source
        // itself has lost the item.
        auto* values = view<CValueList>("vl");
        std::string items;
        for (int32_t i = 0; i < values->count(); ++i)
            items += (i > 0 ? "|" : "") + utf8(values->value(i));
        EXPECT_EQ(items, c.itemsAfter);
        EXPECT_DOUBLE_EQ(list->getAttrDouble("offset-y"), 0.0);
        // A value above zero means that a hover position is still waiting to be applied after the
        // rows have changed places.
        EXPECT_GT(list->pendingHoverY, 0.0);
    }
}

TEST_F(TextSelect, ListFedByADynamicListNeverRemoves)
{
    CTextView* list = loadDynList();
    ASSERT_NE(list, nullptr);
    // The same state makes a list over a value list drop its item. Here the items stay, but the
    // flag is cleared all the same, so it can't act on a later release.
    list->isRemovePressed = true;
    list->textWrapper->hoverParagraph = 0;
    EXPECT_EQ(mouse(list, "mouse-release", 0), "");
    EXPECT_EQ(paragraphs(list), "Alpha|Beta|Gamma");
    EXPECT_FALSE(list->isRemovePressed);
}

TEST_F(TextSelect, ValidateSelectionKeepsTheSelectionInRange)
{
    struct Case
    {
        int32_t count;
        int32_t selected;
        int32_t expected;
        bool notified;
    };
    // With no rows the selection becomes -1. With three rows, -1 is raised to 0 and 7 is lowered
    // to the last index, 2. The event is expected when the index really changes, so a valid 1 and
    // a -1 in an empty view stay silent.
    const Case cases[] = {
        {0, 3, -1, true}, {3, -1, 0, true}, {3, 7, 2, true}, {3, 1, 1, false}, {0, -1, -1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.selected));
        TearDown();
        SetUp();
        CTextView* list = loadList({"a", "b", "c"});
        ASSERT_NE(list, nullptr);
        // Takes rows off the end of the text wrapper alone; the value list keeps its three items.
        // The direct assignment below can then set an index that no click could reach.
        while (list->textWrapper->paragraphCount() > c.count)
            list->textWrapper->removeParagraph(list->textWrapper->paragraphCount() - 1);
        list->textWrapper->selectedParagraph = c.selected;
        listen(list, kSelectedChanged);
        events().take();
        EXPECT_EQ(firstLine(list->validateSelection(true)), "");
        EXPECT_EQ(list->textWrapper->selectedParagraph, c.expected);
        EXPECT_EQ(events().take().size(), c.notified ? 1u : 0u);
    }
}

TEST_F(TextSelect, CopyTakesTheWholeText)
{
    CTextView* list = loadList({"ab", "cd", "ef"}, "is-read-only=\"true\"");
    ASSERT_NE(list, nullptr);
    // Places one end of the selection inside the second paragraph, so copying all three shows that
    // the caret does not limit what is taken.
    list->textWrapper->setPositionByIndex(1, 1, list->textWrapper->selEnd, false, false, false);
    EXPECT_EQ(run(list, "copy"), "");
    CString clip;
    qrvClipboardGetText(clip);
    // Paragraphs are joined with a carriage return and line feed, with none after the last. The
    // check below shows that copy leaves no selection behind.
    EXPECT_EQ(utf8(clip), "ab\r\ncd\r\nef");
    EXPECT_TRUE(list->textWrapper->selAnchor == list->textWrapper->selEnd);
}

TEST_F(TextSelect, WheelOverAPlainViewOnlyGivesUpTheFocus)
{
    CTextView* list = loadList({"a", "b"}, "is-focusable=\"true\"");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(firstLine(shared()->setKeyFocus(list, false)), "");
    ASSERT_EQ(utf8(shared()->keyFocusName), "ui.main.list");
    // The guard of an open virtual keyboard does not hold the focus against the wheel.
    renderer()->setFocusLostTime(1e9);
    const int32_t selected = list->textWrapper->selectedParagraph;
    // At 12 px a line, y=17 lies over row 1, so there is a row under the pointer that the wheel
    // could have selected. The selection has to stay as it was.
    CAttrMap a = args({{"x", CAttrValue::ofDouble(15.0)}, {"y", CAttrValue::ofDouble(17.0)}});
    EXPECT_EQ(run(list, "mouse-wheel", &a), "");
    EXPECT_EQ(utf8(shared()->keyFocusName), "");
    EXPECT_EQ(list->textWrapper->selectedParagraph, selected);
}

TEST_F(TextSelect, AutoClickSelectsAndOpensTheSubList)
{
    CTextView* list = loadDynList();
    ASSERT_NE(list, nullptr);
    events().take();
    // The point lies in row 1, which is Beta, the item with the sub-list. Resting there has the
    // same effect as a click: the row is selected and two toggles are recorded.
    CAttrMap a = args({{"x", CAttrValue::ofDouble(15.0)}, {"y", CAttrValue::ofDouble(17.0)}});
    EXPECT_EQ(run(list, "auto-click", &a), "");
    EXPECT_EQ(list->textWrapper->selectedParagraph, 1);
    const std::vector<std::string> got = events().take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "popup-toggle list");
    // Resting on the same item again opens nothing more.
    EXPECT_EQ(run(list, "auto-click", &a), "");
    EXPECT_TRUE(events().take().empty());
}

TEST_F(TextSelect, RightReleaseSelectsOnlyWhenAsked)
{
    for (const bool selects : {false, true})
    {
        SCOPED_TRACE(selects);
        TearDown();
        SetUp();
        CTextView* list = loadList({"a", "b", "c"}, std::string("result-target=\"ui.popup\" "
                                                                "result-target-redirect-attr=\"opener\" ") +
                                                        (selects ? "is-right-click-selects=\"true\"" : ""));
        ASSERT_NE(list, nullptr);
        const int32_t before = list->textWrapper->selectedParagraph;
        // Moves the pointer over row 2 before the release and then drops whatever the move
        // recorded, so that the recording holds the release alone.
        EXPECT_EQ(mouse(list, "mouse-move", 2), "");
        events().take();
        EXPECT_EQ(mouse(list, "mouse-release-r", 2), "");
        EXPECT_EQ(list->textWrapper->selectedParagraph, selects ? 2 : before);
        const std::vector<std::string> got = events().take();
        // Counts the one full result line instead of comparing the whole recording, so other
        // events from the right release don't affect the outcome. Without the attribute there must
        // be no such line and the selection must stay as it was.
        EXPECT_EQ(
            std::count(got.begin(), got.end(), "popup-result index=2 list-id=-1 source-popup=ui.main text=c"),
            selects ? 1 : 0);
    }
}
