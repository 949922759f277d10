// The text view's editing side: the in-place edit box of a readout, Escape, the owner's result
// rules, Tab through a tab group, the virtual keyboard, the automatic height and the box's placement.
#include "UI/CValueList.h"
#include "TextEditTestSupport.h"

using namespace qrv;
using namespace qrv::texttest;

namespace
{

// A frame stand-in holding the editable readout, bound to what the owner passes.
const char* const kEditboxTemplate =
    "<template name=\"test:editbox\"><ui:view placement=\"overlay\">"
    "<test:textview name=\"readout\" placement=\"overlay\" width=\"100\" height=\"20\" "
    "is-accept-enter=\"true\" "
    "is-focusable=\"true\" is-read-only=\"false\" is-select-all-on-focus=\"false\" "
    "text-source-single-value=\"-1\" "
    "title=\"{/^ title}\" accept-chars=\"{/^ accept-chars}\" max-paragraph-length=\"{/^ "
    "max-paragraph-length}\" "
    "paragraph-index=\"{/^ paragraph-index}\" temp-editbox-owner=\"{/^ temp-editbox-owner}\"/>"
    "</ui:view></template>";

// A read-only view showing 12.5 that opens the template above on a single press. Its length limit
// of 7 and its list of accepted characters reach the box through the template's references, so the
// limits that typing meets in the tests are set here, on the owner.
const char* const kReadout = "<test:textview name=\"ro\" placement=\"overlay\" width=\"100\" height=\"20\" "
                             "title=\"12.5\" is-read-only=\"true\" is-editbox-on-singleclick=\"true\" "
                             "editbox-popup-tag=\"test:editbox\" editbox-placement=\"overlay\" "
                             "max-paragraph-length=\"7\" accept-chars=\"0123456789.,-\" "
                             "text-source-single-value=\"-1\" editbox-empty-value=\"0\"/>";

// These codes lie above 255, so they can't collide with the characters that type() sends, which
// pass through a cast to uint8_t.
constexpr int32_t kEditEscape = 0xE001;
constexpr int32_t kEditTab = 0xE005;
constexpr int32_t kEditReturn = 0xE006;

// Adds keyboard input, box opening and a look at the key focus to the base fixture. The input
// helpers return a handler's error text, and an empty string means success, which is why the tests
// compare them with "".
class TextEditBox : public TextViewTest
{
protected:
    // Runs the target's key-press handler directly instead of going through the key focus, so the
    // caller has to pass the view that is meant to receive the key. Ctrl is fixed at 0.
    std::string key(CObject* target, int32_t code, bool shift = false)
    {
        CAttrMap a = args({{"keycode", CAttrValue::ofInt(code)},
                           {"is-ctrl", CAttrValue::ofInt(0)},
                           {"is-shift", CAttrValue::ofInt(shift ? 1 : 0)}});
        return run(target, "key-press", &a);
    }
    // Sends the text byte by byte and stops at the first error. The uint8_t cast keeps bytes from
    // 0x80 up from turning negative, but a multi-byte UTF-8 character would arrive as several
    // separate keys, so pass ASCII text.
    std::string type(CObject* target, const std::string& text)
    {
        for (char c : text)
            if (std::string error = key(target, int32_t(uint8_t(c))); !error.empty()) return error;
        return "";
    }
    /// Clicks the readout and lets the layout open its edit box; returns the box's readout.
    CTextView* openEditbox(CTextView* owner)
    {
        // Opening takes two steps: the click sets isEditboxPending, and updateViewArea() then
        // creates the box. ASSERT macros can't be used in a function that returns a value, so a
        // failure here runs on to the lookup and callers have to check the returned pointer for
        // null.
        EXPECT_EQ(click(owner, 0), "");
        EXPECT_TRUE(owner->isEditboxPending);
        EXPECT_EQ(firstLine(owner->updateViewArea()), "");
        return text("ro.temp-editbox.readout");
    }
    // Full name of the view that holds the key focus. An empty string means that no view holds it,
    // which is how the tests see that an edit gave the focus up.
    std::string focusName() { return utf8(shared()->keyFocusName); }
};

} // namespace

TEST_F(TextEditBox, ReadoutEditsThroughATemporaryBox)
{
    ASSERT_EQ(loadText(kReadout, kEditboxTemplate), "");
    CTextView* owner = text("ro");
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(open(), nullptr);
    // All three events go into one recording, so their order can be compared as well as their
    // number. The take() below drops what loading and opening the window recorded.
    for (const char* event : {kEditboxShown, kEditboxHidden, kParagraphTextChanged})
        listen(owner, event);
    events().take();

    CTextView* readout = openEditbox(owner);
    ASSERT_NE(readout, nullptr);
    // The box is a child of its owner, and the key focus goes one level deeper, to the readout
    // inside the box. The owner keeps the box's full name while the edit lasts and clears it when
    // the result arrives.
    EXPECT_EQ(utf8(owner->editboxName), "ui.main.ro.temp-editbox");
    EXPECT_EQ(owner->editboxParagraph, 0);
    EXPECT_EQ(focusName(), "ui.main.ro.temp-editbox.readout");
    EXPECT_EQ(paragraphs(readout), "12.5");
    // Reached as if by Tab: the whole text is selected, so typing replaces it.
    EXPECT_EQ(readout->textWrapper->selEnd.charIndex, 4u);

    // Nine keys go in. The first replaces the selected 12.5, the a is not an accepted character
    // and is dropped without an error, and the 8 would exceed the limit of 7, which leaves
    // 1234567.
    EXPECT_EQ(type(readout, "1a2345678"), "");
    EXPECT_EQ(paragraphs(readout), "1234567");
    // The template sets is-accept-enter, so Return ends the edit instead of splitting the
    // paragraph. The owner has the new text as soon as this call returns, before the loop runs.
    EXPECT_EQ(key(readout, kEditReturn), "");
    EXPECT_EQ(focusName(), "");
    EXPECT_EQ(paragraphs(owner), "1234567");
    EXPECT_EQ(owner->editboxName.isEmpty(), true);
    EXPECT_TRUE(owner->skipNextDelayedEdit);
    // The box closes whatever was open before it opens, and again when the result arrives.
    const std::vector<std::string> expected = {"editbox-hidden ro", "editbox-shown ro", "editbox-hidden ro",
                                               "paragraph-text-changed ro paragraph-index=0"};
    EXPECT_EQ(events().take(), expected);
    // The cleared editboxName does not prove that the box object is gone, so the lookup waits
    // until the loop has done its queued work. Don't use readout after this point.
    loop->runUntilIdle();
    EXPECT_EQ(view<CObject>("main.ro.temp-editbox"), nullptr);
}

TEST_F(TextEditBox, EscapeLeavesTheOwnerAlone)
{
    ASSERT_EQ(loadText(kReadout, kEditboxTemplate), "");
    CTextView* owner = text("ro");
    ASSERT_NE(open(), nullptr);
    listen(owner, kParagraphTextChanged);
    CTextView* readout = openEditbox(owner);
    ASSERT_NE(readout, nullptr);
    // The readout reports its result as an event of its own. With the owner's
    // paragraph-text-changed recorded too, the single line expected below also proves that the
    // owner announced no change.
    listen(readout, kEditboxTextChanged);
    events().take();
    // Both characters are accepted, so the readout holds 99 when Escape arrives. Escape puts the
    // old text back before the result is sent: the event carries 12.5 and not 99.
    EXPECT_EQ(type(readout, "99"), "");
    EXPECT_EQ(key(readout, kEditEscape), "");
    EXPECT_EQ(focusName(), "");
    EXPECT_EQ(utf8(readout->getAttrString("title")), "12.5");
    EXPECT_EQ(paragraphs(owner), "12.5");
    EXPECT_EQ(events().take(),
              std::vector<std::string>{
                  "editbox-text-changed readout is-cancelled=true paragraph-index=0 text=12.5"});
}

TEST_F(TextEditBox, EscapeRestoresEveryParagraph)
{
    // This view is focusable and edited in place, without a box. The value list gives it three
    // paragraphs.
    ASSERT_EQ(loadText("<test:textview name=\"notes\" placement=\"overlay\" width=\"200\" height=\"80\" "
                       "is-focusable=\"true\" text-source=\"ui.vl\" text-source-single-value=\"-1\"/>",
                       valueListXml("vl", {"one", "two", "three"})),
              "");
    CTextView* notes = text("notes");
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(open(), nullptr);
    // Reached by Tab: the whole text is selected.
    ASSERT_EQ(firstLine(shared()->setKeyFocus(notes, true)), "");
    ASSERT_TRUE(notes->isEditing);
    // The selection spans all three paragraphs, so one character replaces them and a single
    // paragraph is left. Escape therefore has to bring back the number of paragraphs too, not just
    // the text of the one being edited.
    EXPECT_EQ(type(notes, "x"), "");
    EXPECT_EQ(paragraphs(notes), "x");
    EXPECT_EQ(key(notes, kEditEscape), "");
    EXPECT_FALSE(notes->isEditing);
    EXPECT_EQ(paragraphs(notes), "one|two|three");
}

// Sends the result event to the owner by hand while no box is open, which tests the owner's rules
// apart from the box and its keys.
TEST_F(TextEditBox, OwnerAppliesAResultOnlyWhenItChangesTheText)
{
    // The first two fields are what a box would send, the last two what the owner should then show
    // and whether it should announce a change. In cancelled, "1" means yes.
    struct Case
    {
        const char* text;
        const char* cancelled;
        const char* after;
        bool event;
    };
    // Each row starts from an owner showing 12.5. A 7 differs and is applied, 12.5 equals the
    // current text and raises no event, and a cancelled 7 is dropped although it differs.
    const Case cases[] = {
        {"7", "0", "7", true},
        // An empty result takes the owner's "editbox-empty-value".
        {"", "0", "0", true},
        {"12.5", "0", "12.5", false},
        {"7", "1", "12.5", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("'") + c.text + "' " + c.cancelled);
        // GoogleTest sets the fixture up once per test, so each row rebuilds it by hand. Pointers
        // from the row before are dead after this, so views have to be looked up again after
        // loading. The last SetUp() is matched by the TearDown() that the framework runs itself.
        TearDown();
        SetUp();
        ASSERT_EQ(loadText(kReadout, kEditboxTemplate), "");
        CTextView* owner = text("ro");
        ASSERT_NE(owner, nullptr);
        listen(owner, kParagraphTextChanged);
        events().take();
        // The readout's own index does not count: a box opened by click always edits paragraph 0.
        CAttrMap a = args({{"text", CAttrValue::ofString(CString(c.text))},
                           {"paragraph-index", CAttrValue::ofInt(3)},
                           {"is-cancelled", CAttrValue::ofInt(c.cancelled[0] == '1' ? 1 : 0)}});
        EXPECT_EQ(run(owner, "editbox-text-changed", &a), "");
        EXPECT_EQ(paragraphs(owner), c.after);
        // The flag is expected on every row, the cancelled and unchanged ones included, so it
        // can't serve as a sign that the text has changed.
        EXPECT_TRUE(owner->skipNextDelayedEdit);
        EXPECT_EQ(events().take().size(), c.event ? 1u : 0u);
    }
}

// Tab follows the order a, b, c and wraps at both ends: forward from c leads to a, and Shift+Tab
// from a leads to c. A hidden or disabled b is passed over, so Tab from a then ends on c.
TEST_F(TextEditBox, TabWalksTheGroup)
{
    struct Case
    {
        const char* from;
        bool shift;
        // Name of the attribute to set on b, or an empty string to leave b available.
        const char* hiddenOrDisabled;
        const char* to;
    };
    const Case cases[] = {
        {"c", false, "", "ui.main.a"},          {"a", true, "", "ui.main.c"},
        {"a", false, "is-hidden", "ui.main.c"}, {"a", false, "is-disabled", "ui.main.c"},
        {"b", false, "", "ui.main.c"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.from) + (c.shift ? " shift " : " ") + c.hiddenOrDisabled);
        TearDown();
        SetUp();
        std::string views;
        for (const char* name : {"a", "b", "c"})
        {
            // The tag is left open after the title so that b can take one more attribute before it
            // is closed below.
            views += "<test:textview name=\"" + std::string(name) +
                     "\" placement=\"top\" width=\"100\" height=\"20\" is-focusable=\"true\" tab-group=\"g\" "
                     "value-list-manual-tag=\"ui:value-list-manual\" "
                     "text-source-single-value=\"-1\" title=\"" +
                     name + "\" ";
            if (std::string(name) == "b" && c.hiddenOrDisabled[0] != 0)
                views += std::string(c.hiddenOrDisabled) + "=\"true\" ";
            views += "/>";
        }
        ASSERT_EQ(loadText(views), "");
        ASSERT_NE(open(), nullptr);
        CTextView* from = text(c.from);
        ASSERT_EQ(firstLine(shared()->setKeyFocus(from, false)), "");
        EXPECT_EQ(key(from, kEditTab, c.shift), "");
        EXPECT_EQ(focusName(), c.to);
    }
}

TEST_F(TextEditBox, TabNeedsTwoMembersAndOpensTheBoxOfAReadout)
{
    ASSERT_EQ(
        loadText(
            "<test:textview name=\"a\" placement=\"top\" width=\"100\" height=\"20\" is-focusable=\"true\" "
            "tab-group=\"solo\" value-list-manual-tag=\"ui:value-list-manual\" title=\"a\"/>"
            "<test:textview name=\"b\" placement=\"top\" width=\"100\" height=\"20\" is-focusable=\"true\" "
            "tab-group=\"g\" value-list-manual-tag=\"ui:value-list-manual\" title=\"b\"/>"
            "<test:textview name=\"c\" placement=\"top\" width=\"100\" height=\"20\" tab-group=\"g\" "
            "value-list-manual-tag=\"ui:value-list-manual\" "
            "title=\"c\" is-read-only=\"true\" is-editbox-on-singleclick=\"true\"/>"),
        "");
    ASSERT_NE(open(), nullptr);
    CTextView* a = text("a");
    ASSERT_EQ(firstLine(shared()->setKeyFocus(a, false)), "");
    // The group "solo" has a as its one member, so there is nowhere to go. Tab reports no error
    // and the focus stays where it is.
    EXPECT_EQ(key(a, kEditTab), "");
    EXPECT_EQ(focusName(), "ui.main.a");

    CTextView* b = text("b");
    ASSERT_EQ(firstLine(shared()->setKeyFocus(b, false)), "");
    // The next member, c, is read-only and opens a box on a single click. Tab requests that box
    // for paragraph 0. No layout runs afterwards, so the test ends at the request and no box has
    // to exist.
    EXPECT_EQ(key(b, kEditTab), "");
    EXPECT_TRUE(text("c")->isEditboxPending);
    EXPECT_EQ(text("c")->editboxRequest, 0);
}

TEST_F(TextEditBox, VirtualKeyboardTypesLikeTheKeyboard)
{
    // The CAPS state lives in the is-active attribute of this separate object, not in the text
    // view. Each key press names the object to use.
    ASSERT_EQ(loadText("<test:textview name=\"t\" placement=\"overlay\" width=\"200\" height=\"60\" "
                       "is-focusable=\"true\" title=\"\"/>",
                       "<core:object name=\"caps\" is-active=\"false\"/>"),
              "");
    CTextView* t = text("t");
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(firstLine(shared()->setKeyFocus(t, false)), "");
    // Sends one key of the virtual keyboard by its label. The second argument names the object
    // with the CAPS state, and an empty name means that there is none.
    auto press = [&](const char* label, const char* caps = "ui.caps")
    {
        CAttrMap a = args({{"key", CAttrValue::ofString(CString(label))},
                           {"caps-button", CAttrValue::ofString(CString(caps))}});
        return run(t, "virtual-keyboard-press", &a);
    };
    // With CAPS off, Q types q. CAPS sets is-active to 1 and types nothing itself, so the next Q
    // stays a capital. The 7 is removed again by Bkspace and the empty label adds nothing, which
    // leaves qQ.
    EXPECT_EQ(press("Q"), "");
    EXPECT_EQ(press("CAPS"), "");
    EXPECT_EQ(view<CObject>("caps")->getAttrInt("is-active"), 1);
    EXPECT_EQ(press("Q"), "");
    EXPECT_EQ(press("7"), "");
    EXPECT_EQ(press("Bkspace"), "");
    EXPECT_EQ(press(""), "");
    EXPECT_EQ(paragraphs(t), "qQ");
    // Without "is-accept-enter" OK splits the paragraph like Enter.
    EXPECT_EQ(press("OK"), "");
    // paragraphs() joins paragraphs with a bar, so the bar at the end stands for a second, empty
    // paragraph.
    EXPECT_EQ(paragraphs(t), "qQ|");
    // CAPS without a button types nothing.
    EXPECT_EQ(press("CAPS", ""), "");
    EXPECT_EQ(paragraphs(t), "qQ|");
    EXPECT_EQ(press("Cancel"), "");
    EXPECT_EQ(focusName(), "");
}

TEST_F(TextEditBox, FocusOpensOneVirtualKeyboardPerWindow)
{
    // The keyboard is a root view in a popup window of its own, so its template brings its own
    // renderer and timer.
    const std::string keyboard =
        "<template name=\"test:kb\"><ui:view is-root-view=\"true\" width=\"80\" height=\"30\" "
        "is-popup-window=\"true\">" +
        rendererXml("", "<ui:update-timer name=\"deactivate-timer\" fps=\"40\" order-asc=\"0\"/>") +
        "</ui:view></template>";
    std::string views;
    for (const char* name : {"a", "b"})
        views += "<ui:textview name=\"" + std::string(name) +
                 "\" placement=\"top\" width=\"100\" height=\"20\" is-focusable=\"true\" "
                 "is-virtual-keyboard-allowed=\"true\" virtual-keyboard-tag=\"test:kb\" title=\"x\"/>";
    // Windows open and close in this test, so besides turning the virtual keyboard on it loads a
    // window closer and a window opener, which the other tests do without.
    ASSERT_EQ(loadText(views, keyboard, "show-virtual-keyboard=\"true\"",
                       "<ui:window-closer name=\"window-closer\"/><ui:window-opener name=\"window-opener\" "
                       "interval-timer-tag=\"core:timer\" update-interval=\"0.2\" wait-timeout=\"5\"/>"),
              "");
    ASSERT_NE(open(), nullptr);
    CTextView* a = text("a");
    CTextView* b = text("b");
    ASSERT_EQ(firstLine(shared()->setKeyFocus(a, false)), "");
    // As with the edit box, taking the focus just leaves a request, and updateViewArea() acts on
    // it.
    EXPECT_TRUE(a->isVirtualKeyboardPending);
    // The keyboard's window takes the system focus for a moment; the editor keeps its own.
    EXPECT_GT(renderer()->focusLostTime(), shared()->frameTime);
    ASSERT_EQ(firstLine(a->updateViewArea()), "");
    // The name is copied into a string because the attribute is overwritten when b gets its own
    // keyboard.
    const std::string first = utf8(renderer()->getAttrString("last-virtual-keyboard"));
    ASSERT_FALSE(first.empty());
    EXPECT_NE(root->findObject(CString(first.c_str())), nullptr);

    ASSERT_EQ(firstLine(shared()->setKeyFocus(b, false)), "");
    ASSERT_EQ(firstLine(b->updateViewArea()), "");
    const std::string second = utf8(renderer()->getAttrString("last-virtual-keyboard"));
    EXPECT_NE(second, first);
    EXPECT_NE(root->findObject(CString(second.c_str())), nullptr);
    // The first keyboard is looked up after the loop has run, as its closing may finish there. The
    // two windows left are the main one and the keyboard of b.
    loop->runUntilIdle();
    EXPECT_EQ(root->findObject(CString(first.c_str())), nullptr);
    EXPECT_EQ(system->windows().size(), 2u);
}

// The maximum is 40, so the limit is 48. Three lines make 36, which is below it, and give 36.3.
// Four lines make exactly 48, which is no longer below, and give 40.0, so the last row guards the
// edge of the comparison.
TEST_F(TextEditBox, HeightFollowsTheTextUpToTheMaximum)
{
    struct Case
    {
        int32_t lines;
        double height;
    };
    // 12 px a line; below maximum + 8 the text's height + 0.3, else the maximum.
    const Case cases[] = {{1, 12.3}, {3, 36.3}, {4, 40.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lines);
        TearDown();
        SetUp();
        std::vector<const char*> items(size_t(c.lines), "line");
        ASSERT_EQ(loadText("<test:textview name=\"t\" placement=\"overlay\" width=\"200\" height=\"20\" "
                           "max-text-height=\"40\" text-source=\"ui.vl\" text-source-single-value=\"-1\"/>",
                           valueListXml("vl", items)),
                  "");
        ASSERT_NE(open(), nullptr);
        // The view was loaded with a height of 20, so each expected value shows that the attribute
        // has been overwritten by the time open() returns.
        EXPECT_DOUBLE_EQ(text("t")->getAttrDouble("height"), c.height);
    }
}

TEST_F(TextEditBox, BoxSitsOverItsParagraph)
{
    struct Case
    {
        const char* attrs;
        const char* outerBorder;
        const char* width;
    };
    // Paragraph 2 has two lines of 12 above it, hence T24, and L4 comes from the owner's inner
    // border. A full box gets no outer border and takes the whole width instead of a compact one.
    const Case cases[] = {
        {"inner-border=\"L4\"", "L4.0000 T24.0000", "compact"},
        {"is-editbox-full=\"true\"", "", "100%"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attrs);
        TearDown();
        SetUp();
        ASSERT_EQ(
            loadText("<test:textview name=\"ro\" placement=\"overlay\" width=\"200\" height=\"60\" "
                     "text-source=\"ui.vl\" text-source-single-value=\"-1\" is-paragraph-selectable=\"true\" "
                     "editbox-popup-tag=\"test:editbox\" editbox-placement=\"overlay\" " +
                         std::string(c.attrs) + "/>",
                     kEditboxTemplate + valueListXml("vl", {"a", "b", "c"})),
            "");
        CTextView* owner = text("ro");
        ASSERT_NE(open(), nullptr);
        // Asks for the box directly instead of clicking, because a click on a read-only view
        // requests paragraph 0 and the offset would then not be tested.
        ASSERT_EQ(firstLine(owner->requestEditbox(2, true)), "");
        ASSERT_EQ(firstLine(owner->updateViewArea()), "");
        CObject* box = view<CObject>("main.ro.temp-editbox");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(utf8(box->getAttrString("outer-border")), c.outerBorder);
        EXPECT_EQ(utf8(box->getAttrString("width")), c.width);
        // The index is kept on the box, and the template hands it on to the readout, which sends
        // it back with its result. Inside the readout the edited text is paragraph 0, whatever its
        // index in the owner.
        EXPECT_EQ(box->getAttrInt("paragraph-index"), 2);
        EXPECT_EQ(utf8(text("ro.temp-editbox.readout")->textWrapper->paragraphAt(0).text), "c");
    }
}

TEST_F(TextEditBox, RenameTargetDecidesInsteadOfTheBox)
{
    ASSERT_EQ(
        loadText("<test:textview name=\"ro\" placement=\"overlay\" width=\"100\" height=\"20\" title=\"x\" "
                 "editbox-can-rename-event=\"preset-can-rename\" editbox-can-rename-target=\"ui.rec\"/>"),
        "");
    CTextView* owner = text("ro");
    events().take();
    // With true, the rename target is asked first: it gets the event and no box becomes pending.
    // With false, the same view goes straight to a pending box although its rename attributes are
    // still set.
    ASSERT_EQ(firstLine(owner->requestEditbox(0, true)), "");
    EXPECT_FALSE(owner->isEditboxPending);
    EXPECT_EQ(events().take(), std::vector<std::string>{"preset-can-rename"});
    ASSERT_EQ(firstLine(owner->requestEditbox(0, false)), "");
    EXPECT_TRUE(owner->isEditboxPending);
}

TEST_F(TextEditBox, PasteReplacesTheWholeText)
{
    ASSERT_EQ(loadText("<test:textview name=\"label\" placement=\"overlay\" width=\"200\" height=\"60\" "
                       "title=\"old text\"/>"),
              "");
    CTextView* label = text("label");
    ASSERT_NE(label, nullptr);
    CString clip;
    qrvStringFromUtf8(clip, "first\nsecond");
    qrvClipboardSetText(clip);
    // The view has no key focus and is not being edited, and paste leaves it that way. A bare line
    // feed in the clipboard is enough to split the text into two paragraphs.
    EXPECT_EQ(run(label, "paste"), "");
    EXPECT_EQ(paragraphs(label), "first|second");
    EXPECT_FALSE(label->isEditing);
}
