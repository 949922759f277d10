// Pictures of text editing for build/shots/editing-*.png (`./run shots`), painted headless with the
// embedded fonts: a text view during editing with a selection across paragraphs and the caret; an
// edit box over a list paragraph; a popup list with its sub-list open; the three on-screen keyboards.
// Pictures of several windows show them where they stand on the screen.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "Core/CEventRegistry.h"
#include "Core/CResources.h"
#include "TextEditTestSupport.h"
#include "UI/UIKeyCodes.h"
#include "tests/UI/SurfacePng.h"

using namespace qrv;
using namespace qrv::texttest;

namespace
{

// Each test builds a window tree from XML, opens it on a headless system, brings it into a certain
// editing state through events and writes the painted result as PNG. The fixture puts a tree with
// fonts and image sets behind the global qrvSharedObject, since the views refer to names such as
// "shared::font.base". loadWith() wraps a test's views in a complete main window, open() shows it,
// and writeWindows() or writeScreen() lays out, paints and saves. The checks on the way make sure
// that a picture shows the state it is named after.
const char* const kSharedTree =
    "<tree><content name=\"font\"><font name=\"base\">"
    "<core:object name=\"regular\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/base.fnt\"/>"
    "<core:object name=\"bold\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/base_b.fnt\"/>"
    "<core:object name=\"italic\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/base.fnt\"/>"
    "<core:object name=\"bold-italic\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/base_b.fnt\"/>"
    "<core:object name=\"superscript\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/small.fnt\"/>"
    "</font></content>"
    "<content name=\"is\"><imageset name=\"button\" "
    "file=\"../../../Gfx/Imagesets/button.is\"/>"
    "<imageset name=\"editbox\" file=\"../../../Gfx/Imagesets/editbox.is\"/>"
    "<imageset name=\"framex1\" file=\"../../../Gfx/Imagesets/framex1.is\"/></content></tree>";

// The frame rate that the popup windows' render timers follow.
const char* const kGlobalData = "<core:object name=\"global-data\"><core:object name=\"frames-per-second\" "
                                "frames-per-second=\"40\"/></core:object>";

// Adds the shared tree, the key helpers and the picture writers to the text view fixture. SetUp
// and TearDown can run several times on one object, which the keyboard test relies on.
class EditingShots : public TextViewTest
{
protected:
    void SetUp() override
    {
        // A static local is initialised only once, so the embedded resources are registered a
        // single time per process however often SetUp runs. The cast to void quiets the warning
        // about an unused variable.
        static const bool resources = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        (void)resources;
        TextViewTest::SetUp();
        sharedTree = new CObject();
        sharedTree->initAsRoot(qrvEventRegistryInit());
        // The compiled bytes go into a buffer that lives as long as the fixture. References to
        // elements of a deque stay valid when more are added at its end, so a later SetUp does not
        // move the earlier buffers.
        std::vector<uint8_t>& bytes = kept.emplace_back();
        ASSERT_EQ(qrvtest::compileTree(kSharedTree, "shared.xml", bytes), "");
        ASSERT_EQ(firstLine(qrvtest::loadCompiled(sharedTree, bytes)), "");
        // The former global is remembered before it is replaced, so that TearDown can put it back.
        saved = qrvSharedObject;
        qrvSharedObject = sharedTree;
    }
    void TearDown() override
    {
        // The views are taken down first, while the fonts and image sets of the shared tree still
        // exist. The global is then restored before the tree is destroyed, so it never points to a
        // dead object.
        TextViewTest::TearDown();
        qrvSharedObject = saved;
        if (sharedTree != nullptr) sharedTree->destroy();
        sharedTree = nullptr;
    }
    // Returns the load error, empty on success. The parameter views goes inside the 320 x 120 main
    // window, after the background, while outside is placed next to the window for value lists and
    // other data. The settings string is used twice: as attributes in the tree and again in
    // applySettings after loading.
    std::string loadWith(const std::string& views, const std::string& outside, const char* settings)
    {
        const std::string windows =
            "<ui:global-settings name=\"global-settings\" " + std::string(settings) + "/>" + kGlobalData +
            textTemplates() + outside +
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"320\" height=\"120\" "
            "window-alignment=\"center\">" +
            rendererXml("is-main-window=\"true\"",
                        "<ui:interval-timer name=\"cursor-timer\" interval=\"0.3\"/>") +
            "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"320\" height=\"120\" tone=\"34\"/>" +
            views + "</ui:view>";
        const std::string error =
            load(windows, "",
                 "<ui:window-closer name=\"window-closer\"/><ui:window-opener name=\"window-opener\" "
                 "interval-timer-tag=\"core:timer\" update-interval=\"0.2\" wait-timeout=\"5\"/>");
        applySettings(settings);
        // The views name their colours, for example text-color="Text", so the palette must hold
        // these names before anything is painted.
        if (auto* palette = view<qrvtest::CViewTestPalette>("palette"))
        {
            palette->add("Text", 230, 230, 230);
            palette->add("Selection", 60, 110, 190);
            palette->add("Panel", 44, 48, 58);
            palette->add("SelectionText", 255, 255, 255);
            palette->add("PanelText", 230, 230, 230);
            palette->add("HoveredParagraph", 70, 80, 100);
            palette->add("Button", 72, 78, 92);
            palette->add("ButtonText", 235, 235, 235);
        }
        return error;
    }
    // Sends the key as a "key-press" event with its code and modifiers, the way the view receives
    // it from its window, and returns the error text, empty on success.
    std::string pressKey(CObject* target, int32_t code, bool ctrl = false, bool shift = false)
    {
        CAttrMap a = args({{"keycode", CAttrValue::ofInt(code)},
                           {"is-ctrl", CAttrValue::ofInt(ctrl ? 1 : 0)},
                           {"is-shift", CAttrValue::ofInt(shift ? 1 : 0)}});
        return run(target, "key-press", &a);
    }
    /// Paints every open window and writes each as build/shots/editing-<name>[-<n>].png.
    void writeWindows(const std::string& name)
    {
        // The order matters: the layout is brought up to date, the loop delivers what that queued,
        // and only then are the windows painted and their pixels read.
        EXPECT_EQ(firstLine(view<CView>("main")->updateViewArea()), "");
        loop->runUntilIdle();
        system->pumpPaint();
        int n = 0;
        for (plat::HeadlessWindow* window : system->windows())
        {
            plat::CHeadlessSurface& surface = window->framebuffer();
            // A window without a framebuffer of its own has nothing to save and uses up no number.
            if (surface.width() <= 0 || surface.height() <= 0) continue;
            // The first picture has no number: "editing-selection.png", then
            // "editing-selection-1.png" for a second window.
            const std::string path = std::string(QRV_SHOTS_DIR) + "/editing-" + name +
                                     (n > 0 ? "-" + std::to_string(n) : std::string()) + ".png";
            EXPECT_TRUE(qrvtest::writeSurfacePng(surface, path)) << path;
            ++n;
        }
        EXPECT_GT(n, 0);
    }
    /// Paints every open window and writes them as one picture, build/shots/editing-<name>.png, each
    /// at its place on the screen; a window opened later covers the ones before it.
    void writeScreen(const std::string& name)
    {
        EXPECT_EQ(firstLine(view<CView>("main")->updateViewArea()), "");
        // A frame of the render timers, so that every window hands its redraws on.
        loop->advance(0.05);
        loop->runUntilIdle();
        system->pumpPaint();
        // The bounds start inverted, so the first window shown sets all four of them.
        double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
        std::vector<plat::HeadlessWindow*> shown;
        for (plat::HeadlessWindow* window : system->windows())
        {
            const plat::Rect f = window->frame();
            // Only windows that are visible and have pixels count, so a hidden one does not
            // stretch the picture.
            if (!window->isVisible() || window->framebuffer().width() <= 0) continue;
            shown.push_back(window);
            left = std::min(left, f.x);
            top = std::min(top, f.y);
            right = std::max(right, f.x + window->framebuffer().width());
            bottom = std::max(bottom, f.y + window->framebuffer().height());
        }
        ASSERT_FALSE(shown.empty());
        const int32_t margin = 8;
        // The picture is the box around all windows plus 8 pixels on each side: one window of 320
        // x 120 gives 336 x 136. The gaps keep the dark grey 16 that fills the buffer.
        const int32_t width = int32_t(right - left) + 2 * margin, height = int32_t(bottom - top) + 2 * margin;
        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3, 16);
        for (plat::HeadlessWindow* window : shown)
        {
            plat::CHeadlessSurface& surface = window->framebuffer();
            const int32_t x0 = int32_t(window->frame().x - left) + margin;
            const int32_t y0 = int32_t(window->frame().y - top) + margin;
            for (int32_t y = 0; y < surface.height(); ++y)
                for (int32_t x = 0; x < surface.width(); ++x)
                    for (int32_t c = 0; c < 3; ++c)
                        pixels[(size_t(y0 + y) * size_t(width) + size_t(x0 + x)) * 3 + size_t(c)] =
                            surface.framebuffer()[(size_t(y) * size_t(surface.width()) + size_t(x)) * 4 +
                                                  size_t(c)];
        }
        png::SPngImage image;
        image.pixels = pixels.data();
        image.width = width;
        image.height = height;
        image.stride = size_t(width) * 3;
        const std::string path = std::string(QRV_SHOTS_DIR) + "/editing-" + name + ".png";
        std::error_code ignored;
        // An error here is ignored on purpose, as a missing folder makes the write below fail and
        // the test report the path.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        EXPECT_TRUE(png::writeFile(path.c_str(), image)) << path;
    }
    // Sends one key per byte, so the text has to be plain ASCII. It stops at the first key that
    // fails and returns its error.
    std::string type(CObject* target, const char* text)
    {
        for (const char* c = text; *c != 0; ++c)
            if (std::string error = pressKey(target, int32_t(uint8_t(*c))); !error.empty()) return error;
        return "";
    }

    // Owned by the fixture from SetUp to TearDown. It is set to null after it is destroyed, so a
    // second TearDown does not destroy it again.
    CObject* sharedTree = nullptr;
    CObject* saved = nullptr;
    std::deque<std::vector<uint8_t>> kept;
};

} // namespace

TEST_F(EditingShots, SelectionAcrossParagraphsAndTheCaret)
{
    ASSERT_EQ(
        loadWith(
            "<ui:textview name=\"notes\" placement=\"overlay\" outer-border=\"L10 T10\" width=\"300\" "
            "height=\"100\" font-name=\"shared::font.base\" text-color=\"Text\" "
            "paragraph-select-color=\"Selection\" "
            "paragraph-select-text-color=\"SelectionText\" text-alignment=\"left\" is-focusable=\"true\" "
            "text-source=\"ui.vl\" text-source-single-value=\"-1\"/>",
            valueListXml("vl", {"Drive sets the input level", "of every band; the ceiling",
                                "limits what leaves the chain."}),
            "show-virtual-keyboard=\"false\""),
        "");
    CTextView* notes = text("notes");
    ASSERT_NE(notes, nullptr);
    // The window has to be open before the view can take the key focus, and the keys below go to
    // the focused view.
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(firstLine(shared()->setKeyFocus(notes, false)), "");
    // From the sixth letter of the first paragraph to the middle of the second.
    ASSERT_EQ(pressKey(notes, kKeyHome, true), "");
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(pressKey(notes, kKeyRight), "");
    ASSERT_EQ(pressKey(notes, kKeyDown, false, true), "");
    // Ends on different lines show that the selection really crosses a paragraph border before the
    // picture is written.
    EXPECT_NE(notes->textWrapper->selAnchor.lineTop, notes->textWrapper->selEnd.lineTop);
    writeWindows("selection");
}

TEST_F(EditingShots, EditBoxOverAListParagraph)
{
    ASSERT_EQ(
        loadWith(
            "<ui:textview name=\"presets\" placement=\"overlay\" outer-border=\"L10 T10\" width=\"300\" "
            "height=\"100\" font-name=\"shared::font.base\" text-color=\"Text\" "
            "paragraph-select-color=\"Selection\" paragraph-select-text-color=\"SelectionText\" "
            "text-alignment=\"left\" is-read-only=\"true\" is-paragraph-selectable=\"true\" "
            "selected-paragraph=\"1\" is-editbox-on-dblclick=\"true\" editbox-popup-tag=\"ui:editbox-popup\" "
            "editbox-placement=\"overlay\" editbox-readout-placement=\"full\" "
            "editbox-text-alignment=\"inherit\" "
            "editbox-text-alignment-v=\"center\" max-paragraph-length=\"24\" text-source=\"ui.vl\" "
            "text-source-single-value=\"-1\"/>",
            valueListXml("vl", {"Warm tape", "Clean digital", "Bright air", "Dark valve"}),
            "show-virtual-keyboard=\"false\""),
        "");
    CTextView* presets = text("presets");
    ASSERT_NE(presets, nullptr);
    ASSERT_NE(open(), nullptr);
    // Opens the edit box over paragraph 1, "Clean digital", counted from 0. The list itself is
    // read-only, so the typing happens in the readout of the temporary box, which must have the
    // key focus.
    ASSERT_EQ(firstLine(presets->requestEditbox(1, false)), "");
    ASSERT_EQ(firstLine(presets->updateViewArea()), "");
    CTextView* readout = text("presets.temp-editbox.readout");
    ASSERT_NE(readout, nullptr);
    EXPECT_EQ(utf8(shared()->keyFocusName), "ui.main.presets.temp-editbox.readout");
    // The whole name was selected; typing replaces it, the box grows with it and the caret follows.
    ASSERT_EQ(type(readout, "Clean digital bus"), "");
    EXPECT_EQ(paragraphs(readout), "Clean digital bus");
    writeScreen("editbox");
}

TEST_F(EditingShots, PopupListWithItsSubList)
{
    ASSERT_EQ(loadWith("<test:paint-view name=\"opener\" placement=\"overlay\" outer-border=\"L10 T10\" "
                       "width=\"120\" height=\"22\" tone=\"80\"/>",
                       "<test:dyn-list name=\"dl\"/>", "show-virtual-keyboard=\"false\""),
              "");
    ASSERT_NE(open(), nullptr);
    // The list takes its entries from ui.dl, starting at the parent id -1, and opens below the
    // view that receives the event.
    CAttrMap a = args({{"popup-tag", CAttrValue::ofString(CString("ui:window-app-popup-list"))},
                       {"popup-text-source", CAttrValue::ofString(CString("ui.dl"))},
                       {"popup-dynamic-list-parent-id", CAttrValue::ofInt(-1)},
                       {"is-local-popup", CAttrValue::ofInt(1)},
                       {"window-alignment", CAttrValue::ofString(CString("bottom"))}});
    ASSERT_EQ(run(view<CView>("main.opener"), "popup-toggle", &a), "");
    loop->runUntilIdle();
    // The popup window is a child of the view that opened it.
    CView* popup = nullptr;
    CTextView* list = nullptr;
    // The popup is recognised by its child called "list". A dynamic_cast of a null pointer gives
    // null, so children without one are passed over.
    for (CObject* child : view<CObject>("main.opener")->children())
        if (auto* l = dynamic_cast<CTextView*>(child->findChild(CString("list"))))
        {
            popup = dynamic_cast<CView*>(child);
            list = l;
        }
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(list, nullptr);
    // The popup is laid out before its paragraphs are measured, because the click position below
    // is computed from them.
    ASSERT_EQ(firstLine(popup->updateViewArea()), "");
    ASSERT_EQ(paragraphs(list), "Alpha|Beta|Gamma");
    // "Beta" opens its sub-list beside it. The pointer goes where the paragraph lies in this font.
    list->textWrapper->updateLayout();
    const STextParagraph& beta = list->textWrapper->paragraphAt(1);
    const SViewAreaRect& box = list->viewArea()->totalRect();
    // The paragraph's top is relative to the text, so the corner of the view area is added. Half
    // the height puts the pointer in the middle of "Beta", whatever the font's line height is.
    CAttrMap at = args({{"x", CAttrValue::ofDouble(box.x + 20.0)},
                        {"y", CAttrValue::ofDouble(box.y + beta.top + beta.height * 0.5)}});
    // Move, press and release come in the order of a real click, and each must run without an
    // error.
    for (const char* event : {"mouse-move", "mouse-press", "mouse-release"})
        ASSERT_EQ(run(list, event, &at), "") << event;
    loop->runUntilIdle();
    EXPECT_EQ(list->textWrapper->selectedParagraph, 1);
    writeScreen("popup-list");
    // The main window, the list and its sub-list make at least three windows, so this fails if the
    // sub-list did not open.
    EXPECT_GE(system->windows().size(), 3u);
}

TEST_F(EditingShots, TheThreeKeyboards)
{
    for (const char* tag : {"ui:virtual-keyboard", "ui:virtual-keyboard-digital", "ui:virtual-keyboard-freq"})
    {
        SCOPED_TRACE(tag);
        // Each keyboard needs a fresh tree. The first TearDown undoes the SetUp that the framework
        // ran, and the last SetUp is undone by the framework's own TearDown, so the calls stay in
        // pairs.
        TearDown();
        SetUp();
        ASSERT_EQ(
            loadWith("<ui:textview name=\"value\" placement=\"overlay\" outer-border=\"L110 T40\" "
                     "width=\"100\" height=\"20\" font-name=\"shared::font.base\" text-color=\"Text\" "
                     "paragraph-select-color=\"Selection\" paragraph-select-text-color=\"SelectionText\" "
                     "text-alignment=\"center\" is-focusable=\"true\" is-virtual-keyboard-allowed=\"true\" "
                     "title=\"440\" virtual-keyboard-tag=\"" +
                         std::string(tag) + "\"/>",
                     "", "show-virtual-keyboard=\"true\""),
            "");
        CTextView* value = text("value");
        ASSERT_NE(value, nullptr);
        ASSERT_NE(open(), nullptr);
        // Giving the view the key focus is what brings up the keyboard, as both the global setting
        // and the view's own attribute allow it.
        ASSERT_EQ(firstLine(shared()->setKeyFocus(value, false)), "");
        ASSERT_EQ(firstLine(value->updateViewArea()), "");
        // The renderer records the path of the keyboard it opened last. Finding an object there
        // proves that one is open before the picture is taken.
        ASSERT_NE(root->findObject(renderer()->getAttrString("last-virtual-keyboard")), nullptr);
        // Skips the three characters of "ui:", so "ui:virtual-keyboard-freq" is saved as
        // "editing-virtual-keyboard-freq.png" without a colon in the file name.
        const std::string name = tag + std::string("ui:").size();
        writeScreen(name);
    }
}
