// The readout against the product's parameters in a headless window: element changes, default texts,
// typed values as one undo entry, the host track name through "bridge-def", drags and wheel through
// its controller; and the class records of the text view and the readout.
#include <cmath>
#include <set>

#include "Core/CClassRecord.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/Controls/CReadOut.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CUIParamController.h"
#include "ControlWindowSupport.h"

namespace uitest
{
namespace
{

// Checks the readout from two sides: its class record and construction defaults without a window,
// and its behaviour on real parameters in a headless editor. In the window tests a text goes into
// the readout's first paragraph and onTextChanged() applies it; after a pump the tests compare the
// audio value, the undo history and the title, which comes back from the parameter. Bridges
// connect readouts to parameters, so two readouts on one bridge change together.
const char* const kGain = "plugin.modMain.modPelorix.xover-gain";
const char* const kInstanceName = "plugin.modMain.instance-name";
const char* const kTrackName = "plugin.modMain.host-track-name";

// Collects the attribute names in a class's record, inherited ones included, which is why the
// tests subtract the base class's set. An unknown tag gives an empty set, so the comparison fails
// in place of a null access.
std::set<std::string> attrNames(const char* tag)
{
    std::set<std::string> out;
    const SCreatorInfo* info = qrvFindCreator(CString(tag));
    if (info == nullptr) return out;
    for (const auto& node : info->record->attrHandlers)
        out.insert(utf8(node.key));
    return out;
}

/// Event name to "takes arguments".
std::map<std::string, bool> eventNames(const char* tag)
{
    // Inherited events are in here as well, and an unknown tag gives an empty map.
    std::map<std::string, bool> out;
    const SCreatorInfo* info = qrvFindCreator(CString(tag));
    if (info == nullptr) return out;
    for (const auto& node : info->record->eventHandlers)
        out[utf8(node.key)] = node.value.takesArguments != 0;
    return out;
}

// The items of a that b lacks: {a, b, c} minus {b} is {a, c}. It looks up whole items, which suits
// sets; a map is looked up by key and needs minusEvents().
template <class T> T minus(const T& a, const T& b)
{
    T out;
    for (const auto& item : a)
        if (b.count(item) == 0) out.insert(item);
    return out;
}

// Compares names only. An event that both maps hold is dropped even if its argument flag differs.
std::map<std::string, bool> minusEvents(const std::map<std::string, bool>& a,
                                        const std::map<std::string, bool>& b)
{
    std::map<std::string, bool> out;
    for (const auto& [name, args] : a)
        if (b.count(name) == 0) out[name] = args;
    return out;
}

TEST(TextViewRecord, AnswersExactlyItsTablesAndTheReadoutAddsElement)
{
    // Removing the base view's names leaves just what the text view adds, so an attribute added to
    // or dropped from it has to be changed in this list too.
    const std::set<std::string> textView = minus(attrNames("ui:textview"), attrNames("ui:view"));
    EXPECT_EQ(textView, (std::set<std::string>{
                            "font-name", "is-paragraph-hoverable", "is-paragraph-selectable",
                            "is-text-wrapped", "line-height-modifier", "max-text-height",
                            "paragraph-hover-color", "paragraph-select-color", "paragraph-select-text-color",
                            "paragraph-spacing", "text-alignment", "text-alignment-v", "text-color",
                            "text-color1", "text-color2", "title"}));
    const std::map<std::string, bool> events = minusEvents(eventNames("ui:textview"), eventNames("ui:view"));
    EXPECT_EQ(events, (std::map<std::string, bool>{{"auto-click", true},
                                                   {"copy", false},
                                                   {"cursor-timer", false},
                                                   {"editbox-text-changed", true},
                                                   {"editbox-timer", false},
                                                   {"paste", false},
                                                   {"text-source-update", false},
                                                   {"virtual-keyboard-press", true}}));
    EXPECT_EQ(minus(attrNames("ui:readout"), attrNames("ui:textview")), (std::set<std::string>{"element"}));
    // The difference above shows what the readout adds; the size shows that it lost nothing.
    // Together they prove that it has the text view's attributes and "element", no more.
    EXPECT_EQ(attrNames("ui:readout").size(), attrNames("ui:textview").size() + 1);
    EXPECT_EQ(eventNames("ui:readout"), eventNames("ui:textview"));
}

TEST(TextViewRecord, ConstructionDefaults)
{
    // Created directly, without a window or attributes, so the values are those of the
    // constructor. The unique_ptr owns the object and the cast pointer only looks at it.
    std::unique_ptr<CObject> object(CTextView::create());
    auto* view = dynamic_cast<CTextView*>(object.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->editboxRequest, -1);
    EXPECT_EQ(view->editboxParagraph, -1);
    EXPECT_EQ(view->scrollTargetParagraph, -1);
    EXPECT_EQ(view->textWrapper, nullptr);
    EXPECT_FALSE(view->isEditing);
    EXPECT_EQ(view->listId, 0);
    std::unique_ptr<CObject> readout(CReadOut::create());
    auto* r = dynamic_cast<CReadOut*>(readout.get());
    ASSERT_NE(r, nullptr);
    // A new readout starts at element 0, without a parameter handle. The -1 that a readout without
    // a bridge shows in a window is set later.
    EXPECT_EQ(r->element(), 0);
    EXPECT_EQ(r->uiParam(), nullptr);
    EXPECT_EQ(r->scrollTargetParagraph, -1);
}

// Fixture that builds readouts as XML text and imitates typing without a keyboard.
class ReadOutTest : public ControlWindowHarness
{
protected:
    /// A readout at (10, 10), 80 x 20, with its attributes.
    static std::string readout(const std::string& name, const std::string& attrs, int y = 10)
    {
        // The border's top comes from y, so several readouts can sit below each other in one
        // window. The default controller tag is left out when the attributes bring their own,
        // because XML does not allow an attribute twice in one element.
        return "<ui:readout name=\"" + name + "\" placement=\"overlay\" outer-border=\"L10 T" +
               std::to_string(y) +
               "\" width=\"80\" height=\"20\" font-name=\"shared::font.compact\" "
               "ui-param-tag=\"ui:ui-param\" " +
               (attrs.find("ui-param-controller-tag") == std::string::npos
                    ? "ui-param-controller-tag=\"ui:ui-param-controller\" "
                    : "") +
               attrs + "/>";
    }
    void open(const std::string& content, const std::string& extra = "")
    {
        // All three bridges are there in every window, so a readout can name "ui.gain", "ui.name"
        // or "ui.track" without further setup.
        openWindow(content, bridgeXml("gain", kGain) + bridgeXml("name", kInstanceName) +
                                bridgeXml("track", kTrackName) + extra);
    }
    CReadOut* r(const std::string& name) { return at<CReadOut>("main." + name); }
    std::string title(CReadOut* readout) { return utf8(readout->getAttrString("title")); }
    /// The user typed text into the readout and finished.
    std::string type(CReadOut* readout, const char* text)
    {
        // Writes the text straight into the first paragraph, adding one if there is none, and
        // reports the edit as finished. The result is the first line of the error, empty on
        // success; "no text" makes the caller's comparison fail as well when there is no wrapper.
        EXPECT_NE(readout->textWrapper, nullptr);
        if (readout->textWrapper == nullptr) return "no text";
        if (readout->textWrapper->paragraphCount() == 0) readout->textWrapper->addParagraph(CString());
        readout->textWrapper->setParagraphText(0, CString(text));
        return firstLine(readout->onTextChanged());
    }
    std::string gainText()
    {
        CString text;
        // Asks the handle of the readout "g" for the parameter's text, so it works only in windows
        // that have one. It gives the expected title without fixing the number format in the test.
        at<CReadOut>("main.g")->uiParam()->getValueText(0, text, -1, -1, 0);
        return utf8(text);
    }
};

TEST_F(ReadOutTest, ElementChangesAndDefaults)
{
    open(readout("g", "bridge=\"ui.gain\"") + readout("none", "default-value=\"n/a\"", 40) +
         readout("minus", "bridge=\"ui.gain\" element=\"-1\" default-value=\"--\" bridge-def=\"ui.track\"",
                 70));
    CReadOut* g = r("g");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->element(), 0);
    EXPECT_FALSE(g->disabled());
    EXPECT_FALSE(title(g).empty());
    EXPECT_EQ(title(g), gainText());

    // A failing handler of the text view's table names its source once.
    CString lines;
    // An empty font name makes the handler fail, and the source file in the error text shows which
    // class's table handled the attribute.
    ASSERT_TRUE(qrvTakeErrorText(g->setAttributeText(CString("font-name"), CString(), true), lines, true));
    const std::string all = utf8(lines);
    EXPECT_NE(all.find("UI/CTextView("), std::string::npos) << all;

    // The index already shown: no new text.
    ASSERT_EQ(g->setAttributeText(CString("title"), CString("stale"), true), nullptr);
    ASSERT_EQ(g->setAttrInt(CString("element"), 0, true), nullptr);
    EXPECT_EQ(title(g), "stale");

    // Without a handle the element stays -1.
    CReadOut* none = r("none");
    ASSERT_NE(none, nullptr);
    // The call succeeds although nothing is bound, and the 2 is not kept.
    ASSERT_EQ(none->setAttrInt(CString("element"), 2, true), nullptr);
    EXPECT_EQ(none->element(), -1);
    EXPECT_EQ(none->uiParam(), nullptr);
    EXPECT_EQ(none->controller(), nullptr);

    // Element -1: disabled, the default text, the default handle not asked.
    instance->setHostTrackName(CString("Track 7"));
    pump();
    CReadOut* minus = r("minus");
    ASSERT_NE(minus, nullptr);
    EXPECT_TRUE(minus->disabled());
    EXPECT_EQ(title(minus), "--");
}

TEST_F(ReadOutTest, TypedValueIsOneUndoEntryAndShowsTheParametersText)
{
    open(readout("g", "bridge=\"ui.gain\"") +
         "<test:listener name=\"rec\" listen=\"ui.main.g\" events=\"text-changed\"/>");
    CReadOut* g = r("g");
    ASSERT_NE(g, nullptr);
    const std::string before = title(g);
    // Starting counts, since the window may already have caused entries; the checks below look at
    // the differences.
    const size_t history0 = history().size();
    const int begins = instance->begins;

    EXPECT_EQ(type(g, "3"), "");
    pump();
    // Typed as decibels and stored as a factor: 10 to the power of 3 / 20 is about 1.4125.
    EXPECT_NEAR(audioValue(kGain, 0), std::pow(10.0, 3.0 / 20.0), 1e-9); // 3 dB
    EXPECT_EQ(history().size(), history0 + 1);
    EXPECT_EQ(instance->begins, begins + 1);
    // Every begun change has been ended, so no host gesture is left open after the edit.
    EXPECT_EQ(instance->ends - instance->begins, 0);
    // The title is the parameter's own wording of the value, not the "3" that was typed.
    EXPECT_EQ(title(g), gainText());
    EXPECT_NE(title(g), before);

    // The same text again applies nothing but still reports the edit.
    const int events = at<CListener>("main.rec") != nullptr ? at<CListener>("main.rec")->events : -1;
    EXPECT_EQ(type(g, title(g).c_str()), "");
    pump();
    EXPECT_EQ(history().size(), history0 + 1);
    EXPECT_EQ(at<CListener>("main.rec")->events, events + 1);
}

TEST_F(ReadOutTest, InstanceNameStandsInWithTheTrackName)
{
    open(readout("n", "bridge=\"ui.name\" bridge-def=\"ui.track\"") +
         readout("d", "bridge=\"ui.name\" default-value=\"Unnamed\"", 40));
    // The instance has no name of its own yet, so the title has to come from the second bridge.
    instance->setHostTrackName(CString("Track 7"));
    pump();
    CReadOut* n = r("n");
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->defaultUIParam(), nullptr);
    EXPECT_EQ(title(n), "Track 7");

    // An empty text applies the empty default: nothing changes.
    const size_t history0 = history().size();
    // The readout "n" has no default value, so the empty text stays empty and equals the name
    // already held. No undo entry may appear.
    EXPECT_EQ(type(n, ""), "");
    pump();
    EXPECT_EQ(history().size(), history0);
    EXPECT_EQ(title(n), "Track 7");

    // Confirming the stand-in text makes it the instance's own name.
    EXPECT_EQ(type(n, "Track 7"), "");
    pump();
    EXPECT_EQ(history().size(), history0 + 1);
    EXPECT_EQ(title(n), "Track 7");

    // With a default value an empty text applies it.
    EXPECT_EQ(type(r("d"), ""), "");
    pump();
    EXPECT_EQ(title(r("d")), "Unnamed");
    EXPECT_EQ(title(n), "Unnamed");
}

TEST_F(ReadOutTest, DragDisabledLeavesTheWheel)
{
    struct Case
    {
        const char* attrs;
        // The two gestures are expected separately: disabling the drag must leave the wheel
        // working, and without a controller neither may change the value.
        bool dragChanges;
        bool wheelChanges;
    };
    for (const Case& c :
         {Case{"needs-ui-param-controller=\"true\" is-vertical-controller=\"true\"", true, true},
          Case{"needs-ui-param-controller=\"true\" is-vertical-controller=\"true\" "
               "is-ui-param-controller-drag-disabled=\"true\"",
               false, true},
          Case{"", false, false}})
    {
        // The controller at a plain sensitivity (the shared template takes it from its owner).
        open(readout("g",
                     std::string("bridge=\"ui.gain\" ui-param-controller-tag=\"test:readout-controller\" ") +
                         c.attrs),
             "<template name=\"test:readout-controller\"><ui:ui-param-controller is-click-through=\"true\" "
             "interface-client=\"ui.interface-client\" timer-tag=\"ui:update-timer\" sensitivity=\"1.0\"/>"
             "</template>");
        CReadOut* g = r("g");
        ASSERT_NE(g, nullptr);
        // A controller exists exactly when the attributes ask for one; the search for "needs"
        // reads that from the case itself.
        EXPECT_EQ(g->controller() != nullptr, std::string(c.attrs).find("needs") != std::string::npos);
        // A known start with room on both sides, so an unchanged value cannot be blamed on a limit
        // of the range.
        setAudio(kGain, {1.0}); // 0 dB, inside the knob's range
        pump();
        const double start = audioValue(kGain, 0);
        // The gesture through the readout's handlers with the pointer where the renderer puts it.
        CHIDInfo& hid = at<CWindowSharedData>("window-shared-data")->hidInfo;
        // Current and drag position are set together. The pointer then goes from 100 to 80, an
        // upward drag of 20, and all three handlers have to succeed even without a controller.
        hid.x = hid.dragX = 100;
        hid.y = hid.dragY = 100;
        CAttrMap none;
        ASSERT_EQ(firstLine(g->onMousePress(none)), "");
        hid.y = hid.dragY = 80;
        ASSERT_EQ(firstLine(g->onMouseMove(none)), "");
        ASSERT_EQ(firstLine(g->onMouseRelease(none)), "");
        pump();
        // The wheel is compared with this value and not with the start, because the drag may have
        // moved it.
        const double dragged = audioValue(kGain, 0);
        EXPECT_EQ(dragged != start, c.dragChanges) << c.attrs;
        // The readout covers 10 to 90 across and 10 to 30 down, so this point lies inside it.
        // Button 5 is the wheel turned down.
        system->injectMouseMove(*window, pt(30, 20));
        // Down: the drag may have reached the top of the range.
        system->injectMouseButton(*window, 5, true, pt(30, 20));
        system->injectMouseButton(*window, 5, false, pt(30, 20));
        pump();
        EXPECT_EQ(audioValue(kGain, 0) != dragged, c.wheelChanges) << c.attrs;
        closeEditor(editors.back());
    }
}

TEST_F(ReadOutTest, WithoutBridgeTheTypedTextStaysAndMissingTemplatesFail)
{
    // The readout asks for a controller, but without a bridge there is no parameter to control:
    // neither handle nor controller is made and it has no children.
    open(readout("free", "needs-ui-param-controller=\"true\""));
    CReadOut* free = r("free");
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->uiParam(), nullptr);
    EXPECT_EQ(free->controller(), nullptr);
    EXPECT_EQ(free->children().count(), 0);
    // With no parameter to word the value, the typed text itself stays as the title.
    EXPECT_EQ(type(free, "typed"), "");
    EXPECT_EQ(title(free), "typed");

    std::string error;
    // Opened directly because this window is meant to fail: the missing template has to surface as
    // an error text from building the editor, not as a readout without a handle.
    openEditor(
        viewSupportXml() + bridgeXml("gain", kGain) +
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"100\" height=\"40\">"
            "<ui:readout name=\"bad\" bridge=\"ui.gain\" ui-param-tag=\"ui:no-such-param\"/></ui:view>",
        true, &error);
    EXPECT_NE(error.find("Run-time template 'ui:no-such-param' does not exist."), std::string::npos) << error;
}

} // namespace
} // namespace uitest
