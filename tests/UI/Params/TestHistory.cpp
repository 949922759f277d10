// The undo-history view against the product's instance: button states from the client's copy of the
// history, and undo, redo and picked rows moving the audio side.
#include "Audio/CAudioInterfaceClient.h"
#include "UI/CValueList.h"
#include "UI/Controls/CHistory.h"
#include "ControlWindowSupport.h"

namespace uitest
{
namespace
{

// With withSelect false the button-select child is left out, which is an error only when the log
// is enabled.
std::string historyXml(bool logEnabled, bool withSelect = true)
{
    return std::string("<ui:history name=\"history\" interface-client=\"ui.interface-client\" "
                       "is-log-enabled=\"") +
           (logEnabled ? "true" : "false") +
           "\"><ui:value-list name=\"history-list\" mode=\"manual\"/><ui:view name=\"button-undo\"/>"
           "<ui:view name=\"button-redo\"/>" +
           (withSelect ? "<ui:view name=\"button-select\"/>" : "") + "</ui:history>";
}

class HistoryTest : public ControlWindowHarness
{
protected:
    // The plugin-control is added beside the history view because its on-reset event is how these
    // tests record history entries.
    void open(bool logEnabled = true)
    {
        openWindow(historyXml(logEnabled), "<ui:plugin-control name=\"plugin-control\" "
                                           "interface-client=\"ui.interface-client\" "
                                           "param-registry=\"plugin.param-registry\"/>");
        history = at<CHistory>("main.history");
        ASSERT_NE(history, nullptr);
    }
    /// "undo redo" disabled flags, as "10" for undo disabled and redo enabled.
    std::string buttons()
    {
        auto flag = [this](const char* name) {
            return std::to_string(
                at<CObject>(std::string("main.history.") + name)->getAttrInt("is-disabled"));
        };
        return flag("button-undo") + flag("button-redo");
    }
    // Runs the event on the history view itself, bypassing the buttons, so a click at either end
    // tests the view's own check and not the disabled flag.
    void click(const char* event)
    {
        EXPECT_EQ(firstLine(history->runEvent(CString(event))), "");
        pump();
    }
    /// Two recorded changes: a band count of 1 reset to the default (2), twice.
    void recordTwoResets()
    {
        setAudio(kBands, {1});
        EXPECT_EQ(firstLine(ui(".plugin-control")->runEvent(CString("on-reset"))), "");
        pump();
        // The first reset brought the count back to 2, so it is set to 1 again to give the second
        // reset something to change.
        setAudio(kBands, {1});
        EXPECT_EQ(firstLine(ui(".plugin-control")->runEvent(CString("on-reset"))), "");
        pump();
    }
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        CValueList* list = at<CValueList>("main.history.history-list");
        for (int32_t i = 0; i < list->count(); ++i)
            out.push_back(utf8(list->title(i)));
        return out;
    }

    CHistory* history = nullptr;
};

TEST_F(HistoryTest, UndoAndRedoWalkTheAudioSideAndStopAtTheEnds)
{
    open();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Undo history start"}));
    // Only the start row exists, so there is nothing to undo or redo.
    EXPECT_EQ(buttons(), "11");
    const double defaultBands = audioValue(kBands, 0);

    recordTwoResets();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Undo history start", "Master reset", "Master reset"}));
    // Position 0 is the start row, so two entries put the position at 2, the last row. That leaves
    // undo enabled, redo disabled and row 2 selected.
    EXPECT_EQ(client()->undoPosition(), 2u);
    EXPECT_EQ(buttons(), "01");
    EXPECT_EQ(at<CObject>("main.history.button-select")->getAttrInt("selected-item"), 2);

    // Redo at the last position sends nothing to the audio side.
    click("redo-clicked");
    EXPECT_EQ(Tap::get().count("ui> set-undo-history-pos"), 0u);
    click("undo-clicked");
    EXPECT_EQ(Tap::get().named("ui> set-undo-history-pos").back(), "ui> set-undo-history-pos 1");
    // Undoing the second reset brings back the 1 that was set just before it, although that write
    // has no row of its own.
    EXPECT_EQ(audioValue(kBands, 0), 1.0);
    EXPECT_EQ(buttons(), "00");
    click("undo-clicked");
    EXPECT_EQ(audioValue(kBands, 0), 1.0);
    EXPECT_EQ(buttons(), "10");
    // The position is now 0, so one more undo must not send a message; the count is kept to show
    // that.
    const size_t sent = Tap::get().count("ui> set-undo-history-pos");
    click("undo-clicked");
    EXPECT_EQ(Tap::get().count("ui> set-undo-history-pos"), sent);
    click("redo-clicked");
    EXPECT_EQ(Tap::get().named("ui> set-undo-history-pos").back(), "ui> set-undo-history-pos 1");
    // Going forward to position 1 applies the first reset again, so the band count is the default.
    EXPECT_EQ(audioValue(kBands, 0), defaultBands);
    click("redo-clicked");
    EXPECT_EQ(audioValue(kBands, 0), defaultBands);
}

TEST_F(HistoryTest, PickedLogRowJumpsThere)
{
    open();
    recordTwoResets();
    struct Case
    {
        const char* index;
        const char* sent; // null: nothing goes out
        double bands;
    };
    // Read after the two resets, so this is the value they left behind, the default.
    const double defaultBands = audioValue(kBands, 0);
    // The cases share one history and their order matters: rows 3 and -1 are out of range and
    // expect the value left by picking row 2. The text "x" reads as 0 and so jumps to the start.
    for (const Case& c :
         {Case{"0", "ui> set-undo-history-pos 0", 1.0}, Case{"2", "ui> set-undo-history-pos 2", defaultBands},
          Case{"3", nullptr, defaultBands}, Case{"-1", nullptr, defaultBands},
          Case{"x", "ui> set-undo-history-pos 0", 1.0}})
    {
        // Cleared on each round, so the comparison below sees only the message of this case.
        Tap::get().lines.clear();
        CAttrMap arguments;
        qrvAttrSetFromText(*qrvAttrMapGet(arguments, "index"), CString(c.index));
        EXPECT_EQ(firstLine(history->onPopupResult(arguments)), "");
        pump();
        if (c.sent == nullptr)
            EXPECT_EQ(Tap::get().count("ui> set-undo-history-pos"), 0u) << c.index;
        else
            EXPECT_EQ(Tap::get().named("ui> set-undo-history-pos"), std::vector<std::string>{c.sent})
                << c.index;
        EXPECT_EQ(audioValue(kBands, 0), c.bands) << c.index;
    }
}

TEST_F(HistoryTest, WithoutLogNoSelectButtonIsNeededButOtherChildrenAre)
{
    // The is-log-enabled attribute is absent here, and the view still loads without a
    // button-select.
    openWindow("<ui:history name=\"history\" interface-client=\"ui.interface-client\">"
               "<ui:value-list name=\"history-list\" mode=\"manual\"/><ui:view name=\"button-undo\"/>"
               "<ui:view name=\"button-redo\"/></ui:history>");
    EXPECT_NE(at<CHistory>("main.history"), nullptr);
    EXPECT_EQ(at<CObject>("main.history.button-undo")->getAttrInt("is-disabled"), 1);

    struct Case
    {
        std::string xml;
        const char* message;
    };
    // The first case enables the log without its button. The second supplies a history-list of the
    // wrong type, a plain view, which is refused even with no log enabled.
    for (const Case& c :
         {Case{historyXml(true, false), "Unable to find object '.button-select'"},
          Case{"<ui:history name=\"history\" interface-client=\"ui.interface-client\"><ui:view "
               "name=\"history-list\"/><ui:view name=\"button-undo\"/><ui:view "
               "name=\"button-redo\"/></ui:history>",
               "Incompatible type of object '.history-list'"}})
    {
        std::string error;
        openEditor(viewSupportXml() +
                       "<ui:view name=\"main\" is-root-view=\"true\" width=\"100\" height=\"40\">" + c.xml +
                       "</ui:view>",
                   true, &error);
        // Only part of the message is matched, as the full text may also say where the object
        // sits.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

} // namespace
} // namespace uitest
