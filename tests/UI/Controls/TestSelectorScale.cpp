// The scale selector in headless windows: the percentage and list item on its drop-down button, a
// choice stored between the windows' two notices, refused scales, a closing window skipped, a host's
// visual scale, unresolved links and the "scale-usesr" change.
#include <cmath>

#include "Core/CClassRecord.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelectorScale.h"
#include "SelectorTestSupport.h"

namespace qrv::wintest
{
namespace
{

/// "update-window-scale" of the recording renderers: written down with the stored scale at that
/// moment; a renderer with "fail-scale" set fails.
CError* recordScale(CObject* object, CAttrMap& arguments)
{
    // Noted before the failure check, so a window that refuses still leaves an entry. "-" means
    // that nothing has been stored yet, even though the selector then shows the default scale.
    events().add("scale " + utf8(object->getFullName()) +
                 " mode=" + utf8(qrvAttrGetString(*qrvAttrMapGet(arguments, "mode"))) + " stored=" +
                 utf8(qrvAppDataGetString(qrvAppDataLocal(), CString("ui-scale"), CString("-"))));
    // Returns before the real handler runs; "window refused" is the text the test expects back
    // from the choice.
    if (object->getAttrBoolC("fail-scale"))
        return qrvMakeError(nullptr, CString("test"), 1, qrvEmptyString, CString("window refused"));
    // The cast holds because recordingRendererSetup() installs this handler only on the class
    // whose objects CWindowRenderer::create makes.
    return static_cast<CWindowRenderer*>(object)->onUpdateWindowScale(arguments);
}

void recordingRendererSetup(CClassRecord* record)
{
    CWindowRenderer::setupClass(record);
    // Set after the renderer's own setup, so a handler which that setup registers for the same
    // event cannot replace this one.
    qrvClassSetEventArgs(record, "update-window-scale", recordScale);
}

std::string windowXml(const char* name, int height, const std::string& content)
{
    // The renderer's name ends up in the recorded lines, as in "ui.main.window-renderer".
    return std::string("<ui:view name=\"") + name + "\" is-root-view=\"true\" width=\"300\" height=\"" +
           std::to_string(height) +
           "\" window-alignment=\"center\"><test:window-renderer name=\"window-renderer\" "
           "is-main-window=\"true\"><ui:update-timer name=\"render-timer\" fps=\"40\" order-asc=\"1000\"/>"
           "<ui:interval-timer name=\"update-actual-pos-timer\" interval=\"0.3\"/></test:window-renderer>" +
           content + "</ui:view>";
}

std::string scaleXml(const std::string& secondPath = "ui.local-data.ui-scale2")
{
    // `secondPath` changes only the link that is written through; "scale2" goes on reading
    // ui-scale2. A bad path therefore breaks storing and not the display. Items count from 0, so
    // "100%;1.0" is item 2 and "125%;1.25" item 4.
    return "<ui:selector-scale name=\"scale\" placement=\"top\" height=\"24\" "
           "dropdown-button-path=\".button\" "
           "shared-attribute=\"ui.local-data.ui-scale\" shared-attribute2=\"" +
           secondPath +
           "\" scale=\"{*/ui.local-data.ui-scale scale}\" scale2=\"{*/ui.local-data.ui-scale2 scale2}\" "
           "scale-usesr=\"{*/ui.local-data.ui-scale-usesr scale-usesr}\">" +
           valueListXml("ui-scale-titles", {"80%;0.8", "90%;0.9", "100%;1.0", "110%;1.1", "125%;1.25",
                                            "150%;1.5", "175%;1.75"}) +
           "<ui:button-base name=\"button\" placement=\"left\" width=\"80\" "
           "height=\"24\"/></ui:selector-scale>";
}

const std::string kLocalData =
    "<core:object name=\"local-data\"><core:shared-attribute name=\"ui-scale\" attribute=\"scale\" "
    "storage-type=\"local\" def-value=\"1.0\"/><core:shared-attribute name=\"ui-scale2\" "
    "attribute=\"scale2\" "
    "storage-type=\"local\" def-value=\"1.0\"/><core:shared-attribute name=\"ui-scale-usesr\" "
    "attribute=\"scale-usesr\" storage-type=\"local\" def-value=\"true\"/></core:object>";

class ScaleSelectorTest : public SelectorTest
{
protected:
    void SetUp() override
    {
        // The objects are ordinary window renderers; only the class setup differs, which is where
        // the recording handler comes in.
        static const qrvCreatorEntry table[] = {
            {"test:window-renderer", CWindowRenderer::create, recordingRendererSetup},
            {"", nullptr, nullptr},
        };
        static const bool done = (qrvRegisterCreatorTable(table), true);
        (void)done;
        SelectorTest::SetUp();
    }
    /// The selector in window "main" and a second window "second"; both opened.
    void buildScale(const std::string& secondPath = "ui.local-data.ui-scale2",
                    std::string_view rootAttrs = "")
    {
        ASSERT_EQ(load(kLocalData + windowXml("main", 60, scaleXml(secondPath)) + windowXml("second", 40, ""),
                       rootAttrs),
                  "");
        ASSERT_NE(open("main"), nullptr);
        ASSERT_NE(open("second"), nullptr);
        // Drops what opening the windows recorded, so a test sees only the notices of its own
        // steps.
        events().take();
    }
    CSelectorScale* sel() { return view<CSelectorScale>("main.scale"); }
    CButton* button() { return view<CButton>("main.scale.button"); }
    // Returns "" for a refused text too, so callers must look at the store or the notices to tell
    // whether a choice took effect.
    std::string choose(const char* text)
    {
        return runWith(sel(), "select-scale", {{"text", CAttrValue::ofString(CString(text))}});
    }
    // Empties the whole event log, including lines that are not scale notices. Each call covers
    // the time since the last one, and a call whose result is ignored serves to clear the log.
    std::vector<std::string> notices()
    {
        std::vector<std::string> out;
        for (const std::string& line : events().take())
            if (line.rfind("scale ", 0) == 0) out.push_back(line);
        return out;
    }
};

TEST_F(ScaleSelectorTest, DropdownShowsThePercentageAndTheMatchingItem)
{
    buildScale();
    EXPECT_EQ(utf8(button()->getAttrStringC("title")), "100%");
    EXPECT_EQ(button()->getAttrIntC("selected-item"), 2);
    const struct
    {
        const char* stored;
        const char* title;
        // 1.05 matches no list item, so item 0 is selected while the title still gives the true
        // 105%.
        int item;
    } cases[] = {{"0.8", "80%", 0}, {"1.05", "105%", 0}, {"1.25", "125%", 4}, {"1.0", "100%", 2}};
    for (const auto& c : cases)
    {
        // The button is read right after the store, without running the loop: the change must
        // reach it at once.
        store(qrvAppDataLocal(), "ui-scale", c.stored);
        EXPECT_EQ(utf8(button()->getAttrStringC("title")), c.title) << c.stored;
        EXPECT_EQ(button()->getAttrIntC("selected-item"), c.item) << c.stored;
    }
}

TEST_F(ScaleSelectorTest, ChoiceIsStoredBetweenTheWindowsTwoNotices)
{
    buildScale();
    ASSERT_EQ(choose("125%;1.25"), "");
    // Every window gets mode 1 before the value is written and mode 2 after it. The stored text
    // has four decimals, so 1.25 becomes "1.2500".
    EXPECT_EQ(notices(), (std::vector<std::string>{
                             "scale ui.main.window-renderer mode=1 stored=-",
                             "scale ui.second.window-renderer mode=1 stored=-",
                             "scale ui.main.window-renderer mode=2 stored=1.2500",
                             "scale ui.second.window-renderer mode=2 stored=1.2500",
                         }));
    loop->runUntilIdle();
    EXPECT_EQ(utf8(button()->getAttrStringC("title")), "125%");
    EXPECT_EQ(button()->getAttrIntC("selected-item"), 4);

    // Texts that are no "title;value" pair, and scales that would open the editor at scale 0 or at an
    // absurd size, change nothing and tell no window.
    const struct
    {
        const char* text;
        const char* stored;
    } cases[] = {
        {"110%;1.1", "1.1000"}, {"100%", "1.1000"},      {"a;b;c", "1.1000"},
        {"80%;x", "1.1000"},    {"x;-1", "1.1000"},      {"x;0.00004", "1.1000"},
        {"x;1e300", "1.1000"},  {"x;0.00005", "0.0001"}, {";0.8", "0.8000"},
    };
    // The rows build on each other: refused texts must leave the 1.1000 of the first row in place.
    // 0.00005 rounds up to 0.0001 and is accepted, while 0.00004 would round to 0.0000 and is
    // refused. An empty title, as in ";0.8", is allowed.
    for (const auto& c : cases)
    {
        notices();
        ASSERT_EQ(choose(c.text), "") << c.text;
        EXPECT_EQ(stored(qrvAppDataLocal(), "ui-scale"), c.stored) << c.text;
        // Names the accepted rows by their text, so a new accepted row must be added here as well.
        // Four notices are two windows times two modes.
        const bool written = std::string(c.text) == "110%;1.1" || std::string(c.text) == "x;0.00005" ||
                             std::string(c.text) == ";0.8";
        EXPECT_EQ(notices().size(), written ? 4u : 0u) << c.text;
    }
}

TEST_F(ScaleSelectorTest, ClosingWindowIsSkippedAndAFailingWindowStopsTheChoice)
{
    buildScale();
    // The loop is not run before the choice, so the window has only begun to close when the
    // notices go out.
    ASSERT_EQ(run(renderer("second"), "perform-close-window"), "");
    ASSERT_EQ(choose("90%;0.9"), "");
    EXPECT_EQ(notices(), (std::vector<std::string>{
                             "scale ui.main.window-renderer mode=1 stored=-",
                             "scale ui.main.window-renderer mode=2 stored=0.9000",
                         }));
    loop->runUntilIdle();

    // "main" is the only window still told, so its refusal alone ends the choice.
    ASSERT_EQ(firstLine(renderer("main")->setAttrInt(CString("fail-scale"), 1, true)), "");
    EXPECT_EQ(choose("150%;1.5"), "window refused");
    EXPECT_EQ(stored(qrvAppDataLocal(), "ui-scale"), "0.9000");
    // The one notice is mode 1, recorded before the refusal. The choice stops there, so the value
    // is not written and mode 2 is not sent.
    EXPECT_EQ(notices().size(), 1u);
}

TEST_F(ScaleSelectorTest, HostVisualScaleTellsNoWindow)
{
    // With a visual scale given on the root the choice is still stored, but neither notice is
    // sent.
    buildScale("ui.local-data.ui-scale2", "VisualScale=\"1.5\"");
    ASSERT_EQ(choose("175%;1.75"), "");
    EXPECT_EQ(stored(qrvAppDataLocal(), "ui-scale"), "1.7500");
    EXPECT_TRUE(notices().empty());
}

TEST_F(ScaleSelectorTest, UnresolvedSecondLinkWritesNothing)
{
    // The choice is for the first scale, whose own link resolves; the broken second link is enough
    // to stop the write. No error is returned.
    buildScale("ui.local-data.none");
    ASSERT_EQ(choose("125%;1.25"), "");
    EXPECT_EQ(stored(qrvAppDataLocal(), "ui-scale"), "<none>");
    EXPECT_TRUE(notices().empty());
}

TEST_F(ScaleSelectorTest, SecondScaleUntilScaleUsesrChanges)
{
    buildScale();
    // From here a choice goes to ui-scale2 and leaves ui-scale untouched, and the button shows the
    // second scale.
    sel()->setSecondScale(true);
    ASSERT_EQ(choose("150%;1.5"), "");
    EXPECT_EQ(stored(qrvAppDataLocal(), "ui-scale2"), "1.5000");
    EXPECT_EQ(stored(qrvAppDataLocal(), "ui-scale"), "<none>");
    loop->runUntilIdle();
    EXPECT_EQ(utf8(button()->getAttrStringC("title")), "150%");
    notices();

    // A change of "scale-usesr" goes back to the first pair and stores its scale again.
    store(qrvAppDataLocal(), "ui-scale-usesr", "false");
    EXPECT_FALSE(sel()->isSecondScale());
    EXPECT_EQ(utf8(button()->getAttrStringC("title")), "100%");
    EXPECT_EQ(stored(qrvAppDataLocal(), "ui-scale"), "1.0000");
    EXPECT_EQ(notices().size(), 4u);
}

TEST(ScaleText, FourDecimalsRoundedHalfAwayFromZero)
{
    const struct
    {
        double scale;
        const char* text;
    } cases[] = {{1.25, "1.2500"}, {0.8, "0.8000"}, {1.1, "1.1000"}, {0.123456, "0.1235"}, {2.0, "2.0000"}};
    // 0.123456 shows the rounding: times 10000 it is 1234.56, which rounds to 1235 and gives
    // "0.1235".
    for (const auto& c : cases)
    {
        CString text;
        ASSERT_TRUE(qrvScaleToText(c.scale, text)) << c.scale;
        EXPECT_EQ(utf8(text), c.text);
    }
    // 0.00004 is positive but rounds to 0.0000, so it is refused like 0. Not-a-number, infinity
    // and the huge 1e12 are refused as well.
    for (double refused : {0.0, -1.0, 0.00004, std::nan(""), double(INFINITY), 1e12})
    {
        CString text;
        EXPECT_FALSE(qrvScaleToText(refused, text)) << refused;
    }
}

} // namespace
} // namespace qrv::wintest
