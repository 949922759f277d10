// The alternative readout in a headless window: its own layout (advances, alignment, overflow dots,
// scrolling), caret and selection rectangles, keys as the window delivers them, the mouse, word-wise
// undo, the clipboard, Tab moves, the on-screen keyboard and the value it commits.
#include <cmath>
#include <functional>

#include "../WindowRendererTestSupport.h"
#include "Core/CClipboard.h"
#include "Core/CResources.h"
#include "Core/CSharedAttribute.h"
#include "Other/CFont.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CWindowOpener.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/Resources/CFontObject.h"

using namespace qrv;
using namespace qrv::wintest;

namespace
{

// The literal stops inside the "test:keyboard" template, with its root view still open. build()
// appends the renderer, the "keys" view and the closing tags, so this template has to stay last in
// the string.
const char* const kTemplates =
    "<template name=\"ui:ui-param\"><ui:ui-param bridge=\"\" element=\"0\" group-selector=\"\" "
    "shared-attribute=\"\" shared-attribute-value=\"\"/></template>"
    "<template name=\"test:simple-param\"><ui:ui-param is-simple-attr=\"true\" simple-min-value=\"0\" "
    "simple-max-value=\"1\" shared-attribute-value=\"0.25\"/></template>"
    "<template name=\"ui:value-list-manual\"><ui:value-list-manual/></template>"
    "<template name=\"test:keyboard\"><ui:view is-root-view=\"true\" width=\"60\" height=\"20\" "
    "is-popup-window=\"true\">" /* renderer added below */;

const char* const kFont = "<font name=\"font\"><core:object name=\"regular\" is-font-style=\"true\" "
                          "file=\"../../../Gfx/Fonts/base.fnt\"/></font>";

// Values of the "keycode" argument for keys that are not characters. They lie above 0xDFFF, the
// highest code the text accepts, so one argument can carry either a character or a key without the
// two colliding.
enum : int32_t
{
    kEscape = 0xE001,
    kDelete = 0xE003,
    kBackspace = 0xE004,
    kTab = 0xE005,
    kReturn = 0xE006,
    kHome = 0xE007,
    kEnd = 0xE008,
    kLeft = 0xE00B,
    kRight = 0xE00C,
    kSelectAll = 0xE014,
    kCut = 0xE015,
    kCopy = 0xE016,
    kPaste = 0xE017,
    kUndo = 0xE018,
    kRedo = 0xE019,
};

/// Tag "test:text-listener": counts "editbox-text-changed" of the field named by "listen" and keeps
/// the arguments of the last one.
class CTextListener : public CObject
{
public:
    // The third argument is the name under which setup() registers the handler. The two strings
    // must match, or the event would not reach seen(). "listen" is read once, here, so it has to
    // be set when the object is created.
    CError* init() override
    {
        if (CError* e = CObject::init()) return e;
        listenObject(getAttrString("listen"), CString("editbox-text-changed"), CString("seen"));
        return nullptr;
    }
    static CError* seen(CObject* o, CAttrMap& a)
    {
        auto* self = static_cast<CTextListener*>(o);
        ++self->count;
        // Joins text, paragraph index and cancel flag with single spaces. A commit of "0.5" reads
        // "0.5 0 0", and an empty text leaves a leading space, " 0 0".
        self->last = utf8(qrvAttrGetString(*qrvAttrMapGet(a, "text"))) + " " +
                     utf8(qrvAttrGetString(*qrvAttrMapGet(a, "paragraph-index"))) + " " +
                     utf8(qrvAttrGetString(*qrvAttrMapGet(a, "is-cancelled")));
        return nullptr;
    }
    static void setup(CClassRecord* record)
    {
        // The base set-up runs first; the handler is then added to the same record.
        CObject::classSetup(record);
        *qrvClassEventMapGet(record->eventHandlers, CString("seen")) = SEventEntry{nullptr, seen, 1};
    }
    int count = 0;
    std::string last;
};

void registerListener()
{
    // The static initializer runs the lambda once per process, although SetUp() calls this
    // function before every test. The table is static as well, so it outlives the call, and the
    // row with the empty name ends it.
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:text-listener", qrvCreateObject<CTextListener>, CTextListener::setup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

/// A field of 120 x 20 with the base font, overlaid at (x, 0).
std::string field(const std::string& name, const std::string& attrs, int x = 0)
{
    // The attributes are pasted in verbatim, so callers write them as ready XML with quotes. With
    // x = 260 the field gets outer-border "L260" and covers 260 to 380 of the 400 wide window.
    return "<ui:readout-alt name=\"" + name +
           "\" font-name=\"ui.font\" placement=\"overlay\" width=\"120\" "
           "height=\"20\" is-focusable=\"true\" outer-border=\"L" +
           std::to_string(x) + "\" " + attrs + "/>";
}

// Fixture around one main window whose fields each test supplies to build(). Most tests send
// events straight to a field with key() or run(), which isolates the field's own logic; the
// pointer and keysym tests go through the headless window system instead.
class ReadOutAltTest : public WindowTest
{
protected:
    // The clipboard outlives a single test, so it is emptied to keep text from reaching the next
    // one. The test clock is removed only after the base tear-down, so the opener still has it
    // while the window goes away.
    void TearDown() override
    {
        qrvClipboardSetText(CString());
        WindowTest::TearDown();
        CWindowOpener::setClock(nullptr);
    }

    void SetUp() override
    {
        WindowTest::SetUp();
        CWindowOpener::setClock(&clock);
        registerListener();
        // The resource table is added once per process and the result is kept, so a failed load
        // also fails the tests that run later.
        static const bool loaded = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        ASSERT_TRUE(loaded);
    }

    // Loads the whole document and opens its main window. It must come before f(), focus() or
    // at(), which need the loaded views or the window. The default settings switch the on-screen
    // keyboard off, so only the test that passes its own settings gets one.
    void build(const std::string& fields, const std::string& settings = "show-virtual-keyboard=\"false\"")
    {
        // Finishes the template that kTemplates leaves open: the renderer and its timer, the
        // "keys" view with its caps key, then the end tags of "keys", of the root view and of the
        // template.
        const std::string keyboard =
            std::string(kTemplates) +
            rendererXml("", "<ui:update-timer name=\"deactivate-timer\" fps=\"40\" order-asc=\"0\"/>") +
            "<ui:view name=\"keys\" placement=\"overlay\" width=\"60\" height=\"20\">"
            "<ui:view name=\"caps\" is-active=\"0\"/></ui:view></ui:view></template>";
        // The names given here are the ones the tests refer to: fields reach the bridge as
        // "ui.br", the font as "ui.font" and their own window as "ui.main".
        const std::string xml = keyboard + kFont +
                                "<ui:param-bridge name=\"br\" interface-client=\"\"/><ui:global-settings "
                                "name=\"global-settings\" " +
                                settings +
                                "/>"
                                "<ui:view name=\"main\" is-root-view=\"true\" width=\"400\" height=\"100\" "
                                "window-alignment=\"center\">" +
                                rendererXml("is-main-window=\"true\"",
                                            "<ui:interval-timer name=\"cursor-timer\" interval=\"0.5\"/>") +
                                fields + "</ui:view>";
        // load() returns the error text, so an empty string means success. The opener and closer
        // are passed apart from the window document.
        ASSERT_EQ(load(xml, "",
                       "<ui:window-closer name=\"window-closer\"/><ui:window-opener name=\"window-opener\" "
                       "interval-timer-tag=\"core:timer\" update-interval=\"0.2\" wait-timeout=\"5\"/>"),
                  "");
        window = open();
        ASSERT_NE(window, nullptr);
        // focus-lost only counts after the guard time; frames have run by now in a real window.
        shared()->frameTime = 10.0;
    }

    CReadOutAlt* f(const char* name = "a")
    {
        return view<CReadOutAlt>((std::string("main.") + name).c_str());
    }

    /// The advance of a glyph of the base font at a scale, as laid out inside the text.
    double advance(uint32_t c, double s = 1.0)
    {
        // Gives the unrounded advance, because the layout rounds differently for the last
        // character and the callers decide. A layer drawn at a larger scale is divided back:
        // advance 20 at layer scale 2 is 10 for s = 1. A layer scale of zero or less counts as 1.
        CFont* face = view<CFontObject>("font")->getFace(kFontStyleRegular);
        const CImageLayer* layer = face->images[int32_t(c)]->layers[0];
        return s * layer->advance / (layer->scale > 0.0 ? layer->scale : 1.0);
    }
    // Expected width of a line: characters before the last count with their floored advance, the
    // last one with its rounded advance. Two advances of 7.6 give 7 + 8 = 15, and an empty text
    // gives 0. Bytes are looked up as characters, so the text must be ASCII.
    double width(const std::string& text, double s = 1.0)
    {
        double x = 0.0;
        for (size_t i = 0; i < text.size(); ++i)
        {
            const double a = advance(uint8_t(text[i]), s);
            x += i + 1 < text.size() ? std::floor(a) : std::round(a);
        }
        return x;
    }

    // Moves the key focus by the renderer's event, as the window would, so a field that had the
    // focus is handled too. Returns the error text, empty on success.
    std::string focus(CReadOutAlt* field, bool tab = false)
    {
        CAttrMap a = args({{"key-focus-view", CAttrValue::ofString(field->getFullName())}});
        if (tab) qrvAttrStore(*qrvAttrMapGet(a, "is-tab"), CAttrValue::ofInt(1));
        return run(renderer(), "change-key-focus", &a);
    }
    // Sends the key straight to the field, past the window's own translation of key symbols;
    // KeysArriveAsXKeysyms covers that way in. The code is either a character or one of the key
    // codes above.
    std::string key(CReadOutAlt* field, int32_t code, bool ctrl = false, bool shift = false)
    {
        CAttrMap a = args({{"keycode", CAttrValue::ofInt(code)},
                           {"is-ctrl", CAttrValue::ofInt(ctrl ? 1 : 0)},
                           {"is-shift", CAttrValue::ofInt(shift ? 1 : 0)}});
        return run(field, "key-press", &a);
    }
    // One key press per byte, so only ASCII can be typed this way.
    void type(CReadOutAlt* field, const std::string& text)
    {
        for (char c : text)
            EXPECT_EQ(key(field, uint8_t(c)), "");
    }
    static std::string text(CReadOutAlt* field) { return utf8(field->editText()); }
    /// Lets bridged events (shared attributes, posts) arrive.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            loop->runUntilIdle();
    }
    std::string focused() { return utf8(shared()->keyFocusName); }

    // Turns window coordinates into the screen coordinates that the injected mouse events take.
    // The window is centred, so its origin cannot be taken as 0.
    plat::Point at(double x, double y) const
    {
        const plat::Rect frame = window->frame();
        return plat::Point{frame.x + x, frame.y + y};
    }

    // Null until build() has opened the window.
    plat::HeadlessWindow* window = nullptr;
};

// ---- Layout ---------------------------------------------------------------------------------------

TEST_F(ReadOutAltTest, AdvancesAndAlignmentPlaceTheLine)
{
    // One field per alignment, side by side. Borders of 4 on both sides leave an inner width of
    // 120 - 8 = 112, the number used in the expected positions.
    build(field("l", "inner-border=\"LR4 T2\" title=\"Gain\"") +
          field("c",
                "inner-border=\"LR4\" title=\"Gain\" text-alignment=\"center\" text-alignment-v=\"center\"",
                130) +
          field("r",
                "inner-border=\"LR4\" title=\"Gain\" text-alignment=\"right\" text-alignment-v=\"bottom\"",
                260));
    const double w = width("Gain");
    CReadOutAlt* l = f("l");
    // Four characters have five caret positions: one before each character and one after the last.
    ASSERT_EQ(l->caretPositions().count(), 5);
    EXPECT_DOUBLE_EQ(l->caretPositions()[1], std::floor(advance('G')));
    EXPECT_DOUBLE_EQ(l->textWidth(), w);
    CFont* face = view<CFontObject>("font")->getFace(kFontStyleRegular);
    const double line = face->ascent + face->descent;
    struct Case
    {
        const char* name;
        double x, top;
    };
    // The right-aligned line stops 2 short of the inner border. For a text 30 wide the starts are
    // 4, then 4 + 82 / 2 = 45, then 4 + 112 - 30 - 2 = 84.
    const Case cases[] = {
        {"l", 4.0, 2.0},
        {"c", 4.0 + (112.0 - w) * 0.5, (20.0 - line) * 0.5},
        {"r", 4.0 + 112.0 - w - 2.0, 20.0 - line},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(f(c.name)->textX(), c.x);
        EXPECT_DOUBLE_EQ(f(c.name)->textTop(), c.top);
        EXPECT_DOUBLE_EQ(f(c.name)->baseline(), c.top + face->ascent);
        // The text fits into 112, so there is no overflow edge. In the overflow test the edge
        // takes the value of the left inner border, 6.
        EXPECT_EQ(f(c.name)->overflowEdge(), 0.0);
    }
    // Any other alignment text is left and top.
    ASSERT_EQ(firstLine(l->setAttributeText(CString("text-alignment"), CString("middle"), true)), "");
    EXPECT_DOUBLE_EQ(l->textX(), 4.0);
}

TEST_F(ReadOutAltTest, OverflowIsRightAlignedWithDotsUntilEdited)
{
    const std::string longText = "Left and right channels, summed";
    build(field("a", "inner-border=\"LR6\" title=\"" + longText + "\"") +
          field("z", "title=\"" + longText + "\"", 130));
    CReadOutAlt* a = f("a");
    // 108 is the field's width less two borders of 6. Were the text narrower, nothing would
    // overflow and the checks below would prove nothing.
    ASSERT_GT(a->textWidth(), 108.0);
    EXPECT_EQ(a->overflowEdge(), 6.0);
    // Overflowing text keeps its end in view: the line ends at 6 + 108 - 2 = 112 and starts
    // outside the field. A text 200 wide would start at -88.
    EXPECT_DOUBLE_EQ(a->textX(), 6.0 + 108.0 - a->textWidth() - 2.0);
    system->pumpPaint();
    ASSERT_TRUE(a->prepareDraw());
    // Every drawn character starts right of the dots; three dots, one dot advance apart, end the list.
    const double dot = std::floor(advance('.'));
    const auto& glyphs = a->glyphList();
    // Three dots plus at least one character, so the loop below has something to check.
    ASSERT_GE(glyphs.count(), 4);
    const int32_t n = glyphs.count();
    const int32_t originX = int32_t(a->viewArea()->totalRect().x);
    // The bound i + 3 < n leaves out the three dots at the end of the list. Glyph positions are in
    // window pixels, hence the field's own left edge is subtracted before comparing with the space
    // of border and dots.
    for (int32_t i = 0; i + 3 < n; ++i)
        EXPECT_GE(glyphs[i].x - originX, 6.0 + 3 * dot);
    // The dots are listed from right to left: each one lies one dot advance to the left of the one
    // before it, which makes both differences positive.
    EXPECT_EQ(glyphs[n - 3].x - glyphs[n - 2].x, int32_t(dot));
    EXPECT_EQ(glyphs[n - 2].x - glyphs[n - 1].x, int32_t(dot));

    // No left inner border: no overflow edge, no scrolling, no dots; the start is simply cut.
    CReadOutAlt* z = f("z");
    EXPECT_EQ(z->overflowEdge(), 0.0);
    ASSERT_TRUE(z->prepareDraw());
    ASSERT_GT(z->glyphList().count(), 0);
    // Characters cut off at the left get no item at all, so the list is shorter than the text.
    EXPECT_LT(z->glyphList().count(), int32_t(longText.size()));
    const int32_t zx = int32_t(z->viewArea()->totalRect().x);
    for (const SGlyphDrawItem& g : z->glyphList())
        EXPECT_GE(g.x, zx);

    // Editing: no dots, the caret at the end stays visible by the scroll offset.
    ASSERT_EQ(focus(a), "");
    EXPECT_EQ(key(a, kEnd), "");
    ASSERT_TRUE(a->prepareDraw());
    // While editing there is one item for each character, spaces and characters outside the field
    // included. A count equal to the text length therefore also shows that the dots are gone.
    EXPECT_EQ(a->glyphList().count(), int32_t(longText.size()));
    EXPECT_EQ(key(a, kHome), "");
    // At the start the text's first character sits on the inner left border.
    EXPECT_DOUBLE_EQ(a->textX() + a->scrollOffset(), 6.0);
    EXPECT_GT(a->caretRect().width, 0.0);
}

TEST_F(ReadOutAltTest, CaretAndSelectionRectanglesFollowTheCaret)
{
    build(field("a", "inner-border=\"LR4 T2\" title=\"Gain\""));
    CReadOutAlt* a = f();
    ASSERT_EQ(focus(a), "");
    // The focus alone places no caret; -1 stands for none, and its rectangle is empty. The first
    // key sets it.
    EXPECT_EQ(a->caret(), -1);
    EXPECT_EQ(a->caretRect().width, 0.0);
    EXPECT_EQ(key(a, kEnd), "");
    const auto& px = a->caretPositions();
    // The caret is 2 wide and centred on the border between characters, so it starts 1 to the left
    // of the position.
    EXPECT_DOUBLE_EQ(a->caretRect().x, a->textX() + px[4] - 1.0);
    EXPECT_DOUBLE_EQ(a->caretRect().y, 2.0);
    EXPECT_DOUBLE_EQ(a->caretRect().width, 2.0);
    EXPECT_DOUBLE_EQ(a->caretRect().height, a->lineHeight());
    EXPECT_EQ(a->scrollOffset(), 0.0);
    // Shift+Left twice moves the selection end from 4 to 2 while the anchor stays at 4. The
    // rectangle still runs from left to right, from position 2 to position 4.
    EXPECT_EQ(key(a, kLeft, false, true), "");
    EXPECT_EQ(key(a, kLeft, false, true), "");
    EXPECT_DOUBLE_EQ(a->selectionRect().x, a->textX() + px[2]);
    EXPECT_DOUBLE_EQ(a->selectionRect().width, px[4] - px[2]);
    // The regions follow in window pixels.
    const SViewRegion* selection = a->region(a->selectionRegion());
    ASSERT_NE(selection, nullptr);
    // The region is whole window pixels: the field's left edge is added to the field-relative
    // position first and the sum is rounded once.
    EXPECT_EQ(selection->own.x, int32_t(std::lround(a->viewArea()->totalRect().x + a->textX() + px[2])));
    EXPECT_EQ(run(a, "blur"), "");
    EXPECT_EQ(a->selectionRect().width, 0.0);
    EXPECT_EQ(a->caretRect().width, 0.0);
}

TEST_F(ReadOutAltTest, CompactSizeFollowsTheWindowScale)
{
    build("<ui:readout-alt name=\"a\" font-name=\"ui.font\" width=\"compact\" height=\"compact\" "
          "title=\"Gain\"/>");
    CReadOutAlt* a = f();
    CFont* face = view<CFontObject>("font")->getFace(kFontStyleRegular);
    const double line = face->ascent + face->descent;
    EXPECT_DOUBLE_EQ(a->getAttrDouble("compact-width"), width("Gain"));
    EXPECT_DOUBLE_EQ(a->getAttrDouble("compact-height"), std::ceil(line));
    // Setting the scale is not enough by itself; updateViewArea() carries it into the layout.
    view<CView>("main")->viewArea()->setWindowScale(2.0, 2.0);
    ASSERT_EQ(firstLine(view<CView>("main")->updateViewArea()), "");
    EXPECT_DOUBLE_EQ(a->textWidth(), width("Gain", 2.0));
    // Advances are rounded at the window's scale and then divided back, so the compact width need
    // not equal the one at scale 1. An advance of 7.6 inside the text counts 7 at scale 1, but
    // floor(15.2) / 2 = 7.5 at scale 2.
    EXPECT_DOUBLE_EQ(a->getAttrDouble("compact-width"), width("Gain", 2.0) / 2.0);
    // The height rounds up in scaled pixels too: a line of 12.3 gives ceil(24.6) / 2 = 12.5, not
    // 13.
    EXPECT_DOUBLE_EQ(a->getAttrDouble("compact-height"), std::ceil(line * 2.0) / 2.0);
    EXPECT_DOUBLE_EQ(a->viewArea()->totalRect().width, width("Gain", 2.0));
}

// Edits re-measure from the first changed character; what they leave must be the layout of the
// whole new text, also where the last character's rounded advance moves.
TEST_F(ReadOutAltTest, EditsLeaveTheLayoutOfTheWholeText)
{
    build(field("a", "inner-border=\"LR4\" title=\"Left and right\""));
    CReadOutAlt* a = f();
    // A fractional scale makes the two roundings differ. An advance of 7 becomes 10.5, which
    // counts 10 inside the text and 11 as the last character, so a stale last advance shows up as
    // a wrong position.
    const double s = 1.5;
    view<CView>("main")->viewArea()->setWindowScale(s, s);
    ASSERT_EQ(firstLine(view<CView>("main")->updateViewArea()), "");
    ASSERT_EQ(focus(a), "");
    // The two -1 values mean no selection, so the following key acts at the caret alone.
    auto caretAt = [&](int32_t i) { a->setCaret(i, -1, -1, false); };
    struct Step
    {
        const char* name;
        std::function<void()> run;
        const char* expected;
    };
    // The steps build on each other: each starts from the text the one before it left, so they
    // cannot be reordered. "tt", for instance, is typed at the caret that the backspace left at
    // 14. The title "mW imm" keeps the prefix "mW i", whose final "i" stops being the last
    // character and so changes from rounded to floored.
    const Step steps[] = {
        {"type in the middle",
         [&]
         {
             caretAt(4);
             type(a, "x");
         },
         "Leftx and right"},
        {"backspace at the end",
         [&]
         {
             caretAt(15);
             EXPECT_EQ(key(a, kBackspace), "");
         },
         "Leftx and righ"},
        {"type at the end", [&] { type(a, "tt"); }, "Leftx and rightt"},
        {"delete the first",
         [&]
         {
             caretAt(0);
             EXPECT_EQ(key(a, kDelete), "");
         },
         "eftx and rightt"},
        {"replace all",
         [&]
         {
             EXPECT_EQ(key(a, kSelectAll, true), "");
             type(a, "W");
         },
         "W"},
        {"empty", [&] { EXPECT_EQ(key(a, kBackspace), ""); }, ""},
        {"type into empty", [&] { type(a, "mW i"); }, "mW i"},
        {"title sharing a prefix", [&] { EXPECT_EQ(firstLine(a->setEditText(CString("mW imm"))), ""); },
         "mW imm"},
        {"new scale",
         [&]
         {
             // Going to scale 2 and back must not leave positions measured at 2; the edit that
             // follows would build on them.
             view<CView>("main")->viewArea()->setWindowScale(2.0, 2.0);
             EXPECT_EQ(firstLine(view<CView>("main")->updateViewArea()), "");
             view<CView>("main")->viewArea()->setWindowScale(s, s);
             EXPECT_EQ(firstLine(view<CView>("main")->updateViewArea()), "");
             caretAt(2);
             type(a, "i");
         },
         "mWi imm"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.run();
        const std::string t = step.expected;
        ASSERT_EQ(text(a), t);
        ASSERT_EQ(a->caretPositions().count(), int32_t(t.size()) + 1);
        // Expected positions are summed afresh from the whole text. Inner positions use floored
        // advances and only the end position takes the rounded last one: two characters of 10.5
        // give 0, 10 and 21.
        double x = 0.0;
        for (size_t i = 0; i < t.size(); ++i)
        {
            EXPECT_DOUBLE_EQ(a->caretPositions()[int32_t(i)], x) << i;
            x += std::floor(advance(uint8_t(t[i]), s));
        }
        EXPECT_DOUBLE_EQ(a->caretPositions()[int32_t(t.size())], width(t, s));
        EXPECT_DOUBLE_EQ(a->textWidth(), width(t, s));
    }
}

TEST_F(ReadOutAltTest, CharactersWithoutGlyphStandInAsQuestionMarks)
{
    build(field("a", ""));
    CReadOutAlt* a = f();
    CString t;
    qrvStringAppendCodePoint(t, 0x2603);
    qrvStringAppendC(t, "a");
    ASSERT_EQ(firstLine(a->setEditText(t)), "");
    EXPECT_DOUBLE_EQ(a->caretPositions()[1], std::floor(advance('?')));
    // Codes 0 and above 0xDFFF never enter the text.
    CString bad;
    // 0xE001 is also the value of kEscape. A code from the key range is dropped without an error
    // and the rest of the text is kept.
    qrvStringAppendCodePoint(bad, 0xE001);
    qrvStringAppendC(bad, "b");
    ASSERT_EQ(firstLine(a->setEditText(bad)), "");
    EXPECT_EQ(text(a), "b");
}

TEST_F(ReadOutAltTest, KeyTable)
{
    struct Step
    {
        // The modifiers default to false, so {kEnd} is a plain key, {kLeft, true} has Ctrl and
        // {kRight, false, true} has Shift.
        int32_t code;
        bool ctrl = false;
        bool shift = false;
    };
    // The last three numbers are the expected caret, selection anchor and selection end; anchor
    // and end are both -1 when nothing is selected.
    struct Case
    {
        const char* name;
        const char* title;
        std::vector<Step> keys;
        const char* text;
        int32_t caret, anchor, end;
    };
    // In "one two three" the words start at 0, 4 and 8 and the text ends at 13. With Shift the
    // anchor stays where the selection began and the end goes with the caret. Ctrl+Delete at 4
    // removes "two " up to 8. Ctrl+Backspace at 9, one past the start of "three", removes "two t"
    // back to 4 and leaves "one hree". Plain Left and Right on a selection only collapse it to its
    // left or right side.
    const Case cases[] = {
        {"left", "one two three", {{kEnd}, {kLeft}}, "one two three", 12, -1, -1},
        {"word left", "one two three", {{kEnd}, {kLeft, true}}, "one two three", 8, -1, -1},
        {"word right", "one two three", {{kHome}, {kRight, true}}, "one two three", 4, -1, -1},
        {"word right at end", "one two three", {{kEnd}, {kRight, true}}, "one two three", 13, -1, -1},
        {"before first word: left", " one", {{kHome}, {kLeft, true}}, " one", 0, -1, -1},
        {"before first word: right", " one", {{kHome}, {kRight, true}}, " one", 1, -1, -1},
        {"shift extends",
         "one two three",
         {{kHome}, {kRight}, {kRight, false, true}, {kRight, false, true}},
         "one two three",
         3,
         1,
         3},
        {"shift home", "one two three", {{kEnd}, {kHome, false, true}}, "one two three", 0, 13, 0},
        {"left on selection",
         "one two three",
         {{kHome}, {kEnd, false, true}, {kLeft}},
         "one two three",
         0,
         -1,
         -1},
        {"right on selection",
         "one two three",
         {{kHome}, {kEnd, false, true}, {kRight}},
         "one two three",
         13,
         -1,
         -1},
        {"up and down", "one", {{kEnd}, {0xE00D}, {0xE00E}, {0xE009}}, "one", 0, -1, -1},
        {"delete", "one two three", {{kHome}, {kDelete}}, "ne two three", 0, -1, -1},
        {"delete at end", "one two three", {{kEnd}, {kDelete}}, "one two three", 13, -1, -1},
        {"backspace", "one two three", {{kEnd}, {kBackspace}}, "one two thre", 12, -1, -1},
        {"backspace at start", "one two three", {{kHome}, {kBackspace}}, "one two three", 0, -1, -1},
        {"word backspace",
         "one two three",
         {{kHome}, {kRight, true}, {kRight, true}, {kRight}, {kBackspace, true}},
         "one hree",
         4,
         -1,
         -1},
        {"word delete", "one two three", {{kHome}, {kRight, true}, {kDelete, true}}, "one three", 4, -1, -1},
        {"select all", "one two three", {{kSelectAll}}, "one two three", 13, 0, 13},
        {"delete selection",
         "one two three",
         {{kHome}, {kRight, true, true}, {kBackspace}},
         "two three",
         0,
         -1,
         -1},
        {"unknown code", "one", {{kEnd}, {0xE002}, {0xE020}}, "one", 3, -1, -1},
    };
    build(field("a", "word-break-chars=\" \""));
    CReadOutAlt* a = f();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The title is set before the focus arrives, so the edit starts from this case's text.
        ASSERT_EQ(firstLine(a->setAttributeText(CString("title"), CString(c.title), true)), "");
        ASSERT_EQ(focus(a), "");
        for (const Step& s : c.keys)
            EXPECT_EQ(key(a, s.code, s.ctrl, s.shift), "");
        EXPECT_EQ(text(a), c.text);
        EXPECT_EQ(a->caret(), c.caret);
        EXPECT_EQ(a->selectionAnchor(), c.anchor);
        EXPECT_EQ(a->selectionEnd(), c.end);
        ASSERT_EQ(focus(f("a")), "");
        // Ends the edit through the window, so the next case starts without the focus, and with no
        // caret or selection left over.
        ASSERT_EQ(run(renderer(), "focus-lost"), "");
    }
}

TEST_F(ReadOutAltTest, WordMovesWithoutBreakCharactersGoToTheEnds)
{
    // Without "word-break-chars" a space does not separate words: the whole text counts as one, so
    // Ctrl+Left goes to 0 and Ctrl+Right to its end, 7.
    build(field("a", "title=\"one two\""));
    CReadOutAlt* a = f();
    ASSERT_EQ(focus(a), "");
    EXPECT_EQ(key(a, kEnd), "");
    EXPECT_EQ(key(a, kLeft, true), "");
    EXPECT_EQ(a->caret(), 0);
    EXPECT_EQ(key(a, kRight, true), "");
    EXPECT_EQ(a->caret(), 7);
}

TEST_F(ReadOutAltTest, UndoStepsWordByWord)
{
    build(field("a", "word-break-chars=\" \""));
    CReadOutAlt* a = f();
    ASSERT_EQ(focus(a), "");
    // Undo with no earlier differing state changes nothing.
    EXPECT_EQ(key(a, kUndo, true), "");
    EXPECT_EQ(text(a), "");
    type(a, "ab cd");
    // Typing "ab cd" leaves three states to step through: "", "ab " and "ab cd". An undo at the
    // first state or a redo at the last one changes nothing, which is why "" and "ab cd" each
    // appear twice in a row.
    const std::vector<std::pair<int32_t, const char*>> steps = {
        {kUndo, "ab "},   {kUndo, ""},      {kUndo, ""},    {kRedo, "ab "},
        {kRedo, "ab cd"}, {kRedo, "ab cd"}, {kUndo, "ab "},
    };
    for (const auto& [code, expected] : steps)
    {
        EXPECT_EQ(key(a, code, true), "");
        EXPECT_EQ(text(a), expected);
    }
    // A state saved after an undo drops the redo states.
    type(a, " y");
    // The table ended at "ab ", so typing " y" gives two spaces. The redo has nothing left to
    // restore, and the undo returns to the state after the second space.
    EXPECT_EQ(text(a), "ab  y");
    EXPECT_EQ(key(a, kRedo, true), "");
    EXPECT_EQ(text(a), "ab  y");
    EXPECT_EQ(key(a, kUndo, true), "");
    EXPECT_EQ(text(a), "ab  ");
}

TEST_F(ReadOutAltTest, ReturnEscapeAndBlurCommitOnlyChangedText)
{
    // The parameter accepts 0 to 1 and starts from the template's 0.25, so neither the start value
    // nor the default of 0.75 can be mistaken for a value typed below. The listener counts the
    // commits of this field.
    build(field("p", "bridge=\"ui.br\" ui-param-tag=\"test:simple-param\" "
                     "default-value=\"0.75\"") +
          "<test:text-listener name=\"seen\" listen=\"ui.main.p\"/>");
    CReadOutAlt* p = f("p");
    ASSERT_NE(p->uiParam(), nullptr);
    auto* seen = view<CTextListener>("main.seen");
    ASSERT_NE(seen, nullptr);
    // Reads the parameter itself, not the field's text, so a commit is seen where it takes effect.
    auto value = [&] { return p->uiParam()->getValues(0, -1)[0]; };
    const double start = value();
    const std::string shown = text(p);
    ASSERT_FALSE(shown.empty());

    // Escape as the first key, Return without a change: nothing committed, nothing posted.
    for (int32_t code : {kEscape, kReturn})
    {
        ASSERT_EQ(focus(p), "");
        EXPECT_EQ(key(p, code), "");
        // Bridged events arrive late. Letting them run first means an unwanted post would already
        // be counted when the checks follow.
        settle();
        EXPECT_EQ(focused(), "");
        EXPECT_FALSE(p->isEditing());
        EXPECT_EQ(text(p), shown);
        EXPECT_EQ(seen->count, 0);
    }
    // Escape after typing restores the text of the first key.
    ASSERT_EQ(focus(p), "");
    // Selecting everything makes the typed text replace the shown one; otherwise "0.9" would be
    // inserted into it.
    EXPECT_EQ(key(p, kSelectAll, true), "");
    type(p, "0.9");
    EXPECT_EQ(key(p, kEscape), "");
    settle();
    EXPECT_EQ(text(p), shown);
    EXPECT_EQ(value(), start);
    EXPECT_EQ(seen->count, 0);

    // Return after typing: the parameter gets the text and the field shows the parameter's own text.
    ASSERT_EQ(focus(p), "");
    EXPECT_EQ(key(p, kSelectAll, true), "");
    type(p, "0.5");
    EXPECT_EQ(key(p, kReturn), "");
    settle();
    EXPECT_DOUBLE_EQ(value(), 0.5);
    EXPECT_EQ(seen->count, 1);
    // Text, then paragraph index 0, then 0 for not cancelled.
    EXPECT_EQ(seen->last, "0.5 0 0");

    // An empty text applies "default-value"; the event still carries the empty text.
    ASSERT_EQ(focus(p), "");
    EXPECT_EQ(key(p, kSelectAll, true), "");
    EXPECT_EQ(key(p, kBackspace), "");
    // This edit ends by the window losing the focus instead of by Return; the changed text is
    // committed all the same.
    ASSERT_EQ(run(renderer(), "focus-lost"), "");
    settle();
    EXPECT_DOUBLE_EQ(value(), 0.75);
    EXPECT_EQ(seen->count, 2);
    EXPECT_EQ(seen->last, " 0 0");

    // A parameter change during an edit replaces the edited text with the parameter's own text.
    ASSERT_EQ(focus(p), "");
    // The edit is still open when the parameter changes, so the typed "12" must give way and not
    // be merged with the new value.
    type(p, "12");
    ASSERT_EQ(firstLine(p->uiParam()->setAttrText(CString("0.125"), true)), "");
    settle();
    CString own;
    p->uiParam()->getValueText(0, own, 0, -1, 0);
    EXPECT_EQ(utf8(own), "0.125");
    EXPECT_EQ(text(p), "0.125");
}

TEST_F(ReadOutAltTest, MaximumLengthAndAcceptedCharacters)
{
    build(field("m", "max-paragraph-length=\"4\" accept-chars=\"0123456789.\" title=\"12a345\""));
    CReadOutAlt* m = f("m");
    // The filter runs before the cut: "12a345" becomes "12345" and then "1234". Cutting first
    // would leave "12a3" and so only "123".
    EXPECT_EQ(text(m), "1234");
    ASSERT_EQ(focus(m), "");
    EXPECT_EQ(key(m, kSelectAll, true), "");
    type(m, "9");
    EXPECT_EQ(text(m), "1234"); // at the maximum even over a selection
    EXPECT_EQ(key(m, kEnd), "");
    // Brings the text below the maximum, so that "x" is refused because of its character and not
    // because of the length.
    EXPECT_EQ(key(m, kBackspace), "");
    type(m, "x");
    EXPECT_EQ(text(m), "123");
    qrvClipboardSetText(CString("9a8"));
    EXPECT_EQ(key(m, kPaste, true), "");
    // Of "9a8" the letter is filtered out, and the one free place takes the "9"; the "8" no longer
    // fits. The caret ends after what was inserted.
    EXPECT_EQ(text(m), "1239");
    EXPECT_EQ(m->caret(), 4);
    qrvClipboardSetText(CString("ab"));
    EXPECT_EQ(key(m, kHome), "");
    EXPECT_EQ(key(m, kPaste, true), "");
    EXPECT_EQ(text(m), "1239");
}

TEST_F(ReadOutAltTest, ClipboardKeysAndEvents)
{
    build(field("a", "word-break-chars=\" \" title=\"one two\"") +
          field("p", "bridge=\"ui.br\" ui-param-tag=\"test:simple-param\"", 130) +
          "<test:text-listener name=\"seen\" listen=\"ui.main.p\"/>");
    CReadOutAlt* a = f();
    ASSERT_EQ(focus(a), "");
    EXPECT_EQ(key(a, kHome), "");
    // Ctrl+Shift+Right selects "one ", and End then drops that selection again, so the copy below
    // runs after a selection has existed. "kept" in the clipboard shows that the copy wrote
    // nothing, not even an empty text.
    EXPECT_EQ(key(a, kRight, true, true), "");
    CString clip;
    // Without a selection nothing is copied.
    qrvClipboardSetText(CString("kept"));
    EXPECT_EQ(key(a, kEnd), "");
    EXPECT_EQ(key(a, kCopy, true), "");
    qrvClipboardGetText(clip);
    EXPECT_EQ(utf8(clip), "kept");
    EXPECT_EQ(key(a, kHome), "");
    EXPECT_EQ(key(a, kRight, true, true), "");
    EXPECT_EQ(key(a, kCopy, true), "");
    qrvClipboardGetText(clip);
    EXPECT_EQ(utf8(clip), "one ");
    // The "copy" event takes the whole text, while the key takes the selection. The event leaves
    // the selection as it was, so the cut that follows removes just "one ".
    EXPECT_EQ(run(a, "copy"), "");
    qrvClipboardGetText(clip);
    EXPECT_EQ(utf8(clip), "one two");
    EXPECT_EQ(key(a, kCut, true), "");
    EXPECT_EQ(text(a), "two");
    // The cut can be undone in one step, unlike a plain delete, which saves no state of its own.
    EXPECT_EQ(key(a, kUndo, true), "");
    EXPECT_EQ(text(a), "one two");

    // "paste" replaces the whole text and applies it at once, without a post.
    CReadOutAlt* p = f("p");
    qrvClipboardSetText(CString("0.625"));
    // The field has no focus here: the event works outside an edit.
    EXPECT_EQ(run(p, "paste"), "");
    settle();
    EXPECT_DOUBLE_EQ(p->uiParam()->getValues(0, -1)[0], 0.625);
    EXPECT_EQ(view<CTextListener>("main.seen")->count, 0);

    // During an edit the paste event drops the caret: typing goes to the end, deletes do nothing.
    ASSERT_EQ(focus(a), "");
    EXPECT_EQ(key(a, kHome), "");
    qrvClipboardSetText(CString("xy"));
    EXPECT_EQ(run(a, "paste"), "");
    EXPECT_EQ(a->caret(), -1);
    for (int32_t code : {kDelete, kBackspace})
    {
        EXPECT_EQ(key(a, code), "");
        EXPECT_EQ(text(a), "xy");
    }
    type(a, "z");
    EXPECT_EQ(text(a), "xyz");
    // The paste key appends at the end as well, giving "xyz" + "xy".
    EXPECT_EQ(key(a, kPaste, true), "");
    EXPECT_EQ(text(a), "xyzxy");
}

TEST_F(ReadOutAltTest, HitTestAndPointerSelection)
{
    build(field("a", "title=\"abcd\"", 20) +
          field("s", "title=\"abcd\" is-select-all-on-focus=\"true\"", 160));
    CReadOutAlt* a = f();
    const auto& px = a->caretPositions();
    const double x0 = a->textX();
    struct Case
    {
        double x;
        int32_t index;
    };
    // The switch to the next position lies near 60 percent of a character's width, not at its
    // middle. For a "b" 10 wide, 5.9 into it still gives index 1 and 6.1 gives index 2. Points
    // outside the text clamp to 0 and to the text length 4.
    const double w1 = px[2] - px[1];
    const Case cases[] = {
        {x0 - 1.0, 0},
        {x0 + px[1] + w1 * 0.59, 1},
        {x0 + px[1] + w1 * 0.61, 2},
        {x0 + px[4] + 10.0, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(a->charIndexAtX(c.x), c.index) << c.x;

    // A click focuses and places the caret; a drag selects from there; a double click selects all.
    const double ax = 20.0 + x0;
    system->injectMouseButton(*window, 1, true, at(ax + px[1], 10));
    EXPECT_EQ(focused(), "ui.main.a");
    EXPECT_EQ(a->caret(), 1);
    system->injectMouseMove(*window, at(ax + px[3], 10));
    system->injectMouseButton(*window, 1, false, at(ax + px[3], 10));
    // The anchor stays at the pressed position 1, and the end follows the pointer to 3.
    EXPECT_EQ(a->selectionAnchor(), 1);
    EXPECT_EQ(a->selectionEnd(), 3);
    // The double click goes straight to the field, so its x is field-relative, without the border
    // of 20.
    CAttrMap dbl = args({{"x", CAttrValue::ofDouble(x0)}, {"is-double-click", CAttrValue::ofInt(1)}});
    EXPECT_EQ(run(a, "mouse-press", &dbl), "");
    EXPECT_EQ(a->selectionAnchor(), 0);
    EXPECT_EQ(a->selectionEnd(), 4);

    // Select all on focus: the click that gives the focus keeps everything selected, its drag too.
    CReadOutAlt* s = f("s");
    // Both fields hold "abcd" in the same font, so the caret positions taken from the first serve
    // here too.
    const double sx = 160.0 + s->textX();
    // This press lands on position 1, which would place the caret there if it did not also bring
    // the focus.
    system->injectMouseButton(*window, 1, true, at(sx + px[1], 10));
    EXPECT_EQ(focused(), "ui.main.s");
    system->injectMouseMove(*window, at(sx + px[2], 10));
    EXPECT_EQ(s->selectionAnchor(), 0);
    EXPECT_EQ(s->selectionEnd(), 4);
    system->injectMouseButton(*window, 1, false, at(sx + px[2], 10));
    system->setNowNanos(5'000'000'000); // not a double click
    system->injectMouseButton(*window, 1, true, at(sx + px[1], 10));
    EXPECT_EQ(s->caret(), 1);
    // Now that the field already has the focus, a press places the caret as usual, and the
    // selection end moves there from 4.
    EXPECT_EQ(s->selectionEnd(), 1);
}

TEST_F(ReadOutAltTest, KeysArriveAsXKeysyms)
{
    build(field("a", "word-break-chars=\" \""));
    CReadOutAlt* a = f();
    // Injected keys go to the window, which hands them to the focused field, so a click has to set
    // the focus first.
    system->injectMouseButton(*window, 1, true, at(10, 10));
    system->injectMouseButton(*window, 1, false, at(10, 10));
    ASSERT_EQ(focused(), "ui.main.a");
    for (const char* c : {"a", "b", " ", "c", "d"})
        EXPECT_TRUE(system->injectKey(0, c));
    EXPECT_EQ(text(a), "ab cd");
    // From the end, 5, one word back to the start of "cd" at 3. The Backspace there takes the
    // space away and joins the words.
    EXPECT_TRUE(system->injectKey(0xFF51, "", false, true)); // Control+Left
    EXPECT_EQ(a->caret(), 3);
    EXPECT_TRUE(system->injectKey(0xFF08, "")); // BackSpace
    EXPECT_EQ(text(a), "abcd");
    EXPECT_TRUE(system->injectKey('z', "z", false, true)); // undo: the plain delete saved nothing
    EXPECT_EQ(text(a), "ab ");
    EXPECT_TRUE(system->injectKey(0xFF0D, "")); // Return
    EXPECT_EQ(focused(), "");
}

TEST_F(ReadOutAltTest, TabMovesThroughTheGroupSkippingHiddenAndDisabledFields)
{
    const std::string group = "tab-group=\"ctl.gain#1\" value-list-manual-tag=\"ui:value-list-manual\" ";
    // "b" and "h" belong to the group but cannot take the focus. Some fields overlap, which does
    // not matter since the keys are sent directly and no mouse is used.
    build(field("a", group + "title=\"aa\"") + field("b", group + "is-disabled=\"true\"", 130) +
          field("h", group + "is-hidden=\"true\"", 260) + field("c", group + "title=\"cc\"", 260) +
          field("solo", "tab-group=\"other\" value-list-manual-tag=\"ui:value-list-manual\"", 0));
    CReadOutAlt* a = f("a");
    // The dot and the hash of "ctl.gain#1" each become "--", so the group name fits into one
    // object name. The list itself is found under the main view.
    EXPECT_EQ(utf8(a->tabGroupListPath()), ".tab-group-value-list-ctl--gain--1");
    auto* list = view<CValueList>("main.tab-group-value-list-ctl--gain--1");
    ASSERT_NE(list, nullptr);
    // Disabled and hidden fields stay in the list; they are passed over when Tab moves, not when
    // the group is built.
    EXPECT_EQ(list->count(), 4);
    struct Case
    {
        const char* from;
        bool shift;
        const char* to;
    };
    // The group order is a, b, h, c. Forward from "a" skips two fields to "c", forward from "c"
    // wraps to "a", and back from "a" wraps to "c". A field alone in its group keeps the focus.
    const Case cases[] = {
        {"a", false, "ui.main.c"},
        {"c", false, "ui.main.a"},
        {"a", true, "ui.main.c"},
        {"solo", false, "ui.main.solo"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.from) + (c.shift ? " back" : ""));
        ASSERT_EQ(focus(f(c.from)), "");
        EXPECT_EQ(key(f(c.from), kTab, false, c.shift), "");
        EXPECT_EQ(focused(), c.to);
    }
    // A field reached by Tab selects its whole text.
    ASSERT_EQ(focus(a), "");
    EXPECT_EQ(key(a, kTab), "");
    EXPECT_EQ(f("c")->selectionAnchor(), 0);
    EXPECT_EQ(f("c")->selectionEnd(), 2);
}

TEST_F(ReadOutAltTest, CaretBlinksWithAHoldAfterMoves)
{
    build(field("a", "title=\"ab\""));
    CReadOutAlt* a = f();
    ASSERT_EQ(focus(a), "");
    EXPECT_EQ(key(a, kEnd), "");
    // The timer event is sent by hand instead of waiting for the interval. The first tick after
    // the key is used up by the hold and leaves the caret shown; the second hides it and the third
    // shows it again.
    const std::vector<bool> shown = {true, false, true};
    for (bool expected : shown)
    {
        EXPECT_EQ(run(a, "cursor-timer"), "");
        EXPECT_EQ(a->isCaretShown(), expected);
    }
    EXPECT_EQ(key(a, kLeft), "");
    EXPECT_TRUE(a->isCaretShown());
    // The caret was shown before this tick, so without the hold renewed by the key it would now be
    // hidden.
    EXPECT_EQ(run(a, "cursor-timer"), "");
    EXPECT_TRUE(a->isCaretShown());
}

TEST_F(ReadOutAltTest, OnScreenKeyboardKeys)
{
    // The caps key is a plain view; its "is-active" attribute holds the caps state that the field
    // reads and toggles.
    build(field("a", "title=\"\"") + "<ui:view name=\"caps\" is-active=\"0\"/>");
    CReadOutAlt* a = f();
    ASSERT_EQ(focus(a), "");
    // Sends a key by its label together with the path of the caps key, which decides the case of
    // letters.
    auto press = [&](const char* key, const char* caps = "ui.main.caps")
    {
        CAttrMap m = args({{"key", CAttrValue::ofString(CString(key))},
                           {"caps-button", CAttrValue::ofString(CString(caps))}});
        return run(a, "virtual-keyboard-press", &m);
    };
    EXPECT_EQ(press("A"), "");
    EXPECT_EQ(press("CAPS"), "");
    EXPECT_TRUE(view<CObject>("main.caps")->getAttrBool("is-active"));
    EXPECT_EQ(press("B"), "");
    EXPECT_EQ(press("-"), "");
    EXPECT_EQ(press("C", "ui.main.nothing"), ""); // no caps key: lower case
    EXPECT_EQ(press("CAPS", "ui.main.nothing"), "");
    EXPECT_EQ(press(""), "");
    // Caps off gives "a", after CAPS "B", then "-", then "c" since the missing caps key counts as
    // off. The CAPS press without a caps key and the empty key add nothing.
    EXPECT_EQ(text(a), "aB-c");
    EXPECT_EQ(press("Bkspace"), "");
    EXPECT_EQ(text(a), "aB-");
    EXPECT_EQ(press("Cancel"), "");
    EXPECT_EQ(focused(), "");
    // Cancel restores the text from before the edit, which was empty, while OK below keeps the
    // typed "1".
    EXPECT_EQ(text(a), "");
    ASSERT_EQ(focus(a), "");
    EXPECT_EQ(press("1"), "");
    EXPECT_EQ(press("OK"), "");
    EXPECT_EQ(focused(), "");
    EXPECT_EQ(text(a), "1");
}

TEST_F(ReadOutAltTest, OnScreenKeyboardOpensAtTheNextLayoutAndGuardsTheFocus)
{
    // Both fields name a keyboard, but only "a" allows it, so the tag alone must not open one.
    build(field("a", "is-virtual-keyboard-allowed=\"true\" virtual-keyboard-tag=\"test:keyboard\"") +
              field("b", "virtual-keyboard-tag=\"test:keyboard\"", 130),
          "show-virtual-keyboard=\"true\"");
    CReadOutAlt* a = f();
    ASSERT_EQ(focus(a), "");
    // The frame time of 10.0 set by build() plus a guard of 0.2. A focus-lost before that time is
    // ignored.
    EXPECT_DOUBLE_EQ(renderer()->focusLostTime(), 10.2);
    // The window's focus-lost inside the guard time keeps the edit.
    ASSERT_EQ(run(renderer(), "focus-lost"), "");
    EXPECT_EQ(focused(), "ui.main.a");
    // The focus only requests the keyboard. It is created by the layout pass that follows, and
    // settle() lets the opener finish its work.
    EXPECT_TRUE(renderer()->getAttrString("last-virtual-keyboard").isEmpty());
    ASSERT_EQ(firstLine(view<CView>("main")->updateViewArea()), "");
    settle();
    const CString opened = renderer()->getAttrString("last-virtual-keyboard");
    // rfind() with position 0 tests for a prefix: the keyboard's full name lies below that of the
    // field that opened it.
    EXPECT_EQ(utf8(opened).rfind("ui.main.a.", 0), 0u) << utf8(opened);
    // The keyboard's own window opens without taking the focus from the field that opened it.
    ASSERT_NE(a->localPopupWindow(), nullptr);
    // Full names begin with "ui.", while view() takes them without it, so the first three
    // characters are cut off.
    auto* popup = view<CWindowRenderer>(utf8(*a->localPopupWindow()).substr(3).c_str());
    ASSERT_NE(popup, nullptr) << utf8(*a->localPopupWindow());
    EXPECT_NE(popup->nativeWindow(), nullptr);
    EXPECT_EQ(focused(), "ui.main.a");
    EXPECT_TRUE(a->isEditing());

    // A field that does not allow the keyboard requests none.
    CReadOutAlt* b = f("b");
    ASSERT_EQ(focus(b), "");
    ASSERT_EQ(firstLine(view<CView>("main")->updateViewArea()), "");
    // The attribute still names the keyboard of "a", so an unchanged value shows that "b" opened
    // none.
    EXPECT_EQ(renderer()->getAttrString("last-virtual-keyboard"), opened);
    EXPECT_EQ(b->localPopupWindow(), nullptr);
}

TEST_F(ReadOutAltTest, FieldWithoutParameterIgnoresElementAndStaysEnabled)
{
    build(field("a", "element=\"3\" title=\"x\""));
    CReadOutAlt* a = f();
    // Without a parameter there is nothing to index, so the element reads -1 whether it was given
    // when the field was created or is set later, and neither is an error.
    EXPECT_EQ(a->element(), -1);
    EXPECT_EQ(a->uiParam(), nullptr);
    EXPECT_FALSE(a->disabled());
    ASSERT_EQ(firstLine(a->setAttributeText(CString("element"), CString("1"), true)), "");
    EXPECT_EQ(a->element(), -1);
    EXPECT_EQ(text(a), "x");
}

TEST_F(ReadOutAltTest, ErrorsNameTheField)
{
    build(field("a", ""));
    CReadOutAlt* a = f();
    // An empty name and a name that cannot be found are reported as different errors, and neither
    // clears the font already in use.
    EXPECT_EQ(firstLine(a->setAttributeText(CString("font-name"), CString(""), true)),
              "Attribute 'font-name' is empty");
    EXPECT_EQ(firstLine(a->setAttributeText(CString("font-name"), CString("ui.nofont"), true)),
              "Font 'ui.nofont' not found.");
    EXPECT_GT(a->lineHeight(), 0.0); // the previous font stays
}

} // namespace
